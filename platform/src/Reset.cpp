// The machine's lock and its reset: the hooks through which every subsystem
// forgets its state, so that each test starts from an empty machine.
#include "Runtime.h"

#include <WinSim/Control.h>

#include <vector>

namespace winsim {
namespace {

std::vector<std::function<void()>>& ResetHooks()
{
    static std::vector<std::function<void()>> hooks;
    return hooks;
}

} // namespace

std::recursive_mutex& MachineMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

void OnReset(std::function<void()> hook)
{
    std::lock_guard<std::recursive_mutex> lock(MachineMutex());
    ResetHooks().push_back(std::move(hook));
}

} // namespace winsim

namespace WinSim {

void Reset()
{
    winsim::DrainPlatformThreads();
    std::vector<std::function<void()>> hooks;
    {
        std::lock_guard<std::recursive_mutex> lock(winsim::MachineMutex());
        winsim::ForgetInjectedCalls();
        hooks = winsim::ResetHooks();
    }
    for (auto& hook : hooks) {
        hook();
    }
}

} // namespace WinSim
