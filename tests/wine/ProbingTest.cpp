// The probing helpers the device list is built from, and the recordability
// probes, on Wine's Core Audio: compared with what the MMDevice API itself
// reports.
#include "wine/WineSupport.h"

#include "Win/Registry/Recordability.h"
#include "Win/CapturerAudio/AudioMixer.h"
#include "Win/Platform/WindowsVersion.h"
#include "common/LogCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace Quorvex::Sonara;
using testsupport::LogCapture;
using WineTest::Narrow;

class CoreAudioProbing : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_com.Entered());
        if (!IsWindowsNt6()) {
            GTEST_SKIP() << "the Core Audio path is taken on NT 6 and later only";
        }
        m_endpoints = WineTest::ActiveCaptureEndpoints();
        ASSERT_GE(m_endpoints.size(), 3u) << "run under scripts/audio-env";
    }

    WineTest::ComScope m_com;
    std::vector<WineTest::CaptureEndpoint> m_endpoints;
};

TEST_F(CoreAudioProbing, LinesAreTheCaptureEndpointsAfterTheSystemSound)
{
    EXPECT_EQ(GetWaveInDeviceCount(), 1u);
    wchar_t deviceName[256] = L"x";
    ASSERT_TRUE(GetWaveInDeviceName(0, deviceName, 256));
    EXPECT_EQ(std::wstring(deviceName), L"");

    const auto captures = static_cast<unsigned short>(m_endpoints.size());
    EXPECT_EQ(GetLineCount(0, false), captures);
    EXPECT_EQ(GetLineCount(0, true), captures + 1) << "item 0 is the default render endpoint";
    EXPECT_EQ(GetLineCount(1, true), 0) << "one device only";

    // With loopback: item 0 is the system sound, item k the capture endpoint k - 1.
    std::wstring uid;
    ASSERT_TRUE(GetLineUid(0, 0, uid, true));
    EXPECT_EQ(uid, WineTest::DefaultEndpointId(eRender));
    wchar_t name[256] = {};
    ASSERT_TRUE(GetLineName(0, 0, name, 256, true));
    // Wine's default endpoint is its "PulseAudio" one, following PulseAudio's default.
    EXPECT_FALSE(std::wstring(name).empty());
    for (const WineTest::CaptureEndpoint& endpoint : m_endpoints) {
        SCOPED_TRACE(Narrow(endpoint.friendlyName));
        ASSERT_TRUE(GetLineName(0, endpoint.item, name, 256, true));
        EXPECT_EQ(std::wstring(name), endpoint.friendlyName);
        ASSERT_TRUE(GetLineUid(0, endpoint.item, uid, true));
        EXPECT_EQ(uid, endpoint.id);
    }
    // Without loopback, item 0 is the default capture endpoint (the numbering
    // the capture back-end opens lines by).
    ASSERT_TRUE(GetLineUid(0, 0, uid, false));
    EXPECT_EQ(uid, WineTest::DefaultEndpointId(eCapture));
}

TEST_F(CoreAudioProbing, NamesAreCutToTheBuffer)
{
    const WineTest::CaptureEndpoint& endpoint = m_endpoints.front();
    ASSERT_GT(endpoint.friendlyName.size(), 4u);
    wchar_t name[5] = {L'?', L'?', L'?', L'?', L'?'};
    ASSERT_TRUE(GetLineName(0, endpoint.item, name, 5, true));
    EXPECT_EQ(std::wstring(name), endpoint.friendlyName.substr(0, 4));
}

TEST_F(CoreAudioProbing, AnItemBeyondTheEndpointsHasNoLine)
{
    const auto beyond = static_cast<unsigned short>(m_endpoints.size() + 1);
    LogCapture log;
    wchar_t name[256] = L"kept";
    std::wstring uid = L"kept";
    EXPECT_FALSE(GetLineName(0, beyond, name, 256, true));
    EXPECT_FALSE(GetLineUid(0, beyond, uid, true));
    EXPECT_EQ(uid, L"kept");
    // E_INVALIDARG from IMMDeviceCollection::Item, once for each helper.
    EXPECT_EQ(log.Count(google::GLOG_ERROR, "Can't get an audio endpoint: 0x80070057"), 2);
    EXPECT_FALSE(GetLineName(1, 1, name, 256, true)) << "no device 1";
}

TEST_F(CoreAudioProbing, TheSystemSoundIsOfferedInLoopback)
{
    testsupport::ScopedVerbosity verbose(30);
    LogCapture log;
    // The default render endpoint takes a loopback client (on Wine too, where
    // capturing it then fails).
    EXPECT_TRUE(IsUsingLoopbackRecording());
    EXPECT_TRUE(log.Contains(google::GLOG_INFO, "Is using loopback recording"));
    EXPECT_TRUE(IsActiveDefaultAudioFormat(0, 0));
    for (const WineTest::CaptureEndpoint& endpoint : m_endpoints) {
        EXPECT_TRUE(IsActiveDefaultAudioFormat(0, endpoint.item)) << Narrow(endpoint.friendlyName);
    }
}

} // namespace
