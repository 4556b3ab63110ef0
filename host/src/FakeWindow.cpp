#include <Quorvex/Util/FakeWindow.h>

#include "WindowsApi.h"

#include <QCoreApplication>
#include <QObject>
#ifndef _WIN32
#include <QSocketNotifier>

#include <sys/eventfd.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstdint>
#include <exception>
#include <iostream>
#include <mutex>

namespace Quorvex {
namespace Util {

#ifndef _WIN32
namespace {

// Runs the thread's window messages from its Qt event loop. On Windows the
// loop's dispatcher does this itself; here the message queue calls Schedule
// (from whichever thread posted), which wakes the loop through an event
// descriptor that the loop watches, and the loop then does one pass. Waking
// it through the descriptor, not through a posted event or a queued call,
// keeps Qt's own cross-thread queue out of it: its lock is one that thread
// checkers do not see, so every event handed over through it would show as
// a race, while the descriptor's write and read order the two threads.
class MessagePump : public QObject {
public:
    MessagePump() : m_wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
        if (m_wake < 0) {
            std::cerr << "FakeWindow: no event descriptor for the message pump" << std::endl;
            return;
        }
        m_notifier = new QSocketNotifier(m_wake, QSocketNotifier::Read, this);
        QObject::connect(m_notifier, &QSocketNotifier::activated, this, [this] {
            std::uint64_t count = 0;
            while (read(m_wake, &count, sizeof(count)) > 0) {
            }
            Run();
        });
    }
    ~MessagePump() override
    {
        delete m_notifier;
        if (m_wake >= 0) {
            close(m_wake);
        }
    }
    MessagePump(const MessagePump&) = delete;
    MessagePump& operator=(const MessagePump&) = delete;

    void Schedule()
    {
        if (!m_scheduled.exchange(true) && m_wake >= 0) {
            const std::uint64_t one = 1;
            if (write(m_wake, &one, sizeof(one)) < 0) {
                // The counter is full only when a wake is pending anyway.
            }
        }
    }

private:
    void Run()
    {
        m_scheduled = false;
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                continue; // the Qt loop decides when the thread's loop ends
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }

    int m_wake;
    QSocketNotifier* m_notifier = nullptr;
    std::atomic<bool> m_scheduled{false};
};

// One pump a thread, while the thread has fake windows.
struct ThreadPump {
    MessagePump* pump = nullptr;
    int windows = 0;

    void Acquire()
    {
        if (windows++ == 0) {
            pump = new MessagePump;
            MessagePump* target = pump;
            winsim::SetMessageQueueWake([target] { target->Schedule(); });
        }
    }

    void Release()
    {
        if (--windows == 0) {
            // Once this returns no wake call is running or will start.
            winsim::SetMessageQueueWake({});
            delete pump; // drops a wake still pending for it
            pump = nullptr;
        }
    }
};

thread_local ThreadPump t_pump;

} // namespace
#endif

class FakeWindow::Impl {
public:
    static constexpr const wchar_t* kClassName = L"Quorvex.FakeWindow";

    static bool RegisterClassOnce()
    {
        static std::mutex mutex;
        static bool registered = false;
        std::lock_guard<std::mutex> lock(mutex);
        if (!registered) {
            WNDCLASSEXW cls{};
            cls.cbSize = sizeof(cls);
            cls.lpfnWndProc = &Impl::WindowProc;
            cls.lpszClassName = kClassName;
            registered = RegisterClassExW(&cls) != 0;
        }
        return registered;
    }

    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
    {
        auto* owner = reinterpret_cast<FakeWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (owner != nullptr) {
            try {
                owner->OnMessage(message, static_cast<unsigned long long>(wParam), static_cast<long long>(lParam));
            } catch (const std::exception& error) {
                // Nothing may unwind through the platform's dispatch.
                std::cerr << "FakeWindow: message handler failed: " << error.what() << '\n';
            } catch (...) {
                std::cerr << "FakeWindow: message handler failed\n";
            }
        }
        if (message == WM_CLOSE) {
            return 0; // the window lives exactly as long as its object
        }
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }

    Callback callback;
    HWND hwnd = nullptr;
};

FakeWindow::FakeWindow(Callback callback) : m_impl(new Impl)
{
    m_impl->callback = std::move(callback);
#ifndef _WIN32
    t_pump.Acquire();
#endif
    if (Impl::RegisterClassOnce()) {
        m_impl->hwnd = CreateWindowExW(WS_EX_TOOLWINDOW, Impl::kClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                       nullptr, nullptr);
    }
    if (m_impl->hwnd != nullptr) {
        SetWindowLongPtrW(m_impl->hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
}

FakeWindow::~FakeWindow()
{
    if (m_impl->hwnd != nullptr) {
        // No message may reach an object being destroyed.
        SetWindowLongPtrW(m_impl->hwnd, GWLP_USERDATA, 0);
        DestroyWindow(m_impl->hwnd);
    }
#ifndef _WIN32
    t_pump.Release();
#endif
    delete m_impl;
}

void FakeWindow::OnMessage(unsigned int message, unsigned long long wParam, long long lParam)
{
    if (m_impl->callback) {
        m_impl->callback(message, wParam, lParam);
    }
}

HWND__* FakeWindow::GetHandle() const { return m_impl->hwnd; }

} // namespace Util
} // namespace Quorvex
