// After a device change the registry enumerates again and tells its
// observers what changed: the list as it was, then removals, then additions.
#include <Quorvex/Sonara/AudioDeviceManager.h>

#include "common/ComScope.h"
#include "common/LogCapture.h"
#include "common/Machines.h"
#include "common/ManagerTestAccess.h"
#include "common/QtEvents.h"

#include <WinSim/Control.h>
#include <WinSim/CoreAudio.h>
#include <WinSim/System.h>
#include <WinSim/User.h>
#include <WinSim/WinMM.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using Quorvex::Sonara::AudioDeviceInfo;
using Quorvex::Sonara::AudioDeviceManager;
using Quorvex::Sonara::AudioDeviceManagerTestAccess;
using Quorvex::Sonara::IAudioDeviceManagerObserver;
using testsupport::CoreAudioMachine;
using testsupport::kLine;
using testsupport::kMic;
using testsupport::kSpeakers;
using testsupport::UseLegacyPath;

namespace {

// Keeps list order and repeats, so comparing two results checks the order of the devices as well
// as which ones are there.
std::vector<std::string> Uids(const std::vector<AudioDeviceInfo>& devices)
{
    std::vector<std::string> uids;
    for (const AudioDeviceInfo& device : devices) {
        uids.push_back(device.uid);
    }
    return uids;
}

// Writes down every call as "changed", "removed <uid>" or "added <uid>", with
// the lists it was given and the thread it ran on; `inside` runs in each call.
class RecordingObserver : public IAudioDeviceManagerObserver {
public:
    // The list is stored before Record runs, because `inside` may throw or query from within it;
    // the data of the call is then already written down.
    void OnDevicesChanged(const std::vector<AudioDeviceInfo>& previousDevices) override
    {
        previousLists.push_back(previousDevices);
        Record("changed");
    }
    void OnDeviceAdded(const AudioDeviceInfo& device) override
    {
        devices.push_back(device);
        Record("added " + device.uid);
    }
    void OnDeviceRemoved(const AudioDeviceInfo& device) override
    {
        devices.push_back(device);
        Record("removed " + device.uid);
    }

    // Empty unless a test sets it. Assigning a fresh RecordingObserver over this one clears it
    // together with the lists.
    std::function<void(const std::string&)> inside;
    std::vector<std::string> events;
    std::vector<std::vector<AudioDeviceInfo>> previousLists;
    // Additions and removals share this list in call order, while "changed" puts nothing here:
    // after a pass of {"changed", "removed x"} the removed device is devices[0], not devices[1].
    std::vector<AudioDeviceInfo> devices;
    // One entry for each event, at the same index as in `events`.
    std::vector<std::thread::id> threads;

private:
    // Event and thread are noted before `inside` runs, so a call whose `inside` throws still shows
    // up in `events`.
    void Record(const std::string& event)
    {
        events.push_back(event);
        threads.push_back(std::this_thread::get_id());
        if (inside) {
            inside(event);
        }
    }
};

// Registers for the test's length; unregisters before it is destroyed.
class Registration {
public:
    // Keeps a reference and a raw pointer and owns neither, so both must outlive it. Declaring it
    // after the observer ensures that: locals are destroyed in reverse order, and the observer is
    // unregistered while it still exists.
    Registration(AudioDeviceManager& manager, IAudioDeviceManagerObserver* observer)
        : m_manager(manager), m_observer(observer)
    {
        m_manager.RegisterEventHandler(m_observer);
    }
    ~Registration() { m_manager.UnregisterEventHandler(m_observer); }
    // A copy would unregister the same observer a second time, and could do so while the first is
    // still meant to hold.
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

private:
    AudioDeviceManager& m_manager;
    IAudioDeviceManagerObserver* m_observer;
};

class Reconciliation : public testing::Test {
protected:
    // Reports raised by building the machine are delivered before the test body starts, so they do
    // not mix with those its own changes raise.
    void SetUp() override
    {
        CoreAudioMachine();
        WinSim::WaitForNotifications();
    }

    // What the manager's listener does on a tick with changes pending.
    static void CheckDevices(AudioDeviceManager& manager) { AudioDeviceManagerTestAccess::CheckDevices(manager); }

    // Built before m_com and destroyed after it; both are in place before SetUp builds the
    // machine.
    testsupport::ManagerScope m_scope;
    TestSupport::ComScope m_com;
};

TEST_F(Reconciliation, UnpluggedMicrophoneIsRemovedAndComesBackAsAdded)
{
    AudioDeviceManager& manager = AudioDeviceManager::Instance();
    // Taken before the unplug, as it is later compared with the previous list the observer is
    // handed.
    const std::vector<AudioDeviceInfo> withMic = manager.GetDevices();
    ASSERT_TRUE(!manager.FindDeviceByUid(kMic).IsNull());
    RecordingObserver observer;
    Registration registration(manager, &observer);

    WinSim::UnplugEndpoint(kMic);
    // Called directly, the pass runs on this thread and is over when the call returns, so the
    // results can be checked without running any events.
    CheckDevices(manager);
    EXPECT_EQ((std::vector<std::string>{"changed", "removed " + kMic}), observer.events);
    ASSERT_EQ(1u, observer.previousLists.size());
    EXPECT_EQ(withMic, observer.previousLists[0]);
    ASSERT_EQ(1u, observer.devices.size());
    EXPECT_EQ(manager.FindDeviceByUid(kMic), AudioDeviceInfo::nullDevice);
    // The registry no longer finds the microphone, so the device handed to the observer is
    // compared with its entry in the earlier list.
    for (const AudioDeviceInfo& device : withMic) {
        if (device.uid == kMic) {
            EXPECT_EQ(device, observer.devices[0]);
        }
    }
    const std::vector<AudioDeviceInfo> withoutMic = manager.GetDevices();

    // Assigning over the registered object empties its records but keeps its address, so the
    // registration still holds and the indexes below start from 0 again.
    observer = RecordingObserver();
    WinSim::PlugEndpoint(kMic);
    CheckDevices(manager);
    EXPECT_EQ((std::vector<std::string>{"changed", "added " + kMic}), observer.events);
    ASSERT_EQ(1u, observer.previousLists.size());
    EXPECT_EQ(withoutMic, observer.previousLists[0]);
    ASSERT_EQ(1u, observer.devices.size());
    EXPECT_EQ(manager.FindDeviceByUid(kMic), observer.devices[0]);
}

TEST_F(Reconciliation, IdentityIsTheUidAlone)
{
    AudioDeviceManager& manager = AudioDeviceManager::Instance();
    RecordingObserver observer;
    Registration registration(manager, &observer);

    // Nothing changed: only the list, equal to the current one.
    CheckDevices(manager);
    EXPECT_EQ(std::vector<std::string>{"changed"}, observer.events);
    ASSERT_EQ(1u, observer.previousLists.size());
    EXPECT_EQ(manager.GetDevices(), observer.previousLists[0]);

    // A new name under the same uid.
    observer = RecordingObserver();
    // Were devices matched by name as well, this would show up as a removal and an addition. Only
    // "changed" is expected, yet the lookup below must already give the new name.
    WinSim::Endpoint(kLine).Name(L"Line In (rear)");
    CheckDevices(manager);
    EXPECT_EQ(std::vector<std::string>{"changed"}, observer.events);
    EXPECT_EQ("Line In (rear)", manager.FindDeviceByUid(kLine).name);
}

TEST_F(Reconciliation, RemovalsComeBeforeAdditionsEachInListOrder)
{
    const std::string kHeadset = "{0.0.1.00000000}.{headset}";
    const std::string kWebcam = "{0.0.1.00000000}.{webcam}";
    AudioDeviceManager& manager = AudioDeviceManager::Instance();
    RecordingObserver observer;
    Registration registration(manager, &observer);

    // The changes are made in a different order from the one expected: additions first, and kLine
    // unplugged before kMic. The pass must still report kMic before kLine, and both before the
    // additions, so the order cannot come from the sequence of changes.
    WinSim::AddCaptureEndpoint(kHeadset);
    WinSim::AddCaptureEndpoint(kWebcam);
    WinSim::UnplugEndpoint(kLine);
    WinSim::UnplugEndpoint(kMic);
    CheckDevices(manager);
    EXPECT_EQ((std::vector<std::string>{"changed", "removed " + kMic, "removed " + kLine, "added " + kHeadset,
                                        "added " + kWebcam}),
              observer.events);
}

TEST_F(Reconciliation, EachCallIsAPassOfItsOwn)
{
    AudioDeviceManager& manager = AudioDeviceManager::Instance();
    RecordingObserver leaving;
    RecordingObserver staying;
    // Leaves during "changed" and so must miss the "removed" of the same CheckDevices: who is told
    // is settled anew for each kind of call, not once for the whole reconciliation.
    leaving.inside = [&](const std::string& event) {
        if (event == "changed") {
            manager.UnregisterEventHandler(&leaving);
        }
    };
    manager.RegisterEventHandler(&leaving);
    // Registered behind the one that leaves, so this also checks that an observer dropping out in
    // mid-call does not make the next one miss its turn.
    Registration registration(manager, &staying);

    WinSim::UnplugEndpoint(kMic);
    CheckDevices(manager);
    EXPECT_EQ(std::vector<std::string>{"changed"}, leaving.events);
    EXPECT_EQ((std::vector<std::string>{"changed", "removed " + kMic}), staying.events);
    // Normally `leaving` has already gone by now. This covers a run where "changed" never came,
    // which would leave the manager with a pointer to a destroyed observer.
    manager.UnregisterEventHandler(&leaving);
}

TEST_F(Reconciliation, ThrowingObserverEndsTheReconciliation)
{
    AudioDeviceManager& manager = AudioDeviceManager::Instance();
    RecordingObserver throwing;
    RecordingObserver later;
    throwing.inside = [](const std::string&) { throw std::runtime_error("observer failed"); };
    // The order of registration matters: `later` stands behind the throwing observer, so it must
    // not even hear "changed".
    Registration first(manager, &throwing);
    Registration second(manager, &later);

    WinSim::UnplugEndpoint(kMic);
    // The exception comes out of CheckDevices to its caller. "changed" is the only event noted
    // because the throw also cancels the removal call that would have followed.
    EXPECT_THROW(CheckDevices(manager), std::runtime_error);
    EXPECT_EQ(std::vector<std::string>{"changed"}, throwing.events);
    EXPECT_TRUE(later.events.empty());
    // The enumeration itself was done before the observers ran.
    EXPECT_TRUE(manager.FindDeviceByUid(kMic).IsNull());
}

// Observers run with no registry lock held: a query from another thread
// answers while an observer is inside its call.
TEST_F(Reconciliation, ObserversMayQueryTheRegistry)
{
    AudioDeviceManager& manager = AudioDeviceManager::Instance();
    RecordingObserver observer;
    std::vector<std::vector<std::string>> seen;
    observer.inside = [&](const std::string&) {
        seen.push_back(Uids(manager.GetDevices()));
        // The launch policy forces a second thread; a deferred task would never report ready. If
        // the pass held a lock that GetInputs needs, the query could not finish and the wait would
        // run out. The fatal assertion leaves this lambda only, not the test.
        auto query = std::async(std::launch::async, [&] { return manager.GetInputs().size(); });
        ASSERT_EQ(std::future_status::ready, query.wait_for(std::chrono::seconds(10)));
    };
    Registration registration(manager, &observer);

    WinSim::UnplugEndpoint(kMic);
    CheckDevices(manager);
    // One entry for "changed" and one for the removal; both must show the new list, so the
    // registry is updated before the first call goes out.
    ASSERT_EQ(2u, seen.size());
    for (const auto& uids : seen) {
        EXPECT_EQ(Uids(manager.GetDevices()), uids) << "observers see the new list";
    }
}

// An observer that uninitializes the manager from inside its call, at each
// kind of call: the manager stands (it runs the pass), an ERROR line says
// so, and the pass goes on to the end, to every observer.
TEST_F(Reconciliation, UninitializeFromInsideAPassLeavesTheManagerStanding)
{
    const char kPlugged[] = "{0.0.1.00000000}.{plugged}";
    // One round for each kind of call, each with a manager and a machine of its own.
    for (const std::string& at : {std::string("changed"), "removed " + kMic, "added " + std::string(kPlugged)}) {
        SCOPED_TRACE(at);
        // Outside a pass this does destroy the manager, so the one from the round before is gone
        // before its machine is reset. That round's registrations ended with its loop body, while
        // their manager still stood.
        AudioDeviceManager::Uninitialize();
        WinSim::Reset();
        CoreAudioMachine();
        AudioDeviceManager& manager = AudioDeviceManager::Instance();
        RecordingObserver uninitializing;
        RecordingObserver after;
        uninitializing.inside = [&](const std::string& event) {
            if (event == at) {
                AudioDeviceManager::Uninitialize();
            }
        };
        Registration first(manager, &uninitializing);
        Registration second(manager, &after);
        testsupport::LogCapture log;

        WinSim::UnplugEndpoint(kMic);
        WinSim::AddCaptureEndpoint(kPlugged).Name(L"Plugged");
        CheckDevices(manager);
        const std::vector<std::string> pass = {"changed", "removed " + kMic, "added " + std::string(kPlugged)};
        EXPECT_EQ(pass, uninitializing.events);
        EXPECT_EQ(pass, after.events);
        EXPECT_EQ(&manager, &AudioDeviceManager::Instance());
        // Exactly one line, though the pass makes three calls to this observer: `at` matches a
        // single event.
        EXPECT_EQ(std::vector<std::string>{"Cannot uninitialize the device manager during a device change notification"},
                  log.Texts(google::GLOG_ERROR));
    }
}

// The whole road: the platform's reports, the listener's tick on the Qt
// thread, re-enumeration and the observer calls.
class ReconciliationThreads : public Reconciliation {};

TEST_F(ReconciliationThreads, UnplugThroughTheListenerOnTheQtThread)
{
    AudioDeviceManager& manager = AudioDeviceManager::Instance();
    const std::vector<AudioDeviceInfo> withMic = manager.GetDevices();
    RecordingObserver observer;
    Registration registration(manager, &observer);
    // Counts additions as well as removals, despite its name; rfind at position 0 tests the
    // prefix, so "changed" counts as 0. It reads the observer by reference and starts from 0 again
    // once the observer is reset.
    auto removals = [&] {
        int count = 0;
        for (const std::string& event : observer.events) {
            count += event.rfind("removed", 0) == 0 || event.rfind("added", 0) == 0 ? 1 : 0;
        }
        return count;
    };

    WinSim::UnplugEndpoint(kMic);
    ASSERT_TRUE(testsupport::RunEventsUntil([&] { return removals() >= 1; }, 5000));
    // Lets any further ticks from the same unplug arrive. Without this a second removal could slip
    // past the count of 1, or a late "changed" could land in the records of the replug below.
    testsupport::RunEventsFor(700);
    // The state change, the default's move and WM_DEVICECHANGE may fall into
    // one tick or several; only the first reconciliation sees a difference.
    ASSERT_GE(observer.events.size(), 2u);
    EXPECT_EQ("changed", observer.events[0]);
    EXPECT_EQ("removed " + kMic, observer.events[1]);
    EXPECT_EQ(withMic, observer.previousLists[0]);
    EXPECT_EQ(1, removals());
    // Being called on the test's own thread is also what lets the observer keep its records
    // without a lock.
    for (std::thread::id thread : observer.threads) {
        EXPECT_EQ(std::this_thread::get_id(), thread);
    }

    observer = RecordingObserver();
    WinSim::PlugEndpoint(kMic);
    ASSERT_TRUE(testsupport::RunEventsUntil([&] { return removals() >= 1; }, 5000));
    testsupport::RunEventsFor(700);
    ASSERT_GE(observer.events.size(), 2u);
    // Only the first two events are compared, as later ticks may each add another "changed".
    EXPECT_EQ((std::vector<std::string>{"changed", "added " + kMic}),
              std::vector<std::string>(observer.events.begin(), observer.events.begin() + 2));
    EXPECT_EQ(1, removals());
}

TEST_F(ReconciliationThreads, ListenerIsReleasedWithTheManager)
{
    // Called for its effect alone: creating the manager is what registers the one notification
    // client counted next.
    AudioDeviceManager::Instance();
    EXPECT_EQ(1, WinSim::NotificationClients());
    AudioDeviceManager::Uninitialize();
    EXPECT_EQ(0, WinSim::NotificationClients());
    // Checked while m_com is still alive, so the count must reach zero through the manager's own
    // release.
    EXPECT_EQ(0, WinSim::LiveComObjects());
    EXPECT_EQ(0, WinSim::LiveWindowCount());
}

TEST(LegacyReconciliation, UnpluggedWaveInDeviceTakesItsLinesAway)
{
    testsupport::ManagerScope scope;
    UseLegacyPath();
    WinSim::WaveInBuilder(L"HD Audio").Source(L"Microphone").Add();
    // Each source becomes a device of its own: one from the first wave-in device and two from this
    // one make the 3 expected, with before[1] and before[2] belonging here.
    WinSim::WaveInBuilder(L"USB Audio").Source(L"Microphone").Source(L"Line In").Add();
    AudioDeviceManager& manager = AudioDeviceManager::Instance();
    const std::vector<AudioDeviceInfo> before = manager.GetDevices();
    ASSERT_EQ(3u, before.size());
    EXPECT_EQ(1, WinSim::DeviceNotificationCount());
    RecordingObserver observer;
    Registration registration(manager, &observer);

    // The index counts from 0 in the order of adding, so 1 is the USB device, and a single unplug
    // must bring two removals.
    ASSERT_TRUE(WinSim::UnplugWaveInDevice(1));
    AudioDeviceManagerTestAccess::CheckDevices(manager);
    EXPECT_EQ((std::vector<std::string>{"changed", "removed " + before[1].uid, "removed " + before[2].uid}),
              observer.events);
    EXPECT_EQ(std::vector<AudioDeviceInfo>{before[0]}, manager.GetDevices());
}

} // namespace
