// The legacy path, as Wine takes it when it reports Windows XP x64
// (HKCU\Software\Wine\Version = winxp64): the version test and the probing
// helpers the device list is built from. scripts/wine-test.sh runs these in
// a second pass with SONARA_EXPECT_LEGACY set; elsewhere they skip.
#include "wine/LegacySupport.h"

#include "Win/Registry/Recordability.h"
#include "Win/CapturerAudio/AudioMixer.h"
#include "Win/Platform/WindowsVersion.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace Quorvex::Sonara;

TEST_F(LegacyPath, TheVersionTestChoosesTheLegacyPath)
{
    EXPECT_FALSE(IsWindowsNt6());
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof(version);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    ASSERT_TRUE(GetVersionExW(&version));
#pragma GCC diagnostic pop
    EXPECT_EQ(version.dwMajorVersion, 5u);
    EXPECT_EQ(version.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));

    // No system sound in loopback, every line's default format usable.
    EXPECT_FALSE(IsUsingLoopbackRecording());
    EXPECT_TRUE(IsActiveDefaultAudioFormat(0, 0));
}

TEST_F(LegacyPath, DevicesAreTheWaveInDevicesWithTheirProductNames)
{
    const UINT devices = waveInGetNumDevs();
    ASSERT_GE(devices, 1u) << "run under scripts/audio-env";
    EXPECT_EQ(GetWaveInDeviceCount(), devices);
    for (UINT device = 0; device < devices; ++device) {
        WAVEINCAPSW caps{};
        ASSERT_EQ(waveInGetDevCapsW(device, &caps, sizeof(caps)), MMSYSERR_NOERROR);
        wchar_t name[256] = {};
        ASSERT_TRUE(GetWaveInDeviceName(static_cast<unsigned short>(device), name, 256));
        EXPECT_EQ(std::wstring(name), std::wstring(caps.szPname));
    }
    wchar_t name[256] = L"kept";
    EXPECT_FALSE(GetWaveInDeviceName(static_cast<unsigned short>(devices), name, 256));
}

TEST_F(LegacyPath, LinesAreTheSourcesOfTheReachedRecordingDestination)
{
    const UINT devices = waveInGetNumDevs();
    for (UINT device = 0; device < devices; ++device) {
        SCOPED_TRACE(device);
        const auto d = static_cast<unsigned short>(device);
        // The count is asked of mixerGetLineInfoW by wave-in device number,
        // which Wine refuses (MMSYSERR_INVALFLAG): no lines there.
        const WineTest::RecordingDestination own = WineTest::ReadRecordingDestination(WineTest::MixerOfWaveIn(device));
        ASSERT_TRUE(own.exists) << "a wave-in device's mixer has a recording destination";
        EXPECT_EQ(GetLineCount(d, false), WineTest::RunningOnWine() ? 0u : own.connections);

        // Names and uids come from the mixer that mixerOpen reaches.
        const WineTest::RecordingDestination reached =
            WineTest::ReadRecordingDestination(WineTest::MixerReachedFromWaveIn(device));
        wchar_t name[256] = {};
        std::wstring uid = L"kept";
        const bool named = GetLineName(d, 0, name, 256, false);
        const bool identified = GetLineUid(d, 0, uid, false);
        if (reached.exists && !reached.sources.empty()) {
            ASSERT_TRUE(named);
            EXPECT_EQ(std::wstring(name), reached.sources[0].name);
            ASSERT_TRUE(identified);
            EXPECT_EQ(uid, reached.sources[0].uid);
        } else {
            EXPECT_FALSE(named);
            EXPECT_FALSE(identified);
            EXPECT_EQ(uid, L"kept");
        }
        EXPECT_FALSE(GetLineUid(d, static_cast<unsigned short>(reached.connections + 1), uid, false));
    }
}

} // namespace
