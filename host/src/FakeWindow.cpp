#include <Quorvex/Util/FakeWindow.h>

#include "WindowsApi.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <atomic>
#include <exception>
#include <iostream>
#include <mutex>

namespace Quorvex {
namespace Util {

#ifndef _WIN32
namespace {

// Runs the thread's window messages from its Qt event loop. On Windows the
// loop's dispatcher does this itself; here the message queue calls Schedule
// (from whichever thread posted) and a posted event does one pass. An event,
// not a queued call, whose slot object would be shared through a reference
// count inside Qt. The event is made on the posting thread and read on this
// one: Qt's queue lock is not one a thread checker sees, so the event
// changes hands under a lock of our own as well.
class MessagePump : public QObject {
public:
    void Schedule()
    {
        if (!scheduled_.exchange(true)) {
            std::lock_guard<std::mutex> lock(handover_);
            QCoreApplication::postEvent(this, new QEvent(PassEvent()));
        }
    }

protected:
    bool event(QEvent* e) override
    {
        bool pass = false;
        {
            std::lock_guard<std::mutex> lock(handover_);
            pass = e->type() == PassEvent();
        }
        if (pass) {
            Run();
            return true;
        }
        return QObject::event(e);
    }

private:
    static QEvent::Type PassEvent()
    {
        static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }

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

    std::atomic<bool> scheduled_{false};
    std::mutex handover_;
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
            delete pump; // drops a pass still queued for it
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
