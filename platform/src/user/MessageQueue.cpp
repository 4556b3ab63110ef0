// The user services: window classes, windows, one message queue per thread,
// and device-change registrations.
//
// One mutex guards all of it; window procedures and wake callbacks are
// always called with it released, so they may call back in freely.
#include "DeviceChange.h"

#include "Runtime.h"

#include <WinSim/User.h>
#include <winsim/dbt.h>
#include <winsim/winsim_pump.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <cwctype>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace winsim {
namespace {

struct Queue;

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

struct WindowClass {
    std::wstring name;
    HINSTANCE instance = nullptr;
    WNDPROC proc = nullptr;
    UINT style = 0;
    int wndExtra = 0;
    ATOM atom = 0;
};

struct Window {
    std::shared_ptr<Queue> queue;
    WNDPROC proc = nullptr;
    ATOM classAtom = 0;
    HWND parent = nullptr;
    bool messageOnly = false;
    HINSTANCE instance = nullptr;
    LONG_PTR id = 0;
    LONG_PTR userData = 0;
    std::vector<unsigned char> extra;
    bool destroying = false;
};

struct Registration {
    HDEVNOTIFY handle;
    HWND window;
    GUID classGuid;
};

struct State {
    std::mutex mutex;
    std::vector<WindowClass> classes;
    std::map<HWND, Window> windows;
    std::vector<Registration> registrations;
    std::uintptr_t nextWindow = 0x20000;
    std::uintptr_t nextNotification = 0x7a0000;
    // The broadcast records device messages point to, one per interface
    // class, kept for the life of the process: a queued message may be
    // retrieved long after its registration is gone.
    std::vector<std::unique_ptr<DEV_BROADCAST_DEVICEINTERFACE_W>> records;
};

// Never destroyed: threads that end during process exit still reach it.
State& GetState()
{
    static State* state = new State;
    return *state;
}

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
    void Arm() { armed_ = true; }

    ~ThreadEnd()
    {
        if (std::this_thread::get_id() == g_mainThread) {
            return;
        }
        t_queueEnded = true;
        if (!armed_) {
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
    bool armed_ = false;
};

thread_local ThreadEnd t_threadEnd;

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

bool IsAtom(LPCWSTR name) { return reinterpret_cast<std::uintptr_t>(name) < 0x10000; }

bool SameClassName(const std::wstring& a, LPCWSTR b)
{
    std::size_t length = std::wcslen(b);
    if (a.size() != length) {
        return false;
    }
    for (std::size_t i = 0; i < length; ++i) {
        if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i]))) {
            return false;
        }
    }
    return true;
}

WindowClass* FindClassLocked(State& state, LPCWSTR name, HINSTANCE instance)
{
    if (name == nullptr) {
        return nullptr;
    }
    for (auto& cls : state.classes) {
        if (cls.instance != instance) {
            continue;
        }
        if (IsAtom(name) ? cls.atom == static_cast<ATOM>(reinterpret_cast<std::uintptr_t>(name))
                         : SameClassName(cls.name, name)) {
            return &cls;
        }
    }
    return nullptr;
}

Window* FindWindowLocked(State& state, HWND hwnd)
{
    auto it = state.windows.find(hwnd);
    return it == state.windows.end() ? nullptr : &it->second;
}

bool IsTopLevel(const Window& window) { return window.parent == nullptr && !window.messageOnly; }

// Calls the window's procedure with the state mutex released; 0 when the
// window is gone.
LRESULT CallWindow(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    WNDPROC proc = nullptr;
    {
        State& state = GetState();
        std::lock_guard<std::mutex> lock(state.mutex);
        if (Window* window = FindWindowLocked(state, hwnd)) {
            proc = window->proc;
        }
    }
    return proc ? proc(hwnd, message, wParam, lParam) : 0;
}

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

// The record a device message of this class points to.
LPARAM RecordLocked(State& state, const GUID& classGuid)
{
    for (auto& record : state.records) {
        if (record->dbcc_classguid == classGuid) {
            return reinterpret_cast<LPARAM>(record.get());
        }
    }
    auto record = std::make_unique<DEV_BROADCAST_DEVICEINTERFACE_W>();
    std::memset(record.get(), 0, sizeof(DEV_BROADCAST_DEVICEINTERFACE_W));
    record->dbcc_size = sizeof(DEV_BROADCAST_DEVICEINTERFACE_W);
    record->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    record->dbcc_classguid = classGuid;
    state.records.push_back(std::move(record));
    return reinterpret_cast<LPARAM>(state.records.back().get());
}

BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

// Takes an injected failure of `call`: sets the last error and reports it.
bool Faulted(const char* call)
{
    if (auto code = TakeFault(call)) {
        SetLastError(static_cast<DWORD>(*code));
        return true;
    }
    return false;
}

BOOL DestroyLocked(std::unique_lock<std::mutex>& lock, HWND hwnd);

} // namespace

void SetMessageQueueWake(std::function<void()> wake)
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

void PostDeviceChange(WPARAM event)
{
    State& state = GetState();
    std::vector<std::shared_ptr<Queue>> woken;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        std::vector<HWND> done;
        auto post = [&](HWND hwnd, Window& window, LPARAM lParam) {
            for (HWND seen : done) {
                if (seen == hwnd) {
                    return;
                }
            }
            done.push_back(hwnd);
            if (PostLocked(window.queue, hwnd, WM_DEVICECHANGE, event, lParam)) {
                woken.push_back(window.queue);
            }
        };
        if (event == DBT_DEVNODES_CHANGED) {
            for (auto& [hwnd, window] : state.windows) {
                if (IsTopLevel(window)) {
                    post(hwnd, window, 0);
                }
            }
        } else {
            for (const auto& registration : state.registrations) {
                if (Window* window = FindWindowLocked(state, registration.window)) {
                    post(registration.window, *window, RecordLocked(state, registration.classGuid));
                }
            }
        }
    }
    for (const auto& queue : woken) {
        Wake(queue);
    }
}

namespace {

BOOL DestroyLocked(std::unique_lock<std::mutex>& lock, HWND hwnd)
{
    State& state = GetState();
    Window* window = FindWindowLocked(state, hwnd);
    if (window == nullptr) {
        return Fail(ERROR_INVALID_WINDOW_HANDLE);
    }
    if (window->queue != CurrentQueue()) {
        return Fail(ERROR_ACCESS_DENIED);
    }
    if (window->destroying) {
        return TRUE;
    }
    window->destroying = true;
    std::vector<HWND> children;
    for (auto& [child, other] : state.windows) {
        if (other.parent == hwnd) {
            children.push_back(child);
        }
    }
    for (HWND child : children) {
        DestroyLocked(lock, child);
    }
    lock.unlock();
    CallWindow(hwnd, WM_DESTROY, 0, 0);
    CallWindow(hwnd, WM_NCDESTROY, 0, 0);
    lock.lock();
    state.windows.erase(hwnd);
    return TRUE;
}

} // namespace
} // namespace winsim

using namespace winsim;

ATOM WINAPI RegisterClassExW(const WNDCLASSEXW* lpwcx)
{
    if (lpwcx == nullptr || lpwcx->cbSize != sizeof(WNDCLASSEXW) || lpwcx->lpfnWndProc == nullptr ||
        lpwcx->lpszClassName == nullptr || IsAtom(lpwcx->lpszClassName) || lpwcx->lpszClassName[0] == L'\0' ||
        lpwcx->cbWndExtra < 0 || lpwcx->cbClsExtra < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (Faulted("RegisterClassExW")) {
        return 0;
    }
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (FindClassLocked(state, lpwcx->lpszClassName, lpwcx->hInstance) != nullptr) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    // The lowest free atom of the application range.
    ATOM atom = 0xC000;
    for (bool taken = true; taken;) {
        taken = false;
        for (const auto& cls : state.classes) {
            if (cls.atom == atom) {
                taken = true;
            }
        }
        if (taken) {
            if (atom == 0xFFFF) {
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return 0;
            }
            ++atom;
        }
    }
    WindowClass cls;
    cls.name = lpwcx->lpszClassName;
    cls.instance = lpwcx->hInstance;
    cls.proc = lpwcx->lpfnWndProc;
    cls.style = lpwcx->style;
    cls.wndExtra = lpwcx->cbWndExtra;
    cls.atom = atom;
    state.classes.push_back(cls);
    return atom;
}

BOOL WINAPI UnregisterClassW(LPCWSTR lpClassName, HINSTANCE hInstance)
{
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    WindowClass* cls = FindClassLocked(state, lpClassName, hInstance);
    if (cls == nullptr) {
        return Fail(ERROR_CLASS_DOES_NOT_EXIST);
    }
    for (const auto& entry : state.windows) {
        if (entry.second.classAtom == cls->atom) {
            return Fail(ERROR_CLASS_HAS_WINDOWS);
        }
    }
    state.classes.erase(state.classes.begin() + (cls - state.classes.data()));
    return TRUE;
}

HWND WINAPI CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle, int X, int Y,
                            int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance,
                            LPVOID lpParam)
{
    if (Faulted("CreateWindowExW")) {
        return nullptr;
    }
    State& state = GetState();
    const std::shared_ptr<Queue>& queue = CurrentQueue();
    HWND hwnd = nullptr;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        WindowClass* cls = FindClassLocked(state, lpClassName, hInstance);
        if (cls == nullptr) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        bool messageOnly = hWndParent == HWND_MESSAGE;
        if (hWndParent != nullptr && !messageOnly && FindWindowLocked(state, hWndParent) == nullptr) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        hwnd = reinterpret_cast<HWND>(state.nextWindow);
        state.nextWindow += 4;
        Window window;
        window.queue = queue;
        window.proc = cls->proc;
        window.classAtom = cls->atom;
        window.parent = messageOnly ? nullptr : hWndParent;
        window.messageOnly = messageOnly;
        window.instance = hInstance;
        window.id = reinterpret_cast<LONG_PTR>(hMenu);
        window.extra.assign(static_cast<std::size_t>(cls->wndExtra), 0);
        state.windows.emplace(hwnd, std::move(window));
    }

    CREATESTRUCTW create{};
    create.lpCreateParams = lpParam;
    create.hInstance = hInstance;
    create.hMenu = hMenu;
    create.hwndParent = hWndParent;
    create.cy = nHeight;
    create.cx = nWidth;
    create.y = Y;
    create.x = X;
    create.style = static_cast<LONG>(dwStyle);
    create.lpszName = lpWindowName;
    create.lpszClass = lpClassName;
    create.dwExStyle = dwExStyle;
    LPARAM createParam = reinterpret_cast<LPARAM>(&create);
    if (CallWindow(hwnd, WM_NCCREATE, 0, createParam) == FALSE || CallWindow(hwnd, WM_CREATE, 0, createParam) == -1) {
        std::unique_lock<std::mutex> lock(state.mutex);
        DestroyLocked(lock, hwnd);
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return hwnd;
}

BOOL WINAPI DestroyWindow(HWND hWnd)
{
    std::unique_lock<std::mutex> lock(GetState().mutex);
    return DestroyLocked(lock, hWnd);
}

BOOL WINAPI IsWindow(HWND hWnd)
{
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    return FindWindowLocked(state, hWnd) != nullptr ? TRUE : FALSE;
}

DWORD WINAPI GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId)
{
    DWORD thread = 0;
    {
        State& state = GetState();
        std::lock_guard<std::mutex> lock(state.mutex);
        Window* window = FindWindowLocked(state, hWnd);
        if (window == nullptr) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        thread = window->queue->threadId;
    }
    if (lpdwProcessId != nullptr) {
        *lpdwProcessId = GetCurrentProcessId();
    }
    return thread;
}

LRESULT WINAPI DefWindowProcW(HWND hWnd, UINT Msg, WPARAM, LPARAM)
{
    switch (Msg) {
    case WM_NCCREATE:
        return TRUE;
    case WM_CLOSE:
        DestroyWindow(hWnd);
        return 0;
    default:
        return 0;
    }
}

LRESULT WINAPI CallWindowProcW(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    return lpPrevWndFunc ? lpPrevWndFunc(hWnd, Msg, wParam, lParam) : 0;
}

namespace {

LONG_PTR* WindowLongLocked(Window& window, int index)
{
    switch (index) {
    case GWLP_USERDATA:
        return &window.userData;
    case GWLP_ID:
        return &window.id;
    default:
        return nullptr;
    }
}

// Reads or writes one window value; `write` null reads.
LONG_PTR AccessWindowLong(HWND hwnd, int index, const LONG_PTR* write)
{
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    Window* window = FindWindowLocked(state, hwnd);
    if (window == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    SetLastError(ERROR_SUCCESS);
    LONG_PTR previous = 0;
    if (index == GWLP_WNDPROC) {
        previous = reinterpret_cast<LONG_PTR>(window->proc);
        if (write) {
            window->proc = reinterpret_cast<WNDPROC>(*write);
        }
    } else if (index == GWLP_HINSTANCE) {
        previous = reinterpret_cast<LONG_PTR>(window->instance);
        if (write) {
            window->instance = reinterpret_cast<HINSTANCE>(*write);
        }
    } else if (LONG_PTR* slot = WindowLongLocked(*window, index)) {
        previous = *slot;
        if (write) {
            *slot = *write;
        }
    } else if (index >= 0 && static_cast<std::size_t>(index) + sizeof(LONG_PTR) <= window->extra.size()) {
        std::memcpy(&previous, window->extra.data() + index, sizeof(LONG_PTR));
        if (write) {
            std::memcpy(window->extra.data() + index, write, sizeof(LONG_PTR));
        }
    } else {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    return previous;
}

} // namespace

LONG_PTR WINAPI GetWindowLongPtrW(HWND hWnd, int nIndex) { return AccessWindowLong(hWnd, nIndex, nullptr); }

LONG_PTR WINAPI SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong)
{
    if (nIndex == GWLP_WNDPROC && dwNewLong == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return AccessWindowLong(hWnd, nIndex, &dwNewLong);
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

HDEVNOTIFY WINAPI RegisterDeviceNotificationW(HANDLE hRecipient, LPVOID NotificationFilter, DWORD Flags)
{
    if (Faulted("RegisterDeviceNotificationW")) {
        return nullptr;
    }
    const auto* header = static_cast<const DEV_BROADCAST_HDR*>(NotificationFilter);
    if ((Flags & DEVICE_NOTIFY_SERVICE_HANDLE) != 0 || header == nullptr ||
        header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE ||
        header->dbch_size < offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name)) {
        // Only window recipients and device-interface filters are served.
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const auto* filter = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(NotificationFilter);
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    HWND window = static_cast<HWND>(hRecipient);
    if (FindWindowLocked(state, window) == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    Registration registration;
    registration.handle = reinterpret_cast<HDEVNOTIFY>(state.nextNotification);
    state.nextNotification += 8;
    registration.window = window;
    registration.classGuid =
        (Flags & DEVICE_NOTIFY_ALL_INTERFACE_CLASSES) != 0 ? KSCATEGORY_AUDIO : filter->dbcc_classguid;
    state.registrations.push_back(registration);
    return registration.handle;
}

BOOL WINAPI UnregisterDeviceNotification(HDEVNOTIFY Handle)
{
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    for (auto it = state.registrations.begin(); it != state.registrations.end(); ++it) {
        if (it->handle == Handle) {
            state.registrations.erase(it);
            return TRUE;
        }
    }
    return Fail(ERROR_INVALID_HANDLE);
}

namespace WinSim {

void BroadcastDeviceChange(WPARAM event) { winsim::PostDeviceChange(event); }

int DeviceNotificationCount()
{
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    return static_cast<int>(state.registrations.size());
}

int LiveWindowCount()
{
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    return static_cast<int>(state.windows.size());
}

int PendingMessageCount()
{
    State& state = GetState();
    const std::shared_ptr<Queue>& queue = CurrentQueue();
    std::lock_guard<std::mutex> lock(state.mutex);
    return static_cast<int>(queue->posted.size());
}

} // namespace WinSim
