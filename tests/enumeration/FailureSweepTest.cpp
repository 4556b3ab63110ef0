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
#include "common/Machines.h"
#include "common/ManagerTestAccess.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

using Quorvex::Sonara::AudioDeviceInfo;
using Quorvex::Sonara::AudioDeviceManager;
using testsupport::LegacyMachine;

namespace {

// One machine to sweep: how to build it, which calls to fail on it, and what they fail with.
struct Path {
    const char* name;
    void (*build)();
    std::vector<const char*> calls;
    // Calls whose lasting failure leaves no line at all.
    std::vector<const char*> emptying;
    // Passed to FailCall for each call of the path. E_FAIL is cast through uint32_t first, so that
    // 0x80004005 stays the positive 2147500037 instead of being sign-extended.
    std::int64_t code;
};

void CoreAudioMachine()
{
    WinSim::AddDemoCoreAudio();
}

// PropVariantClear is left out: it fails only for a value it cannot free,
// so a failure injected into it leaves the value's text behind by design.
const Path kPaths[] = {
    {"Core Audio",
     &CoreAudioMachine,
     {"GetVersionExW", "CLSIDFromString", "CoCreateInstance", "CoInitializeEx", "CoTaskMemAlloc",
      "IMMDeviceEnumerator::EnumAudioEndpoints", "IMMDeviceEnumerator::GetDefaultAudioEndpoint",
      "IMMDeviceCollection::GetCount", "IMMDeviceCollection::Item", "IMMDevice::Activate", "IMMDevice::GetId",
      "IMMDevice::OpenPropertyStore", "IPropertyStore::GetValue",
      "IAudioClient::IsFormatSupported", "IAudioClient::Initialize", "IAudioClient::GetService",
      "FormatMessageW"},
     {"CLSIDFromString", "CoCreateInstance", "IMMDevice::GetId", "IMMDevice::Activate"},
     static_cast<std::int64_t>(static_cast<std::uint32_t>(E_FAIL))},
    {"legacy",
     &LegacyMachine,
     {"GetVersionExW", "waveInGetNumDevs", "waveInGetDevCapsW", "waveOutGetNumDevs", "waveOutGetDevCapsW",
      "mixerOpen", "mixerGetLineInfoW", "mixerClose", "waveInOpen"},
     {"mixerOpen", "mixerGetLineInfoW", "waveInOpen"},
     MMSYSERR_ERROR},
};

// A set makes the comparison independent of the order of the list. It also folds equal uids
// together, so the number of lines is checked separately.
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
        // Drops the registry left from before, so that the next Instance() lists the machine just
        // built.
        AudioDeviceManager::Uninitialize();
        const std::vector<AudioDeviceInfo> baseline = AudioDeviceManager::Instance().GetDevices();
        ASSERT_FALSE(baseline.empty());
        const std::set<std::string> baselineUids = Uids(baseline);
        AudioDeviceManager::Uninitialize();
        // With no failure injected nothing may stay alive; an object found later can then be put
        // down to the failing call.
        ASSERT_EQ(0, WinSim::LiveComObjects());

        for (const char* call : path.calls) {
            // 1 fails a single call and lets later ones through; -1 keeps failing until the
            // failures are cleared.
            for (const int times : {1, -1}) {
                SCOPED_TRACE(std::string(call) + (times < 0 ? " always" : " once"));
                WinSim::Reset();
                path.build();
                // Armed only after the machine is built, so that building it cannot use up the
                // single failure.
                WinSim::FailCall(call, path.code, times);

                std::vector<AudioDeviceInfo> devices;
                ASSERT_NO_THROW(devices = AudioDeviceManager::Instance().GetDevices());
                // Without this, a name that enumeration does not call would pass every check
                // below. It is read before the teardown, so the failure has to be met while
                // listing.
                EXPECT_GE(WinSim::FaultsTaken(call), 1) << "the failure was never met";
                // The teardown runs with the failure still armed, so a lasting one also hits the
                // calls that give things back.
                AudioDeviceManager::Uninitialize();
                WinSim::ClearFailures();

                // A failure may drop lines but not add any, and the uids that remain must be ones
                // the undisturbed machine showed.
                EXPECT_LE(devices.size(), baseline.size());
                for (const std::string& uid : Uids(devices)) {
                    EXPECT_EQ(1u, baselineUids.count(uid)) << uid;
                }
                const bool emptying = std::find_if(path.emptying.begin(), path.emptying.end(), [&](const char* c) {
                                          // Compared as strings, because equal literals in the two
                                          // lists need not share an address.
                                          return std::string(c) == call;
                                      }) != path.emptying.end();
                // A single failure may or may not cost lines, so an empty list is demanded only of
                // a lasting one.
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
