// The legacy path, as Wine takes it when it reports Windows XP x64
// (HKCU\Software\Wine\Version = winxp64). scripts/wine-test.sh runs these in
// a second pass with SONARA_EXPECT_LEGACY set; elsewhere they skip.
#include "wine/LegacySupport.h"

#include "Win/WindowsVersion.h"

#include <gtest/gtest.h>

namespace {

TEST_F(LegacyPath, TheVersionTestChoosesTheLegacyPath)
{
    EXPECT_FALSE(Quorvex::Sonara::IsWindowsNt6());
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof(version);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    ASSERT_TRUE(GetVersionExW(&version));
#pragma GCC diagnostic pop
    EXPECT_EQ(version.dwMajorVersion, 5u);
    EXPECT_EQ(version.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
}

} // namespace
