// The fixture of the legacy-path tests, and a direct view of the WinMM
// mixers to check the library's mixer routines against.
//
// The tests need a system that reports a major version below 6. Where
// SONARA_EXPECT_LEGACY is set (the second pass of scripts/wine-test.sh),
// running on a newer one is a failure, not a skip.
#pragma once

#include "wine/WineSupport.h"

#include "Win/Platform/WindowsVersion.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

class LegacyPath : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_com.Entered());
        if (Quorvex::Sonara::IsWindowsNt6()) {
            if (std::getenv("SONARA_EXPECT_LEGACY") != nullptr) {
                FAIL() << "expected a pre-NT 6 system (Wine: HKCU\\Software\\Wine\\Version = winxp64)";
            }
            GTEST_SKIP() << "the legacy path is taken before NT 6 only (Wine: Version = winxp64)";
        }
    }

    WineTest::ComScope m_com;
};

namespace WineTest {

// The mixer that belongs to a wave-in device (mixerGetID); -1 when none.
UINT MixerOfWaveIn(UINT device);

// The mixer that mixerOpen(device, MIXER_OBJECTF_WAVEIN) opens: the device's
// own on Windows; on Wine, which ignores the flag, mixer number `device`.
UINT MixerReachedFromWaveIn(UINT device);

struct SourceLine {
    std::wstring name;
    // What the library makes the line's uid: target product name, " / ", line ID.
    std::wstring uid;
    DWORD lineId = 0;
    DWORD channels = 0;
};

// A mixer's recording destination (MIXERLINE_COMPONENTTYPE_DST_WAVEIN) and
// its source lines, read by mixer number.
struct RecordingDestination {
    bool exists = false;
    DWORD lineId = 0;
    DWORD destination = 0;
    DWORD connections = 0;
    std::vector<SourceLine> sources;
};
RecordingDestination ReadRecordingDestination(UINT mixer);

// One control of a line by type; false when the line has none.
bool FindControl(UINT mixer, DWORD lineId, DWORD type, MIXERCONTROLW* control);
// The control's values, one per channel.
bool ReadValues(UINT mixer, const MIXERCONTROLW& control, DWORD channels, std::vector<DWORD>* values);
bool WriteValues(UINT mixer, const MIXERCONTROLW& control, std::vector<DWORD> values);

} // namespace WineTest
