// The multimedia scheduling service: which threads joined which task class.
// Joining changes nothing about how the simulated machine runs a thread; it
// is recorded so that tests can see who joined, and given back on revert.
#include "base/Kernel.h"

#include "Runtime.h"

#include <winsim/avrt.h>

#include <WinSim/System.h>

#include <algorithm>
#include <cwctype>
#include <map>

namespace winsim {
namespace base {
namespace {

// Keeps a table of task-class memberships, keyed by a made-up handle value, that records which
// thread joined which class. Joining checks the task name and index, stores a Membership and hands
// out its key. Reverting erases the entry, and the WinSim queries at the end read the same table.
// The one AvrtState and its mutex are shared by them, and a machine reset empties the table.
struct Membership {
    DWORD threadId = 0;
    std::wstring task;
};

struct AvrtState {
    std::mutex mutex;
    std::map<std::uintptr_t, Membership> members;
    std::uintptr_t nextHandle = 0xA0000;
};

AvrtState& Avrt()
{
    static AvrtState* state = new AvrtState;
    return *state;
}

// Runs during static initialisation to hook into the reset. The handle counter is not rewound, so
// a handle from before a reset cannot match a later membership.
const bool g_registered = [] {
    OnReset([] {
        std::lock_guard<std::mutex> lock(Avrt().mutex);
        Avrt().members.clear();
    });
    return true;
}();

// Compares without regard to case by lowering the name first, so "Pro Audio" matches "pro audio".
// Entries in kTasks must therefore be written in lower case.
bool IsKnownTask(const std::wstring& name)
{
    static const wchar_t* const kTasks[] = {L"audio",    L"capture",   L"distribution",  L"games",
                                            L"playback", L"pro audio", L"window manager"};
    std::wstring lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c))); });
    return std::any_of(std::begin(kTasks), std::end(kTasks), [&](const wchar_t* task) { return lower == task; });
}

} // namespace
} // namespace base
} // namespace winsim

using namespace winsim::base;

HANDLE WINAPI AvSetMmThreadCharacteristicsW(LPCWSTR TaskName, LPDWORD TaskIndex)
{
    if (TaskName == nullptr || TaskIndex == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER, HANDLE{nullptr});
    }
    if (auto fault = winsim::TakeFault("AvSetMmThreadCharacteristicsW")) {
        return Fail(static_cast<DWORD>(*fault), HANDLE{nullptr});
    }
    if (!IsKnownTask(TaskName)) {
        return Fail(ERROR_INVALID_TASK_NAME, HANDLE{nullptr});
    }
    AvrtState& state = Avrt();
    std::lock_guard<std::mutex> lock(state.mutex);
    // A non-zero index must be the key of a membership that still exists; zero asks for a new one.
    if (*TaskIndex != 0 && state.members.find(*TaskIndex) == state.members.end()) {
        return Fail(ERROR_INVALID_TASK_INDEX, HANDLE{nullptr});
    }
    const std::uintptr_t key = state.nextHandle;
    state.nextHandle += 4;
    state.members[key] = Membership{GetCurrentThreadId(), TaskName};
    // The key serves as both handle and index. The first join with index 0 gets 0xA0000 back, and
    // another thread can pass that value on to join with it.
    if (*TaskIndex == 0) {
        *TaskIndex = static_cast<DWORD>(key);
    }
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<HANDLE>(key);
}

BOOL WINAPI AvRevertMmThreadCharacteristics(HANDLE AvrtHandle)
{
    AvrtState& state = Avrt();
    std::lock_guard<std::mutex> lock(state.mutex);
    const auto it = state.members.find(reinterpret_cast<std::uintptr_t>(AvrtHandle));
    // A membership can be given back only by the thread that joined.
    if (it == state.members.end() || it->second.threadId != GetCurrentThreadId()) {
        return Fail(ERROR_INVALID_HANDLE, FALSE);
    }
    state.members.erase(it);
    return TRUE;
}

namespace WinSim {

std::optional<std::wstring> MmThreadTask(std::uint32_t threadId)
{
    AvrtState& state = Avrt();
    std::lock_guard<std::mutex> lock(state.mutex);
    // Keys grow with each join and the map is ordered, so a thread that joined twice reports its
    // oldest remaining task.
    for (const auto& member : state.members) {
        if (member.second.threadId == threadId) {
            return member.second.task;
        }
    }
    return std::nullopt;
}

// Counts memberships, not threads: one thread that joined twice counts as two.
int MmThreadMembers()
{
    AvrtState& state = Avrt();
    std::lock_guard<std::mutex> lock(state.mutex);
    return static_cast<int>(state.members.size());
}

} // namespace WinSim
