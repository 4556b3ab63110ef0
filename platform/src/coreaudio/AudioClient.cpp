// Audio clients and their services. Streams have no threads of their own:
// every call works out from the performance counter how many 10 ms periods
// have passed since Start and makes the packets of those periods, so a
// stream runs in real time and stays deterministic. An event-driven stream
// has its event set as each period passes, by the kernel's period signal.
#include "base/Kernel.h"
#include "coreaudio/Machine.h"
#include "coreaudio/Synthesis.h"

#include <winsim/combaseapi.h>

#include <algorithm>
#include <cstring>
#include <deque>

namespace winsim {
namespace coreaudio {

template <> const IID& IidOf<IAudioClient>() { return IID_IAudioClient; }
template <> const IID& IidOf<IAudioCaptureClient>() { return IID_IAudioCaptureClient; }
template <> const IID& IidOf<IAudioRenderClient>() { return IID_IAudioRenderClient; }
template <> const IID& IidOf<IAudioClock>() { return IID_IAudioClock; }

namespace {

constexpr REFERENCE_TIME kPeriod = 100000;        // 10 ms
constexpr REFERENCE_TIME kMinimumPeriod = 30000;  // 3 ms
constexpr REFERENCE_TIME kMinimumBuffer = 200000; // 20 ms

struct Packet {
    std::uint64_t index = 0;
    std::uint64_t firstFrame = 0;
    LONGLONG qpc = 0;
    DWORD flags = 0;
};

class AudioClient final : public ComObject<IAudioClient> {
public:
    explicit AudioClient(EndpointPtr e) : e_(std::move(e)), generation_(e_->generation) {}

    ~AudioClient() override
    {
        Lock lock(MachineMutex());
        if (signalling_) {
            base::ClearPeriodicSignal(event_);
        }
        if (!initialized_ || !Usable(*e_, generation_)) {
            return;
        }
        --e_->initializedClients;
        if (started_) {
            SetStarted(false);
        }
    }

    HRESULT STDMETHODCALLTYPE Initialize(AUDCLNT_SHAREMODE ShareMode, DWORD StreamFlags, REFERENCE_TIME hnsBufferDuration,
                                         REFERENCE_TIME, const WAVEFORMATEX* pFormat, LPCGUID) override
    {
        WINSIM_FAULT("IAudioClient::Initialize", e_->idUtf8);
        Lock lock(MachineMutex());
        if (!Usable(*e_, generation_)) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        if (initialized_) {
            return AUDCLNT_E_ALREADY_INITIALIZED;
        }
        if (pFormat == nullptr) {
            return E_POINTER;
        }
        if (ShareMode != AUDCLNT_SHAREMODE_SHARED && ShareMode != AUDCLNT_SHAREMODE_EXCLUSIVE) {
            return E_INVALIDARG;
        }
        if (ShareMode == AUDCLNT_SHAREMODE_EXCLUSIVE) {
            return AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED;
        }
        if (hnsBufferDuration < 0) {
            return E_INVALIDARG;
        }
        bool loopback = (StreamFlags & AUDCLNT_STREAMFLAGS_LOOPBACK) != 0;
        if (loopback && (e_->flow != eRender || !e_->loopback)) {
            return AUDCLNT_E_WRONG_ENDPOINT_TYPE;
        }
        Format f;
        if (!ParseFormat(pFormat, &f) || !Accepts(*e_, f)) {
            return AUDCLNT_E_UNSUPPORTED_FORMAT;
        }
        initialized_ = true;
        eventDriven_ = (StreamFlags & AUDCLNT_STREAMFLAGS_EVENTCALLBACK) != 0;
        loopback_ = loopback;
        render_ = e_->flow == eRender && !loopback;
        format_ = f;
        period_ = std::max(1u, f.rate / 100);
        // The device's crystal: it runs through rate x (1 + skew) frames per
        // second of the machine's clock, fixed for the client's life.
        deviceRate_ = f.rate * (1.0 + e_->clockSkewPpm * 1e-6);
        firstPacketDelayMs_ = e_->firstPacketDelayMs;
        REFERENCE_TIME duration = std::max(hnsBufferDuration, kMinimumBuffer);
        bufferFrames_ = static_cast<std::uint32_t>(static_cast<std::uint64_t>(duration) * f.rate / 10000000);
        session_ = OwnSession(e_);
        ++e_->initializedClients;
        if (e_->volumeAfterInitialize) {
            e_->volume = *e_->volumeAfterInitialize;
            e_->volumeContext = GUID{};
        }
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetBufferSize(UINT32* pNumBufferFrames) override
    {
        if (pNumBufferFrames == nullptr) {
            return E_POINTER;
        }
        return Checked("IAudioClient::GetBufferSize", [&]() -> HRESULT {
            *pNumBufferFrames = bufferFrames_;
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE GetStreamLatency(REFERENCE_TIME* phnsLatency) override
    {
        if (phnsLatency == nullptr) {
            return E_POINTER;
        }
        return Checked("IAudioClient::GetStreamLatency", [&]() -> HRESULT {
            *phnsLatency = kPeriod;
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE GetCurrentPadding(UINT32* pNumPaddingFrames) override
    {
        if (pNumPaddingFrames == nullptr) {
            return E_POINTER;
        }
        return Checked("IAudioClient::GetCurrentPadding", [&]() -> HRESULT {
            Advance();
            *pNumPaddingFrames = render_ ? static_cast<UINT32>(renderWritten_ - renderPlayed_)
                                         : static_cast<UINT32>(pending_.size() * period_);
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE IsFormatSupported(AUDCLNT_SHAREMODE ShareMode, const WAVEFORMATEX* pFormat,
                                                WAVEFORMATEX** ppClosestMatch) override
    {
        if (ppClosestMatch != nullptr) {
            *ppClosestMatch = nullptr;
        }
        WINSIM_FAULT("IAudioClient::IsFormatSupported", e_->idUtf8);
        if (pFormat == nullptr || (ShareMode == AUDCLNT_SHAREMODE_SHARED && ppClosestMatch == nullptr)) {
            return E_POINTER;
        }
        if (ShareMode != AUDCLNT_SHAREMODE_SHARED && ShareMode != AUDCLNT_SHAREMODE_EXCLUSIVE) {
            return E_INVALIDARG;
        }
        Lock lock(MachineMutex());
        if (!Usable(*e_, generation_)) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        Format f;
        if (!ParseFormat(pFormat, &f)) {
            return AUDCLNT_E_UNSUPPORTED_FORMAT;
        }
        if (Accepts(*e_, f)) {
            return S_OK;
        }
        if (ShareMode == AUDCLNT_SHAREMODE_EXCLUSIVE) {
            return AUDCLNT_E_UNSUPPORTED_FORMAT;
        }
        auto closest = ClosestMatch(*e_, f);
        if (!closest) {
            return AUDCLNT_E_UNSUPPORTED_FORMAT;
        }
        *ppClosestMatch = AllocFormat(*closest);
        return *ppClosestMatch != nullptr ? S_FALSE : E_OUTOFMEMORY;
    }

    HRESULT STDMETHODCALLTYPE GetMixFormat(WAVEFORMATEX** ppDeviceFormat) override
    {
        if (ppDeviceFormat == nullptr) {
            return E_POINTER;
        }
        *ppDeviceFormat = nullptr;
        WINSIM_FAULT("IAudioClient::GetMixFormat", e_->idUtf8);
        Lock lock(MachineMutex());
        if (!Usable(*e_, generation_)) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        *ppDeviceFormat = AllocFormat(e_->deviceFormat);
        return *ppDeviceFormat != nullptr ? S_OK : E_OUTOFMEMORY;
    }

    HRESULT STDMETHODCALLTYPE GetDevicePeriod(REFERENCE_TIME* phnsDefaultDevicePeriod,
                                              REFERENCE_TIME* phnsMinimumDevicePeriod) override
    {
        if (phnsDefaultDevicePeriod == nullptr && phnsMinimumDevicePeriod == nullptr) {
            return E_POINTER;
        }
        WINSIM_FAULT("IAudioClient::GetDevicePeriod", e_->idUtf8);
        Lock lock(MachineMutex());
        if (!Usable(*e_, generation_)) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        if (phnsDefaultDevicePeriod != nullptr) {
            *phnsDefaultDevicePeriod = kPeriod;
        }
        if (phnsMinimumDevicePeriod != nullptr) {
            *phnsMinimumDevicePeriod = kMinimumPeriod;
        }
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Start() override
    {
        return Checked("IAudioClient::Start", [&]() -> HRESULT {
            if (started_) {
                return AUDCLNT_E_NOT_STOPPED;
            }
            if (eventDriven_ && event_ == nullptr) {
                return AUDCLNT_E_EVENTHANDLE_NOT_SET;
            }
            LONGLONG now = QpcNow();
            startQpc_ = now;
            qpcOrigin_ = now - QpcSpan(framesBefore_);
            if (!everStarted_) {
                everStarted_ = true;
                firstPacketQpc_ = now + static_cast<LONGLONG>(firstPacketDelayMs_) * 10000;
            }
            lastElapsed_ = framesBefore_;
            SetStarted(true);
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE Stop() override
    {
        return Checked("IAudioClient::Stop", [&]() -> HRESULT {
            if (!started_) {
                return S_FALSE;
            }
            Advance();
            framesBefore_ = Elapsed();
            SetStarted(false);
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE Reset() override
    {
        return Checked("IAudioClient::Reset", [&]() -> HRESULT {
            if (started_) {
                return AUDCLNT_E_NOT_STOPPED;
            }
            if (held_) {
                return AUDCLNT_E_BUFFER_OPERATION_PENDING;
            }
            pending_.clear();
            framesBefore_ = 0;
            lastElapsed_ = 0;
            nextPacket_ = 0;
            discontinuity_ = false;
            lostBefore_ = false;
            renderWritten_ = 0;
            renderPlayed_ = 0;
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE SetEventHandle(HANDLE eventHandle) override
    {
        return Checked("IAudioClient::SetEventHandle", [&]() -> HRESULT {
            if (eventHandle == nullptr) {
                return E_INVALIDARG;
            }
            if (!eventDriven_) {
                return AUDCLNT_E_EVENTHANDLE_NOT_EXPECTED;
            }
            event_ = eventHandle;
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE GetService(REFIID riid, void** ppv) override;

    // The path of most client calls: a fault injected for `call`, then the
    // machine's lock, the client's state check and `body`.
    template <class Body>
    HRESULT Checked(const char* call, Body&& body)
    {
        WINSIM_FAULT(call, e_->idUtf8);
        Lock lock(MachineMutex());
        if (HRESULT hr = Check(); FAILED(hr)) {
            return hr;
        }
        return body();
    }

    // The services' side, called with MachineMutex held.
    HRESULT Check() const
    {
        if (!Usable(*e_, generation_)) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        return initialized_ ? S_OK : AUDCLNT_E_NOT_INITIALIZED;
    }

    // Capture.
    HRESULT CaptureGetBuffer(BYTE** ppData, UINT32* pFrames, DWORD* pFlags, UINT64* pDevicePosition, UINT64* pQpc)
    {
        if (ppData == nullptr || pFrames == nullptr || pFlags == nullptr) {
            return E_POINTER;
        }
        *ppData = nullptr;
        *pFrames = 0;
        *pFlags = 0;
        if (HRESULT hr = Check(); FAILED(hr)) {
            return hr;
        }
        if (held_) {
            return AUDCLNT_E_OUT_OF_ORDER;
        }
        Advance();
        if (pending_.empty()) {
            return AUDCLNT_S_BUFFER_EMPTY;
        }
        const Packet& p = pending_.front();
        const std::size_t bytes = static_cast<std::size_t>(period_) * format_.BlockAlign();
        if ((p.flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0 || e_->signal.IsSilent()) {
            // Zeros stay zeros from one silent packet to the next.
            if (!packetZeroed_ || packet_.size() != bytes) {
                packet_.assign(bytes, 0);
                packetZeroed_ = true;
            }
        } else {
            packet_.resize(bytes);
            Synthesize(e_->signal, format_, p.firstFrame, period_, packet_.data());
            packetZeroed_ = false;
        }
        *ppData = packet_.data();
        *pFrames = period_;
        *pFlags = p.flags;
        if (pDevicePosition != nullptr) {
            *pDevicePosition = p.firstFrame;
        }
        if (pQpc != nullptr) {
            *pQpc = static_cast<UINT64>(p.qpc);
        }
        held_ = true;
        return S_OK;
    }

    HRESULT CaptureReleaseBuffer(UINT32 frames)
    {
        if (HRESULT hr = Check(); FAILED(hr)) {
            return hr;
        }
        if (!held_) {
            return AUDCLNT_E_OUT_OF_ORDER;
        }
        if (frames != 0 && frames != period_) {
            return AUDCLNT_E_INVALID_SIZE;
        }
        held_ = false;
        if (frames != 0 && !pending_.empty()) {
            pending_.pop_front();
        }
        return S_OK;
    }

    HRESULT CaptureNextPacketSize(UINT32* frames)
    {
        if (frames == nullptr) {
            return E_POINTER;
        }
        if (HRESULT hr = Check(); FAILED(hr)) {
            if (hr == AUDCLNT_E_DEVICE_INVALIDATED && e_->quietlyInvalidated) {
                *frames = 0; // as some platforms answer for a stream that died unannounced
                return S_OK;
            }
            return hr;
        }
        Advance();
        *frames = pending_.empty() ? 0 : period_;
        return S_OK;
    }

    // Render.
    HRESULT RenderGetBuffer(UINT32 frames, BYTE** ppData)
    {
        if (ppData == nullptr) {
            return E_POINTER;
        }
        *ppData = nullptr;
        if (HRESULT hr = Check(); FAILED(hr)) {
            return hr;
        }
        if (held_) {
            return AUDCLNT_E_OUT_OF_ORDER;
        }
        Advance();
        if (frames > bufferFrames_ - (renderWritten_ - renderPlayed_)) {
            return AUDCLNT_E_BUFFER_TOO_LARGE;
        }
        if (frames == 0) {
            return S_OK;
        }
        packet_.assign(static_cast<std::size_t>(frames) * format_.BlockAlign(), 0);
        packetZeroed_ = false; // the program writes into it
        *ppData = packet_.data();
        held_ = true;
        heldFrames_ = frames;
        return S_OK;
    }

    HRESULT RenderReleaseBuffer(UINT32 frames, DWORD flags)
    {
        if (HRESULT hr = Check(); FAILED(hr)) {
            return hr;
        }
        if ((flags & ~static_cast<DWORD>(AUDCLNT_BUFFERFLAGS_SILENT)) != 0) {
            return E_INVALIDARG;
        }
        if (!held_) {
            return frames == 0 ? S_OK : AUDCLNT_E_OUT_OF_ORDER;
        }
        if (frames > heldFrames_) {
            return AUDCLNT_E_INVALID_SIZE;
        }
        held_ = false;
        renderWritten_ += frames;
        return S_OK;
    }

    // Clock: bytes of the stream's format, the performance counter alongside.
    UINT64 ClockFrequency() const { return static_cast<UINT64>(format_.BlockAlign()) * format_.rate; }
    UINT64 ClockPosition()
    {
        Advance();
        std::uint64_t frames = render_ ? renderPlayed_ : Elapsed();
        return frames * format_.BlockAlign();
    }

    const EndpointPtr& Target() const { return e_; }
    std::string FaultDevice() const override { return e_->idUtf8; }
    const SessionPtr& Session() const { return session_; }

private:
    // Frames the stream has run through, over all its started spans.
    std::uint64_t Elapsed() const
    {
        if (!started_) {
            return framesBefore_;
        }
        auto ticks = static_cast<std::uint64_t>(std::max<LONGLONG>(0, QpcNow() - startQpc_));
        if (deviceRate_ == static_cast<double>(format_.rate)) {
            return framesBefore_ + ticks * format_.rate / 10000000;
        }
        return framesBefore_ + static_cast<std::uint64_t>(static_cast<double>(ticks) * deviceRate_ / 1e7);
    }

    // Performance-counter ticks the device takes for `frames` frames.
    LONGLONG QpcSpan(std::uint64_t frames) const
    {
        if (deviceRate_ == static_cast<double>(format_.rate)) {
            return static_cast<LONGLONG>(frames * 10000000 / format_.rate);
        }
        return static_cast<LONGLONG>(static_cast<double>(frames) * 1e7 / deviceRate_);
    }

    void Advance()
    {
        if (!started_) {
            return;
        }
        std::uint64_t elapsed = Elapsed();
        if (render_) {
            renderPlayed_ = std::min(renderWritten_, renderPlayed_ + (elapsed - lastElapsed_));
            lastElapsed_ = elapsed;
            return;
        }
        lastElapsed_ = elapsed;
        std::uint64_t total = elapsed / period_;
        std::uint64_t capacity = std::max<std::uint64_t>(1, bufferFrames_ / period_);
        bool audible = !loopback_ || e_->playing;
        // Periods beyond what the buffer holds are lost without being made.
        if (total > nextPacket_ + capacity) {
            if (audible) {
                pending_.clear();
                discontinuity_ = true;
            }
            nextPacket_ = total - capacity;
        }
        for (; nextPacket_ < total; ++nextPacket_) {
            if (!audible) {
                continue; // a loopback stream gets no packets while nothing plays
            }
            Packet p;
            p.index = nextPacket_;
            p.firstFrame = nextPacket_ * period_;
            p.qpc = qpcOrigin_ + QpcSpan(p.firstFrame);
            if (p.qpc < firstPacketQpc_) {
                continue; // the stream does not deliver yet
            }
            if (Lost(p.qpc)) {
                lostBefore_ = true;
                continue;
            }
            unsigned every = e_->silentEvery;
            if (every != 0 && (nextPacket_ + 1) % every == 0) {
                p.flags |= AUDCLNT_BUFFERFLAGS_SILENT;
            }
            if (lostBefore_) {
                p.flags |= AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY;
                lostBefore_ = false;
            }
            pending_.push_back(p);
        }
        // The oldest audio is overwritten when the buffer is full.
        while (pending_.size() > capacity) {
            pending_.pop_front();
            discontinuity_ = true;
        }
        if (discontinuity_ && !pending_.empty() && !held_) {
            pending_.front().flags |= AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY;
            discontinuity_ = false;
        }
    }

    // Whether the engine lost the packet that starts at `qpc`.
    bool Lost(LONGLONG qpc) const
    {
        for (const auto& span : e_->lostSpans) {
            if (qpc >= span.first && qpc < span.second) {
                return true;
            }
        }
        return false;
    }

    void SetStarted(bool on)
    {
        started_ = on;
        if (on && eventDriven_) {
            // A loopback stream gets no packets, and so no signal, while
            // nothing plays.
            signalling_ = base::SetPeriodicSignal(event_, qpcOrigin_, static_cast<double>(QpcSpan(period_)),
                                                  loopback_ ? e_->playingNow : nullptr);
        } else if (!on && signalling_) {
            base::ClearPeriodicSignal(event_);
            signalling_ = false;
        }
        int delta = on ? 1 : -1;
        e_->startedStreams += delta;
        session_->startedStreams += delta;
        session_->state = session_->startedStreams > 0 ? AudioSessionStateActive : AudioSessionStateInactive;
    }

    EndpointPtr e_;
    std::uint64_t generation_;
    SessionPtr session_;
    bool initialized_ = false;
    bool eventDriven_ = false;
    HANDLE event_ = nullptr;
    bool signalling_ = false; // the event has the stream's period signal
    bool loopback_ = false;
    bool render_ = false;
    bool started_ = false;
    bool held_ = false;
    bool discontinuity_ = false;
    bool lostBefore_ = false; // packets were lost since the last one delivered
    Format format_;
    std::uint32_t period_ = 480;
    double deviceRate_ = 48000.0;
    std::uint32_t bufferFrames_ = 0;
    std::uint32_t heldFrames_ = 0;
    LONGLONG startQpc_ = 0;
    LONGLONG qpcOrigin_ = 0;
    // No packet starts before this (the first Start and its delay).
    unsigned firstPacketDelayMs_ = 0;
    bool everStarted_ = false;
    LONGLONG firstPacketQpc_ = 0;
    std::uint64_t framesBefore_ = 0;
    std::uint64_t lastElapsed_ = 0;
    std::uint64_t nextPacket_ = 0;
    std::deque<Packet> pending_;
    std::vector<BYTE> packet_;
    bool packetZeroed_ = false;
    std::uint64_t renderWritten_ = 0;
    std::uint64_t renderPlayed_ = 0;
};

// A service holds a reference to its client.
template <class Interface>
class Service : public ComObject<Interface> {
public:
    explicit Service(AudioClient* client) : client_(client) { client_->AddRef(); }
    ~Service() override { client_->Release(); }

protected:
    std::string FaultDevice() const override { return client_->Target()->idUtf8; }

    AudioClient* client_;
};

class CaptureClient final : public Service<IAudioCaptureClient> {
public:
    using Service::Service;
    HRESULT STDMETHODCALLTYPE GetBuffer(BYTE** ppData, UINT32* pNumFramesToRead, DWORD* pdwFlags,
                                        UINT64* pu64DevicePosition, UINT64* pu64QPCPosition) override
    {
        WINSIM_FAULT("IAudioCaptureClient::GetBuffer", client_->Target()->idUtf8);
        Lock lock(MachineMutex());
        return client_->CaptureGetBuffer(ppData, pNumFramesToRead, pdwFlags, pu64DevicePosition, pu64QPCPosition);
    }
    HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32 NumFramesRead) override
    {
        WINSIM_FAULT("IAudioCaptureClient::ReleaseBuffer", client_->Target()->idUtf8);
        Lock lock(MachineMutex());
        return client_->CaptureReleaseBuffer(NumFramesRead);
    }
    HRESULT STDMETHODCALLTYPE GetNextPacketSize(UINT32* pNumFramesInNextPacket) override
    {
        WINSIM_FAULT("IAudioCaptureClient::GetNextPacketSize", client_->Target()->idUtf8);
        Lock lock(MachineMutex());
        return client_->CaptureNextPacketSize(pNumFramesInNextPacket);
    }
};

class RenderClient final : public Service<IAudioRenderClient> {
public:
    using Service::Service;
    HRESULT STDMETHODCALLTYPE GetBuffer(UINT32 NumFramesRequested, BYTE** ppData) override
    {
        WINSIM_FAULT("IAudioRenderClient::GetBuffer", client_->Target()->idUtf8);
        Lock lock(MachineMutex());
        return client_->RenderGetBuffer(NumFramesRequested, ppData);
    }
    HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32 NumFramesWritten, DWORD dwFlags) override
    {
        WINSIM_FAULT("IAudioRenderClient::ReleaseBuffer", client_->Target()->idUtf8);
        Lock lock(MachineMutex());
        return client_->RenderReleaseBuffer(NumFramesWritten, dwFlags);
    }
};

class Clock final : public Service<IAudioClock> {
public:
    using Service::Service;
    HRESULT STDMETHODCALLTYPE GetFrequency(UINT64* pu64Frequency) override
    {
        if (pu64Frequency == nullptr) {
            return E_POINTER;
        }
        WINSIM_FAULT("IAudioClock::GetFrequency", client_->Target()->idUtf8);
        Lock lock(MachineMutex());
        if (HRESULT hr = client_->Check(); FAILED(hr)) {
            return hr;
        }
        *pu64Frequency = client_->ClockFrequency();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPosition(UINT64* pu64Position, UINT64* pu64QPCPosition) override
    {
        if (pu64Position == nullptr) {
            return E_POINTER;
        }
        WINSIM_FAULT("IAudioClock::GetPosition", client_->Target()->idUtf8);
        Lock lock(MachineMutex());
        if (HRESULT hr = client_->Check(); FAILED(hr)) {
            return hr;
        }
        *pu64Position = client_->ClockPosition();
        if (pu64QPCPosition != nullptr) {
            *pu64QPCPosition = static_cast<UINT64>(QpcNow());
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCharacteristics(DWORD* pdwCharacteristics) override
    {
        if (pdwCharacteristics == nullptr) {
            return E_POINTER;
        }
        WINSIM_FAULT("IAudioClock::GetCharacteristics", client_->Target()->idUtf8);
        *pdwCharacteristics = AUDIOCLOCK_CHARACTERISTIC_FIXED_FREQ;
        return S_OK;
    }
};

HRESULT AudioClient::GetService(REFIID riid, void** ppv)
{
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    WINSIM_FAULT_FOR("IAudioClient::GetService", riid, e_->idUtf8);
    Lock lock(MachineMutex());
    if (HRESULT hr = Check(); FAILED(hr)) {
        return hr;
    }
    if (riid == IID_IAudioCaptureClient) {
        if (render_) {
            return AUDCLNT_E_WRONG_ENDPOINT_TYPE;
        }
        *ppv = static_cast<IAudioCaptureClient*>(new CaptureClient(this));
        return S_OK;
    }
    if (riid == IID_IAudioRenderClient) {
        if (!render_) {
            return AUDCLNT_E_WRONG_ENDPOINT_TYPE;
        }
        *ppv = static_cast<IAudioRenderClient*>(new RenderClient(this));
        return S_OK;
    }
    if (riid == IID_IAudioClock) {
        *ppv = static_cast<IAudioClock*>(new Clock(this));
        return S_OK;
    }
    if (riid == IID_ISimpleAudioVolume) {
        return CreateSessionVolume(e_, session_, reinterpret_cast<ISimpleAudioVolume**>(ppv));
    }
    if (riid == IID_IAudioSessionControl || riid == IID_IAudioSessionControl2) {
        IAudioSessionControl* control = nullptr;
        HRESULT hr = CreateSessionControl(e_, session_, &control);
        if (SUCCEEDED(hr)) {
            InnerQuery inner;
            hr = control->QueryInterface(riid, ppv);
            control->Release();
        }
        return hr;
    }
    return E_NOINTERFACE;
}

} // namespace

HRESULT CreateAudioClient(const EndpointPtr& e, REFIID riid, void** ppv)
{
    auto* client = new AudioClient(e);
    InnerQuery inner;
    HRESULT hr = client->QueryInterface(riid, ppv);
    client->Release();
    return hr;
}

} // namespace coreaudio
} // namespace winsim
