// Notices that the machine's audio devices changed and says so, at most once
// per 200 ms tick, on the thread that created the listener.
#pragma once

#include <QWidget>

#include <memory>

class QTimerEvent;

namespace Quorvex {
namespace Sonara {

// A widget that is never shown: only its Qt timer is used. Endpoint
// notifications (where the Core Audio path is taken) and WM_DEVICECHANGE on a
// hidden window only raise a flag; the timer turns a raised flag into one
// OnDeviceListChanged() call. Where the legacy path is taken the timer also
// watches the name of the first wave-out device.
//
// Being a widget, it needs a QApplication. Create and destroy it on the
// thread that runs that application's event loop; every
// OnDeviceListChanged() call is made there, from that loop.
class AudioDeviceEventListener : public QWidget {
    Q_OBJECT

public:
    AudioDeviceEventListener();
    ~AudioDeviceEventListener() override;
    AudioDeviceEventListener(const AudioDeviceEventListener&) = delete;
    AudioDeviceEventListener& operator=(const AudioDeviceEventListener&) = delete;

protected:
    void timerEvent(QTimerEvent* event) override;

public:
    // Called when the devices may have changed; does nothing here.
    virtual void OnDeviceListChanged();

    // Whether the calling thread is the one that built the listener.
    bool IsOwnThread() const;

private:
    class Impl;

    std::unique_ptr<Impl> m_impl;
    int m_timerId = 0;
};

} // namespace Sonara
} // namespace Quorvex
