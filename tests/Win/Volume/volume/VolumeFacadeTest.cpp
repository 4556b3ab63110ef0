// The manager's volume functions: the controller cache keyed by uid, its
// eviction by reconciliation, and the volumes they reach on both paths.
#include <Quorvex/Sonara/AudioDeviceManager.h>

#include "Win/Volume/VolumeEventContext.h"

#include "common/ComScope.h"
#include "common/LogCapture.h"
#include "common/Machines.h"
#include "common/ManagerTestAccess.h"

#include <WinSim/Control.h>
#include <WinSim/CoreAudio.h>
#include <WinSim/System.h>
#include <WinSim/WinMM.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using Quorvex::Sonara::AudioDeviceInfo;
using Quorvex::Sonara::AudioDeviceManager;
using Quorvex::Sonara::AudioDeviceManagerTestAccess;
using Quorvex::Sonara::IAudioDeviceManagerObserver;
using testsupport::AddMicrophone;
using testsupport::AddSpeakers;
using testsupport::kMic;
using testsupport::kSpeakers;
using testsupport::UseLegacyPath;

namespace {

// The value only has to differ from the all-zero GUID that TearDown puts back. A setter that drops
// the context then cannot pass the comparisons with EndpointVolumeContext and lastEventContext.
const GUID kContext = {0x1C2B3A49, 0x5D6E, 0x4F70, {0x81, 0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0xF8}};

// The six getters, each by its name.
struct Getter {
    const char* name;
    // All the getters take the manager and a uid and give a float, so one loop can drive input and
    // output functions alike.
    std::function<float(AudioDeviceManager&, const std::string&)> get;
};

// Built on the first call. The language makes that initialisation thread-safe, which matters
// because one test walks the list from a second thread.
const std::vector<Getter>& Getters()
{
    static const std::vector<Getter> getters = {
        {"GetInputAverageVolume",
         [](AudioDeviceManager& m, const std::string& u) { return m.GetInputAverageVolume(u); }},
        {"GetInputMasterVolume", [](AudioDeviceManager& m, const std::string& u) { return m.GetInputMasterVolume(u); }},
        {"GetInputPeakValue", [](AudioDeviceManager& m, const std::string& u) { return m.GetInputPeakValue(u); }},
        {"GetOutputAverageVolume",
         [](AudioDeviceManager& m, const std::string& u) { return m.GetOutputAverageVolume(u); }},
        {"GetOutputMasterVolume",
         [](AudioDeviceManager& m, const std::string& u) { return m.GetOutputMasterVolume(u); }},
        {"GetOutputSystemVolume",
         [](AudioDeviceManager& m, const std::string& u) { return m.GetOutputSystemVolume(u); }},
    };
    return getters;
}

// The log count in CallsFromAThreadOutsideComLogTheCause adds a literal 3 for the setters called
// here, so a setter added to this function must be counted there too.
void CallEverySetter(AudioDeviceManager& manager, const std::string& uid, float level)
{
    manager.SetInputMasterVolume(uid, level);
    manager.SetOutputMasterVolume(uid, level);
    manager.SetOutputSystemVolume(uid, level);
}

// This process's session on an endpoint, or a session with pid 0.
WinSim::SessionInfo OwnSession(const std::string& endpoint)
{
    // The result is a copy of the session as it is now, so call this after the setter whose effect
    // is to be seen. Check thisProcess to tell a found session from the default one.
    for (const WinSim::SessionInfo& session : WinSim::Sessions(endpoint)) {
        if (session.thisProcess) {
            return session;
        }
    }
    return WinSim::SessionInfo();
}

class VolumeFacade : public testing::Test {
protected:
    // The fixture's members are already built when this runs, and the test body follows it, so
    // both endpoints exist before a test first asks for the manager.
    void SetUp() override
    {
        AddSpeakers().Signal(WinSim::Signal::Sine(440)).Playing(true);
        AddMicrophone().Signal(WinSim::Signal::Sine(1000));
        WinSim::WaitForNotifications();
    }
    // The event context is set through a free function and belongs to no manager instance, so it
    // is zeroed here to keep one test's GUID out of the next.
    void TearDown() override { Quorvex::Sonara::SetVolumeEventContext(GUID{}); }

    static std::size_t CacheSize(const AudioDeviceManager& manager)
    {
        return AudioDeviceManagerTestAccess::VolumeCacheSize(manager);
    }

    // Declared first, so it is built before the COM scope and destroyed after it.
    testsupport::ManagerScope m_scope;
    // COM is entered per thread: this covers the thread that runs the test, and a thread the test
    // starts needs a ComScope of its own.
    TestSupport::ComScope m_com;
};

TEST_F(VolumeFacade, UnlistedUidGivesMinusOneAndCachesNothing)
{
    AudioDeviceManager& manager = AudioDeviceManager::Instance();
    const float before = WinSim::EndpointVolume(kSpeakers);
    // Two kinds of unlisted uid: one shaped like an endpoint id, and the empty string.
    for (const std::string& uid : {std::string("{0.0.1.00000000}.{unknown}"), std::string()}) {
        for (const Getter& getter : Getters()) {
            EXPECT_EQ(-1.0f, getter.get(manager, uid)) << getter.name << " for '" << uid << "'";
        }
        CallEverySetter(manager, uid, 0.2f);
    }
    // A refused uid must leave no entry, or each mistyped uid would make the cache grow.
    EXPECT_EQ(0u, CacheSize(manager));
    EXPECT_EQ(before, WinSim::EndpointVolume(kSpeakers));
}

TEST_F(VolumeFacade, OneControllerServesEveryFunctionOfADevice)
{
    AudioDeviceManager& manager = AudioDeviceManager::Instance();
    manager.GetInputMasterVolume(kMic);
    ASSERT_EQ(1u, CacheSize(manager));
    // The size alone would not show a controller being replaced under the same uid, so the pointer
    // is kept and compared again after all the calls.
    const auto controller = AudioDeviceManagerTestAccess::CachedVolumeController(manager, kMic);
    ASSERT_NE(nullptr, controller);
    for (const Getter& getter : Getters()) {
        getter.get(manager, kMic);
    }
    CallEverySetter(manager, kMic, 0.5f);
    EXPECT_EQ(1u, CacheSize(manager));
    EXPECT_EQ(controller, AudioDeviceManagerTestAccess::CachedVolumeController(manager, kMic));
}

TEST_F(VolumeFacade, FailedBuildIsRetriedOnTheNextCall)
{
    AudioDeviceManager& manager = AudioDeviceManager::Instance();
    // The back-end's probe of the address gets no capture service, once.
    WinSim::FailCall("IAudioClient::GetService", E_FAIL);
    EXPECT_EQ(-1.0f, manager.GetOutputSystemVolume(kSpeakers));
    // Proves that the -1.0 came from the injected failure and not from some other cause.
    ASSERT_EQ(1, WinSim::FaultsTaken("IAudioClient::GetService"));
    EXPECT_EQ(0u, CacheSize(manager));

    // The level is set on the simulated endpoint, not through the manager, so the getter can only
    // give 0.65 by reading the machine with a newly built controller. The cache going from 0 to 1
    // entry shows that the failure itself was not remembered.
    WinSim::Endpoint(kSpeakers).Volume(0.65f);
    EXPECT_FLOAT_EQ(0.65f, manager.GetOutputSystemVolume(kSpeakers));
    EXPECT_EQ(1u, CacheSize(manager));
}

// Core Audio serves only threads inside COM, which the caller enters. From a
// thread outside it every call still gives -1.0 or changes nothing, and each
// logs a line that names the cause (before, none did).
TEST_F(VolumeFacade, CallsFromAThreadOutsideComLogTheCause)
{
    AudioDeviceManager& manager = AudioDeviceManager::Instance();
    const float before = WinSim::EndpointVolume(kSpeakers);
    const std::string cause = "The volume of " + kSpeakers +
                              " cannot be reached: the calling thread has not entered COM (CoInitializeEx); volume "
                              "and level calls need it, and give -1.0 or change nothing without it";
    testsupport::LogCapture log;
    // This thread deliberately has no ComScope; the fixture's does not reach it.
    std::thread outside([&] {
        for (const Getter& getter : Getters()) {
            EXPECT_EQ(-1.0f, getter.get(manager, kSpeakers)) << getter.name;
        }
        CallEverySetter(manager, kSpeakers, 0.2f);
    });
    // Joined before counting, so that every line the calls log is there.
    outside.join();
    // One line per call: six getters and three setters make 9.
    EXPECT_EQ(static_cast<int>(Getters().size()) + 3, log.Count(google::GLOG_ERROR, cause));
    EXPECT_EQ(before, WinSim::EndpointVolume(kSpeakers));
    EXPECT_EQ(0u, CacheSize(manager));

    // The same calls from threads inside COM, of either model, say nothing of it.
    log.Clear();
    // A thread that has entered one COM model cannot switch to the other, so each model gets a
    // fresh thread.
    for (const DWORD model : {DWORD{COINIT_MULTITHREADED}, DWORD{COINIT_APARTMENTTHREADED}}) {
        std::thread inside([&] {
            TestSupport::ComScope apartment(model);
            WinSim::Endpoint(kSpeakers).Volume(0.4f);
            EXPECT_FLOAT_EQ(0.4f, manager.GetOutputSystemVolume(kSpeakers));
        });
        inside.join();
    }
    EXPECT_EQ(0, log.Count(google::GLOG_ERROR, cause));
}

TEST_F(VolumeFacade, ReconciliationDropsTheControllerOfAVanishedDevice)
{
    AudioDeviceManager& manager = AudioDeviceManager::Instance();
    manager.GetInputMasterVolume(kMic);
    // A second controller is cached so that the test can tell dropping one entry from clearing the
    // whole cache: the count must go from 2 to 1, not to 0.
    manager.GetOutputSystemVolume(kSpeakers);
    const auto first = AudioDeviceManagerTestAccess::CachedVolumeController(manager, kMic);
    ASSERT_NE(nullptr, first);
    ASSERT_EQ(2u, CacheSize(manager));

    // Between the new enumeration and the removal the cache still holds the
    // entry, yet the device is refused: the validity test reads the list.
    struct Probe : IAudioDeviceManagerObserver {
        AudioDeviceManager* manager = nullptr;
        std::vector<float> seen;
        std::vector<bool> cached;
        void OnDevicesChanged(const std::vector<AudioDeviceInfo>&) override
        {
            // The observer calls back into the manager from inside the notification, so the
            // manager must allow such calls while it notifies.
            seen.push_back(manager->GetInputMasterVolume(kMic));
            cached.push_back(AudioDeviceManagerTestAccess::CachedVolumeController(*manager, kMic) != nullptr);
        }
        void OnDeviceAdded(const AudioDeviceInfo&) override {}
        void OnDeviceRemoved(const AudioDeviceInfo&) override {}
    } probe;
    probe.manager = &manager;
    manager.RegisterEventHandler(&probe);

    WinSim::UnplugEndpoint(kMic);
    AudioDeviceManagerTestAccess::CheckDevices(manager);
    // Comparing whole vectors also checks that OnDevicesChanged came exactly once.
    EXPECT_EQ(std::vector<float>{-1.0f}, probe.seen);
    EXPECT_EQ(std::vector<bool>{true}, probe.cached);
    EXPECT_EQ(nullptr, AudioDeviceManagerTestAccess::CachedVolumeController(manager, kMic));
    EXPECT_EQ(1u, CacheSize(manager)) << "the other device keeps its controller";
    // The probe lives on this stack frame, so it must be unregistered before the test ends; doing
    // it here also keeps the replug below out of its records.
    manager.UnregisterEventHandler(&probe);

    WinSim::PlugEndpoint(kMic);
    AudioDeviceManagerTestAccess::CheckDevices(manager);
    EXPECT_EQ(1u, CacheSize(manager)) << "nothing is built before it is asked for";
    EXPECT_FLOAT_EQ(1.0f, manager.GetInputMasterVolume(kMic)); // built again, and reading
    const auto second = AudioDeviceManagerTestAccess::CachedVolumeController(manager, kMic);
    ASSERT_NE(nullptr, second);
    EXPECT_NE(first, second);
}

// On the Core Audio path the system volume is the loopback endpoint's own,
// the master volume that of this process's session, and the peak that of
// this process's session on the input.
TEST_F(VolumeFacade, CoreAudioVolumesReachTheMachineWithTheEventContext)
{
    AudioDeviceManager& manager = AudioDeviceManager::Instance();
    ASSERT_FALSE(manager.FindDeviceByUid(kSpeakers).IsNull()) << "the system sound is listed";
    Quorvex::Sonara::SetVolumeEventContext(kContext);

    // Endpoint, speaker session and microphone session get 0.3, 0.4 and 0.25, so a setter that
    // reaches the wrong volume shows up as the wrong number.
    manager.SetOutputSystemVolume(kSpeakers, 0.3f);
    EXPECT_FLOAT_EQ(0.3f, WinSim::EndpointVolume(kSpeakers));
    EXPECT_EQ(kContext, WinSim::EndpointVolumeContext(kSpeakers));
    EXPECT_FLOAT_EQ(0.3f, manager.GetOutputSystemVolume(kSpeakers));

    manager.SetOutputMasterVolume(kSpeakers, 0.4f);
    const WinSim::SessionInfo own = OwnSession(kSpeakers);
    ASSERT_TRUE(own.thisProcess) << "the controller's back-end keeps a session of this process alive";
    EXPECT_FLOAT_EQ(0.4f, own.volume);
    EXPECT_EQ(kContext, own.lastEventContext);
    EXPECT_FLOAT_EQ(0.4f, manager.GetOutputMasterVolume(kSpeakers));
    EXPECT_FLOAT_EQ(0.4f, manager.GetInputAverageVolume(kSpeakers));
    EXPECT_FLOAT_EQ(0.3f, WinSim::EndpointVolume(kSpeakers)) << "the endpoint's own volume stays";

    manager.SetInputMasterVolume(kMic, 0.25f);
    EXPECT_FLOAT_EQ(0.25f, OwnSession(kMic).volume);
    EXPECT_EQ(kContext, OwnSession(kMic).lastEventContext);
    EXPECT_FLOAT_EQ(0.25f, manager.GetInputMasterVolume(kMic));
    // The microphone's sine has a peak of 0.5.
    const float peak = manager.GetInputPeakValue(kMic);
    // The session volume of 0.25 set above does not scale the peak: scaled, it could be at most
    // 0.5 * 0.25 = 0.125 and would fail here. The gap between 0.3 and 0.5 leaves room for where in
    // the sine the reading falls.
    EXPECT_GT(peak, 0.3f);
    EXPECT_LE(peak, 0.5f);
    // Only the first item has a system volume.
    EXPECT_EQ(-1.0f, manager.GetOutputSystemVolume(kMic));
}

TEST(LegacyVolumeFacade, GettersGiveMinusOneAndSettersChangeNothing)
{
    testsupport::ManagerScope scope;
    // The path is chosen and the device added before the first Instance() call, so the manager
    // lists the legacy device from the start.
    UseLegacyPath();
    WinSim::WaveInBuilder(L"HD Audio").Source(L"Microphone").Add();
    AudioDeviceManager& manager = AudioDeviceManager::Instance();
    ASSERT_EQ(1u, manager.GetDevices().size());
    const std::string uid = manager.GetDevices()[0].uid;
    const std::uint32_t fader = WinSim::ControlId(0, WinSim::LineId(0, 0, 0u), MIXERCONTROL_CONTROLTYPE_VOLUME);
    // The raw control values are compared as integers, so even a one-step move of the fader would
    // be seen.
    const std::vector<std::uint32_t> before = WinSim::ControlValues(0, fader);

    for (const Getter& getter : Getters()) {
        EXPECT_EQ(-1.0f, getter.get(manager, uid)) << getter.name;
    }
    CallEverySetter(manager, uid, 0.5f);
    EXPECT_EQ(before, WinSim::ControlValues(0, fader));
    // Here -1.0 comes with a cached controller, unlike an unlisted uid, which leaves the cache
    // empty.
    EXPECT_EQ(1u, AudioDeviceManagerTestAccess::VolumeCacheSize(manager)) << "the controller itself was built";
}

// A caller's thread reads a device's volume while the Qt thread removes the
// device and brings it back: the controller in use outlives its eviction.
class VolumeFacadeThreads : public VolumeFacade {};

TEST_F(VolumeFacadeThreads, CallerKeepsItsControllerThroughAnEviction)
{
    AudioDeviceManager& manager = AudioDeviceManager::Instance();
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::thread caller([&] {
        TestSupport::ComScope callerCom;
        while (!stop.load()) {
            // The answer is ignored because it depends on the moment: a level while the microphone
            // is listed, -1.0 while it is gone.
            manager.GetInputMasterVolume(kMic);
            ++answered;
        }
    });
    // Each round reconciles twice, once without the microphone and once with it, so the caller
    // meets up to ten evictions.
    for (int round = 0; round < 10; ++round) {
        WinSim::UnplugEndpoint(kMic);
        AudioDeviceManagerTestAccess::CheckDevices(manager);
        WinSim::PlugEndpoint(kMic);
        AudioDeviceManagerTestAccess::CheckDevices(manager);
    }
    // The rounds may be over before the caller's thread first runs; waiting for ten answers makes
    // sure it did read.
    while (answered.load() < 10) {
        std::this_thread::yield();
    }
    stop = true;
    // Joined before the ASSERT below, which returns on failure: destroying a thread that is still
    // joinable would end the whole process.
    caller.join();
    ASSERT_FALSE(manager.FindDeviceByUid(kMic).IsNull());
    EXPECT_FLOAT_EQ(1.0f, manager.GetInputMasterVolume(kMic));

    // Every controller, evicted or cached, has let go of its objects.
    AudioDeviceManager::Uninitialize();
    // Counted only after Uninitialize, since until then the controller cached by the last read may
    // still hold its stream and COM objects.
    EXPECT_EQ(0, WinSim::OpenStreams(kMic));
    EXPECT_EQ(0, WinSim::LiveComObjects());
}

} // namespace
