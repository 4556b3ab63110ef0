// Format probing of the wave-in back-end: which of the standard 16-bit
// formats a device opens natively, the one chosen, and the error texts.
#include "Win/CapturerAudio/CapturerAudioWaveform.h"

#include <WinSim/Control.h>
#include <WinSim/WinMM.h>

#include <gtest/gtest.h>

#include "common/LogCapture.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace Quorvex::Sonara;
using testsupport::LogCapture;
using Waveform = CCapturerAudioWaveform;

namespace {

struct Entry {
    DWORD flag;
    DWORD rate;
    WORD channels;
};
const Entry kEntries[kAudioFormatCount] = {
    {4, 11025, 1},    {8, 11025, 2},     {64, 22050, 1},    {128, 22050, 2},    {1024, 44100, 1},
    {2048, 44100, 2}, {16384, 48000, 1}, {32768, 48000, 2}, {262144, 96000, 1}, {524288, 96000, 2},
};

// The flags of the table entries named by index.
DWORD Flags(std::initializer_list<int> indices)
{
    DWORD flags = 0;
    for (int i : indices) {
        flags |= kEntries[i].flag;
    }
    return flags;
}

std::string LoopError(std::size_t index, std::uint32_t code)
{
    return "Error waveInOpen (g_audioFormats[" + std::to_string(index) + "] = " + std::to_string(kEntries[index].flag) +
           "): " + MmResultToText(code);
}

WAVEFORMATEX Filled()
{
    WAVEFORMATEX format;
    std::memset(&format, 0x5A, sizeof(format));
    return format;
}

} // namespace

TEST(WaveFormats, TableAndFormatsOfItsFlags)
{
    for (std::size_t i = 0; i < kAudioFormatCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(g_audioFormats[i], kEntries[i].flag);
        const WAVEFORMATEX format = FormatFromFlag(g_audioFormats[i]);
        EXPECT_EQ(format.wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(format.nChannels, kEntries[i].channels);
        EXPECT_EQ(format.nSamplesPerSec, kEntries[i].rate);
        EXPECT_EQ(format.wBitsPerSample, 16);
        EXPECT_EQ(format.nBlockAlign, kEntries[i].channels * 2);
        EXPECT_EQ(format.nAvgBytesPerSec, kEntries[i].rate * kEntries[i].channels * 2);
        EXPECT_EQ(format.cbSize, 0);
    }
    // A flag outside the table (8-bit stereo at 44.1 kHz) is no format.
    const WAVEFORMATEX none = FormatFromFlag(WAVE_FORMAT_4S08);
    EXPECT_EQ(none.nChannels, 0);
    EXPECT_EQ(none.nSamplesPerSec, 0u);
}

TEST(WaveMessages, ResultTextIsTheCodeInHexadecimal)
{
    struct Case {
        MMRESULT code;
        const char* text;
    };
    const Case cases[] = {
        {32, "( Error: 0x20 )"},
        {4, "( Error: 0x4 )"},
        {MMSYSERR_BADDEVICEID, "( Error: 0x2 )"},
        {0xABCDEF01u, "( Error: 0xabcdef01 )"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MmResultToText(c.code), c.text);
    }
}

TEST(WaveProbe, HighestOpeningEntryWins)
{
    struct Case {
        const char* name;
        DWORD native;
        bool singleOpen;
        std::size_t chosen;
        std::vector<std::size_t> refused; // indices 1..9 that are logged
        MMRESULT refusal;
    };
    const Case cases[] = {
        {"every format", Flags({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), false, 9, {}, WAVERR_BADFORMAT},
        // The highest index, not the most channels.
        {"0, 5 and 6", Flags({0, 5, 6}), false, 6, {1, 2, 3, 4, 7, 8, 9}, WAVERR_BADFORMAT},
        {"0 to 4", Flags({0, 1, 2, 3, 4}), false, 4, {5, 6, 7, 8, 9}, WAVERR_BADFORMAT},
        {"only entry 0", Flags({0}), false, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9}, WAVERR_BADFORMAT},
        // The first handle stays open while the others are tried.
        {"one open at a time",
         Flags({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}),
         true,
         0,
         {1, 2, 3, 4, 5, 6, 7, 8, 9},
         MMSYSERR_ALLOCATED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WinSim::Reset();
        WinSim::AddWaveInDevice(WinSim::WaveInBuilder(L"Other").Formats(Flags({0})).Build());
        const unsigned device = WinSim::WaveInBuilder(L"Probed").Formats(c.native).SingleOpen(c.singleOpen).Add();

        WAVEFORMATEX format = Filled();
        LogCapture log;
        ASSERT_TRUE(Waveform::ProbeFormat(static_cast<std::uint16_t>(device), 77, &format));
        const WAVEFORMATEX expected = FormatFromFlag(kEntries[c.chosen].flag);
        EXPECT_EQ(std::memcmp(&format, &expected, sizeof(format)), 0);
        std::vector<std::string> errors;
        for (std::size_t index : c.refused) {
            errors.push_back(LoopError(index, c.refusal));
        }
        EXPECT_EQ(log.Texts(google::GLOG_ERROR), errors);
        EXPECT_TRUE(log.Texts(google::GLOG_INFO).empty());
        EXPECT_EQ(WinSim::OpenWaveInHandles(device), 0);
        EXPECT_EQ(WinSim::QueuedBuffers(device), 0);
    }
}

TEST(WaveProbe, EveryFormatEntryIsReportedExactly)
{
    // A device that opens 0 to 4 only: five lines name 5 to 9 and their flags.
    const unsigned device = WinSim::WaveInBuilder(L"Probed").Formats(Flags({0, 1, 2, 3, 4})).Add();
    WAVEFORMATEX format = Filled();
    LogCapture log;
    ASSERT_TRUE(Waveform::ProbeFormat(static_cast<std::uint16_t>(device), 0, &format));
    EXPECT_EQ(format.nSamplesPerSec, 44100u);
    EXPECT_EQ(format.nChannels, 1);
    EXPECT_EQ(log.Texts(google::GLOG_ERROR),
              (std::vector<std::string>{"Error waveInOpen (g_audioFormats[5] = 2048): ( Error: 0x20 )",
                                        "Error waveInOpen (g_audioFormats[6] = 16384): ( Error: 0x20 )",
                                        "Error waveInOpen (g_audioFormats[7] = 32768): ( Error: 0x20 )",
                                        "Error waveInOpen (g_audioFormats[8] = 262144): ( Error: 0x20 )",
                                        "Error waveInOpen (g_audioFormats[9] = 524288): ( Error: 0x20 )"}));
}

TEST(WaveProbe, RefusedFirstEntryRejectsTheDeviceAtOnce)
{
    struct Case {
        const char* name;
        bool present;
        MMRESULT code;
    };
    const Case cases[] = {
        {"no 11025 Hz mono", true, WAVERR_BADFORMAT},
        {"no such device", false, MMSYSERR_BADDEVICEID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WinSim::Reset();
        const unsigned device = c.present ? WinSim::WaveInBuilder(L"Probed").Formats(Flags({1, 5, 9})).Add() : 3;
        WAVEFORMATEX format = Filled();
        const WAVEFORMATEX before = format;
        LogCapture log;
        EXPECT_FALSE(Waveform::ProbeFormat(static_cast<std::uint16_t>(device), 0, &format));
        EXPECT_EQ(std::memcmp(&format, &before, sizeof(format)), 0);
        EXPECT_EQ(log.Texts(google::GLOG_ERROR),
                  std::vector<std::string>{"Error waveInOpen : " + MmResultToText(c.code)});
        log.Clear();
        EXPECT_FALSE(Waveform::CanOpenDevice(static_cast<std::uint16_t>(device), 0));
        EXPECT_EQ(log.Texts(google::GLOG_ERROR).size(), 1u);
    }
    EXPECT_FALSE(Waveform::ProbeFormat(0, 0, nullptr));
}

TEST(WaveProbe, EachFailingOpenIsJudgedByItself)
{
    // A device that opens every format; open number k (0 to 10) of
    // CanOpenDevice fails: the first decides alone, one in the loop only
    // loses its own entry, the last one loses the device.
    for (int k = 0; k <= 10; ++k) {
        SCOPED_TRACE(k);
        WinSim::Reset();
        const unsigned device = WinSim::WaveInBuilder(L"Probed").Formats(Flags({0, 1, 2, 3, 4, 5, 6, 7, 8, 9})).Add();
        WinSim::FailCallAfter("waveInOpen", MMSYSERR_NOMEM, k, 1, std::to_string(device));
        LogCapture log;
        EXPECT_EQ(Waveform::CanOpenDevice(static_cast<std::uint16_t>(device), 0), k != 0 && k != 10);
        std::string expected;
        if (k == 0) {
            expected = "Error waveInOpen : ( Error: 0x7 )";
        } else if (k == 10) {
            expected = "Error waveInOpen: ( Error: 0x7 )";
        } else {
            expected = LoopError(static_cast<std::size_t>(k), MMSYSERR_NOMEM);
        }
        EXPECT_EQ(log.Texts(google::GLOG_ERROR), std::vector<std::string>{expected});
        EXPECT_EQ(WinSim::OpenWaveInHandles(device), 0);

        if (k >= 1 && k <= 9) {
            // The same failure in a probe of its own: entry 9 still wins,
            // unless it was entry 9 that failed.
            WinSim::FailCallAfter("waveInOpen", MMSYSERR_NOMEM, k, 1, std::to_string(device));
            WAVEFORMATEX format = Filled();
            ASSERT_TRUE(Waveform::ProbeFormat(static_cast<std::uint16_t>(device), 0, &format));
            const WAVEFORMATEX expectedFormat = FormatFromFlag(kEntries[k == 9 ? 8 : 9].flag);
            EXPECT_EQ(std::memcmp(&format, &expectedFormat, sizeof(format)), 0);
        }
    }
}

TEST(WaveProbe, CanOpenDeviceNeedsTheChosenFormatToOpenAgain)
{
    const unsigned device = WinSim::WaveInBuilder(L"Probed").Formats(Flags({0, 7})).Add();
    LogCapture log;
    EXPECT_TRUE(Waveform::CanOpenDevice(static_cast<std::uint16_t>(device), 5));
    EXPECT_EQ(log.Texts(google::GLOG_ERROR).size(), 8u); // the probe's refusals only
    EXPECT_EQ(WinSim::OpenWaveInHandles(device), 0);

    // The probe's ten opens go through, the final one fails.
    WinSim::FailCallAfter("waveInOpen", MMSYSERR_ALLOCATED, 10, 1, std::to_string(device));
    log.Clear();
    EXPECT_FALSE(Waveform::CanOpenDevice(static_cast<std::uint16_t>(device), 5));
    const std::vector<std::string> errors = log.Texts(google::GLOG_ERROR);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back(), "Error waveInOpen: ( Error: 0x4 )");
    EXPECT_EQ(WinSim::OpenWaveInHandles(device), 0);

    // A device taking one open at a time passes: the final open comes
    // after the probe closed its handles.
    const unsigned single = WinSim::WaveInBuilder(L"Single").Formats(Flags({0, 9})).SingleOpen().Add();
    EXPECT_TRUE(Waveform::CanOpenDevice(static_cast<std::uint16_t>(single), 0));
}

TEST(WaveProbe, FailingCloseIsLoggedAndChangesNothingElse)
{
    const unsigned device = WinSim::WaveInBuilder(L"Probed").Formats(Flags({0, 2})).Add();
    WinSim::FailCall("waveInClose", MMSYSERR_ERROR, -1);
    WAVEFORMATEX format = Filled();
    LogCapture log;
    ASSERT_TRUE(Waveform::ProbeFormat(static_cast<std::uint16_t>(device), 0, &format));
    EXPECT_EQ(format.nSamplesPerSec, 22050u);
    EXPECT_EQ(format.nChannels, 1);
    // The eight refused entries, and each handle that opened as it fails to
    // close: entry 2 right after its open, entry 0 last.
    const std::vector<std::string> errors = log.Texts(google::GLOG_ERROR);
    ASSERT_EQ(errors.size(), 10u);
    const std::string close = "Can't close a trial wave in handle (device: " + std::to_string(device) +
                              "): waveInClose failed ( Error: 0x1 )";
    EXPECT_EQ(errors[1], close);
    EXPECT_EQ(errors[9], close);
    EXPECT_EQ(std::count(errors.begin(), errors.end(), close), 2);
}
