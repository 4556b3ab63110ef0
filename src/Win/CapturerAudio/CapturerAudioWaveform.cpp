// Wave-in capture: half-second buffers circulate between the driver, which
// fills them and hands them back on its callback thread, and Read, which
// copies each filled one out as a block and returns it to the pool.
//
// Two threads meet here: the driver's callback thread (WaveInProc,
// OnWaveInData) and the one thread that drives the capture side. The
// callback holds dataLock while it handles one completion; bufferLock guards
// the list and the buffers' states and is always taken after dataLock. The
// semaphore counts the free buffers: when the pool is at its maximum and
// none is free, the callback waits on it until Read frees one.
#include "Win/CapturerAudio/CapturerAudioWaveform.h"

#include "Win/CapturerAudio/FormatNegotiation.h"
#include "Win/CapturerAudio/MixerControl.h"

#include <Quorvex/Conf/ChannelLayout.h>

#include <glog/logging.h>

#include <cstring>
#include <exception>

namespace Quorvex {
namespace Sonara {

namespace {

constexpr std::uint16_t kNoDevice = 0xFFFF;
constexpr std::uint16_t kNoItem = 0xFFFF;
constexpr DWORD kOpenFlags = CALLBACK_FUNCTION | WAVE_FORMAT_DIRECT;

// Holds a critical section for a scope.
class SectionLock {
public:
    explicit SectionLock(CRITICAL_SECTION* section) : m_section(section) { EnterCriticalSection(m_section); }
    ~SectionLock() { LeaveCriticalSection(m_section); }
    SectionLock(const SectionLock&) = delete;
    SectionLock& operator=(const SectionLock&) = delete;

private:
    CRITICAL_SECTION* m_section;
};

} // namespace

CCapturerAudioWaveform::CCapturerAudioWaveform(std::uint16_t device, std::uint16_t item)
    : m_device(device), m_item(item)
{
    if (!CanOpenDevice(device, item)) {
        throw InitException();
    }
    InitializeCriticalSection(&m_dataLock);
    InitializeCriticalSection(&m_bufferLock);
}

CCapturerAudioWaveform::~CCapturerAudioWaveform()
{
    Stop();
    DeleteCriticalSection(&m_bufferLock);
    DeleteCriticalSection(&m_dataLock);
}

std::uint32_t CCapturerAudioWaveform::Release()
{
    delete this;
    return 0;
}

std::uint32_t CCapturerAudioWaveform::GetNextPacketSize()
{
    SectionLock lock(&m_bufferLock);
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

    HWAVEIN opened = nullptr;
    if (waveInOpen(&opened, deviceId, &format.Format, reinterpret_cast<DWORD_PTR>(&WaveInProc),
                   reinterpret_cast<DWORD_PTR>(this), kOpenFlags) != MMSYSERR_NOERROR) {
        LogStartFailure("Can't open a wave in device (m_wDevice: ");
        Stop();
        return Failed;
    }
    m_waveIn = opened;

    m_framesPerBuffer = sampleRate * kBufferMs / 1000;
    m_bufferBytes = format.Format.nBlockAlign * m_framesPerBuffer;

    m_freeBuffers = CreateSemaphoreW(nullptr, 0, static_cast<LONG>(kMaxBuffers), nullptr);
    if (m_freeBuffers == nullptr) {
        LogStartFailure("Can't create a semaphore (m_wDevice: ");
        Stop();
        return Failed;
    }

    // One buffer in reserve, two with the device.
    if (AddBuffer(BufferFree) == nullptr || AddBuffer(BufferQueued) == nullptr ||
        AddBuffer(BufferQueued) == nullptr) {
        LogStartFailure("Can't create a buffer (m_wDevice: ");
        Stop();
        return Failed;
    }
    for (WaveBuffer* buffer : {m_head->next, m_tail}) {
        if (waveInAddBuffer(m_waveIn, &buffer->header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
            LogStartFailure("Can't send a buffer to device (m_wDevice: ");
            Stop();
            return Failed;
        }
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
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(WaveBuffer) + m_bufferBytes);
    if (memory == nullptr) {
        return nullptr;
    }
    auto* buffer = static_cast<WaveBuffer*>(GlobalLock(memory));
    if (buffer == nullptr) {
        GlobalFree(memory);
        return nullptr;
    }
    buffer->header = WAVEHDR{};
    buffer->header.lpData = buffer->Data();
    buffer->header.dwBufferLength = m_bufferBytes;
    if (waveInPrepareHeader(m_waveIn, &buffer->header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
        GlobalUnlock(memory);
        GlobalFree(memory);
        return nullptr;
    }
    buffer->memory = memory;
    buffer->state = state;
    buffer->previous = nullptr;
    buffer->next = nullptr;
    SectionLock lock(&m_bufferLock);
    LinkAtTail(buffer);
    if (state == BufferFree) {
        ReleaseSemaphore(m_freeBuffers, 1, nullptr);
    }
    ++m_bufferCount;
    return buffer;
}

CCapturerAudioWaveform::WaveBuffer* CCapturerAudioWaveform::FirstInState(BufferState state) const
{
    for (WaveBuffer* buffer = m_head; buffer != nullptr; buffer = buffer->next) {
        if (buffer->state == state) {
            return buffer;
        }
    }
    return nullptr;
}

void CCapturerAudioWaveform::Unlink(WaveBuffer* buffer)
{
    (buffer->previous != nullptr ? buffer->previous->next : m_head) = buffer->next;
    (buffer->next != nullptr ? buffer->next->previous : m_tail) = buffer->previous;
    buffer->previous = nullptr;
    buffer->next = nullptr;
}

void CCapturerAudioWaveform::LinkAtTail(WaveBuffer* buffer)
{
    buffer->previous = m_tail;
    buffer->next = nullptr;
    (m_tail != nullptr ? m_tail->next : m_head) = buffer;
    m_tail = buffer;
}

CCapturerAudioWaveform::WaveBuffer* CCapturerAudioWaveform::TakeFreeBuffer(bool consumeSemaphore)
{
    SectionLock lock(&m_bufferLock);
    WaveBuffer* buffer = FirstInState(BufferFree);
    if (buffer != nullptr) {
        buffer->state = BufferQueued;
        if (consumeSemaphore) {
            WaitForSingleObject(m_freeBuffers, 0);
        }
    }
    return buffer;
}

void CALLBACK CCapturerAudioWaveform::WaveInProc(HWAVEIN /*waveIn*/, UINT message, DWORD_PTR instance,
                                                 DWORD_PTR param1, DWORD_PTR /*param2*/)
{
    auto* self = reinterpret_cast<CCapturerAudioWaveform*>(instance);
    if (message != WIM_DATA || self == nullptr || !self->m_capturing) {
        return;
    }
    self->OnWaveInData(reinterpret_cast<WAVEHDR*>(param1));
}

void CCapturerAudioWaveform::OnWaveInData(WAVEHDR* header)
{
    SectionLock data(&m_dataLock);
    // Stop may have begun since WaveInProc looked; from then on the buffers
    // are its own, so the header is not even read.
    if (!m_capturing || header == nullptr || header->lpData == nullptr) {
        return;
    }
    // A part-filled buffer is what the device hands back when recording is
    // paused or reset: it is neither delivered nor queued again.
    if (m_paused || header->dwBytesRecorded != m_bufferBytes) {
        return;
    }
    std::uint32_t bufferCount = 0;
    {
        SectionLock lock(&m_bufferLock);
        WaveBuffer* completed = m_head;
        while (completed != nullptr && completed->Data() != header->lpData) {
            completed = completed->next;
        }
        if (completed == nullptr) {
            return;
        }
        completed->state = BufferFilled;
        bufferCount = m_bufferCount;
    }

    WaveBuffer* next = TakeFreeBuffer(true);
    if (next == nullptr) {
        if (bufferCount >= kMaxBuffers) {
            // Wait for Read to free one; Stop releases this wait too.
            WaitForSingleObject(m_freeBuffers, INFINITE);
            if (!m_capturing) {
                return;
            }
            next = TakeFreeBuffer(false);
        } else {
            next = AddBuffer(BufferQueued);
        }
        if (next == nullptr) {
            return;
        }
    }
    {
        SectionLock lock(&m_bufferLock);
        if (next != m_tail) {
            Unlink(next);
            LinkAtTail(next);
        }
    }
    if (waveInAddBuffer(m_waveIn, &next->header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
        // The device did not take it: back to the pool rather than lost.
        SectionLock lock(&m_bufferLock);
        next->state = BufferFree;
        ReleaseSemaphore(m_freeBuffers, 1, nullptr);
    }
}

EResult CCapturerAudioWaveform::Read(CapturerAudio::IAudio** audio, std::uint64_t* /*captureTime*/)
{
    if (!m_capturing || audio == nullptr) {
        return NotCapturing;
    }
    try {
        SectionLock lock(&m_bufferLock);
        WaveBuffer* filled = FirstInState(BufferFilled);
        if (filled == nullptr) {
            return Failed;
        }
        CapturerAudio::CAudio* block = CapturerAudio::CAudio::Create(filled->Data(), m_channels, m_sampleRate,
                                                                     m_bitsPerSample, m_framesPerBuffer);
        if (block == nullptr) {
            return Failed;
        }
        filled->state = BufferFree;
        ReleaseSemaphore(m_freeBuffers, 1, nullptr);
        *audio = block;
        return Ok;
    } catch (const std::exception&) {
        return Failed;
    }
}

EResult CCapturerAudioWaveform::ReadInto(CapturerAudio::IPacketSink* sink, std::uint64_t* /*captureTime*/,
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
    SectionLock lock(&m_bufferLock);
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
    filled->state = BufferFree;
    ReleaseSemaphore(m_freeBuffers, 1, nullptr);
    *frames = m_framesPerBuffer;
    return Ok;
}

bool CCapturerAudioWaveform::Pause()
{
    if (!m_capturing || m_paused) {
        return false;
    }
    if (waveInStop(m_waveIn) != MMSYSERR_NOERROR) {
        return false;
    }
    m_paused = true;
    return true;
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
    // Completions are ignored from here on; a callback waiting for a free
    // buffer wakes up.
    std::uint32_t bufferCount = 0;
    {
        SectionLock lock(&m_bufferLock);
        bufferCount = m_bufferCount;
    }
    if (m_freeBuffers != nullptr && bufferCount > 0) {
        ReleaseSemaphore(m_freeBuffers, static_cast<LONG>(bufferCount), nullptr);
    }
    // Wait out a callback that is handling a completion; any later one sees
    // that capturing ended and leaves the buffers alone. The reset is not
    // made under dataLock: its own callbacks, and one already on its way to
    // the lock, must be able to finish while the device waits for them.
    {
        SectionLock data(&m_dataLock);
    }
    if (m_waveIn != nullptr) {
        waveInReset(m_waveIn);
    }
    {
        SectionLock data(&m_dataLock);
        WaveBuffer* buffer = m_head;
        while (buffer != nullptr) {
            WaveBuffer* next = buffer->next;
            if (m_waveIn != nullptr) {
                waveInUnprepareHeader(m_waveIn, &buffer->header, sizeof(WAVEHDR));
            }
            HGLOBAL memory = buffer->memory;
            GlobalUnlock(memory);
            GlobalFree(memory);
            buffer = next;
        }
        if (m_waveIn != nullptr) {
            waveInClose(m_waveIn);
            m_waveIn = nullptr;
        }
        SectionLock lock(&m_bufferLock);
        m_head = nullptr;
        m_tail = nullptr;
        m_bufferCount = 0;
    }
    if (m_freeBuffers != nullptr) {
        CloseHandle(m_freeBuffers);
        m_freeBuffers = nullptr;
    }
}

std::uint32_t CCapturerAudioWaveform::GetPacketFrames()
{
    return m_framesPerBuffer;
}

std::uint32_t CCapturerAudioWaveform::GetBufferCount()
{
    SectionLock lock(&m_bufferLock);
    return m_bufferCount;
}

std::int64_t CCapturerAudioWaveform::GetDevicePosition()
{
    return 0;
}

std::int64_t CCapturerAudioWaveform::GetCapturedDuration()
{
    return 0;
}

std::uint32_t CCapturerAudioWaveform::GetBufferDuration()
{
    return 0;
}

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

bool CCapturerAudioWaveform::SetSystemVolume(float level)
{
    return SetMasterVolume(level);
}

bool CCapturerAudioWaveform::GetMasterVolume(float* level)
{
    if (m_waveIn == nullptr || level == nullptr) {
        return false;
    }
    return MixerGetVolume(m_device, m_item, level) == 0;
}

bool CCapturerAudioWaveform::GetSystemVolume(float* level)
{
    return GetMasterVolume(level);
}

bool CCapturerAudioWaveform::GetPeakValue(float* level)
{
    if (level != nullptr) {
        *level = -1.0f;
    }
    VLOG(30) << "Not exist implementation for this capture method";
    return false;
}

} // namespace Sonara
} // namespace Quorvex
