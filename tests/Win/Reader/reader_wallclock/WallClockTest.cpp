// Over half a minute of recording, the time line of the blocks keeps pace
// with the wall clock: however the rounds fall, the recording neither
// gains nor loses more than about a block.
#include "common/ComScope.h"
#include "common/Machines.h"
#include "common/ManagerTestAccess.h"
#include "common/SignalAnalysis.h"

#include <Quorvex/Sonara/AudioDeviceManager.h>
#include <Quorvex/Sonara/AudioReader.h>

#include <WinSim/CoreAudio.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace Sonara = Quorvex::Sonara;
using Sonara::AudioDeviceManager;
using testsupport::SteadyChronometer;

TEST(ReaderWallClock, TimeLineStaysWithinABlockOfTheWallClock)
{
    testsupport::ManagerScope manager;
    TestSupport::ComScope com;
    WinSim::AddCaptureEndpoint("{0.0.1.00000000}.{mic-1}")
        .Name(L"Microphone")
        .Format(WinSim::AudioFormat::Float(48000, 2))
        .Signal(WinSim::Signal::Sine(440.0, 0.3));
    auto clock = std::make_shared<SteadyChronometer>();
    Sonara::AudioDeviceInfo device;
    for (const auto& input : AudioDeviceManager::Instance().GetInputs()) {
        if (!input.IsLoopback()) {
            device = input;
        }
    }
    auto reader = AudioDeviceManager::Instance().CreateReader(device, Sonara::Stereo44100, clock);
    ASSERT_NE(reader, nullptr);
    reader->Start();

    // Lag: how far the end of the blocks read so far trails the wall clock.
    // Its first value holds the start-up latency; what matters is how it
    // moves afterwards.
    double firstLag = 0.0;
    double worst = 0.0;
    double longestBlock = 0.0;
    int blocks = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(31);
    while (std::chrono::steady_clock::now() < until) {
        const auto block = reader->Read();
        ASSERT_NE(block, nullptr);
        const double blockUs = block->GetFrameCount() * 1e6 / block->GetSampleRate();
        const double lag =
            static_cast<double>(clock->GetTime() - (block->GetTimeStamp() + static_cast<std::int64_t>(blockUs)));
        if (blocks == 0) {
            firstLag = lag;
        }
        worst = std::max(worst, std::abs(lag - firstLag));
        longestBlock = std::max(longestBlock, blockUs);
        ++blocks;
    }
    const double recordedUs = static_cast<double>(reader->GetDuration());
    reader->Stop();

    std::printf("%d blocks, %.1f s recorded; the lag moved by at most %.0f us (longest block %.0f us)\n", blocks,
                recordedUs / 1e6, worst, longestBlock);
    EXPECT_GT(blocks, 100);
    EXPECT_GT(recordedUs, 29e6);
    // One block of leeway, and the polling of a loaded machine (a round
    // and a read) on top.
    EXPECT_LT(worst, longestBlock + 300000.0) << "longest block " << longestBlock << " us, first lag " << firstLag;
}

namespace {

// A frame's number in the device's own count, carried by its two 16-bit
// samples (low and high part), so that each sample read back tells when it
// was captured.
constexpr unsigned kPart = 16384;

WinSim::Signal FrameNumbers()
{
    return WinSim::Signal::Custom([](unsigned channel, std::uint64_t frame, unsigned /*rate*/) {
        const std::uint64_t part = channel == 0 ? frame % kPart : (frame / kPart) % kPart;
        return (static_cast<double>(part) - kPart / 2.0) / 32767.0;
    });
}

std::uint64_t FrameNumber(const std::int16_t* frame)
{
    const int low = frame[0] + static_cast<int>(kPart / 2);
    const int high = frame[1] + static_cast<int>(kPart / 2);
    return static_cast<std::uint64_t>(high) * kPart + static_cast<std::uint64_t>(low);
}

} // namespace

// A stream whose first packet comes 0.7 s after it started (as on a
// platform whose sound server is slow to deliver to a new stream), then
// whose source goes: the wait for the first packet is no recording time.
// (A source that brings nothing for longer begins its recording with
// silence: that covers the wait, from the first Read on.)
// At no moment does the recording hold more than the wall time since Start
// and a block; every block ends on the chronometer no later than a round
// after it was read (the silence after the source went included); the
// audio sits at its capture time within a round.
TEST(ReaderWallClock, ALateFirstPacketIsNoRecordingTime)
{
    for (unsigned delayMs : {700u}) {
        SCOPED_TRACE(testing::Message() << "first packet after " << delayMs << " ms");
        testsupport::ManagerScope manager;
        TestSupport::ComScope com;
        const std::string mic = "{0.0.1.00000000}.{late-mic-" + std::to_string(delayMs) + "}";
        WinSim::AddCaptureEndpoint(mic)
            .Name(L"Late microphone")
            .Format(WinSim::AudioFormat::Float(48000, 2))
            .Signal(FrameNumbers())
            .FirstPacketDelay(delayMs);
        auto clock = std::make_shared<SteadyChronometer>();
        const Sonara::AudioDeviceInfo device = AudioDeviceManager::Instance().FindDeviceByUid(mic);
        ASSERT_FALSE(device.IsNull());
        auto reader = AudioDeviceManager::Instance().CreateReader(device, Sonara::Stereo48000, clock);
        ASSERT_NE(reader, nullptr);

        const std::int64_t started = clock->GetTime();
        reader->Start();
        double heldUs = 0.0;
        double worstAheadOfReadUs = -1e18; // how far a block's end lies past the moment it was read
        double worstOverWallUs = -1e18;    // what the recording holds beyond the wall time since Start
        // Bounds of the audio's stamp against its capture time (below).
        double offsetAtMostUs = -1e18;
        double offsetAtLeastUs = 1e18;
        double silenceAfterUs = 0.0;
        std::int64_t unplugged = 0;
        int blocks = 0;
        struct Sample {
            std::int64_t stampUs;
            std::uint64_t frame;
        };
        std::vector<Sample> audio;
        while (clock->GetTime() - started < 6000000) {
            const auto block = reader->Read();
            ASSERT_NE(block, nullptr);
            const std::int64_t now = clock->GetTime();
            const double blockUs = block->GetFrameCount() * 1e6 / block->GetSampleRate();
            heldUs += blockUs;
            const auto* samples = static_cast<const std::int16_t*>(block->GetBuffer()->GetData());
            const bool silent =
                testsupport::IsSilent(std::vector<std::int16_t>(samples, samples + 2 * block->GetFrameCount()));
            if (blocks++ != 0) {
                worstAheadOfReadUs = std::max(worstAheadOfReadUs, static_cast<double>(block->GetTimeStamp()) + blockUs -
                                                                      static_cast<double>(now));
            }
            worstOverWallUs = std::max(worstOverWallUs, heldUs - static_cast<double>(now - started) - blockUs);
            if (unplugged != 0) {
                EXPECT_TRUE(silent);
                silenceAfterUs += blockUs;
            } else if (!silent) {
                for (int i = 0; i < block->GetFrameCount(); i += 480) {
                    audio.push_back({block->GetTimeStamp() + static_cast<std::int64_t>(i * 1e6 / 48000),
                                     FrameNumber(samples + 2 * i)});
                }
            }
            if (unplugged == 0 && now - started > 3000000) {
                WinSim::UnplugEndpoint(mic);
                WinSim::WaitForNotifications();
                unplugged = clock->GetTime();
            }
        }
        const double recordedAfterUs = static_cast<double>(clock->GetTime() - unplugged);
        reader->Stop();

        ASSERT_FALSE(audio.empty());
        // The stream started right after the first Read was called: frame f
        // was captured at started + f / rate, or a little later (the offsets
        // below are then a little too large, never too small).
        EXPECT_GE(audio.front().frame, delayMs * 48);
        for (const Sample& s : audio) {
            const double offsetUs =
                static_cast<double>(s.stampUs - started) - static_cast<double>(s.frame) * 1e6 / 48000.0;
            offsetAtMostUs = std::max(offsetAtMostUs, offsetUs);
            offsetAtLeastUs = std::min(offsetAtLeastUs, offsetUs);
        }
        std::printf("held beyond the wall time and a block: %.0f us; block ends past their reads: %.0f us; audio "
                    "stamped %.0f..%.0f us after its capture; %.2f s of silence in %.2f s after the source went\n",
                    worstOverWallUs, worstAheadOfReadUs, offsetAtLeastUs, offsetAtMostUs, silenceAfterUs / 1e6,
                    recordedAfterUs / 1e6);
        EXPECT_LE(worstOverWallUs, 50000.0) << "the recording never holds more than the wall time and a block";
        // A block's end is at most a round (and Read's poll) past its read.
        EXPECT_LE(worstAheadOfReadUs, 350000.0);
        EXPECT_GE(offsetAtLeastUs, -5000.0) << "no audio stamped before it was captured";
        EXPECT_LE(offsetAtMostUs, 350000.0) << "the audio sits at its capture time within a round";
        EXPECT_LE(silenceAfterUs, recordedAfterUs + 350000.0);
    }
}
