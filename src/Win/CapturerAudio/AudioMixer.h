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

#include "Win/Platform/ComPtr.h"
#include "Win/Platform/WindowsApi.h"

#include <string>
#include <vector>

namespace Quorvex {
namespace Sonara {

// Creates the Core Audio device enumerator; false for a null `out`.
bool CreateDeviceEnumerator(IMMDeviceEnumerator** out);

// 1 on the Core Audio path; the wave-in device count on the legacy path.
unsigned GetWaveInDeviceCount();

// The product name of a wave-in device, cut to `capacity` units with the
// terminator. On the Core Audio path an empty text.
bool GetWaveInDeviceName(unsigned short device, wchar_t* buffer, unsigned capacity);

// How many lines the device has; 0 when that cannot be found out. With
// loopback on the Core Audio path item 0 is counted whether or not the default
// output can be found just now, so that the count and the numbering of the
// capture endpoints agree.
unsigned short GetLineCount(unsigned short device, bool loopback);

// The line's name (the endpoint's friendly name, or the mixer source line's
// name), cut to `capacity` units with the terminator.
bool GetLineName(unsigned short device, unsigned short item, wchar_t* buffer, unsigned capacity, bool loopback);

// The line's stable identity: the endpoint ID, or "<mixer product> / <line
// id>". `uid` is left untouched on failure.
bool GetLineUid(unsigned short device, unsigned short item, std::wstring& uid, bool loopback);

// One line of the Core Audio path as the device list reads it: its id and
// name come from the one endpoint object it holds, which the default-format
// test then uses too.
struct CoreAudioLine {
    unsigned short item = 0;
    std::wstring uid;
    std::wstring name; // empty when it could not be read; cut to 255 units
    ComPtr<IMMDevice> endpoint;
};

// The lines of the Core Audio path, numbered as the capture back-end opens
// them (item 0 the system sound when `loopback`, item k >= 1 the capture
// endpoint at position k - 1), all read through one enumerator and one list
// of the capture endpoints. A line whose endpoint or id cannot be had is left
// out; every failed call is logged at ERROR with its code.
std::vector<CoreAudioLine> ReadCoreAudioLines(bool loopback);

// One source line of a wave-in device's mixer on the legacy path, read with
// one mixer handle. False when it cannot be read (logged at ERROR).
struct MixerSourceLine {
    std::wstring name;    // szName; may be empty
    std::wstring product; // szPname of the line's target
    DWORD lineId = 0;
};
bool ReadMixerSourceLine(unsigned short device, unsigned short item, MixerSourceLine* line);

// The device interface path of a wave-in device, which tells apart devices
// of one product name (and stays with the device when other devices come
// and go). The platform's result; `path` is set only on success.
MMRESULT GetWaveInInterfacePath(unsigned short device, std::wstring* path);

} // namespace Sonara
} // namespace Quorvex
