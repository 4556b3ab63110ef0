// Simulated machines that several test programs build alike: the endpoint
// IDs of the usual Core Audio machine, the builders of its endpoints, the
// legacy machine, a descriptor maker and a clock that follows the wall clock.
#pragma once

#include <Quorvex/Sonara/AudioDeviceInfo.h>
#include <Quorvex/Time/IChronometer.h>

#include <WinSim/CoreAudio.h>
#include <WinSim/System.h>
#include <WinSim/WinMM.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace testsupport {

// The usual Core Audio machine: speakers (taken in loopback), a microphone
// and a line input.
const std::string kSpeakers = "{0.0.0.00000000}.{speakers}";
const std::string kMic = "{0.0.1.00000000}.{mic}";
const std::string kLine = "{0.0.1.00000000}.{line}";

inline WinSim::Endpoint AddSpeakers() { return WinSim::AddRenderEndpoint(kSpeakers).Name(L"Speakers"); }
inline WinSim::Endpoint AddMicrophone() { return WinSim::AddCaptureEndpoint(kMic).Name(L"Microphone"); }
inline WinSim::Endpoint AddLineIn() { return WinSim::AddCaptureEndpoint(kLine).Name(L"Line In"); }

// The three of them, in that order.
inline void CoreAudioMachine()
{
    AddSpeakers();
    AddMicrophone();
    AddLineIn();
}

// A system older than the Core Audio path: sources come from wave-in devices
// and their mixers.
inline void UseLegacyPath() { WinSim::SetOsVersion(5, 1, 2600); }

// The legacy path on the simulated machine's demonstration wave-in devices.
inline void LegacyMachine()
{
    UseLegacyPath();
    WinSim::AddDemoWinMM();
}

// A descriptor as the registry lists it.
inline Quorvex::Sonara::AudioDeviceInfo Descriptor(long long id, const std::string& uid, const std::string& name,
                                                   std::uint32_t flags)
{
    Quorvex::Sonara::AudioDeviceInfo device(id);
    device.uid = uid;
    device.name = name;
    device.flags = flags;
    return device;
}

// Microseconds of the steady clock, for readers that run in real time.
class SteadyChronometer : public Quorvex::Time::IChronometer {
public:
    std::int64_t GetTime() const override
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};

} // namespace testsupport
