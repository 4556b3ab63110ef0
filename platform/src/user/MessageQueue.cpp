// The threads' message queues: posting, sending, retrieving and dispatching messages.
//
// A queue ends with its thread, and releases whoever waits on a message sent to it.
#include "user/State.h"

#include "Runtime.h"

#include <winsim/winsim_pump.h>

#include <WinSim/User.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <thread>

namespace winsim {
namespace user {

// A message sent from one thread to a window of another: the owner runs it
// during its next retrieval call while the sender waits.
struct SentMessage {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    std::shared_ptr<Queue> sender;
    LRESULT result = 0;
    bool done = false;
};

struct Queue {
    std::deque<MSG> posted;
    std::deque<std::shared_ptr<SentMessage>> sent;
    bool quitPosted = false;
    int quitCode = 0;
    bool alive = true;
    DWORD threadId = 0;
    // Signalled (with the state mutex) whenever something arrives.
    std::condition_variable changed;

    // The event loop's wake callback; its own lock, so that it is never
    // called with the state mutex held.
    std::mutex wakeMutex;
    std::function<void()> wake;
};

namespace {

const std::chrono::steady_clock::time_point g_start = std::chrono::steady_clock::now();

DWORD TickNow()
{
    return static_cast<DWORD>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - g_start).count());
}

void FinishSentLocked(SentMessage& sent, LRESULT result)
{
    sent.result = result;
    sent.done = true;
    if (sent.sender) {
        sent.sender->changed.notify_all();
    }
}

// The threads' queues, by thread id (ids are never reused). A queue stays
// here until its thread ends, and the platform's state never goes, so a
// queue lasts as long as the platform does for whoever reaches it: on the
// main thread that includes the cleanup run at exit, after the thread's own
// objects are destroyed. Its own lock, taken after the state mutex or alone.
struct Queues {
    std::mutex mutex;
    std::map<DWORD, std::shared_ptr<Queue>> byThread;
};

Queues& GetQueues()
{
    static Queues* queues = new Queues;
    return *queues;
}

// The thread that loaded the platform: the process's main thread. Its
// objects of thread storage are destroyed before the process runs its exit
// cleanup, during which the thread is still running on it; so its queue
// and windows end with the process, not with those objects.
const std::thread::id g_mainThread = std::this_thread::get_id();

// Set once the thread's queue has ended (plain data, readable however late).
thread_local bool t_queueEnded = false;

// Ends the calling thread's queue when the thread ends: its windows go
// with it and anyone waiting on a message sent to it is released.
class ThreadEnd {
public:
    void Arm() { m_armed = true; }

    ~ThreadEnd()
    {
        if (std::this_thread::get_id() == g_mainThread) {
            return;
        }
        t_queueEnded = true;
        if (!m_armed) {
            return;
        }
        std::shared_ptr<Queue> queue;
        {
            Queues& queues = GetQueues();
            std::lock_guard<std::mutex> lock(queues.mutex);
            auto it = queues.byThread.find(GetCurrentThreadId());
            if (it == queues.byThread.end()) {
                return;
            }
            queue = std::move(it->second);
            queues.byThread.erase(it);
        }
        State& state = GetState();
        std::lock_guard<std::mutex> lock(state.mutex);
        queue->alive = false;
        for (auto it = state.windows.begin(); it != state.windows.end();) {
            if (it->second.queue == queue) {
                it = state.windows.erase(it);
            } else {
                ++it;
            }
        }
        for (auto& sent : queue->sent) {
            FinishSentLocked(*sent, 0);
        }
        queue->sent.clear();
        queue->posted.clear();
    }

private:
    bool m_armed = false;
};

thread_local ThreadEnd t_threadEnd;

} // namespace

// The calling thread's queue, made on first use. Callable with the state
// mutex held.
std::shared_ptr<Queue> CurrentQueue()
{
    const DWORD self = GetCurrentThreadId();
    Queues& queues = GetQueues();
    std::lock_guard<std::mutex> lock(queues.mutex);
    auto it = queues.byThread.find(self);
    if (it != queues.byThread.end()) {
        return it->second;
    }
    auto queue = std::make_shared<Queue>();
    queue->threadId = self;
    if (t_queueEnded) {
        // Reached from the thread's last destructors: nothing arrives any
        // more.
        queue->alive = false;
        return queue;
    }
    queues.byThread.emplace(self, queue);
    t_threadEnd.Arm();
    return queue;
}

void Wake(const std::shared_ptr<Queue>& queue)
{
    std::lock_guard<std::mutex> lock(queue->wakeMutex);
    if (queue->wake) {
        queue->wake();
    }
}

DWORD QueueThreadId(const Queue& queue) { return queue.threadId; }

namespace {

// Runs the messages other threads sent to this thread's windows. Called and
// returns with `lock` held.
void RunSentLocked(const std::shared_ptr<Queue>& queue, std::unique_lock<std::mutex>& lock)
{
    while (!queue->sent.empty()) {
        std::shared_ptr<SentMessage> sent = queue->sent.front();
        queue->sent.pop_front();
        lock.unlock();
        LRESULT result = CallWindow(sent->hwnd, sent->message, sent->wParam, sent->lParam);
        lock.lock();
        FinishSentLocked(*sent, result);
    }
}

} // namespace

bool PostLocked(const std::shared_ptr<Queue>& queue, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!queue->alive) {
        return false;
    }
    MSG msg{};
    msg.hwnd = hwnd;
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    msg.time = TickNow();
    queue->posted.push_back(msg);
    queue->changed.notify_all();
    return true;
}

namespace {

bool Matches(const MSG& msg, HWND filter, UINT low, UINT high)
{
    if (filter == reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1))) {
        if (msg.hwnd != nullptr) {
            return false;
        }
    } else if (filter != nullptr && msg.hwnd != filter) {
        return false;
    }
    if (low == 0 && high == 0) {
        return true;
    }
    return msg.message >= low && msg.message <= high;
}

enum class Retrieved { Message, Quit, Nothing, BadWindow };

Retrieved Retrieve(LPMSG out, HWND filter, UINT low, UINT high, bool remove, bool wait)
{
    State& state = GetState();
    const std::shared_ptr<Queue>& queue = CurrentQueue();
    std::unique_lock<std::mutex> lock(state.mutex);
    for (;;) {
        RunSentLocked(queue, lock);
        if (filter != nullptr && filter != reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1)) &&
            FindWindowLocked(state, filter) == nullptr) {
            return Retrieved::BadWindow;
        }
        for (auto it = queue->posted.begin(); it != queue->posted.end();) {
            if (it->hwnd != nullptr && FindWindowLocked(state, it->hwnd) == nullptr) {
                it = queue->posted.erase(it); // its window is gone
                continue;
            }
            if (!Matches(*it, filter, low, high)) {
                ++it;
                continue;
            }
            *out = *it;
            if (remove) {
                queue->posted.erase(it);
            }
            return Retrieved::Message;
        }
        if (queue->quitPosted) {
            *out = MSG{};
            out->message = WM_QUIT;
            out->wParam = static_cast<WPARAM>(queue->quitCode);
            out->time = TickNow();
            if (remove) {
                queue->quitPosted = false;
            }
            return Retrieved::Quit;
        }
        if (!wait) {
            return Retrieved::Nothing;
        }
        queue->changed.wait(lock);
    }
}

} // namespace
} // namespace user
} // namespace winsim

using namespace winsim::user;

void winsim::SetMessageQueueWake(std::function<void()> wake)
{
    std::shared_ptr<Queue> queue = CurrentQueue();
    bool waiting = false;
    {
        std::lock_guard<std::mutex> lock(queue->wakeMutex);
        queue->wake = std::move(wake);
        if (queue->wake) {
            State& state = GetState();
            std::lock_guard<std::mutex> stateLock(state.mutex);
            waiting = !queue->posted.empty() || !queue->sent.empty() || queue->quitPosted;
        }
    }
    if (waiting) {
        Wake(queue);
    }
}

BOOL WINAPI PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    if (Faulted("PostMessageW")) {
        return FALSE;
    }
    State& state = GetState();
    std::vector<std::shared_ptr<Queue>> woken;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (hWnd == nullptr) {
            const std::shared_ptr<Queue>& queue = CurrentQueue();
            PostLocked(queue, nullptr, Msg, wParam, lParam);
            woken.push_back(queue);
        } else if (hWnd == HWND_BROADCAST) {
            for (auto& [hwnd, window] : state.windows) {
                if (IsTopLevel(window) && PostLocked(window.queue, hwnd, Msg, wParam, lParam)) {
                    woken.push_back(window.queue);
                }
            }
        } else {
            Window* window = FindWindowLocked(state, hWnd);
            if (window == nullptr) {
                return Fail(ERROR_INVALID_WINDOW_HANDLE);
            }
            if (!PostLocked(window->queue, hWnd, Msg, wParam, lParam)) {
                return Fail(ERROR_INVALID_WINDOW_HANDLE);
            }
            woken.push_back(window->queue);
        }
    }
    for (const auto& queue : woken) {
        Wake(queue);
    }
    return TRUE;
}

namespace {

// Sends to one window: directly on its own thread, otherwise through the
// owner's queue, running what others send to this thread while waiting.
LRESULT SendOne(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    State& state = GetState();
    const std::shared_ptr<Queue>& self = CurrentQueue();
    std::shared_ptr<Queue> target;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        Window* window = FindWindowLocked(state, hwnd);
        if (window == nullptr) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        target = window->queue;
    }
    if (target == self) {
        return CallWindow(hwnd, message, wParam, lParam);
    }
    auto sent = std::make_shared<SentMessage>();
    sent->hwnd = hwnd;
    sent->message = message;
    sent->wParam = wParam;
    sent->lParam = lParam;
    sent->sender = self;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (!target->alive) {
            return 0;
        }
        target->sent.push_back(sent);
        target->changed.notify_all();
    }
    Wake(target);
    std::unique_lock<std::mutex> lock(state.mutex);
    for (;;) {
        RunSentLocked(self, lock);
        if (sent->done) {
            return sent->result;
        }
        self->changed.wait(lock);
    }
}

} // namespace

LRESULT WINAPI SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    if (hWnd != HWND_BROADCAST) {
        return SendOne(hWnd, Msg, wParam, lParam);
    }
    std::vector<HWND> targets;
    {
        State& state = GetState();
        std::lock_guard<std::mutex> lock(state.mutex);
        for (auto& [hwnd, window] : state.windows) {
            if (IsTopLevel(window)) {
                targets.push_back(hwnd);
            }
        }
    }
    for (HWND hwnd : targets) {
        SendOne(hwnd, Msg, wParam, lParam);
    }
    return 0;
}

void WINAPI PostQuitMessage(int nExitCode)
{
    State& state = GetState();
    const std::shared_ptr<Queue>& queue = CurrentQueue();
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        queue->quitPosted = true;
        queue->quitCode = nExitCode;
        queue->changed.notify_all();
    }
    Wake(queue);
}

BOOL WINAPI PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg)
{
    if (lpMsg == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    switch (Retrieve(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, (wRemoveMsg & PM_REMOVE) != 0, false)) {
    case Retrieved::Message:
    case Retrieved::Quit:
        return TRUE;
    case Retrieved::BadWindow:
        return Fail(ERROR_INVALID_WINDOW_HANDLE);
    case Retrieved::Nothing:
        break;
    }
    return FALSE;
}

BOOL WINAPI GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax)
{
    if (lpMsg == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    switch (Retrieve(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, true, true)) {
    case Retrieved::Message:
        return TRUE;
    case Retrieved::Quit:
        return FALSE;
    case Retrieved::BadWindow:
    case Retrieved::Nothing:
        break;
    }
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
}

BOOL WINAPI TranslateMessage(const MSG*)
{
    // No keyboard: there are never character messages to make.
    return FALSE;
}

LRESULT WINAPI DispatchMessageW(const MSG* lpMsg)
{
    if (lpMsg == nullptr || lpMsg->hwnd == nullptr) {
        return 0;
    }
    {
        State& state = GetState();
        std::lock_guard<std::mutex> lock(state.mutex);
        Window* window = FindWindowLocked(state, lpMsg->hwnd);
        if (window == nullptr) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        if (window->queue != CurrentQueue()) {
            SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
            return 0;
        }
    }
    return CallWindow(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

namespace WinSim {

int PendingMessageCount()
{
    State& state = GetState();
    const std::shared_ptr<Queue>& queue = CurrentQueue();
    std::lock_guard<std::mutex> lock(state.mutex);
    return static_cast<int>(queue->posted.size());
}

} // namespace WinSim
