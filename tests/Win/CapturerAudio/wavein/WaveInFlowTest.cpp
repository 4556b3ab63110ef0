// Buffers travelling between the device's callback thread and the reading
// thread: oldest first and without gaps, the part-filled buffer of a pause,
// growth of the pool to its maximum and the completion that then waits for
// Read, Stop ending that wait, and Stop at any moment of the completions.
#include "WaveInSupport.h"

#include "common/LogCapture.h"
#include "Win/Reader/RoundBuffer.h"

#include <Quorvex/Conf/ChannelLayout.h>

#include <WinSim/Control.h>
#include <WinSim/System.h>
#include <WinSim/WinMM.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace wavein;

constexpr std::uint32_t kStereo = Quorvex::Conf::ChannelLayoutStereo;

// Starts a back-end on device 0 (source 1) of a fresh ramp device.
class WaveInThreads : public testing::Test {
protected:
    void SetUp() override
    {
        RampDevice().Add();
        m_handlesBefore = WinSim::OpenHandles();
        m_capturer = std::make_unique<CCapturerAudioWaveform>(0, 1);
        ASSERT_EQ(Ok, m_capturer->Start(kStereo, kRate, 16));
    }

    // Everything the back-end held is given back.
    void ExpectAllReleased()
    {
        EXPECT_EQ(0u, m_capturer->GetBufferCount());
        EXPECT_EQ(0, WinSim::OpenWaveInHandles(0));
        EXPECT_EQ(0, WinSim::LiveGlobalBlocks());
        EXPECT_EQ(m_handlesBefore, WinSim::OpenHandles());
    }

    // Waits until the pool is full and every buffer filled: the device has
    // recorded the last one it held, and the next buffer waits for Read.
    void ReachFullPool()
    {
        ASSERT_TRUE(
            WaitUntil([&] { return m_capturer->GetBufferCount() == CCapturerAudioWaveform::kMaxBuffers; }, 20000ms));
        ASSERT_TRUE(WaitUntil([] { return WinSim::QueuedBuffers(0) == 0; }));
        // Longer than a buffer lasts: a back-end that did not wait would
        // have grown the pool or handed the device another buffer.
        std::this_thread::sleep_for(1200ms);
        EXPECT_EQ(CCapturerAudioWaveform::kMaxBuffers, m_capturer->GetBufferCount());
        EXPECT_EQ(0, WinSim::QueuedBuffers(0));
    }

    int m_handlesBefore = 0;
    std::unique_ptr<CCapturerAudioWaveform> m_capturer;
};

TEST_F(WaveInThreads, BlocksComeOldestFirstWithoutGaps)
{
    // Let three buffers fill before reading any: the pool grows meanwhile.
    ASSERT_TRUE(WaitUntil([&] { return m_capturer->GetBufferCount() >= 5; }));
    EXPECT_EQ(1u, m_capturer->GetNextPacketSize());
    for (std::uint64_t k = 0; k < 5; ++k) {
        SCOPED_TRACE(k);
        Block block = NextBlock(*m_capturer);
        ASSERT_NE(nullptr, block);
        EXPECT_EQ(kFramesPerBuffer, block->GetFrameCount());
        EXPECT_TRUE(HoldsRampFrom(*block, k * kFramesPerBuffer));
    }
    m_capturer->Stop();
    ExpectAllReleased();
}

TEST_F(WaveInThreads, ReadIntoCopiesBuffersStraightIntoTheSinkInTurnWithRead)
{
    // Three buffers filled before reading any.
    ASSERT_TRUE(WaitUntil([&] { return m_capturer->GetBufferCount() >= 5; }));
    boost::intrusive_ptr<Quorvex::Sonara::RoundBuffer> sink(new Quorvex::Sonara::RoundBuffer(4, 0));
    // A sink of another frame size is refused, and the buffer stays for
    // the next read.
    boost::intrusive_ptr<Quorvex::Sonara::RoundBuffer> mono(new Quorvex::Sonara::RoundBuffer(2, 0));
    std::uint32_t frames = 7;
    EXPECT_EQ(Failed, m_capturer->ReadInto(mono.get(), nullptr, &frames));
    EXPECT_EQ(0u, mono->GetSize());
    ASSERT_EQ(Ok, m_capturer->ReadInto(sink.get(), nullptr, &frames));
    EXPECT_EQ(kFramesPerBuffer, frames);
    Block second = NextBlock(*m_capturer);
    ASSERT_NE(nullptr, second);
    ASSERT_EQ(Ok, m_capturer->ReadInto(sink.get(), nullptr, &frames));
    ASSERT_EQ(2u * kBufferBytes, sink->GetSize());
    // The sink holds buffers 0 and 2 one after the other, the block buffer 1.
    EXPECT_TRUE(HoldsRampFrom(*second, kFramesPerBuffer));
    const auto* samples = static_cast<const std::int16_t*>(sink->GetData());
    for (std::uint32_t f = 0; f < 2 * kFramesPerBuffer; f += 101) {
        const std::uint64_t frame = f < kFramesPerBuffer ? f : f + kFramesPerBuffer;
        ASSERT_EQ(RampSample(frame), samples[2 * f]) << f;
        ASSERT_EQ(RampSample(frame), samples[2 * f + 1]) << f;
    }
    m_capturer->Stop();
    EXPECT_EQ(NotCapturing, m_capturer->ReadInto(sink.get(), nullptr, &frames));
    ExpectAllReleased();
}

// Pause drops the part-filled buffer the device hands back, and the device
// is handed one in its place: after each resume it holds as many buffers as
// before, so nothing is lost between buffers, and a second pause is resumed
// like the first.
TEST_F(WaveInThreads, PartFilledBufferOfAPauseIsDroppedAndEachResumeRecordsWithoutGaps)
{
    Block first = NextBlock(*m_capturer);
    ASSERT_NE(nullptr, first);
    EXPECT_TRUE(HoldsRampFrom(*first, 0));
    EXPECT_FALSE(m_capturer->Resume()) << "not paused";
    for (int pause = 0; pause < 2; ++pause) {
        SCOPED_TRACE(pause);
        std::this_thread::sleep_for(150ms); // into the next buffer
        ASSERT_TRUE(m_capturer->Pause());
        EXPECT_FALSE(m_capturer->Pause());
        EXPECT_FALSE(WinSim::IsStarted(0));
        ASSERT_TRUE(WaitUntil([] { return WinSim::QueuedBuffers(0) == 2; }))
            << "the device is handed a buffer in place of the part-filled one";
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(0u, m_capturer->GetNextPacketSize()) << "the part-filled buffer is not delivered";
        CapturerAudio::IAudio* audio = nullptr;
        EXPECT_EQ(Failed, m_capturer->Read(&audio, nullptr));

        ASSERT_TRUE(m_capturer->Resume());
        EXPECT_FALSE(m_capturer->Resume());
        EXPECT_TRUE(WinSim::IsStarted(0));
        Block next = NextBlock(*m_capturer);
        ASSERT_NE(nullptr, next);
        EXPECT_EQ(kFramesPerBuffer, next->GetFrameCount());
        const auto resumedAt = static_cast<std::uint64_t>(SampleAt(*next, 0));
        EXPECT_TRUE(HoldsRampFrom(*next, resumedAt));
        for (std::uint64_t k = 1; k < 3; ++k) {
            Block after = NextBlock(*m_capturer);
            ASSERT_NE(nullptr, after) << k;
            EXPECT_TRUE(HoldsRampFrom(*after, resumedAt + k * kFramesPerBuffer)) << "a gap before block " << k;
        }
    }
    EXPECT_LE(m_capturer->GetBufferCount(), 4u);
    m_capturer->Stop();
    ExpectAllReleased();
}

TEST_F(WaveInThreads, FullPoolWaitsForReadAndGoesOnAfterIt)
{
    ReachFullPool();
    // All ten buffers are filled. Reading frees one at a time; each lets the
    // waiting re-queue go on, so reading never runs dry.
    // What the device heard while it had no buffer is lost, so only the
    // blocks recorded before the wait follow on from each other.
    for (std::uint64_t k = 0; k < 13; ++k) {
        SCOPED_TRACE(k);
        Block block = NextBlock(*m_capturer);
        ASSERT_NE(nullptr, block);
        const std::uint64_t first = k < 10 ? k * kFramesPerBuffer : static_cast<std::uint16_t>(SampleAt(*block, 0));
        EXPECT_TRUE(HoldsRampFrom(*block, first));
    }
    EXPECT_LE(m_capturer->GetBufferCount(), CCapturerAudioWaveform::kMaxBuffers);
    m_capturer->Stop();
    ExpectAllReleased();
}

TEST_F(WaveInThreads, StopEndsTheWaitOfAFullPool)
{
    ReachFullPool();
    auto stopped = std::async(std::launch::async, [&] { m_capturer->Stop(); });
    ASSERT_EQ(std::future_status::ready, stopped.wait_for(15s)) << "Stop hangs on the waiting completion";
    ExpectAllReleased();
    CapturerAudio::IAudio* audio = nullptr;
    EXPECT_EQ(NotCapturing, m_capturer->Read(&audio, nullptr));
}

TEST_F(WaveInThreads, StopAtAnyMomentOfTheCompletionsReleasesEverything)
{
    m_capturer->Stop();
    // Stops at, just before and just after the moments buffers complete.
    for (const auto delay : {0ms, 495ms, 505ms, 1005ms}) {
        SCOPED_TRACE(delay.count());
        ASSERT_EQ(Ok, m_capturer->Start(kStereo, kRate, 16));
        std::this_thread::sleep_for(delay);
        Block block;
        CapturerAudio::IAudio* audio = nullptr;
        if (m_capturer->Read(&audio, nullptr) == Ok) {
            block.reset(audio);
            EXPECT_TRUE(HoldsRampFrom(*block, static_cast<std::uint16_t>(SampleAt(*block, 0))));
        }
        m_capturer->Stop();
        ExpectAllReleased();
    }
}

// The highest frame the device has recorded so far.
std::atomic<std::uint64_t> g_recorded{0};

TEST(WaveInRefusedBufferThreads, BufferTheDeviceRefusesGoesBackToThePool)
{
    g_recorded = 0;
    RampDevice()
        .Sound(WinSim::Signal::Custom([](unsigned, std::uint64_t frame, unsigned) {
            std::uint64_t seen = g_recorded.load();
            while (frame > seen && !g_recorded.compare_exchange_weak(seen, frame)) {
            }
            return static_cast<double>(frame % kRampPeriod) / 32767.0;
        }))
        .Add();
    CCapturerAudioWaveform capturer(0, 1);
    ASSERT_EQ(Ok, capturer.Start(kStereo, kRate, 16));
    // The first completion's buffer cannot be handed on to the device.
    WinSim::FailCall("waveInAddBuffer", MMSYSERR_NOMEM, 1);

    // The refused buffer goes back to the pool and is handed on at the next
    // try: the device holds two buffers again.
    ASSERT_TRUE(WaitUntil([] { return WinSim::FaultsTaken("waveInAddBuffer") == 1 && WinSim::QueuedBuffers(0) == 2; }));
    if (g_recorded.load() < 2 * kFramesPerBuffer - 1) {
        // Seen before the second completion (which needs a buffer of its own).
        EXPECT_EQ(3u, capturer.GetBufferCount()) << "the refused buffer was used again, no new one needed";
    }
    // Nothing was lost between buffers: each block goes on where the one
    // before ended, also after the device held one buffer for a while.
    for (std::uint64_t k = 0; k < 4; ++k) {
        Block block = NextBlock(capturer);
        ASSERT_NE(nullptr, block) << k;
        EXPECT_TRUE(HoldsRampFrom(*block, k * kFramesPerBuffer)) << k;
    }
    capturer.Stop();
    EXPECT_EQ(0, WinSim::LiveGlobalBlocks());
}

} // namespace

// The driver's callback thread calls no wave function, while the pool grows,
// buffers are read, recording pauses and resumes, and Stop resets the device.
TEST_F(WaveInThreads, CallbackThreadCallsNoWaveFunction)
{
    // Nothing is read for a while: the completions need new buffers.
    ASSERT_TRUE(WaitUntil([&] { return m_capturer->GetBufferCount() >= 5; }));
    for (std::uint64_t k = 0; k < 5; ++k) {
        Block block = NextBlock(*m_capturer);
        ASSERT_NE(nullptr, block);
        EXPECT_TRUE(HoldsRampFrom(*block, k * kFramesPerBuffer)) << k;
    }
    ASSERT_TRUE(m_capturer->Pause());
    ASSERT_TRUE(m_capturer->Resume());
    Block block = NextBlock(*m_capturer);
    ASSERT_NE(nullptr, block);
    m_capturer->Stop();
    ExpectAllReleased();
    EXPECT_EQ(std::vector<std::string>{}, WinSim::WaveCallsFromCallbacks());
}

// A device that stops taking buffers after Start (every waveInAddBuffer
// refused) is logged once, with its code, and not once per attempt; once it
// takes buffers again, a line says so and recording goes on.
TEST(WaveInFailingThreads, RefusedBuffersAreLoggedOnceAndRecordingComesBack)
{
    RampDevice().Add();
    CCapturerAudioWaveform capturer(0, 1);
    ASSERT_EQ(Ok, capturer.Start(kStereo, kRate, 16));
    testsupport::LogCapture log;
    WinSim::FailCall("waveInAddBuffer", MMSYSERR_NODRIVER, -1);

    // Both queued buffers complete; none can take their place, and the
    // back-end keeps trying while the device holds nothing.
    ASSERT_TRUE(WaitUntil([&] { return capturer.GetNextPacketSize() != 0 && WinSim::QueuedBuffers(0) == 0; }));
    ASSERT_TRUE(WaitUntil([] { return WinSim::FaultsTaken("waveInAddBuffer") >= 4; }));
    const std::string failure = "Capture fails: waveInAddBuffer (m_wDevice: 0, 1): ( Error: 0x6 )";
    EXPECT_EQ(std::vector<std::string>{failure}, log.Texts(google::GLOG_ERROR));
    EXPECT_TRUE(log.Texts(google::GLOG_WARNING).empty());

    WinSim::ClearFailures();
    ASSERT_TRUE(WaitUntil([] { return WinSim::QueuedBuffers(0) != 0; }));
    ASSERT_TRUE(WaitUntil([&] { return !log.Texts(google::GLOG_WARNING).empty(); }));
    EXPECT_EQ(std::vector<std::string>{"Capture recovered: waveInAddBuffer succeeds again (m_wDevice: 0, 1)"},
              log.Texts(google::GLOG_WARNING));
    // The two blocks recorded before, then new ones.
    for (int k = 0; k < 3; ++k) {
        Block block = NextBlock(capturer);
        ASSERT_NE(nullptr, block) << k;
        if (k < 2) {
            EXPECT_TRUE(HoldsRampFrom(*block, static_cast<std::uint64_t>(k) * kFramesPerBuffer)) << k;
        }
    }
    EXPECT_EQ(1u, log.Texts(google::GLOG_ERROR).size());
    capturer.Stop();
    EXPECT_EQ(0, WinSim::LiveGlobalBlocks());
}

// A refusal that lasts: the completions' claims are tried again at each poll,
// once a poll and not in a loop, always with the same spare buffer, so the
// pool does not grow; Stop with claims outstanding gives everything back, and
// the next Start hands the device two buffers again, nothing lost between
// them.
TEST(WaveInFailingThreads, LastingRefusalIsTriedAtEachPollAndStopEndsIt)
{
    RampDevice().Add();
    const int handlesBefore = WinSim::OpenHandles();
    CCapturerAudioWaveform capturer(0, 1);
    ASSERT_EQ(Ok, capturer.Start(kStereo, kRate, 16));
    testsupport::LogCapture log;
    WinSim::FailCall("waveInAddBuffer", MMSYSERR_NOMEM, -1);

    ASSERT_TRUE(WaitUntil([] { return WinSim::QueuedBuffers(0) == 0 && WinSim::FaultsTaken("waveInAddBuffer") >= 2; }));
    const int triedBefore = WinSim::FaultsTaken("waveInAddBuffer");
    std::this_thread::sleep_for(1000ms);
    const int tried = WinSim::FaultsTaken("waveInAddBuffer") - triedBefore;
    // A poll every 100 ms: about ten tries, bounded loosely either way.
    EXPECT_GE(tried, 2) << "the claims are not tried again without a completion";
    EXPECT_LE(tried, 40) << "the claims are tried in a loop";
    EXPECT_EQ(3u, capturer.GetBufferCount()) << "the refused buffer is the one tried again";

    // The two buffers recorded before the refusal are read; the claims stay.
    for (std::uint64_t k = 0; k < 2; ++k) {
        Block block = NextBlock(capturer);
        ASSERT_NE(nullptr, block) << k;
        EXPECT_TRUE(HoldsRampFrom(*block, k * kFramesPerBuffer)) << k;
    }
    EXPECT_EQ(0, WinSim::QueuedBuffers(0));
    EXPECT_EQ(3u, capturer.GetBufferCount());

    auto stopped = std::async(std::launch::async, [&] { capturer.Stop(); });
    ASSERT_EQ(std::future_status::ready, stopped.wait_for(15s)) << "Stop hangs with claims outstanding";
    EXPECT_EQ(0u, capturer.GetBufferCount());
    EXPECT_EQ(0, WinSim::OpenWaveInHandles(0));
    EXPECT_EQ(0, WinSim::LiveGlobalBlocks());
    EXPECT_EQ(handlesBefore, WinSim::OpenHandles());
    EXPECT_EQ(1u, log.Texts(google::GLOG_ERROR).size()) << "logged once";

    WinSim::ClearFailures();
    ASSERT_EQ(Ok, capturer.Start(kStereo, kRate, 16));
    EXPECT_EQ(2, WinSim::QueuedBuffers(0));
    Block first = NextBlock(capturer);
    ASSERT_NE(nullptr, first);
    const auto from = static_cast<std::uint64_t>(SampleAt(*first, 0));
    EXPECT_TRUE(HoldsRampFrom(*first, from));
    Block second = NextBlock(capturer);
    ASSERT_NE(nullptr, second);
    EXPECT_TRUE(HoldsRampFrom(*second, from + kFramesPerBuffer));
    capturer.Stop();
    EXPECT_EQ(0, WinSim::LiveGlobalBlocks());
}

// Stop when the device will not let go: a failed reset, unprepare or close
// never frees a buffer the device may still write (the device goes on
// recording into what it holds), each failure is logged, and exactly the
// buffers the device still holds stay alive.
TEST(WaveInStopFailures, NoBufferTheDeviceHoldsIsFreed)
{
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, MMRESULT>> failures;
        bool pauseFirst; // a stopped device keeps its empty buffers queued
        std::vector<std::string> errors;
        int handlesLeft;
    };
    const std::string tail = " (m_wDevice: 0, 1): ( Error: 0x1 )";
    const std::vector<Case> cases = {
        {"reset fails while recording",
         {{"waveInReset", MMSYSERR_ERROR}},
         false,
         {"Can't reset a wave in device" + tail},
         0},
        {"reset fails on a paused device",
         {{"waveInReset", MMSYSERR_ERROR}},
         true,
         {"Can't reset a wave in device" + tail, "Can't close a wave in device (m_wDevice: 0, 1): ( Error: 0x21 )",
          "Keeping 2 wave buffers the device may still write (m_wDevice: 0, 1)"},
         1},
        {"unprepare fails",
         {{"waveInUnprepareHeader", MMSYSERR_ERROR}},
         false,
         {"Can't unprepare a wave buffer" + tail},
         0},
        {"close fails", {{"waveInClose", MMSYSERR_ERROR}}, false, {"Can't close a wave in device" + tail}, 1},
        {"reset and close fail while recording",
         {{"waveInReset", MMSYSERR_ERROR}, {"waveInClose", MMSYSERR_ERROR}},
         false,
         {"Can't reset a wave in device" + tail, "Can't close a wave in device" + tail},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WinSim::Reset();
        RampDevice().Add();
        const int handlesBefore = WinSim::OpenHandles();
        auto capturer = std::make_unique<CCapturerAudioWaveform>(0, 1);
        ASSERT_EQ(Ok, capturer->Start(kStereo, kRate, 16));
        std::this_thread::sleep_for(100ms); // into the first buffer
        if (c.pauseFirst) {
            ASSERT_TRUE(capturer->Pause());
            // The part-filled buffer came back; another takes its place.
            ASSERT_TRUE(WaitUntil([] { return WinSim::QueuedBuffers(0) == 2; }));
        }
        for (const auto& failure : c.failures) {
            WinSim::FailCall(failure.first, failure.second, -1);
        }
        testsupport::LogCapture log;
        capturer->Stop();
        EXPECT_EQ(c.errors, log.Texts(google::GLOG_ERROR));
        EXPECT_EQ(WinSim::QueuedBuffers(0), WinSim::LiveGlobalBlocks()) << "alive: exactly what the device holds";
        EXPECT_EQ(c.pauseFirst ? 2 : 0, WinSim::LiveGlobalBlocks());
        EXPECT_EQ(c.handlesLeft, WinSim::OpenWaveInHandles(0));
        capturer.reset();
        EXPECT_EQ(handlesBefore, WinSim::OpenHandles());
        // A device still open records into what it holds; nothing it writes
        // lands in freed memory.
        std::this_thread::sleep_for(600ms);
        WinSim::ClearFailures();
    }
    WinSim::Reset();
}
