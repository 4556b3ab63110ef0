// Start, Read and Stop from different threads: a Read blocked by a stop,
// and a reader started and stopped while another thread reads.
#include "ReaderFixture.h"

#include "common/SignalAnalysis.h"

#include <WinSim/System.h>

#include <gtest/gtest.h>

#include <future>
#include <mutex>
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
    std::this_thread::sleep_for(150ms);
    r.reader->Stop();
    ASSERT_EQ(read.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(read.get(), nullptr);
}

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
                std::this_thread::sleep_for(1ms);
            }
        }
    });

    std::mt19937 random(7);
    std::uniform_int_distribution<int> pause(0, 120);
    for (int i = 0; i < 24; ++i) {
        r.reader->Start();
        if (i % 4 == 0) {
            r.reader->Start();
        }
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
    EXPECT_EQ(r.script->starts.load(), r.script->stops.load());
    EXPECT_EQ(WinSim::RunningThreads(), 0);
    EXPECT_EQ(r.Queued(), 0u);
    EXPECT_EQ(r.script->liveBlocks, 0);
}

// The reader moves to another source that cannot be opened for a while: it
// goes on recording the old one in the meantime, as it was, and takes up the
// new one where the old one ends. Neither the attempts nor the move put
// silence in place of audio the old source delivered.
TEST(ReaderThreads, MoveToASourceThatCannotBeOpenedYetLosesNothingOfTheOldOne)
{
    ScriptedReader r;
    r.script->live = true;
    auto next = std::make_shared<Script>();
    next->live = true;
    auto attempts = std::make_shared<std::atomic<int>>(0);
    Sonara::AudioReaderOptions options;
    options.followDefaultOutput = true;
    r.reader = AudioReaderTestAccess::Create(Microphone(), Sonara::Stereo48000, r.clock,
                                             std::make_unique<ScriptedCapturer>(r.script), Pcm16(48000, 2), options,
                                             [attempts, next](const AudioDeviceInfo&,
                                                              WAVEFORMATEX* format) -> std::unique_ptr<ICapturerAudio> {
                                                 if (++*attempts <= 4) {
                                                     return nullptr;
                                                 }
                                                 *format = Pcm16(48000, 2);
                                                 return std::make_unique<ScriptedCapturer>(next);
                                             });
    r.reader->Start();

    std::mutex mutex;
    std::uint64_t audioFrames = 0;
    std::uint64_t silentFrames = 0;
    std::atomic<bool> done{false};
    std::thread consumer([&] {
        while (!done) {
            Block block = r.reader->Read();
            if (!block) {
                std::this_thread::sleep_for(1ms);
                continue;
            }
            const std::vector<std::int16_t> samples = SamplesOf(block);
            std::lock_guard<std::mutex> lock(mutex);
            (testsupport::IsSilent(samples) ? silentFrames : audioFrames) += samples.size() / 2;
        }
    });
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return audioFrames >= 48000 / 2;
    }));

    AudioDeviceInfo speakers = Microphone();
    speakers.id = 1;
    speakers.uid = "{0.0.0.00000000}.{speakers}";
    speakers.name = "Speakers";
    const auto handler = r.Handler();
    handler->SetRoleHolder([speakers] { return speakers; });
    handler->OnDevicesChanged({});
    EXPECT_TRUE(WaitUntil([&] { return r.reader->GetSourceHistory().followed == 1; }));
    EXPECT_TRUE(WaitUntil([&] { return next->reads.load() >= 2; })) << "the new source is read";
    r.reader->Stop();
    done = true;
    consumer.join();

    EXPECT_EQ(5, attempts->load());
    EXPECT_EQ(1, r.script->stops.load()) << "the old source closed once, at the move";
    EXPECT_EQ(1, next->starts.load());
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_GT(audioFrames, 48000u);
    // Not a round's worth: the old source's last packets are recorded, not
    // replaced by silence.
    EXPECT_LT(silentFrames, 48000u / 10) << "of " << audioFrames << " frames of audio";
}

// A reader that found its stream lost with no word from the registry tries
// the source again by itself. When the registry's pass reporting the return
// runs while that opening is under way, the source is back already: it is
// not opened a second time, and the return counts once.
TEST(ReaderThreads, ReturnReportedWhileTheReaderTakesItsSourceUpItselfIsOneReturn)
{
    class LosableCapturer : public ScriptedCapturer {
    public:
        LosableCapturer(std::shared_ptr<Script> script, bool lost) : ScriptedCapturer(std::move(script)), m_lost(lost)
        {}
        bool IsStreamLost() override { return m_lost; }

    private:
        bool m_lost;
    };

    ScriptedReader r;
    auto next = std::make_shared<Script>();
    next->live = true;
    auto openings = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<Sonara::AudioReader::Impl::EventHandler> handler;
    Sonara::AudioReaderOptions options;
    options.resumeWhenSourceReturns = true;
    r.reader =
        AudioReaderTestAccess::Create(Microphone(), Sonara::Stereo48000, r.clock,
                                      std::make_unique<LosableCapturer>(r.script, true), Pcm16(48000, 2), options,
                                      [openings, next, &handler](const AudioDeviceInfo& device, WAVEFORMATEX* format)
                                          -> std::unique_ptr<ICapturerAudio> {
                                          if (++*openings == 1) {
                                              handler->OnDeviceAdded(device); // the registry's pass, right now
                                          }
                                          *format = Pcm16(48000, 2);
                                          return std::make_unique<LosableCapturer>(next, false);
                                      });
    handler = r.Handler();
    r.reader->Start();
    std::atomic<bool> done{false};
    std::thread consumer([&] {
        while (!done) {
            if (!r.reader->Read()) {
                std::this_thread::sleep_for(1ms);
            }
        }
    });

    ASSERT_TRUE(WaitUntil([&] { return r.reader->GetSourceHistory().resumed >= 1; }))
        << "the lost stream is noticed and the source taken up again";
    EXPECT_TRUE(WaitUntil([&] { return next->reads.load() >= 5; })) << "the new stream is read";
    std::this_thread::sleep_for(1500ms); // rounds enough for a second opening to show
    const Sonara::AudioReader::SourceHistory history = r.reader->GetSourceHistory();
    const int opened = openings->load();
    const int starts = next->starts.load();
    const int stops = next->stops.load();
    r.reader->Stop();
    done = true;
    consumer.join();

    EXPECT_EQ(1u, history.lost);
    EXPECT_EQ(1u, history.resumed);
    EXPECT_EQ(1, opened);
    EXPECT_EQ(1, starts);
    EXPECT_EQ(0, stops) << "the stream taken up is not closed for another";
}

// A Read waiting for a block returns as soon as the capture thread queues
// one, not at its next look at the queue: each packet is handed to the
// back-end while the capture thread's short empty rounds run, and Read has
// it back within a few of them. (Before, Read looked every 100 ms, so that
// most waits were far longer.)
TEST(ReaderThreads, ReadWakesAsSoonAsTheBlockItWaitsForIsQueued)
{
    constexpr int kPackets = 12;
    ScriptedReader r;
    r.script->silenceFrames = 0; // no silence fills the gaps between packets
    r.Make(Sonara::Stereo48000);
    r.reader->Start();
    using Clock = std::chrono::steady_clock;
    std::vector<Clock::time_point> pushed(kPackets);
    std::vector<Clock::time_point> returned(kPackets);
    auto pusher = std::async(std::launch::async, [&] {
        std::mt19937 random(11);
        std::uniform_int_distribution<int> phase(0, 60);
        // The capture thread rests 200 ms after a round with audio: each
        // packet comes after that, at a random point of Read's wait.
        for (int i = 0; i < kPackets; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(260 + phase(random)));
            pushed[static_cast<std::size_t>(i)] = Clock::now();
            r.script->Push({Constant(2, 480, static_cast<std::int16_t>(100 + i), std::nullopt)});
        }
    });
    for (int i = 0; i < kPackets; ++i) {
        const Block block = r.reader->Read();
        returned[static_cast<std::size_t>(i)] = Clock::now();
        ASSERT_TRUE(block);
        EXPECT_TRUE(AllEqual(SamplesOf(block), static_cast<std::int16_t>(100 + i)));
    }
    pusher.wait();
    r.reader->Stop();
    int quick = 0;
    std::string waits;
    for (int i = 0; i < kPackets; ++i) {
        const double ms = std::chrono::duration<double, std::milli>(returned[static_cast<std::size_t>(i)] -
                                                                    pushed[static_cast<std::size_t>(i)])
                              .count();
        quick += ms < 40.0 ? 1 : 0;
        waits += std::to_string(static_cast<int>(ms)) + " ";
    }
    // A loaded machine may hold up one or two.
    EXPECT_GE(quick, kPackets - 2) << "ms from packet to Read: " << waits;
}
