// Internals shared by every part of the simulated machine, one file each:
// the machine's lock and the reset hooks that give each test a fresh machine
// (Reset.cpp), injected call failures (Faults.cpp), the count of live COM
// objects handed out (ComObjects.cpp), the COM class registry
// (ComClasses.cpp), the platform's own notification thread
// (PlatformThread.cpp) and the performance counter's clock (Clock.cpp). Not
// visible to the library.
#pragma once

#include <winsim/unknwn.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace winsim {

// Serialises access to the machine's state. Recursive so that a call into
// the platform made from inside a platform callback does not deadlock.
std::recursive_mutex& MachineMutex();

// Runs `hook` on every WinSim::Reset(), in registration order. Subsystems
// register once (e.g. from a function-local static) and clear their state.
void OnReset(std::function<void()> hook);

// Returns the code to fail `call` with, consuming one use of a matching
// injected failure; nothing when the call should proceed. `device` narrows a
// failure injected for one device (endpoint id, wave device number as text).
// Counts the call (see WinSim::CallCount) whether or not it fails.
std::optional<std::int64_t> TakeFault(const std::string& call, const std::string& device = {});
// Counts a call that takes no failure of its own, e.g. the narrowed form of a
// call whose plain form has just failed.
void CountCall(const std::string& call);
// Forgets every injected failure and hold-up, the calls counted and the
// actions waiting for a call; part of WinSim::Reset().
void ForgetInjectedCalls();

// The plain names of every call that takes injected failures, sorted, and
// whether `call` (plain or narrowed) is one of them.
const std::vector<std::string>& InjectableCallList();
bool IsInjectable(const std::string& call);

// Counts COM objects the platform hands out. Every such object calls
// ObjectCreated() in its constructor and ObjectDestroyed() in its destructor.
void ObjectCreated();
void ObjectDestroyed();

// Reference counting shared by the platform's COM objects: derive from
// ComObject<Interface...> and implement QueryInterface with FindInterface.
class RefCounted {
public:
    RefCounted() { ObjectCreated(); }
    RefCounted(const RefCounted&) = delete;
    RefCounted& operator=(const RefCounted&) = delete;
    virtual ~RefCounted() { ObjectDestroyed(); }

    ULONG AddRefImpl() { return ++m_refs; }
    // A reference to an object that may be on its way out (found through a
    // cache, not through a reference): false once the count has reached zero.
    bool TryAddRefImpl()
    {
        ULONG count = m_refs.load();
        while (count != 0) {
            if (m_refs.compare_exchange_weak(count, count + 1)) {
                return true;
            }
        }
        return false;
    }
    ULONG ReleaseImpl()
    {
        ULONG left = --m_refs;
        if (left == 0) {
            delete this;
        }
        return left;
    }

private:
    std::atomic<ULONG> m_refs{1};
};

// The COM class registry behind CoCreateInstance. A factory creates an
// object of its class and queries it for `riid` into `ppv`.
using ClassFactory = std::function<HRESULT(REFIID riid, void** ppv)>;
void RegisterComClass(const CLSID& clsid, ClassFactory factory);
bool FindComClass(const CLSID& clsid, ClassFactory* factory);

// Runs `task` on a platform thread of its own (as the system delivers its
// notifications), not on the caller's. Reset() waits for pending tasks.
void RunOnPlatformThread(std::function<void()> task);
// Waits until every task handed to RunOnPlatformThread so far has finished.
void DrainPlatformThreads();

} // namespace winsim

namespace winsim {

// The performance counter: 10 MHz ticks of the steady clock. Streams stamp
// their packets on this clock, as the real platform does.
constexpr LONGLONG kQpcFrequency = 10000000;
LONGLONG QpcNow();

} // namespace winsim
