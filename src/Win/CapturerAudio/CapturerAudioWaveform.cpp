// Wave-in capture: half-second buffers circulate between the driver, which
// fills them and hands them back on its callback thread, the back-end's
// re-queueing thread, which hands the device a buffer in place of each one
// filled, and Read, which copies each filled one out as a block and returns
// it to the pool.
//
// Three threads meet here: the driver's callback thread (WaveInProc,
// OnWaveInData), which only marks a buffer filled and signals, since wave
// functions called from a callback may deadlock the driver; the
// re-queueing thread; and the one thread that drives the capture side. The
// callback holds its link's lock while it handles one completion;
// m_bufferLock guards the list and the buffers' states and is always taken
// after it. The semaphore counts the free buffers: when the pool is at its
// maximum and none is free, the re-queueing thread waits on it until Read
// frees one.
#include "Win/CapturerAudio/CapturerAudioWaveform.h"

#include "Checks.h"
#include "NeverDestroyed.h"

#include "Win/CapturerAudio/FormatNegotiation.h"
#include "Win/CapturerAudio/MixerControl.h"
#include "Win/Platform/PerformanceCounter.h"

#include <Quorvex/Conf/ChannelLayout.h>

#include <glog/logging.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <iterator>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace Quorvex {
namespace Sonara {

namespace {

constexpr std::uint16_t kNoDevice = 0xFFFF;
constexpr std::uint16_t kNoItem = 0xFFFF;
constexpr DWORD kOpenFlags = CALLBACK_FUNCTION | WAVE_FORMAT_DIRECT;
// The re-queueing thread looks for work at least this often, and waits for
// a free buffer in steps of this length, so that Stop ends it promptly.
constexpr DWORD kRequeuePollMs = 100;
constexpr DWORD kFreeBufferWaitMs = 50;
// How long Stop waits for the device to give back the buffers it holds
// when resetting it did not: a little over two buffers' worth.
constexpr DWORD kHeldBufferWaitMs = 2 * CCapturerAudioWaveform::kBufferMs + 200;

} // namespace

// The links of devices that could not be closed: such a device may still
// call back, so its link lives on, held here, for the rest of the process.
void CCapturerAudioWaveform::KeepLink(std::unique_ptr<CallbackLink> link)
{
    struct Kept {
        std::mutex mutex;
        std::vector<std::unique_ptr<CallbackLink>> links;
    };
    // Never destroyed: the links must outlast the process's exit cleanup.
    static NeverDestroyed<Kept> kept;
    std::lock_guard<std::mutex> lock(kept->mutex);
    kept->links.push_back(std::move(link));
}

CCapturerAudioWaveform::CCapturerAudioWaveform(std::uint16_t device, std::uint16_t item)
    : m_device(device), m_item(item)
{
    if (!CanOpenDevice(device, item)) {
        throw InitException();
    }
}

CCapturerAudioWaveform::~CCapturerAudioWaveform() { Stop(); }

std::uint32_t CCapturerAudioWaveform::Release()
{
    delete this;
    return 0;
}

std::uint32_t CCapturerAudioWaveform::GetNextPacketSize()
{
    CheckedLock lock(m_bufferLock);
    return FirstInState(BufferFilled) != nullptr ? 1 : 0;
}

EResult CCapturerAudioWaveform::Start(std::uint32_t layout, std::uint32_t sampleRate, std::uint16_t bitsPerSample)
{
    try {
        return StartCapture(layout, sampleRate, bitsPerSample);
    } catch (const std::exception&) {
        Stop();
        return Failed;
    }
}

EResult CCapturerAudioWaveform::StartCapture(std::uint32_t layout, std::uint32_t sampleRate,
                                             std::uint16_t bitsPerSample)
{
    const auto channelLayout = static_cast<Conf::ChannelLayout>(layout);
    const auto channels = static_cast<std::uint8_t>(Conf::LayoutRecord::Find(channelLayout)->channels);
    if (m_capturing.exchange(true)) {
        return Failed;
    }
    const UINT deviceId = m_device != kNoDevice ? m_device : WAVE_MAPPER;
    // A refused selection opens nothing: the back-end is idle again.
    if (m_device != kNoDevice && m_item != kNoItem && SelectRecordingSource(m_device, m_item) != 0) {
        m_capturing = false;
        return Failed;
    }
    m_channels = channels;
    m_sampleRate = sampleRate;
    m_bitsPerSample = bitsPerSample;
    {
        CheckedLock lock(m_bufferLock);
        m_withDevice = 0;
        m_owedBuffers = 0;
    }
    m_failingCalls = 0;
    m_deviceGone = false;
    m_lossQueryFailing = false;

    WAVEFORMATEXTENSIBLE format{};
    format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    format.Format.nChannels = channels;
    format.Format.nSamplesPerSec = sampleRate;
    format.Format.nBlockAlign = static_cast<WORD>((channels * bitsPerSample) >> 3);
    format.Format.nAvgBytesPerSec = format.Format.nBlockAlign * sampleRate;
    format.Format.wBitsPerSample = bitsPerSample;
    format.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    format.Samples.wValidBitsPerSample = bitsPerSample;
    format.dwChannelMask = ChannelMaskFromLayout(channelLayout);
    format.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;

    m_link = std::make_unique<CallbackLink>();
    {
        CheckedLock lock(m_link->lock);
        m_link->owner = this;
    }
    HWAVEIN opened = nullptr;
    if (waveInOpen(&opened, deviceId, &format.Format, reinterpret_cast<DWORD_PTR>(&WaveInProc),
                   reinterpret_cast<DWORD_PTR>(m_link.get()), kOpenFlags) != MMSYSERR_NOERROR) {
        LogStartFailure("Can't open a wave in device (m_wDevice: ");
        Stop();
        return Failed;
    }
    m_waveIn = opened;

    m_framesPerBuffer = sampleRate * m_bufferMs / 1000;
    m_bufferBytes = format.Format.nBlockAlign * m_framesPerBuffer;
    m_bufferTicks = sampleRate != 0 ? static_cast<std::uint64_t>(static_cast<double>(m_framesPerBuffer) *
                                                                 PerformanceCounter::TicksPerSecond() / sampleRate)
                                    : 0;

    m_freeBuffers.Attach(CreateSemaphoreW(nullptr, 0, static_cast<LONG>(m_maxBuffers), nullptr));
    if (!m_freeBuffers) {
        LogStartFailure("Can't create a semaphore (m_wDevice: ");
        Stop();
        return Failed;
    }
    m_completions.Attach(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!m_completions) {
        LogStartFailure("Can't create an event (m_wDevice: ");
        Stop();
        return Failed;
    }

    // One buffer in reserve, the rest with the device: two, or in
    // low-latency mode as many short ones as cover about as long.
    bool made = AddBuffer(BufferFree) != nullptr;
    for (std::uint32_t i = 0; made && i < m_buffersWithDevice; ++i) {
        made = AddBuffer(BufferQueued) != nullptr;
    }
    if (!made) {
        LogStartFailure("Can't create a buffer (m_wDevice: ");
        Stop();
        return Failed;
    }
    std::vector<WaveBuffer*> queued;
    {
        CheckedLock lock(m_bufferLock);
        for (WaveBuffer& buffer : m_buffers) {
            if (buffer.state == BufferQueued) {
                queued.push_back(&buffer);
            }
        }
    }
    for (WaveBuffer* buffer : queued) {
        if (SendToDevice(buffer) != MMSYSERR_NOERROR) {
            LogStartFailure("Can't send a buffer to device (m_wDevice: ");
            Stop();
            return Failed;
        }
    }
    m_stopRequeue = false;
    m_requeueThread.Attach(CreateThread(nullptr, 0, &RequeueThreadProc, this, 0, nullptr));
    if (!m_requeueThread) {
        LogStartFailure("Can't create a thread (m_wDevice: ");
        Stop();
        return Failed;
    }
    if (waveInStart(m_waveIn) != MMSYSERR_NOERROR) {
        LogStartFailure("Can't start recording (m_wDevice: ");
        Stop();
        return Failed;
    }
    return Ok;
}

void CCapturerAudioWaveform::LogStartFailure(const char* what) const
{
    LOG(ERROR) << what << m_device << ", " << m_item << ", Channels: " << static_cast<unsigned>(m_channels)
               << ", Sample Rate: " << m_sampleRate << ", Bits Per Sample: " << m_bitsPerSample << ")";
}

CCapturerAudioWaveform::WaveBuffer* CCapturerAudioWaveform::AddBuffer(BufferState state)
{
    // Made in a list of its own and moved into the pool whole: on every
    // failure the buffer, its memory with it, goes with `made`.
    std::list<WaveBuffer> made;
    try {
        made.emplace_back();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    WaveBuffer& buffer = made.back();
    // At least a byte, so that a buffer of no frames has memory too.
    buffer.memory.Attach(GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, std::max<SIZE_T>(m_bufferBytes, 1)));
    auto* data = static_cast<char*>(buffer.memory.Lock());
    if (data == nullptr) {
        return nullptr;
    }
    buffer.header.lpData = data;
    buffer.header.dwBufferLength = m_bufferBytes;
    if (waveInPrepareHeader(m_waveIn, &buffer.header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
        return nullptr;
    }
    buffer.state = state;
    CheckedLock lock(m_bufferLock);
    // The node moves as it is: `buffer` is the pool's from here on.
    m_buffers.splice(m_buffers.end(), made);
    if (state == BufferFree) {
        ReleaseSemaphore(m_freeBuffers.Get(), 1, nullptr);
    }
    return &buffer;
}

CCapturerAudioWaveform::WaveBuffer* CCapturerAudioWaveform::FirstInState(BufferState state)
{
    m_bufferLock.AssertHeld("the buffer list is read and changed under the buffer lock");
    for (WaveBuffer& buffer : m_buffers) {
        if (buffer.state == state) {
            return &buffer;
        }
    }
    return nullptr;
}

void CCapturerAudioWaveform::MoveToTail(const WaveBuffer* buffer)
{
    m_bufferLock.AssertHeld("the buffer list is read and changed under the buffer lock");
    const auto found = std::find_if(m_buffers.begin(), m_buffers.end(),
                                    [buffer](const WaveBuffer& candidate) { return &candidate == buffer; });
    if (found != m_buffers.end()) {
        m_buffers.splice(m_buffers.end(), m_buffers, found);
    }
}

CCapturerAudioWaveform::WaveBuffer* CCapturerAudioWaveform::TakeFreeBuffer(bool consumeSemaphore)
{
    CheckedLock lock(m_bufferLock);
    WaveBuffer* buffer = FirstInState(BufferFree);
    if (buffer != nullptr) {
        buffer->state = BufferQueued;
        if (consumeSemaphore) {
            WaitForSingleObject(m_freeBuffers.Get(), 0);
        }
    }
    return buffer;
}

void CALLBACK CCapturerAudioWaveform::WaveInProc(HWAVEIN /*waveIn*/, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                                                 DWORD_PTR /*param2*/)
{
    auto* link = reinterpret_cast<CallbackLink*>(instance);
    if (message != WIM_DATA || link == nullptr) {
        return;
    }
    CheckedLock lock(link->lock);
    if (link->owner != nullptr) {
        link->owner->OnWaveInData(reinterpret_cast<WAVEHDR*>(param1));
    }
}

void CCapturerAudioWaveform::OnWaveInData(WAVEHDR* header)
{
    if (header == nullptr || header->lpData == nullptr) {
        return;
    }
    // The moment the device gave the buffer back: read first, before any
    // wait for the lock.
    const std::uint64_t completedTicks = PerformanceCounter::Now();
    {
        CheckedLock lock(m_bufferLock);
        const auto found = std::find_if(m_buffers.begin(), m_buffers.end(),
                                        [header](const WaveBuffer& buffer) { return buffer.Data() == header->lpData; });
        if (found == m_buffers.end() || !found->withDevice) {
            return;
        }
        WaveBuffer* completed = &*found;
        // The device is done with it, whatever it holds.
        completed->withDevice = false;
        --m_withDevice;
        // Once Stop began the buffers are its own.
        if (!m_capturing) {
            return;
        }
        if (m_paused || m_pausing) {
            // The part-filled buffer of a pause: its audio is dropped, and
            // the buffer goes back to the pool with the completion's claim,
            // so that the device is handed one in its place and holds as
            // many as before when recording resumes. (Left out, the device
            // would hold one fewer after each pause, losing the audio between
            // buffers, and none at all after the second.)
            completed->state = BufferFree;
            ReleaseSemaphore(m_freeBuffers.Get(), 1, nullptr);
            ++m_owedBuffers;
        } else if (header->dwBytesRecorded != m_bufferBytes) {
            // Any other part-filled buffer is neither delivered nor queued
            // again.
            return;
        } else {
            completed->state = BufferFilled;
            completed->completedTicks = completedTicks;
            ++m_owedBuffers;
        }
    }
    SetEvent(m_completions.Get());
}

DWORD WINAPI CCapturerAudioWaveform::RequeueThreadProc(LPVOID parameter)
{
    static_cast<CCapturerAudioWaveform*>(parameter)->RunRequeue();
    return 0;
}

void CCapturerAudioWaveform::RunRequeue()
{
    m_requeueRole.Bind();
    while (!m_stopRequeue) {
        WaitForSingleObject(m_completions.Get(), kRequeuePollMs);
        while (!m_stopRequeue && RequeueOne()) {
        }
    }
}

bool CCapturerAudioWaveform::RequeueOne()
{
    std::uint32_t bufferCount = 0;
    {
        CheckedLock lock(m_bufferLock);
        if (m_owedBuffers == 0) {
            return false;
        }
        bufferCount = static_cast<std::uint32_t>(m_buffers.size());
    }
    // A buffer that cannot be had or handed to the device keeps the
    // completion's claim (false: this pass ends), and is tried again at the
    // next poll until the device takes one. Were the claim given up, the
    // device would hold one buffer fewer from then on, and lose the audio
    // between buffers whenever it filled the last one before the next came.

    WaveBuffer* next = TakeFreeBuffer(true);
    if (next == nullptr) {
        if (bufferCount >= m_maxBuffers) {
            // Wait for Read to free one; Stop ends the wait.
            while (!m_stopRequeue && WaitForSingleObject(m_freeBuffers.Get(), kFreeBufferWaitMs) != WAIT_OBJECT_0) {
            }
            if (m_stopRequeue) {
                return false;
            }
            next = TakeFreeBuffer(false);
            if (next == nullptr) {
                return false;
            }
        } else {
            next = AddBuffer(BufferQueued);
            NoteCaptureCall(kNewBufferCall, next == nullptr, MMSYSERR_NOMEM);
            if (next == nullptr) {
                return false;
            }
        }
    }
    {
        CheckedLock lock(m_bufferLock);
        if (next != &m_buffers.back()) {
            MoveToTail(next);
        }
    }
    const MMRESULT added = SendToDevice(next);
    NoteCaptureCall(kAddBufferCall, added != MMSYSERR_NOERROR, added);
    if (added != MMSYSERR_NOERROR) {
        return false;
    }
    CheckedLock lock(m_bufferLock);
    --m_owedBuffers;
    return true;
}

MMRESULT CCapturerAudioWaveform::SendToDevice(WaveBuffer* buffer)
{
    {
        // Marked first: the device may give it back before the call returns.
        CheckedLock lock(m_bufferLock);
        buffer->withDevice = true;
        ++m_withDevice;
    }
    const MMRESULT added = waveInAddBuffer(m_waveIn, &buffer->header, sizeof(WAVEHDR));
    if (added == MMSYSERR_NOERROR) {
        return added;
    }
    // The device did not take it: back to the pool rather than lost.
    CheckedLock lock(m_bufferLock);
    buffer->withDevice = false;
    --m_withDevice;
    buffer->state = BufferFree;
    ReleaseSemaphore(m_freeBuffers.Get(), 1, nullptr);
    return added;
}

void CCapturerAudioWaveform::NoteCaptureCall(CaptureCall call, bool failed, MMRESULT code)
{
    SONARA_ASSERT(m_requeueRole.IsCurrent(), "capture call failures are noted on the re-queueing thread only");
    const char* name = call == kAddBufferCall ? "waveInAddBuffer" : "a new wave buffer";
    const bool wasFailing = (m_failingCalls & call) != 0;
    if (failed && !wasFailing) {
        m_failingCalls |= call;
        LOG(ERROR) << "Capture fails: " << name << " (m_wDevice: " << m_device << ", " << m_item
                   << "): " << MmResultToText(code);
    } else if (!failed && wasFailing) {
        m_failingCalls &= ~static_cast<std::uint32_t>(call);
        LOG(WARNING) << "Capture recovered: " << name << " succeeds again (m_wDevice: " << m_device << ", " << m_item
                     << ")";
    }
}

std::uint64_t CCapturerAudioWaveform::CaptureTimeOf(const WaveBuffer* buffer) const
{
    m_bufferLock.AssertHeld("a buffer's time is read under the buffer lock");
    return buffer->completedTicks > m_bufferTicks ? buffer->completedTicks - m_bufferTicks : 0;
}

EResult CCapturerAudioWaveform::Read(CapturerAudio::IAudio** audio, std::uint64_t* captureTime)
{
    if (!m_capturing || audio == nullptr) {
        return NotCapturing;
    }
    try {
        CheckedLock lock(m_bufferLock);
        WaveBuffer* filled = FirstInState(BufferFilled);
        if (filled == nullptr) {
            return Failed;
        }
        CapturerAudio::CAudio* block =
            CapturerAudio::CAudio::Create(filled->Data(), m_channels, m_sampleRate, m_bitsPerSample, m_framesPerBuffer);
        if (block == nullptr) {
            return Failed;
        }
        if (captureTime != nullptr) {
            *captureTime = CaptureTimeOf(filled);
        }
        filled->state = BufferFree;
        ReleaseSemaphore(m_freeBuffers.Get(), 1, nullptr);
        *audio = block;
        return Ok;
    } catch (const std::exception&) {
        return Failed;
    }
}

EResult CCapturerAudioWaveform::ReadInto(CapturerAudio::IPacketSink* sink, std::uint64_t* captureTime,
                                         std::uint32_t* frames)
{
    if (!m_capturing || sink == nullptr || frames == nullptr) {
        return NotCapturing;
    }
    *frames = 0;
    const std::size_t frameBytes = (static_cast<std::size_t>(m_channels) * m_bitsPerSample) >> 3;
    if (frameBytes != sink->BytesPerFrame()) {
        return Failed;
    }
    CheckedLock lock(m_bufferLock);
    WaveBuffer* filled = FirstInState(BufferFilled);
    if (filled == nullptr) {
        return Failed;
    }
    const std::size_t bytes = frameBytes * m_framesPerBuffer;
    std::uint8_t* into = bytes == 0 ? nullptr : sink->Extend(bytes);
    if (bytes != 0 && into == nullptr) {
        return Failed;
    }
    if (bytes != 0) {
        std::memcpy(into, filled->Data(), bytes);
    }
    if (captureTime != nullptr) {
        *captureTime = CaptureTimeOf(filled);
    }
    filled->state = BufferFree;
    ReleaseSemaphore(m_freeBuffers.Get(), 1, nullptr);
    *frames = m_framesPerBuffer;
    return Ok;
}

bool CCapturerAudioWaveform::IsStreamLost()
{
    if (!m_capturing || m_waveIn == nullptr) {
        return false;
    }
    if (m_deviceGone) {
        return true;
    }
    // A device that is still there knows its number, whether it records
    // anything or not.
    UINT number = 0;
    const MMRESULT result = waveInGetID(m_waveIn, &number);
    if (result == MMSYSERR_NODRIVER) {
        m_deviceGone = true;
    } else if (result != MMSYSERR_NOERROR && !m_lossQueryFailing) {
        m_lossQueryFailing = true;
        LOG(ERROR) << "Capture fails: waveInGetID (m_wDevice: " << m_device << ", " << m_item
                   << "): " << MmResultToText(result);
    } else if (result == MMSYSERR_NOERROR) {
        m_lossQueryFailing = false;
    }
    return m_deviceGone;
}

bool CCapturerAudioWaveform::Pause()
{
    if (!m_capturing || m_paused) {
        return false;
    }
    m_pausing = true;
    const MMRESULT stopped = waveInStop(m_waveIn);
    if (stopped == MMSYSERR_NOERROR) {
        m_paused = true;
    }
    m_pausing = false;
    return stopped == MMSYSERR_NOERROR;
}

bool CCapturerAudioWaveform::Resume()
{
    if (!m_capturing || !m_paused) {
        return false;
    }
    if (waveInStart(m_waveIn) != MMSYSERR_NOERROR) {
        return false;
    }
    m_paused = false;
    return true;
}

void CCapturerAudioWaveform::Stop()
{
    if (!m_capturing.exchange(false)) {
        return;
    }
    m_paused = false;
    // Completions are not delivered from here on. The re-queueing thread
    // ends; its waits are short.
    if (m_requeueThread) {
        m_stopRequeue = true;
        SetEvent(m_completions.Get());
        WaitForSingleObject(m_requeueThread.Get(), INFINITE);
        m_requeueThread.Close();
    }
    ReleaseDevice();
    m_completions.Close();
    m_freeBuffers.Close();
}

bool CCapturerAudioWaveform::DeviceHoldsBuffers()
{
    CheckedLock lock(m_bufferLock);
    return m_withDevice != 0;
}

void CCapturerAudioWaveform::ReleaseDevice()
{
    if (m_waveIn != nullptr) {
        // The device hands back every buffer. The reset is not made under the
        // callback's lock: its own callbacks must be able to finish while the
        // device waits for them.
        const MMRESULT reset = waveInReset(m_waveIn);
        if (reset != MMSYSERR_NOERROR) {
            LOG(ERROR) << "Can't reset a wave in device (m_wDevice: " << m_device << ", " << m_item
                       << "): " << MmResultToText(reset);
            // A device still recording gives its buffers back as it fills
            // them; wait for that, within a bound.
            for (DWORD waited = 0; waited < kHeldBufferWaitMs && DeviceHoldsBuffers(); waited += 10) {
                Sleep(10);
            }
        }
    }

    // A buffer is freed only once the device cannot write it any more: given
    // back and unprepared, or the device closed.
    bool unprepareFailed = false;
    // Only this thread changes the list now (the re-queueing thread has
    // ended, and a callback changes states only), so the buffers stay where
    // they are while the lock is let go for each call to the device.
    std::vector<WaveBuffer*> buffers;
    {
        CheckedLock lock(m_bufferLock);
        for (WaveBuffer& buffer : m_buffers) {
            buffers.push_back(&buffer);
        }
    }
    // Those the device may still write.
    std::vector<const WaveBuffer*> held;
    for (WaveBuffer* buffer : buffers) {
        bool withDevice = false;
        {
            CheckedLock lock(m_bufferLock);
            withDevice = buffer->withDevice;
        }
        if (withDevice) {
            held.push_back(buffer);
            continue;
        }
        if (m_waveIn == nullptr) {
            continue;
        }
        const MMRESULT unprepared = waveInUnprepareHeader(m_waveIn, &buffer->header, sizeof(WAVEHDR));
        if (unprepared != MMSYSERR_NOERROR) {
            if (!unprepareFailed) {
                LOG(ERROR) << "Can't unprepare a wave buffer (m_wDevice: " << m_device << ", " << m_item
                           << "): " << MmResultToText(unprepared);
            }
            unprepareFailed = true;
            held.push_back(buffer);
        }
    }

    bool closed = true;
    if (m_waveIn != nullptr) {
        const MMRESULT result = waveInClose(m_waveIn);
        closed = result == MMSYSERR_NOERROR;
        if (!closed) {
            LOG(ERROR) << "Can't close a wave in device (m_wDevice: " << m_device << ", " << m_item
                       << "): " << MmResultToText(result);
        }
        m_waveIn = nullptr;
    }

    // Wait out a callback that is handling a completion; no later one
    // reaches this back-end.
    if (m_link != nullptr) {
        CheckedLock lock(m_link->lock);
        m_link->owner = nullptr;
    }

    // Out of the pool; freed when `ending` goes, but for those a device
    // still open may write, which are left to the device with its link.
    std::list<WaveBuffer> ending;
    {
        CheckedLock lock(m_bufferLock);
        ending.splice(ending.end(), m_buffers);
        m_withDevice = 0;
        m_owedBuffers = 0;
    }
    std::size_t kept = 0;
    if (!closed && m_link != nullptr) {
        for (auto it = ending.begin(); it != ending.end();) {
            const auto next = std::next(it);
            if (std::find(held.begin(), held.end(), &*it) != held.end()) {
                m_link->keptBuffers.splice(m_link->keptBuffers.end(), ending, it);
                ++kept;
            }
            it = next;
        }
    }
    if (m_link != nullptr) {
        if (closed) {
            m_link.reset();
        } else {
            KeepLink(std::move(m_link)); // a device still open may call back: ownerless
        }
    }
    if (kept != 0) {
        LOG(ERROR) << "Keeping " << kept << " wave buffers the device may still write (m_wDevice: " << m_device << ", "
                   << m_item << ")";
    }
}

std::uint32_t CCapturerAudioWaveform::GetPacketFrames() { return m_framesPerBuffer; }

std::uint32_t CCapturerAudioWaveform::GetBufferCount()
{
    CheckedLock lock(m_bufferLock);
    return static_cast<std::uint32_t>(m_buffers.size());
}

std::int64_t CCapturerAudioWaveform::GetDevicePosition() { return 0; }

std::int64_t CCapturerAudioWaveform::GetCapturedDuration() { return 0; }

std::uint32_t CCapturerAudioWaveform::GetBufferDuration() { return 0; }

CapturerAudio::IAudio* CCapturerAudioWaveform::CreateSilence(std::uint8_t channels, std::uint32_t sampleRate,
                                                             std::uint16_t bitsPerSample)
{
    return CapturerAudio::CreateSilenceBlock(channels, sampleRate, bitsPerSample);
}

bool CCapturerAudioWaveform::SetMasterVolume(float level)
{
    // Without an open device there is no fader to reach.
    if (m_waveIn == nullptr) {
        return false;
    }
    float actual = 0.0f;
    return MixerSetVolume(m_device, m_item, level, &actual, m_waveIn) == 0;
}

bool CCapturerAudioWaveform::SetSystemVolume(float level) { return SetMasterVolume(level); }

bool CCapturerAudioWaveform::GetMasterVolume(float* level)
{
    if (m_waveIn == nullptr || level == nullptr) {
        return false;
    }
    return MixerGetVolume(m_device, m_item, level) == 0;
}

bool CCapturerAudioWaveform::GetSystemVolume(float* level) { return GetMasterVolume(level); }

bool CCapturerAudioWaveform::GetPeakValue(float* level)
{
    if (level != nullptr) {
        *level = -1.0f;
    }
    VLOG(30) << "Not exist implementation for this capture method";
    return false;
}

void CCapturerAudioWaveform::SetLowLatency(bool on)
{
    m_bufferMs = on ? kLowLatencyBufferMs : kBufferMs;
    m_maxBuffers = on ? kLowLatencyMaxBuffers : kMaxBuffers;
    m_buffersWithDevice = on ? kLowLatencyBuffersWithDevice : 2;
}

} // namespace Sonara
} // namespace Quorvex
