// The platform test that picks the audio path: Core Audio (WASAPI) on NT
// systems of major version 6 (Vista) or later, WinMM wave-in otherwise.
#pragma once

namespace Quorvex {
namespace Sonara {

// True on an NT-family system of major version 6 or higher. Asks
// GetVersionExW with the extended structure first and with the basic one
// when that fails; false when both fail.
bool IsWindowsNt6();

} // namespace Sonara
} // namespace Quorvex
