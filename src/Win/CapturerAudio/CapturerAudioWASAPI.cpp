// The capture side of the Core Audio back-end: a shared-mode stream on one
// endpoint, polled by the reader's capture thread, each platform packet
// handed out as one block stamped with its capture time, or copied straight
// into the reader's round.
#include "Win/CapturerAudio/CapturerAudioWASAPI.h"

#include "Win/Platform/CallFailureText.h"
#include "Win/CapturerAudio/FormatNegotiation.h"
#include "Win/Volume/VolumeEventContext.h"

#include <Quorvex/Conf/ChannelLayout.h>

#include <glog/logging.h>

#include <cmath>
#include <cstring>
#include <ios>
#include <limits>
#include <utility>

namespace Quorvex {
namespace Sonara {

namespace {

// A change of the endpoint volume smaller than this is not undone.
constexpr float kVolumeTolerance = 1e-5f;
constexpr double kHundredNsPerSecond = 10000000.0;
constexpr std::uint32_t kPacketFramesMs = 500;
constexpr std::uint16_t kAnyDevice = 0xFFFF;
// The longest loss of audio that a packet is given silence for.
constexpr std::uint64_t kLongestFilledGapSeconds = 60;
// What a stream call off the stream's thread breaks.
constexpr const char* kStreamThreadRule = "a stream is driven by the thread that started it only";

// Converts a non-negative double to an integer without leaving its range.
template <class Integer>
Integer Truncate(double value)
{
    if (!(value > 0.0)) {
        return 0; // also NaN
    }
    const double limit = static_cast<double>(std::numeric_limits<Integer>::max());
    if (value >= limit) {
        return std::numeric_limits<Integer>::max();
    }
    return static_cast<Integer>(value);
}

} // namespace

CCapturerAudioWASAPI::CCapturerAudioWASAPI(std::uint16_t device, std::uint16_t item)
    : CCapturerAudioWASAPI(device, item, std::wstring())
{}

CCapturerAudioWASAPI::CCapturerAudioWASAPI(std::uint16_t device, std::uint16_t item, const std::wstring& endpointId)
    : m_device(device), m_item(item), m_endpointId(endpointId)
{
    const bool capturable =
        m_endpointId.empty() ? CanCapture(device, item) : CanCaptureEndpoint(m_endpointId, device, item);
    if (!capturable) {
        throw InitException();
    }
    LARGE_INTEGER frequency;
    frequency.QuadPart = 0;
    QueryPerformanceFrequency(&frequency);
    m_qpcFrequency = frequency.QuadPart;
}

CCapturerAudioWASAPI::~CCapturerAudioWASAPI()
{
    if (m_capturing) {
        StopStream();
    } else if (m_audioClient) {
        // The volume side may have started the client of an input address.
        const HRESULT hr = m_audioClient->Stop();
        if (FAILED(hr)) {
            LOG(ERROR) << "AudioClient is not correct stopped: " << HResultToText(hr);
        }
    }
    m_sessionVolumes.clear();
    m_meter.Reset();
    m_clock.Reset();
    m_renderClient.Reset();
    m_captureClient.Reset();
    m_audioClient.Reset();
    m_endpoint.Reset();
}

std::uint32_t CCapturerAudioWASAPI::Release()
{
    delete this;
    return 0;
}

std::uint32_t CCapturerAudioWASAPI::GetNextPacketSize()
{
    if (!m_capturing) {
        return 0; // no stream, no packets
    }
    m_streamThread.AssertCurrent(kStreamThreadRule);
    if (!m_captureClient) {
        return 0;
    }
    UINT32 frames = 0;
    const HRESULT hr = m_captureClient->GetNextPacketSize(&frames);
    NoteCaptureCall(kNextPacketSizeCall, FAILED(hr), hr);
    if (FAILED(hr)) {
        return 0;
    }
    return frames;
}

EResult CCapturerAudioWASAPI::Start(std::uint32_t layout, std::uint32_t sampleRate, std::uint16_t bitsPerSample)
{
    const auto* record = Conf::LayoutRecord::Find(static_cast<Conf::ChannelLayout>(layout));
    const auto channels = static_cast<std::uint8_t>(record->channels & 0xFF);
    if (m_capturing || channels == 0 || sampleRate == 0 || bitsPerSample == 0 ||
        (m_device != 0 && m_device != kAnyDevice)) {
        LOG(ERROR) << "Object is already capturing";
        return AlreadyCapturing;
    }

    // The calling thread drives the stream from here until it stops.
    m_streamThread.Bind();
    m_streamThread.AssertCurrent(kStreamThreadRule);
    m_capturing = true;
    m_framesRead = 0;
    m_failingCalls = 0;
    m_streamLost = false;
    m_unreleasedFrames = 0;
    m_streamPositionKnown = false;
    m_channels = channels;
    m_sampleRate = sampleRate;
    m_bitsPerSample = bitsPerSample;
    m_endpoint.Reset();

    {
        ComPtr<IAudioEndpointVolume> endpointVolume;
        EResult opened = Failed;
        try {
            opened = OpenStream(layout, &endpointVolume);
        } catch (...) {
            opened = Failed;
        }
        if (opened != Ok) {
            // Nothing runs: a later Start opens everything afresh, on any thread.
            m_capturing = false;
            m_streamThread.Unbind();
            return opened;
        }
    }

    EResult result = StartFailed;
    try {
        const HRESULT hr = m_audioClient->Start();
        if (SUCCEEDED(hr)) {
            return Ok;
        }
        LOG(ERROR) << "Can't start an audio client: " << std::hex << std::showbase << hr;
    } catch (...) {
        result = Failed;
    }
    LOG(ERROR) << "Stopping capture: " << std::hex << std::showbase << static_cast<std::int32_t>(result);
    Stop();
    return result;
}

EResult CCapturerAudioWASAPI::OpenStream(std::uint32_t layout, ComPtr<IAudioEndpointVolume>* endpointVolume)
{
    bool loopback = m_item == 0;
    OpenedEndpoint opened;
    if (m_endpointId.empty()) {
        const LoopbackAnswer answer = AskLoopbackCapture(m_device, m_item);
        if (answer == LoopbackAnswer::Unknown && m_item == 0) {
            // Either default endpoint could be the wrong one.
            LOG(ERROR) << "Can't create WASAPI objects";
            return CreateObjectsFailed;
        }
        loopback = answer == LoopbackAnswer::Yes;
        opened = OpenEndpoint(m_device, m_item, loopback);
    } else {
        // The endpoint itself, never whichever one holds its address now.
        opened = OpenEndpointById(m_endpointId, m_device, m_item);
    }
    // The stream's endpoint and client are these from now on, also when a
    // later step fails (the volume side and the destructor look at them).
    m_endpoint = std::move(opened.endpoint);
    m_audioClient = std::move(opened.client);
    if (!opened) {
        LOG(ERROR) << "Can't create WASAPI objects";
        return CreateObjectsFailed;
    }

    WAVEFORMATEXTENSIBLE format;
    std::memset(&format, 0, sizeof(format));
    if (!NegotiateFormat(m_endpoint.Get(), m_audioClient.Get(), &format)) {
        return FormatNotSupported;
    }
    MakeCaptureFormat(&format, static_cast<Conf::ChannelLayout>(layout), m_sampleRate, m_bitsPerSample);
    // Blocks are cut from packets by the layout's channel count, so the
    // stream must carry exactly that many channels.
    if (format.Format.nChannels != m_channels) {
        LOG(ERROR) << "Can't capture " << static_cast<unsigned>(m_channels) << " channels from a device of "
                   << format.Format.nChannels << " channels";
        return FormatNotSupported;
    }

    if (FAILED(
            m_endpoint->Activate(IID_IAudioEndpointVolume, CLSCTX_INPROC_SERVER, nullptr, endpointVolume->PutVoid())) ||
        !*endpointVolume) {
        LOG(ERROR) << "Can't get IAudioEndpontVolume";
        return InitializeFailed;
    }

    float before = 0.0f;
    HRESULT hr = (*endpointVolume)->GetMasterVolumeLevelScalar(&before);
    if (FAILED(hr)) {
        LOG(ERROR) << "Can't get master volume scalar: " << std::hex << std::showbase << hr;
        return InitializeFailed;
    }

    DWORD flags = m_item == 0 && loopback ? AUDCLNT_STREAMFLAGS_LOOPBACK : 0;
    const bool eventDriven = PrepareEventMode(&flags);
    hr = m_audioClient->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, kBufferDuration, 0, &format.Format, nullptr);
    if (FAILED(hr)) {
        LOG(ERROR) << "Can't initialize an audio client: " << std::hex << std::showbase << hr;
        return InitializeFailed;
    }
    m_objectsReady = true;
    if (eventDriven && !AttachPacketEvent()) {
        return InitializeFailed;
    }

    UINT32 bufferFrames = 0;
    hr = m_audioClient->GetBufferSize(&bufferFrames);
    if (FAILED(hr)) {
        LOG(ERROR) << "Can't get buffer size: " << std::hex << std::showbase << hr;
        return InitializeFailed;
    }
    m_bufferDurationMs = Truncate<std::uint32_t>(bufferFrames * 1000.0 / m_sampleRate);

    // Initialising a client may move the endpoint volume; put it back.
    float after = 0.0f;
    hr = (*endpointVolume)->GetMasterVolumeLevelScalar(&after);
    if (FAILED(hr)) {
        LOG(ERROR) << "Can't get master volume scalar: " << std::hex << std::showbase << hr;
        return InitializeFailed;
    }
    if (!(std::fabs(after - before) < kVolumeTolerance)) {
        const GUID context = GetVolumeEventContext();
        hr = (*endpointVolume)->SetMasterVolumeLevelScalar(before, &context);
        if (FAILED(hr)) {
            LOG(ERROR) << "Can't set master volume scalar: " << std::hex << std::showbase << hr;
            return InitializeFailed;
        }
    }

    // A stream started again replaces the services of the one before.
    m_captureClient.Reset();
    hr = m_audioClient->GetService(IID_IAudioCaptureClient, m_captureClient.PutVoid());
    if (FAILED(hr) || !m_captureClient) {
        LOG(ERROR) << "Can't get a service (IID_IAudioCaptureClient): " << std::hex << std::showbase << hr;
        return GetServiceFailed;
    }
    m_clock.Reset();
    hr = m_audioClient->GetService(IID_IAudioClock, m_clock.PutVoid());
    if (FAILED(hr) || !m_clock) {
        LOG(ERROR) << "Can't get a service (IID_IAudioClock): " << std::hex << std::showbase << hr;
        return GetServiceFailed;
    }

    m_lastPacketFrames = format.Format.nSamplesPerSec * kPacketFramesMs / 1000;
    return Ok;
}

class CCapturerAudioWASAPI::BlockTarget {
public:
    explicit BlockTarget(const CCapturerAudioWASAPI& owner) : m_owner(owner) {}
    bool Take(const BYTE* data, UINT32 frames, std::uint32_t lost)
    {
        m_block.reset(m_owner.MakePacketBlock(data, frames, lost));
        return m_block != nullptr;
    }
    void Undo() { m_block.reset(); }
    CapturerAudio::IAudio* Detach() { return m_block.release(); }

private:
    const CCapturerAudioWASAPI& m_owner;
    CapturerAudio::AudioHolder m_block;
};

class CCapturerAudioWASAPI::SinkTarget {
public:
    SinkTarget(CapturerAudio::IPacketSink* sink, std::size_t frameBytes) : m_sink(sink), m_frameBytes(frameBytes) {}
    bool Take(const BYTE* data, UINT32 frames, std::uint32_t lost)
    {
        const std::uint64_t total = static_cast<std::uint64_t>(frames) + lost;
        if (total > std::numeric_limits<std::uint32_t>::max()) {
            return false;
        }
        const std::size_t silence = m_frameBytes * lost;
        const std::size_t bytes = silence + m_frameBytes * frames;
        if (bytes == 0) {
            return true;
        }
        std::uint8_t* into = m_sink->Extend(bytes);
        if (into == nullptr) {
            return false;
        }
        m_added = bytes;
        m_frames = static_cast<std::uint32_t>(total);
        if (data == nullptr) {
            std::memset(into, 0, bytes);
            return true;
        }
        if (silence != 0) {
            std::memset(into, 0, silence);
        }
        std::memcpy(into + silence, data, bytes - silence);
        return true;
    }
    void Undo()
    {
        m_sink->Retract(m_added);
        m_added = 0;
        m_frames = 0;
    }
    std::uint32_t Frames() const { return m_frames; }

private:
    CapturerAudio::IPacketSink* m_sink;
    std::size_t m_frameBytes;
    std::size_t m_added = 0;
    std::uint32_t m_frames = 0;
};

template <class Target>
EResult CCapturerAudioWASAPI::TakePacket(Target* target, std::uint64_t* captureTime)
{
    m_lastPacketFrames = 0;

    if (m_unreleasedFrames != 0) {
        // A packet whose release failed still holds the stream, and its
        // frames were taken back out of what it was read into: give it back
        // unread (no frames read), so that GetBuffer below hands out the
        // same packet again and none of it is lost.
        const HRESULT released = m_captureClient->ReleaseBuffer(0);
        NoteCaptureCall(kReleaseBufferCall, FAILED(released), released);
        if (FAILED(released)) {
            return ReleaseBufferFailed;
        }
        m_unreleasedFrames = 0;
    }

    BYTE* data = nullptr;
    UINT32 frames = 0;
    DWORD flags = 0;
    UINT64 devicePosition = 0;
    UINT64 qpcPosition = 0;
    const HRESULT hr = m_captureClient->GetBuffer(&data, &frames, &flags, &devicePosition, &qpcPosition);
    NoteCaptureCall(kGetBufferCall, FAILED(hr), hr);
    if (FAILED(hr)) {
        return GetBufferFailed;
    }
    if (hr == AUDCLNT_S_BUFFER_EMPTY || frames == 0) {
        // No packet after all (the stream may still have counted the one
        // given back above): nothing is taken, and the stream's position
        // stays where the last packet left it.
        if (hr != AUDCLNT_S_BUFFER_EMPTY) {
            const HRESULT released = m_captureClient->ReleaseBuffer(0); // an empty packet was acquired
            NoteCaptureCall(kReleaseBufferCall, FAILED(released), released);
        }
        return Ok;
    }
    if ((flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0) {
        data = nullptr; // zeros, which a block does not count as frames
    }

    // Audio the platform dropped in front of this packet is made up with
    // silence, so that the recording keeps its place on the wall clock.
    std::uint64_t lost = 0;
    std::uint64_t lostBeyondLimit = 0; // what was lost, when more than is filled
    if ((flags & AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY) != 0 && m_streamPositionKnown) {
        lost = LostFramesBefore(devicePosition, qpcPosition);
        const std::uint64_t limit = static_cast<std::uint64_t>(m_sampleRate) * kLongestFilledGapSeconds;
        if (lost > limit) {
            lostBeyondLimit = lost;
            lost = limit;
        }
    }
    // Where the stream stood before this packet, for a packet that is given
    // back unread (its release failing) and taken again.
    const bool positionKnownBefore = m_streamPositionKnown;
    const UINT64 nextDevicePositionBefore = m_nextDevicePosition;
    const UINT64 nextQpcPositionBefore = m_nextQpcPosition;
    m_streamPositionKnown = true;
    m_nextDevicePosition = devicePosition + frames;
    m_nextQpcPosition = qpcPosition + Truncate<UINT64>(frames * kHundredNsPerSecond / m_sampleRate);

    if (captureTime != nullptr) {
        // The time of the packet's first frame, the silence in front included.
        const auto lostHundredNs = Truncate<UINT64>(static_cast<double>(lost) * kHundredNsPerSecond / m_sampleRate);
        *captureTime =
            CaptureTimeFromQpcPosition(m_qpcFrequency, qpcPosition > lostHundredNs ? qpcPosition - lostHundredNs : 0);
    }

    const bool taken = target->Take(data, frames, static_cast<std::uint32_t>(lost));
    NoteCaptureCall(kAllocateBlockCall, !taken, E_OUTOFMEMORY);
    if (!taken) {
        // The packet is given back all the same, so that the stream goes on.
        m_captureClient->ReleaseBuffer(frames);
        return OutOfMemory;
    }
    const std::uint32_t blockFrames = frames + static_cast<std::uint32_t>(lost);
    m_lastPacketFrames = blockFrames;

    const HRESULT released = m_captureClient->ReleaseBuffer(frames);
    NoteCaptureCall(kReleaseBufferCall, FAILED(released), released);
    if (FAILED(released)) {
        // As if the packet had not been taken: the next read gives it back
        // unread and takes it again, the audio lost in front of it included.
        target->Undo();
        m_unreleasedFrames = frames;
        m_streamPositionKnown = positionKnownBefore;
        m_nextDevicePosition = nextDevicePositionBefore;
        m_nextQpcPosition = nextQpcPositionBefore;
        return ReleaseBufferFailed;
    }
    if (lostBeyondLimit != 0) {
        LOG(WARNING) << "Capture lost " << lostBeyondLimit * 1000 / m_sampleRate << " ms of audio; only "
                     << kLongestFilledGapSeconds << " s are filled with silence";
    } else if (lost != 0) {
        LOG(WARNING) << "Capture lost " << lost * 1000 / m_sampleRate << " ms of audio; filled with silence";
    }
    m_framesRead += blockFrames;
    return Ok;
}

EResult CCapturerAudioWASAPI::Read(CapturerAudio::IAudio** audio, std::uint64_t* captureTime)
{
    if (!m_capturing) {
        return NotCapturing;
    }
    m_streamThread.AssertCurrent(kStreamThreadRule);
    if (audio == nullptr || !m_captureClient) {
        return NotCapturing;
    }
    try {
        *audio = nullptr;
        BlockTarget block(*this);
        const EResult result = TakePacket(&block, captureTime);
        if (result == Ok) {
            *audio = block.Detach();
        }
        return result;
    } catch (...) {
        return Failed;
    }
}

EResult CCapturerAudioWASAPI::ReadInto(CapturerAudio::IPacketSink* sink, std::uint64_t* captureTime,
                                       std::uint32_t* frames)
{
    if (!m_capturing) {
        return NotCapturing;
    }
    m_streamThread.AssertCurrent(kStreamThreadRule);
    if (sink == nullptr || frames == nullptr || !m_captureClient) {
        return NotCapturing;
    }
    *frames = 0;
    const std::size_t frameBytes = (static_cast<std::size_t>(m_channels) * m_bitsPerSample) >> 3;
    if (frameBytes == 0 || frameBytes != sink->BytesPerFrame()) {
        // Refused before a packet is fetched, so that none is lost.
        return Failed;
    }
    SinkTarget run(sink, frameBytes);
    try {
        const EResult result = TakePacket(&run, captureTime);
        if (result == Ok) {
            *frames = run.Frames();
        }
        return result;
    } catch (...) {
        run.Undo(); // a failure adds nothing
        return Failed;
    }
}

std::uint64_t CCapturerAudioWASAPI::LostFramesBefore(UINT64 devicePosition, UINT64 qpcPosition) const
{
    if (devicePosition >= m_nextDevicePosition) {
        return devicePosition - m_nextDevicePosition;
    }
    // A device position that went back tells nothing; the capture time still may.
    if (qpcPosition > m_nextQpcPosition) {
        return Truncate<std::uint64_t>(
            static_cast<double>(qpcPosition - m_nextQpcPosition) * m_sampleRate / kHundredNsPerSecond + 0.5);
    }
    return 0;
}

CapturerAudio::CAudio* CCapturerAudioWASAPI::MakePacketBlock(const BYTE* data, UINT32 frames, std::uint32_t lost) const
{
    if (lost == 0) {
        return CapturerAudio::CAudio::Create(data, m_channels, m_sampleRate, m_bitsPerSample, frames);
    }
    const std::uint64_t total = static_cast<std::uint64_t>(frames) + lost;
    if (total > std::numeric_limits<std::uint32_t>::max()) {
        return nullptr;
    }
    // Zeros throughout, the packet's audio (unless it is silent) at the end.
    CapturerAudio::CAudio* block = CapturerAudio::CAudio::Create(nullptr, m_channels, m_sampleRate, m_bitsPerSample,
                                                                 static_cast<std::uint32_t>(total));
    if (block == nullptr || data == nullptr) {
        return block;
    }
    const std::size_t frameBytes = (static_cast<std::size_t>(m_channels) * m_bitsPerSample) >> 3;
    std::memcpy(block->GetData() + frameBytes * lost, data, frameBytes * frames);
    block->SetFrameCount(static_cast<std::uint32_t>(total));
    return block;
}

void CCapturerAudioWASAPI::NoteCaptureCall(CaptureCall call, bool failed, HRESULT code)
{
    if (failed && code == AUDCLNT_E_DEVICE_INVALIDATED) {
        m_streamLost = true;
    }
    const bool wasFailing = (m_failingCalls & call) != 0;
    if (failed == wasFailing) {
        return; // nothing new to log: the call every packet makes goes no further
    }
    const char* name = "";
    switch (call) {
    case kNextPacketSizeCall:
        name = "IAudioCaptureClient::GetNextPacketSize";
        break;
    case kGetBufferCall:
        name = "IAudioCaptureClient::GetBuffer";
        break;
    case kReleaseBufferCall:
        name = "IAudioCaptureClient::ReleaseBuffer";
        break;
    case kAllocateBlockCall:
        name = "the allocation of a captured block";
        break;
    case kCurrentPaddingCall:
        name = "IAudioClient::GetCurrentPadding";
        break;
    }
    if (failed) {
        m_failingCalls |= call;
        LOG(ERROR) << "Capture fails: " << name << CallFailureText(code);
    } else {
        m_failingCalls &= ~static_cast<std::uint32_t>(call);
        LOG(WARNING) << "Capture recovered: " << name << " succeeds again";
    }
}

bool CCapturerAudioWASAPI::IsStreamLost()
{
    if (!m_capturing) {
        return false;
    }
    m_streamThread.AssertCurrent(kStreamThreadRule);
    if (!m_audioClient) {
        return false;
    }
    if (!m_streamLost) {
        // A stream that is alive answers, whether or not it has packets.
        UINT32 padding = 0;
        const HRESULT hr = m_audioClient->GetCurrentPadding(&padding);
        NoteCaptureCall(kCurrentPaddingCall, FAILED(hr), hr);
    }
    return m_streamLost;
}

bool CCapturerAudioWASAPI::Pause()
{
    if (!m_capturing) {
        return false;
    }
    m_streamThread.AssertCurrent(kStreamThreadRule);
    if (m_paused || !m_audioClient) {
        return false;
    }
    if (FAILED(m_audioClient->Stop())) {
        return false;
    }
    m_audioClient->Reset(); // what was buffered is dropped
    m_paused = true;
    return true;
}

bool CCapturerAudioWASAPI::Resume()
{
    if (!m_capturing) {
        return false;
    }
    m_streamThread.AssertCurrent(kStreamThreadRule);
    if (!m_paused || !m_audioClient) {
        return false;
    }
    m_audioClient->Reset();
    if (FAILED(m_audioClient->Start())) {
        return false;
    }
    m_paused = false;
    return true;
}

void CCapturerAudioWASAPI::Stop()
{
    if (m_capturing) {
        m_streamThread.AssertCurrent(kStreamThreadRule);
        StopStream();
    }
}

void CCapturerAudioWASAPI::StopStream()
{
    m_capturing = false;
    m_paused = false;
    // The next stream may be started by any thread.
    m_streamThread.Unbind();
    if (!m_audioClient) {
        return;
    }
    HRESULT hr = m_audioClient->Stop();
    if (FAILED(hr)) {
        LOG(ERROR) << "Can't stop an audio client: " << std::hex << std::showbase << hr;
        return;
    }
    hr = m_audioClient->Reset();
    if (FAILED(hr)) {
        LOG(ERROR) << "Can't reset an audio client: " << std::hex << std::showbase << hr;
    }
}

std::uint32_t CCapturerAudioWASAPI::GetPacketFrames() { return m_lastPacketFrames; }

std::uint32_t CCapturerAudioWASAPI::GetBufferCount() { return 1; }

std::int64_t CCapturerAudioWASAPI::GetDevicePosition()
{
    if (!m_clock) {
        return -1;
    }
    UINT64 position = 0;
    UINT64 frequency = 0;
    m_clock->GetPosition(&position, nullptr);
    m_clock->GetFrequency(&frequency);
    if (frequency == 0) {
        return -1; // a clock without units tells no position
    }
    return Truncate<std::int64_t>(static_cast<double>(position) / static_cast<double>(frequency) * 1000.0);
}

std::int64_t CCapturerAudioWASAPI::GetCapturedDuration()
{
    if (m_sampleRate == 0) {
        return 0; // never started
    }
    return Truncate<std::int64_t>(m_framesRead * 1000.0 / m_sampleRate);
}

std::uint32_t CCapturerAudioWASAPI::GetBufferDuration() { return m_bufferDurationMs; }

CapturerAudio::IAudio* CCapturerAudioWASAPI::CreateSilence(std::uint8_t channels, std::uint32_t sampleRate,
                                                           std::uint16_t bitsPerSample)
{
    return CapturerAudio::CreateSilenceBlock(channels, sampleRate, bitsPerSample);
}

std::uint64_t CCapturerAudioWASAPI::CaptureTimeFromQpcPosition(std::int64_t qpcFrequency, std::uint64_t qpcPosition)
{
    const double ticks = static_cast<double>(qpcFrequency) * (static_cast<double>(qpcPosition) / kHundredNsPerSecond);
    // To the nearest tick: the double steps may land a hair below a whole
    // tick, which truncation would turn into one tick less.
    return Truncate<std::uint64_t>(ticks + 0.5);
}

} // namespace Sonara
} // namespace Quorvex
