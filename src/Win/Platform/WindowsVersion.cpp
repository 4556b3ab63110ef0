#include "Win/Platform/WindowsVersion.h"

#include "Win/Platform/CallFailureText.h"
#include "Win/Platform/WindowsApi.h"

#include <glog/logging.h>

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

// Asks the system whether it is of the NT family at version 6.0 or later,
// without reading the version numbers themselves.
bool VerifyCoreAudioSystem(bool* answer)
{
    OSVERSIONINFOEXW wanted = {};
    wanted.dwOSVersionInfoSize = sizeof(wanted);
    wanted.dwMajorVersion = kFirstCoreAudioMajor;
    wanted.dwMinorVersion = 0;
    wanted.dwPlatformId = VER_PLATFORM_WIN32_NT;
    ULONGLONG conditions = 0;
    conditions = VerSetConditionMask(conditions, VER_MAJORVERSION, VER_GREATER_EQUAL);
    conditions = VerSetConditionMask(conditions, VER_MINORVERSION, VER_GREATER_EQUAL);
    conditions = VerSetConditionMask(conditions, VER_PLATFORMID, VER_EQUAL);
    if (VerifyVersionInfoW(&wanted, VER_MAJORVERSION | VER_MINORVERSION | VER_PLATFORMID, conditions)) {
        *answer = true;
        return true;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_OLD_WIN_VERSION) {
        *answer = false;
        return true;
    }
    LOG(ERROR) << "Can't tell the system version: VerifyVersionInfoW failed" << SystemErrorText(error);
    return false;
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
    // Without the version numbers the system can still answer the question
    // itself; guessing the older path would hide every Core Audio source.
    LOG(ERROR) << "Can't read the system version: GetVersionExW failed" << SystemErrorText(GetLastError());
    bool coreAudio = false;
    if (VerifyCoreAudioSystem(&coreAudio)) {
        return coreAudio;
    }
    return false;
}

} // namespace Sonara
} // namespace Quorvex
