// The questions asked of a source before it is listed or recorded, answered
// by the capture back-end of this system (implemented in Recordability.cpp).
#pragma once

#include "Win/WindowsApi.h"

namespace Quorvex {
namespace Sonara {

// Whether the system sound of the default output is offered as a loopback
// source (never on the legacy path).
bool IsUsingLoopbackRecording();

// Whether a client on the line takes its default audio format (always on the
// legacy path).
bool IsActiveDefaultAudioFormat(unsigned short deviceNumber, unsigned short itemNumber);
// The same for the Core Audio line's endpoint as enumeration found it.
bool IsActiveDefaultAudioFormatOf(IMMDevice* endpoint, unsigned short deviceNumber, unsigned short itemNumber);

} // namespace Sonara
} // namespace Quorvex
