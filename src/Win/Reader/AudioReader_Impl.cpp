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
#include <utility>

namespace Quorvex {
namespace Sonara {

AudioReader::Impl::EventHandler::EventHandler(const AudioDeviceInfo& observed, const AudioReaderOptions& chosen,
                                              bool available)
    : m_options(chosen), m_device(observed), m_deviceAvailable(available)
{}

namespace {

bool SameUid(const AudioDeviceInfo& a, const AudioDeviceInfo& b)
{
    return a.uid.size() == b.uid.size() && a.uid == b.uid;
}

} // namespace

void AudioReader::Impl::EventHandler::OnDevicesChanged(const std::vector<AudioDeviceInfo>&)
{
    m_passes.fetch_add(1);
    if (m_findListed && m_deviceAvailable.load()) {
        std::string uid;
        {
            CheckedLock lock(m_lock);
            uid = m_device.uid;
        }
        // Asked outside the handler's lock: the registry takes its own.
        const AudioDeviceInfo listed = m_findListed(uid);
        CheckedLock lock(m_lock);
        if (!listed.IsNull() && SameUid(listed, m_device) && listed.id != m_device.id && m_deviceAvailable.load()) {
            // Renumbered by another source's coming or going: the same
            // source, whose stream goes on. Only the next opening uses the
            // new address (a stream that died meanwhile is found by the
            // capture thread).
            m_device = listed;
        }
    }
    // Set only for a reader that follows a role its source holds.
    if (!m_roleHolder) {
        return;
    }
    // Asked outside the handler's lock: the registry takes its own.
    const AudioDeviceInfo holder = m_roleHolder();
    if (holder.IsNull() || holder.uid.empty()) {
        return;
    }
    CheckedLock lock(m_lock);
    const bool moved = !SameUid(holder, m_device);
    if (moved || !m_deviceAvailable.load()) {
        RetargetLocked(holder, moved);
    }
}

void AudioReader::Impl::EventHandler::OnDeviceAdded(const AudioDeviceInfo& added)
{
    if (!m_options.resumeWhenSourceReturns) {
        return;
    }
    CheckedLock lock(m_lock);
    if (SameUid(added, m_device) && !m_deviceAvailable.load()) {
        RetargetLocked(added, false);
    }
}

void AudioReader::Impl::EventHandler::OnDeviceRemoved(const AudioDeviceInfo& removed)
{
    CheckedLock lock(m_lock);
    if (SameUid(removed, m_device) && m_deviceAvailable.exchange(false)) {
        m_lost.fetch_add(1);
    }
}

bool AudioReader::Impl::EventHandler::NoteStreamLost()
{
    CheckedLock lock(m_lock);
    if (!m_deviceAvailable.exchange(false)) {
        return false;
    }
    m_lost.fetch_add(1);
    return true;
}

void AudioReader::Impl::EventHandler::NoteReopened(std::uint64_t seen)
{
    CheckedLock lock(m_lock);
    if (m_generation.load() == seen) {
        m_deviceAvailable = true;
    }
}

AudioReader::Impl::EventHandler::Target AudioReader::Impl::EventHandler::GetTarget() const
{
    CheckedLock lock(m_lock);
    Target target;
    target.device = m_device;
    target.available = m_deviceAvailable.load();
    target.followed = m_followed;
    target.generation = m_generation.load();
    return target;
}

void AudioReader::Impl::EventHandler::RetargetLocked(const AudioDeviceInfo& next, bool followedRole)
{
    m_device = next;
    m_followed = followedRole;
    m_deviceAvailable = true;
    m_generation.fetch_add(1);
}

namespace {

std::uint16_t DeviceNumberOf(const AudioDeviceInfo& device)
{
    return static_cast<std::uint16_t>((static_cast<unsigned long long>(device.id) >> 16) & 0xFFFF);
}

std::uint16_t ItemNumberOf(const AudioDeviceInfo& device)
{
    return static_cast<std::uint16_t>(static_cast<unsigned long long>(device.id) & 0xFFFF);
}

} // namespace

AudioReader::Impl::Impl(const AudioDeviceInfo& recorded, AudioQuality requested,
                        std::shared_ptr<const Time::IChronometer> clock, const AudioReaderOptions& chosen)
    : m_device(recorded), m_quality(requested), m_metrics(requested), m_chronometer(std::move(clock)),
      m_options(chosen), m_deviceNumber(DeviceNumberOf(recorded)), m_itemNumber(ItemNumberOf(recorded))
{
    NotNull(m_chronometer);
    if (!IsKnownAudioQuality(requested)) {
        LOG(ERROR) << "Unknown audio quality: " << static_cast<std::int32_t>(requested) << " (device: " << m_device.name
                   << ")";
        throw AudioReader::InitException();
    }
}

AudioReader::Impl::~Impl()
{
    if (m_detach) {
        m_detach();
    }
    {
        CheckedLock lock(m_stateLock);
        FinishCaptureThreadLocked();
        DrainQueue();
        AssertCaptureStateOwned("the reader is torn down after its capture thread");
        ReleaseBlocksLocked();
    }
    // The back-end goes last, once its thread is joined and its blocks are
    // released.
    m_capturer.reset();
}

void AudioReader::Impl::Wire(Wiring wiring)
{
    CheckedLock lock(m_stateLock);
    AssertCaptureStateOwned("the reader is wired before it is started");
    m_capturer = std::move(wiring.backEnd);
    m_openedSource = std::move(wiring.openedSource);
    m_formatSource = std::move(wiring.formatSource);
    m_sourceOpener = std::move(wiring.sourceOpener);
    m_sourceCheck = std::move(wiring.sourceCheck);
    m_eventHandler = std::move(wiring.eventHandler);
    m_detach = std::move(wiring.detach);
    InitCaptureLocked();
}

bool AudioReader::Impl::StateLockedWithoutCaptureThread() const
{
    if (!m_stateLock.HeldByCurrentThread()) {
        return false;
    }
    // Checked just above: the handle may be looked at.
    m_stateLock.AssertHeld("the capture thread's handle is read under the reader's state lock");
    return !m_captureThreadHandle;
}

void AudioReader::Impl::AssertCaptureStateOwned(const char* rule) const
{
    // Short-circuited: the capture thread itself never looks at the
    // callers' side.
    SONARA_ASSERT(m_captureThread.IsCurrent() || StateLockedWithoutCaptureThread(), rule);
    static_cast<void>(rule);
}

AudioReader::SourceHistory AudioReader::Impl::History() const
{
    SourceHistory history;
    history.lost = m_eventHandler ? m_eventHandler->LostCount() : 0;
    history.resumed = m_resumedCount.load();
    history.followed = m_followedCount.load();
    return history;
}

void AudioReader::Impl::InitCaptureLocked()
{
    m_stateLock.AssertHeld("capture initialisation runs under the reader's state lock");
    AssertCaptureStateOwned("capture initialisation runs while no capture thread does");
    // A new recording: nothing left of an earlier one, and its first block
    // starts a new time line.
    ReleaseBlocksLocked();
    m_silenceDuration = 0.0;
    DrainQueue();
    m_stopped = false;
    m_positionAccumulator = 0.0;
    m_position = 0;
    m_startPosition = 0.0;
    m_baseTime = 0;
    m_captureEnded = false;
    m_captureLayout = Conf::ChannelLayoutNone;
    m_captureChannels = 0;
    m_captureRate = 0;
    m_resampler = Resampler();

    WAVEFORMATEX format{};
    if (!m_formatSource || !m_formatSource(&format)) {
        const bool away = m_eventHandler != nullptr && !m_eventHandler->IsDeviceAvailable();
        if (away &&
            (m_options.resumeWhenSourceReturns || m_options.followDefaultOutput || m_options.followDefaultInput)) {
            // Waited for: silence keeps the time line until the source is
            // back, in the format it had, or else in the reader's own.
            if (!m_hasLastFormat) {
                m_lastFormat.wFormatTag = WAVE_FORMAT_PCM;
                m_lastFormat.nChannels = static_cast<WORD>(m_metrics.channels);
                m_lastFormat.nSamplesPerSec = static_cast<DWORD>(m_metrics.sampleRate);
                m_lastFormat.wBitsPerSample = 16;
                m_lastFormat.nBlockAlign = static_cast<WORD>(m_lastFormat.nChannels * 2);
                m_lastFormat.nAvgBytesPerSec = m_lastFormat.nSamplesPerSec * m_lastFormat.nBlockAlign;
            }
            LOG(WARNING) << "Cannot find using format for device: " << m_device.name << ", waiting for it in silence";
            SetUpCaptureFormat(m_lastFormat, m_capturer.get());
            return;
        }
        // The back-end is then asked to start without a format, which it
        // refuses: the reader delivers nothing.
        LOG(ERROR) << "Cannot find using format for device: " << m_device.name;
        return;
    }
    SetUpCaptureFormat(format, m_capturer.get());
}

void AudioReader::Impl::SetUpCaptureFormat(const WAVEFORMATEX& format, ICapturerAudio* backEnd)
{
    AssertCaptureStateOwned("the capture format is set up under the reader's state lock or on its capture thread");
    ReleaseBlocksLocked();
    m_silenceDuration = 0.0;
    m_captureLayout = LayoutFromChannelMask(ChannelMaskFromCount(format.nChannels));
    m_captureChannels = static_cast<std::uint8_t>(Conf::LayoutRecord::Find(m_captureLayout)->channels);
    m_captureRate = format.nSamplesPerSec;
    m_lastFormat = format;
    m_hasLastFormat = true;
    LOG(INFO) << "Started capture on "
              << ", deviceID  : " << m_deviceNumber << ", itemID    : " << m_itemNumber
              << ", channels  : " << format.nChannels << ", frequency : " << format.nSamplesPerSec;

    // A reader waiting for a source not yet opened makes its own.
    m_silenceBlock.reset(backEnd != nullptr ? backEnd->CreateSilence(m_captureChannels, m_captureRate, 16)
                                            : CapturerAudio::CreateSilenceBlock(m_captureChannels, m_captureRate, 16));
    // Gaps are filled from the back-end's block itself: the reader keeps no
    // copy of its samples.
    if (m_silenceBlock != nullptr && m_silenceBlock->GetData() != nullptr && m_silenceBlock->GetFrameCount() != 0) {
        m_silenceDuration = m_silenceBlock->GetFrameCount() * 1000.0 / m_captureRate;
    } else {
        // The recording goes on, but gaps in the source stay gaps.
        LOG(ERROR) << "Cannot create silence for device: " << m_device.name;
    }

    // Room for a round and a quarter; a longer round grows it.
    m_roundBuffer = new RoundBuffer(static_cast<std::uint32_t>(m_captureChannels) * 2,
                                    static_cast<std::size_t>(m_captureRate) / 4 * m_captureChannels * 2);
    if (m_roundBuffer->Capacity() == 0) {
        LOG(ERROR) << "Cannot create capture block for device: " << m_device.name;
        m_roundBuffer.reset();
    }
    m_resampler = Resampler();
    m_resampler.Init(AudioMetrics(static_cast<int>(m_captureRate), Conf::SampleFormatS16, m_captureLayout,
                                  m_captureChannels, 16),
                     m_metrics, m_options.compensateClockDrift);
    m_driftMeter = ClockDriftMeter(m_captureRate);
    m_compensation.Reset();
    m_outputFrames = 0;
    m_clockDriftPpm = 0.0;
    m_unfollowedDriftPpm = 0.0;
    m_clockLineBroken = false;
}

void AudioReader::Impl::Start()
{
    CheckedLock lock(m_stateLock);
    if (m_running && m_captureEnded) {
        // The capture thread gave up on a source that did not start: Start
        // again tries afresh, as Stop and Start would.
        FinishCaptureThreadLocked();
        DrainQueue();
        InitCaptureLocked();
        return;
    }
    if (m_running) {
        return;
    }
    if (m_stopped) {
        InitCaptureLocked();
    }
    m_running = true;
}

void AudioReader::Impl::Stop()
{
    CheckedLock lock(m_stateLock);
    if (!m_running) {
        return;
    }
    m_running = false;
    m_stopped = true;
    // A Read waiting for a block returns null now, not after the capture
    // thread has finished.
    WakeReaders();
    FinishCaptureThreadLocked();
    DrainQueue();
    AssertCaptureStateOwned("the capture blocks are released once the capture thread is joined");
    ReleaseBlocksLocked();
}

boost::intrusive_ptr<Proc::IDataAudio> AudioReader::Impl::Read()
{
    while (m_running) {
        const std::uint64_t seen = WakeCount();
        boost::intrusive_ptr<Proc::IDataAudio> block = TakeNextBlock();
        if (block) {
            return block;
        }
        if (m_captureEnded) {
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
    CheckedLock lock(m_stateLock);
    if (!m_running) {
        return nullptr;
    }
    // A reader that waits for its source runs its thread without a
    // back-end until it is there.
    if (!m_captureThreadHandle) {
        AssertCaptureStateOwned("the back-end is looked at before the capture thread starts");
        if (m_capturer != nullptr || m_options.resumeWhenSourceReturns) {
            StartCaptureThreadLocked();
        }
    }
    boost::intrusive_ptr<Proc::IDataAudio> block;
    {
        CheckedLock queueLock(m_queueLock);
        if (!m_queue.empty()) {
            block = std::move(m_queue.front());
            m_queue.pop_front();
        }
    }
    const double duration =
        block && block->GetSampleRate() > 0 ? block->GetFrameCount() * 1000.0 / block->GetSampleRate() : 0.0;
    m_position = static_cast<std::uint32_t>(m_positionAccumulator);
    m_positionAccumulator += duration;
    if (!block) {
        return nullptr;
    }

    if (m_startPosition == 0.0) {
        m_startPosition = static_cast<double>(m_position) + 1e-9;
        m_baseTime = m_chronometer->GetTime();
        block->SetTimeStamp(m_baseTime);
    } else {
        block->SetTimeStamp(m_baseTime -
                            static_cast<std::int64_t>((static_cast<double>(m_position) - m_startPosition) * -1000.0));
    }
    return block;
}

std::int64_t AudioReader::Impl::GetDuration() const
{
    if (!m_running) {
        return 0;
    }
    CheckedLock lock(m_stateLock);
    if (m_startPosition == 0.0) {
        return 0;
    }
    return static_cast<std::int64_t>((static_cast<double>(m_position) - m_startPosition) * 1000.0);
}

void AudioReader::Impl::StartCaptureThreadLocked()
{
    m_stateLock.AssertHeld("the capture thread is started under the reader's state lock");
    m_stopCapture = false;
    m_captureEnded = false;
    m_captureThreadHandle.Attach(CreateThread(nullptr, 0, &Impl::CaptureThreadProc, this, CREATE_SUSPENDED, nullptr));
    if (!m_captureThreadHandle) {
        LOG(ERROR) << "Cannot create capture thread for device: " << m_device.name << ", CreateThread failed"
                   << SystemErrorText(GetLastError());
        m_captureEnded = true;
        WakeReaders();
        return;
    }
    SetThreadPriority(m_captureThreadHandle.Get(), THREAD_PRIORITY_ABOVE_NORMAL);
    ResumeThread(m_captureThreadHandle.Get());
}

void AudioReader::Impl::FinishCaptureThreadLocked()
{
    m_stateLock.AssertHeld("the capture thread is finished under the reader's state lock");
    SONARA_ASSERT(!m_captureThread.IsCurrent(), "the capture thread does not finish itself");
    if (!m_captureThreadHandle) {
        return;
    }
    m_stopCapture.exchange(true);
    WaitForSingleObject(m_captureThreadHandle.Get(), INFINITE);
    m_captureThreadHandle.Close();
}

void AudioReader::Impl::DrainQueue()
{
    SONARA_ASSERT(!m_queueLock.HeldByCurrentThread(), "the queue is drained without its lock held");
    std::deque<boost::intrusive_ptr<Proc::IDataAudio>> discarded;
    {
        CheckedLock lock(m_queueLock);
        discarded.swap(m_queue);
    }
}

void AudioReader::Impl::ReleaseBlocksLocked()
{
    AssertCaptureStateOwned("the capture blocks are released under the reader's state lock or on its capture thread");
    m_silenceBlock.reset();
    m_roundBuffer.reset();
}

} // namespace Sonara
} // namespace Quorvex
