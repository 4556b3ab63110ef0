// Platform probing for the device list: how many wave-in devices and source
// lines there are, and their names and uids, on either audio path.
//
// A line is addressed by a device number and an item number. On the Core
// Audio path there is one device, number 0; with loopback recording item 0 is
// the default render endpoint and item k >= 1 the active capture endpoint at
// position k - 1, otherwise item k is the capture endpoint at position k. On
// the legacy path the device number is the wave-in device index and the item
// the source index on that device's recording destination line.
#pragma once

#include "Win/WindowsApi.h"

#include <string>

namespace Quorvex {
namespace Sonara {

// Creates the Core Audio device enumerator; false for a null `out`.
bool CreateDeviceEnumerator(IMMDeviceEnumerator** out);

// 1 on the Core Audio path; the wave-in device count on the legacy path.
unsigned GetWaveInDeviceCount();

// The product name of a wave-in device, cut to `capacity` units with the
// terminator. On the Core Audio path an empty text.
bool GetWaveInDeviceName(unsigned short device, wchar_t* buffer, unsigned capacity);

// How many lines the device has; 0 when that cannot be found out.
unsigned short GetLineCount(unsigned short device, bool loopback);

// The line's name (the endpoint's friendly name, or the mixer source line's
// name), cut to `capacity` units with the terminator.
bool GetLineName(unsigned short device, unsigned short item, wchar_t* buffer, unsigned capacity, bool loopback);

// The line's stable identity: the endpoint ID, or "<mixer product> / <line
// id>". `uid` is left untouched on failure.
bool GetLineUid(unsigned short device, unsigned short item, std::wstring& uid, bool loopback);

} // namespace Sonara
} // namespace Quorvex
