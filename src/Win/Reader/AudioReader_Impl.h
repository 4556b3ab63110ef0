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
#include <mutex>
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
    // what it heard; the capture thread does the opening.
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
        void OnDevicesChanged(const std::vector<AudioDeviceInfo>& previousDevices) override;
        void OnDeviceAdded(const AudioDeviceInfo& device) override;
        void OnDeviceRemoved(const AudioDeviceInfo& device) override;
        bool IsDeviceAvailable() const { return deviceAvailable.load(); }
        std::uint64_t Generation() const { return generation.load(); }
        // Change passes heard so far.
        std::uint64_t Passes() const { return passes.load(); }
        unsigned LostCount() const { return lost.load(); }
        Target GetTarget() const;
        // The capture thread found the stream lost with no word from the
        // registry: the source counts as gone (once). False when it was
        // known gone already.
        bool NoteStreamLost();
        // The capture thread opened the source again by itself: it is there
        // unless a newer change asked for something else.
        void NoteReopened(std::uint64_t generation);

        // Who holds the role the reader follows now (the system sound with
        // followDefaultOutput, the current input with followDefaultInput).
        // Set before registration, only for a reader whose source held it;
        // every change pass moves the target to it.
        std::function<AudioDeviceInfo()> roleHolder;
        // The listed source of a uid, or the null descriptor. Set before
        // registration; a source that a pass shows under another address is
        // followed there (another source's change renumbered it): the open
        // stream goes on, and the next opening finds it at its new address.
        std::function<AudioDeviceInfo(const std::string& uid)> findListed;

    private:
        // Under `mutex`.
        void RetargetLocked(const AudioDeviceInfo& source, bool followedRole);

        const AudioReaderOptions options;
        mutable std::mutex mutex;
        AudioDeviceInfo device;
        bool followed = false;
        std::atomic<bool> deviceAvailable{true};
        std::atomic<std::uint64_t> generation{0};
        std::atomic<std::uint64_t> passes{0};
        std::atomic<unsigned> lost{0};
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

    // Throws std::logic_error when the chronometer is null. The back-end,
    // the format source and the event handler are set by the maker.
    Impl(const AudioDeviceInfo& device, AudioQuality quality, std::shared_ptr<const Time::IChronometer> chronometer);
    // Finishes the capture thread and releases everything; unregistering
    // from the registry is the maker's part.
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    void Start();
    void Stop();
    boost::intrusive_ptr<Proc::IDataAudio> Read();
    std::int64_t GetDuration() const;

    // Capture initialisation: format, silence and collection blocks, the
    // converter. Runs under stateMutex.
    void InitCaptureLocked();
    // The capture format's part of it: layout, rate, the silence and
    // collection blocks in that format and the converter from it. Run under
    // stateMutex, or on the capture thread while it runs.
    void SetUpCaptureFormat(const WAVEFORMATEX& format, ICapturerAudio* backEnd);

    std::atomic<bool> running{false};
    AudioReaderOptions options;
    AudioDeviceInfo device;
    AudioQuality quality;
    AudioMetrics metrics;
    std::shared_ptr<const Time::IChronometer> chronometer;
    std::int64_t baseTime = 0;
    double startPosition = 0.0;
    std::unique_ptr<ICapturerAudio> capturer;
    std::uint32_t position = 0;
    // What fills a gap; silenceDuration is its length, 0 without one.
    CapturerAudio::AudioHolder silenceBlock;
    // The bytes of the round being collected: packets are copied into it
    // straight from the back-end. Handed to the host's block when no
    // conversion is done, and then replaced by a new one for the next round.
    boost::intrusive_ptr<RoundBuffer> roundBuffer;
    Conf::ChannelLayout captureLayout = Conf::ChannelLayoutNone;
    std::uint8_t captureChannels = 0;
    std::uint32_t captureRate = 0;
    double positionAccumulator = 0.0;
    double silenceDuration = 0.0;
    std::atomic<bool> stopped{false};
    std::uint16_t deviceNumber = 0;
    std::uint16_t itemNumber = 0;
    mutable CheckedMutex stateMutex;
    CheckedMutex queueMutex;
    std::deque<boost::intrusive_ptr<Proc::IDataAudio>> queue;
    // How a Read waiting for a block is woken: the count goes up when a
    // block is queued and when Read should stop waiting (the reader stops,
    // the capture thread ends), and the condition is notified after it.
    std::mutex wakeMutex;
    std::condition_variable wakeCondition;
    std::uint64_t wakeCount = 0; // under wakeMutex
    ScopedHandle captureThread;
    // The capture thread while it runs: bound as it starts, unbound as it
    // ends, so that the next one takes the role. Code that drives the
    // back-end or the capture state checks it runs there.
    ThreadChecker captureThreadRole;
    std::atomic<bool> stopCapture{false};
    // Set by the capture thread when it ends on its own (the back-end refused
    // to start): Read then stops waiting for blocks that cannot come.
    std::atomic<bool> captureEnded{false};
    std::shared_ptr<EventHandler> eventHandler;
    Resampler resampler;
    // The device clock against the chronometer, as last measured (parts per
    // million); written by the capture thread.
    std::atomic<double> clockDriftPpm{0.0};
    // For measurements (the latency probe): when each delivered round's
    // last frame was captured (performance counter, from the platform's
    // capture time of its packets), by the capture frames queued up to and
    // with it. Kept only while recordDeliveries is set: the last 256 rounds.
    struct DeliveryRecord {
        std::uint64_t framesAfter = 0;
        std::uint64_t endTicks = 0;
    };
    std::atomic<bool> recordDeliveries{false};
    std::mutex deliveryMutex;
    std::deque<DeliveryRecord> deliveries; // under deliveryMutex
    // Whether the capture thread's failure to join the platform's
    // scheduling class was logged: once for the reader's life.
    std::atomic<bool> schedulingFailureLogged{false};
    // The part of the measured drift the compensation cannot follow (beyond
    // its limit), as of the last stretch; written by the capture thread.
    std::atomic<double> unfollowedDriftPpm{0.0};
    // Whether the WARNING about it was logged (capture thread only).
    bool unfollowedWarned = false;
    // The capture thread's view of the device clock, and how the output is
    // kept on the chronometer (compensateClockDrift); output frames made so
    // far.
    ClockDriftMeter driftMeter{48000.0};
    DriftCompensation compensation;
    std::uint64_t outputFrames = 0;
    // Silence went onto the input's time line since the clock was last
    // observed: the next observation starts the meter's line afresh.
    bool clockLineBroken = false;
    // Of a round's packets, the one whose capture time is earliest against
    // its place in the round (the one the platform held up least): where
    // the round's audio stands on the performance counter. Set by
    // CollectPackets; `ticks` 0 when no packet had a time.
    struct ClockMark {
        std::uint64_t ticks = 0;
        std::uint32_t frameOffset = 0;
    };
    ClockMark roundMark;
    FormatSource formatSource;
    SourceOpener sourceOpener;
    SourceCheck sourceCheck;
    // The source `capturer` was opened for, at the address it had then.
    AudioDeviceInfo openedSource;
    // The last capture format set up: a reader that waits for its source
    // records silence in it when the source cannot be asked (a restart while
    // it is away).
    bool hasLastFormat = false;
    WAVEFORMATEX lastFormat{};
    // Undoes the maker's registration of the event handler; run first on
    // destruction.
    std::function<void()> detach;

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
    // Milliseconds of capture queued so far.
    double DeliveredMs(const CaptureClock& clock) const;
    // Adds a round's record to `deliveries`: `frames` captured from
    // `captureTime` on (nothing when that is not known).
    void RecordDelivery(std::uint64_t captureTime, std::uint32_t frames, const CaptureClock* clock);

    // The capture thread's view of its source: whether its back-end runs,
    // and what it still has to open. Capture thread only, kept across a
    // restart.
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
    SourceState source;
    // How the source fared; read by any thread.
    std::atomic<unsigned> resumedCount{0};
    std::atomic<unsigned> followedCount{0};
    // Silence queued in place of audio, in microseconds of capture; written
    // by the capture thread, read by any.
    std::atomic<double> filledSilenceUs{0.0};

    // Start of a round: applies what the event handler asked for, opening
    // the source anew when it came back or the role moved.
    void FollowSource(CaptureClock* clock);
    // Closes the back-end and opens `target` in its place, after recording
    // what the old stream still holds and filling the time up to now with
    // silence. False when the new one cannot be built (nothing changed: a
    // running back-end goes on) or started (no back-end running).
    bool ReopenSource(const AudioDeviceInfo& target, CaptureClock* clock);
    // Silence for the whole gap between what was delivered and the wall clock.
    void FillSilenceToNow(CaptureClock* clock);
    // Before the capture thread starts its back-end: the back-end is for the
    // source at the address it is listed at now, built anew when the source
    // moved (or its line no longer holds it). False when the back-end must
    // not be started (the address holds another source).
    bool PrepareOpening();
    // While the stream brings nothing: asks it, now and then, whether it is
    // lost, as no registry pass may ever say so; with
    // resumeWhenSourceReturns the source is then opened anew at the retry
    // interval.
    void CheckQuietStream(CaptureClock* clock);

    // Pops the next block, advances the time line and stamps the block;
    // starts the capture thread first when there is none. Null when no
    // block is ready.
    boost::intrusive_ptr<Proc::IDataAudio> TakeNextBlock();
    void StartCaptureThreadLocked();
    void FinishCaptureThreadLocked();
    void DrainQueue();
    void ReleaseBlocksLocked();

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
    void WaitForNextRound(DWORD ms);
    // Starts `backEnd` in the reader's mode and capture format.
    EResult StartBackEnd(ICapturerAudio* backEnd);
    // Queues a block and wakes a Read waiting for one.
    void QueueBlock(boost::intrusive_ptr<Proc::IDataAudio> block);
    // Wakes a Read waiting for a block, to look at the reader's state again.
    void WakeReaders();
    // The wake count now: taken before a look at the queue, so that a wake
    // between the look and WaitForBlock is not missed.
    std::uint64_t WakeCount();
    // Waits (at most `ms`) while the wake count is still `seen`.
    void WaitForBlock(std::uint64_t seen, DWORD ms);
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
    void DeliverCollected(RoundBuffer* collected, std::uint64_t captureTime, CaptureClock* clock);
    // Drops from the front of a round's audio what the silence queued since
    // the last audio already covers on the time line: audio captured while
    // the reader could not read it, arriving after the gap was filled.
    void DropFilledOverlap(RoundBuffer* collected, std::uint64_t captureTime,
                           const CaptureClock* clock) const;
    // This round's packets copied into roundBuffer, up to a read that fails,
    // or null when there were none; `captureTime` receives the first
    // packet's time, and roundMark the round's best timed packet.
    RoundBuffer* CollectPackets(std::uint64_t* captureTime);
    // Tells the drift meter where the round's audio stands on the
    // chronometer: `frames` frames from the round's mark on, `dropped` of
    // them left off its front (no mark: the round's end is taken as now).
    // Short rounds observe it no more often than the usual ones.
    void ObserveClock(std::uint32_t frames, std::uint32_t dropped, CaptureClock* clock);
    // Publishes what the last plan left of the drift unfollowed, with a
    // WARNING the first time there is some.
    void NoteUnfollowedDrift();
    // Converts and queues `frames` frames; the host's block is made over
    // `round` itself when no conversion is needed and `round` holds exactly
    // those frames, else from a copy. Adds the frames queued to the clock's
    // count.
    void Deliver(const std::uint8_t* data, std::uint32_t frames, RoundBuffer* round, CaptureClock* clock);
};

} // namespace Sonara
} // namespace Quorvex
