// The questions asked of a source before it is listed or recorded. Each asks
// the capture back-end of this system's audio path and keeps no state.
#include <Quorvex/Sonara/AudioReader.h>

#include "Win/Registry/Recordability.h"
#include "Win/CapturerAudio/AudioMixer.h"
#include "Win/Platform/ComPtr.h"
#include "Win/CapturerAudio/CapturerAudioWASAPI.h"
#include "Win/CapturerAudio/CapturerAudioWaveform.h"
#include "Win/Platform/WindowsVersion.h"

#include <Quorvex/Core/StringConversion.h>

#include <glog/logging.h>

#include <cstdint>

namespace Quorvex {
namespace Sonara {

bool WaveInProbes::CanOpen(std::uint16_t device)
{
    const auto known = m_answers.find(device);
    if (known != m_answers.end()) {
        return known->second;
    }
    // The item takes no part in the probe.
    const bool opens = CCapturerAudioWaveform::CanOpenDevice(device, 0);
    m_answers.emplace(device, opens);
    return opens;
}

bool CanRecordInPass(const AudioDeviceInfo& device, WaveInProbes& probes)
{
    bool recordable = false;
    if (!device.IsNull() && device.HasInput()) {
        const auto deviceNumber = static_cast<std::uint16_t>((device.id >> 16) & 0xFFFF);
        const auto itemNumber = static_cast<std::uint16_t>(device.id & 0xFFFF);
        // On the Core Audio path a line's uid is its endpoint's id: asked by
        // it, the answer stays about that endpoint while endpoints come and
        // go and item numbers move.
        recordable = IsWindowsNt6() ? CCapturerAudioWASAPI::CanCaptureEndpoint(Core::WstringFromUtf8(device.uid),
                                                                               deviceNumber, itemNumber)
                                    : probes.CanOpen(deviceNumber);
    }
    VLOG(30) << "Device " << device.name << (recordable ? " is can record" : " is cannot record");
    return recordable;
}

bool AudioReader::CanRecord(const AudioDeviceInfo& device)
{
    WaveInProbes probes;
    return CanRecordInPass(device, probes);
}

namespace {

// Whether the machine has a default output (console role) just now.
bool HasDefaultOutput()
{
    ComPtr<IMMDeviceEnumerator> enumerator;
    if (!CreateDeviceEnumerator(enumerator.Put())) {
        return false;
    }
    ComPtr<IMMDevice> render;
    return SUCCEEDED(enumerator->GetDefaultAudioEndpoint(eRender, eConsole, render.Put())) && render;
}

} // namespace

bool IsUsingLoopbackRecording()
{
    const bool coreAudio = IsWindowsNt6();
    const bool loopback = coreAudio && CCapturerAudioWASAPI::IsLoopbackCapture(0, 0);
    // Every output of this path takes a loopback stream: one that did not
    // failed somewhere on the way, and the system sound goes unlisted.
    if (coreAudio && !loopback && HasDefaultOutput()) {
        LOG(ERROR) << "The system sound is not offered: no loopback stream could be set up on the default output";
    }
    VLOG(30) << (loopback ? "Is using loopback recording" : "Not using loopback recording");
    return loopback;
}

bool IsActiveDefaultAudioFormat(unsigned short deviceNumber, unsigned short itemNumber)
{
    const bool active = !IsWindowsNt6() || CCapturerAudioWASAPI::CanInitializeDefaultFormat(deviceNumber, itemNumber);
    VLOG(30) << (active ? "Is active default audio format " : "Is not active default audio format");
    return active;
}

bool IsActiveDefaultAudioFormatOf(IMMDevice* endpoint, unsigned short deviceNumber, unsigned short itemNumber)
{
    const bool active = CCapturerAudioWASAPI::CanInitializeDefaultFormatOn(endpoint, deviceNumber, itemNumber);
    VLOG(30) << (active ? "Is active default audio format " : "Is not active default audio format");
    return active;
}

} // namespace Sonara
} // namespace Quorvex
