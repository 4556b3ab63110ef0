// The observer list the device manager inherits: registration rules and what
// one notification pass guarantees.
#include <Quorvex/Sonara/EventHandlerList.h>
#include <Quorvex/Sonara/IAudioDeviceManagerObserver.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using Quorvex::Sonara::AudioDeviceInfo;
using Quorvex::Sonara::IAudioDeviceManagerObserver;

namespace {

using List = Quorvex::Core::EventHandlerList<IAudioDeviceManagerObserver, Quorvex::Core::SyncExecutePolicy>;

// A list whose passes the test starts.
class TestList : public List {
public:
    void Changed(const std::vector<AudioDeviceInfo>& previous)
    {
        NotifyHandlers(&IAudioDeviceManagerObserver::OnDevicesChanged, previous);
    }
    void Added(const AudioDeviceInfo& device) { NotifyHandlers(&IAudioDeviceManagerObserver::OnDeviceAdded, device); }
};

// Records its calls into a shared journal as "<name>:<call>", and runs an
// optional action inside OnDevicesChanged.
class Recorder : public IAudioDeviceManagerObserver {
public:
    Recorder(std::string name, std::vector<std::string>* journal) : m_name(std::move(name)), m_journal(journal) {}

    void OnDevicesChanged(const std::vector<AudioDeviceInfo>& previous) override
    {
        m_journal->push_back(m_name + ":changed" + std::to_string(previous.size()));
        if (action) {
            action();
        }
    }
    void OnDeviceAdded(const AudioDeviceInfo& device) override
    {
        m_journal->push_back(m_name + ":added " + device.uid);
    }
    void OnDeviceRemoved(const AudioDeviceInfo& device) override
    {
        m_journal->push_back(m_name + ":removed " + device.uid);
    }

    std::function<void()> action;

private:
    std::string m_name;
    std::vector<std::string>* m_journal;
};

using Journal = std::vector<std::string>;

TEST(ObserverList, PassCallsEveryObserverInRegistrationOrderWithTheArgument)
{
    Journal journal;
    Recorder a("a", &journal), b("b", &journal), c("c", &journal);
    TestList list;
    list.RegisterEventHandler(&b);
    list.RegisterEventHandler(&a);
    list.RegisterEventHandler(&c);

    AudioDeviceInfo device;
    device.uid = "{mic}";
    list.Changed({device, device});
    list.Added(device);
    EXPECT_EQ((Journal{"b:changed2", "a:changed2", "c:changed2", "b:added {mic}", "a:added {mic}", "c:added {mic}"}),
              journal);
}

TEST(ObserverList, NullAndDuplicateRegistrationsAreIgnored)
{
    Journal journal;
    Recorder a("a", &journal), b("b", &journal);
    TestList list;
    list.RegisterEventHandler(nullptr);
    list.RegisterEventHandler(&a);
    list.RegisterEventHandler(&b);
    list.RegisterEventHandler(&a);
    list.UnregisterEventHandler(nullptr);
    list.Changed({});
    EXPECT_EQ((Journal{"a:changed0", "b:changed0"}), journal);

    // Registered twice, unregistered once: gone.
    journal.clear();
    list.UnregisterEventHandler(&a);
    list.Changed({});
    EXPECT_EQ((Journal{"b:changed0"}), journal);

    // Unregistering what is not there changes nothing.
    journal.clear();
    list.UnregisterEventHandler(&a);
    list.Changed({});
    EXPECT_EQ((Journal{"b:changed0"}), journal);
}

// Once UnregisterEventHandler has returned, the observer is not called again,
// not even later in the pass that is running: the caller may destroy it.
TEST(ObserverList, ObserverUnregisteredInsideAPassIsNotCalledLaterInIt)
{
    Journal journal;
    Recorder a("a", &journal), b("b", &journal);
    auto* c = new Recorder("c", &journal);
    TestList list;
    list.RegisterEventHandler(&a);
    list.RegisterEventHandler(&b);
    list.RegisterEventHandler(c);
    a.action = [&] {
        if (c != nullptr) {
            list.UnregisterEventHandler(c);
            delete c;
            c = nullptr;
        }
    };

    list.Changed({});
    EXPECT_EQ((Journal{"a:changed0", "b:changed0"}), journal);
    journal.clear();
    list.Changed({});
    EXPECT_EQ((Journal{"a:changed0", "b:changed0"}), journal);
}

TEST(ObserverList, RegisteringInsideAPassShowsFromTheNextPass)
{
    Journal journal;
    Recorder a("a", &journal), late("late", &journal);
    TestList list;
    list.RegisterEventHandler(&a);
    a.action = [&] { list.RegisterEventHandler(&late); };

    list.Changed({});
    EXPECT_EQ((Journal{"a:changed0"}), journal);
    journal.clear();
    list.Changed({});
    EXPECT_EQ((Journal{"a:changed0", "late:changed0"}), journal);
}

TEST(ObserverList, ObserverMayStartANestedPassOnItsThread)
{
    Journal journal;
    Recorder a("a", &journal), b("b", &journal);
    TestList list;
    list.RegisterEventHandler(&a);
    list.RegisterEventHandler(&b);
    AudioDeviceInfo device;
    device.uid = "{x}";
    bool nested = false;
    a.action = [&] {
        if (!nested) {
            nested = true;
            list.Added(device);
        }
    };

    list.Changed({});
    EXPECT_EQ((Journal{"a:changed0", "a:added {x}", "b:added {x}", "b:changed0"}), journal);
}

TEST(ObserverListThreads, AThrowingObserverEndsThePassAndReleasesIt)
{
    Journal journal;
    Recorder a("a", &journal), b("b", &journal);
    TestList list;
    list.RegisterEventHandler(&a);
    list.RegisterEventHandler(&b);
    a.action = [] { throw std::runtime_error("observer failed"); };

    EXPECT_THROW(list.Changed({}), std::runtime_error);
    EXPECT_EQ((Journal{"a:changed0"}), journal);

    // The pass lock is free again: a pass from another thread gets through.
    a.action = nullptr;
    journal.clear();
    auto other = std::async(std::launch::async, [&] { list.Changed({}); });
    ASSERT_EQ(std::future_status::ready, other.wait_for(std::chrono::seconds(20)));
    other.get();
    EXPECT_EQ((Journal{"a:changed0", "b:changed0"}), journal);
}

// Counts how many passes are inside it at once.
class Overlap : public IAudioDeviceManagerObserver {
public:
    void OnDevicesChanged(const std::vector<AudioDeviceInfo>&) override
    {
        const int now = ++inside;
        if (now > most) {
            most = now;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        --inside;
        ++calls;
    }
    void OnDeviceAdded(const AudioDeviceInfo&) override {}
    void OnDeviceRemoved(const AudioDeviceInfo&) override {}

    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    std::atomic<int> calls{0};
};

TEST(ObserverListThreads, PassesFromTwoThreadsDoNotInterleave)
{
    Overlap first, second;
    TestList list;
    list.RegisterEventHandler(&first);
    list.RegisterEventHandler(&second);

    constexpr int kPasses = 50;
    auto run = [&] {
        for (int i = 0; i < kPasses; ++i) {
            list.Changed({});
        }
    };
    // Registration from a third thread meanwhile must be safe as well.
    std::vector<Overlap> extra(4);
    std::thread churn([&] {
        for (int i = 0; i < 200; ++i) {
            Overlap& o = extra[static_cast<std::size_t>(i) % extra.size()];
            list.RegisterEventHandler(&o);
            list.UnregisterEventHandler(&o);
        }
    });
    std::thread one(run), two(run);
    one.join();
    two.join();
    churn.join();

    EXPECT_EQ(2 * kPasses, first.calls.load());
    EXPECT_EQ(2 * kPasses, second.calls.load());
    // Within one pass the observers run one after another, and passes of
    // the two threads never overlap: nobody ever saw a second caller.
    EXPECT_EQ(1, first.most.load());
    EXPECT_EQ(1, second.most.load());
}

// Counts its OnDevicesChanged calls and, unless told otherwise, blocks in
// them until released; says when a call has entered and when it finished.
class Gate : public IAudioDeviceManagerObserver {
public:
    explicit Gate(bool blocks = true) : m_blocks(blocks) {}

    void OnDevicesChanged(const std::vector<AudioDeviceInfo>&) override
    {
        ++calls;
        if (m_blocks) {
            m_entered.set_value();
            m_release.wait_for(std::chrono::seconds(20));
        }
        finished = true;
    }
    void OnDeviceAdded(const AudioDeviceInfo&) override {}
    void OnDeviceRemoved(const AudioDeviceInfo&) override {}

    bool WaitEntered()
    {
        return m_entered.get_future().wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    }
    void Release() { m_releaser.set_value(); }

    std::atomic<int> calls{0};
    std::atomic<bool> finished{false};

private:
    bool m_blocks;
    std::promise<void> m_entered;
    std::promise<void> m_releaser;
    std::shared_future<void> m_release = m_releaser.get_future().share();
};

constexpr auto kPrompt = std::chrono::seconds(20);

// Runs `work` on a thread of its own and waits for it; a deadlock cannot be
// left behind on a thread that uses the test's objects, so it ends the
// program.
void RunOrAbort(const std::function<void()>& work, const char* what)
{
    auto done = std::async(std::launch::async, work);
    if (done.wait_for(kPrompt) != std::future_status::ready) {
        std::fprintf(stderr, "deadlock: %s\n", what);
        std::abort();
    }
    done.get();
}

TEST(ObserverListThreads, UnregisteringWaitsForACallInProgressOnAnotherThread)
{
    Gate gate;
    TestList list;
    list.RegisterEventHandler(&gate);
    auto pass = std::async(std::launch::async, [&] { list.Changed({}); });
    ASSERT_TRUE(gate.WaitEntered());

    std::atomic<bool> finishedWhenReturned{false};
    auto unregister = std::async(std::launch::async, [&] {
        list.UnregisterEventHandler(&gate);
        finishedWhenReturned = gate.finished.load();
    });
    // However slow the machine, it cannot return before the call ends.
    EXPECT_EQ(std::future_status::timeout, unregister.wait_for(std::chrono::milliseconds(200)))
        << "returned while the observer was still being called";
    gate.Release();
    ASSERT_EQ(std::future_status::ready, unregister.wait_for(kPrompt));
    ASSERT_EQ(std::future_status::ready, pass.wait_for(kPrompt));
    EXPECT_TRUE(finishedWhenReturned.load());

    list.Changed({});
    EXPECT_EQ(1, gate.calls.load());
}

// The pass in progress skips an observer that another thread unregistered
// meanwhile: that thread may have destroyed it already.
TEST(ObserverListThreads, ObserverUnregisteredByAnotherThreadMidPassIsNotCalled)
{
    Gate gate;
    Gate later(false);
    TestList list;
    list.RegisterEventHandler(&gate);
    list.RegisterEventHandler(&later);
    auto pass = std::async(std::launch::async, [&] { list.Changed({}); });
    ASSERT_TRUE(gate.WaitEntered());

    // Not in a call: no reason to wait for the blocked pass.
    RunOrAbort([&] { list.UnregisterEventHandler(&later); }, "unregistering an observer the pass has not reached");
    gate.Release();
    ASSERT_EQ(std::future_status::ready, pass.wait_for(kPrompt));
    EXPECT_EQ(0, later.calls.load());
    EXPECT_EQ(1, gate.calls.load());
}

// Unregistering from inside a call on the pass's own thread returns at once.
TEST(ObserverListThreads, UnregisteringOnThePassThreadDoesNotWaitForItself)
{
    struct Case {
        const char* name;
        bool fromNestedPass; // unregisters from a pass started inside its call
        bool other;          // unregisters the observer after it, not itself
    };
    for (const Case& c : {Case{"itself, in its call", false, false}, Case{"itself, in a nested pass", true, false},
                          Case{"the next one, in its call", false, true}}) {
        SCOPED_TRACE(c.name);
        Journal journal;
        Recorder a("a", &journal), b("b", &journal);
        TestList list;
        list.RegisterEventHandler(&a);
        list.RegisterEventHandler(&b);
        int depth = 0;
        a.action = [&] {
            ++depth;
            if (c.fromNestedPass && depth == 1) {
                list.Changed({});
            } else if (depth == (c.fromNestedPass ? 2 : 1)) {
                list.UnregisterEventHandler(c.other ? static_cast<IAudioDeviceManagerObserver*>(&b) : &a);
            }
        };
        RunOrAbort([&] { list.Changed({}); }, c.name);
        journal.clear();
        list.Changed({});
        EXPECT_EQ(c.other ? Journal{"a:changed0"} : Journal{"b:changed0"}, journal);
    }
}

// One thread waits to unregister an observer that, in its call, unregisters
// itself: both get through.
TEST(ObserverListThreads, SelfUnregisteringObserverReleasesAThreadWaitingForIt)
{
    Journal journal;
    Recorder a("a", &journal);
    TestList list;
    list.RegisterEventHandler(&a);
    std::promise<void> entered;
    std::promise<void> waiterStarted;
    a.action = [&] {
        entered.set_value();
        waiterStarted.get_future().wait_for(kPrompt);
        // Give the other thread time to be inside its unregistration.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        list.UnregisterEventHandler(&a);
    };
    auto pass = std::async(std::launch::async, [&] { list.Changed({}); });
    ASSERT_EQ(std::future_status::ready, entered.get_future().wait_for(kPrompt));
    RunOrAbort(
        [&] {
            waiterStarted.set_value();
            list.UnregisterEventHandler(&a);
        },
        "unregistering from two threads");
    ASSERT_EQ(std::future_status::ready, pass.wait_for(kPrompt));
    journal.clear();
    list.Changed({});
    EXPECT_TRUE(journal.empty());
}

} // namespace
