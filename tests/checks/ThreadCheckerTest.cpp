// The records the thread and lock rules are checked against, and the checks
// themselves: a rule broken stops the program with "Broken rule".
#include "Checks.h"
#include "ThreadChecker.h"

#include <gtest/gtest.h>

#include "common/RuleChecks.h"

#include <mutex>
#include <thread>

namespace {

using Quorvex::Sonara::CheckedMutex;
using Quorvex::Sonara::LockOwner;
using Quorvex::Sonara::ThreadChecker;

// What `question` answers on a thread of its own.
template <class Question>
bool OnOtherThread(Question question)
{
    // The join orders the other thread's write before the read below, so a plain bool is enough.
    bool answer = false;
    std::thread other([&] { answer = question(); });
    other.join();
    return answer;
}

TEST(ThreadChecker, FirstUseOrBindChoosesTheOwnerAndUnbindLetsTheNextOneTakeIt)
{
    ThreadChecker role;
    EXPECT_FALSE(role.IsCurrent()) << "no owner yet";
    // This call claims the unowned role for the test's thread, so the IsCurrent check above has to
    // come first; IsCurrent only asks and binds nothing.
    EXPECT_TRUE(role.CalledOnOwner()) << "the first use binds";
    EXPECT_TRUE(role.IsCurrent());
    EXPECT_FALSE(OnOtherThread([&] { return role.CalledOnOwner(); }));
    EXPECT_FALSE(OnOtherThread([&] { return role.IsCurrent(); }));

    role.Unbind();
    EXPECT_FALSE(role.IsCurrent());
    EXPECT_TRUE(OnOtherThread([&] { return role.CalledOnOwner(); })) << "the next thread takes the role";
    // The thread that took the role has already ended, yet the role stays with it until Unbind or
    // Bind is called.
    EXPECT_FALSE(role.CalledOnOwner());

    role.Bind();
    EXPECT_TRUE(role.IsCurrent()) << "Bind takes the role from whoever had it";
    EXPECT_FALSE(OnOtherThread([&] { return role.IsCurrent(); }));
}

TEST(CheckedMutex, KnowsWhetherTheCallingThreadHoldsIt)
{
    CheckedMutex mutex;
    EXPECT_FALSE(mutex.HeldByCurrentThread());
    {
        std::unique_lock<CheckedMutex> lock(mutex);
        EXPECT_TRUE(mutex.HeldByCurrentThread());
        EXPECT_FALSE(OnOtherThread([&] { return mutex.HeldByCurrentThread(); }));
        // Tried from a second thread because a thread that already holds a std::mutex may not call
        // try_lock on it.
        EXPECT_FALSE(OnOtherThread([&] { return mutex.try_lock(); })) << "still a mutex";
        // Released early through the unique_lock, which then no longer owns the mutex and does not
        // unlock it again at the end of the block.
        lock.unlock();
        EXPECT_FALSE(mutex.HeldByCurrentThread());
    }
    // The answer is computed before the guard's destructor runs, so it is taken under the lock,
    // and the mutex is free again when the thread ends.
    EXPECT_TRUE(OnOtherThread([&] {
        std::lock_guard<CheckedMutex> lock(mutex);
        return mutex.HeldByCurrentThread();
    }));
    // The branch on try_lock itself, which Clang's analysis follows.
    if (mutex.try_lock()) {
        EXPECT_TRUE(mutex.HeldByCurrentThread());
        mutex.unlock();
    } else {
        ADD_FAILURE() << "try_lock of a free mutex failed";
    }
}

TEST(LockOwner, ARecursiveLockIsHeldUntilItsOutermostRelease)
{
    LockOwner owner;
    std::recursive_mutex section;
    // Acquired follows each lock and Releasing precedes each unlock, so the record changes only
    // while the section is held. The holds go 1, 2, 1, 0, and only the last release ends
    // ownership.
    section.lock();
    owner.Acquired();
    section.lock();
    owner.Acquired();
    EXPECT_TRUE(owner.HeldByCurrentThread());
    EXPECT_FALSE(OnOtherThread([&] { return owner.HeldByCurrentThread(); }));
    owner.Releasing();
    section.unlock();
    EXPECT_TRUE(owner.HeldByCurrentThread()) << "the outer hold goes on";
    owner.Releasing();
    section.unlock();
    EXPECT_FALSE(owner.HeldByCurrentThread());
}

TEST(ThreadCheckerDeath, ACallOffTheOwningThreadIsABrokenRule)
{
    SONARA_SKIP_WITHOUT_RULE_CHECKS();
    // In this style the death test's child runs the test program afresh up to the statement,
    // instead of going on from a fork of a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto offTheOwningThread = [] {
        ThreadChecker role;
        role.Bind();
        std::thread other([&] { SONARA_ASSERT(role.IsCurrent(), "the owner's thread only"); });
        other.join();
    };
    EXPECT_DEATH(offTheOwningThread(), "Broken rule: the owner's thread only");
    // Unbound after its thread ended, the role passes to the next thread.
    ThreadChecker role;
    role.Bind();
    role.Unbind();
    // CalledOnOwner claims the freed role for this thread, so the rule holds; IsCurrent would find
    // no owner and stop the program.
    std::thread next([&] { SONARA_ASSERT(role.CalledOnOwner(), "the owner's thread only"); });
    next.join();
}

TEST(CheckedMutexDeath, CodeThatNeedsTheLockWithoutItIsABrokenRule)
{
    SONARA_SKIP_WITHOUT_RULE_CHECKS();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CheckedMutex mutex;
    const auto needsTheLock = [&] { SONARA_ASSERT(mutex.HeldByCurrentThread(), "under the lock"); };
    EXPECT_DEATH(needsTheLock(), "Broken rule: under the lock");
    // Held by another thread is not held by this one.
    const auto heldElsewhere = [&] {
        std::lock_guard<CheckedMutex> lock(mutex);
        std::thread other(needsTheLock);
        other.join();
    };
    // The statement runs in the child process, so the lock it takes there leaves this process's
    // mutex free for the guard below.
    EXPECT_DEATH(heldElsewhere(), "Broken rule: under the lock");
    std::lock_guard<CheckedMutex> lock(mutex);
    needsTheLock();
}

TEST(LockOwnerDeath, CodeThatNeedsAPlatformLockAfterItsReleaseIsABrokenRule)
{
    SONARA_SKIP_WITHOUT_RULE_CHECKS();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    LockOwner owner;
    // No real lock is involved: one Acquired matched by one Releasing leaves the record with no
    // holder.
    owner.Acquired();
    owner.Releasing();
    const auto needsTheLock = [&] { SONARA_ASSERT(owner.HeldByCurrentThread(), "under the buffer lock"); };
    EXPECT_DEATH(needsTheLock(), "Broken rule: under the buffer lock");
}

} // namespace
