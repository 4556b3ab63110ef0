// What the thread and lock rules of the code are checked against (with
// SONARA_ASSERT, src/Checks.h): which thread owns a role, and which thread
// holds a lock.
//
// The records are kept in every build (an atomic store per bind or lock);
// only the checks of SONARA_ASSERT come and go with SONARA_CHECKS.
#pragma once

#include "Checks.h"
#include "ThreadAnnotations.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace Quorvex {
namespace Sonara {

// The thread that owns a role ("the capture thread", "the Qt thread").
// The owner is recorded at a defined point (Bind) or, for a role without
// one, by the first call of CalledOnOwner. A role whose thread legitimately
// changes (a capture thread started again) is unbound when the thread ends,
// and bound again by the next one.
//
// For Clang's analysis the role is a capability: state only its thread
// touches is SONARA_GUARDED_BY the checker, and code that runs on that thread
// says so with AssertCurrent (or AssertOwner for a role bound by its first
// call).
class SONARA_CAPABILITY("thread role") ThreadChecker {
public:
    ThreadChecker() = default;
    ThreadChecker(const ThreadChecker&) = delete;
    ThreadChecker& operator=(const ThreadChecker&) = delete;

    // The calling thread owns the role from now on.
    void Bind() { m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed); }
    // No thread owns the role until the next Bind (or CalledOnOwner).
    void Unbind() { m_owner.store(std::thread::id(), std::memory_order_relaxed); }

    // Whether the calling thread owns the role; false while no thread does.
    bool IsCurrent() const { return m_owner.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

    // Whether the calling thread owns the role, making it the owner when no
    // thread is yet.
    bool CalledOnOwner() const
    {
        std::thread::id none;
        const std::thread::id self = std::this_thread::get_id();
        return m_owner.compare_exchange_strong(none, self, std::memory_order_relaxed) || none == self;
    }

    // The calling thread owns the role (IsCurrent), or the program stops
    // naming the rule; from here on Clang takes the role as held.
    void AssertCurrent(const char* rule) const SONARA_ASSERT_CAPABILITY(this)
    {
        SONARA_ASSERT(IsCurrent(), rule);
        static_cast<void>(rule);
    }
    // The same with CalledOnOwner: the first caller becomes the owner.
    void AssertOwner(const char* rule) const SONARA_ASSERT_CAPABILITY(this)
    {
        SONARA_ASSERT(CalledOnOwner(), rule);
        static_cast<void>(rule);
    }

private:
    mutable std::atomic<std::thread::id> m_owner{std::thread::id()};
};

// Which thread holds a lock the record is kept for: whoever takes the lock
// calls Acquired right after taking it and Releasing right before letting it
// go. For locks of the platform (critical sections) that cannot say
// themselves; a lock taken again by its holder (a critical section is
// recursive) is held until the outermost Releasing.
class LockOwner {
public:
    LockOwner() = default;
    LockOwner(const LockOwner&) = delete;
    LockOwner& operator=(const LockOwner&) = delete;

    void Acquired()
    {
        if (HeldByCurrentThread()) {
            ++m_depth;
            return;
        }
        m_holder.store(std::this_thread::get_id(), std::memory_order_relaxed);
        m_depth = 1;
    }
    void Releasing()
    {
        if (--m_depth == 0) {
            m_holder.store(std::thread::id(), std::memory_order_relaxed);
        }
    }
    // Only the holder itself can see its own id here: another thread sees
    // no holder or a different one.
    bool HeldByCurrentThread() const { return m_holder.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

private:
    std::atomic<std::thread::id> m_holder{std::thread::id()};
    // Written by the holder only, under the lock.
    unsigned m_depth = 0;
};

// A std::mutex that knows which thread holds it, so that code that must run
// under it can say so (SONARA_ASSERT(mutex.HeldByCurrentThread(), ...)).
// Lockable: std::unique_lock takes it (for a condition variable); Clang's
// analysis follows it through CheckedLock, which it understands.
class SONARA_CAPABILITY("mutex") CheckedMutex {
public:
    CheckedMutex() = default;
    CheckedMutex(const CheckedMutex&) = delete;
    CheckedMutex& operator=(const CheckedMutex&) = delete;

    void lock() SONARA_ACQUIRE()
    {
        m_mutex.lock();
        m_owner.Acquired();
    }
    bool try_lock() SONARA_TRY_ACQUIRE(true)
    {
        if (!m_mutex.try_lock()) {
            return false;
        }
        m_owner.Acquired();
        return true;
    }
    void unlock() SONARA_RELEASE()
    {
        m_owner.Releasing();
        m_mutex.unlock();
    }

    bool HeldByCurrentThread() const { return m_owner.HeldByCurrentThread(); }

    // The calling thread holds the mutex, or the program stops naming the
    // rule; from here on Clang takes the mutex as held.
    void AssertHeld(const char* rule) const SONARA_ASSERT_CAPABILITY(this)
    {
        SONARA_ASSERT(HeldByCurrentThread(), rule);
        static_cast<void>(rule);
    }

private:
    std::mutex m_mutex;
    LockOwner m_owner;
};

// std::lock_guard for a lock that keeps its holder's record (a CheckedMutex,
// or the platform's CriticalSection), in the form Clang's analysis follows
// (the standard library's guards carry no annotations). `CheckedLock
// lock(mutex);` deduces the lock's type.
template <class Lock = CheckedMutex>
class SONARA_SCOPED_CAPABILITY CheckedLock {
public:
    explicit CheckedLock(Lock& lock) SONARA_ACQUIRE(lock) : m_lock(lock) { m_lock.lock(); }
    ~CheckedLock() SONARA_RELEASE() { m_lock.unlock(); }
    CheckedLock(const CheckedLock&) = delete;
    CheckedLock& operator=(const CheckedLock&) = delete;

private:
    Lock& m_lock;
};

// std::unique_lock for a CheckedMutex that a condition variable waits with:
// the mutex is held for the analysis throughout, as it is whenever the
// waiting code runs. Wait releases and takes it again inside.
class SONARA_SCOPED_CAPABILITY CheckedUniqueLock {
public:
    explicit CheckedUniqueLock(CheckedMutex& mutex) SONARA_ACQUIRE(mutex) : m_lock(mutex) {}
    ~CheckedUniqueLock() SONARA_RELEASE() {}
    CheckedUniqueLock(const CheckedUniqueLock&) = delete;
    CheckedUniqueLock& operator=(const CheckedUniqueLock&) = delete;

    // For std::condition_variable_any::wait and friends.
    std::unique_lock<CheckedMutex>& Native() { return m_lock; }

private:
    std::unique_lock<CheckedMutex> m_lock;
};

} // namespace Sonara
} // namespace Quorvex
