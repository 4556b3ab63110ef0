// The device event listener on a Qt event loop: endpoint notifications and
// WM_DEVICECHANGE become one hook call per tick; on older systems the first
// wave-out device's name is watched.
#include "Win/Registry/AudioDeviceEventListener.h"

#include "common/LogCapture.h"
#include "common/Machines.h"
#include "common/QtEvents.h"

#include <WinSim/Control.h>
#include <WinSim/CoreAudio.h>
#include <WinSim/System.h>
#include <WinSim/User.h>
#include <WinSim/WinMM.h>
#include <winsim/combaseapi.h>
#include <winsim/dbt.h>
#include <winsim/functiondiscoverykeys_devpkey.h>
#include <winsim/mmdeviceapi.h>

#include <QMetaObject>
#include <QTimerEvent>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

using Quorvex::Sonara::AudioDeviceEventListener;
using testsupport::LogCapture;
using testsupport::RunEventsFor;
using testsupport::RunEventsUntil;
using testsupport::ScopedVerbosity;
using testsupport::UseLegacyPath;

namespace {

// Two endpoints are needed so that the default can move from one to the other. Both ids also
// appear inside the trace lines that the tests compare.
const char kMic1[] = "{0.0.1.00000000}.{mic-1}";
const char kMic2[] = "{0.0.1.00000000}.{mic-2}";

// Counts hook calls and timer ticks; `onChange` runs inside the hook.
class CountingListener : public AudioDeviceEventListener {
public:
    // The count goes up before `onChange` runs, so the callback sees `calls == 1` during the first
    // call, and a call whose callback throws is still counted.
    void OnDeviceListChanged() override
    {
        ++calls;
        if (onChange) {
            onChange();
        }
    }

    std::function<void()> onChange;
    int calls = 0;
    int ticks = 0;

protected:
    void timerEvent(QTimerEvent* event) override
    {
        // Counted before the base class handles the event. A hook call made from that handler
        // therefore already finds its own tick included, which the test for ten notifications
        // relies on when it expects `ticksBefore + 1`.
        ++ticks;
        AudioDeviceEventListener::timerEvent(event);
    }
};

// The limit for each wait on a condition, not a fixed delay.
constexpr int kTimeoutMs = 5000;

// `calls` is the total since the listener was built, not a number of further calls: a test that
// has seen one call waits for 2 next. More calls than asked for also satisfy the wait, so tests
// follow it with Settle and an exact comparison.
bool WaitForCalls(const CountingListener& listener, int calls)
{
    return RunEventsUntil([&] { return listener.calls >= calls; }, kTimeoutMs);
}

// Lets the listener run long enough for any further call to show.
void Settle(const CountingListener& listener)
{
    // With 5 ticks counted so far the wait ends at 8. The result of the wait is dropped, so a
    // listener that does not tick is not reported here.
    int ticks = listener.ticks;
    RunEventsUntil([&] { return listener.ticks >= ticks + 3; }, kTimeoutMs);
    // Gives events that do not depend on a tick some more time to arrive.
    RunEventsFor(50);
}

} // namespace

TEST(ListenerTest, MetaObjectCarriesTheClassNameAndNothingOfItsOwn)
{
    const QMetaObject& meta = AudioDeviceEventListener::staticMetaObject;
    EXPECT_STREQ("Quorvex::Sonara::AudioDeviceEventListener", meta.className());
    EXPECT_EQ(&QWidget::staticMetaObject, meta.superClass());
    // Qt's counts include inherited methods and properties, so equal numbers mean that the class
    // adds no signal, slot, invokable method or property.
    EXPECT_EQ(QWidget::staticMetaObject.methodCount(), meta.methodCount());
    EXPECT_EQ(QWidget::staticMetaObject.propertyCount(), meta.propertyCount());

    CountingListener listener;
    // CountingListener has no meta-object of its own, so the name is found through the base class.
    EXPECT_TRUE(listener.inherits("Quorvex::Sonara::AudioDeviceEventListener"));
    EXPECT_FALSE(listener.isVisible());
}

TEST(ListenerThreads, TenEndpointNotificationsGiveOneCallOnTheNextTick)
{
    // The endpoints are added and their notifications delivered before the listener exists, so
    // that the setup cannot be counted as a change.
    WinSim::AddCaptureEndpoint(kMic1);
    WinSim::AddCaptureEndpoint(kMic2);
    WinSim::WaitForNotifications();

    CountingListener listener;
    EXPECT_EQ(1, WinSim::NotificationClients());
    // On this path the listener relies on the endpoint client and makes no device notification
    // registration; the legacy path does the reverse.
    EXPECT_EQ(0, WinSim::DeviceNotificationCount());
    Settle(listener);
    ASSERT_EQ(0, listener.calls);

    // Ten default changes in a row, without the loop running in between.
    for (int i = 0; i < 10; ++i) {
        // The ids alternate, kMic2 for i = 0, kMic1 for i = 1 and so on to kMic1 for i = 9, so
        // that each step names another endpoint than the step before.
        WinSim::SetDefaultEndpoint(eCapture, eConsole, i % 2 == 0 ? kMic2 : kMic1);
    }
    WinSim::WaitForNotifications();
    // Read after the notifications are in and before the loop runs again, so the next tick is the
    // first one that can act on them.
    int ticksBefore = listener.ticks;
    ASSERT_TRUE(WaitForCalls(listener, 1));
    EXPECT_EQ(ticksBefore + 1, listener.ticks) << "the call comes with the first tick";
    Settle(listener);
    EXPECT_EQ(1, listener.calls);
}

TEST(ListenerThreads, ANotificationDuringTheHookGivesOneMoreCall)
{
    WinSim::AddCaptureEndpoint(kMic1);
    WinSim::AddCaptureEndpoint(kMic2);
    WinSim::WaitForNotifications();

    CountingListener listener;
    listener.onChange = [&] {
        // Limited to the first call, because a change made in each call would lead to another call
        // without end. Waiting inside the hook makes the notification arrive before the hook
        // returns, which is the moment when a pending change could be lost.
        if (listener.calls == 1) {
            WinSim::SetDefaultEndpoint(eCapture, eConsole, kMic1);
            WinSim::WaitForNotifications();
        }
    };
    WinSim::SetDefaultEndpoint(eCapture, eConsole, kMic2);
    ASSERT_TRUE(WaitForCalls(listener, 2));
    Settle(listener);
    EXPECT_EQ(2, listener.calls);
}

TEST(ListenerThreads, PropertyChangesLeadToNoCall)
{
    WinSim::AddCaptureEndpoint(kMic1);
    WinSim::WaitForNotifications();
    CountingListener listener;
    for (int i = 0; i < 3; ++i) {
        WinSim::NotifyPropertyChanged(kMic1, PKEY_Device_FriendlyName);
    }
    WinSim::WaitForNotifications();
    Settle(listener);
    // Shows that the timer really ran; without ticks, zero calls would prove nothing.
    EXPECT_GE(listener.ticks, 3);
    EXPECT_EQ(0, listener.calls);
}

TEST(ListenerThreads, CallbacksWriteTheirTraceLines)
{
    WinSim::AddCaptureEndpoint(kMic1);
    WinSim::WaitForNotifications();
    CountingListener listener;

    // The trace lines appear from verbosity 30 on. Capture starts after the listener is built, so
    // its construction adds no lines.
    ScopedVerbosity verbose(30);
    LogCapture log;
    WinSim::AddCaptureEndpoint(kMic2);
    WinSim::WaitForNotifications();
    WinSim::SetDefaultEndpoint(eCapture, eCommunications, kMic2);
    WinSim::WaitForNotifications();
    WinSim::UnplugEndpoint(kMic2);
    WinSim::WaitForNotifications();
    WinSim::RemoveEndpoint(kMic2);
    WinSim::WaitForNotifications();
    WinSim::SetDefaultEndpoint(eCapture, eCommunications, "");
    WinSim::WaitForNotifications();
    ASSERT_TRUE(WaitForCalls(listener, 1));
    Settle(listener);

    // The numbers are the Windows enum values: eCapture is 1, eCommunications is 2 and the
    // unplugged device state is 8. The last line has two spaces after "Device Id:" because the id
    // between them is empty.
    for (const std::string& line : {
             std::string("Device add: (Device Id: ") + kMic2 + ")",
             std::string("Default data changed: (Device Id: ") + kMic2 + " EDataFlow: 1 ERole: 2)",
             std::string("Device state changed: (Device Id: ") + kMic2 + " NewState: 8)",
             std::string("Device removed: (Device Id: ") + kMic2 + ")",
             std::string("Default data changed: (Device Id:  EDataFlow: 1 ERole: 2)"),
         }) {
        EXPECT_EQ(1, log.Count(google::GLOG_INFO, line)) << line;
    }
    // Compared with the listener's own count and not with a fixed number, because how many calls
    // the five changes share depends on when ticks fall. Each call must be enclosed by one start
    // line and one stop line.
    EXPECT_EQ(listener.calls, log.Count(google::GLOG_INFO, "Start CheckAudioDevices..."));
    EXPECT_EQ(listener.calls, log.Count(google::GLOG_INFO, "Stop CheckAudioDevices."));
}

TEST(ListenerThreads, TraceLinesNeedVerbosity30)
{
    CountingListener listener;
    // One below the level at which the trace lines appear, so this pins the threshold from the
    // other side.
    ScopedVerbosity quiet(29);
    LogCapture log;
    WinSim::AddCaptureEndpoint(kMic1);
    WinSim::WaitForNotifications();
    ASSERT_TRUE(WaitForCalls(listener, 1));
    Settle(listener);
    EXPECT_TRUE(log.Lines().empty());
}

// WM_DEVICECHANGE reaches the hidden window on both paths: as a broadcast to
// top-level windows, and on older systems through the registration.
TEST(ListenerTest, DeviceChangeMessageGivesOneCall)
{
    struct Case {
        bool legacy;
        WPARAM event;
    };
    for (const Case& c : {Case{false, DBT_DEVNODES_CHANGED}, Case{true, DBT_DEVNODES_CHANGED},
                          Case{true, DBT_DEVICEARRIVAL}, Case{true, DBT_DEVICEREMOVECOMPLETE}}) {
        SCOPED_TRACE(testing::Message() << "legacy " << c.legacy << " event " << c.event);
        // The listener of the previous case is already destroyed here, so the machine can be
        // replaced, including the choice of path.
        WinSim::Reset();
        if (c.legacy) {
            UseLegacyPath();
        }
        CountingListener listener;
        EXPECT_EQ(c.legacy ? 1 : 0, WinSim::DeviceNotificationCount());
        // No wave-out device is added, so on the legacy path the first name equals the empty
        // stored one and the name watch stays quiet. Any later call then comes from the message.
        Settle(listener);
        ASSERT_EQ(0, listener.calls);

        ScopedVerbosity verbose(30);
        LogCapture log;
        WinSim::BroadcastDeviceChange(c.event);
        // Both messages arrive before the next tick: each writes its own line, but together they
        // give one call.
        WinSim::BroadcastDeviceChange(c.event);
        ASSERT_TRUE(WaitForCalls(listener, 1));
        Settle(listener);
        EXPECT_EQ(1, listener.calls);
        EXPECT_EQ(2, log.Count(google::GLOG_INFO, "Receipt message: WM_DEVICECHANGE"));
    }
    // The last case ran on the legacy path with one registration, so zero shows that the
    // destructor gave it back.
    EXPECT_EQ(0, WinSim::DeviceNotificationCount());
}

TEST(ListenerTest, OlderSystemsWatchTheFirstWaveOutName)
{
    UseLegacyPath();
    WinSim::AddWaveOutDevice(L"HD Audio");
    CountingListener listener;
    EXPECT_EQ(0, WinSim::NotificationClients());
    // The stored name starts empty, so the first tick reports a change.
    ASSERT_TRUE(WaitForCalls(listener, 1));
    Settle(listener);
    EXPECT_EQ(1, listener.calls);

    // Plugging and unplugging also broadcast WM_DEVICECHANGE; the lines of
    // the flag's checks tell those calls apart from the name watch's.
    ScopedVerbosity verbose(30);
    LogCapture log;
    // The 1 is the call made before the capture began. Each call that came from a message has a
    // start line, and a call from the name watch has none. With 3 calls and 1 start line after the
    // unplugging, 3 - 1 - 1 leaves 1 for the name watch.
    auto nameWatchCalls = [&] {
        return listener.calls - 1 - log.Count(google::GLOG_INFO, "Start CheckAudioDevices...");
    };

    ASSERT_TRUE(WinSim::UnplugWaveOutDevice(0));
    // Waiting for the total count would not do here, since the broadcast's call could satisfy it
    // before the name watch has noticed anything.
    ASSERT_TRUE(RunEventsUntil([&] { return nameWatchCalls() >= 1; }, kTimeoutMs));
    Settle(listener);
    EXPECT_EQ(1, nameWatchCalls()) << "unplugging the only wave-out device";

    // The name is the same as before, but the empty name was stored in between, so its return
    // counts as a change.
    WinSim::PlugWaveOutDevice(WinSim::WaveOutDeviceConfig{L"HD Audio"});
    ASSERT_TRUE(RunEventsUntil([&] { return nameWatchCalls() >= 2; }, kTimeoutMs));
    Settle(listener);
    EXPECT_EQ(2, nameWatchCalls()) << "plugging it back";
}

TEST(ListenerTest, FailingWaveOutQueryCountsAsNoDevice)
{
    UseLegacyPath();
    WinSim::AddWaveOutDevice(L"HD Audio");
    CountingListener listener;
    ASSERT_TRUE(WaitForCalls(listener, 1));
    Settle(listener);

    // The -1 keeps the call failing until ClearFailures. The name reads as empty on each tick, so
    // the first failing tick reports a change and the later ones find nothing new.
    WinSim::FailCall("waveOutGetDevCapsW", MMSYSERR_NODRIVER, -1);
    ASSERT_TRUE(WaitForCalls(listener, 2));
    Settle(listener);
    EXPECT_EQ(2, listener.calls);

    // The query works again and the name goes from empty back to "HD Audio", which is the third
    // change.
    WinSim::ClearFailures();
    ASSERT_TRUE(WaitForCalls(listener, 3));
    Settle(listener);
    EXPECT_EQ(3, listener.calls);
}

TEST(ListenerTest, RefusedRegistrationTurnsTheNameWatchOff)
{
    UseLegacyPath();
    WinSim::AddWaveOutDevice(L"HD Audio");
    LogCapture log;
    // Set before the listener is built, because the registration happens in its constructor.
    WinSim::FailCall("RegisterDeviceNotificationW", 1450);
    CountingListener listener;
    EXPECT_EQ(std::vector<std::string>{"Can't register a device notification filter: 1450"},
              log.Texts(google::GLOG_ERROR));
    EXPECT_EQ(0, WinSim::DeviceNotificationCount());
    Settle(listener);
    // A wave-out device is present, so an active name watch would have made a call on the first
    // tick.
    EXPECT_EQ(0, listener.calls);

    // Broadcasts to top-level windows still arrive.
    WinSim::BroadcastDeviceChange(DBT_DEVNODES_CHANGED);
    ASSERT_TRUE(WaitForCalls(listener, 1));
    Settle(listener);
    EXPECT_EQ(1, listener.calls);
}

TEST(ListenerTest, MissingEnumeratorLeavesTheWindowWorking)
{
    LogCapture log;
    WinSim::FailCall("CoCreateInstance", REGDB_E_CLASSNOTREG);
    {
        CountingListener listener;
        EXPECT_EQ(std::vector<std::string>{"Can't get an audio device enumerator."}, log.Texts(google::GLOG_ERROR));
        EXPECT_EQ(0, WinSim::NotificationClients());

        WinSim::BroadcastDeviceChange(DBT_DEVNODES_CHANGED);
        ASSERT_TRUE(WaitForCalls(listener, 1));
        Settle(listener);
        EXPECT_EQ(1, listener.calls);
    }
    // Checked outside the block so that the listener's destructor has run.
    EXPECT_EQ(0, WinSim::LiveComObjects());
}

TEST(ListenerThreads, NotificationClientAnswersOnlyItsInterfaces)
{
    // Taken before the listener exists, to be compared both while it lives and after it has gone.
    int comEntries = WinSim::ComEntryCount();
    {
        CountingListener listener;
        auto clients = WinSim::NotificationClientList();
        ASSERT_EQ(1u, clients.size());
        IMMNotificationClient* client = clients[0];
        EXPECT_GT(WinSim::ComEntryCount(), comEntries) << "the client keeps COM entered";

        // The listener holds exactly one reference.
        EXPECT_EQ(2u, client->AddRef());
        EXPECT_EQ(1u, client->Release());

        for (const IID* iid : {&IID_IUnknown, &IID_IMMNotificationClient}) {
            void* out = nullptr;
            // A successful query adds a reference, so the Release below must return to 1. Both
            // interfaces must give the same pointer.
            EXPECT_EQ(S_OK, client->QueryInterface(*iid, &out));
            EXPECT_EQ(static_cast<void*>(client), out);
            EXPECT_EQ(1u, client->Release());
        }
        for (const IID* iid : {&IID_IMMDeviceEnumerator, &IID_IMMDevice, &IID_IMMEndpoint}) {
            // Starts as a non-null pointer, so the check for null proves that a refused query
            // clears it.
            void* out = &comEntries;
            EXPECT_EQ(E_NOINTERFACE, client->QueryInterface(*iid, &out));
            EXPECT_EQ(nullptr, out);
        }
        EXPECT_EQ(S_OK, client->OnPropertyValueChanged(nullptr, PKEY_Device_FriendlyName));
        // The callbacks must cope with a null id, and an added device still counts as a change
        // without one.
        EXPECT_EQ(S_OK, client->OnDeviceAdded(nullptr));
        ASSERT_TRUE(WaitForCalls(listener, 1));
    }
    EXPECT_EQ(0, WinSim::NotificationClients());
    EXPECT_EQ(0, WinSim::LiveComObjects());
    EXPECT_EQ(comEntries, WinSim::ComEntryCount());
}

// An exception must not cross the Qt event loop: it is logged, and the
// listener goes on working.
TEST(ListenerTest, ThrowingHookIsReportedAndDetectionGoesOn)
{
    CountingListener listener;
    listener.onChange = [&] {
        if (listener.calls == 1) {
            throw std::runtime_error("observer failed");
        }
    };
    ScopedVerbosity verbose(30);
    LogCapture log;
    WinSim::BroadcastDeviceChange(DBT_DEVNODES_CHANGED);
    // The throwing call counts too, because `calls` is raised before the callback runs.
    ASSERT_TRUE(WaitForCalls(listener, 1));
    Settle(listener);
    EXPECT_EQ(std::vector<std::string>{"Device change handling failed: observer failed"},
              log.Texts(google::GLOG_ERROR));
    // The stop line is written after the hook returns, so the exception skips it. The single stop
    // line at the end belongs to the second call.
    EXPECT_EQ(0, log.Count(google::GLOG_INFO, "Stop CheckAudioDevices."));

    WinSim::BroadcastDeviceChange(DBT_DEVNODES_CHANGED);
    ASSERT_TRUE(WaitForCalls(listener, 2));
    EXPECT_EQ(1, log.Count(google::GLOG_INFO, "Stop CheckAudioDevices."));
}

// Without the endpoint registration the listener still hears of plugging and
// unplugging, through WM_DEVICECHANGE; the refusal is reported, and nothing
// is unregistered later that was never registered.
TEST(ListenerTest, RefusedEndpointRegistrationIsReportedAndMessagesStillArrive)
{
    LogCapture log;
    WinSim::FailCall("IMMDeviceEnumerator::RegisterEndpointNotificationCallback", E_FAIL);
    {
        CountingListener listener;
        // Proves that the registration was attempted and met the injected failure.
        EXPECT_EQ(1, WinSim::FaultsTaken("IMMDeviceEnumerator::RegisterEndpointNotificationCallback"));
        EXPECT_EQ(
            std::vector<std::string>{
                "Can't register the audio endpoint notification client ( Error: 0x80004005 ErrorDescription: Unspecified error\r\n )"},
            log.Texts(google::GLOG_ERROR));
        EXPECT_EQ(0, WinSim::NotificationClients());
        Settle(listener);
        ASSERT_EQ(0, listener.calls);

        WinSim::AddCaptureEndpoint(kMic1);
        ASSERT_TRUE(WaitForCalls(listener, 1)) << "plugging";
        // Lets the plugging finish first, so that the unplugging gives a call of its own and is
        // not merged into the earlier one.
        Settle(listener);
        WinSim::UnplugEndpoint(kMic1);
        ASSERT_TRUE(WaitForCalls(listener, 2)) << "unplugging";
        Settle(listener);
        EXPECT_EQ(2, listener.calls);
    }
    // Still the one line from the construction: the destructor added no error about unregistering.
    EXPECT_EQ(1u, log.Texts(google::GLOG_ERROR).size());
    EXPECT_EQ(0, WinSim::LiveComObjects());
}

// A client the platform refused to unregister is still the platform's: it
// stays alive, answers its calls and no longer reaches the gone listener.
TEST(ListenerThreads, ClientThatCouldNotBeUnregisteredOutlivesItsListener)
{
    const int comEntries = WinSim::ComEntryCount();
    LogCapture log;
    {
        CountingListener listener;
        ASSERT_EQ(1, WinSim::NotificationClients());
        // Set as the last step of the block, so that the failure meets the unregistration made by
        // the listener's destructor.
        WinSim::FailCall("IMMDeviceEnumerator::UnregisterEndpointNotificationCallback", E_UNEXPECTED);
    }
    EXPECT_EQ(
        std::vector<std::string>{
            "Can't unregister the audio endpoint notification client ( Error: 0x8000ffff ErrorDescription: Catastrophic failure\r\n )"},
        log.Texts(google::GLOG_ERROR));
    auto clients = WinSim::NotificationClientList();
    ASSERT_EQ(1u, clients.size());
    EXPECT_EQ(0, WinSim::LiveComObjects()) << "the enumerator is released all the same";
    // The client outlives the listener but no longer keeps COM entered.
    EXPECT_EQ(comEntries, WinSim::ComEntryCount());

    // The next changes reach the client, which has nowhere to pass them.
    WinSim::AddCaptureEndpoint(kMic1);
    WinSim::SetDefaultEndpoint(eCapture, eConsole, kMic1);
    WinSim::UnplugEndpoint(kMic1);
    // Waits until the changes have been delivered, so that the old client has handled them before
    // its state is checked.
    WinSim::WaitForNotifications();
    void* out = nullptr;
    EXPECT_EQ(S_OK, clients[0]->QueryInterface(IID_IMMNotificationClient, &out));
    EXPECT_EQ(static_cast<void*>(clients[0]), out);
    // The query above raised the count to 2, and this Release takes it back to 1.
    EXPECT_EQ(1u, clients[0]->Release()) << "the platform's reference is left";

    // A listener made afterwards works as ever.
    CountingListener next;
    WinSim::AddCaptureEndpoint(kMic2);
    ASSERT_TRUE(WaitForCalls(next, 1));
}
