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
    MessagePump() : wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
        if (wake_ < 0) {
            std::cerr << "FakeWindow: no event descriptor for the message pump" << std::endl;
            return;
        }
        notifier_ = new QSocketNotifier(wake_, QSocketNotifier::Read, this);
        QObject::connect(notifier_, &QSocketNotifier::activated, this, [this] {
            std::uint64_t count = 0;
            while (read(wake_, &count, sizeof(count)) > 0) {
            }
            Run();
        });
    }
    ~MessagePump() override
    {
        delete notifier_;
        if (wake_ >= 0) {
            close(wake_);
        }
    }
    MessagePump(const MessagePump&) = delete;
    MessagePump& operator=(const MessagePump&) = delete;

    void Schedule()
    {
        if (!scheduled_.exchange(true) && wake_ >= 0) {
            const std::uint64_t one = 1;
            if (write(wake_, &one, sizeof(one)) < 0) {
                // The counter is full only when a wake is pending anyway.
            }
        }
    }

private:
    void Run()
    {
        scheduled_ = false;
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                continue; // the Qt loop decides when the thread's loop ends
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }

    int wake_;
    QSocketNotifier* notifier_ = nullptr;
    std::atomic<bool> scheduled_{false};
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

FakeWindow::FakeWindow(Callback callback) : impl_(new Impl)
{
    impl_->callback = std::move(callback);
#ifndef _WIN32
    t_pump.Acquire();
#endif
    if (Impl::RegisterClassOnce()) {
        impl_->hwnd = CreateWindowExW(WS_EX_TOOLWINDOW, Impl::kClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                      nullptr, nullptr);
    }
    if (impl_->hwnd != nullptr) {
        SetWindowLongPtrW(impl_->hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
}

FakeWindow::~FakeWindow()
{
    if (impl_->hwnd != nullptr) {
        // No message may reach an object being destroyed.
        SetWindowLongPtrW(impl_->hwnd, GWLP_USERDATA, 0);
        DestroyWindow(impl_->hwnd);
    }
#ifndef _WIN32
    t_pump.Release();
#endif
    delete impl_;
}

void FakeWindow::OnMessage(unsigned int message, unsigned long long wParam, long long lParam)
{
    if (impl_->callback) {
        impl_->callback(message, wParam, lParam);
    }
}

HWND__* FakeWindow::GetHandle() const { return impl_->hwnd; }

} // namespace Util
} // namespace Quorvex
