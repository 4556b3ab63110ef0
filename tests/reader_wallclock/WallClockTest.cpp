// Over half a minute of recording, the time line of the blocks keeps pace
// with the wall clock: however the rounds fall, the recording neither
// gains nor loses more than about a block.
#include "common/ComScope.h"
#include "common/Machines.h"
#include "common/ManagerTestAccess.h"

#include <Quorvex/Sonara/AudioDeviceManager.h>
#include <Quorvex/Sonara/AudioReader.h>

#include <WinSim/CoreAudio.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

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
        const double lag = static_cast<double>(clock->GetTime() - (block->GetTimeStamp() + static_cast<std::int64_t>(blockUs)));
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
