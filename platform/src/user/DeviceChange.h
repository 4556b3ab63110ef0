// For the audio subsystems of the simulated machine: tell the windows that
// listen that devices changed.
#pragma once

#include <winsim/windows.h>

namespace winsim {

// Posts WM_DEVICECHANGE with `event` to every window registered with
// RegisterDeviceNotificationW (DBT_DEVICEARRIVAL and DBT_DEVICEREMOVECOMPLETE
// carry a DEV_BROADCAST_DEVICEINTERFACE_W of the registration's class) and,
// for DBT_DEVNODES_CHANGED, to every top-level window; each message waits in
// the queue of the window's creating thread. Callable from any thread.
void PostDeviceChange(WPARAM event);

} // namespace winsim
