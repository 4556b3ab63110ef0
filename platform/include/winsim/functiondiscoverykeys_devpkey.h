// Property keys of devices.
#pragma once

#include "wintypes.h"
#include "propidl.h"

// The device's display name (VT_LPWSTR).
WINSIM_DEFINE_PROPERTYKEY(PKEY_Device_FriendlyName, 0xA45C254E, 0xDF1C, 0x4EFD, 0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8,
                          0x50, 0xE0, 14);
// The description of the device without its instance name (VT_LPWSTR).
WINSIM_DEFINE_PROPERTYKEY(PKEY_Device_DeviceDesc, 0xA45C254E, 0xDF1C, 0x4EFD, 0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50,
                          0xE0, 2);
// The friendly name of the audio adapter the endpoint belongs to (VT_LPWSTR).
WINSIM_DEFINE_PROPERTYKEY(PKEY_DeviceInterface_FriendlyName, 0x026E516E, 0xB814, 0x414B, 0x83, 0xCD, 0x85, 0x6D, 0x6F,
                          0xEF, 0x48, 0x22, 2);
