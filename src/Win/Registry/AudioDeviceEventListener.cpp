#include "Win/Registry/AudioDeviceEventListener.h"

#include "Checks.h"
#include "NeverDestroyed.h"
#include "ThreadChecker.h"
#include "Win/Platform/CallFailureText.h"
#include "Win/Platform/ComPtr.h"
#include "Win/Platform/ScopedResources.h"
#include "Win/Platform/WindowsApi.h"
#include "Win/Platform/WindowsVersion.h"

#include <Quorvex/Core/CoInitializer.h>
#include <Quorvex/Core/StringConversion.h>
#include <Quorvex/Util/FakeWindow.h>

#include <QString>
#include <QTimerEvent>
#include <glog/logging.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Quorvex {
namespace Sonara {

namespace {

constexpr int kCheckIntervalMs = 200;

// The USB device interface class: the device-interface messages the hidden
// window asks for where there are no endpoint notifications.
constexpr GUID kUsbDeviceInterfaceClass = {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

std::string DeviceIdText(LPCWSTR id) { return id != nullptr ? Core::Utf8FromWstring(std::wstring(id)) : std::string(); }

} // namespace

class AudioDeviceEventListener::Impl : public Util::FakeWindow {
public:
    class NotificationClient;

    explicit Impl(AudioDeviceEventListener* listener);
    ~Impl() override;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    void OnMessage(unsigned int message, unsigned long long wParam, long long lParam) override;

    // The timer's work for one tick.
    void Check();

    void MarkPending() { m_changesPending.store(true); }

    // The Qt thread that built the listener: its timer and window deliver there.
    ThreadChecker m_ownThread;

private:
    // The older systems' watch of wave-out device 0's name.
    void CheckOutputName();
    // Calls the owner's hook; false when it threw.
    bool CallHook();

    AudioDeviceEventListener* m_owner;
    // The listener's own reference to its client, where the Core Audio path is taken.
    ComPtr<NotificationClient> m_notificationClient;
    // The window's registration, where the legacy path is taken.
    ScopedDeviceNotification m_deviceNotification;
    QString m_lastOutputName;
    std::atomic<bool> m_changesPending{false};
};

// The Core Audio notification sink. Its callbacks arrive on threads of the
// platform and only raise the pending flag (and write trace lines).
class AudioDeviceEventListener::Impl::NotificationClient final : public IMMNotificationClient {
public:
    explicit NotificationClient(Impl* owner) : m_com(std::make_unique<Core::CoInitializer>()), m_impl(owner)
    {
        HRESULT hr = CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_INPROC_SERVER, IID_IMMDeviceEnumerator,
                                      m_enumerator.PutVoid());
        if (FAILED(hr) || !m_enumerator) {
            m_enumerator.Reset();
            LOG(ERROR) << "Can't get an audio device enumerator.";
            return;
        }
        hr = m_enumerator->RegisterEndpointNotificationCallback(this);
        if (FAILED(hr)) {
            // Only the window's messages tell of changes then.
            LOG(ERROR) << "Can't register the audio endpoint notification client" << CallFailureText(hr);
            m_enumerator.Reset();
            return;
        }
        m_registered = true;
    }

    NotificationClient(const NotificationClient&) = delete;
    NotificationClient& operator=(const NotificationClient&) = delete;

    // From now on the callbacks leave the listener alone; a callback in
    // progress has finished when this returns.
    void Detach()
    {
        CheckedLock lock(m_ownerMutex);
        m_impl = nullptr;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override
    {
        if (ppvObject == nullptr) {
            return E_POINTER;
        }
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMMNotificationClient)) {
            AddRef();
            *ppvObject = static_cast<IMMNotificationClient*>(this);
            return S_OK;
        }
        *ppvObject = nullptr;
        return E_NOINTERFACE;
    }

    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }

    ULONG STDMETHODCALLTYPE Release() override
    {
        ULONG left = --m_references;
        if (left != 0) {
            return left;
        }
        if (m_registered) {
            m_registered = false;
            const HRESULT hr = m_enumerator->UnregisterEndpointNotificationCallback(this);
            if (FAILED(hr)) {
                LOG(ERROR) << "Can't unregister the audio endpoint notification client" << CallFailureText(hr);
                KeepForThePlatform();
                return m_references.load();
            }
        }
        m_enumerator.Reset();
        delete this;
        return 0;
    }

    HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR pwstrDeviceId, DWORD dwNewState) override
    {
        VLOG(30) << "Device state changed: (Device Id: " << DeviceIdText(pwstrDeviceId)
                 << " NewState: " << static_cast<unsigned long>(dwNewState) << ")";
        MarkPending();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR pwstrDeviceId) override
    {
        VLOG(30) << "Device add: (Device Id: " << DeviceIdText(pwstrDeviceId) << ")";
        MarkPending();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR pwstrDeviceId) override
    {
        VLOG(30) << "Device removed: (Device Id: " << DeviceIdText(pwstrDeviceId) << ")";
        MarkPending();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR pwstrDefaultDeviceId) override
    {
        VLOG(30) << "Default data changed: (Device Id: " << DeviceIdText(pwstrDefaultDeviceId)
                 << " EDataFlow: " << static_cast<int>(flow) << " ERole: " << static_cast<int>(role) << ")";
        MarkPending();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override { return S_OK; }

private:
    // Only Release destroys the client, when the last reference goes.
    ~NotificationClient() = default;

    void MarkPending()
    {
        CheckedLock lock(m_ownerMutex);
        if (m_impl != nullptr) {
            m_impl->MarkPending();
        }
    }

    // The platform still holds the client and may call it at any time, so
    // it stays, with the platform's reference, detached from the listener
    // (whose Impl is going), for the rest of the process.
    void KeepForThePlatform()
    {
        Detach();
        m_references = 1;
        m_enumerator.Reset();
        m_com.reset();
        struct Kept {
            std::mutex mutex;
            std::vector<NotificationClient*> clients; // the platform's, never released
        };
        static NeverDestroyed<Kept> kept; // never destroyed, like the clients
        std::lock_guard<std::mutex> lock(kept->mutex);
        kept->clients.push_back(this);
    }

    std::unique_ptr<Core::CoInitializer> m_com; // entered for the client's life, on the creating thread
    std::atomic<ULONG> m_references{1};
    CheckedMutex m_ownerMutex; // guards m_impl against Detach
    Impl* m_impl SONARA_GUARDED_BY(m_ownerMutex);
    ComPtr<IMMDeviceEnumerator> m_enumerator; // released before the apartment is left
    bool m_registered = false;
};

AudioDeviceEventListener::Impl::Impl(AudioDeviceEventListener* listener)
    : Util::FakeWindow(Callback()), m_owner(listener)
{
    if (IsWindowsNt6()) {
        m_notificationClient.Attach(new NotificationClient(this));
        return;
    }

    DEV_BROADCAST_DEVICEINTERFACE_W filter = {};
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_reserved = 0;
    filter.dbcc_classguid = kUsbDeviceInterfaceClass;
    m_deviceNotification.Attach(RegisterDeviceNotificationW(GetHandle(), &filter, DEVICE_NOTIFY_WINDOW_HANDLE));
    if (!m_deviceNotification) {
        LOG(ERROR) << "Can't register a device notification filter: " << GetLastError();
    }
}

AudioDeviceEventListener::Impl::~Impl()
{
    if (m_notificationClient) {
        m_notificationClient.Get()->Detach();
        m_notificationClient.Reset();
    }
    m_deviceNotification.Reset();
}

void AudioDeviceEventListener::Impl::OnMessage(unsigned int message, unsigned long long, long long)
{
    if (message == WM_DEVICECHANGE) {
        VLOG(30) << "Receipt message: WM_DEVICECHANGE";
        MarkPending();
    }
}

void AudioDeviceEventListener::Impl::Check()
{
    if (m_changesPending.load()) {
        VLOG(30) << "Start CheckAudioDevices...";
        // Cleared before the hook runs: a report that arrives meanwhile
        // leads to one more call on a later tick.
        m_changesPending.exchange(false);
        if (CallHook()) {
            VLOG(30) << "Stop CheckAudioDevices.";
        }
        return;
    }
    if (m_deviceNotification) {
        CheckOutputName();
    }
}

bool AudioDeviceEventListener::Impl::CallHook()
{
    // The hook runs from the Qt event loop, which an exception must not
    // cross; what the hook could not finish is reported here.
    try {
        m_owner->OnDeviceListChanged();
        return true;
    } catch (const std::exception& error) {
        LOG(ERROR) << "Device change handling failed: " << error.what();
    } catch (...) {
        LOG(ERROR) << "Device change handling failed";
    }
    return false;
}

void AudioDeviceEventListener::Impl::CheckOutputName()
{
    WAVEOUTCAPSW caps = {};
    if (waveOutGetNumDevs() >= 1 && waveOutGetDevCapsW(0, &caps, sizeof(caps)) == MMSYSERR_NOERROR) {
        caps.szPname[MAXPNAMELEN - 1] = L'\0';
        QString name = QString::fromWCharArray(caps.szPname);
        if (name != m_lastOutputName) {
            CallHook();
            m_lastOutputName = name;
        }
        return;
    }
    if (!m_lastOutputName.isEmpty()) {
        CallHook();
    }
    m_lastOutputName.clear();
}

AudioDeviceEventListener::AudioDeviceEventListener() : QWidget(nullptr), m_impl(std::make_unique<Impl>(this))
{
    m_impl->m_ownThread.Bind();
    m_timerId = startTimer(kCheckIntervalMs, Qt::CoarseTimer);
}

AudioDeviceEventListener::~AudioDeviceEventListener()
{
    SONARA_ASSERT(m_impl->m_ownThread.IsCurrent(), "the listener is destroyed on the Qt thread that built it");
    // Detaches and lets go of the notification client, and unregisters the
    // window's notification, here on the checked thread.
    m_impl.reset();
}

void AudioDeviceEventListener::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_timerId) {
        QWidget::timerEvent(event);
        return;
    }
    SONARA_ASSERT(m_impl->m_ownThread.IsCurrent(),
                  "device changes are checked on the Qt thread that built the listener");
    m_impl->Check();
}

void AudioDeviceEventListener::OnDeviceListChanged() {}

bool AudioDeviceEventListener::IsOwnThread() const { return m_impl->m_ownThread.IsCurrent(); }

} // namespace Sonara
} // namespace Quorvex
