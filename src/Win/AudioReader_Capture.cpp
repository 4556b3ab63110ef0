// The reader's capture thread: it alone drives the back-end. Each round it
// joins the packets the back-end has into one block, converts it and queues
// it; while the source brings nothing and the recording has fallen behind
// the wall clock, it queues silence instead.
#include "Win/AudioReader_Impl.h"

#include "Checks.h"
#include "Win/PerformanceCounter.h"

#include <Quorvex/Conf/SampleInfo.h>
#include <Quorvex/Core/CoInitializer.h>
#include <Quorvex/Proc/DataAudioFF.h>

#include <glog/logging.h>

#include <algorithm>

namespace Quorvex {
namespace Sonara {
namespace {

// A round without audio waits briefly before the next one (a round that
// delivered audio: RoundAfterDataMs).
constexpr DWORD kRoundWithoutDataMs = 10;
// How far the recording may fall behind the wall clock before silence
// fills the gap.
constexpr double kSilenceGapMs = 750.0;

} // namespace

DWORD WINAPI AudioReader::Impl::CaptureThreadProc(LPVOID parameter)
{
    static_cast<Impl*>(parameter)->RunCapture();
    return 0;
}

void AudioReader::Impl::RunCapture()
{
    Core::CoInitializer com;
    // This thread is the capture thread until it ends; the next one started
    // takes the role over.
    captureThreadRole.Bind();
    struct RoleEnd {
        ThreadChecker& role;
        ~RoleEnd() { role.Unbind(); }
    } roleEnd{captureThreadRole};
    CaptureClock clock;
    clock.startTicks = PerformanceCounter::Now();
    clock.ticksPerSecond = PerformanceCounter::TicksPerSecond();

    struct Scheduling {
        HANDLE membership;
        ~Scheduling() { LeaveSchedulingClass(membership); }
    } scheduling{JoinSchedulingClass()};
    const EResult started = StartBackEnd(capturer);
    source.open = started == Ok;
    if (started != Ok) {
        LOG(ERROR) << "Cannot start capture on device: " << device.name << ", result: " << EResultToText(started);
        // The source may come back, or the role move: the recording waits
        // for it, in silence. Without a capture format (the source's could
        // not be read when the reader started) there is not even silence to
        // record: only a source that is away is waited for, to be opened
        // with its format when it returns; a source still listed will not
        // return, and Read is told that nothing comes.
        const bool waits = options.resumeWhenSourceReturns || options.followDefaultOutput;
        const bool away = eventHandler != nullptr && !eventHandler->IsDeviceAvailable();
        if (!waits || (captureRate == 0 && !away)) {
            captureEnded = true;
            WakeReaders();
            return;
        }
    }
    while (!stopCapture) {
        WaitForNextRound(CaptureRound(&clock));
    }
    // The end of the recording travels the delivery path too.
    QueueBlock(resampler.Convert(nullptr));
    if (source.open) {
        capturer->Stop();
    }
}

DWORD AudioReader::Impl::CaptureRound(CaptureClock* clock)
{
    SONARA_ASSERT(captureThreadRole.IsCurrent(), "a capture round runs on the capture thread only");
    FollowSource(clock);
    RoundBuffer* collected = nullptr;
    std::uint64_t captureTime = 0;
    if (source.open && (eventHandler == nullptr || eventHandler->IsDeviceAvailable())) {
        collected = CollectPackets(&captureTime);
    }
    source.dataSinceWatch = source.dataSinceWatch || collected != nullptr;

    if (collected != nullptr) {
        DeliverCollected(collected, captureTime, clock);
        return RoundAfterDataMs();
    }

    const double elapsed = PerformanceCounter::ElapsedMs(clock->startTicks, clock->ticksPerSecond);
    const double deliveredMs = DeliveredMs(*clock);
    if (elapsed > deliveredMs) {
        const double gap = elapsed - deliveredMs;
        if (gap > kSilenceGapMs && silenceDuration != 0.0 && silenceBlock != nullptr) {
            const auto frames = static_cast<std::uint32_t>(captureRate / 1000.0 * std::min(silenceDuration, gap) + 0.5);
            silenceBlock->SetFrameCount(std::min(frames, silenceBlock->GetCapacity()));
            const std::uint64_t before = clock->delivered;
            Deliver(silenceBlock->GetData(), silenceBlock->GetFrameCount(), nullptr, clock);
            clock->silenceSinceAudioMs += static_cast<double>(clock->delivered - before) * 1000.0 / captureRate;
        }
    }
    return kRoundWithoutDataMs;
}

void AudioReader::Impl::DeliverCollected(RoundBuffer* collected, std::uint64_t captureTime, CaptureClock* clock)
{
    const std::uint32_t collectedFrames = collected->Frames(); // from captureTime on, before any drop
    if (captureTime != 0) {
        // The recording began no later than its first captured frame.
        if (clock->startTicks >= captureTime) {
            clock->startTicks = captureTime - 1;
        }
        DropFilledOverlap(collected, captureTime, clock);
    } else if (clock->delivered == 0 && clock->deliveredBeforeMs == 0.0) {
        // Without capture times, audio the device held from before the
        // recording started is dropped.
        const double elapsed = PerformanceCounter::ElapsedMs(clock->startTicks, clock->ticksPerSecond);
        const double held = collected->Frames() * 1000.0 / captureRate;
        if (held > elapsed) {
            collected->DropFrontFrames(
                static_cast<std::uint32_t>((held - elapsed) * (captureRate / 1000.0) + 0.5));
        }
    }
    const std::uint32_t frames = collected->Frames();
    ObserveClock(captureTime, frames, clock);
    Deliver(static_cast<const std::uint8_t*>(collected->GetData()), frames, collected, clock);
    clock->silenceSinceAudioMs = 0.0;
    if (recordDeliveries.load(std::memory_order_relaxed)) {
        RecordDelivery(captureTime, collectedFrames, clock);
    }
}

void AudioReader::Impl::DropFilledOverlap(RoundBuffer* collected, std::uint64_t captureTime,
                                          const CaptureClock* clock) const
{
    if (!(clock->silenceSinceAudioMs > 0.0) || captureRate == 0) {
        return;
    }
    // Where the next frame lands on the time line, against where the
    // round's first frame was captured.
    const double lineTicks =
        static_cast<double>(clock->startTicks) + DeliveredMs(*clock) * clock->ticksPerSecond / 1000.0;
    const double aheadMs = (lineTicks - static_cast<double>(captureTime)) * 1000.0 / clock->ticksPerSecond;
    if (!(aheadMs > 0.0)) {
        return;
    }
    const double frames = std::min(aheadMs, clock->silenceSinceAudioMs) * captureRate / 1000.0 + 0.5;
    const auto overlap = static_cast<std::uint32_t>(std::min(frames, static_cast<double>(collected->Frames())));
    if (overlap != 0) {
        // Silence already stands on the time line for these frames.
        collected->DropFrontFrames(overlap);
    }
}

RoundBuffer* AudioReader::Impl::CollectPackets(std::uint64_t* captureTime)
{
    SONARA_ASSERT(captureThreadRole.IsCurrent(), "the back-end is driven by the capture thread only");
    if (capturer == nullptr || !roundBuffer) {
        return nullptr;
    }
    if (roundBuffer->GetRefCount() > 1) {
        // The last round's bytes went to the host as they were: this round
        // gets new ones, of the size rounds have.
        const std::size_t reserve = std::max(roundBuffer->GetSize() + roundBuffer->GetSize() / 4,
                                             static_cast<std::size_t>(roundBuffer->BytesPerFrame()) * 1024);
        roundBuffer = new RoundBuffer(roundBuffer->BytesPerFrame(), reserve);
    }
    roundBuffer->Truncate(0);
    bool any = false;
    std::uint64_t firstTime = 0;
    while (capturer->GetNextPacketSize() != 0) {
        std::uint64_t time = 0;
        std::uint32_t frames = 0;
        const EResult result = capturer->ReadInto(roundBuffer.get(), any ? nullptr : &time, &frames);
        if (result != Ok) {
            // The packets taken before the failure are whole and already
            // given back to the platform: the round ends with them. The
            // failed read added nothing, and what it did not take stays with
            // the platform for a later round.
            break;
        }
        if (frames == 0) {
            break; // no packet after all: the round ends with what it has
        }
        if (!any) {
            firstTime = time;
            any = true;
        }
    }
    if (!any) {
        return nullptr;
    }
    *captureTime = firstTime;
    return roundBuffer.get();
}

void AudioReader::Impl::ObserveClock(std::uint64_t captureTime, std::uint32_t frames, CaptureClock* clock)
{
    if (frames == 0 || captureRate == 0 || !ClockObservationDue(clock)) {
        return;
    }
    const std::int64_t now = chronometer->GetTime();
    if (captureTime != 0) {
        // The round's first frame, moved from the performance counter onto
        // the chronometer by how long ago it was captured.
        const std::uint64_t ticks = PerformanceCounter::Now();
        const double agoUs = ticks > captureTime ? static_cast<double>(ticks - captureTime) * 1e6 / clock->ticksPerSecond : 0.0;
        driftMeter.Observe(now - static_cast<std::int64_t>(agoUs), clock->delivered);
    } else {
        driftMeter.Observe(now, clock->delivered + frames);
    }
    clockDriftPpm = driftMeter.DriftPpm();
}

void AudioReader::Impl::Deliver(const std::uint8_t* data, std::uint32_t frames, RoundBuffer* round,
                                CaptureClock* clock)
{
    SONARA_ASSERT(captureThreadRole.IsCurrent(), "blocks are queued by the capture thread only");
    if (frames == 0) {
        return;
    }
    if (data == nullptr) {
        LOG(ERROR) << "Cannot deliver captured audio for device: " << device.name;
        return;
    }
    boost::intrusive_ptr<Proc::IDataAudio> block;
    if (resampler.IsConverting()) {
        if (options.compensateClockDrift) {
            const double outputUs =
                static_cast<double>(outputFrames) * 1e6 / metrics.sampleRate + static_cast<double>(resampler.DelayUs());
            const int add = compensation.Plan(driftMeter, clock->delivered, frames, captureRate, outputUs,
                                              metrics.sampleRate);
            const auto distance = static_cast<int>(static_cast<std::uint64_t>(frames) * metrics.sampleRate / captureRate);
            resampler.SetCompensation(add, std::max(distance, 1));
        }
        // The converter said why when it fails; the frames then count as
        // not delivered, so a later gap can be filled with silence.
        block = resampler.ConvertFrames(data, frames);
    } else {
        Conf::SampleInfo info;
        info.Init(Conf::SampleFormatS16, static_cast<std::int32_t>(captureRate), captureLayout);
        const std::size_t bytes = static_cast<std::size_t>(captureChannels) * frames * 2;
        if (round != nullptr && round->GetSize() == bytes) {
            block = Proc::DataAudioFF::CreateByBuffer(info, boost::intrusive_ptr<Proc::IBuffer>(round));
        } else {
            block = Proc::DataAudioFF::CreateByBuffer(info, data, bytes);
        }
        if (!block) {
            LOG(ERROR) << "Cannot deliver captured audio for device: " << device.name;
        }
    }
    if (!block) {
        return;
    }
    outputFrames += static_cast<std::uint64_t>(block->GetFrameCount());
    // Counted before the block is queued: a Read wakes as soon as it is, and
    // the figure then already holds it.
    if (round == nullptr && silenceBlock != nullptr && data == silenceBlock->GetData()) {
        filledSilenceUs.store(filledSilenceUs.load() + frames * 1e6 / captureRate);
    }
    QueueBlock(std::move(block));
    clock->delivered += frames;
}

} // namespace Sonara
} // namespace Quorvex
