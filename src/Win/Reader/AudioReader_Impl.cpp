// The reader's state on the callers' side: capture initialisation, starting
// and stopping, and taking blocks off the queue onto the time line.
#include "Win/Reader/AudioReader_Impl.h"

#include "Checks.h"
#include "Errors.h"
#include "Win/Platform/CallFailureText.h"
#include "Win/CapturerAudio/FormatNegotiation.h"

#include <Quorvex/Conf/ChannelLayout.h>
#include <Quorvex/Conf/SampleInfo.h>

#include <glog/logging.h>

#include <cmath>

namespace Quorvex {
namespace Sonara {

AudioReader::Impl::EventHandler::EventHandler(const AudioDeviceInfo& observed, const AudioReaderOptions& chosen,
                                              bool available)
    : options(chosen), device(observed), deviceAvailable(available)
{
}

namespace {

bool SameUid(const AudioDeviceInfo& a, const AudioDeviceInfo& b)
{
    return a.uid.size() == b.uid.size() && a.uid == b.uid;
}

} // namespace

void AudioReader::Impl::EventHandler::OnDevicesChanged(const std::vector<AudioDeviceInfo>&)
{
    passes.fetch_add(1);
    if (findListed && deviceAvailable.load()) {
        std::string uid;
        {
            std::lock_guard<std::mutex> lock(mutex);
            uid = device.uid;
        }
        // Asked outside the handler's lock: the registry takes its own.
        const AudioDeviceInfo listed = findListed(uid);
        std::lock_guard<std::mutex> lock(mutex);
        if (!listed.IsNull() && SameUid(listed, device) && listed.id != device.id && deviceAvailable.load()) {
            // Renumbered by another source's coming or going: the same
            // source, whose stream goes on. Only the next opening uses the
            // new address (a stream that died meanwhile is found by the
            // capture thread).
            device = listed;
        }
    }
    // Set only for a reader that follows a role its source holds.
    if (!roleHolder) {
        return;
    }
    // Asked outside the handler's lock: the registry takes its own.
    const AudioDeviceInfo holder = roleHolder();
    if (holder.IsNull() || holder.uid.empty()) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex);
    const bool moved = !SameUid(holder, device);
    if (moved || !deviceAvailable.load()) {
        RetargetLocked(holder, moved);
    }
}

void AudioReader::Impl::EventHandler::OnDeviceAdded(const AudioDeviceInfo& added)
{
    if (!options.resumeWhenSourceReturns) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (SameUid(added, device) && !deviceAvailable.load()) {
        RetargetLocked(added, false);
    }
}

void AudioReader::Impl::EventHandler::OnDeviceRemoved(const AudioDeviceInfo& removed)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (SameUid(removed, device) && deviceAvailable.exchange(false)) {
        lost.fetch_add(1);
    }
}

bool AudioReader::Impl::EventHandler::NoteStreamLost()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!deviceAvailable.exchange(false)) {
        return false;
    }
    lost.fetch_add(1);
    return true;
}

void AudioReader::Impl::EventHandler::NoteReopened(std::uint64_t seen)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (generation.load() == seen) {
        deviceAvailable = true;
    }
}

AudioReader::Impl::EventHandler::Target AudioReader::Impl::EventHandler::GetTarget() const
{
    std::lock_guard<std::mutex> lock(mutex);
    Target target;
    target.device = device;
    target.available = deviceAvailable.load();
    target.followed = followed;
    target.generation = generation.load();
    return target;
}

void AudioReader::Impl::EventHandler::RetargetLocked(const AudioDeviceInfo& next, bool followedRole)
{
    device = next;
    followed = followedRole;
    deviceAvailable = true;
    generation.fetch_add(1);
}

AudioReader::Impl::Impl(const AudioDeviceInfo& recorded, AudioQuality requested,
                        std::shared_ptr<const Time::IChronometer> clock)
    : device(recorded), quality(requested), metrics(requested), chronometer(NotNull(clock))
{
    if (!IsKnownAudioQuality(requested)) {
        LOG(ERROR) << "Unknown audio quality: " << static_cast<std::int32_t>(requested) << " (device: " << device.name
                   << ")";
        throw AudioReader::InitException();
    }
    deviceNumber = static_cast<std::uint16_t>((static_cast<unsigned long long>(device.id) >> 16) & 0xFFFF);
    itemNumber = static_cast<std::uint16_t>(static_cast<unsigned long long>(device.id) & 0xFFFF);
}

AudioReader::Impl::~Impl()
{
    if (detach) {
        detach();
    }
    {
        std::lock_guard<CheckedMutex> lock(stateMutex);
        FinishCaptureThreadLocked();
        DrainQueue();
        ReleaseBlocksLocked();
    }
    capturer.reset();
}

void AudioReader::Impl::InitCaptureLocked()
{
    SONARA_ASSERT(stateMutex.HeldByCurrentThread(), "capture initialisation runs under the reader's state lock");
    // A new recording: nothing left of an earlier one, and its first block
    // starts a new time line.
    ReleaseBlocksLocked();
    silenceDuration = 0.0;
    DrainQueue();
    stopped = false;
    positionAccumulator = 0.0;
    position = 0;
    startPosition = 0.0;
    baseTime = 0;
    captureEnded = false;
    captureLayout = Conf::ChannelLayoutNone;
    captureChannels = 0;
    captureRate = 0;
    resampler = Resampler();

    WAVEFORMATEX format{};
    if (!formatSource || !formatSource(&format)) {
        const bool away = eventHandler != nullptr && !eventHandler->IsDeviceAvailable();
        if (away && (options.resumeWhenSourceReturns || options.followDefaultOutput || options.followDefaultInput)) {
            // Waited for: silence keeps the time line until the source is
            // back, in the format it had, or else in the reader's own.
            if (!hasLastFormat) {
                lastFormat.wFormatTag = WAVE_FORMAT_PCM;
                lastFormat.nChannels = static_cast<WORD>(metrics.channels);
                lastFormat.nSamplesPerSec = static_cast<DWORD>(metrics.sampleRate);
                lastFormat.wBitsPerSample = 16;
                lastFormat.nBlockAlign = static_cast<WORD>(lastFormat.nChannels * 2);
                lastFormat.nAvgBytesPerSec = lastFormat.nSamplesPerSec * lastFormat.nBlockAlign;
            }
            LOG(WARNING) << "Cannot find using format for device: " << device.name << ", waiting for it in silence";
            SetUpCaptureFormat(lastFormat, capturer.get());
            return;
        }
        // The back-end is then asked to start without a format, which it
        // refuses: the reader delivers nothing.
        LOG(ERROR) << "Cannot find using format for device: " << device.name;
        return;
    }
    SetUpCaptureFormat(format, capturer.get());
}

void AudioReader::Impl::SetUpCaptureFormat(const WAVEFORMATEX& format, ICapturerAudio* backEnd)
{
    SONARA_ASSERT(stateMutex.HeldByCurrentThread() || captureThreadRole.IsCurrent(),
                  "the capture format is set up under the reader's state lock or on its capture thread");
    ReleaseBlocksLocked();
    silenceDuration = 0.0;
    captureLayout = LayoutFromChannelMask(ChannelMaskFromCount(format.nChannels));
    captureChannels = static_cast<std::uint8_t>(Conf::LayoutRecord::Find(captureLayout)->channels);
    captureRate = format.nSamplesPerSec;
    lastFormat = format;
    hasLastFormat = true;
    LOG(INFO) << "Started capture on " << ", deviceID  : " << deviceNumber << ", itemID    : " << itemNumber
              << ", channels  : " << format.nChannels << ", frequency : " << format.nSamplesPerSec;

    // A reader waiting for a source not yet opened makes its own.
    silenceBlock.reset(backEnd != nullptr ? backEnd->CreateSilence(captureChannels, captureRate, 16)
                                          : CapturerAudio::CreateSilenceBlock(captureChannels, captureRate, 16));
    // Gaps are filled from the back-end's block itself: the reader keeps no
    // copy of its samples.
    if (silenceBlock != nullptr && silenceBlock->GetData() != nullptr && silenceBlock->GetFrameCount() != 0) {
        silenceDuration = silenceBlock->GetFrameCount() * 1000.0 / captureRate;
    } else {
        // The recording goes on, but gaps in the source stay gaps.
        LOG(ERROR) << "Cannot create silence for device: " << device.name;
    }

    // Room for a round and a quarter; a longer round grows it.
    roundBuffer = new RoundBuffer(static_cast<std::uint32_t>(captureChannels) * 2,
                                  static_cast<std::size_t>(captureRate) / 4 * captureChannels * 2);
    if (roundBuffer->Capacity() == 0) {
        LOG(ERROR) << "Cannot create capture block for device: " << device.name;
        roundBuffer.reset();
    }
    resampler = Resampler();
    resampler.Init(AudioMetrics(static_cast<int>(captureRate), Conf::SampleFormatS16, captureLayout, captureChannels, 16),
                   metrics, options.compensateClockDrift);
    driftMeter = ClockDriftMeter(captureRate);
    compensation.Reset();
    outputFrames = 0;
    clockDriftPpm = 0.0;
    unfollowedDriftPpm = 0.0;
    clockLineBroken = false;
}

void AudioReader::Impl::Start()
{
    std::lock_guard<CheckedMutex> lock(stateMutex);
    if (running && captureEnded) {
        // The capture thread gave up on a source that did not start: Start
        // again tries afresh, as Stop and Start would.
        FinishCaptureThreadLocked();
        DrainQueue();
        InitCaptureLocked();
        return;
    }
    if (running) {
        return;
    }
    if (stopped) {
        InitCaptureLocked();
    }
    running = true;
}

void AudioReader::Impl::Stop()
{
    std::lock_guard<CheckedMutex> lock(stateMutex);
    if (!running) {
        return;
    }
    running = false;
    stopped = true;
    // A Read waiting for a block returns null now, not after the capture
    // thread has finished.
    WakeReaders();
    FinishCaptureThreadLocked();
    DrainQueue();
    ReleaseBlocksLocked();
}

boost::intrusive_ptr<Proc::IDataAudio> AudioReader::Impl::Read()
{
    while (running) {
        const std::uint64_t seen = WakeCount();
        boost::intrusive_ptr<Proc::IDataAudio> block = TakeNextBlock();
        if (block) {
            return block;
        }
        if (captureEnded) {
            // The back-end did not start: nothing will come until the reader
            // is stopped and started again.
            return nullptr;
        }
        // Woken by the next block, by Stop or by the capture thread's end
        // (a wake since `seen` ends the wait at once); the timeout is a
        // safety net only.
        WaitForBlock(seen, 100);
    }
    return nullptr;
}

boost::intrusive_ptr<Proc::IDataAudio> AudioReader::Impl::TakeNextBlock()
{
    std::lock_guard<CheckedMutex> lock(stateMutex);
    if (!running) {
        return nullptr;
    }
    // A reader that waits for its source runs its thread without a
    // back-end until it is there.
    if (!captureThread && (capturer != nullptr || options.resumeWhenSourceReturns)) {
        StartCaptureThreadLocked();
    }
    boost::intrusive_ptr<Proc::IDataAudio> block;
    {
        std::lock_guard<CheckedMutex> queueLock(queueMutex);
        if (!queue.empty()) {
            block = std::move(queue.front());
            queue.pop_front();
        }
    }
    const double duration =
        block && block->GetSampleRate() > 0 ? block->GetFrameCount() * 1000.0 / block->GetSampleRate() : 0.0;
    position = static_cast<std::uint32_t>(positionAccumulator);
    positionAccumulator += duration;
    if (!block) {
        return nullptr;
    }

    if (startPosition == 0.0) {
        startPosition = static_cast<double>(position) + 1e-9;
        baseTime = chronometer->GetTime();
        block->SetTimeStamp(baseTime);
    } else {
        block->SetTimeStamp(baseTime -
                            static_cast<std::int64_t>((static_cast<double>(position) - startPosition) * -1000.0));
    }
    return block;
}

std::int64_t AudioReader::Impl::GetDuration() const
{
    if (!running) {
        return 0;
    }
    std::lock_guard<CheckedMutex> lock(stateMutex);
    if (startPosition == 0.0) {
        return 0;
    }
    return static_cast<std::int64_t>((static_cast<double>(position) - startPosition) * 1000.0);
}

void AudioReader::Impl::StartCaptureThreadLocked()
{
    SONARA_ASSERT(stateMutex.HeldByCurrentThread(), "the capture thread is started under the reader's state lock");
    stopCapture = false;
    captureEnded = false;
    captureThread.Attach(CreateThread(nullptr, 0, &Impl::CaptureThreadProc, this, CREATE_SUSPENDED, nullptr));
    if (!captureThread) {
        LOG(ERROR) << "Cannot create capture thread for device: " << device.name << ", CreateThread failed"
                   << SystemErrorText(GetLastError());
        captureEnded = true;
        WakeReaders();
        return;
    }
    SetThreadPriority(captureThread.Get(), THREAD_PRIORITY_ABOVE_NORMAL);
    ResumeThread(captureThread.Get());
}

void AudioReader::Impl::FinishCaptureThreadLocked()
{
    SONARA_ASSERT(stateMutex.HeldByCurrentThread(), "the capture thread is finished under the reader's state lock");
    SONARA_ASSERT(!captureThreadRole.IsCurrent(), "the capture thread does not finish itself");
    if (!captureThread) {
        return;
    }
    stopCapture.exchange(true);
    WaitForSingleObject(captureThread.Get(), INFINITE);
    captureThread.Close();
}

void AudioReader::Impl::DrainQueue()
{
    SONARA_ASSERT(!queueMutex.HeldByCurrentThread(), "the queue is drained without its lock held");
    std::deque<boost::intrusive_ptr<Proc::IDataAudio>> discarded;
    {
        std::lock_guard<CheckedMutex> lock(queueMutex);
        discarded.swap(queue);
    }
}

void AudioReader::Impl::ReleaseBlocksLocked()
{
    SONARA_ASSERT(stateMutex.HeldByCurrentThread() || captureThreadRole.IsCurrent(),
                  "the capture blocks are released under the reader's state lock or on its capture thread");
    silenceBlock.reset();
    roundBuffer.reset();
}

} // namespace Sonara
} // namespace Quorvex
