// Device-change notifications: registered windows, and the WM_DEVICECHANGE messages posted to them.
#include "user/DeviceChange.h"
#include "user/State.h"

#include <WinSim/User.h>
#include <winsim/dbt.h>

#include <cstddef>
#include <cstring>

namespace winsim {
namespace user {
namespace {

// Keeps a list of windows that asked for device news and turns a device event into posted
// WM_DEVICECHANGE messages. Registering validates the filter and window, then appends an entry
// under a new handle; unregistering removes the entry with that handle. Posting picks its targets
// from that list or, for DBT_DEVNODES_CHANGED, from the top-level windows, queues the messages
// under the state mutex, and wakes the receiving queues after releasing it.
struct Registration {
    HDEVNOTIFY handle;
    HWND window;
    GUID classGuid;
};

// The registrations; guarded by the state mutex.
struct Registrations {
    std::vector<Registration> list;
    // Grows by 8 per successful registration and is never wound back: 0x7a0000, then 0x7a0008. A
    // handle already unregistered therefore matches no later entry.
    std::uintptr_t nextNotification = 0x7a0000;
    // The broadcast records device messages point to, one per interface
    // class, kept for the life of the process: a queued message may be
    // retrieved long after its registration is gone.
    std::vector<std::unique_ptr<DEV_BROADCAST_DEVICEINTERFACE_W>> records;
};

// Never destroyed, as the state.
Registrations& GetRegistrations()
{
    static Registrations* registrations = new Registrations;
    return *registrations;
}

// The record a device message of this class points to.
LPARAM RecordLocked(const GUID& classGuid)
{
    auto& records = GetRegistrations().records;
    for (auto& record : records) {
        if (record->dbcc_classguid == classGuid) {
            return reinterpret_cast<LPARAM>(record.get());
        }
    }
    auto record = std::make_unique<DEV_BROADCAST_DEVICEINTERFACE_W>();
    std::memset(record.get(), 0, sizeof(DEV_BROADCAST_DEVICEINTERFACE_W));
    record->dbcc_size = sizeof(DEV_BROADCAST_DEVICEINTERFACE_W);
    record->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    record->dbcc_classguid = classGuid;
    records.push_back(std::move(record));
    // `record` is empty after the move, so the address is taken from the stored element.
    return reinterpret_cast<LPARAM>(records.back().get());
}

} // namespace
} // namespace user
} // namespace winsim

using namespace winsim::user;

void winsim::PostDeviceChange(WPARAM event)
{
    State& state = GetState();
    // Holds shared ownership, so a queue outlives its thread's end between the unlock and the
    // wake. A queue appears once per message posted to it.
    std::vector<std::shared_ptr<Queue>> woken;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        std::vector<HWND> done;
        // Posts at most once per window. A window registered for class A and then class B gets one
        // message, carrying the record for A.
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
            // An entry whose window is gone is skipped but stays in the list until it is
            // unregistered.
            for (const auto& registration : GetRegistrations().list) {
                if (Window* window = FindWindowLocked(state, registration.window)) {
                    post(registration.window, *window, RecordLocked(registration.classGuid));
                }
            }
        }
    }
    // Wake takes the queue's wakeMutex, and SetMessageQueueWake takes the state mutex while
    // holding that one. Waking under the state mutex would reverse the order and could deadlock.
    for (const auto& queue : woken) {
        Wake(queue);
    }
}

HDEVNOTIFY WINAPI RegisterDeviceNotificationW(HANDLE hRecipient, LPVOID NotificationFilter, DWORD Flags)
{
    if (Faulted("RegisterDeviceNotificationW")) {
        return nullptr;
    }
    const auto* header = static_cast<const DEV_BROADCAST_HDR*>(NotificationFilter);
    // The null test must precede the header reads. The size need only reach up to dbcc_name, since
    // the class GUID before it is the last field used.
    if ((Flags & DEVICE_NOTIFY_SERVICE_HANDLE) != 0 || header == nullptr ||
        header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE ||
        header->dbch_size < offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name)) {
        // Only window recipients and device-interface filters are served.
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const auto* filter = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(NotificationFilter);
    State& state = GetState();
    // Held from the window check to the append, so the window cannot disappear in between.
    std::lock_guard<std::mutex> lock(state.mutex);
    HWND window = static_cast<HWND>(hRecipient);
    if (FindWindowLocked(state, window) == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    Registration registration;
    Registrations& registrations = GetRegistrations();
    registration.handle = reinterpret_cast<HDEVNOTIFY>(registrations.nextNotification);
    registrations.nextNotification += 8;
    registration.window = window;
    // With the all-classes flag the filter's own class is ignored, and messages carry
    // KSCATEGORY_AUDIO.
    registration.classGuid =
        (Flags & DEVICE_NOTIFY_ALL_INTERFACE_CLASSES) != 0 ? KSCATEGORY_AUDIO : filter->dbcc_classguid;
    registrations.list.push_back(registration);
    return registration.handle;
}

BOOL WINAPI UnregisterDeviceNotification(HDEVNOTIFY Handle)
{
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    auto& list = GetRegistrations().list;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->handle == Handle) {
            list.erase(it);
            return TRUE;
        }
    }
    return Fail(ERROR_INVALID_HANDLE);
}

namespace WinSim {

void BroadcastDeviceChange(WPARAM event) { winsim::PostDeviceChange(event); }

// Counts registrations, not windows: a window registered twice counts as two, and entries of
// vanished windows are included.
int DeviceNotificationCount()
{
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    return static_cast<int>(GetRegistrations().list.size());
}

} // namespace WinSim
