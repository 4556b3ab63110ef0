// Kernel objects of the simulated machine and the handle table that names
// them. One lock guards the table and every object's signal state; one
// condition wakes waiters whenever any state changes, which keeps
// WaitForMultipleObjects simple and is plenty for the few objects a test
// creates.
#pragma once

#include <winsim/windows.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace winsim {
namespace base {

struct KernelObject {
    virtual ~KernelObject() = default;
    // Called with KernelMutex() held.
    virtual bool IsSignalled() const = 0;
    // A satisfied wait takes what it waited for (an auto-reset event resets,
    // a semaphore's count drops). Called with KernelMutex() held.
    virtual void Acquire() {}
    // The performance-counter time at which the object becomes signalled
    // without anyone setting it (a period signal), if any. Called with
    // KernelMutex() held.
    virtual bool NextSignalAt(LONGLONG* qpc) const
    {
        (void)qpc;
        return false;
    }
};

// Sets `event` at origin + k x period (performance-counter ticks; k = 1, 2,
// ...) while `audible` (when given) is true, as a device's engine signals
// an event-driven stream; a boundary the waiters slept through counts once.
// Replaces an earlier schedule of the event; false when `event` names no
// event. The waiting thread itself wakes at the boundary: no thread of the
// platform's runs for it.
bool SetPeriodicSignal(HANDLE event, LONGLONG origin, double period, std::shared_ptr<std::atomic<bool>> audible);
// Ends the schedule of `event`; nothing happens when it has none.
void ClearPeriodicSignal(HANDLE event);

struct ProcessObject : KernelObject {
    DWORD pid = 0;
    DWORD access = 0;
    std::wstring exeName;
    bool IsSignalled() const override { return false; } // never exits
};

std::mutex& KernelMutex();
// Notified (all) on every change of a signal state.
std::condition_variable& KernelChanged();

// Table operations; the caller holds KernelMutex().
HANDLE AddHandleLocked(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> FindHandleLocked(HANDLE handle);

template <class T>
std::shared_ptr<T> FindLocked(HANDLE handle)
{
    return std::dynamic_pointer_cast<T>(FindHandleLocked(handle));
}

// Pseudo-handles of the calling process and thread.
HANDLE CurrentProcessPseudoHandle();
HANDLE CurrentThreadPseudoHandle();

// The simulated identity of the running process.
DWORD SimulatedProcessId();
std::wstring SimulatedExeName();

// Sets the calling thread's last error; returns `result` so failure paths
// read as one statement.
template <class R>
R Fail(DWORD error, R result)
{
    SetLastError(error);
    return result;
}

} // namespace base
} // namespace winsim
