// The reader's capture thread: it alone drives the back-end. Each round it
// joins the packets the back-end has into one block, converts it and queues
// it; while the source brings nothing and the recording has fallen behind
// the wall clock, it queues silence instead.
#include "Win/Reader/AudioReader_Impl.h"

#include "Checks.h"
#include "Win/Platform/PerformanceCounter.h"

#include <Quorvex/Conf/SampleInfo.h>
#include <Quorvex/Core/CoInitializer.h>
#include <Quorvex/Proc/DataAudioFF.h>

#include <glog/logging.h>

#include <algorithm>
#include <cmath>

namespace Quorvex {
namespace Sonara {
namespace {

// A round without audio waits briefly before the next one (a round that
// delivered audio: RoundAfterDataMs).
constexpr DWORD kRoundWithoutDataMs = 10;
// How far the recording may fall behind the wall clock before silence
// fills the gap.
constexpr double kSilenceGapMs = 750.0;
// The chronometer is read between two readings of the performance counter
// at most this far apart, in this many attempts, to place a capture time.
constexpr double kClockReadingUs = 200.0;
constexpr int kClockReadingAttempts = 3;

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
    m_captureThread.Bind();
    m_captureThread.AssertCurrent("the capture thread runs with its role");
    struct RoleEnd {
        ThreadChecker& role;
        ~RoleEnd() { role.Unbind(); }
    } roleEnd{m_captureThread};
    CaptureClock clock;
    clock.startTicks = PerformanceCounter::Now();
    clock.ticksPerSecond = PerformanceCounter::TicksPerSecond();

    struct Scheduling {
        HANDLE membership;
        ~Scheduling() { LeaveSchedulingClass(membership); }
    } scheduling{JoinSchedulingClass()};
    const bool startable = PrepareOpening();
    const EResult started = startable && m_capturer != nullptr ? StartBackEnd(m_capturer.get()) : Failed;
    m_source.open = started == Ok;
    m_source.streamCheckTicks = clock.startTicks;
    m_source.dataSinceStreamCheck = false;
    if (started != Ok) {
        if (m_capturer != nullptr) {
            LOG(ERROR) << "Cannot start capture on device: " << m_device.name << ", result: " << EResultToText(started);
        }
        // The source may come back, or the role move: the recording waits
        // for it, in silence. Without a capture format (the source's could
        // not be read when the reader started) there is not even silence to
        // record: only a source that is away is waited for, to be opened
        // with its format when it returns; a source still listed will not
        // return, and Read is told that nothing comes.
        const bool waits =
            m_options.resumeWhenSourceReturns || m_options.followDefaultOutput || m_options.followDefaultInput;
        const bool away = m_eventHandler != nullptr && !m_eventHandler->IsDeviceAvailable();
        if (!waits || (m_captureRate == 0 && !away)) {
            m_captureEnded = true;
            WakeReaders();
            return;
        }
    }
    while (!m_stopCapture) {
        WaitForNextRound(CaptureRound(&clock));
    }
    // The end of the recording travels the delivery path too.
    QueueBlock(m_resampler.Convert(nullptr));
    if (m_source.open) {
        m_capturer->Stop();
    }
}

DWORD AudioReader::Impl::CaptureRound(CaptureClock* clock)
{
    m_captureThread.AssertCurrent("a capture round runs on the capture thread only");
    FollowSource(clock);
    RoundBuffer* collected = nullptr;
    std::uint64_t captureTime = 0;
    if (m_source.open && (m_eventHandler == nullptr || m_eventHandler->IsDeviceAvailable())) {
        collected = CollectPackets(&captureTime);
    }
    m_source.dataSinceWatch = m_source.dataSinceWatch || collected != nullptr;
    m_source.dataSinceStreamCheck = m_source.dataSinceStreamCheck || collected != nullptr;
    if (collected == nullptr) {
        CheckQuietStream(clock);
    }

    if (collected != nullptr) {
        DeliverCollected(collected, captureTime, clock);
        return RoundAfterDataMs();
    }

    const double elapsed = PerformanceCounter::ElapsedMs(clock->startTicks, clock->ticksPerSecond);
    const double deliveredMs = DeliveredMs(*clock);
    if (elapsed > deliveredMs) {
        const double gap = elapsed - deliveredMs;
        // Nothing can arrive late from a source that is not open: a
        // recording that starts without it has its first silence after a
        // round, as it would have its first audio.
        const bool nothingYet = clock->delivered == 0 && clock->deliveredBeforeMs == 0.0;
        const double threshold = nothingYet && !m_source.open ? static_cast<double>(RoundAfterDataMs()) : kSilenceGapMs;
        if (gap > threshold && m_silenceDuration != 0.0 && m_silenceBlock != nullptr) {
            const auto frames =
                static_cast<std::uint32_t>(std::lround(m_captureRate / 1000.0 * std::min(m_silenceDuration, gap)));
            m_silenceBlock->SetFrameCount(std::min(frames, m_silenceBlock->GetCapacity()));
            const std::uint64_t before = clock->delivered;
            Deliver(m_silenceBlock->GetData(), m_silenceBlock->GetFrameCount(), nullptr, clock);
            clock->silenceSinceAudioMs += static_cast<double>(clock->delivered - before) * 1000.0 / m_captureRate;
        }
    }
    return kRoundWithoutDataMs;
}

void AudioReader::Impl::DeliverCollected(RoundBuffer* collected, std::uint64_t captureTime, CaptureClock* clock)
{
    const bool first = clock->delivered == 0 && clock->deliveredBeforeMs == 0.0;
    const std::uint32_t collectedFrames = collected->Frames();
    if (captureTime != 0) {
        if (first) {
            // The recording begins with its first captured frame: the first
            // block is stamped when it is read, a round after that frame was
            // captured, however long the stream took to bring it (the wait
            // is no recording time, which silence would later have to
            // cover).
            clock->startTicks = captureTime - 1;
        }
        DropFilledOverlap(collected, captureTime, clock);
    } else if (first) {
        // Without capture times, audio the device held from before the
        // recording started is dropped, and the recording begins with the
        // rest.
        const double elapsed = PerformanceCounter::ElapsedMs(clock->startTicks, clock->ticksPerSecond);
        const double held = collected->Frames() * 1000.0 / m_captureRate;
        if (held > elapsed) {
            collected->DropFrontFrames(
                static_cast<std::uint32_t>(std::lround((held - elapsed) * (m_captureRate / 1000.0))));
        } else {
            const auto heldTicks = static_cast<std::uint64_t>(held / 1000.0 * clock->ticksPerSecond);
            const std::uint64_t now = PerformanceCounter::Now();
            clock->startTicks = now > heldTicks ? now - heldTicks : 0;
        }
    }
    const std::uint32_t frames = collected->Frames();
    if (frames == 0) {
        // The whole round stood under silence already: the silence still
        // ahead of the audio is what the next round's may replace.
        const double droppedMs = (collectedFrames - frames) * 1000.0 / m_captureRate;
        clock->silenceSinceAudioMs = std::max(0.0, clock->silenceSinceAudioMs - droppedMs);
        return;
    }
    ObserveClock(frames, collectedFrames - frames, clock);
    Deliver(static_cast<const std::uint8_t*>(collected->GetData()), frames, collected, clock);
    clock->silenceSinceAudioMs = 0.0;
    if (m_recordDeliveries.load(std::memory_order_relaxed)) {
        RecordDelivery(captureTime, collectedFrames, clock);
    }
}

void AudioReader::Impl::DropFilledOverlap(RoundBuffer* collected, std::uint64_t captureTime,
                                          const CaptureClock* clock) const
{
    if (!(clock->silenceSinceAudioMs > 0.0) || m_captureRate == 0) {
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
    const double frames = std::min(aheadMs, clock->silenceSinceAudioMs) * m_captureRate / 1000.0 + 0.5;
    const auto overlap = static_cast<std::uint32_t>(std::min(frames, static_cast<double>(collected->Frames())));
    if (overlap != 0) {
        // Silence already stands on the time line for these frames.
        collected->DropFrontFrames(overlap);
    }
}

RoundBuffer* AudioReader::Impl::CollectPackets(std::uint64_t* captureTime)
{
    m_captureThread.AssertCurrent("the back-end is driven by the capture thread only");
    if (m_capturer == nullptr || !m_roundBuffer) {
        return nullptr;
    }
    if (m_roundBuffer->GetRefCount() > 1) {
        // The last round's bytes went to the host as they were: this round
        // gets new ones, of the size rounds have.
        const std::size_t reserve = std::max(m_roundBuffer->GetSize() + m_roundBuffer->GetSize() / 4,
                                             static_cast<std::size_t>(m_roundBuffer->BytesPerFrame()) * 1024);
        m_roundBuffer = new RoundBuffer(m_roundBuffer->BytesPerFrame(), reserve);
    }
    m_roundBuffer->Truncate(0);
    m_roundMark = ClockMark();
    bool any = false;
    std::uint64_t firstTime = 0;
    std::uint32_t offset = 0;
    // Each packet's capture time against where it starts in the round; the
    // earliest (the least held up) marks the round.
    const double ticksPerFrame = m_captureRate != 0 ? PerformanceCounter::TicksPerSecond() / m_captureRate : 0.0;
    double bestLead = 0.0;
    while (m_capturer->GetNextPacketSize() != 0) {
        std::uint64_t time = 0;
        std::uint32_t frames = 0;
        const EResult result = m_capturer->ReadInto(m_roundBuffer.get(), &time, &frames);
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
        if (time != 0) {
            const double lead = static_cast<double>(time) - offset * ticksPerFrame;
            if (m_roundMark.ticks == 0 || lead < bestLead) {
                bestLead = lead;
                m_roundMark.ticks = time;
                m_roundMark.frameOffset = offset;
            }
        }
        offset += frames;
    }
    if (!any) {
        return nullptr;
    }
    *captureTime = firstTime;
    return m_roundBuffer.get();
}

void AudioReader::Impl::ObserveClock(std::uint32_t frames, std::uint32_t dropped, CaptureClock* clock)
{
    if (frames == 0 || m_captureRate == 0) {
        return;
    }
    if (m_clockLineBroken) {
        // Silence stands on the input's time line since the last
        // observation: the line starts afresh, and the output's offset from
        // the chronometer as it now is is the one to keep.
        m_clockLineBroken = false;
        m_driftMeter.Restart();
        m_compensation.Reset();
    }
    if (!ClockObservationDue(clock)) {
        return;
    }
    if (m_roundMark.ticks == 0) {
        m_driftMeter.Observe(m_chronometer->GetTime(), clock->delivered + frames);
        m_clockDriftPpm = m_driftMeter.DriftPpm();
        return;
    }
    if (m_roundMark.frameOffset < dropped) {
        return; // the marked packet is not part of the recording
    }
    // The mark moved from the performance counter onto the chronometer by
    // how long ago it was captured, read between two readings of the
    // counter close together (a thread held up between the readings would
    // put the mark too early, which the meter's envelope takes at its word).
    const double closeTicks = clock->ticksPerSecond * kClockReadingUs / 1e6;
    for (int attempt = 0; attempt < kClockReadingAttempts; ++attempt) {
        const std::uint64_t before = PerformanceCounter::Now();
        const std::int64_t now = m_chronometer->GetTime();
        const std::uint64_t after = PerformanceCounter::Now();
        if (static_cast<double>(after - before) > closeTicks) {
            continue;
        }
        const double middle = static_cast<double>(before) + static_cast<double>(after - before) / 2.0;
        const double agoUs = (middle - static_cast<double>(m_roundMark.ticks)) * 1e6 / clock->ticksPerSecond;
        const bool measured = m_driftMeter.IsMeasured();
        m_driftMeter.Observe(now - static_cast<std::int64_t>(std::llround(agoUs)),
                             clock->delivered + m_roundMark.frameOffset - dropped);
        m_clockDriftPpm = m_driftMeter.DriftPpm();
        if (!measured && m_driftMeter.IsMeasured()) {
            LOG(INFO) << "Clock drift of device: " << m_device.name << " measured: " << m_driftMeter.DriftPpm()
                      << " ppm (standard error " << m_driftMeter.UncertaintyPpm() << " ppm) after "
                      << DeliveredMs(*clock) / 1000.0 << " s";
        }
        return;
    }
}

void AudioReader::Impl::NoteUnfollowedDrift()
{
    const double unfollowed = m_compensation.UnfollowedPpm();
    m_unfollowedDriftPpm = unfollowed;
    if (unfollowed != 0.0 && !m_unfollowedWarned) {
        m_unfollowedWarned = true;
        LOG(WARNING) << "Clock drift of " << m_driftMeter.DriftPpm() << " ppm on device: " << m_device.name
                     << " is beyond the " << DriftCompensation::kMaxDriftPpm << " ppm the reader follows; "
                     << unfollowed << " ppm of it stays in the recording";
    }
}

void AudioReader::Impl::Deliver(const std::uint8_t* data, std::uint32_t frames, RoundBuffer* round, CaptureClock* clock)
{
    m_captureThread.AssertCurrent("blocks are queued by the capture thread only");
    if (frames == 0) {
        return;
    }
    if (data == nullptr) {
        LOG(ERROR) << "Cannot deliver captured audio for device: " << m_device.name;
        return;
    }
    boost::intrusive_ptr<Proc::IDataAudio> block;
    if (m_resampler.IsConverting()) {
        if (m_options.compensateClockDrift) {
            const double outputUs = static_cast<double>(m_outputFrames) * 1e6 / m_metrics.sampleRate +
                                    static_cast<double>(m_resampler.DelayUs());
            const int add = m_compensation.Plan(m_driftMeter, clock->delivered, frames, m_captureRate, outputUs,
                                                m_metrics.sampleRate);
            NoteUnfollowedDrift();
            const auto distance =
                static_cast<int>(static_cast<std::uint64_t>(frames) * m_metrics.sampleRate / m_captureRate);
            m_resampler.SetCompensation(add, std::max(distance, 1));
        }
        // The converter said why when it fails; the frames then count as
        // not delivered, so a later gap can be filled with silence.
        block = m_resampler.ConvertFrames(data, frames);
    } else {
        Conf::SampleInfo info;
        info.Init(Conf::SampleFormatS16, static_cast<std::int32_t>(m_captureRate), m_captureLayout);
        const std::size_t bytes = static_cast<std::size_t>(m_captureChannels) * frames * 2;
        if (round != nullptr && round->GetSize() == bytes) {
            block = Proc::DataAudioFF::CreateByBuffer(info, boost::intrusive_ptr<Proc::IBuffer>(round));
        } else {
            block = Proc::DataAudioFF::CreateByBuffer(info, data, bytes);
        }
        if (!block) {
            LOG(ERROR) << "Cannot deliver captured audio for device: " << m_device.name;
        }
    }
    if (!block) {
        return;
    }
    if (round == nullptr) {
        m_clockLineBroken = true; // silence: no capture stands behind these frames
    }
    m_outputFrames += static_cast<std::uint64_t>(block->GetFrameCount());
    // Counted before the block is queued: a Read wakes as soon as it is, and
    // the figure then already holds it.
    if (round == nullptr && m_silenceBlock != nullptr && data == m_silenceBlock->GetData()) {
        m_filledSilenceUs.store(m_filledSilenceUs.load() + frames * 1e6 / m_captureRate);
    }
    QueueBlock(std::move(block));
    clock->delivered += frames;
}

} // namespace Sonara
} // namespace Quorvex
