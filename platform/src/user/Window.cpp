// Window classes and windows: classes, creating and destroying windows, their values, their procedures.
#include "user/State.h"

#include "Runtime.h"

#include <cstring>
#include <cwctype>
#include <string>

namespace winsim {
namespace user {
namespace {

// Keeps the window classes and the live windows, both behind the state mutex, and carries a window
// from creation to destruction. A class is registered first and found again by name or atom
// together with its instance. Creating a window copies the class's procedure and extra size into a
// new entry tied to the calling thread's queue, then runs the creation messages; destroying it
// runs the closing messages before the entry goes. Procedures are reached through CallWindow,
// which takes the mutex itself, so code that sends a message must have released it first.
struct WindowClass {
    std::wstring name;
    HINSTANCE instance = nullptr;
    WNDPROC proc = nullptr;
    UINT style = 0;
    int wndExtra = 0;
    ATOM atom = 0;
};

// The classes and the next window handle; guarded by the state mutex.
struct Classes {
    std::vector<WindowClass> list;
    // Counts up by 4 per window: 0x20000, 0x20004 and so on. The start lies above HWND_BROADCAST
    // (0xFFFF), so no early handle is mistaken for it.
    std::uintptr_t nextWindow = 0x20000;
};

// Never destroyed, as the state.
Classes& GetClasses()
{
    static Classes* classes = new Classes;
    return *classes;
}

// A class name argument may carry an atom in place of a pointer. This must be tested before the
// name is read as a string.
bool IsAtom(LPCWSTR name) { return reinterpret_cast<std::uintptr_t>(name) < 0x10000; }

// Ignores case, so "Panel" matches "PANEL"; `b` must be a real string, not an atom.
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

// The instance must match exactly, so two instances can each own a class of the same name. The
// result points into the class list: use it only with the mutex held and before the list gains or
// loses an entry.
WindowClass* FindClassLocked(LPCWSTR name, HINSTANCE instance)
{
    if (name == nullptr) {
        return nullptr;
    }
    for (auto& cls : GetClasses().list) {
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

// Entered and left with `lock` held, but released while the procedures run, so pointers and
// iterators into the state don't survive the call. Only the thread that owns the window may
// destroy it.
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
    // A procedure that calls DestroyWindow again from its own WM_DESTROY ends here, so the closing
    // messages aren't repeated.
    if (window->destroying) {
        return TRUE;
    }
    window->destroying = true;
    // The handles are gathered first because each recursive call erases from the map and releases
    // the lock, which would break a running iteration.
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
    // Erased last, since CallWindow needs the entry to find the procedure, and by handle, since
    // the map may have changed while the lock was open.
    state.windows.erase(hwnd);
    return TRUE;
}

} // namespace

State& GetState()
{
    static State* state = new State;
    return *state;
}

// The pointer stays good while other windows come and go, but only as long as the mutex is held.
Window* FindWindowLocked(State& state, HWND hwnd)
{
    auto it = state.windows.find(hwnd);
    return it == state.windows.end() ? nullptr : &it->second;
}

bool IsTopLevel(const Window& window) { return window.parent == nullptr && !window.messageOnly; }

// The procedure is looked up for each message, so one replaced through GWLP_WNDPROC serves from
// the next message on. It runs on the calling thread.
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

BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

bool Faulted(const char* call)
{
    if (auto code = TakeFault(call)) {
        SetLastError(static_cast<DWORD>(*code));
        return true;
    }
    return false;
}

} // namespace user
} // namespace winsim

using namespace winsim::user;

ATOM WINAPI RegisterClassExW(const WNDCLASSEXW* lpwcx)
{
    // The atom test comes before the first character is read, as an atom is no readable address.
    if (lpwcx == nullptr || lpwcx->cbSize != sizeof(WNDCLASSEXW) || lpwcx->lpfnWndProc == nullptr ||
        lpwcx->lpszClassName == nullptr || IsAtom(lpwcx->lpszClassName) || lpwcx->lpszClassName[0] == L'\0' ||
        lpwcx->cbWndExtra < 0 || lpwcx->cbClsExtra < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Reached only with valid arguments, so a malformed call doesn't use up an injected failure.
    if (Faulted("RegisterClassExW")) {
        return 0;
    }
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (FindClassLocked(lpwcx->lpszClassName, lpwcx->hInstance) != nullptr) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    // The lowest free atom of the application range.
    ATOM atom = 0xC000;
    // Rescans the list for each candidate: with 0xC000 and 0xC001 taken, the third pass settles on
    // 0xC002. The check at 0xFFFF keeps the 16-bit atom from wrapping to 0.
    for (bool taken = true; taken;) {
        taken = false;
        for (const auto& cls : GetClasses().list) {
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
    GetClasses().list.push_back(cls);
    return atom;
}

BOOL WINAPI UnregisterClassW(LPCWSTR lpClassName, HINSTANCE hInstance)
{
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    WindowClass* cls = FindClassLocked(lpClassName, hInstance);
    if (cls == nullptr) {
        return Fail(ERROR_CLASS_DOES_NOT_EXIST);
    }
    // Windows remember their class by atom, and a freed atom is handed out again. Refusing here
    // keeps a live window from seeming to belong to a later class.
    for (const auto& entry : state.windows) {
        if (entry.second.classAtom == cls->atom) {
            return Fail(ERROR_CLASS_HAS_WINDOWS);
        }
    }
    auto& classes = GetClasses().list;
    // `cls` points into this vector, so the difference is its index; it must not be used after the
    // erase.
    classes.erase(classes.begin() + (cls - classes.data()));
    return TRUE;
}

HWND WINAPI CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle, int X, int Y,
                            int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance, LPVOID lpParam)
{
    if (Faulted("CreateWindowExW")) {
        return nullptr;
    }
    State& state = GetState();
    const std::shared_ptr<Queue>& queue = CurrentQueue();
    HWND hwnd = nullptr;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        WindowClass* cls = FindClassLocked(lpClassName, hInstance);
        if (cls == nullptr) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        // HWND_MESSAGE is a marker, not a window, so it isn't looked up. It is stored as a flag
        // with a null parent, and the flag keeps IsTopLevel from counting the window.
        bool messageOnly = hWndParent == HWND_MESSAGE;
        if (hWndParent != nullptr && !messageOnly && FindWindowLocked(state, hWndParent) == nullptr) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        hwnd = reinterpret_cast<HWND>(GetClasses().nextWindow);
        GetClasses().nextWindow += 4;
        Window window;
        window.queue = queue;
        window.proc = cls->proc;
        window.classAtom = cls->atom;
        window.parent = messageOnly ? nullptr : hWndParent;
        window.messageOnly = messageOnly;
        window.instance = hInstance;
        // The menu argument doubles as the window's id, read back through GWLP_ID.
        window.id = reinterpret_cast<LONG_PTR>(hMenu);
        window.extra.assign(static_cast<std::size_t>(cls->wndExtra), 0);
        // The entry must exist before WM_NCCREATE: CallWindow would otherwise return 0, which
        // counts as a refusal.
        state.windows.emplace(hwnd, std::move(window));
    }

    // Lives on this stack frame, so a procedure may use the pointer only during the two creation
    // messages.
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
    // A zero from WM_NCCREATE refuses the window and WM_CREATE is then skipped; from WM_CREATE
    // only -1 refuses, and 0 means success.
    if (CallWindow(hwnd, WM_NCCREATE, 0, createParam) == FALSE || CallWindow(hwnd, WM_CREATE, 0, createParam) == -1) {
        std::unique_lock<std::mutex> lock(state.mutex);
        DestroyLocked(lock, hwnd);
        // Set after the destruction, whose procedures may have changed the last error.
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
        thread = QueueThreadId(*window->queue);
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
        // A procedure that passes WM_NCCREATE on to here lets creation proceed; the 0 of the
        // default case would refuse it.
        return TRUE;
    case WM_CLOSE:
        DestroyWindow(hWnd);
        return 0;
    default:
        return 0;
    }
}

// Calls the given procedure directly, without looking up the window, so a replacement procedure
// can pass messages to the one it displaced.
LRESULT WINAPI CallWindowProcW(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    return lpPrevWndFunc ? lpPrevWndFunc(hWnd, Msg, wParam, lParam) : 0;
}

namespace {

// Covers the values held as a plain LONG_PTR; null sends the caller on to the extra bytes. The
// pointer is good only under the mutex.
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
    // Cleared because 0 is also a legitimate previous value; the last error tells it from a
    // failure.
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
        // Copied bytewise because the offset need not be aligned. With 16 extra bytes and an
        // 8-byte LONG_PTR, offsets 0 to 8 pass the bounds check and 9 fails.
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
    // Registration refuses a null procedure as well, so CallWindow's null case stands for a window
    // that is gone.
    if (nIndex == GWLP_WNDPROC && dwNewLong == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return AccessWindowLong(hWnd, nIndex, &dwNewLong);
}

namespace WinSim {

// Counts the windows of all threads, message-only and child windows included; one being destroyed
// counts until its closing messages have returned.
int LiveWindowCount()
{
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    return static_cast<int>(state.windows.size());
}

} // namespace WinSim
