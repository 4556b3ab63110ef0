// Endpoint access and format negotiation on Wine's Core Audio: its capture
// endpoints (the monitors of the two PulseAudio sinks and a mono sine
// source), whose device formats are 32-bit float.
#include "wine/WineSupport.h"

#include "Win/CapturerAudio/CapturerAudioWASAPI.h"
#include "Win/CapturerAudio/FormatNegotiation.h"
#include "Win/Platform/WindowsVersion.h"
#include "common/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using Quorvex::Sonara::CCapturerAudioWASAPI;
using Quorvex::Sonara::ChannelMaskFromCount;
using Quorvex::Sonara::ComPtr;
using Quorvex::Sonara::NegotiateFormat;
using testsupport::LogCapture;
using WineTest::CaptureEndpoint;
using WineTest::Narrow;

// The capture endpoints the audio environment sets up, with their channels.
struct KnownSource {
    const wchar_t* name;
    WORD channels;
    // The speaker positions as WAVEFORMATEXTENSIBLE has them: 0x3 is front left (0x1) with front
    // right (0x2), and 0x4 is front centre, used for mono.
    DWORD mask;
};
const KnownSource kSources[] = {
    {L"Monitor of NullSink", 2, 0x3},
    {L"Monitor of ToneSink", 2, 0x3},
    {L"Sine source at 440 Hz", 1, 0x4},
};

// Enters COM and lists the active capture endpoints afresh for each test. A fatal failure or a
// skip in SetUp keeps the test's body from running, so the bodies can rely on COM being entered
// and on the sources of kSources being there.
class CoreAudio : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_com.Entered());
        if (!Quorvex::Sonara::IsWindowsNt6()) {
            GTEST_SKIP() << "the Core Audio path is taken on NT 6 and later only";
        }
        m_endpoints = WineTest::ActiveCaptureEndpoints();
        // The names found are gathered first, so that the message about a missing source can show
        // what was there instead.
        std::string found;
        for (const CaptureEndpoint& endpoint : m_endpoints) {
            found += " \"" + Narrow(endpoint.friendlyName) + "\"";
        }
        for (const KnownSource& source : kSources) {
            ASSERT_NE(WineTest::FindEndpoint(m_endpoints, source.name), nullptr)
                << Narrow(source.name) << " missing (found:" << found << "): run under scripts/audio-env";
        }
    }

    // Dereferences the search result without a check, so pass only names from kSources, which
    // SetUp has looked up already.
    const CaptureEndpoint& Endpoint(const wchar_t* name) const { return *WineTest::FindEndpoint(m_endpoints, name); }

    // Declared before the endpoints, so it is destroyed after them.
    WineTest::ComScope m_com;
    std::vector<CaptureEndpoint> m_endpoints;
};

// Negotiation must keep the device's rate, channels and 32-bit container and change the sample
// type from float to integer PCM. The device's own format is read separately first, as the figure
// to compare with.
TEST_F(CoreAudio, NegotiatedFormatIsIntegerPcmOfTheFloatDeviceFormat)
{
    for (const KnownSource& source : kSources) {
        SCOPED_TRACE(Narrow(source.name));
        ComPtr<IMMDevice> device = WineTest::OpenEndpointById(Endpoint(source.name).id);
        ASSERT_TRUE(device);
        ComPtr<IAudioClient> client;
        ASSERT_EQ(device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client.PutVoid()), S_OK);

        // What the engine reports: an extensible 32-bit float format.
        const std::vector<std::uint8_t> raw = WineTest::RawDeviceFormat(device.Get());
        // The size is checked before the copy below, which would otherwise read past the end of a
        // plain, shorter format.
        ASSERT_GE(raw.size(), sizeof(WAVEFORMATEXTENSIBLE));
        WAVEFORMATEXTENSIBLE device_format;
        std::memcpy(&device_format, raw.data(), sizeof(device_format));
        ASSERT_EQ(device_format.Format.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
        ASSERT_TRUE(IsEqualGUID(device_format.SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT));
        ASSERT_EQ(device_format.Format.wBitsPerSample, 32);
        ASSERT_EQ(device_format.Format.nChannels, source.channels);

        LogCapture log;
        WAVEFORMATEXTENSIBLE negotiated;
        // Filled with a pattern that is not zero, so a field the negotiation leaves unset shows up
        // as a mismatch and does not pass for a cleared one.
        std::memset(&negotiated, 0xAB, sizeof(negotiated));
        ASSERT_TRUE(NegotiateFormat(device.Get(), client.Get(), &negotiated));

        EXPECT_EQ(negotiated.Format.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
        EXPECT_EQ(negotiated.Format.nChannels, device_format.Format.nChannels);
        EXPECT_EQ(negotiated.Format.nSamplesPerSec, device_format.Format.nSamplesPerSec);
        // Byte rate and block size stay the same because float and integer samples are both 4
        // bytes wide here.
        EXPECT_EQ(negotiated.Format.nAvgBytesPerSec, device_format.Format.nAvgBytesPerSec);
        EXPECT_EQ(negotiated.Format.nBlockAlign, device_format.Format.nBlockAlign);
        EXPECT_EQ(negotiated.Format.wBitsPerSample, 32);
        // The bytes that follow the plain header: 40 for WAVEFORMATEXTENSIBLE less 18 for
        // WAVEFORMATEX.
        EXPECT_EQ(negotiated.Format.cbSize, 22);
        EXPECT_EQ(negotiated.Samples.wValidBitsPerSample, 32);
        EXPECT_EQ(negotiated.dwChannelMask, source.mask);
        // The mask is checked against the fixed table and against the helper, so the two must
        // agree as well.
        EXPECT_EQ(negotiated.dwChannelMask, ChannelMaskFromCount(source.channels));
        EXPECT_TRUE(IsEqualGUID(negotiated.SubFormat, KSDATAFORMAT_SUBTYPE_PCM));

        const std::string line = "Format is (" + std::to_string(device_format.Format.nSamplesPerSec) + " Hz 32 Bit " +
                                 std::to_string(source.channels) + " Ch)";
        EXPECT_TRUE(log.Contains(google::GLOG_WARNING, line)) << line;
    }
}

// The caller passes only a WAVEFORMATEX, although the format is an extensible one: the tag and
// cbSize still say so, but the sub-format and the channel mask are not there to read.
TEST_F(CoreAudio, DeviceFormatIsThePlainPartOfTheNegotiatedFormat)
{
    for (const KnownSource& source : kSources) {
        SCOPED_TRACE(Narrow(source.name));
        WAVEFORMATEX format;
        std::memset(&format, 0, sizeof(format));
        ASSERT_TRUE(CCapturerAudioWASAPI::GetDeviceFormat(0, Endpoint(source.name).item, &format));
        EXPECT_EQ(format.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
        EXPECT_EQ(format.nChannels, source.channels);
        EXPECT_EQ(format.nSamplesPerSec, 48000u);
        EXPECT_EQ(format.wBitsPerSample, 32);
        // Four bytes a sample: the mono source has blocks of 4 bytes and 192000 bytes a second,
        // the stereo monitors 8 and 384000.
        EXPECT_EQ(format.nBlockAlign, source.channels * 4);
        EXPECT_EQ(format.nAvgBytesPerSec, 48000u * source.channels * 4);
        // The extensible tail was not copied, but the size field still tells of it.
        EXPECT_EQ(format.cbSize, 22);
    }
    // The system sound: the default render endpoint, a stereo sink.
    WAVEFORMATEX system_sound;
    std::memset(&system_sound, 0, sizeof(system_sound));
    ASSERT_TRUE(CCapturerAudioWASAPI::GetDeviceFormat(0, 0, &system_sound));
    EXPECT_EQ(system_sound.nChannels, 2);
    EXPECT_EQ(system_sound.nSamplesPerSec, 48000u);
    EXPECT_EQ(system_sound.wBitsPerSample, 32);
}

// Checks both ends of the range of items: those listed can be captured and initialised, and the
// one after the last is refused with an error in the log.
TEST_F(CoreAudio, EveryActiveCaptureEndpointCanBeCapturedAndNothingBeyond)
{
    for (const CaptureEndpoint& endpoint : m_endpoints) {
        EXPECT_TRUE(CCapturerAudioWASAPI::CanCapture(0, endpoint.item)) << Narrow(endpoint.friendlyName);
        EXPECT_TRUE(CCapturerAudioWASAPI::CanInitializeDefaultFormat(0, endpoint.item))
            << Narrow(endpoint.friendlyName);
    }
    // Item 0 is the system sound and capture items count from 1, so with three endpoints the first
    // item beyond them is 4.
    const auto beyond = static_cast<std::uint16_t>(m_endpoints.size() + 1);
    LogCapture log;
    EXPECT_FALSE(CCapturerAudioWASAPI::CanCapture(0, beyond));
    EXPECT_TRUE(log.Contains(google::GLOG_ERROR, "Can't Init (device: 0, item: " + std::to_string(beyond) + ")"));
    // The call has to fail for this item, so no format is given for it to fill.
    EXPECT_FALSE(CCapturerAudioWASAPI::GetDeviceFormat(0, beyond, nullptr));
}

// Being able to initialise a client and being able to capture from it are separate answers: on
// Wine the first holds for item 0 and the second does not.
TEST_F(CoreAudio, ItemZeroIsTheSystemSoundInLoopback)
{
    // The default render endpoint takes a loopback client.
    EXPECT_TRUE(CCapturerAudioWASAPI::IsLoopbackCapture(0, 0));
    EXPECT_TRUE(CCapturerAudioWASAPI::CanInitializeDefaultFormat(0, 0));

    // Set up before the call, whose error message is looked for afterwards.
    LogCapture log;
    const bool can_capture = CCapturerAudioWASAPI::CanCapture(0, 0);
    if (WineTest::RunningOnWine()) {
        // Wine has no loopback: the client it initialises is a render stream
        // without a capture service (AUDCLNT_E_WRONG_ENDPOINT_TYPE).
        EXPECT_FALSE(can_capture);
        EXPECT_TRUE(log.Contains(google::GLOG_ERROR, "Can't get service (device: 0, item: 0)"));
    } else {
        EXPECT_TRUE(can_capture);
    }
}

// The answer depends on whether the platform accepts the loopback flag for the endpoint, not on
// the endpoint being a render one, so the expected value differs between Wine and Windows.
TEST_F(CoreAudio, CaptureItemsAreLoopbackOnlyWhereThePlatformTakesTheFlag)
{
    for (const CaptureEndpoint& endpoint : m_endpoints) {
        const bool loopback = CCapturerAudioWASAPI::IsLoopbackCapture(0, endpoint.item);
        if (WineTest::RunningOnWine()) {
            // Wine accepts the loopback flag on a capture endpoint and ignores
            // it; Windows refuses it, so there no capture item is a loopback.
            EXPECT_TRUE(loopback) << Narrow(endpoint.friendlyName);
        } else {
            EXPECT_FALSE(loopback) << Narrow(endpoint.friendlyName);
        }
    }
}

// A plain TEST without the CoreAudio fixture: turning codes into text needs neither COM nor the
// audio environment's endpoints.
TEST(ResultTexts, HResultToTextInItsFixedParts)
{
    // The system has no text for the audio client's own codes.
    EXPECT_EQ(CCapturerAudioWASAPI::HResultToText(AUDCLNT_E_NOT_INITIALIZED), "Error execute FormatMessage");
    EXPECT_EQ(CCapturerAudioWASAPI::HResultToText(AUDCLNT_E_WRONG_ENDPOINT_TYPE), "Error execute FormatMessage");

    // System codes carry the system's own wording, which is not compared.
    struct Case {
        HRESULT code;
        // As the text has it: lower-case digits after 0x, so E_OUTOFMEMORY ends in 0e.
        const char* hex;
    };
    const Case cases[] = {{E_ACCESSDENIED, "0x80070005"}, {E_INVALIDARG, "0x80070057"}, {E_OUTOFMEMORY, "0x8007000e"}};
    for (const Case& c : cases) {
        const std::string text = CCapturerAudioWASAPI::HResultToText(c.code);
        const std::string prefix = std::string(" ( Error: ") + c.hex + " ErrorDescription: ";
        // The 3 is the length of the closing part, so at least one character of description must
        // lie between it and the prefix. Stopping here on a shorter text also keeps the size() - 3
        // below from going under zero.
        ASSERT_GT(text.size(), prefix.size() + 3) << text;
        EXPECT_EQ(text.substr(0, prefix.size()), prefix);
        EXPECT_EQ(text.substr(text.size() - 3), "\n )") << "the system's line break, then the closing part";
    }
}

} // namespace
