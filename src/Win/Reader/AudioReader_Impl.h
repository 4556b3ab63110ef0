// The reader's state and its capture thread. The capture thread alone drives
// the back-end; callers' threads start and stop it and take converted blocks
// from the queue.
#pragma once

#include "ThreadChecker.h"
#include "Win/CapturerAudio/CapturerAudio.h"
#include "Win/Platform/ScopedResources.h"
#include "Win/Reader/ClockDrift.h"
#include "Win/Reader/Resampler.h"
#include "Win/Reader/RoundBuffer.h"
#include "Win/Platform/WindowsApi.h"

#include <Quorvex/Proc/Data.h>
#include <Quorvex/Sonara/AudioDeviceInfo.h>
#include <Quorvex/Sonara/AudioMetrics.h>
#include <Quorvex/Sonara/AudioReader.h>
#include <Quorvex/Sonara/AudioReaderOptions.h>
#include <Quorvex/Sonara/IAudioDeviceManagerObserver.h>
#include <Quorvex/Time/IChronometer.h>

#include <boost/intrusive_ptr.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Quorvex {
namespace Sonara {

class AudioReader::Impl {
public:
    // Follows the registry: once the reader's device is reported removed,
    // the capture thread stops reading the back-end. With the reader's
    // options it also names the source to open anew: the same uid listed
    // again, or the new holder of the system-sound role. It only records
    // what it heard; the capture thread does the opening. These notes are
    // shared between the registry's change pass and the capture thread:
    // the source under m_lock, the counts as atomics.
    class EventHandler : public IAudioDeviceManagerObserver {
    public:
        // The source the reader should record and whether it is listed;
        // `generation` changes each time the reader should open it anew,
        // `followed` tells a move to another source from a return.
        struct Target {
            AudioDeviceInfo device;
            bool available = true;
            bool followed = false;
            std::uint64_t generation = 0;
        };

        // `available`: whether the source is listed as the reader is made
        // (a reader may wait for one that is not).
        explicit EventHandler(const AudioDeviceInfo& device, const AudioReaderOptions& options = AudioReaderOptions(),
                              bool available = true);
        void OnDevicesChanged(const std::vector<AudioDeviceInfo>& previousDevices) override SONARA_EXCLUDES(m_lock);
        void OnDeviceAdded(const AudioDeviceInfo& device) override SONARA_EXCLUDES(m_lock);
        void OnDeviceRemoved(const AudioDeviceInfo& device) override SONARA_EXCLUDES(m_lock);
        bool IsDeviceAvailable() const { return m_deviceAvailable.load(); }
        std::uint64_t Generation() const { return m_generation.load(); }
        // Change passes heard so far.
        std::uint64_t Passes() const { return m_passes.load(); }
        unsigned LostCount() const { return m_lost.load(); }
        Target GetTarget() const SONARA_EXCLUDES(m_lock);
        // The capture thread found the stream lost with no word from the
        // registry: the source counts as gone (once). False when it was
        // known gone already.
        bool NoteStreamLost() SONARA_EXCLUDES(m_lock);
        // The capture thread opened the source again by itself: it is there
        // unless a newer change asked for something else.
        void NoteReopened(std::uint64_t generation) SONARA_EXCLUDES(m_lock);

        // Who holds the role the reader follows now (the system sound with
        // followDefaultOutput, the current input with followDefaultInput).
        // Set before registration, only for a reader whose source held it
        // (a test sets it before the pass it reports); every change pass
        // moves the target to it.
        void SetRoleHolder(std::function<AudioDeviceInfo()> holder) { m_roleHolder = std::move(holder); }
        // The listed source of a uid, or the null descriptor. Set before
        // registration; a source that a pass shows under another address is
        // followed there (another source's change renumbered it): the open
        // stream goes on, and the next opening finds it at its new address.
        void SetFindListed(std::function<AudioDeviceInfo(const std::string& uid)> find)
        {
            m_findListed = std::move(find);
        }

    private:
        void RetargetLocked(const AudioDeviceInfo& source, bool followedRole) SONARA_REQUIRES(m_lock);

        const AudioReaderOptions m_options;
        // Set before the handler is registered; called outside m_lock (the
        // registry takes its own).
        std::function<AudioDeviceInfo()> m_roleHolder;
        std::function<AudioDeviceInfo(const std::string& uid)> m_findListed;
        mutable CheckedMutex m_lock;
        AudioDeviceInfo m_device SONARA_GUARDED_BY(m_lock);
        bool m_followed SONARA_GUARDED_BY(m_lock) = false;
        // Written under m_lock, read by any thread.
        std::atomic<bool> m_deviceAvailable{true};
        std::atomic<std::uint64_t> m_generation{0};
        std::atomic<std::uint64_t> m_passes{0};
        std::atomic<unsigned> m_lost{0};
    };

    // Asked by capture initialisation for the device's capture format.
    using FormatSource = std::function<bool(WAVEFORMATEX* format)>;
    // Whether the back-end address of a source still holds the source its
    // uid names (a wave-in line moves when devices come and go).
    using SourceCheck = std::function<bool(const AudioDeviceInfo& source)>;
    // Builds a back-end for a source the reader moves to and gives its
    // capture format; null when either cannot be had. Run on the capture
    // thread.
    using SourceOpener =
        std::function<std::unique_ptr<ICapturerAudio>(const AudioDeviceInfo& source, WAVEFORMATEX* format)>;

    // What the maker hands the reader before it is first started: the
    // back-end (none for a source that is waited for) and the source it was
    // opened for, and how the reader finds and opens its source.
    struct Wiring {
        std::unique_ptr<ICapturerAudio> backEnd;
        AudioDeviceInfo openedSource;
        FormatSource formatSource;
        SourceOpener sourceOpener;
        SourceCheck sourceCheck;
        std::shared_ptr<EventHandler> eventHandler;
        // Undoes the maker's registration of the event handler; run first
        // on destruction.
        std::function<void()> detach;
    };

    // The capture thread's clock: where the recording started on the
    // performance counter, and how many capture frames it has queued.
    struct CaptureClock {
        std::uint64_t startTicks = 0;
        double ticksPerSecond = 1.0;
        std::uint64_t delivered = 0;
        // What was delivered in earlier capture formats, in milliseconds:
        // `delivered` counts frames of the current one only.
        double deliveredBeforeMs = 0.0;
        // Milliseconds of silence queued since the last captured audio:
        // what a late arrival of audio from the same stretch may replace.
        double silenceSinceAudioMs = 0.0;
        // When the device clock was last observed (performance counter).
        std::uint64_t observedTicks = 0;
    };

    // For measurements (the latency probe): when a delivered round's last
    // frame was captured (performance counter, from the platform's capture
    // time of its packets), by the capture frames queued up to and with it.
    struct DeliveryRecord {
        std::uint64_t framesAfter = 0;
        std::uint64_t endTicks = 0;
    };

    // Throws std::logic_error when the chronometer is null. The maker wires
    // the reader (Wire) before it is started.
    Impl(const AudioDeviceInfo& device, AudioQuality quality, std::shared_ptr<const Time::IChronometer> chronometer,
         const AudioReaderOptions& options = AudioReaderOptions());
    // Finishes the capture thread and releases everything, the back-end
    // last; unregistering from the registry is the maker's part (`detach`).
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // Takes over the maker's wiring and runs capture initialisation.
    void Wire(Wiring wiring) SONARA_EXCLUDES(m_stateLock);

    void Start() SONARA_EXCLUDES(m_stateLock);
    void Stop() SONARA_EXCLUDES(m_stateLock);
    boost::intrusive_ptr<Proc::IDataAudio> Read() SONARA_EXCLUDES(m_stateLock, m_queueLock, m_wakeLock);
    std::int64_t GetDuration() const SONARA_EXCLUDES(m_stateLock);

    bool IsRunning() const { return m_running.load(); }
    AudioQuality Quality() const { return m_quality; }
    const AudioMetrics& Metrics() const { return m_metrics; }
    const AudioDeviceInfo& Device() const { return m_device; }
    const AudioReaderOptions& Options() const { return m_options; }
    double ClockDriftPpm() const { return m_clockDriftPpm.load(); }
    double UnfollowedDriftPpm() const { return m_unfollowedDriftPpm.load(); }
    double FilledSilenceUs() const { return m_filledSilenceUs.load(); }
    AudioReader::SourceHistory History() const;

private:
    friend struct AudioReaderTestAccess;

    // Capture initialisation: format, silence and collection blocks, the
    // converter; a new recording's time line. Runs under m_stateLock while
    // no capture thread runs.
    void InitCaptureLocked() SONARA_REQUIRES(m_stateLock);
    // The capture format's part of it: layout, rate, the silence and
    // collection blocks in that format and the converter from it. Run by
    // whoever owns the capture state (AssertCaptureStateOwned).
    void SetUpCaptureFormat(const WAVEFORMATEX& format, ICapturerAudio* backEnd) SONARA_REQUIRES(m_captureThread);
    // The capture state is the calling thread's: it is the capture thread,
    // or it holds m_stateLock while no capture thread runs (none was started,
    // or the last one was joined). Stops the program naming `rule` when not;
    // from here on Clang takes the capture thread's role as held.
    void AssertCaptureStateOwned(const char* rule) const SONARA_ASSERT_CAPABILITY(m_captureThread);
    // Whether the calling thread holds m_stateLock and no capture thread
    // runs.
    bool StateLockedWithoutCaptureThread() const;

    // Pops the next block, advances the time line and stamps the block;
    // starts the capture thread first when there is none. Null when no
    // block is ready.
    boost::intrusive_ptr<Proc::IDataAudio> TakeNextBlock() SONARA_EXCLUDES(m_stateLock, m_queueLock);
    void StartCaptureThreadLocked() SONARA_REQUIRES(m_stateLock);
    void FinishCaptureThreadLocked() SONARA_REQUIRES(m_stateLock);
    void DrainQueue() SONARA_EXCLUDES(m_queueLock);
    void ReleaseBlocksLocked() SONARA_REQUIRES(m_captureThread);

    // The cadence of the capture thread (AudioReader_Cadence.cpp).
    // Milliseconds to wait after a round that delivered audio.
    DWORD RoundAfterDataMs() const;
    // Whether this round observes the device clock: every round at the
    // usual cadence, about every 200 ms in low-latency mode, so that the
    // meter's fit (over every point of its window) costs what it does at
    // the usual cadence.
    bool ClockObservationDue(CaptureClock* clock) const;
    // Waits `ms` before the next round: on the back-end's packet signal in
    // low-latency mode, else by sleeping.
    void WaitForNextRound(DWORD ms) SONARA_REQUIRES(m_captureThread);
    // Starts `backEnd` in the reader's mode and capture format.
    EResult StartBackEnd(ICapturerAudio* backEnd) SONARA_REQUIRES(m_captureThread);
    // Queues a block and wakes a Read waiting for one.
    void QueueBlock(boost::intrusive_ptr<Proc::IDataAudio> block) SONARA_EXCLUDES(m_queueLock, m_wakeLock);
    // Wakes a Read waiting for a block, to look at the reader's state again.
    void WakeReaders() SONARA_EXCLUDES(m_wakeLock);
    // The wake count now: taken before a look at the queue, so that a wake
    // between the look and WaitForBlock is not missed.
    std::uint64_t WakeCount() SONARA_EXCLUDES(m_wakeLock);
    // Waits (at most `ms`) while the wake count is still `seen`.
    void WaitForBlock(std::uint64_t seen, DWORD ms) SONARA_EXCLUDES(m_wakeLock);
    // The capture thread joins the platform's multimedia scheduling class
    // while it runs ("Pro Audio" in low-latency mode, "Audio" otherwise):
    // null when it could not, logged once for the reader, the thread then
    // keeping the priority it has. Left with LeaveSchedulingClass.
    HANDLE JoinSchedulingClass();
    static void LeaveSchedulingClass(HANDLE membership);

    static DWORD WINAPI CaptureThreadProc(LPVOID parameter);
    void RunCapture();
    // One round of the capture thread: collect and deliver, or fill with
    // silence. Returns the milliseconds to sleep before the next round.
    DWORD CaptureRound(CaptureClock* clock);
    // Delivers a round's collected packets onto the time line: the
    // recording's start kept no later than their capture, what silence
    // already covers dropped, the device clock observed.
    void DeliverCollected(RoundBuffer* collected, std::uint64_t captureTime, CaptureClock* clock)
        SONARA_REQUIRES(m_captureThread);
    // Drops from the front of a round's audio what the silence queued since
    // the last audio already covers on the time line: audio captured while
    // the reader could not read it, arriving after the gap was filled.
    void DropFilledOverlap(RoundBuffer* collected, std::uint64_t captureTime, const CaptureClock* clock) const
        SONARA_REQUIRES(m_captureThread);
    // This round's packets copied into m_roundBuffer, up to a read that
    // fails, or null when there were none; `captureTime` receives the first
    // packet's time, and m_roundMark the round's best timed packet.
    RoundBuffer* CollectPackets(std::uint64_t* captureTime) SONARA_REQUIRES(m_captureThread);
    // Tells the drift meter where the round's audio stands on the
    // chronometer: `frames` frames from the round's mark on, `dropped` of
    // them left off its front (no mark: the round's end is taken as now).
    // Short rounds observe it no more often than the usual ones.
    void ObserveClock(std::uint32_t frames, std::uint32_t dropped, CaptureClock* clock)
        SONARA_REQUIRES(m_captureThread);
    // Publishes what the last plan left of the drift unfollowed, with a
    // WARNING the first time there is some.
    void NoteUnfollowedDrift() SONARA_REQUIRES(m_captureThread);
    // Converts and queues `frames` frames; the host's block is made over
    // `round` itself when no conversion is needed and `round` holds exactly
    // those frames, else from a copy. Adds the frames queued to the clock's
    // count.
    void Deliver(const std::uint8_t* data, std::uint32_t frames, RoundBuffer* round, CaptureClock* clock)
        SONARA_REQUIRES(m_captureThread);
    // Milliseconds of capture queued so far.
    double DeliveredMs(const CaptureClock& clock) const SONARA_REQUIRES(m_captureThread);
    // Adds a round's record to m_deliveries: `frames` captured from
    // `captureTime` on (nothing when that is not known).
    void RecordDelivery(std::uint64_t captureTime, std::uint32_t frames, const CaptureClock* clock)
        SONARA_REQUIRES(m_captureThread) SONARA_EXCLUDES(m_deliveryLock);

    // Start of a round: applies what the event handler asked for, opening
    // the source anew when it came back or the role moved.
    void FollowSource(CaptureClock* clock) SONARA_REQUIRES(m_captureThread);
    // Closes the back-end and opens `target` in its place, after recording
    // what the old stream still holds and filling the time up to now with
    // silence. False when the new one cannot be built (nothing changed: a
    // running back-end goes on) or started (no back-end running).
    bool ReopenSource(const AudioDeviceInfo& target, CaptureClock* clock) SONARA_REQUIRES(m_captureThread);
    // Silence for the whole gap between what was delivered and the wall clock.
    void FillSilenceToNow(CaptureClock* clock) SONARA_REQUIRES(m_captureThread);
    // Before the capture thread starts its back-end: the back-end is for the
    // source at the address it is listed at now, built anew when the source
    // moved (or its line no longer holds it). False when the back-end must
    // not be started (the address holds another source).
    bool PrepareOpening() SONARA_REQUIRES(m_captureThread);
    // While the stream brings nothing: asks it, now and then, whether it is
    // lost, as no registry pass may ever say so; with
    // resumeWhenSourceReturns the source is then opened anew at the retry
    // interval.
    void CheckQuietStream(CaptureClock* clock) SONARA_REQUIRES(m_captureThread);

    // Of a round's packets, the one whose capture time is earliest against
    // its place in the round (the one the platform held up least): where
    // the round's audio stands on the performance counter. Set by
    // CollectPackets; `ticks` 0 when no packet had a time.
    struct ClockMark {
        std::uint64_t ticks = 0;
        std::uint32_t frameOffset = 0;
    };

    // The capture thread's view of its source: whether its back-end runs,
    // and what it still has to open. Kept across a restart.
    struct SourceState {
        bool open = true;
        std::uint64_t appliedGeneration = 0;
        bool reopenPending = false;
        bool pendingFollowed = false;
        AudioDeviceInfo pending;
        std::uint64_t retryTicks = 0;
        // A change pass may have taken the back-end's stream away unseen
        // (gone and back between two passes): after a pass, a source that
        // stays quiet is opened anew.
        std::uint64_t checkedPasses = 0;
        bool watching = false;
        bool dataSinceWatch = false;
        std::uint64_t watchTicks = 0;
        // The stream asked by the capture thread itself whether it is lost,
        // while it brings nothing (no pass may ever tell): next time, and
        // whether anything came since.
        std::uint64_t streamCheckTicks = 0;
        bool dataSinceStreamCheck = false;
        // A pending opening that is tried while the registry still thinks
        // the source away (it found the stream lost by itself), and whether
        // its success counts as resumed.
        bool retryWhileAway = false;
        bool pendingCounted = true;
        // The capture thread took the source up again by itself in the last
        // round: a return the registry reported meanwhile (its pass may run
        // while the opening is under way) asks for nothing more while the new
        // stream runs.
        bool tookUpItself = false;
    };

    // --- Fixed when the reader is made: read by every thread, written by
    // none.
    const AudioDeviceInfo m_device;
    const AudioQuality m_quality;
    const AudioMetrics m_metrics;
    const std::shared_ptr<const Time::IChronometer> m_chronometer;
    const AudioReaderOptions m_options;
    const std::uint16_t m_deviceNumber;
    const std::uint16_t m_itemNumber;

    // --- The maker's wiring (Wire): set under m_stateLock before the first
    // Start, read-only from then on (the capture thread starts after it).
    FormatSource m_formatSource;
    SourceOpener m_sourceOpener;
    SourceCheck m_sourceCheck;
    std::shared_ptr<EventHandler> m_eventHandler;
    std::function<void()> m_detach;

    // --- The callers' side (Start, Stop, Read, GetDuration): under
    // m_stateLock, which a caller holds while it starts or joins the capture
    // thread.
    mutable CheckedMutex m_stateLock;
    // Written under m_stateLock; Read and IsRunning look without it.
    std::atomic<bool> m_running{false};
    bool m_stopped SONARA_GUARDED_BY(m_stateLock) = false;
    // The time line of the blocks taken: where the first one stood, when it
    // was taken, and where the last one starts.
    std::int64_t m_baseTime SONARA_GUARDED_BY(m_stateLock) = 0;
    double m_startPosition SONARA_GUARDED_BY(m_stateLock) = 0.0;
    std::uint32_t m_position SONARA_GUARDED_BY(m_stateLock) = 0;
    double m_positionAccumulator SONARA_GUARDED_BY(m_stateLock) = 0.0;
    ScopedHandle m_captureThreadHandle SONARA_GUARDED_BY(m_stateLock);

    // --- Between the callers and the capture thread: set by a caller, seen
    // by the thread (m_stopCapture), and the other way (m_captureEnded: the
    // thread ended on its own, as the back-end refused to start, and Read
    // stops waiting for blocks that cannot come).
    std::atomic<bool> m_stopCapture{false};
    std::atomic<bool> m_captureEnded{false};

    // --- The capture state: the capture thread's while it runs (bound as it
    // starts, unbound as it ends, so that the next one takes the role), the
    // holder of m_stateLock's while none runs (AssertCaptureStateOwned).
    ThreadChecker m_captureThread;
    std::unique_ptr<ICapturerAudio> m_capturer SONARA_GUARDED_BY(m_captureThread);
    // The source m_capturer was opened for, at the address it had then.
    AudioDeviceInfo m_openedSource SONARA_GUARDED_BY(m_captureThread);
    // What fills a gap; m_silenceDuration is its length, 0 without one.
    CapturerAudio::AudioHolder m_silenceBlock SONARA_GUARDED_BY(m_captureThread);
    double m_silenceDuration SONARA_GUARDED_BY(m_captureThread) = 0.0;
    // The bytes of the round being collected: packets are copied into it
    // straight from the back-end. Handed to the host's block when no
    // conversion is done, and then replaced by a new one for the next round.
    boost::intrusive_ptr<RoundBuffer> m_roundBuffer SONARA_GUARDED_BY(m_captureThread);
    ClockMark m_roundMark SONARA_GUARDED_BY(m_captureThread);
    Conf::ChannelLayout m_captureLayout SONARA_GUARDED_BY(m_captureThread) = Conf::ChannelLayoutNone;
    std::uint8_t m_captureChannels SONARA_GUARDED_BY(m_captureThread) = 0;
    std::uint32_t m_captureRate SONARA_GUARDED_BY(m_captureThread) = 0;
    // The last capture format set up: a reader that waits for its source
    // records silence in it when the source cannot be asked (a restart while
    // it is away).
    bool m_hasLastFormat SONARA_GUARDED_BY(m_captureThread) = false;
    WAVEFORMATEX m_lastFormat SONARA_GUARDED_BY(m_captureThread){};
    Resampler m_resampler SONARA_GUARDED_BY(m_captureThread);
    // The capture thread's view of the device clock, and how the output is
    // kept on the chronometer (compensateClockDrift); output frames made so
    // far.
    ClockDriftMeter m_driftMeter SONARA_GUARDED_BY(m_captureThread){48000.0};
    DriftCompensation m_compensation SONARA_GUARDED_BY(m_captureThread);
    std::uint64_t m_outputFrames SONARA_GUARDED_BY(m_captureThread) = 0;
    // Silence went onto the input's time line since the clock was last
    // observed: the next observation starts the meter's line afresh.
    bool m_clockLineBroken SONARA_GUARDED_BY(m_captureThread) = false;
    // Whether the WARNING about drift beyond the compensation's reach was
    // logged.
    bool m_unfollowedWarned SONARA_GUARDED_BY(m_captureThread) = false;
    SourceState m_source SONARA_GUARDED_BY(m_captureThread);

    // --- What the capture thread publishes: written by it, read by any
    // thread.
    // The device clock against the chronometer, as last measured (parts
    // per million).
    std::atomic<double> m_clockDriftPpm{0.0};
    // The part of the measured drift the compensation cannot follow (beyond
    // its limit), as of the last stretch.
    std::atomic<double> m_unfollowedDriftPpm{0.0};
    // Silence queued in place of audio, in microseconds of capture.
    std::atomic<double> m_filledSilenceUs{0.0};
    // How the source fared.
    std::atomic<unsigned> m_resumedCount{0};
    std::atomic<unsigned> m_followedCount{0};
    // Whether the capture thread's failure to join the platform's
    // scheduling class was logged: once for the reader's life.
    std::atomic<bool> m_schedulingFailureLogged{false};

    // --- The block queue: filled by the capture thread, emptied by Read and
    // by the callers that drain it.
    CheckedMutex m_queueLock;
    std::deque<boost::intrusive_ptr<Proc::IDataAudio>> m_queue SONARA_GUARDED_BY(m_queueLock);

    // --- How a Read waiting for a block is woken: the count goes up when a
    // block is queued and when Read should stop waiting (the reader stops,
    // the capture thread ends), and the condition is notified after it.
    CheckedMutex m_wakeLock;
    std::condition_variable_any m_wakeCondition;
    std::uint64_t m_wakeCount SONARA_GUARDED_BY(m_wakeLock) = 0;

    // --- The delivery records, kept only while m_recordDeliveries is set:
    // the last 256 rounds. Written by the capture thread, read by the probe.
    std::atomic<bool> m_recordDeliveries{false};
    CheckedMutex m_deliveryLock;
    std::deque<DeliveryRecord> m_deliveries SONARA_GUARDED_BY(m_deliveryLock);
};

} // namespace Sonara
} // namespace Quorvex
