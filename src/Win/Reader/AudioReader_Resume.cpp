// The reader's source across device changes, on the capture thread: when the
// source comes back, or the system-sound role moves to another output, the
// thread closes its back-end and opens the source anew. The time in between
// becomes silence up to the moment of opening, so the time line stays in
// step with the wall clock.
#include "Win/Reader/AudioReader_Impl.h"

#include "Checks.h"
#include "Win/Platform/PerformanceCounter.h"

#include "Win/CapturerAudio/FormatNegotiation.h"

#include <glog/logging.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace Quorvex {
namespace Sonara {
namespace {

// After a failed opening, the next try comes this much later.
constexpr double kRetryMs = 500.0;
// After a change pass, a source that brings nothing is asked this long
// whether its stream went away unseen (its device gone and back between
// two passes); a stream that lives through it is only quiet.
constexpr double kQuietAfterPassMs = 1000.0;
// A stream that brings nothing for this long is asked whether it is lost. A
// running wave-in device hands back a buffer every 500 ms, so anything
// shorter would take its wait between two buffers for a quiet stream.
constexpr double kQuietStreamMs = 1000.0;

} // namespace

double AudioReader::Impl::DeliveredMs(const CaptureClock& clock) const
{
    // A device whose clock runs slow falls behind the wall clock without
    // missing anything; when the drift is followed, that is no gap.
    const double rate = m_options.compensateClockDrift && m_driftMeter.IsMeasured()
                            ? m_captureRate * (1.0 + m_driftMeter.DriftPpm() * 1e-6)
                            : static_cast<double>(m_captureRate);
    const double current = m_captureRate == 0 ? 0.0 : static_cast<double>(clock.delivered) * 1000.0 / rate;
    return clock.deliveredBeforeMs + current;
}

void AudioReader::Impl::FollowSource(CaptureClock* clock)
{
    m_captureThread.AssertCurrent("the source is followed on the capture thread only");
    if (m_eventHandler == nullptr) {
        return;
    }
    const std::uint64_t now = PerformanceCounter::Now();
    // Only the round right after such an opening can meet a pass that ran
    // during it; after that, the registry knows the source is back.
    const bool justTookUp = std::exchange(m_source.tookUpItself, false);
    if (m_eventHandler->Generation() != m_source.appliedGeneration) {
        const EventHandler::Target target = m_eventHandler->GetTarget();
        m_source.appliedGeneration = target.generation;
        const bool alreadyBack = justTookUp && !target.followed && m_source.open && m_capturer != nullptr &&
                                 target.device.uid == m_openedSource.uid && !m_capturer->IsStreamLost();
        if (alreadyBack) {
            // The registry's word of the return came after the source was
            // opened again: its stream runs, so nothing is opened or counted
            // twice; only the address is taken from the registry.
            m_openedSource = target.device;
            m_source.reopenPending = false;
            m_source.retryWhileAway = false;
            m_source.watching = false;
            return;
        }
        m_source.pending = target.device;
        m_source.pendingFollowed = target.followed;
        m_source.reopenPending = true;
        m_source.retryWhileAway = false;
        m_source.pendingCounted = true;
        m_source.retryTicks = now;
        m_source.watching = false;
    }

    if (m_source.reopenPending && now >= m_source.retryTicks) {
        if (!m_eventHandler->IsDeviceAvailable() && !m_source.retryWhileAway) {
            // Gone again before it could be opened: wait for its next return.
            m_source.reopenPending = false;
            return;
        }
        if (ReopenSource(m_source.pending, clock)) {
            m_source.reopenPending = false;
            m_source.checkedPasses = m_eventHandler->Passes();
            if (m_source.retryWhileAway) {
                // Back with no word from the registry.
                m_eventHandler->NoteReopened(m_source.appliedGeneration);
                m_source.retryWhileAway = false;
                m_source.tookUpItself = true;
            }
            if (m_source.pendingCounted) {
                (m_source.pendingFollowed ? m_followedCount : m_resumedCount).fetch_add(1);
            }
        } else {
            m_source.retryTicks =
                PerformanceCounter::TicksAfter(PerformanceCounter::Now(), kRetryMs, clock->ticksPerSecond);
        }
        return;
    }

    // A source that went and came back between two passes leaves a dead
    // stream, and the registry saw no change. A stream that brings nothing
    // may as well be alive with nothing to bring (a loopback stream while
    // nothing plays): only the platform tells the two apart.
    if (!m_options.resumeWhenSourceReturns || m_source.reopenPending || !m_eventHandler->IsDeviceAvailable()) {
        return;
    }
    const std::uint64_t passes = m_eventHandler->Passes();
    if (passes == m_source.checkedPasses) {
        return;
    }
    if (!m_source.watching) {
        m_source.watching = true;
        m_source.dataSinceWatch = false;
        m_source.watchTicks = now;
        return;
    }
    if (m_source.dataSinceWatch) {
        m_source.watching = false;
        m_source.checkedPasses = passes;
        return;
    }
    // A back-end that does not run brings nothing for sure.
    const bool lost = !m_source.open || m_capturer == nullptr || m_capturer->IsStreamLost();
    if (!lost) {
        if (now >= PerformanceCounter::TicksAfter(m_source.watchTicks, kQuietAfterPassMs, clock->ticksPerSecond)) {
            // Alive all along: quiet, not lost.
            m_source.watching = false;
            m_source.checkedPasses = passes;
        }
        return;
    }
    m_source.watching = false;
    m_source.checkedPasses = passes;
    const EventHandler::Target target = m_eventHandler->GetTarget();
    if (target.generation != m_source.appliedGeneration) {
        return; // a newer request is taken up next round
    }
    LOG(INFO) << "Reopening lost source: " << target.device.name;
    if (ReopenSource(target.device, clock)) {
        m_resumedCount.fetch_add(1);
    } else {
        m_source.pending = target.device;
        m_source.pendingFollowed = false;
        m_source.pendingCounted = true;
        m_source.retryWhileAway = false;
        m_source.reopenPending = true;
        m_source.retryTicks =
            PerformanceCounter::TicksAfter(PerformanceCounter::Now(), kRetryMs, clock->ticksPerSecond);
    }
}

bool AudioReader::Impl::PrepareOpening()
{
    m_captureThread.AssertCurrent("the source is opened on the capture thread only");
    if (m_eventHandler == nullptr || m_capturer == nullptr) {
        return m_capturer != nullptr;
    }
    const EventHandler::Target target = m_eventHandler->GetTarget();
    const bool moved = target.device.id != m_openedSource.id || target.device.uid != m_openedSource.uid;
    const bool holds = !m_sourceCheck || m_sourceCheck(m_openedSource);
    if (!moved && holds) {
        return true;
    }
    if (!target.available || !m_sourceOpener) {
        return holds && !moved;
    }
    // Renumbered while no stream ran, or the back-end's address now holds
    // another source: the source is opened where it is listed now.
    WAVEFORMATEX format{};
    std::unique_ptr<ICapturerAudio> fresh = m_sourceOpener(target.device, &format);
    if (fresh == nullptr) {
        LOG(WARNING) << "Cannot open source at its address now: " << target.device.name;
        return false;
    }
    m_capturer = std::move(fresh);
    m_openedSource = target.device;
    if (format.nSamplesPerSec != m_captureRate ||
        LayoutFromChannelMask(ChannelMaskFromCount(format.nChannels)) != m_captureLayout) {
        SetUpCaptureFormat(format, m_capturer.get());
    }
    return true;
}

void AudioReader::Impl::CheckQuietStream(CaptureClock* clock)
{
    m_captureThread.AssertCurrent("the stream is asked on the capture thread only");
    if (!m_source.open || m_capturer == nullptr || m_eventHandler == nullptr || !m_eventHandler->IsDeviceAvailable()) {
        return;
    }
    const std::uint64_t now = PerformanceCounter::Now();
    if (now < PerformanceCounter::TicksAfter(m_source.streamCheckTicks, kQuietStreamMs, clock->ticksPerSecond)) {
        return;
    }
    const bool quiet = !m_source.dataSinceStreamCheck;
    m_source.streamCheckTicks = now;
    m_source.dataSinceStreamCheck = false;
    if (!quiet || !m_capturer->IsStreamLost()) {
        return;
    }
    if (!m_eventHandler->NoteStreamLost()) {
        return;
    }
    const EventHandler::Target target = m_eventHandler->GetTarget();
    LOG(WARNING) << "The stream of " << target.device.name << " is lost";
    if (!m_options.resumeWhenSourceReturns || m_source.reopenPending) {
        return;
    }
    // No notification may ever come: the source is tried again and again.
    m_source.pending = target.device;
    m_source.pendingFollowed = false;
    m_source.pendingCounted = true;
    m_source.retryWhileAway = true;
    m_source.reopenPending = true;
    m_source.retryTicks = PerformanceCounter::TicksAfter(now, kRetryMs, clock->ticksPerSecond);
}

void AudioReader::Impl::FillSilenceToNow(CaptureClock* clock)
{
    m_captureThread.AssertCurrent("silence is queued by the capture thread only");
    if (m_silenceBlock == nullptr || m_silenceDuration == 0.0 || m_captureRate == 0) {
        return;
    }
    const double elapsed = PerformanceCounter::ElapsedMs(clock->startTicks, clock->ticksPerSecond);
    const double frameMs = 1000.0 / m_captureRate;
    double gap = elapsed - DeliveredMs(*clock);
    while (gap >= frameMs) {
        const auto frames =
            static_cast<std::uint32_t>(std::lround(m_captureRate / 1000.0 * std::min(m_silenceDuration, gap)));
        m_silenceBlock->SetFrameCount(std::min(frames, m_silenceBlock->GetCapacity()));
        const double before = DeliveredMs(*clock);
        Deliver(m_silenceBlock->GetData(), m_silenceBlock->GetFrameCount(), nullptr, clock);
        const double after = DeliveredMs(*clock);
        if (after <= before) {
            break; // the delivery failed and said why
        }
        gap -= after - before;
    }
}

bool AudioReader::Impl::ReopenSource(const AudioDeviceInfo& target, CaptureClock* clock)
{
    m_captureThread.AssertCurrent("the source is opened anew on the capture thread only");
    if (!m_sourceOpener) {
        return false;
    }
    WAVEFORMATEX format{};
    std::unique_ptr<ICapturerAudio> fresh = m_sourceOpener(target, &format);
    if (fresh == nullptr) {
        // The old stream, if it runs, goes on as it was: its audio is still
        // to come, so no silence takes its place.
        LOG(WARNING) << "Cannot open source again: " << target.name;
        return false;
    }
    if (m_source.open && !(clock->silenceSinceAudioMs > 0.0)) {
        // What the old stream still holds comes before the new one's audio.
        // (Once silence stands for a stretch, what it held then is not
        // placed after it.)
        std::uint64_t captureTime = 0;
        RoundBuffer* rest = CollectPackets(&captureTime);
        if (rest != nullptr) {
            DeliverCollected(rest, captureTime, clock);
        }
    }
    // The time since the source went quiet is silence, up to now: the new
    // stream's audio follows it without overlap.
    FillSilenceToNow(clock);
    // The old stream is closed first: the new one may be on the same device.
    if (m_source.open) {
        m_capturer->Stop();
        m_source.open = false;
    }
    if (format.nSamplesPerSec != m_captureRate ||
        LayoutFromChannelMask(ChannelMaskFromCount(format.nChannels)) != m_captureLayout) {
        clock->deliveredBeforeMs = DeliveredMs(*clock);
        clock->delivered = 0;
        SetUpCaptureFormat(format, fresh.get());
    }
    const EResult started = StartBackEnd(fresh.get());
    if (started != Ok) {
        LOG(WARNING) << "Cannot start capture on source again: " << target.name
                     << ", result: " << EResultToText(started);
        return false;
    }
    m_capturer = std::move(fresh);
    m_openedSource = target;
    m_source.open = true;
    m_source.streamCheckTicks = PerformanceCounter::Now();
    m_source.dataSinceStreamCheck = false;
    // Another stream, maybe another device: its clock is measured afresh.
    m_driftMeter.Reset();
    m_compensation.Reset();
    LOG(INFO) << "Resumed capture on " << target.name << ", channels  : " << format.nChannels
              << ", frequency : " << format.nSamplesPerSec;
    return true;
}

} // namespace Sonara
} // namespace Quorvex
