// The critical section as a lock: it keeps other threads out while one
// holds it, and its record knows the holder.
#include "Win/Platform/CriticalSection.h"

#include <gtest/gtest.h>

#include "common/RuleChecks.h"

#include <atomic>
#include <thread>
#include <vector>

using namespace Quorvex::Sonara;

namespace {

// A count that only the section keeps whole: each step reads, yields and
// writes back, so that two threads inside at once lose steps.
struct Counted {
    CriticalSection lock;
    int count SONARA_GUARDED_BY(lock) = 0;
};

} // namespace

TEST(CriticalSectionThreads, KeepsOtherThreadsOutAndKnowsItsHolder)
{
    Counted counted;
    constexpr int kThreads = 4;
    constexpr int kSteps = 2000;
    std::atomic<int> misjudged{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kSteps; ++i) {
                if (counted.lock.HeldByCurrentThread()) {
                    ++misjudged;
                }
                CheckedLock lock(counted.lock);
                if (!counted.lock.HeldByCurrentThread()) {
                    ++misjudged;
                }
                const int seen = counted.count;
                std::this_thread::yield();
                counted.count = seen + 1;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    CheckedLock lock(counted.lock);
    EXPECT_EQ(counted.count, kThreads * kSteps);
    EXPECT_EQ(misjudged.load(), 0);

    // Held here, it is not held by another thread.
    bool heldElsewhere = true;
    std::thread([&] { heldElsewhere = counted.lock.HeldByCurrentThread(); }).join();
    EXPECT_FALSE(heldElsewhere);
}

TEST(CriticalSection, StateItGuardsIsReachedOnlyWhileItIsHeld)
{
    SONARA_SKIP_WITHOUT_RULE_CHECKS();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CriticalSection section;
    EXPECT_DEATH(section.AssertHeld("the state is read under the section"),
                 "Broken rule: the state is read under the section");
    {
        CheckedLock lock(section);
        section.AssertHeld("the state is read under the section");
    }
    EXPECT_FALSE(section.HeldByCurrentThread());
}
