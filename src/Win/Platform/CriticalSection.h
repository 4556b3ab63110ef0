// A critical section of the platform as a lock that Clang's analysis
// follows (a capability), keeping the record of which thread holds it.
#pragma once

#include "Checks.h"
#include "ThreadAnnotations.h"
#include "ThreadChecker.h"
#include "Win/Platform/WindowsApi.h"

namespace Quorvex {
namespace Sonara {

// Initialised with the object and deleted with it. The platform's section
// may be entered again by its holder, but code here takes it once: the
// analysis rejects a second acquisition, and state guarded by it is only
// reached through CheckedLock or a function that requires it.
class SONARA_CAPABILITY("mutex") CriticalSection {
public:
    CriticalSection() { InitializeCriticalSection(&m_section); }
    ~CriticalSection() { DeleteCriticalSection(&m_section); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void lock() SONARA_ACQUIRE()
    {
        EnterCriticalSection(&m_section);
        m_owner.Acquired();
    }
    void unlock() SONARA_RELEASE()
    {
        m_owner.Releasing();
        LeaveCriticalSection(&m_section);
    }

    bool HeldByCurrentThread() const { return m_owner.HeldByCurrentThread(); }

    // The calling thread holds the section, or the program stops naming the
    // rule; from here on Clang takes the section as held.
    void AssertHeld(const char* rule) const SONARA_ASSERT_CAPABILITY(this)
    {
        SONARA_ASSERT(HeldByCurrentThread(), rule);
        static_cast<void>(rule);
    }

private:
    CRITICAL_SECTION m_section;
    LockOwner m_owner;
};

} // namespace Sonara
} // namespace Quorvex
