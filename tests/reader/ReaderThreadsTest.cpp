// Start, Read and Stop from different threads: a Read blocked by a stop,
// and a reader started and stopped while another thread reads.
#include "ReaderFixture.h"

#include <WinSim/System.h>

#include <gtest/gtest.h>

#include <future>
#include <random>

using namespace readertest;
using namespace std::chrono_literals;
namespace Sonara = Quorvex::Sonara;

TEST(ReaderThreads, StopReleasesABlockedRead)
{
    ScriptedReader r;
    r.script->silenceFrames = 0;
    r.Make(Sonara::Stereo48000);
    r.reader->Start();
    auto read = std::async(std::launch::async, [&] { return r.reader->Read(); });
    // Gives the other thread time to get into Read before the stop; nothing signals that it has
    // arrived there.
    std::this_thread::sleep_for(150ms);
    r.reader->Stop();
    // Checked before get(), which would wait without limit if Stop had not released the reader.
    ASSERT_EQ(read.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(read.get(), nullptr);
}

// One thread reads without pause while the other goes through 24 start and stop rounds, so stops
// can fall at any point of a Read.
TEST(ReaderThreads, StartReadStopFromTwoThreads)
{
    ScriptedReader r;
    r.script->live = true;
    r.Make(Sonara::Stereo44100);

    std::atomic<bool> done{false};
    std::atomic<int> blocks{0};
    std::atomic<int> wrongFormat{0};
    std::thread consumer([&] {
        while (!done) {
            Block block = r.reader->Read();
            if (block) {
                ++blocks;
                if (block->GetSampleRate() != 44100 || block->GetChannels() != 2) {
                    ++wrongFormat;
                }
                (void)r.reader->GetDuration();
            } else {
                // Read gives null while the reader is stopped; the short sleep keeps this loop
                // from spinning until the next start.
                std::this_thread::sleep_for(1ms);
            }
        }
    });

    std::mt19937 random(7);
    std::uniform_int_distribution<int> pause(0, 120);
    for (int i = 0; i < 24; ++i) {
        r.reader->Start();
        // Rounds 0, 4, 8 and so on start twice, and below every fifth round stops twice, so
        // repeated calls are covered too.
        if (i % 4 == 0) {
            r.reader->Start();
        }
        // Random pauses can be 0 ms, too short for a block; the 600 ms of the last round let at
        // least one arrive.
        std::this_thread::sleep_for(std::chrono::milliseconds(i == 23 ? 600 : pause(random)));
        r.reader->Stop();
        if (i % 5 == 0) {
            r.reader->Stop();
        }
    }
    done = true;
    consumer.join();

    EXPECT_GT(blocks, 0);
    EXPECT_EQ(wrongFormat, 0);
    // Starts and stops must balance at the source despite the doubled calls.
    EXPECT_EQ(r.script->starts.load(), r.script->stops.load());
    EXPECT_EQ(WinSim::RunningThreads(), 0);
    EXPECT_EQ(r.Queued(), 0u);
    EXPECT_EQ(r.script->liveBlocks, 0);
}
