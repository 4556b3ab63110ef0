// The simulated machine's user services: device-change broadcasts and
// read-backs of windows and registrations.
//
// Windows, window classes and device-notification registrations belong to
// the objects of the process that made them, not to the machine: Reset()
// leaves them alone, and a test that creates them destroys them.
#pragma once

#include <winsim/wintypes.h>

namespace WinSim {

// As the system does when a device comes or goes: WM_DEVICECHANGE with
// `event` (DBT_DEVICEARRIVAL, DBT_DEVICEREMOVECOMPLETE, DBT_DEVNODES_CHANGED,
// ...) posted to every registered window, and for DBT_DEVNODES_CHANGED to
// every top-level window, each in the queue of its creating thread.
void BroadcastDeviceChange(WPARAM event);

// Registrations made with RegisterDeviceNotificationW and not unregistered.
int DeviceNotificationCount();
// Windows created and not yet destroyed, on every thread.
int LiveWindowCount();
// Posted messages waiting in the calling thread's queue.
int PendingMessageCount();

} // namespace WinSim
