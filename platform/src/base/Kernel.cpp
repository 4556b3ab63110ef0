// Handles, last error, events, semaphores, waits, critical sections, sleeps
// and threads.
#include "base/Kernel.h"

#include "Runtime.h"

#include <WinSim/System.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <system_error>
#include <thread>
#include <vector>

namespace winsim {
namespace base {
namespace {

// Simulates kernel objects on top of the standard library: a handle table maps keys to shared
// event, semaphore and thread objects, and waits look at them under one kernel mutex. Code that
// changes an object's state does so under that mutex and then notifies a shared condition
// variable, on which waiters wake and look again. Events can also signal periodically; no timer
// thread drives this, since a look at the event works out from the clock which boundaries have
// passed. Threads run on detached host threads, while critical sections use locks of their own
// outside the handle table.
struct EventObject : KernelObject {
    bool manualReset = false;
    // Mutable: a look at the object takes the period boundaries passed.
    mutable bool signalled = false;
    // A period signal: boundaries origin + k x period, the next one unseen.
    bool periodic = false;
    LONGLONG origin = 0;
    double period = 1.0;
    mutable std::uint64_t nextIndex = 1;
    std::shared_ptr<std::atomic<bool>> audible;

    // Multiplies from the origin rather than adding period by period, so rounding does not build
    // up. With origin 100 and period 3.5 the boundaries are 104, 107 and 111.
    LONGLONG Boundary(std::uint64_t index) const
    {
        return origin + static_cast<LONGLONG>(std::ceil(static_cast<double>(index) * period));
    }
    // Takes the boundaries passed by now: whether one of them signals.
    bool TakePassedBoundaries() const
    {
        if (!periodic) {
            return false;
        }
        const LONGLONG now = QpcNow();
        if (now < Boundary(nextIndex)) {
            return false;
        }
        // Jumps past all missed boundaries at once, so a late look yields one signal and not a
        // burst. With origin 100, period 3.5 and now 108, floor(8 / 3.5) + 1 gives 3, whose
        // boundary is 111.
        nextIndex = static_cast<std::uint64_t>(std::floor(static_cast<double>(now - origin) / period)) + 1;
        // Covers floating-point rounding in the division; nextIndex must end on a boundary still
        // ahead.
        while (Boundary(nextIndex) <= now) {
            ++nextIndex;
        }
        // The index has already moved on, so boundaries passed while inaudible are lost and not
        // delivered later.
        return !audible || audible->load();
    }
    bool IsSignalled() const override
    {
        // A boundary is latched into signalled, so it stays visible until it is acquired or reset,
        // even though its index is used up.
        if (TakePassedBoundaries()) {
            signalled = true;
        }
        return signalled;
    }
    void Acquire() override
    {
        if (!manualReset) {
            signalled = false;
        }
    }
    // Only reads the next index. The time returned may already be past if IsSignalled has not yet
    // looked.
    bool NextSignalAt(LONGLONG* qpc) const override
    {
        if (!periodic) {
            return false;
        }
        *qpc = Boundary(nextIndex);
        return true;
    }
};

// Keeps 0 <= count <= maximum. Acquire does not test the count, so call it only after IsSignalled
// under the same lock.
struct SemaphoreObject : KernelObject {
    LONG count = 0;
    LONG maximum = 0;
    bool IsSignalled() const override { return count > 0; }
    void Acquire() override { --count; }
};

struct ThreadObject : KernelObject {
    DWORD id = 0;
    LPTHREAD_START_ROUTINE routine = nullptr;
    LPVOID parameter = nullptr;
    DWORD suspendCount = 0;
    // Never cleared once set, so a finished thread stays signalled for later waits.
    bool exited = false;
    DWORD exitCode = STILL_ACTIVE;
    bool IsSignalled() const override { return exited; }
};

// Kernel state lives for the whole process, never destroyed: threads the
// library leaves running may still touch it while the program exits.
struct KernelState {
    std::mutex mutex;
    // Shared by all objects, so wake-ups use notify_all: waking a single waiter might pick one
    // that waits for something else.
    std::condition_variable changed;
    std::map<std::uintptr_t, std::shared_ptr<KernelObject>> handles;
    std::uintptr_t nextHandle = 0x100;
    // Keyed by thread id and not by handle, so a priority outlives the handle it was set through.
    std::map<DWORD, int> priorities;
    // Counts host threads started by CreateThread until their routine returns, suspended ones
    // included. A reset leaves it alone because those threads go on.
    int runningThreads = 0;
};

KernelState& State()
{
    static KernelState* state = new KernelState;
    return *state;
}

// Ids start above zero because 0 means "none yet" in t_threadId and "no thread" in
// ThreadIdOfLocked.
std::atomic<DWORD> g_nextThreadId{0x1000};
thread_local DWORD t_threadId = 0;
thread_local DWORD t_lastError = 0;

const std::uintptr_t kCurrentProcess = static_cast<std::uintptr_t>(-1);
const std::uintptr_t kCurrentThread = static_cast<std::uintptr_t>(-2);

std::uintptr_t Key(HANDLE handle) { return reinterpret_cast<std::uintptr_t>(handle); }

// Dropping the handles does not end running threads: each holds its own reference to its
// ThreadObject. The handle counter goes on, so old handles stay invalid.
const bool g_registered = [] {
    OnReset([] {
        auto& state = State();
        std::lock_guard<std::mutex> lock(state.mutex);
        state.handles.clear();
        state.priorities.clear();
    });
    return true;
}();

// Resolves a thread handle or the current-thread pseudo-handle to a thread
// id; 0 when it names no thread. Caller holds the kernel lock.
DWORD ThreadIdOfLocked(HANDLE handle)
{
    if (Key(handle) == kCurrentThread) {
        return GetCurrentThreadId();
    }
    auto thread = FindLocked<ThreadObject>(handle);
    return thread ? thread->id : 0;
}

// Accepts just the named levels, not the numbers between them: 2 (highest) and 15 (time critical)
// pass, 5 does not.
bool IsValidPriority(int priority)
{
    switch (priority) {
    case THREAD_PRIORITY_IDLE:
    case THREAD_PRIORITY_LOWEST:
    case THREAD_PRIORITY_BELOW_NORMAL:
    case THREAD_PRIORITY_NORMAL:
    case THREAD_PRIORITY_ABOVE_NORMAL:
    case THREAD_PRIORITY_HIGHEST:
    case THREAD_PRIORITY_TIME_CRITICAL:
        return true;
    default:
        return false;
    }
}

void ThreadMain(std::shared_ptr<ThreadObject> thread)
{
    // Set before the routine runs, so GetCurrentThreadId inside it agrees with the id CreateThread
    // reported.
    t_threadId = thread->id;
    auto& state = State();
    {
        std::unique_lock<std::mutex> lock(state.mutex);
        // CreateThread holds this mutex while it starts the thread, so the routine cannot begin
        // before the handle is registered and the thread counted.
        state.changed.wait(lock, [&] { return thread->suspendCount == 0; });
    }
    DWORD code = thread->routine(thread->parameter);
    {
        // The exit code and the exited flag change under one lock, so a waiter that sees the
        // thread finished also reads its final code.
        std::lock_guard<std::mutex> lock(state.mutex);
        thread->exited = true;
        thread->exitCode = code;
        --state.runningThreads;
    }
    state.changed.notify_all();
}

} // namespace

std::mutex& KernelMutex() { return State().mutex; }
std::condition_variable& KernelChanged() { return State().changed; }

// The caller holds the kernel lock.
HANDLE AddHandleLocked(std::shared_ptr<KernelObject> object)
{
    auto& state = State();
    std::uintptr_t key = state.nextHandle;
    state.nextHandle += 4; // never reused: a stale handle stays invalid
    state.handles.emplace(key, std::move(object));
    return reinterpret_cast<HANDLE>(key);
}

// Returns a shared reference, so the object outlives a CloseHandle by another thread. The caller
// holds the kernel lock.
std::shared_ptr<KernelObject> FindHandleLocked(HANDLE handle)
{
    auto& handles = State().handles;
    auto it = handles.find(Key(handle));
    return it == handles.end() ? nullptr : it->second;
}

HANDLE CurrentProcessPseudoHandle() { return reinterpret_cast<HANDLE>(kCurrentProcess); }
HANDLE CurrentThreadPseudoHandle() { return reinterpret_cast<HANDLE>(kCurrentThread); }

} // namespace base
} // namespace winsim

using namespace winsim::base;

DWORD WINAPI GetLastError() { return t_lastError; }
void WINAPI SetLastError(DWORD dwErrCode) { t_lastError = dwErrCode; }

BOOL WINAPI CloseHandle(HANDLE hObject)
{
    // Pseudo-handles are not in the table, so closing one succeeds and changes nothing.
    if (Key(hObject) == kCurrentProcess || Key(hObject) == kCurrentThread) {
        return TRUE;
    }
    std::shared_ptr<KernelObject> released; // destroyed after the lock is left
    {
        std::lock_guard<std::mutex> lock(KernelMutex());
        auto& handles = State().handles;
        auto it = handles.find(Key(hObject));
        if (it == handles.end()) {
            return Fail(ERROR_INVALID_HANDLE, FALSE);
        }
        released = std::move(it->second);
        // Only the table's reference goes. A thread whose handle is closed keeps running, and a
        // wait in progress keeps its object.
        handles.erase(it);
    }
    return TRUE;
}

// The name is ignored, so two calls with the same name give two separate events.
HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCWSTR)
{
    if (auto fault = winsim::TakeFault("CreateEventW")) {
        return Fail(static_cast<DWORD>(*fault), HANDLE{nullptr});
    }
    auto event = std::make_shared<EventObject>();
    event->manualReset = bManualReset != FALSE;
    event->signalled = bInitialState != FALSE;
    std::lock_guard<std::mutex> lock(KernelMutex());
    SetLastError(ERROR_SUCCESS);
    return AddHandleLocked(std::move(event));
}

static BOOL SetEventState(HANDLE hEvent, bool signalled)
{
    {
        std::lock_guard<std::mutex> lock(KernelMutex());
        auto event = FindLocked<EventObject>(hEvent);
        if (!event) {
            return Fail(ERROR_INVALID_HANDLE, FALSE);
        }
        event->signalled = signalled;
    }
    // Only setting can satisfy a waiter, so a reset wakes nobody. Notifying after the lock is
    // released lets woken threads take it at once.
    if (signalled) {
        KernelChanged().notify_all();
    }
    return TRUE;
}

bool winsim::base::SetPeriodicSignal(HANDLE event, LONGLONG origin, double period,
                                     std::shared_ptr<std::atomic<bool>> audible)
{
    {
        std::lock_guard<std::mutex> lock(KernelMutex());
        auto object = FindLocked<EventObject>(event);
        if (!object) {
            return false;
        }
        object->periodic = true;
        object->origin = origin;
        // Periods under one tick become one tick. Written this way round, the test also turns a
        // NaN into 1.0.
        object->period = period > 1.0 ? period : 1.0;
        object->audible = std::move(audible);
        const LONGLONG now = QpcNow();
        // Starts at the first boundary after now, so past ones do not fire: origin 1000, period 10
        // and now 1025 give index 3, at 1030. With an origin still ahead, the first signal comes
        // one period after it, not at it.
        object->nextIndex =
            now > origin
                ? static_cast<std::uint64_t>(std::floor(static_cast<double>(now - origin) / object->period)) + 1
                : 1;
    }
    // Waiters look again, now with the boundary to wake for.
    KernelChanged().notify_all();
    return true;
}

// Stops future boundaries but leaves a signal already latched. An unknown handle is ignored.
void winsim::base::ClearPeriodicSignal(HANDLE event)
{
    std::lock_guard<std::mutex> lock(KernelMutex());
    if (auto object = FindLocked<EventObject>(event)) {
        object->periodic = false;
        object->audible.reset();
    }
}

BOOL WINAPI SetEvent(HANDLE hEvent) { return SetEventState(hEvent, true); }
BOOL WINAPI ResetEvent(HANDLE hEvent) { return SetEventState(hEvent, false); }

HANDLE WINAPI CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG lInitialCount, LONG lMaximumCount, LPCWSTR)
{
    // Checked before the fault, so a call with bad counts does not reach it.
    if (lMaximumCount <= 0 || lInitialCount < 0 || lInitialCount > lMaximumCount) {
        return Fail(ERROR_INVALID_PARAMETER, HANDLE{nullptr});
    }
    if (auto fault = winsim::TakeFault("CreateSemaphoreW")) {
        return Fail(static_cast<DWORD>(*fault), HANDLE{nullptr});
    }
    auto semaphore = std::make_shared<SemaphoreObject>();
    semaphore->count = lInitialCount;
    semaphore->maximum = lMaximumCount;
    std::lock_guard<std::mutex> lock(KernelMutex());
    SetLastError(ERROR_SUCCESS);
    return AddHandleLocked(std::move(semaphore));
}

BOOL WINAPI ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LONG* lpPreviousCount)
{
    {
        std::lock_guard<std::mutex> lock(KernelMutex());
        auto semaphore = FindLocked<SemaphoreObject>(hSemaphore);
        if (!semaphore) {
            return Fail(ERROR_INVALID_HANDLE, FALSE);
        }
        if (lReleaseCount <= 0) {
            return Fail(ERROR_INVALID_PARAMETER, FALSE);
        }
        // Written as a subtraction because count + lReleaseCount could overflow. With maximum 5
        // and count 3, releasing 3 fails since only 2 fit, and the count stays 3: a release
        // happens in full or not at all.
        if (lReleaseCount > semaphore->maximum - semaphore->count) {
            return Fail(ERROR_TOO_MANY_POSTS, FALSE);
        }
        if (lpPreviousCount) {
            *lpPreviousCount = semaphore->count;
        }
        semaphore->count += lReleaseCount;
    }
    // Wakes all waiters; those that find the count used up again go back to waiting.
    KernelChanged().notify_all();
    return TRUE;
}

DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds)
{
    if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || !lpHandles) {
        return Fail(ERROR_INVALID_PARAMETER, WAIT_FAILED);
    }
    const bool all = bWaitAll != FALSE;
    // Fixed once, so wake-ups for other objects or period boundaries do not lengthen the wait. For
    // INFINITE the value is computed but not used.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(dwMilliseconds);

    std::unique_lock<std::mutex> lock(KernelMutex());
    // Handles are resolved once. The shared references keep the objects alive if a handle is
    // closed or the machine is reset during the wait.
    std::vector<std::shared_ptr<KernelObject>> objects;
    for (DWORD i = 0; i < nCount; ++i) {
        auto object = FindHandleLocked(lpHandles[i]);
        if (!object) {
            return Fail(ERROR_INVALID_HANDLE, WAIT_FAILED);
        }
        // Duplicates are refused only when waiting for all, where one object would be acquired
        // twice. When waiting for any, the lower index wins.
        for (const auto& earlier : objects) {
            if (all && earlier == object) {
                return Fail(ERROR_INVALID_PARAMETER, WAIT_FAILED);
            }
        }
        objects.push_back(std::move(object));
    }

    for (;;) {
        // The nearest period boundary of an object waited for: the wait
        // wakes for it, as the system's timer would wake the thread.
        bool timed = false;
        LONGLONG nextSignal = 0;
        for (const auto& object : objects) {
            LONGLONG at = 0;
            if (object->NextSignalAt(&at) && (!timed || at < nextSignal)) {
                nextSignal = at;
                timed = true;
            }
        }
        if (all) {
            bool ready = true;
            for (const auto& object : objects) {
                ready = ready && object->IsSignalled();
            }
            if (ready) {
                // Nothing is acquired until all objects are ready, and the lock is held
                // throughout, so a wait for all never takes part of its set.
                for (const auto& object : objects) {
                    object->Acquire();
                }
                return WAIT_OBJECT_0;
            }
        } else {
            // Looks in array order, so the lowest signalled index is returned and only that object
            // is acquired.
            for (DWORD i = 0; i < nCount; ++i) {
                if (objects[i]->IsSignalled()) {
                    objects[i]->Acquire();
                    return WAIT_OBJECT_0 + i;
                }
            }
        }
        // Tested after the look, so a zero timeout still takes an object that is ready.
        if (dwMilliseconds == 0) {
            return WAIT_TIMEOUT;
        }
        // Counter ticks are taken as 100 ns units on the steady clock: tick 50 is 5000 ns.
        const auto signalTime = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(nextSignal * 100));
        // The boundary was read before the objects were looked at, so it may already have passed,
        // for instance while inaudible. The wait then returns at once and the next round uses the
        // following boundary.
        if (timed && (dwMilliseconds == INFINITE || signalTime < deadline)) {
            KernelChanged().wait_until(lock, signalTime);
        } else if (dwMilliseconds == INFINITE) {
            KernelChanged().wait(lock);
        } else if (KernelChanged().wait_until(lock, deadline) == std::cv_status::timeout) {
            dwMilliseconds = 0; // one last look, then time out
        }
    }
}

DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds)
{
    // The address of the parameter serves as an array of one handle.
    return WaitForMultipleObjects(1, &hHandle, FALSE, dwMilliseconds);
}

void WINAPI Sleep(DWORD dwMilliseconds)
{
    if (dwMilliseconds == INFINITE) {
        // An infinite sleep never returns, so it repeats long sleeps.
        for (;;) {
            std::this_thread::sleep_for(std::chrono::hours(1));
        }
    }
    if (dwMilliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}

// Critical sections keep their lock in the structure's debug-info pointer.
namespace {

// The recursive mutex lets the owner enter again. owner and depth are kept beside it because a
// standard mutex cannot tell who holds it.
struct CriticalLock {
    std::recursive_mutex mutex;
    std::atomic<DWORD> owner{0};
    LONG depth = 0; // touched by the owner only
};

std::mutex g_criticalInit;

// Returns the lock stored in the section. With create false it may return null, which
// LeaveCriticalSection takes as "not owned". The slot must hold null or a CriticalLock.
CriticalLock* LockOf(LPCRITICAL_SECTION section, bool create)
{
    auto** slot = reinterpret_cast<CriticalLock**>(&section->DebugInfo);
    CriticalLock* lock = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
    if (lock || !create) {
        return lock;
    }
    // A section used without InitializeCriticalSection: give it a lock
    // rather than crash.
    std::lock_guard<std::mutex> guard(g_criticalInit);
    // Looks again under the guard: two threads may both have seen an empty slot, and a second lock
    // would replace one already in use.
    lock = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
    if (!lock) {
        lock = new CriticalLock;
        __atomic_store_n(slot, lock, __ATOMIC_RELEASE);
    }
    return lock;
}

} // namespace

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    if (!lpCriticalSection) {
        return;
    }
    *lpCriticalSection = {};
    lpCriticalSection->LockCount = -1;
    __atomic_store_n(reinterpret_cast<CriticalLock**>(&lpCriticalSection->DebugInfo), new CriticalLock,
                     __ATOMIC_RELEASE);
}

void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    if (!lpCriticalSection) {
        return;
    }
    CriticalLock* lock = LockOf(lpCriticalSection, true);
    lock->mutex.lock();
    // Written while the mutex is held. A nested entry stores the same id again and only depth
    // grows.
    lock->owner.store(GetCurrentThreadId());
    ++lock->depth;
}

BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    if (!lpCriticalSection) {
        return FALSE;
    }
    CriticalLock* lock = LockOf(lpCriticalSection, true);
    // Succeeds for a thread already inside, which then owes one more LeaveCriticalSection.
    if (!lock->mutex.try_lock()) {
        return FALSE;
    }
    lock->owner.store(GetCurrentThreadId());
    ++lock->depth;
    return TRUE;
}

void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    if (!lpCriticalSection) {
        return;
    }
    CriticalLock* lock = LockOf(lpCriticalSection, false);
    // Leaving a section the thread does not own is ignored.
    if (!lock || lock->owner.load() != GetCurrentThreadId()) {
        return;
    }
    // The owner is cleared before the unlock; afterwards, the store could wipe out the id of the
    // next thread to enter. After two entries the first leave keeps the owner, the second clears
    // it.
    if (--lock->depth == 0) {
        lock->owner.store(0);
    }
    lock->mutex.unlock();
}

void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    if (!lpCriticalSection) {
        return;
    }
    auto** slot = reinterpret_cast<CriticalLock**>(&lpCriticalSection->DebugInfo);
    // The exchange empties the slot, so deleting twice is harmless, and a later entry creates a
    // fresh lock. No thread may be inside or waiting at this point.
    delete __atomic_exchange_n(slot, nullptr, __ATOMIC_ACQ_REL);
}

// Threads.

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                           DWORD dwCreationFlags, LPDWORD lpThreadId)
{
    if (!lpStartAddress) {
        return Fail(ERROR_INVALID_PARAMETER, HANDLE{nullptr});
    }
    if (auto fault = winsim::TakeFault("CreateThread")) {
        return Fail(static_cast<DWORD>(*fault), HANDLE{nullptr});
    }
    auto thread = std::make_shared<ThreadObject>();
    thread->id = g_nextThreadId.fetch_add(4);
    thread->routine = lpStartAddress;
    thread->parameter = lpParameter;
    // A suspended thread still gets its host thread at once, which waits in ThreadMain until the
    // count reaches 0.
    thread->suspendCount = (dwCreationFlags & CREATE_SUSPENDED) ? 1 : 0;

    auto& state = State();
    // Held until return, so the new thread is kept from its routine until the count, the id output
    // and the handle are in place.
    std::lock_guard<std::mutex> lock(state.mutex);
    try {
        std::thread(ThreadMain, thread).detach();
    } catch (const std::system_error&) {
        return Fail(ERROR_NOT_ENOUGH_MEMORY, HANDLE{nullptr});
    }
    // Reached only if the host thread started; a failed start leaves neither count nor handle
    // behind.
    ++state.runningThreads;
    if (lpThreadId) {
        *lpThreadId = thread->id;
    }
    SetLastError(ERROR_SUCCESS);
    return AddHandleLocked(std::move(thread));
}

DWORD WINAPI ResumeThread(HANDLE hThread)
{
    DWORD previous = 0;
    {
        std::lock_guard<std::mutex> lock(KernelMutex());
        // The calling thread is running, so its suspend count is 0 and nothing changes.
        if (Key(hThread) == kCurrentThread) {
            return 0;
        }
        auto thread = FindLocked<ThreadObject>(hThread);
        if (!thread) {
            return Fail(ERROR_INVALID_HANDLE, static_cast<DWORD>(-1));
        }
        previous = thread->suspendCount;
        if (thread->suspendCount > 0) {
            --thread->suspendCount;
        }
    }
    // Only the step from 1 to 0 lets the thread go. Resuming a running thread returns 0 and wakes
    // nobody.
    if (previous == 1) {
        KernelChanged().notify_all();
    }
    return previous;
}

BOOL WINAPI SetThreadPriority(HANDLE hThread, int nPriority)
{
    if (!IsValidPriority(nPriority)) {
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    }
    if (auto fault = winsim::TakeFault("SetThreadPriority")) {
        return Fail(static_cast<DWORD>(*fault), FALSE);
    }
    std::lock_guard<std::mutex> lock(KernelMutex());
    DWORD id = ThreadIdOfLocked(hThread);
    if (id == 0) {
        return Fail(ERROR_INVALID_HANDLE, FALSE);
    }
    // Recorded by id for the queries; the host thread's scheduling is not changed.
    State().priorities[id] = nPriority;
    return TRUE;
}

int WINAPI GetThreadPriority(HANDLE hThread)
{
    std::lock_guard<std::mutex> lock(KernelMutex());
    DWORD id = ThreadIdOfLocked(hThread);
    if (id == 0) {
        return Fail(ERROR_INVALID_HANDLE, THREAD_PRIORITY_ERROR_RETURN);
    }
    auto it = State().priorities.find(id);
    // A thread with no recorded priority counts as normal, whereas WinSim::ThreadPriority reports
    // it as empty.
    return it == State().priorities.end() ? THREAD_PRIORITY_NORMAL : it->second;
}

BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode)
{
    if (!lpExitCode) {
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    }
    std::lock_guard<std::mutex> lock(KernelMutex());
    if (Key(hThread) == kCurrentThread) {
        *lpExitCode = STILL_ACTIVE;
        return TRUE;
    }
    auto thread = FindLocked<ThreadObject>(hThread);
    if (!thread) {
        return Fail(ERROR_INVALID_HANDLE, FALSE);
    }
    *lpExitCode = thread->exitCode;
    return TRUE;
}

HANDLE WINAPI GetCurrentThread() { return CurrentThreadPseudoHandle(); }

// Threads not started by CreateThread get their id on the first call. It takes no lock, so code
// holding the kernel mutex may call it.
DWORD WINAPI GetCurrentThreadId()
{
    if (t_threadId == 0) {
        t_threadId = g_nextThreadId.fetch_add(4);
    }
    return t_threadId;
}

DWORD WINAPI GetThreadId(HANDLE Thread)
{
    std::lock_guard<std::mutex> lock(KernelMutex());
    DWORD id = ThreadIdOfLocked(Thread);
    return id == 0 ? Fail(ERROR_INVALID_HANDLE, DWORD{0}) : id;
}

HANDLE WINAPI GetCurrentProcess() { return CurrentProcessPseudoHandle(); }

namespace WinSim {

std::optional<int> ThreadPriority(std::uint32_t threadId)
{
    std::lock_guard<std::mutex> lock(KernelMutex());
    auto it = State().priorities.find(threadId);
    if (it == State().priorities.end()) {
        return std::nullopt;
    }
    return it->second;
}

int RunningThreads()
{
    std::lock_guard<std::mutex> lock(KernelMutex());
    return State().runningThreads;
}

// Counts table entries, so pseudo-handles are left out, and a finished thread still counts until
// its handle is closed.
int OpenHandles()
{
    std::lock_guard<std::mutex> lock(KernelMutex());
    return static_cast<int>(State().handles.size());
}

} // namespace WinSim
