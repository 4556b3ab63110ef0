// A hidden top-level native window, for the platform messages that only
// windows receive.
#pragma once

#include <Quorvex/HostExport.h>

#include <functional>

struct HWND__;

namespace Quorvex {
namespace Util {

// Create and destroy on a thread that runs a Qt event loop: the window's
// messages reach OnMessage on that thread, from that loop. The window is
// never shown. Not copyable.
class QUORVEX_HOST_API FakeWindow {
public:
    typedef std::function<void(unsigned int message, unsigned long long wParam, long long lParam)> Callback;

    // `callback` (may be empty) is what the default OnMessage calls. When
    // the window cannot be created, GetHandle() is null and nothing arrives.
    explicit FakeWindow(Callback callback);
    virtual ~FakeWindow();
    FakeWindow(const FakeWindow&) = delete;
    FakeWindow& operator=(const FakeWindow&) = delete;

    // Every message of the window once construction has finished (the
    // creation messages stay with the platform's default handling).
    virtual void OnMessage(unsigned int message, unsigned long long wParam, long long lParam);

    // The native window handle (an HWND).
    HWND__* GetHandle() const;

private:
    class Impl;
    Impl* m_impl;
};

} // namespace Util
} // namespace Quorvex
