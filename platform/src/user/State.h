// What the parts of the user services share: the state mutex, the windows, the threads' queues.
//
// One mutex guards all of their state; window procedures and wake callbacks are always called with
// it released, so they may call back in freely.
#pragma once

#include <winsim/windows.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace winsim {
namespace user {

struct Queue; // a thread's message queue (MessageQueue.cpp)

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

struct State {
    std::mutex mutex;
    std::map<HWND, Window> windows;
};

// Never destroyed: threads that end during process exit still reach it.
State& GetState();

// With the state mutex held.
Window* FindWindowLocked(State& state, HWND hwnd);
bool IsTopLevel(const Window& window);
// Calls the window's procedure with the state mutex released; 0 when the
// window is gone.
LRESULT CallWindow(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// The calling thread's queue, made on first use. Callable with the state
// mutex held.
std::shared_ptr<Queue> CurrentQueue();
DWORD QueueThreadId(const Queue& queue);
// Posts a message to the queue; false once the queue's thread has ended.
// With the state mutex held.
bool PostLocked(const std::shared_ptr<Queue>& queue, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Tells the queue's event loop that messages wait; with the state mutex
// released.
void Wake(const std::shared_ptr<Queue>& queue);

// Sets the last error; FALSE.
BOOL Fail(DWORD error);
// Takes an injected failure of `call`: sets the last error and reports it.
bool Faulted(const char* call);

} // namespace user
} // namespace winsim
