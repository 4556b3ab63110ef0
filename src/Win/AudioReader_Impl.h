// The reader's state and its capture thread. The capture thread alone drives
// the back-end; callers' threads start and stop it and take converted blocks
// from the queue.
#pragma once

#include "Win/CapturerAudio/CapturerAudio.h"
#include "Win/Resampler.h"
#include "Win/WindowsApi.h"

#include <Quorvex/Proc/Data.h>
#include <Quorvex/Sonara/AudioDeviceInfo.h>
#include <Quorvex/Sonara/AudioMetrics.h>
#include <Quorvex/Sonara/AudioReader.h>
#include <Quorvex/Sonara/IAudioDeviceManagerObserver.h>
#include <Quorvex/Time/IChronometer.h>

#include <boost/intrusive_ptr.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace Quorvex {
namespace Sonara {

class AudioReader::Impl {
public:
    // Follows the registry: once the reader's device is reported removed,
    // the capture thread stops reading the back-end.
    class EventHandler : public IAudioDeviceManagerObserver {
    public:
        explicit EventHandler(const AudioDeviceInfo& device);
        void OnDevicesChanged(const std::vector<AudioDeviceInfo>& previousDevices) override;
        void OnDeviceAdded(const AudioDeviceInfo& device) override;
        void OnDeviceRemoved(const AudioDeviceInfo& device) override;
        bool IsDeviceAvailable() const { return deviceAvailable.load(); }

    private:
        AudioDeviceInfo device;
        std::atomic<bool> deviceAvailable{true};
    };

    // Asked by capture initialisation for the device's capture format.
    using FormatSource = std::function<bool(WAVEFORMATEX* format)>;

    // Frames of the block each round's packets are joined into.
    static constexpr std::uint32_t kCollectFrames = 240000;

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

    std::atomic<bool> running{false};
    AudioReaderOptions options;
    AudioDeviceInfo device;
    AudioQuality quality;
    AudioMetrics metrics;
    std::shared_ptr<const Time::IChronometer> chronometer;
    std::int64_t baseTime = 0;
    double startPosition = 0.0;
    ICapturerAudio* capturer = nullptr;
    std::uint32_t position = 0;
    boost::intrusive_ptr<Proc::IDataAudio> silenceData;
    CapturerAudio::IAudio* silenceBlock = nullptr;
    CapturerAudio::IAudio* collectBlock = nullptr;
    Conf::ChannelLayout captureLayout = Conf::ChannelLayoutNone;
    std::uint8_t captureChannels = 0;
    std::uint32_t captureRate = 0;
    double positionAccumulator = 0.0;
    double silenceDuration = 0.0;
    std::atomic<bool> stopped{false};
    std::uint16_t deviceNumber = 0;
    std::uint16_t itemNumber = 0;
    mutable std::mutex stateMutex;
    std::mutex queueMutex;
    std::deque<boost::intrusive_ptr<Proc::IDataAudio>> queue;
    HANDLE captureThread = nullptr;
    std::atomic<bool> stopCapture{false};
    // Set by the capture thread when it ends on its own (the back-end refused
    // to start): Read then stops waiting for blocks that cannot come.
    std::atomic<bool> captureEnded{false};
    std::shared_ptr<EventHandler> eventHandler;
    Resampler resampler;
    // The device clock against the chronometer, as last measured (parts per
    // million); written by the capture thread.
    std::atomic<double> clockDriftPpm{0.0};
    FormatSource formatSource;
    // Undoes the maker's registration of the event handler; run first on
    // destruction.
    std::function<void()> detach;

    // The capture thread's clock: where the recording started on the
    // performance counter, and how many capture frames it has queued.
    struct CaptureClock {
        std::uint64_t startTicks = 0;
        double ticksPerSecond = 1.0;
        std::uint64_t delivered = 0;
    };

    // Pops the next block, advances the time line and stamps the block;
    // starts the capture thread first when there is none. Null when no
    // block is ready.
    boost::intrusive_ptr<Proc::IDataAudio> TakeNextBlock();
    void StartCaptureThreadLocked();
    void FinishCaptureThreadLocked();
    void DrainQueue();
    void ReleaseBlocksLocked();

    static DWORD WINAPI CaptureThreadProc(LPVOID parameter);
    void RunCapture();
    // One round of the capture thread: collect and deliver, or fill with
    // silence. Returns the milliseconds to sleep before the next round.
    DWORD CaptureRound(CaptureClock* clock);
    // This round's packets joined into collectBlock, or null when there were
    // none or a read failed; `captureTime` receives the first packet's time.
    CapturerAudio::IAudio* CollectPackets(std::uint64_t* captureTime);
    // Wraps, converts and queues the block's frames; adds the frames queued
    // to the clock's count.
    void Deliver(CapturerAudio::IAudio* block, CaptureClock* clock);

    // Packets of the round being collected (capture thread only).
    std::vector<CapturerAudio::IAudio*> packets;
};

} // namespace Sonara
} // namespace Quorvex
