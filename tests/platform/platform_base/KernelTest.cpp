// Kernel services of the simulated machine: threads, events, semaphores,
// waits, critical sections, global memory, last error, message texts and
// the performance counter.
#include <WinSim/Control.h>
#include <WinSim/System.h>
#include <winsim/windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// The duration cast drops the fraction, so 59.9 ms counts as 59. The clock is steady, so a change
// of the wall clock does not disturb the result.
long long MillisecondsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Shared between a test and the thread it starts. The tests keep it on their own stack and pass
// its address, so a started routine has to finish before the test returns. The results are atomic
// because one thread writes them while the other may read them.
struct Probe {
    std::atomic<bool> ran{false};
    std::atomic<DWORD> threadId{0};
    HANDLE gate = nullptr; // when set, the routine waits for it first
};

// Blocks on the gate if there is one, then records its results. The id is stored before the flag,
// so a reader that sees ran as true also sees the thread id. The return value 7 becomes the exit
// code the test reads back.
DWORD WINAPI ProbeRoutine(LPVOID parameter)
{
    auto* probe = static_cast<Probe*>(parameter);
    if (probe->gate) {
        WaitForSingleObject(probe->gate, INFINITE);
    }
    probe->threadId = GetCurrentThreadId();
    probe->ran = true;
    return 7;
}

TEST(KernelThreads, SuspendedThreadRunsOnlyAfterResume)
{
    Probe probe;
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, ProbeRoutine, &probe, CREATE_SUSPENDED, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, 0u);

    // The wait serves two purposes: the handle must stay unsignalled, and a thread that had
    // started too early gets 100 ms to set the flag checked next.
    EXPECT_EQ(WaitForSingleObject(thread, 100), WAIT_TIMEOUT);
    EXPECT_FALSE(probe.ran) << "ran before ResumeThread";
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    // A thread that has not ended reports STILL_ACTIVE instead of an exit code, and that includes
    // one that has not run yet.
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    // A suspended thread already counts as running, before its routine has executed a single line.
    EXPECT_EQ(WinSim::RunningThreads(), 1);

    // ResumeThread returns the suspend count from before the call. CREATE_SUSPENDED starts it at
    // 1, so the answer is 1 and the count falls to 0, which lets the thread go.
    EXPECT_EQ(ResumeThread(thread), 1u);
    EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    EXPECT_TRUE(probe.ran);
    EXPECT_EQ(probe.threadId.load(), id) << "the routine runs under the id CreateThread reported";
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 7u);
    EXPECT_EQ(WinSim::RunningThreads(), 0);
    // The thread has ended, but its handle is still open, so the call succeeds with the previous
    // count of 0. A failure would give -1 as a DWORD.
    EXPECT_EQ(ResumeThread(thread), 0u) << "resuming a thread that is not suspended";
    EXPECT_TRUE(CloseHandle(thread));
    EXPECT_EQ(WinSim::OpenHandles(), 0);
}

TEST(KernelThreads, PriorityIsRecordedPerThread)
{
    Probe probe;
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, ProbeRoutine, &probe, CREATE_SUSPENDED, &id);
    ASSERT_NE(thread, nullptr);
    // The control interface holds no value until a priority has been set, while the Windows call
    // answers with the normal priority for the same thread.
    EXPECT_FALSE(WinSim::ThreadPriority(id).has_value());
    EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_NORMAL);

    EXPECT_TRUE(SetThreadPriority(thread, THREAD_PRIORITY_ABOVE_NORMAL));
    EXPECT_EQ(WinSim::ThreadPriority(id), THREAD_PRIORITY_ABOVE_NORMAL);
    EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_ABOVE_NORMAL);
    EXPECT_FALSE(WinSim::ThreadPriority(GetCurrentThreadId()).has_value()) << "only that thread changed";

    SetLastError(0);
    // 5 is not an accepted priority level. The refused call has to leave the earlier value in
    // place, which the read after it confirms.
    EXPECT_FALSE(SetThreadPriority(thread, 5));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_ABOVE_NORMAL);

    // GetCurrentThread gives a pseudo handle that means the calling thread, so the value must turn
    // up under the id of the test's own thread.
    EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST));
    EXPECT_EQ(WinSim::ThreadPriority(GetCurrentThreadId()), THREAD_PRIORITY_HIGHEST);

    // The thread was needed only as a target for the priority calls. It still has to run to its
    // end here, because its routine writes to the probe on this stack.
    ResumeThread(thread);
    EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    CloseHandle(thread);
}

TEST(KernelThreads, ClosingTheHandleOfARunningThreadIsSafe)
{
    Probe probe;
    // Manual reset and initially unsignalled: the routine is held at the gate, so the thread is
    // certain to be alive when its handle is closed.
    probe.gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(probe.gate, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, ProbeRoutine, &probe, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_TRUE(CloseHandle(thread));
    // The zero timeout plays no part in this answer. The handle is looked up first, and a closed
    // one gives WAIT_FAILED rather than WAIT_TIMEOUT.
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_FAILED) << "a closed handle is gone";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    SetEvent(probe.gate);
    const auto start = Clock::now();
    // With the handle closed there is nothing left to wait on, so the end of the thread is found
    // by polling the count of running threads. The 10 second limit keeps a stuck thread from
    // hanging the test.
    while (WinSim::RunningThreads() > 0 && MillisecondsSince(start) < 10000) {
        Sleep(5);
    }
    EXPECT_TRUE(probe.ran);
    EXPECT_EQ(WinSim::RunningThreads(), 0);
    // The gate is closed last, since the routine waits on it until SetEvent lets it through.
    CloseHandle(probe.gate);
}

TEST(KernelThreads, ThreadCreationFailureIsReported)
{
    // Makes the next CreateThread fail with the given error, so the probe's routine is not started
    // and no thread is counted.
    WinSim::FailCall("CreateThread", ERROR_NOT_ENOUGH_MEMORY);
    Probe probe;
    EXPECT_EQ(CreateThread(nullptr, 0, ProbeRoutine, &probe, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    // A missing start routine is refused with an error of its own, different from the injected one
    // above.
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(WinSim::RunningThreads(), 0);
}

TEST(Kernel, SemaphoreCountsAndTimesOut)
{
    // The count starts at 0 and may rise to 2, so the first wait finds nothing to take.
    HANDLE semaphore = CreateSemaphoreW(nullptr, 0, 2, nullptr);
    ASSERT_NE(semaphore, nullptr);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);

    const auto start = Clock::now();
    EXPECT_EQ(WaitForSingleObject(semaphore, 60), WAIT_TIMEOUT);
    // The wait asks for 60 ms but 50 are enough, which leaves room for timer granularity and for
    // the rounding down in MillisecondsSince.
    EXPECT_GE(MillisecondsSince(start), 50);

    // Starts at -1 so that the 0 expected below can only have been written by ReleaseSemaphore.
    LONG previous = -1;
    EXPECT_TRUE(ReleaseSemaphore(semaphore, 2, &previous));
    EXPECT_EQ(previous, 0);
    // The count is at its maximum of 2, and one more would make 3. The release is refused without
    // changing the count, so exactly two of the following waits succeed.
    EXPECT_FALSE(ReleaseSemaphore(semaphore, 1, &previous)) << "beyond the maximum";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT) << "two releases, two waits";
    EXPECT_TRUE(CloseHandle(semaphore));

    struct Bad {
        LONG initial, maximum;
    };
    // Three ways to break 0 <= initial <= maximum with maximum > 0: a maximum of 0, a negative
    // start, and a start of 4 above a maximum of 3.
    for (Bad bad : {Bad{0, 0}, Bad{-1, 3}, Bad{4, 3}}) {
        EXPECT_EQ(CreateSemaphoreW(nullptr, bad.initial, bad.maximum, nullptr), nullptr)
            << bad.initial << "/" << bad.maximum;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
}

TEST(Kernel, EventsResetManuallyOrByTheirWait)
{
    // The second argument selects manual reset and the third the initial state: this event starts
    // signalled and keeps that state until ResetEvent, while the other starts unsignalled and is
    // reset by a successful wait.
    HANDLE manual = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    HANDLE automatic = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(manual, nullptr);
    ASSERT_NE(automatic, nullptr);

    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0) << "stays signalled";
    EXPECT_TRUE(ResetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);

    EXPECT_EQ(WaitForSingleObject(automatic, 30), WAIT_TIMEOUT) << "created unsignalled";
    EXPECT_TRUE(SetEvent(automatic));
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT) << "one wait resets it";

    HANDLE both[] = {manual, automatic};
    // Both events are unsignalled here: the manual one through ResetEvent, the automatic one
    // through the wait that consumed its signal.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_TIMEOUT);
    SetEvent(automatic);
    // The offset from WAIT_OBJECT_0 is the index in the array, so 1 stands for the automatic
    // event. This wait also resets it, which is why it is set again before the next step.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
    SetEvent(automatic);
    // The manual event is still unsignalled, so the wait for both runs out. It must not reset the
    // automatic event on the way, and the single wait that follows proves the signal is still
    // there.
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 20), WAIT_TIMEOUT) << "one of two is not enough";
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0) << "a failed wait-all takes nothing";
    SetEvent(automatic);
    SetEvent(manual);
    // With both signalled the wait-all succeeds and resets the automatic event as part of it. For
    // a wait-all the result is plain WAIT_OBJECT_0 and carries no index of interest.
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);

    CloseHandle(manual);
    CloseHandle(automatic);
}

TEST(KernelThreads, ReleaseFromAnotherThreadWakesAnEndlessWait)
{
    HANDLE semaphore = CreateSemaphoreW(nullptr, 0, 10, nullptr);
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(semaphore, nullptr);
    ASSERT_NE(event, nullptr);
    // The pauses give the main thread time to block first, so that the release and the signal each
    // have to wake a waiting thread.
    std::thread releaser([&] {
        Sleep(30);
        ReleaseSemaphore(semaphore, 1, nullptr);
        Sleep(30);
        SetEvent(event);
    });
    EXPECT_EQ(WaitForSingleObject(semaphore, INFINITE), WAIT_OBJECT_0);
    HANDLE pair[] = {semaphore, event};
    // The wait before took the single semaphore count, so only the event can end this one, and the
    // result names index 1.
    EXPECT_EQ(WaitForMultipleObjects(2, pair, FALSE, 10000), WAIT_OBJECT_0 + 1);
    // The helper uses both handles through references, so it has to be finished before they are
    // closed.
    releaser.join();
    CloseHandle(semaphore);
    CloseHandle(event);
}

TEST(Kernel, BadHandlesFailWithoutHarm)
{
    // A value that stands for a handle the simulation did not hand out.
    HANDLE bogus = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0xDEAD0));
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);

    struct Case {
        const char* what;
        bool failed;
    };
    // The calls run while the table is being filled, from top to bottom. The null handle is waited
    // on with INFINITE, so that call must fail at once instead of blocking. The event is a valid
    // handle of the wrong kind for the semaphore and thread calls.
    const Case cases[] = {
        {"wait on nothing", WaitForSingleObject(bogus, 0) == WAIT_FAILED},
        {"wait on a null handle", WaitForSingleObject(nullptr, INFINITE) == WAIT_FAILED},
        {"set nothing", !SetEvent(bogus)},
        {"release an event as a semaphore", !ReleaseSemaphore(event, 1, nullptr)},
        {"resume an event", ResumeThread(event) == static_cast<DWORD>(-1)},
        {"priority of an event", !SetThreadPriority(event, THREAD_PRIORITY_NORMAL)},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(c.failed) << c.what;
    }
    // Shows the error of the last call in the table, setting a thread priority on an event: a
    // handle of the wrong type is reported like an invalid one.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    HANDLE one[] = {event};
    // An empty wait is a bad parameter, even though the array itself holds a valid handle.
    EXPECT_EQ(WaitForMultipleObjects(0, one, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    HANDLE twice[] = {event, event};
    EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED) << "the same object twice in a wait-all";

    EXPECT_TRUE(CloseHandle(event));
    EXPECT_FALSE(CloseHandle(event)) << "closed twice";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // The pseudo handle of the current process may be passed to CloseHandle, which reports
    // success.
    EXPECT_TRUE(CloseHandle(GetCurrentProcess()));
}

TEST(KernelThreads, CriticalSectionIsRecursiveAndExclusive)
{
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    EnterCriticalSection(&section);
    EnterCriticalSection(&section);

    // The attempt is made on another thread because the owner could always enter again. If it gets
    // in, it leaves at once, so the section is as it was before. The join comes before the result
    // is read, so the plain BOOL needs no further protection.
    auto tryFromOtherThread = [&] {
        BOOL entered = FALSE;
        std::thread other([&] {
            entered = TryEnterCriticalSection(&section);
            if (entered) {
                LeaveCriticalSection(&section);
            }
        });
        other.join();
        return entered;
    };
    // The section was entered twice, so it takes two leaves to free it. After the first one the
    // other thread must still be kept out.
    EXPECT_FALSE(tryFromOtherThread());
    LeaveCriticalSection(&section);
    EXPECT_FALSE(tryFromOtherThread()) << "still held once";
    LeaveCriticalSection(&section);
    EXPECT_TRUE(tryFromOtherThread());

    // Shared counting under the section from two threads.
    long counter = 0;
    // The counter is a plain long, so the increment is sound only inside the section. Two threads
    // of 2000 rounds each give 4000, and any overlap could lose increments.
    auto work = [&] {
        for (int i = 0; i < 2000; ++i) {
            EnterCriticalSection(&section);
            ++counter;
            LeaveCriticalSection(&section);
        }
    };
    std::thread a(work);
    std::thread b(work);
    a.join();
    b.join();
    EXPECT_EQ(counter, 4000);
    LeaveCriticalSection(&section); // not owned: ignored
    DeleteCriticalSection(&section);
}

TEST(Kernel, GlobalMemoryBlocks)
{
    HGLOBAL moveable = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 256);
    ASSERT_NE(moveable, nullptr);
    EXPECT_EQ(GlobalSize(moveable), 256u);
    auto* bytes = static_cast<unsigned char*>(GlobalLock(moveable));
    ASSERT_NE(bytes, nullptr);
    // The handle of a moveable block is not an address, so the data may be used only through the
    // pointer GlobalLock returns.
    EXPECT_NE(static_cast<void*>(bytes), moveable) << "a moveable block is reached through its lock";
    bool zero = true;
    for (int i = 0; i < 256; ++i) {
        zero = zero && bytes[i] == 0;
    }
    EXPECT_TRUE(zero);
    // A second lock gives the same address and raises the lock count to 2.
    EXPECT_EQ(GlobalLock(moveable), bytes);
    EXPECT_TRUE(GlobalUnlock(moveable)) << "locked twice, unlocked once";
    // The last unlock also returns FALSE. Only the last error tells the cases apart: NO_ERROR
    // means the count has just reached 0, and ERROR_NOT_LOCKED, as after the next call, means it
    // was 0 already.
    EXPECT_FALSE(GlobalUnlock(moveable));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NO_ERROR));
    EXPECT_FALSE(GlobalUnlock(moveable));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_LOCKED));

    HGLOBAL fixed = GlobalAlloc(GPTR, 16);
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(GlobalLock(fixed), fixed) << "a fixed block's handle is its address";
    EXPECT_EQ(WinSim::LiveGlobalBlocks(), 2);

    // GlobalFree returns null on success and the handle itself on failure, the reverse of a usual
    // pointer check.
    EXPECT_EQ(GlobalFree(moveable), nullptr);
    EXPECT_EQ(GlobalFree(fixed), nullptr);
    EXPECT_EQ(GlobalFree(fixed), fixed) << "freed twice";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(GlobalLock(moveable), nullptr);
    EXPECT_EQ(WinSim::LiveGlobalBlocks(), 0);

    // The injected failure must come back as a null handle with exactly this error.
    WinSim::FailCall("GlobalAlloc", ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(GlobalAlloc(GHND, 16), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
}

TEST(KernelThreads, LastErrorBelongsToEachThread)
{
    SetLastError(ERROR_ACCESS_DENIED);
    // Starts at 1 so that the expected 0 shows the value was really read. A new thread begins with
    // no error, whatever its creator has set.
    DWORD seenThere = 1;
    std::thread other([&] {
        seenThere = GetLastError();
        SetLastError(ERROR_INVALID_HANDLE);
    });
    other.join();
    EXPECT_EQ(seenThere, 0u);
    // The other thread set a different error before it ended, and this thread's value is
    // unaffected.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

// Fetches the text for a code together with the length and the last error of that one call. Both
// pointers are written without a check, so callers must pass valid ones. The error is cleared
// beforehand, so an older one cannot be mistaken for this call's, and the zeroed buffer makes a
// failed call return an empty string.
std::wstring SystemText(DWORD code, DWORD* length, DWORD* error)
{
    wchar_t buffer[1024] = {};
    SetLastError(0);
    *length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                             buffer, 1024, nullptr);
    *error = GetLastError();
    return buffer;
}

TEST(Kernel, FormatMessageGivesTheSystemTexts)
{
    struct Case {
        DWORD code;
        const wchar_t* text;
    };
    // An HRESULT that wraps a Win32 error shares its text: E_ACCESSDENIED and ERROR_ACCESS_DENIED
    // give the same line. Each text ends in a line break, which callers get as well.
    const Case cases[] = {
        {static_cast<DWORD>(E_ACCESSDENIED), L"Access is denied.\r\n"},
        {ERROR_ACCESS_DENIED, L"Access is denied.\r\n"},
        {static_cast<DWORD>(E_FAIL), L"Unspecified error\r\n"},
        {static_cast<DWORD>(E_INVALIDARG), L"The parameter is incorrect.\r\n"},
        {static_cast<DWORD>(E_OUTOFMEMORY),
         L"Not enough memory resources are available to complete this operation.\r\n"},
        {static_cast<DWORD>(E_NOTIMPL), L"Not implemented\r\n"},
        {static_cast<DWORD>(E_POINTER), L"Invalid pointer\r\n"},
    };
    for (const Case& c : cases) {
        DWORD length = 0, error = 0;
        EXPECT_EQ(SystemText(c.code, &length, &error), c.text) << std::hex << c.code;
        // The returned length counts the characters including the line break, but not the
        // terminator.
        EXPECT_EQ(length, std::wcslen(c.text)) << std::hex << c.code;
    }
}

TEST(Kernel, FormatMessageWithoutATextReturnsZero)
{
    const DWORD audioNotInitialized = 0x88890001u;
    // Starts at 1 so that the 0 for a missing text is visibly written.
    DWORD length = 1, error = 0;
    EXPECT_EQ(SystemText(audioNotInitialized, &length, &error), L"");
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));

    // A text set through the control interface is found by the same system lookup as the built-in
    // ones.
    WinSim::SetMessageText(audioNotInitialized, L"The audio client is not initialized.\r\n");
    EXPECT_EQ(SystemText(audioNotInitialized, &length, &error), L"The audio client is not initialized.\r\n");

    // Built-in texts can be taken away too, and the code then fails like an unknown one.
    WinSim::RemoveMessageText(static_cast<DWORD>(E_FAIL));
    SystemText(static_cast<DWORD>(E_FAIL), &length, &error);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));

    // A reset works in both directions: it brings back the removed text and drops the added one.
    WinSim::Reset();
    EXPECT_EQ(SystemText(static_cast<DWORD>(E_FAIL), &length, &error), L"Unspecified error\r\n") << "restored";
    SystemText(audioNotInitialized, &length, &error);
    EXPECT_EQ(length, 0u) << "set texts do not outlive a reset";
}

TEST(Kernel, FormatMessageBuffersAndInserts)
{
    // The text has 19 characters with its line break and needs 20 with the terminator, so 8 are
    // too few and the call fails instead of truncating.
    wchar_t small[8] = {};
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, static_cast<DWORD>(E_FAIL), 0, small, 8, nullptr),
              0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

    LPWSTR allocated = nullptr;
    // With the allocate flag the buffer argument is really the address of a pointer, hence the
    // cast. The call stores a block of its own there, and the caller releases it with LocalFree.
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr,
                                  static_cast<DWORD>(E_FAIL), 0, reinterpret_cast<LPWSTR>(&allocated), 0, nullptr);
    ASSERT_NE(allocated, nullptr);
    EXPECT_EQ(std::wstring(allocated, length), L"Unspecified error\r\n");
    EXPECT_EQ(LocalFree(allocated), nullptr);

    WinSim::SetMessageText(0x1234, L"Device %1 is busy.%n");
    wchar_t buffer[64] = {};
    // Ignoring inserts leaves %1 and %n as they are, so the result is the raw 20 characters.
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, 0x1234, 0, buffer, 64,
                             nullptr),
              20u);
    EXPECT_STREQ(buffer, L"Device %1 is busy.%n");
    // With the argument array flag the last parameter is an array of pointer-sized values instead
    // of a va_list, hence the cast below. %1 takes the first element and %n becomes a line break.
    DWORD_PTR arguments[] = {reinterpret_cast<DWORD_PTR>(L"Line In")};
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY, nullptr, 0x1234, 0, buffer, 64,
                   reinterpret_cast<va_list*>(arguments));
    EXPECT_STREQ(buffer, L"Device Line In is busy.\r\n");
    // The text still asks for %1, but the argument pointer is null and inserts are not ignored, so
    // the call has to fail.
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0x1234, 0, buffer, 64, nullptr), 0u)
        << "an insert without arguments";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(Kernel, WideStringCopyTruncatesAndTerminates)
{
    struct Case {
        int capacity;
        const wchar_t* expected;
    };
    // The capacity includes the terminator: 4 holds three characters and the null, 11 exactly fits
    // the ten of the full word, and 1 leaves room for the null alone.
    for (Case c : {Case{1, L""}, Case{4, L"Mic"}, Case{11, L"Microphone"}, Case{32, L"Microphone"}}) {
        wchar_t buffer[32];
        // Filling the buffer first means that the terminator the checks rely on must come from the
        // copy.
        std::wmemset(buffer, L'#', 32);
        EXPECT_EQ(lstrcpynW(buffer, L"Microphone", c.capacity), buffer);
        EXPECT_STREQ(buffer, c.expected) << c.capacity;
        EXPECT_EQ(lstrlenW(buffer), static_cast<int>(std::wcslen(c.expected)));
    }
    // Null is tolerated: as a string it has length 0, and as a destination it makes the copy
    // return null.
    EXPECT_EQ(lstrlenW(nullptr), 0);
    EXPECT_EQ(lstrcpynW(nullptr, L"x", 4), nullptr);
}

TEST(Kernel, PerformanceCounterRunsAtTenMegahertz)
{
    LARGE_INTEGER frequency = {};
    ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
    EXPECT_EQ(frequency.QuadPart, 10000000);

    LARGE_INTEGER before = {}, after = {};
    ASSERT_TRUE(QueryPerformanceCounter(&before));
    Sleep(50);
    ASSERT_TRUE(QueryPerformanceCounter(&after));
    // Ticks become milliseconds by multiplying before dividing: 500000 ticks * 1000 / 10000000 =
    // 50. Dividing first would give 0 for anything under a second.
    const LONGLONG elapsedMs = (after.QuadPart - before.QuadPart) * 1000 / frequency.QuadPart;
    // The lower bound allows a little less than the 50 ms slept, and the upper one is wide so that
    // a busy machine does not fail the test.
    EXPECT_GE(elapsedMs, 45);
    EXPECT_LT(elapsedMs, 5000);
}

} // namespace
