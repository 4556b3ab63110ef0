// The capture format offered to an endpoint: taken from its device format,
// rewritten as integer PCM with the mask of its channel count, and accepted
// or refused by the audio client.
#include "Win/CapturerAudio/CapturerAudioWASAPI.h"
#include "Win/CapturerAudio/FormatNegotiation.h"

#include <WinSim/Control.h>
#include <WinSim/CoreAudio.h>
#include <WinSim/System.h>

#include <gtest/gtest.h>

#include "common/ComScope.h"
#include "common/LogCapture.h"
#include "common/Machines.h"

#include <cstring>
#include <string>
#include <vector>

using namespace Quorvex::Sonara;
using testsupport::kMic;
using testsupport::LogCapture;

namespace {

// Runs NegotiateFormat on simulated capture endpoints and checks its result, the format it leaves
// and the exact warnings it logs. Each test configures the microphone, opens it with OpenEndpoint
// and passes the endpoint and client on with a format filled with 0xAB bytes, so that a field left
// unwritten shows up. Faults are injected only after opening, so that they strike the negotiation
// and not the opening. The last test carries an accepted format on through MakeCaptureFormat into
// Initialize.
WAVEFORMATEXTENSIBLE Garbage()
{
    WAVEFORMATEXTENSIBLE format;
    std::memset(&format, 0xAB, sizeof(format));
    return format;
}

class NegotiateFormatTest : public testing::Test {
protected:
    // Serves the tests that keep the machine they start with. Loops that call WinSim::Reset open a
    // further scope after it, before they touch the endpoint.
    TestSupport::ComScope m_com;
};

} // namespace

TEST_F(NegotiateFormatTest, DeviceFormatBecomesExtensibleIntegerPcm)
{
    struct Case {
        const char* name;
        WinSim::AudioFormat device;
        std::uint16_t blockAlign;
        std::uint32_t bytesPerSecond;
        std::uint32_t mask;
    };
    WinSim::AudioFormat plainMono = WinSim::AudioFormat::Pcm(48000, 1, 16).Plain();
    WinSim::AudioFormat narrowValid = WinSim::AudioFormat::Pcm(96000, 2, 24);
    narrowValid.validBits = 20;
    WinSim::AudioFormat oddMask = WinSim::AudioFormat::Float(48000, 2);
    oddMask.channelMask = 0x600; // side left and right
    // Rate, channels and container bits are kept while float turns into integer PCM, so the sizes
    // follow from them: 5.1 float has 6 * 32 / 8 = 24 bytes a frame and 48000 * 24 = 1152000 bytes
    // a second. The mask comes from the channel count alone, which is why 0x600 on a stereo device
    // still gives 0x3.
    const Case cases[] = {
        {"float stereo", WinSim::AudioFormat::Float(44100, 2), 8, 352800, 0x3},
        {"plain 18-byte mono", plainMono, 2, 96000, 0x4},
        {"20 valid bits in 24", narrowValid, 6, 576000, 0x3},
        {"device mask not taken over", oddMask, 8, 384000, 0x3},
        {"3 channels have no mask", WinSim::AudioFormat::Pcm(48000, 3, 16), 6, 288000, 0},
        {"5.1", WinSim::AudioFormat::Float(48000, 6), 24, 1152000, 0x3F},
        {"7.1", WinSim::AudioFormat::Pcm(44100, 8, 16), 16, 705600, 0xFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WinSim::Reset();
        TestSupport::ComScope com; // a fresh machine forgets every thread's COM entry
        WinSim::AddCaptureEndpoint(kMic).Format(c.device);
        const CCapturerAudioWASAPI::OpenedEndpoint opened = CCapturerAudioWASAPI::OpenEndpoint(0, 1, false);
        ASSERT_TRUE(opened);

        WAVEFORMATEXTENSIBLE format = Garbage();
        LogCapture log;
        ASSERT_TRUE(NegotiateFormat(opened.endpoint.Get(), opened.client.Get(), &format));

        EXPECT_EQ(format.Format.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
        EXPECT_EQ(format.Format.nChannels, c.device.channels);
        EXPECT_EQ(format.Format.nSamplesPerSec, c.device.rate);
        EXPECT_EQ(format.Format.wBitsPerSample, c.device.bits);
        EXPECT_EQ(format.Format.nBlockAlign, c.blockAlign);
        EXPECT_EQ(format.Format.nAvgBytesPerSec, c.bytesPerSecond);
        // 22 is what WAVEFORMATEXTENSIBLE adds to the 18 bytes of WAVEFORMATEX. It is expected
        // even for the plain mono device, whose own format has no such extension.
        EXPECT_EQ(format.Format.cbSize, 22);
        // Valid bits are set to the container size: the device with 20 valid bits in 24 must come
        // out as 24.
        EXPECT_EQ(format.Samples.wValidBitsPerSample, c.device.bits);
        EXPECT_EQ(format.dwChannelMask, c.mask);
        EXPECT_TRUE(IsEqualGUID(format.SubFormat, KSDATAFORMAT_SUBTYPE_PCM));

        const std::string line = "Format is (" + std::to_string(c.device.rate) + " Hz " +
                                 std::to_string(c.device.bits) + " Bit " + std::to_string(c.device.channels) + " Ch)";
        // The whole list is compared, so a successful negotiation logs this one warning and no
        // other.
        EXPECT_EQ(log.Texts(google::GLOG_WARNING), std::vector<std::string>{line});
    }
}

TEST_F(NegotiateFormatTest, RefusedFormatLogsTheSuggestionOnlyWhenThereIsOne)
{
    struct Case {
        const char* name;
        std::vector<WinSim::AudioFormat> accepts;
        std::vector<std::string> warnings;
    };
    // The offer is 44100 Hz 32-bit integer stereo, made from the float device format, and neither
    // accept list contains it. The warnings must come in this order: the offer, the suggestion if
    // there is one, then the refusal.
    const Case cases[] = {
        // Same rate, float only: the platform suggests its float format.
        {"closest match",
         {WinSim::AudioFormat::Float(44100, 6)},
         {"Format is (44100 Hz 32 Bit 2 Ch)", "Prev format is not supported, the nearest is (44100 Hz 32 Bit 6 Ch).",
          "Format is not supported"}},
        // No format of that rate: no suggestion.
        {"no closest match",
         {WinSim::AudioFormat::Pcm(48000, 2, 16)},
         {"Format is (44100 Hz 32 Bit 2 Ch)", "Format is not supported"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WinSim::Reset();
        TestSupport::ComScope com; // a fresh machine forgets every thread's COM entry
        WinSim::AddCaptureEndpoint(kMic).Format(WinSim::AudioFormat::Float(44100, 2)).Accepts(c.accepts);
        const CCapturerAudioWASAPI::OpenedEndpoint opened = CCapturerAudioWASAPI::OpenEndpoint(0, 1, false);
        ASSERT_TRUE(opened);

        WAVEFORMATEXTENSIBLE format = Garbage();
        LogCapture log;
        EXPECT_FALSE(NegotiateFormat(opened.endpoint.Get(), opened.client.Get(), &format));
        EXPECT_EQ(log.Texts(google::GLOG_WARNING), c.warnings);
        // The suggestion is freed, never used: the offered format stays.
        EXPECT_EQ(WinSim::LiveTaskMemBlocks(), 0);
        // The channel count tells the two formats apart: the offer has 2 and the suggestion 6,
        // while both have 32 bits.
        EXPECT_EQ(format.Format.nChannels, 2);
        EXPECT_EQ(format.Format.wBitsPerSample, 32);
    }
}

TEST_F(NegotiateFormatTest, PropertyFailuresEndTheNegotiationWithTheirErrorText)
{
    struct Case {
        const char* call;
        const char* prefix;
    };
    const Case cases[] = {
        {"IMMDevice::OpenPropertyStore", "OpenPropertyStore: "},
        {"IPropertyStore::GetValue", "GetValue: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        WinSim::Reset();
        TestSupport::ComScope com; // a fresh machine forgets every thread's COM entry
        WinSim::AddCaptureEndpoint(kMic);
        {
            // The inner block releases the endpoint and client before live objects are counted, so
            // anything still alive at that point, such as a property store, was leaked.
            const CCapturerAudioWASAPI::OpenedEndpoint opened = CCapturerAudioWASAPI::OpenEndpoint(0, 1, false);
            ASSERT_TRUE(opened);
            WinSim::FailCall(c.call, E_ACCESSDENIED);

            WAVEFORMATEXTENSIBLE format = Garbage();
            const WAVEFORMATEXTENSIBLE before = format;
            LogCapture log;
            EXPECT_FALSE(NegotiateFormat(opened.endpoint.Get(), opened.client.Get(), &format));
            // A single line is expected, without "Format is": the negotiation ends before any
            // offer is logged.
            EXPECT_EQ(log.Texts(google::GLOG_WARNING),
                      std::vector<std::string>{std::string(c.prefix) +
                                               " ( Error: 0x80070005 ErrorDescription: Access is denied.\r\n )"});
            // When the device format cannot be read, the caller's structure must stay untouched to
            // the byte.
            EXPECT_EQ(std::memcmp(&format, &before, sizeof(format)), 0);
        }
        EXPECT_EQ(WinSim::LiveComObjects(), 0);
    }
}

TEST_F(NegotiateFormatTest, PropertyWithoutAWaveFormatEndsTheNegotiationSilently)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    // The fields up to and including wBitsPerSample take 16 bytes, so 15 bytes cut the last of
    // them in half.
    const Case cases[] = {
        {"no blob data", {}},
        // Shorter than the plain fields: never read past its end.
        {"15 bytes", std::vector<std::uint8_t>(15, 0x01)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WinSim::Reset();
        TestSupport::ComScope com; // a fresh machine forgets every thread's COM entry
        WinSim::AddCaptureEndpoint(kMic).DeviceFormatBytes(c.bytes);
        {
            const CCapturerAudioWASAPI::OpenedEndpoint opened = CCapturerAudioWASAPI::OpenEndpoint(0, 1, false);
            ASSERT_TRUE(opened);
            WAVEFORMATEXTENSIBLE format = Garbage();
            LogCapture log;
            EXPECT_FALSE(NegotiateFormat(opened.endpoint.Get(), opened.client.Get(), &format));
            // No line of any severity is expected here, unlike a failing property call, which logs
            // its error text.
            EXPECT_TRUE(log.Lines().empty());
        }
        EXPECT_EQ(WinSim::LiveComObjects(), 0);
        EXPECT_EQ(WinSim::LiveTaskMemBlocks(), 0);
    }
}

TEST_F(NegotiateFormatTest, RefusalOfTheQueryItselfIsARefusal)
{
    WinSim::AddCaptureEndpoint(kMic);
    const CCapturerAudioWASAPI::OpenedEndpoint opened = CCapturerAudioWASAPI::OpenEndpoint(0, 1, false);
    ASSERT_TRUE(opened);
    // Here the query itself fails instead of answering that the format is unsupported. The outcome
    // matches a refusal without a suggestion, and the error code does not appear in the warnings.
    WinSim::FailCall("IAudioClient::IsFormatSupported", AUDCLNT_E_DEVICE_INVALIDATED);

    WAVEFORMATEXTENSIBLE format = Garbage();
    LogCapture log;
    EXPECT_FALSE(NegotiateFormat(opened.endpoint.Get(), opened.client.Get(), &format));
    EXPECT_EQ(log.Texts(google::GLOG_WARNING),
              (std::vector<std::string>{"Format is (48000 Hz 32 Bit 2 Ch)", "Format is not supported"}));
}

TEST_F(NegotiateFormatTest, MissingArgumentsAreRefused)
{
    WinSim::AddCaptureEndpoint(kMic);
    const CCapturerAudioWASAPI::OpenedEndpoint opened = CCapturerAudioWASAPI::OpenEndpoint(0, 1, false);
    ASSERT_TRUE(opened);
    WAVEFORMATEXTENSIBLE format = Garbage();
    // One argument is null at a time and the other two are valid, so each check is exercised by
    // itself.
    EXPECT_FALSE(NegotiateFormat(nullptr, opened.client.Get(), &format));
    EXPECT_FALSE(NegotiateFormat(opened.endpoint.Get(), nullptr, &format));
    EXPECT_FALSE(NegotiateFormat(opened.endpoint.Get(), opened.client.Get(), nullptr));
}

TEST_F(NegotiateFormatTest, NegotiatedFormatInitialisesTheClientAndMakesTheCaptureFormat)
{
    WinSim::AddCaptureEndpoint(kMic).Format(WinSim::AudioFormat::Float(48000, 2));
    const CCapturerAudioWASAPI::OpenedEndpoint opened = CCapturerAudioWASAPI::OpenEndpoint(0, 1, false);
    ASSERT_TRUE(opened);
    WAVEFORMATEXTENSIBLE format = Garbage();
    ASSERT_TRUE(NegotiateFormat(opened.endpoint.Get(), opened.client.Get(), &format));

    // What a stream asks for on a 48 kHz stereo device.
    MakeCaptureFormat(&format, Quorvex::Conf::ChannelLayoutStereo, 48000, 16);
    EXPECT_EQ(format.Format.nBlockAlign, 4);
    EXPECT_EQ(format.Format.nAvgBytesPerSec, 192000u);
    // Initialises the same client that judged the 32-bit offer, now with the 16-bit format. Only
    // the leading WAVEFORMATEX is passed by type; its tag and cbSize announce the extension behind
    // it.
    EXPECT_EQ(opened.client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, CCapturerAudioWASAPI::kBufferDuration, 0,
                                        &format.Format, nullptr),
              S_OK);
    EXPECT_EQ(WinSim::InitializedClients(kMic), 1);
}
