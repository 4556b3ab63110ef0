/*
 * Holds functions in one process-wide list until exit, when the runner takes them all out and
 * calls them one by one. A single mutex guards the list and the flag that keeps the runner from
 * being hooked twice.
 */
#include "CleanupList.h"

#include "NeverDestroyed.h"

#include <cstdlib>
#include <list>
#include <mutex>
#include <utility>

namespace Quorvex {
namespace Sonara {
namespace {

struct CleanupList {
    std::mutex mutex;
    std::list<std::function<void()>> functions;
    bool runnerHooked = false;
};

// Never destroyed, so the runner finds it intact however late it runs.
CleanupList& List()
{
    static NeverDestroyed<CleanupList> list;
    return *list;
}

void RunCleanup()
{
    std::list<std::function<void()>> functions;
    {
        std::lock_guard<std::mutex> lock(List().mutex);
        // The functions run after the lock is released, so one that calls RegisterCleanup or
        // PendingCleanupCount does not deadlock.
        functions.swap(List().functions);
    }
    for (auto& function : functions) {
        function();
    }
}

} // namespace

void RegisterCleanup(std::function<void()> function)
{
    std::lock_guard<std::mutex> lock(List().mutex);
    List().functions.push_back(std::move(function));
    if (!List().runnerHooked) {
        List().runnerHooked = true;
        std::atexit(RunCleanup);
    }
}

std::size_t PendingCleanupCount()
{
    std::lock_guard<std::mutex> lock(List().mutex);
    return List().functions.size();
}

} // namespace Sonara
} // namespace Quorvex
