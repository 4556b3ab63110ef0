#include "Win/WindowsVersion.h"

#include "Win/WindowsApi.h"

namespace Quorvex {
namespace Sonara {

namespace {

// Windows 10 and 11 report major version 10, so every major version from 6
// on takes the Core Audio path, not only 6 itself.
constexpr DWORD kFirstCoreAudioMajor = 6;

bool IsCoreAudioSystem(DWORD platformId, DWORD majorVersion)
{
    return platformId == VER_PLATFORM_WIN32_NT && majorVersion >= kFirstCoreAudioMajor;
}

} // namespace

bool IsWindowsNt6()
{
    OSVERSIONINFOEXW extended = {};
    extended.dwOSVersionInfoSize = sizeof(extended);
    if (GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&extended))) {
        return IsCoreAudioSystem(extended.dwPlatformId, extended.dwMajorVersion);
    }

    OSVERSIONINFOW basic = {};
    basic.dwOSVersionInfoSize = sizeof(basic);
    if (GetVersionExW(&basic)) {
        return IsCoreAudioSystem(basic.dwPlatformId, basic.dwMajorVersion);
    }
    return false;
}

} // namespace Sonara
} // namespace Quorvex
