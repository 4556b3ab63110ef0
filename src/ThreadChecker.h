// What the thread and lock rules of the code are checked against (with
// SONARA_ASSERT, src/Checks.h): which thread owns a role, and which thread
// holds a lock.
//
// The records are kept in every build (an atomic store per bind or lock);
// only the checks of SONARA_ASSERT come and go with SONARA_CHECKS.
#pragma once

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
class ThreadChecker {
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
// Lockable: std::lock_guard and std::unique_lock take it.
class CheckedMutex {
public:
    CheckedMutex() = default;
    CheckedMutex(const CheckedMutex&) = delete;
    CheckedMutex& operator=(const CheckedMutex&) = delete;

    void lock()
    {
        m_mutex.lock();
        m_owner.Acquired();
    }
    bool try_lock()
    {
        if (!m_mutex.try_lock()) {
            return false;
        }
        m_owner.Acquired();
        return true;
    }
    void unlock()
    {
        m_owner.Releasing();
        m_mutex.unlock();
    }

    bool HeldByCurrentThread() const { return m_owner.HeldByCurrentThread(); }

private:
    std::mutex m_mutex;
    LockOwner m_owner;
};

} // namespace Sonara
} // namespace Quorvex
