// Injected calls: the failures and hold-ups tests inject into the platform's
// calls, the count of every call made, and the actions run before a given call.
#include "Runtime.h"

#include <WinSim/Control.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>
#include <vector>

namespace winsim {
namespace {

struct Fault {
    std::string call;
    std::string device;
    std::int64_t code;
    int remaining; // < 0: always
    int skip = 0;  // matching calls still to let through
    bool taken = false;
};

// A call that holds its caller up before it goes on.
struct Stall {
    std::string call;
    std::string device;
    unsigned milliseconds;
    int remaining; // < 0: always
};

struct State {
    std::vector<Fault> faults;
    std::vector<Stall> stalls;
    std::map<std::string, int> faultsTaken; // by call, since the last reset
    std::map<std::string, int> calls;       // by call, since the last reset or clear
    std::vector<std::string> neverTaken;    // faults cleared away before any call met them
    struct Hook {
        std::string call;
        int n;
        std::function<void()> action;
    };
    std::vector<Hook> hooks; // actions before the n-th call
};

State& GetState()
{
    static State state;
    return state;
}

// Built when the library loads, as the machine's other state is, so that it
// outlives the platform's thread, whose last tasks may still make calls at
// exit.
const bool g_stateBuilt = (GetState(), true);

// A call name the machine does not know: a mistake in the machine (a fault
// point missing from the list) or in a test (a misspelt name that would
// never fail). Either way the run stops here rather than pass untested.
void CheckInjectable(const std::string& call)
{
    if (!IsInjectable(call)) {
        std::fprintf(stderr, "simulated machine: \"%s\" is not a call it can fail (see platform/src/Calls.cpp)\n",
                     call.c_str());
        std::abort();
    }
}

std::string Describe(const Fault& fault)
{
    std::string text = fault.call;
    if (!fault.device.empty()) {
        text += " on device " + fault.device;
    }
    if (fault.skip > 0) {
        text += " (" + std::to_string(fault.skip) + " calls still to let through)";
    }
    return text;
}

// Keeps the faults that no call met before they are cleared away. Under the
// machine's lock.
void SweepFaults(State& state)
{
    for (const auto& fault : state.faults) {
        if (!fault.taken) {
            state.neverTaken.push_back(Describe(fault));
        }
    }
    state.faults.clear();
}

} // namespace

// The hold-up injected for the call, consumed; 0 when there is none.
unsigned TakeStall(const std::string& call, const std::string& device)
{
    std::lock_guard<std::recursive_mutex> lock(MachineMutex());
    auto& stalls = GetState().stalls;
    for (auto it = stalls.begin(); it != stalls.end(); ++it) {
        if (it->call != call || (!it->device.empty() && it->device != device)) {
            continue;
        }
        const unsigned milliseconds = it->milliseconds;
        if (it->remaining > 0 && --it->remaining == 0) {
            stalls.erase(it);
        }
        return milliseconds;
    }
    return 0;
}

std::optional<std::int64_t> TakeFault(const std::string& call, const std::string& device)
{
    CountCall(call);
    if (const unsigned stall = TakeStall(call, device)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(stall));
    }
    std::lock_guard<std::recursive_mutex> lock(MachineMutex());
    auto& faults = GetState().faults;
    for (auto it = faults.begin(); it != faults.end(); ++it) {
        if (it->call != call || (!it->device.empty() && it->device != device)) {
            continue;
        }
        if (it->skip > 0) {
            --it->skip;
            return std::nullopt;
        }
        std::int64_t code = it->code;
        it->taken = true;
        ++GetState().faultsTaken[call];
        if (it->remaining > 0 && --it->remaining == 0) {
            faults.erase(it);
        }
        return code;
    }
    return std::nullopt;
}

void CountCall(const std::string& call)
{
    CheckInjectable(call);
    std::function<void()> action;
    {
        std::lock_guard<std::recursive_mutex> lock(MachineMutex());
        const int made = ++GetState().calls[call];
        auto& hooks = GetState().hooks;
        for (auto it = hooks.begin(); it != hooks.end(); ++it) {
            if (it->call == call && it->n == made) {
                action = std::move(it->action);
                hooks.erase(it);
                break;
            }
        }
    }
    if (action) {
        action();
    }
}

void ForgetInjectedCalls()
{
    std::lock_guard<std::recursive_mutex> lock(MachineMutex());
    GetState().faults.clear();
    GetState().neverTaken.clear();
    GetState().stalls.clear();
    GetState().faultsTaken.clear();
    GetState().calls.clear();
    GetState().hooks.clear();
}

} // namespace winsim

namespace WinSim {

void FailCall(const std::string& call, std::int64_t code, int times, const std::string& device)
{
    winsim::CheckInjectable(call);
    if (times == 0) {
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(winsim::MachineMutex());
    winsim::GetState().faults.push_back({call, device, code, times});
}

void FailCallAfter(const std::string& call, std::int64_t code, int skip, int times, const std::string& device)
{
    winsim::CheckInjectable(call);
    if (times == 0) {
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(winsim::MachineMutex());
    winsim::GetState().faults.push_back({call, device, code, times, skip < 0 ? 0 : skip});
}

int FaultsTaken(const std::string& call)
{
    std::lock_guard<std::recursive_mutex> lock(winsim::MachineMutex());
    auto& taken = winsim::GetState().faultsTaken;
    auto found = taken.find(call);
    return found != taken.end() ? found->second : 0;
}

int CallCount(const std::string& call)
{
    std::lock_guard<std::recursive_mutex> lock(winsim::MachineMutex());
    auto& calls = winsim::GetState().calls;
    auto found = calls.find(call);
    return found != calls.end() ? found->second : 0;
}

void BeforeCall(const std::string& call, int n, std::function<void()> action)
{
    winsim::CheckInjectable(call);
    if (n < 1 || !action) {
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(winsim::MachineMutex());
    winsim::GetState().hooks.push_back({call, n, std::move(action)});
}

std::map<std::string, int> CallCounts()
{
    std::lock_guard<std::recursive_mutex> lock(winsim::MachineMutex());
    return winsim::GetState().calls;
}

void ClearCallCounts()
{
    std::lock_guard<std::recursive_mutex> lock(winsim::MachineMutex());
    winsim::GetState().calls.clear();
}

std::vector<std::string> InjectableCalls() { return winsim::InjectableCallList(); }

void StallCall(const std::string& call, unsigned milliseconds, int times, const std::string& device)
{
    winsim::CheckInjectable(call);
    if (times == 0 || milliseconds == 0) {
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(winsim::MachineMutex());
    winsim::GetState().stalls.push_back({call, device, milliseconds, times});
}

void ClearFailures()
{
    std::lock_guard<std::recursive_mutex> lock(winsim::MachineMutex());
    winsim::SweepFaults(winsim::GetState());
    winsim::GetState().stalls.clear();
}

std::vector<std::string> FaultsNeverTaken()
{
    std::lock_guard<std::recursive_mutex> lock(winsim::MachineMutex());
    auto& state = winsim::GetState();
    std::vector<std::string> missed = state.neverTaken;
    for (const auto& fault : state.faults) {
        if (!fault.taken) {
            missed.push_back(winsim::Describe(fault));
        }
    }
    return missed;
}

} // namespace WinSim
