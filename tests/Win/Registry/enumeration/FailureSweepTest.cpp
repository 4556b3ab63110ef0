// Every platform call that enumeration and its probes make, failing in turn
// (once, and from then on): the registry survives with fewer lines and
// nothing the platform handed out is left behind.
#include <Quorvex/Sonara/AudioDeviceManager.h>

#include <WinSim/Control.h>
#include <WinSim/CoreAudio.h>
#include <WinSim/System.h>
#include <WinSim/WinMM.h>

#include <gtest/gtest.h>

#include "common/ComScope.h"
#include "common/LogCapture.h"
#include "common/Machines.h"
#include "common/ManagerTestAccess.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

using Quorvex::Sonara::AudioDeviceInfo;
using Quorvex::Sonara::AudioDeviceManager;
using testsupport::LegacyMachine;

namespace {

struct Path {
    const char* name;
    void (*build)();
    std::vector<const char*> calls;
    // Calls whose lasting failure leaves no line at all.
    std::vector<const char*> emptying;
    std::int64_t code;
};

void CoreAudioMachine() { WinSim::AddDemoCoreAudio(); }

// PropVariantClear is left out: it fails only for a value it cannot free,
// so a failure injected into it leaves the value's text behind by design.
const Path kPaths[] = {
    {"Core Audio",
     &CoreAudioMachine,
     {"GetVersionExW", "CLSIDFromString", "CoCreateInstance", "CoInitializeEx", "CoTaskMemAlloc",
      "IMMDeviceEnumerator::EnumAudioEndpoints", "IMMDeviceEnumerator::GetDefaultAudioEndpoint",
      "IMMDeviceCollection::GetCount", "IMMDeviceCollection::Item", "IMMDevice::Activate", "IMMDevice::GetId",
      "IMMDevice::OpenPropertyStore", "IPropertyStore::GetValue", "IAudioClient::IsFormatSupported",
      "IAudioClient::Initialize", "IAudioClient::GetService", "FormatMessageW"},
     {"CLSIDFromString", "CoCreateInstance", "IMMDevice::GetId", "IMMDevice::Activate"},
     static_cast<std::int64_t>(static_cast<std::uint32_t>(E_FAIL))},
    {"legacy",
     &LegacyMachine,
     {"GetVersionExW", "waveInGetNumDevs", "waveInGetDevCapsW", "waveOutGetNumDevs", "waveOutGetDevCapsW", "mixerOpen",
      "mixerGetLineInfoW", "mixerClose", "waveInOpen"},
     {"mixerOpen", "mixerGetLineInfoW", "waveInOpen"},
     MMSYSERR_ERROR},
};

std::set<std::string> Uids(const std::vector<AudioDeviceInfo>& devices)
{
    std::set<std::string> uids;
    for (const AudioDeviceInfo& device : devices) {
        uids.insert(device.uid);
    }
    return uids;
}

TEST(FailureSweep, RegistrySurvivesEachFailingPlatformCall)
{
    testsupport::ManagerScope scope;
    TestSupport::ComScope com;

    for (const Path& path : kPaths) {
        SCOPED_TRACE(path.name);
        WinSim::Reset();
        path.build();
        AudioDeviceManager::Uninitialize();
        const std::vector<AudioDeviceInfo> baseline = AudioDeviceManager::Instance().GetDevices();
        ASSERT_FALSE(baseline.empty());
        const std::set<std::string> baselineUids = Uids(baseline);
        AudioDeviceManager::Uninitialize();
        ASSERT_EQ(0, WinSim::LiveComObjects());

        for (const char* call : path.calls) {
            for (const int times : {1, -1}) {
                SCOPED_TRACE(std::string(call) + (times < 0 ? " always" : " once"));
                WinSim::Reset();
                path.build();
                WinSim::FailCall(call, path.code, times);

                std::vector<AudioDeviceInfo> devices;
                ASSERT_NO_THROW(devices = AudioDeviceManager::Instance().GetDevices());
                EXPECT_GE(WinSim::FaultsTaken(call), 1) << "the failure was never met";
                AudioDeviceManager::Uninitialize();
                WinSim::ClearFailures();

                EXPECT_LE(devices.size(), baseline.size());
                for (const std::string& uid : Uids(devices)) {
                    EXPECT_EQ(1u, baselineUids.count(uid)) << uid;
                }
                const bool emptying = std::find_if(path.emptying.begin(), path.emptying.end(), [&](const char* c) {
                                          return std::string(c) == call;
                                      }) != path.emptying.end();
                if (times < 0 && emptying) {
                    EXPECT_TRUE(devices.empty());
                }
                EXPECT_EQ(0, WinSim::LiveComObjects());
                EXPECT_EQ(0, WinSim::LiveTaskMemBlocks());
                // A mixer the platform failed to close stays with it.
                for (unsigned d = 0; d < WinSim::WaveInDeviceCount(); ++d) {
                    if (std::string(call) != "mixerClose") {
                        EXPECT_EQ(0, WinSim::OpenMixerHandles(d));
                    }
                    EXPECT_EQ(0, WinSim::OpenWaveInHandles(d));
                }
            }
        }
    }
}

} // namespace

namespace {

using testsupport::LogCapture;

// What one enumeration leaves for its caller to see.
struct Outcome {
    std::vector<AudioDeviceInfo> devices;
    std::map<AudioDeviceInfo, std::vector<AudioDeviceManager::Error>> errors;
    std::vector<std::string> errorLines;
};

Outcome Enumerate()
{
    LogCapture log;
    Outcome outcome;
    {
        const AudioDeviceManager& manager = AudioDeviceManager::Instance();
        outcome.devices = manager.GetDevices();
        outcome.errors = manager.GetDevicesErrors();
    }
    AudioDeviceManager::Uninitialize();
    outcome.errorLines = log.Texts(google::GLOG_ERROR);
    return outcome;
}

// Every call the machine counted during an undisturbed enumeration fails in
// turn: at each of its calls once, and from its first call on. Whatever
// fails, the registry comes up, nothing the platform handed out stays
// behind, no source is listed without a name, and a list that differs from
// the undisturbed one comes with an ERROR line or an errors-map entry.
TEST(FailureSweep, EveryCallOfEnumerationFailingAtEachTurn)
{
    testsupport::ManagerScope scope;
    TestSupport::ComScope com;
    // Calls made so often that failing the first few of them shows what a
    // failure of any does.
    constexpr int kTurns = 6;

    for (const Path& path : kPaths) {
        SCOPED_TRACE(path.name);
        WinSim::Reset();
        path.build();
        WinSim::ClearCallCounts();
        const Outcome baseline = Enumerate();
        ASSERT_FALSE(baseline.devices.empty());
        const std::map<std::string, int> calls = WinSim::CallCounts();
        const int handles = WinSim::OpenHandles();
        ASSERT_FALSE(calls.empty());

        std::vector<std::string> swept;
        for (const auto& counted : calls) {
            const std::string& call = counted.first;
            // The hidden window of the change listener: the host's window
            // refuses to be built without its class, and that exception
            // leaves Instance(). Not enumeration's to mend.
            // PropVariantClear fails only for a value it cannot free, so its
            // injected failure leaves the value's text behind by design.
            if (call == "RegisterClassExW" || call == "PropVariantClear") {
                continue;
            }
            std::vector<std::pair<int, int>> faults; // (calls let through, times)
            for (int turn = 0; turn < std::min(counted.second, kTurns); ++turn) {
                faults.emplace_back(turn, 1);
            }
            faults.emplace_back(0, -1);
            for (const auto& fault : faults) {
                SCOPED_TRACE(call + (fault.second < 0 ? " always" : " at call " + std::to_string(fault.first + 1)));
                WinSim::Reset();
                path.build();
                WinSim::FailCallAfter(call, path.code, fault.first, fault.second);

                Outcome outcome;
                ASSERT_NO_THROW(outcome = Enumerate());
                EXPECT_GE(WinSim::FaultsTaken(call), 1) << "the failure was never met";
                WinSim::ClearFailures();

                for (const AudioDeviceInfo& device : outcome.devices) {
                    EXPECT_FALSE(device.name.empty()) << device.uid;
                    EXPECT_FALSE(device.uid.empty()) << device.name;
                }
                if (outcome.devices != baseline.devices) {
                    EXPECT_TRUE(!outcome.errorLines.empty() || !outcome.errors.empty())
                        << "the list changed without a word: " << outcome.devices.size() << " sources instead of "
                        << baseline.devices.size();
                }
                EXPECT_EQ(0, WinSim::LiveComObjects());
                EXPECT_EQ(0, WinSim::LiveTaskMemBlocks());
                EXPECT_EQ(0, WinSim::LiveGlobalBlocks());
                EXPECT_EQ(handles, WinSim::OpenHandles());
                // A handle the platform failed to close stays with it.
                for (unsigned d = 0; d < WinSim::WaveInDeviceCount(); ++d) {
                    if (call != "mixerClose") {
                        EXPECT_EQ(0, WinSim::OpenMixerHandles(d));
                    }
                    if (call != "waveInClose") {
                        EXPECT_EQ(0, WinSim::OpenWaveInHandles(d));
                    }
                }
            }
            swept.push_back(call);
        }
        // The walk reached the calls this path is known for.
        for (const char* expected : path.calls) {
            EXPECT_NE(swept.end(), std::find(swept.begin(), swept.end(), expected)) << expected;
        }
    }
}

} // namespace
