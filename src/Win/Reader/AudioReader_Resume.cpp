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
    const double rate = options.compensateClockDrift && driftMeter.IsMeasured()
                            ? captureRate * (1.0 + driftMeter.DriftPpm() * 1e-6)
                            : static_cast<double>(captureRate);
    const double current = captureRate == 0 ? 0.0 : static_cast<double>(clock.delivered) * 1000.0 / rate;
    return clock.deliveredBeforeMs + current;
}

void AudioReader::Impl::FollowSource(CaptureClock* clock)
{
    SONARA_ASSERT(captureThreadRole.IsCurrent(), "the source is followed on the capture thread only");
    if (eventHandler == nullptr) {
        return;
    }
    const std::uint64_t now = PerformanceCounter::Now();
    // Only the round right after such an opening can meet a pass that ran
    // during it; after that, the registry knows the source is back.
    const bool justTookUp = std::exchange(source.tookUpItself, false);
    if (eventHandler->Generation() != source.appliedGeneration) {
        const EventHandler::Target target = eventHandler->GetTarget();
        source.appliedGeneration = target.generation;
        const bool alreadyBack = justTookUp && !target.followed && source.open && capturer != nullptr &&
                                 target.device.uid == openedSource.uid && !capturer->IsStreamLost();
        if (alreadyBack) {
            // The registry's word of the return came after the source was
            // opened again: its stream runs, so nothing is opened or counted
            // twice; only the address is taken from the registry.
            openedSource = target.device;
            source.reopenPending = false;
            source.retryWhileAway = false;
            source.watching = false;
            return;
        }
        source.pending = target.device;
        source.pendingFollowed = target.followed;
        source.reopenPending = true;
        source.retryWhileAway = false;
        source.pendingCounted = true;
        source.retryTicks = now;
        source.watching = false;
    }

    if (source.reopenPending && now >= source.retryTicks) {
        if (!eventHandler->IsDeviceAvailable() && !source.retryWhileAway) {
            // Gone again before it could be opened: wait for its next return.
            source.reopenPending = false;
            return;
        }
        if (ReopenSource(source.pending, clock)) {
            source.reopenPending = false;
            source.checkedPasses = eventHandler->Passes();
            if (source.retryWhileAway) {
                // Back with no word from the registry.
                eventHandler->NoteReopened(source.appliedGeneration);
                source.retryWhileAway = false;
                source.tookUpItself = true;
            }
            if (source.pendingCounted) {
                (source.pendingFollowed ? followedCount : resumedCount).fetch_add(1);
            }
        } else {
            source.retryTicks =
                PerformanceCounter::TicksAfter(PerformanceCounter::Now(), kRetryMs, clock->ticksPerSecond);
        }
        return;
    }

    // A source that went and came back between two passes leaves a dead
    // stream, and the registry saw no change. A stream that brings nothing
    // may as well be alive with nothing to bring (a loopback stream while
    // nothing plays): only the platform tells the two apart.
    if (!options.resumeWhenSourceReturns || source.reopenPending || !eventHandler->IsDeviceAvailable()) {
        return;
    }
    const std::uint64_t passes = eventHandler->Passes();
    if (passes == source.checkedPasses) {
        return;
    }
    if (!source.watching) {
        source.watching = true;
        source.dataSinceWatch = false;
        source.watchTicks = now;
        return;
    }
    if (source.dataSinceWatch) {
        source.watching = false;
        source.checkedPasses = passes;
        return;
    }
    // A back-end that does not run brings nothing for sure.
    const bool lost = !source.open || capturer == nullptr || capturer->IsStreamLost();
    if (!lost) {
        if (now >= PerformanceCounter::TicksAfter(source.watchTicks, kQuietAfterPassMs, clock->ticksPerSecond)) {
            // Alive all along: quiet, not lost.
            source.watching = false;
            source.checkedPasses = passes;
        }
        return;
    }
    source.watching = false;
    source.checkedPasses = passes;
    const EventHandler::Target target = eventHandler->GetTarget();
    if (target.generation != source.appliedGeneration) {
        return; // a newer request is taken up next round
    }
    LOG(INFO) << "Reopening lost source: " << target.device.name;
    if (ReopenSource(target.device, clock)) {
        resumedCount.fetch_add(1);
    } else {
        source.pending = target.device;
        source.pendingFollowed = false;
        source.pendingCounted = true;
        source.retryWhileAway = false;
        source.reopenPending = true;
        source.retryTicks =
            PerformanceCounter::TicksAfter(PerformanceCounter::Now(), kRetryMs, clock->ticksPerSecond);
    }
}

bool AudioReader::Impl::PrepareOpening()
{
    SONARA_ASSERT(captureThreadRole.IsCurrent(), "the source is opened on the capture thread only");
    if (eventHandler == nullptr || capturer == nullptr) {
        return capturer != nullptr;
    }
    const EventHandler::Target target = eventHandler->GetTarget();
    const bool moved = target.device.id != openedSource.id || target.device.uid != openedSource.uid;
    const bool holds = !sourceCheck || sourceCheck(openedSource);
    if (!moved && holds) {
        return true;
    }
    if (!target.available || !sourceOpener) {
        return holds && !moved;
    }
    // Renumbered while no stream ran, or the back-end's address now holds
    // another source: the source is opened where it is listed now.
    WAVEFORMATEX format{};
    std::unique_ptr<ICapturerAudio> fresh = sourceOpener(target.device, &format);
    if (fresh == nullptr) {
        LOG(WARNING) << "Cannot open source at its address now: " << target.device.name;
        return false;
    }
    capturer = std::move(fresh);
    openedSource = target.device;
    if (format.nSamplesPerSec != captureRate ||
        LayoutFromChannelMask(ChannelMaskFromCount(format.nChannels)) != captureLayout) {
        SetUpCaptureFormat(format, capturer.get());
    }
    return true;
}

void AudioReader::Impl::CheckQuietStream(CaptureClock* clock)
{
    SONARA_ASSERT(captureThreadRole.IsCurrent(), "the stream is asked on the capture thread only");
    if (!source.open || capturer == nullptr || eventHandler == nullptr || !eventHandler->IsDeviceAvailable()) {
        return;
    }
    const std::uint64_t now = PerformanceCounter::Now();
    if (now < PerformanceCounter::TicksAfter(source.streamCheckTicks, kQuietStreamMs, clock->ticksPerSecond)) {
        return;
    }
    const bool quiet = !source.dataSinceStreamCheck;
    source.streamCheckTicks = now;
    source.dataSinceStreamCheck = false;
    if (!quiet || !capturer->IsStreamLost()) {
        return;
    }
    if (!eventHandler->NoteStreamLost()) {
        return;
    }
    const EventHandler::Target target = eventHandler->GetTarget();
    LOG(WARNING) << "The stream of " << target.device.name << " is lost";
    if (!options.resumeWhenSourceReturns || source.reopenPending) {
        return;
    }
    // No notification may ever come: the source is tried again and again.
    source.pending = target.device;
    source.pendingFollowed = false;
    source.pendingCounted = true;
    source.retryWhileAway = true;
    source.reopenPending = true;
    source.retryTicks = PerformanceCounter::TicksAfter(now, kRetryMs, clock->ticksPerSecond);
}

void AudioReader::Impl::FillSilenceToNow(CaptureClock* clock)
{
    SONARA_ASSERT(captureThreadRole.IsCurrent(), "silence is queued by the capture thread only");
    if (silenceBlock == nullptr || silenceDuration == 0.0 || captureRate == 0) {
        return;
    }
    const double elapsed = PerformanceCounter::ElapsedMs(clock->startTicks, clock->ticksPerSecond);
    const double frameMs = 1000.0 / captureRate;
    double gap = elapsed - DeliveredMs(*clock);
    while (gap >= frameMs) {
        const auto frames = static_cast<std::uint32_t>(captureRate / 1000.0 * std::min(silenceDuration, gap) + 0.5);
        silenceBlock->SetFrameCount(std::min(frames, silenceBlock->GetCapacity()));
        const double before = DeliveredMs(*clock);
        Deliver(silenceBlock->GetData(), silenceBlock->GetFrameCount(), nullptr, clock);
        const double after = DeliveredMs(*clock);
        if (after <= before) {
            break; // the delivery failed and said why
        }
        gap -= after - before;
    }
}

bool AudioReader::Impl::ReopenSource(const AudioDeviceInfo& target, CaptureClock* clock)
{
    SONARA_ASSERT(captureThreadRole.IsCurrent(), "the source is opened anew on the capture thread only");
    if (!sourceOpener) {
        return false;
    }
    WAVEFORMATEX format{};
    std::unique_ptr<ICapturerAudio> fresh = sourceOpener(target, &format);
    if (fresh == nullptr) {
        // The old stream, if it runs, goes on as it was: its audio is still
        // to come, so no silence takes its place.
        LOG(WARNING) << "Cannot open source again: " << target.name;
        return false;
    }
    if (source.open && !(clock->silenceSinceAudioMs > 0.0)) {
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
    if (source.open) {
        capturer->Stop();
        source.open = false;
    }
    if (format.nSamplesPerSec != captureRate ||
        LayoutFromChannelMask(ChannelMaskFromCount(format.nChannels)) != captureLayout) {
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
    capturer = std::move(fresh);
    openedSource = target;
    source.open = true;
    source.streamCheckTicks = PerformanceCounter::Now();
    source.dataSinceStreamCheck = false;
    // Another stream, maybe another device: its clock is measured afresh.
    driftMeter.Reset();
    compensation.Reset();
    LOG(INFO) << "Resumed capture on " << target.name << ", channels  : " << format.nChannels
              << ", frequency : " << format.nSamplesPerSec;
    return true;
}

} // namespace Sonara
} // namespace Quorvex
