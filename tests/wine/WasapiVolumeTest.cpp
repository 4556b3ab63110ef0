// The volume side of the Core Audio back-end on Wine, whose endpoint volume
// and session enumeration are stubs while the stream's own simple volume
// works.
#include "wine/LegacySupport.h"
#include "wine/WineSupport.h"

#include "Win/CapturerAudio/CapturerAudioWASAPI.h"
#include "Win/CapturerAudio/SessionMatch.h"
#include "Win/Platform/WindowsVersion.h"
#include "common/LogCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Quorvex::Sonara::CCapturerAudioWASAPI;
using testsupport::LogCapture;

std::uint16_t ToneMonitorItem()
{
    const std::vector<WineTest::CaptureEndpoint> endpoints = WineTest::ActiveCaptureEndpoints();
    const WineTest::CaptureEndpoint* endpoint = WineTest::FindEndpoint(endpoints, L"Monitor of ToneSink");
    return endpoint == nullptr ? 0 : endpoint->item;
}

class WasapiVolume : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_com.Entered());
        if (!Quorvex::Sonara::IsWindowsNt6()) {
            GTEST_SKIP() << "the Core Audio path is taken on NT 6 and later only";
        }
        m_item = ToneMonitorItem();
        ASSERT_NE(m_item, 0) << "run under scripts/audio-env";
    }

    WineTest::ComScope m_com;
    std::uint16_t m_item = 0;
};

TEST_F(WasapiVolume, OnlyItemZeroHasASystemVolume)
{
    CCapturerAudioWASAPI capturer(0, m_item);
    const std::string address = "device: 0, item: " + std::to_string(m_item) + ")";
    LogCapture log;
    float level = 0.5f;
    EXPECT_FALSE(capturer.GetSystemVolume(&level));
    EXPECT_EQ(level, -1.0f);
    EXPECT_FALSE(capturer.SetSystemVolume(0.5f));
    EXPECT_TRUE(log.Contains(google::GLOG_ERROR, "Cant get MasterVolumeLevelScalar for " + address));
    EXPECT_TRUE(log.Contains(google::GLOG_ERROR, "Cant set MasterVolumeLevelScalar for " + address));
}

TEST_F(WasapiVolume, SessionVolumesNeedTheSessionWalk)
{
    EXPECT_TRUE(CCapturerAudioWASAPI::IsWindows7OrLater());
    CCapturerAudioWASAPI capturer(0, m_item);
    testsupport::ScopedVerbosity verbose(10);
    LogCapture log;
    float level = 0.5f;
    const bool got = capturer.GetMasterVolume(&level);
    float peak = 0.25f;
    const bool metered = capturer.GetPeakValue(&peak);
    const bool set = capturer.SetMasterVolume(0.5f);
    if (WineTest::RunningOnWine()) {
        // Wine has no session enumerator (E_NOTIMPL): the walk finds no
        // session of this process, so there is no volume, meter or setting.
        EXPECT_FALSE(got);
        EXPECT_EQ(level, -1.0f);
        EXPECT_FALSE(metered);
        EXPECT_EQ(peak, 0.25f) << "no meter leaves the caller's value";
        EXPECT_FALSE(set);
        const std::string walk = "Error execute pAudioSessionManager->GetSessionEnumerator " +
                                 CCapturerAudioWASAPI::HResultToText(E_NOTIMPL);
        EXPECT_GE(log.Count(google::GLOG_INFO, walk), 1) << walk;
        EXPECT_TRUE(log.Contains(google::GLOG_INFO, "Error m_pMeterInformation is null"));
    } else {
        EXPECT_TRUE(got);
        EXPECT_GE(level, 0.0f);
        EXPECT_LE(level, 1.0f);
        EXPECT_TRUE(metered);
        EXPECT_TRUE(set);
    }
}

// Before Windows 7 the master volume is the stream's own simple volume,
// which Wine implements; WASAPI stays available in its XP mode.
TEST_F(LegacyPath, WasapiMasterVolumeIsTheStreamVolumeBeforeWindows7)
{
    EXPECT_FALSE(CCapturerAudioWASAPI::IsWindows7OrLater());
    const std::uint16_t item = ToneMonitorItem();
    ASSERT_NE(item, 0) << "run under scripts/audio-env";
    CCapturerAudioWASAPI capturer(0, item);
    for (float wanted : {0.25f, 0.75f}) {
        ASSERT_TRUE(capturer.SetMasterVolume(wanted));
        float level = -2.0f;
        ASSERT_TRUE(capturer.GetMasterVolume(&level));
        EXPECT_NEAR(level, wanted, 1e-4);
    }
}

} // namespace

namespace {

using Quorvex::Sonara::SessionIdentifierNames;

// The Windows build's name search (the system's case mapping in place of
// Qt's): what the session walk collects.
TEST(SessionNames, IdentifierNamesTheExecutableInAnyLetterCase)
{
    struct Case {
        const char* identifier;
        const char* name;
        bool names;
    };
    const Case cases[] = {
        {"{0.0.1.00000000}.{1234}|\\Device\\HarddiskVolume2\\Apps\\SONARA_WINE_TESTS.EXE%b{5678}",
         "sonara_wine_tests.exe", true},
        {"|\\Device\\HarddiskVolume2\\Запись\\ЗАПИСЬ.EXE%b{1}", "запись.exe", true},
        {"|\\Device\\HarddiskVolume2\\Apps\\player.exe%b{1}", "recorder.exe", false},
        {"|\\Device\\HarddiskVolume2\\Apps\\player.exe%b{1}", "", false},
        {"", "player.exe", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SessionIdentifierNames(c.identifier, c.name), c.names) << c.identifier << " / " << c.name;
    }
}

} // namespace
