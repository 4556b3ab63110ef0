// The reader over a scripted back-end: arming and starting, the time line of
// the blocks, silence filling, a removed device, stopping and starting
// again, and the failures it survives.
#include "ReaderFixture.h"

#include "common/LogCapture.h"
#include "common/SignalAnalysis.h"
#include "common/TimeLine.h"

#include <WinSim/System.h>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/mem.h>
}

#include <climits>
#include <future>
#include <string>

using namespace readertest;
using namespace std::chrono_literals;
namespace Sonara = Quorvex::Sonara;

namespace {

double Milliseconds(const Block& block) { return block->GetFrameCount() * 1000.0 / block->GetSampleRate(); }

} // namespace

TEST(Reader, ReadsNothingAndStartsNoThreadUntilStartedAndRead)
{
    testsupport::LogCapture log;
    ScriptedReader r;
    r.Make(Sonara::Stereo48000);
    EXPECT_TRUE(log.Contains(google::GLOG_INFO,
                             "Started capture on , deviceID  : 3, itemID    : 1, channels  : 2, frequency : 48000"));

    EXPECT_FALSE(r.reader->IsRunning());
    EXPECT_EQ(r.reader->Read(), nullptr);
    r.reader->Stop(); // idle: nothing to stop
    EXPECT_FALSE(AudioReaderTestAccess::Stopped(*r.reader));

    r.reader->Start();
    r.reader->Start();
    EXPECT_TRUE(r.reader->IsRunning());
    EXPECT_EQ(r.reader->GetDuration(), 0);
    EXPECT_EQ(WinSim::RunningThreads(), 0);
    EXPECT_EQ(r.script->starts, 0);

    r.reader->Stop();
    r.reader->Stop();
    EXPECT_FALSE(r.reader->IsRunning());
    EXPECT_EQ(r.reader->Read(), nullptr);
    EXPECT_EQ(r.script->starts, 0);
    EXPECT_EQ(r.reader->GetAudioQuality(), Sonara::Stereo48000);
    EXPECT_EQ(r.reader->GetMetrics().sampleRate, 48000);
    EXPECT_EQ(r.reader->GetDeviceInfo(), Microphone());
}

TEST(Reader, CaptureThreadRunsAboveNormalInComWithTheCaptureFormat)
{
    struct Case {
        std::uint32_t rate;
        unsigned channels;
        std::uint32_t layout;
    };
    for (const Case& c : {Case{48000, 2, 2}, Case{44100, 1, 1}}) {
        SCOPED_TRACE(c.rate);
        ScriptedReader r;
        r.script->rate = c.rate;
        r.script->channels = c.channels;
        r.Make(Sonara::Stereo44100);
        r.reader->Start();
        auto read = std::async(std::launch::async, [&] { return r.reader->Read(); });
        ASSERT_TRUE(WaitUntil([&] { return r.script->starts == 1; }));
        EXPECT_EQ(WinSim::ThreadPriority(r.script->startThread), THREAD_PRIORITY_ABOVE_NORMAL);
        EXPECT_GE(r.script->startComEntries, 1);
        EXPECT_EQ(r.script->startLayout, c.layout);
        EXPECT_EQ(r.script->startRate, c.rate);
        EXPECT_EQ(r.script->startBits, 16u);

        r.reader->Stop();
        EXPECT_EQ(read.get(), nullptr);
        EXPECT_EQ(r.script->stops, 1);
        EXPECT_EQ(WinSim::RunningThreads(), 0);
    }
}

// The first block carries the chronometer's time when it was read; the
// later ones the time line of the blocks before them (their whole
// milliseconds, one microsecond short), whatever the chronometer says
// meanwhile. Converted blocks count by their own length.
TEST(Reader, TimeStampsFollowTheBlocksAfterTheFirst)
{
    struct Case {
        AudioQuality quality;
        int firstFrames; // the converter holds a few frames back
        std::int64_t stamps[3];
        std::int64_t durations[3];
    };
    const Case cases[] = {
        {Sonara::Stereo48000, 9600, {5000000, 5199999, 5399999}, {0, 199999, 399999}},
        // 8804 frames are 199.6 ms: the second block starts at 199 ms.
        {Sonara::Mono44100, 8804, {5000000, 5198999, 5398999}, {0, 198999, 398999}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quality);
        ScriptedReader r;
        r.script->silenceFrames = 0; // no silence between the blocks, however slow the test runs
        r.Make(c.quality);
        r.reader->Start();

        for (std::int16_t i = 1; i <= 3; ++i) {
            SCOPED_TRACE(testing::Message() << "block " << i);
            r.script->Push({Constant(2, 9600, static_cast<std::int16_t>(100 * i), 200.0)});
            Block block = r.reader->Read();
            ASSERT_NE(block, nullptr);
            EXPECT_EQ(block->GetSampleRate(), r.reader->GetMetrics().sampleRate);
            EXPECT_EQ(block->GetChannelLayout(), r.reader->GetMetrics().channelLayout);
            if (i == 1) {
                EXPECT_EQ(block->GetFrameCount(), c.firstFrames);
            }
            EXPECT_EQ(block->GetTimeStamp(), c.stamps[i - 1]);
            EXPECT_EQ(r.reader->GetDuration(), c.durations[i - 1]);
            r.clock->now += 777777;
        }
        r.reader->Stop();
    }
}

// A recording whose audio began 5 s before the round: the gap is filled
// with one silence block of the whole silence length, then one of the rest,
// then nothing until the recording has again fallen 750 ms behind.
TEST(Reader, SilenceFillsTheGapBehindTheWallClock)
{
    ScriptedReader r;
    r.Make(Sonara::Stereo48000);
    r.reader->Start();
    r.script->Push({Constant(2, 9600, 7, 5000.0)});

    const Block audio = r.reader->Read();
    ASSERT_NE(audio, nullptr);
    EXPECT_TRUE(AllEqual(SamplesOf(audio), 7));

    const Block full = r.reader->Read();
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(full->GetFrameCount(), 144000); // the 3000 ms of the silence block
    EXPECT_TRUE(testsupport::IsSilent(SamplesOf(full)));

    const Block rest = r.reader->Read();
    ASSERT_NE(rest, nullptr);
    EXPECT_TRUE(testsupport::IsSilent(SamplesOf(rest)));
    EXPECT_GE(Milliseconds(rest), 1790.0);
    EXPECT_LE(Milliseconds(rest), 3000.0);

    const auto before = std::chrono::steady_clock::now();
    const Block later = r.reader->Read();
    const auto waited = std::chrono::steady_clock::now() - before;
    ASSERT_NE(later, nullptr);
    EXPECT_TRUE(testsupport::IsSilent(SamplesOf(later)));
    EXPECT_GT(Milliseconds(later), 750.0);
    EXPECT_LT(Milliseconds(later), 1500.0);
    EXPECT_GE(waited, 500ms);

    EXPECT_EQ(full->GetTimeStamp(), 5199999);
    EXPECT_EQ(rest->GetTimeStamp(), 8199999);
    EXPECT_EQ(later->GetTimeStamp(), testsupport::StampAfter(5000000, 3200.0 + Milliseconds(rest)));
}

TEST(Reader, RemovedDeviceLeavesSilenceOnAContinuousTimeLine)
{
    ScriptedReader r;
    r.Make(Sonara::Stereo48000);
    r.reader->Start();
    r.script->Push({Constant(2, 9600, 500, 200.0)});
    const Block audio = r.reader->Read();
    ASSERT_NE(audio, nullptr);

    AudioDeviceInfo other = Microphone();
    other.uid = "{0.0.1.00000000}.{mic-2}";
    r.Handler()->OnDeviceRemoved(other);
    EXPECT_TRUE(r.Handler()->IsDeviceAvailable());
    r.Handler()->OnDeviceRemoved(Microphone());
    EXPECT_FALSE(r.Handler()->IsDeviceAvailable());
    const int readsBefore = r.script->reads;
    r.script->Push({Constant(2, 9600, 600, 0.0)});

    EXPECT_EQ(audio->GetTimeStamp(), 5000000);
    double ms = Milliseconds(audio);
    for (int i = 1; i <= 2; ++i) {
        Block block = r.reader->Read();
        ASSERT_NE(block, nullptr);
        EXPECT_TRUE(testsupport::IsSilent(SamplesOf(block))) << "block " << i;
        EXPECT_LT(Milliseconds(block), 3000.0 + 1.0);
        EXPECT_EQ(block->GetTimeStamp(), i == 1 ? 5199999 : testsupport::StampAfter(5000000, ms)) << "block " << i;
        ms += Milliseconds(block);
    }
    EXPECT_EQ(r.script->reads, readsBefore);
    EXPECT_EQ(r.script->Pending(), 1u);
}

// Stop discards what was not read and releases the blocks; Start records
// again on a new time line.
TEST(Reader, StopDiscardsUnreadBlocksAndStartRecordsAgain)
{
    ScriptedReader r;
    r.Make(Sonara::Stereo48000);
    r.reader->Start();
    r.script->Push({Constant(2, 9600, 1, 200.0)});
    ASSERT_NE(r.reader->Read(), nullptr);
    r.script->Push({Constant(2, 9600, 2, 200.0)});
    ASSERT_TRUE(WaitUntil([&] { return r.Queued() >= 1; }));

    r.reader->Stop();
    EXPECT_EQ(r.Queued(), 0u);
    EXPECT_EQ(r.script->liveBlocks, 0); // packets and the silence block
    const AudioReaderTestAccess::CaptureState state = AudioReaderTestAccess::CaptureStateOf(*r.reader);
    EXPECT_FALSE(state.hasSilenceBlock);
    EXPECT_FALSE(state.hasRoundBuffer);
    EXPECT_EQ(r.script->stops, 1);
    EXPECT_EQ(WinSim::RunningThreads(), 0);
    EXPECT_EQ(r.reader->GetDuration(), 0);

    r.clock->now = 8000000;
    r.reader->Start();
    r.script->Push({Constant(2, 9600, 3, 200.0)});
    const Block first = r.reader->Read();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(AllEqual(SamplesOf(first), 3));
    EXPECT_EQ(first->GetTimeStamp(), 8000000);
    EXPECT_EQ(r.reader->GetDuration(), 0);
    r.script->Push({Constant(2, 9600, 4, 200.0)});
    const Block second = r.reader->Read();
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(AllEqual(SamplesOf(second), 4));
    EXPECT_EQ(second->GetTimeStamp(), 8000000 + 199999);
    EXPECT_EQ(r.script->starts, 2);

    r.reader.reset();
    EXPECT_EQ(r.script->stops, 2);
    EXPECT_TRUE(r.script->destroyed);
    EXPECT_EQ(r.script->liveBlocks, 0);
}

// A back-end that refuses to start, for whatever reason, leaves a running
// reader whose Read returns null instead of waiting for blocks that cannot
// come.
TEST(Reader, RefusedBackEndDoesNotHangRead)
{
    struct Case {
        const char* what;
        EResult startResult;
        bool hasFormat;
        std::vector<std::string> errors;
    };
    const Case cases[] = {
        {"start refused", StartFailed, true, {"Cannot start capture on device: Microphone, result: StartFailed (26)"}},
        {"no capture format",
         Ok,
         false,
         {"Cannot find using format for device: Microphone",
          "Cannot start capture on device: Microphone, result: Failed (14)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::LogCapture log;
        ScriptedReader r;
        r.script->startResult = c.startResult;
        r.Make(Sonara::Stereo48000, c.hasFormat);
        r.reader->Start();

        auto reads = std::async(std::launch::async, [&] {
            const bool first = r.reader->Read() == nullptr;
            return first && r.reader->Read() == nullptr;
        });
        const bool returned = reads.wait_for(5s) == std::future_status::ready;
        EXPECT_TRUE(returned) << "Read waits for a back-end that never started";
        EXPECT_TRUE(r.reader->IsRunning());
        if (!returned) {
            r.reader->Stop(); // releases the waiting Read
        }
        EXPECT_TRUE(reads.get());
        EXPECT_EQ(r.script->starts, 1);
        EXPECT_EQ(log.Texts(google::GLOG_ERROR), c.errors);
        r.reader->Stop();
        EXPECT_EQ(r.script->stops, 0); // a back-end that did not start is not stopped
    }
}

// A read failing in the middle of a round ends the round with the packets
// taken before it: they were given back to the platform and would be lost.
// The next round goes on from there.
TEST(Reader, ReadFailureMidRoundEndsTheRoundWithThePacketsBeforeIt)
{
    for (const EResult failure : {GetBufferFailed, ReleaseBufferFailed, Failed}) {
        SCOPED_TRACE(failure);
        ScriptedReader r;
        r.Make(Sonara::Stereo48000);
        r.reader->Start();
        r.script->Push(
            {Constant(2, 4800, 1, 300.0), Constant(2, 4800, 2, 200.0), Failure(failure), Constant(2, 2400, 3, 100.0)});
        const Block first = r.reader->Read();
        ASSERT_NE(first, nullptr);
        ASSERT_EQ(first->GetFrameCount(), 9600);
        const std::vector<std::int16_t> samples = SamplesOf(first);
        EXPECT_TRUE(AllEqual({samples.begin(), samples.begin() + 2 * 4800}, 1));
        EXPECT_TRUE(AllEqual({samples.begin() + 2 * 4800, samples.end()}, 2));

        const Block next = r.reader->Read();
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(next->GetFrameCount(), 2400);
        EXPECT_TRUE(AllEqual(SamplesOf(next), 3));
        EXPECT_EQ(next->GetTimeStamp(), first->GetTimeStamp() + 199999) << "on from the first round";
        EXPECT_TRUE(WaitUntil([&] { return r.script->liveBlocks == 1; })); // only the silence block is left
    }
}

// A round whose first read fails delivers nothing; the next round brings
// the packets.
TEST(Reader, ReadFailureAtTheStartOfARoundDeliversNothingFromIt)
{
    ScriptedReader r;
    r.Make(Sonara::Stereo48000);
    r.reader->Start();
    r.script->Push({Failure(GetBufferFailed)});
    auto read = std::async(std::launch::async, [&] { return r.reader->Read(); });
    ASSERT_TRUE(WaitUntil([&] { return r.script->reads >= 1; }));
    ASSERT_TRUE(WaitUntil([&] { return r.script->liveBlocks == 1; })); // only the silence block is left
    EXPECT_EQ(r.Queued(), 0u);
    r.script->Push({Constant(2, 9600, 3, 100.0)});

    const Block block = read.get();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->GetFrameCount(), 9600);
    EXPECT_TRUE(AllEqual(SamplesOf(block), 3));
}

// A read that finds no packet after all ends the round without a failure:
// the packet after it keeps its capture time and comes whole.
TEST(Reader, ReadWithNoPacketEndsTheRoundAndLosesNothing)
{
    testsupport::LogCapture log;
    ScriptedReader r;
    r.Make(Sonara::Stereo48000);
    r.reader->Start();
    r.script->Push({Empty(), Constant(2, 9600, 4, 100.0)});
    const Block block = r.reader->Read();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->GetFrameCount(), 9600);
    EXPECT_TRUE(AllEqual(SamplesOf(block), 4));
    EXPECT_EQ(r.script->Pending(), 0u);
    EXPECT_TRUE(log.Texts(google::GLOG_ERROR).empty());
}

// Audio a back-end held from before the recording started, with no capture
// time to tell, is dropped down to the time the recording has run.
TEST(Reader, HeldAudioWithoutCaptureTimeIsTrimmedToTheElapsedTime)
{
    ScriptedReader r;
    r.Make(Sonara::Stereo48000);
    r.reader->Start();
    r.script->Push({Constant(2, 96000, 5, std::nullopt)});
    const Block first = r.reader->Read();
    ASSERT_NE(first, nullptr);
    EXPECT_LT(first->GetFrameCount(), 48000);
}

// Without a silence block the reader records on, but fills no gaps.
TEST(Reader, MissingSilenceBlockDisablesOnlySilenceFilling)
{
    testsupport::LogCapture log;
    ScriptedReader r;
    r.script->silenceFrames = 0;
    r.Make(Sonara::Stereo48000);
    EXPECT_TRUE(log.Contains(google::GLOG_ERROR, "Cannot create silence for device: Microphone"));
    EXPECT_EQ(AudioReaderTestAccess::CaptureStateOf(*r.reader).silenceDuration, 0.0);

    r.reader->Start();
    r.script->Push({Constant(2, 9600, 9, 200.0)});
    const Block block = r.reader->Read();
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(AllEqual(SamplesOf(block), 9));

    auto next = std::async(std::launch::async, [&] { return r.reader->Read(); });
    EXPECT_EQ(next.wait_for(1500ms), std::future_status::timeout); // silence would have come after 750 ms
    r.reader->Stop();
    EXPECT_EQ(next.get(), nullptr);
}

// A block whose conversion fails is lost alone: the next one converts.
TEST(Reader, FailedConversionLosesOnlyThatBlock)
{
    ScriptedReader r;
    r.Make(Sonara::Stereo44100);
    r.reader->Start();
    r.script->Push({Constant(2, 9600, 1000, 200.0)});
    ASSERT_NE(r.reader->Read(), nullptr);

    testsupport::LogCapture log;
    av_max_alloc(1024);
    r.script->Push({Constant(2, 9600, -20000, 200.0)});
    const bool logged = WaitUntil([&] {
        for (const auto& text : log.Texts(google::GLOG_ERROR)) {
            if (text.rfind("Can't allocate resampling buffer (FROM: ", 0) == 0) {
                return true;
            }
        }
        return false;
    });
    av_max_alloc(INT_MAX);
    ASSERT_TRUE(logged);

    r.script->Push({Constant(2, 9600, 1000, 200.0)});
    const Block block = r.reader->Read();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->GetSampleRate(), 44100);
    for (std::int16_t sample : SamplesOf(block)) {
        ASSERT_NEAR(sample, 1000, 100);
    }
}

TEST(Reader, NullChronometerIsRefused)
{
    auto script = std::make_shared<Script>();
    EXPECT_THROW(AudioReaderTestAccess::Create(Microphone(), Sonara::Stereo48000, nullptr,
                                               std::make_unique<ScriptedCapturer>(script), Pcm16(48000, 2)),
                 std::logic_error);
    EXPECT_TRUE(script->destroyed);
}

TEST(Reader, QualityThatNamesNoneIsRefusedByTheConstructor)
{
    for (const int value : {-1, 10, 1000, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(value);
        auto script = std::make_shared<Script>();
        testsupport::LogCapture log;
        EXPECT_THROW(AudioReaderTestAccess::Create(Microphone(), static_cast<AudioQuality>(value),
                                                   std::make_shared<ManualChronometer>(),
                                                   std::make_unique<ScriptedCapturer>(script), Pcm16(48000, 2)),
                     AudioReader::InitException);
        EXPECT_TRUE(script->destroyed);
        EXPECT_EQ(std::vector<std::string>{"Unknown audio quality: " + std::to_string(value) + " (device: Microphone)"},
                  log.Texts(google::GLOG_ERROR));
    }
}
