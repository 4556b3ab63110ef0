// Which lock or thread owns a piece of state, said in the code so that
// Clang's -Wthread-safety checks it at every access (the Clang builds treat
// its findings as errors). Other compilers see nothing.
//
//   CheckedMutex m_lock;
//   int m_count SONARA_GUARDED_BY(m_lock);          // read or written under m_lock only
//   void Grow() SONARA_REQUIRES(m_lock);            // called with m_lock held
//   void Publish() SONARA_EXCLUDES(m_lock);         // takes m_lock itself
//
// A role owned by one thread (ThreadChecker) is a capability too: state of
// the capture thread is SONARA_GUARDED_BY(m_captureThread), and the thread
// says it holds the role with m_captureThread.AssertCurrent(...).
#pragma once

#if defined(__clang__)
#define SONARA_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define SONARA_THREAD_ANNOTATION(x)
#endif

#define SONARA_CAPABILITY(name) SONARA_THREAD_ANNOTATION(capability(name))
#define SONARA_SCOPED_CAPABILITY SONARA_THREAD_ANNOTATION(scoped_lockable)
#define SONARA_GUARDED_BY(x) SONARA_THREAD_ANNOTATION(guarded_by(x))
#define SONARA_PT_GUARDED_BY(x) SONARA_THREAD_ANNOTATION(pt_guarded_by(x))
#define SONARA_ACQUIRED_BEFORE(...) SONARA_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define SONARA_ACQUIRED_AFTER(...) SONARA_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define SONARA_REQUIRES(...) SONARA_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define SONARA_REQUIRES_SHARED(...) SONARA_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define SONARA_ACQUIRE(...) SONARA_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define SONARA_RELEASE(...) SONARA_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define SONARA_TRY_ACQUIRE(...) SONARA_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define SONARA_EXCLUDES(...) SONARA_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define SONARA_ASSERT_CAPABILITY(x) SONARA_THREAD_ANNOTATION(assert_capability(x))
#define SONARA_RETURN_CAPABILITY(x) SONARA_THREAD_ANNOTATION(lock_returned(x))
#define SONARA_NO_THREAD_SAFETY_ANALYSIS SONARA_THREAD_ANNOTATION(no_thread_safety_analysis)
