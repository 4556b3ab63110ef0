// Format probing of the wave-in back-end on Wine's WinMM, whose devices open
// every 16-bit PCM format natively.
#include "Win/CapturerAudio/CapturerAudioWaveform.h"
#include "Win/Platform/WindowsApi.h"
#include "common/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using Quorvex::Sonara::CCapturerAudioWaveform;
using Quorvex::Sonara::MmResultToText;
using testsupport::LogCapture;

TEST(WaveIn, ProbingChoosesTheLastFormatOfTheTableOnEveryDevice)
{
    const UINT devices = waveInGetNumDevs();
    ASSERT_GE(devices, 1u) << "no wave-in device: run under scripts/audio-env";
    for (UINT device = 0; device < devices; ++device) {
        SCOPED_TRACE(device);
        LogCapture log;
        WAVEFORMATEX format;
        // Zeroing first gives a field the probe leaves unwritten a known value, so the checks
        // below never read indeterminate memory.
        std::memset(&format, 0, sizeof(format));
        ASSERT_TRUE(CCapturerAudioWaveform::ProbeFormat(static_cast<std::uint16_t>(device), 0, &format));
        // 96000 Hz stereo, the table's last entry: every entry opened.
        EXPECT_EQ(format.wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(format.nChannels, 2);
        EXPECT_EQ(format.nSamplesPerSec, 96000u);
        EXPECT_EQ(format.wBitsPerSample, 16);
        // The derived fields must agree with the chosen format: 2 channels of 16 bits make 2 * 16
        // / 8 = 4 bytes a frame, and 96000 frames a second make 384000 bytes.
        EXPECT_EQ(format.nBlockAlign, 4);
        EXPECT_EQ(format.nAvgBytesPerSec, 384000u);
        EXPECT_EQ(format.cbSize, 0);
        EXPECT_TRUE(log.Texts(google::GLOG_ERROR).empty());

        EXPECT_TRUE(CCapturerAudioWaveform::CanOpenDevice(static_cast<std::uint16_t>(device), 0));
    }
}

TEST(WaveIn, ADeviceThatDoesNotExistIsRejectedAfterOneOpen)
{
    // Device numbers run from 0 to the count less one, so the count itself is the first number
    // without a device; with no devices at all that is 0.
    const auto missing = static_cast<std::uint16_t>(waveInGetNumDevs());
    LogCapture log;
    WAVEFORMATEX format;
    // A non-zero fill makes a stray write visible, even one that only clears the structure.
    std::memset(&format, 0x5A, sizeof(format));
    EXPECT_FALSE(CCapturerAudioWaveform::ProbeFormat(missing, 0, &format));
    EXPECT_EQ(format.nSamplesPerSec, 0x5A5A5A5Au) << "the out-parameter stays untouched";
    EXPECT_FALSE(CCapturerAudioWaveform::CanOpenDevice(missing, 0));
    // MMSYSERR_BADDEVICEID, once for each probe (the sink sees the text
    // without the line end that closes it).
    EXPECT_EQ(log.Count(google::GLOG_ERROR, "Error waveInOpen : ( Error: 0x2 )"), 2);
    // The total equals the count above, so no other error was logged; a second failed open within
    // either probe would raise it.
    EXPECT_EQ(log.Texts(google::GLOG_ERROR).size(), 2u);
}

// The code is printed as unpadded lower-case hexadecimal: WAVERR_BADFORMAT, 32, gives 0x20.
TEST(ResultTexts, MmResultToTextInItsFixedParts)
{
    struct Case {
        MMRESULT code;
        const char* text;
    };
    const Case cases[] = {
        {MMSYSERR_BADDEVICEID, "( Error: 0x2 )"},
        {MMSYSERR_ALLOCATED, "( Error: 0x4 )"},
        {WAVERR_BADFORMAT, "( Error: 0x20 )"},
        {0xDEADBEEF, "( Error: 0xdeadbeef )"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MmResultToText(c.code), c.text);
    }
}

} // namespace
