// The observer list the device manager inherits: registration rules and what
// one notification pass guarantees.
#include <Quorvex/Sonara/EventHandlerList.h>
#include <Quorvex/Sonara/IAudioDeviceManagerObserver.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
    Recorder(std::string name, std::vector<std::string>* journal) : name_(std::move(name)), journal_(journal) {}

    void OnDevicesChanged(const std::vector<AudioDeviceInfo>& previous) override
    {
        journal_->push_back(name_ + ":changed" + std::to_string(previous.size()));
        if (action) {
            action();
        }
    }
    void OnDeviceAdded(const AudioDeviceInfo& device) override { journal_->push_back(name_ + ":added " + device.uid); }
    void OnDeviceRemoved(const AudioDeviceInfo& device) override
    {
        journal_->push_back(name_ + ":removed " + device.uid);
    }

    std::function<void()> action;

private:
    std::string name_;
    std::vector<std::string>* journal_;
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

TEST(ObserverList, UnregisteringInsideAPassShowsFromTheNextPass)
{
    Journal journal;
    Recorder a("a", &journal), b("b", &journal), c("c", &journal);
    TestList list;
    list.RegisterEventHandler(&a);
    list.RegisterEventHandler(&b);
    list.RegisterEventHandler(&c);
    bool done = false;
    a.action = [&] {
        if (!done) {
            done = true;
            list.UnregisterEventHandler(&c);
        }
    };

    list.Changed({});
    EXPECT_EQ((Journal{"a:changed0", "b:changed0", "c:changed0"}), journal);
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

} // namespace
