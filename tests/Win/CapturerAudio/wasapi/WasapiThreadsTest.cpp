// The capture thread of a reader drives its back-end while other threads work
// on the same machine: a volume controller's back-end on the same device, the
// platform changing what the device hears, the device going away.
#include "WasapiFixture.h"

#include <atomic>

namespace wasapitest {
namespace {

struct CaptureStats {
    std::uint64_t frames = 0;
    int blocks = 0;
    int wrongSize = 0;
    EResult lastFailure = Ok;
};

// Drains the back-end as the reader's capture thread does, until `stop` is
// set (and once more after that) or a Read fails.
CaptureStats CaptureUntil(CCapturerAudioWASAPI& backend, const std::atomic<bool>& stop)
{
    CaptureStats stats;
    bool last = false;
    while (!last) {
        last = stop;
        while (backend.GetNextPacketSize() != 0) {
            CapturerAudio::IAudio* raw = nullptr;
            const EResult result = backend.Read(&raw, nullptr);
            if (result != Ok) {
                stats.lastFailure = result;
                return stats;
            }
            if (raw == nullptr) {
                break; // no packet after all
            }
            Block block(raw);
            stats.frames += block->GetCapacity();
            ++stats.blocks;
            if (block->GetCapacity() != 480) {
                ++stats.wrongSize;
            }
        }
        if (!last) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    return stats;
}

class WasapiThreads : public testing::Test {
protected:
    void SetUp() override { AddStandardEndpoints(); }
    TestSupport::ComScope m_com;
};

TEST_F(WasapiThreads, ReadGoesOnWhileAnotherBackendControlsTheDevice)
{
    Backend capture = MakeBackend(kLoopbackItem);
    Backend volume = MakeBackend(kLoopbackItem);
    std::atomic<bool> started{false};
    std::atomic<bool> stop{false};
    CaptureStats stats;
    EResult startResult = Failed;
    std::thread reader([&] {
        TestSupport::ComScope com;
        startResult = capture->Start(kStereo, 48000, 16);
        started = true;
        if (startResult == Ok) {
            stats = CaptureUntil(*capture, stop);
            capture->Stop();
        }
    });
    while (!started) {
        std::this_thread::yield();
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    int round = 0;
    while (std::chrono::steady_clock::now() < until) {
        const float level = (round % 10) / 10.0f;
        EXPECT_TRUE(volume->SetSystemVolume(level));
        float read = -1.0f;
        EXPECT_TRUE(volume->GetSystemVolume(&read));
        EXPECT_TRUE(volume->SetMasterVolume(level));
        float peak = -1.0f;
        volume->GetPeakValue(&peak);
        WinSim::SetPlaying(kSpeakers, round % 4 != 3); // the platform stops and resumes playing
        ++round;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Playing again for a while: the last drain has something to read
    // however the two threads were scheduled.
    WinSim::SetPlaying(kSpeakers, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop = true;
    reader.join();

    ASSERT_EQ(Ok, startResult);
    EXPECT_EQ(Ok, stats.lastFailure);
    EXPECT_EQ(0, stats.wrongSize);
    // Generous: well under what the last 100 ms of playing alone bring.
    EXPECT_GE(stats.frames, 48000u / 20);
    capture.reset();
    volume.reset();
    EXPECT_EQ(0, WinSim::LiveComObjects());
}

TEST_F(WasapiThreads, ACaptureThreadSeesItsDeviceGo)
{
    Backend capture = MakeBackend(kMicItem);
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::atomic<int> failure{Ok};
    std::thread reader([&] {
        TestSupport::ComScope com;
        if (capture->Start(kStereo, 48000, 16) != Ok) {
            return;
        }
        while (!stop) {
            if (capture->GetNextPacketSize() == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                // A device that is gone reports no packets: Read says why.
                if (WinSim::EndpointState(kMic) != DEVICE_STATE_ACTIVE) {
                    CapturerAudio::IAudio* raw = nullptr;
                    failure = capture->Read(&raw, nullptr);
                    break;
                }
                continue;
            }
            CapturerAudio::IAudio* raw = nullptr;
            const EResult result = capture->Read(&raw, nullptr);
            if (result != Ok) {
                failure = result;
                break;
            }
            Block(raw).reset();
            ++blocks;
        }
        capture->Stop();
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (blocks < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    WinSim::UnplugEndpoint(kMic);
    const auto joinBy = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (failure == Ok && std::chrono::steady_clock::now() < joinBy) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop = true;
    reader.join();
    EXPECT_GE(blocks.load(), 3);
    EXPECT_EQ(GetBufferFailed, failure.load());
    capture.reset();
    EXPECT_EQ(0, WinSim::LiveComObjects());
}

} // namespace
} // namespace wasapitest
