// The Core Audio back-end capturing Wine's 440 Hz sources through Start,
// Read and Stop, as the reader's capture thread drives it.
#include "wine/WineSupport.h"

#include "Win/CapturerAudio/CapturerAudioWASAPI.h"
#include "Win/Platform/WindowsVersion.h"
#include "common/SignalAnalysis.h"

#include <Quorvex/Conf/ChannelLayout.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>

namespace {

using Quorvex::Sonara::CCapturerAudioWASAPI;
using WineTest::Narrow;

struct Capture {
    std::vector<std::int16_t> samples;
    std::vector<std::uint64_t> times;
    std::uint32_t frames = 0;
    std::uint32_t silentBlocks = 0;
    EResult firstFailure = Ok;
};

// Polls the back-end as the reader does (drain, then sleep) for `duration`.
Capture Drain(CCapturerAudioWASAPI& capturer, unsigned channels, std::chrono::milliseconds duration)
{
    Capture capture;
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end && capture.firstFailure == Ok) {
        while (capturer.GetNextPacketSize() != 0) {
            CapturerAudio::IAudio* block = nullptr;
            std::uint64_t time = 0;
            const EResult result = capturer.Read(&block, &time);
            if (result != Ok) {
                capture.firstFailure = result;
                break;
            }
            if (block == nullptr) {
                break; // no packet after all: poll again after the pause
            }
            const std::uint32_t frames = block->GetFrameCount();
            if (frames == 0) {
                ++capture.silentBlocks;
            }
            const auto* data = reinterpret_cast<const std::int16_t*>(block->GetData());
            capture.samples.insert(capture.samples.end(), data, data + frames * channels);
            capture.frames += frames;
            capture.times.push_back(time);
            block->Release();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return capture;
}

std::uint64_t PerformanceCounterNow()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<std::uint64_t>(now.QuadPart);
}

class WasapiCapture : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_com.Entered());
        if (!Quorvex::Sonara::IsWindowsNt6()) {
            GTEST_SKIP() << "the Core Audio path is taken on NT 6 and later only";
        }
        m_endpoints = WineTest::ActiveCaptureEndpoints();
    }

    std::uint16_t Item(const wchar_t* name)
    {
        const WineTest::CaptureEndpoint* endpoint = WineTest::FindEndpoint(m_endpoints, name);
        return endpoint == nullptr ? 0 : endpoint->item;
    }

    WineTest::ComScope m_com;
    std::vector<WineTest::CaptureEndpoint> m_endpoints;
};

TEST_F(WasapiCapture, RecordsTheToneOfEachSineSource)
{
    struct Source {
        const wchar_t* name;
        Quorvex::Conf::ChannelLayout layout;
        unsigned channels;
    };
    const Source sources[] = {
        {L"Monitor of ToneSink", Quorvex::Conf::ChannelLayoutStereo, 2},
        {L"Sine source at 440 Hz", Quorvex::Conf::ChannelLayoutMono, 1},
    };
    for (const Source& source : sources) {
        SCOPED_TRACE(Narrow(source.name));
        const std::uint16_t item = Item(source.name);
        ASSERT_NE(item, 0) << "run under scripts/audio-env";

        CCapturerAudioWASAPI capturer(0, item);
        EXPECT_EQ(capturer.GetDevicePosition(), -1) << "no clock before Start";
        const std::uint64_t before = PerformanceCounterNow();
        ASSERT_EQ(capturer.Start(source.layout, 48000, 16), Ok);
        EXPECT_EQ(capturer.Start(source.layout, 48000, 16), AlreadyCapturing);
        EXPECT_GE(capturer.GetBufferDuration(), 1000u) << "a buffer of about 2 s";

        const Capture capture = Drain(capturer, source.channels, std::chrono::milliseconds(1200));
        const std::uint64_t after = PerformanceCounterNow();
        EXPECT_GE(capturer.GetDevicePosition(), 0);
        capturer.Stop();

        ASSERT_EQ(capture.firstFailure, Ok);
        // Generous: well over half of the time the stream ran.
        ASSERT_GE(capture.frames, 48000u / 2) << "too little audio arrived";
        EXPECT_EQ(capturer.GetCapturedDuration(), static_cast<std::int64_t>(capture.frames * 1000.0 / 48000));
        EXPECT_EQ(capture.silentBlocks, 0u) << "a tone is playing, no packet is silent";

        const double frequency = testsupport::ToneFrequency(capture.samples, source.channels, 0, 48000);
        EXPECT_NEAR(frequency, 440.0, 2.0);

        // Capture times: performance-counter ticks, increasing, within the run.
        // Wine stamps a packet with the time it fetched it from PulseAudio, so
        // packets fetched together share a time; Windows stamps each with the
        // time of its first frame.
        ASSERT_FALSE(capture.times.empty());
        const bool shared_times_allowed = WineTest::RunningOnWine();
        for (std::size_t i = 1; i < capture.times.size(); ++i) {
            if (shared_times_allowed) {
                EXPECT_GE(capture.times[i], capture.times[i - 1]) << "packet " << i;
            } else {
                EXPECT_GT(capture.times[i], capture.times[i - 1]) << "packet " << i;
            }
        }
        EXPECT_GT(capture.times.back(), capture.times.front());
        EXPECT_GE(capture.times.front(), before - 10000000) << "at most a second before Start";
        EXPECT_LE(capture.times.back(), after);

        // Stopped: no more reads until the next Start, which works again.
        CapturerAudio::IAudio* block = nullptr;
        EXPECT_EQ(capturer.Read(&block, nullptr), NotCapturing);
        ASSERT_EQ(capturer.Start(source.layout, 48000, 16), Ok);
        capturer.Stop();
    }
}

// Low latency on the platform's own Core Audio: the stream takes the event,
// and a wait ends with the period's signal, well before its time-out, with
// a packet to read.
TEST_F(WasapiCapture, LowLatencyStreamIsSignalledAsPacketsCome)
{
    const std::uint16_t item = Item(L"Monitor of ToneSink");
    ASSERT_NE(item, 0) << "run under scripts/audio-env";
    CCapturerAudioWASAPI capturer(0, item);
    capturer.SetLowLatency(true);
    ASSERT_EQ(capturer.Start(Quorvex::Conf::ChannelLayoutStereo, 48000, 16), Ok);
    EXPECT_TRUE(capturer.IsEventDriven());
    std::vector<double> waits;
    int withPacket = 0;
    for (int i = 0; i < 50; ++i) {
        const auto begun = std::chrono::steady_clock::now();
        capturer.WaitForPacket(100); // a wait that times out takes 200 ms
        waits.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begun).count());
        bool any = false;
        while (capturer.GetNextPacketSize() != 0) {
            CapturerAudio::IAudio* block = nullptr;
            ASSERT_EQ(capturer.Read(&block, nullptr), Ok);
            if (block == nullptr) {
                break;
            }
            block->Release();
            any = true;
        }
        withPacket += any ? 1 : 0;
    }
    capturer.Stop();
    std::sort(waits.begin(), waits.end());
    EXPECT_LT(waits[waits.size() / 2], 60.0) << "waits end on the signal";
    EXPECT_GE(withPacket, 40) << "signals come with packets";
}

TEST_F(WasapiCapture, ConstructionFailsForAnItemWithoutEndpoint)
{
    const auto beyond = static_cast<std::uint16_t>(m_endpoints.size() + 1);
    EXPECT_THROW(CCapturerAudioWASAPI(0, beyond), CCapturerAudioWASAPI::InitException);
}

TEST_F(WasapiCapture, TheSystemSoundCannotBeCapturedOnWine)
{
    if (!WineTest::RunningOnWine()) {
        GTEST_SKIP() << "Windows captures the system sound in loopback";
    }
    // Wine initialises the loopback client as a render stream, which has no
    // capture service: the back-end refuses the address at construction.
    EXPECT_THROW(CCapturerAudioWASAPI(0, 0), CCapturerAudioWASAPI::InitException);
}

} // namespace
