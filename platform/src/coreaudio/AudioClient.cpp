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

// These specialisations stand ahead of the classes built on the interfaces: a specialisation must
// be declared before the first use that would instantiate the template.
template <>
const IID& IidOf<IAudioClient>()
{
    return IID_IAudioClient;
}
template <>
const IID& IidOf<IAudioCaptureClient>()
{
    return IID_IAudioCaptureClient;
}
template <>
const IID& IidOf<IAudioRenderClient>()
{
    return IID_IAudioRenderClient;
}
template <>
const IID& IidOf<IAudioClock>()
{
    return IID_IAudioClock;
}

namespace {

// REFERENCE_TIME counts units of 100 ns. The stream arithmetic below takes performance-counter
// ticks as the same length, 10,000,000 to the second.
constexpr REFERENCE_TIME kPeriod = 100000;        // 10 ms
constexpr REFERENCE_TIME kMinimumPeriod = 30000;  // 3 ms
constexpr REFERENCE_TIME kMinimumBuffer = 200000; // 20 ms

// Describes one period of captured audio without its samples; CaptureGetBuffer makes those when
// the program fetches the packet.
struct Packet {
    std::uint64_t index = 0;
    // Stream position of the first frame, counted from the last Reset with stopped time left out.
    std::uint64_t firstFrame = 0;
    // Counter time of the first frame, not of the moment the packet became available.
    LONGLONG qpc = 0;
    DWORD flags = 0;
};

// One stream on an endpoint. Initialize fixes its format and direction, Start and Stop bound the
// spans in which it runs, and Advance catches up with the clock whenever a call needs current
// state. The stream's state is guarded by MachineMutex: the interface methods take it themselves,
// while the Capture, Render and Clock methods expect their service to hold it.
class AudioClient final : public ComObject<IAudioClient> {
public:
    // Keeps the endpoint's generation as it was at creation; every later Usable check is made
    // against that value.
    explicit AudioClient(EndpointPtr e) : m_e(std::move(e)), m_generation(m_e->generation) {}

    ~AudioClient() override
    {
        Lock lock(MachineMutex());
        // Comes before the early return because the schedule belongs to the kernel side and would
        // go on setting the event after the client is gone. SetStarted may clear it a second time,
        // which does nothing.
        if (m_signalling) {
            base::ClearPeriodicSignal(m_event);
        }
        // The counts are given back only if Initialize raised them and the endpoint is still
        // usable for this client.
        if (!m_initialized || !Usable(*m_e, m_generation)) {
            return;
        }
        --m_e->initializedClients;
        if (m_started) {
            SetStarted(false);
        }
    }

    // Makes all its checks before it changes a member, so a refused call leaves the client
    // uninitialised and the program may try again. The periodicity and session arguments are
    // ignored.
    HRESULT STDMETHODCALLTYPE Initialize(AUDCLNT_SHAREMODE ShareMode, DWORD StreamFlags,
                                         REFERENCE_TIME hnsBufferDuration, REFERENCE_TIME, const WAVEFORMATEX* pFormat,
                                         LPCGUID) override
    {
        WINSIM_FAULT("IAudioClient::Initialize", m_e->idUtf8);
        Lock lock(MachineMutex());
        if (!Usable(*m_e, m_generation)) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        if (m_initialized) {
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
        // Loopback records what a render endpoint plays, so it needs such an endpoint, and one
        // that offers loopback.
        if (loopback && (m_e->flow != eRender || !m_e->loopback)) {
            return AUDCLNT_E_WRONG_ENDPOINT_TYPE;
        }
        Format f;
        if (!ParseFormat(pFormat, &f) || !Accepts(*m_e, f)) {
            return AUDCLNT_E_UNSUPPORTED_FORMAT;
        }
        m_initialized = true;
        m_eventDriven = (StreamFlags & AUDCLNT_STREAMFLAGS_EVENTCALLBACK) != 0;
        m_loopback = loopback;
        // A loopback stream sits on a render endpoint but behaves as a capture stream: it queues
        // packets and gets the capture service.
        m_render = m_e->flow == eRender && !loopback;
        m_format = f;
        // Frames in 10 ms: 480 at 48000 Hz, 441 at 44100 Hz. The minimum of 1 keeps the divisions
        // by m_period valid for rates below 100 Hz.
        m_period = std::max(1u, f.rate / 100);
        // The device's crystal: it runs through rate x (1 + skew) frames per
        // second of the machine's clock, fixed for the client's life.
        m_deviceRate = f.rate * (1.0 + m_e->clockSkewPpm * 1e-6);
        m_firstPacketDelayMs = m_e->firstPacketDelayMs;
        // Shorter requests, 0 included, are raised to 20 ms. At 48000 Hz that is 200000 x 48000 /
        // 10000000 = 960 frames, or two packets.
        REFERENCE_TIME duration = std::max(hnsBufferDuration, kMinimumBuffer);
        m_bufferFrames = static_cast<std::uint32_t>(static_cast<std::uint64_t>(duration) * f.rate / 10000000);
        m_session = OwnSession(m_e);
        // Matched by the decrement in the destructor; there is no other way to uninitialise a
        // client.
        ++m_e->initializedClients;
        // Applied by each successful Initialize, since the setting stays on the endpoint.
        if (m_e->volumeAfterInitialize) {
            m_e->volume = *m_e->volumeAfterInitialize;
            m_e->volumeContext = GUID{};
        }
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetBufferSize(UINT32* pNumBufferFrames) override
    {
        if (pNumBufferFrames == nullptr) {
            return E_POINTER;
        }
        return Checked("IAudioClient::GetBufferSize", [&]() -> HRESULT {
            *pNumBufferFrames = m_bufferFrames;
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
            // Catches up first, so that the answer holds for now and not for the previous call.
            Advance();
            *pNumPaddingFrames = m_render ? static_cast<UINT32>(m_renderWritten - m_renderPlayed)
                                          : static_cast<UINT32>(m_pending.size() * m_period);
            return S_OK;
        });
    }

    // Needs no initialised client, so it checks the endpoint itself instead of going through
    // Checked. S_OK means the format is accepted as it is; S_FALSE comes with a newly allocated
    // nearest format that passes to the caller.
    HRESULT STDMETHODCALLTYPE IsFormatSupported(AUDCLNT_SHAREMODE ShareMode, const WAVEFORMATEX* pFormat,
                                                WAVEFORMATEX** ppClosestMatch) override
    {
        // Cleared ahead of everything that can fail, so an error never leaves an old pointer
        // behind.
        if (ppClosestMatch != nullptr) {
            *ppClosestMatch = nullptr;
        }
        WINSIM_FAULT("IAudioClient::IsFormatSupported", m_e->idUtf8);
        // Shared mode must have somewhere to put the nearest format; exclusive mode offers none
        // and may pass null.
        if (pFormat == nullptr || (ShareMode == AUDCLNT_SHAREMODE_SHARED && ppClosestMatch == nullptr)) {
            return E_POINTER;
        }
        if (ShareMode != AUDCLNT_SHAREMODE_SHARED && ShareMode != AUDCLNT_SHAREMODE_EXCLUSIVE) {
            return E_INVALIDARG;
        }
        Lock lock(MachineMutex());
        if (!Usable(*m_e, m_generation)) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        Format f;
        if (!ParseFormat(pFormat, &f)) {
            return AUDCLNT_E_UNSUPPORTED_FORMAT;
        }
        if (Accepts(*m_e, f)) {
            return S_OK;
        }
        if (ShareMode == AUDCLNT_SHAREMODE_EXCLUSIVE) {
            return AUDCLNT_E_UNSUPPORTED_FORMAT;
        }
        auto closest = ClosestMatch(*m_e, f);
        if (!closest) {
            return AUDCLNT_E_UNSUPPORTED_FORMAT;
        }
        *ppClosestMatch = AllocFormat(*closest);
        return *ppClosestMatch != nullptr ? S_FALSE : E_OUTOFMEMORY;
    }

    // Also works before Initialize, as programs usually ask for this format in order to initialise
    // with it. Each call allocates a new copy.
    HRESULT STDMETHODCALLTYPE GetMixFormat(WAVEFORMATEX** ppDeviceFormat) override
    {
        if (ppDeviceFormat == nullptr) {
            return E_POINTER;
        }
        *ppDeviceFormat = nullptr;
        WINSIM_FAULT("IAudioClient::GetMixFormat", m_e->idUtf8);
        Lock lock(MachineMutex());
        if (!Usable(*m_e, m_generation)) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        *ppDeviceFormat = AllocFormat(m_e->deviceFormat);
        return *ppDeviceFormat != nullptr ? S_OK : E_OUTOFMEMORY;
    }

    HRESULT STDMETHODCALLTYPE GetDevicePeriod(REFERENCE_TIME* phnsDefaultDevicePeriod,
                                              REFERENCE_TIME* phnsMinimumDevicePeriod) override
    {
        // Either result may be left out, but not both.
        if (phnsDefaultDevicePeriod == nullptr && phnsMinimumDevicePeriod == nullptr) {
            return E_POINTER;
        }
        WINSIM_FAULT("IAudioClient::GetDevicePeriod", m_e->idUtf8);
        Lock lock(MachineMutex());
        if (!Usable(*m_e, m_generation)) {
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

    // Begins a new running span. The times must be set before SetStarted, which schedules the
    // event from m_qpcOrigin.
    HRESULT STDMETHODCALLTYPE Start() override
    {
        return Checked("IAudioClient::Start", [&]() -> HRESULT {
            if (m_started) {
                return AUDCLNT_E_NOT_STOPPED;
            }
            if (m_eventDriven && m_event == nullptr) {
                return AUDCLNT_E_EVENTHANDLE_NOT_SET;
            }
            LONGLONG now = QpcNow();
            m_startQpc = now;
            // Moves the origin back by the frames already run, so frame n lies at origin +
            // QpcSpan(n) in the new span too. After 48000 frames at 48000 Hz without skew the
            // origin is 10000000 ticks ago, and frame 48000 falls on now.
            m_qpcOrigin = now - QpcSpan(m_framesBefore);
            // The delay counts from the first Start only; neither a later Start nor Reset repeats
            // it. A millisecond is 10000 ticks.
            if (!m_everStarted) {
                m_everStarted = true;
                m_firstPacketQpc = now + static_cast<LONGLONG>(m_firstPacketDelayMs) * 10000;
            }
            // Elapsed resumes from this same value, so the time spent stopped is not taken for
            // played frames.
            m_lastElapsed = m_framesBefore;
            SetStarted(true);
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE Stop() override
    {
        return Checked("IAudioClient::Stop", [&]() -> HRESULT {
            if (!m_started) {
                return S_FALSE;
            }
            // Must run while m_started is still true, since Advance does nothing for a stopped
            // stream and Elapsed would return the old total. Packets queued here stay readable
            // until Reset.
            Advance();
            m_framesBefore = Elapsed();
            SetStarted(false);
            return S_OK;
        });
    }

    // Takes the stream back to frame 0 and drops what is queued. It is refused while the stream
    // runs or the program holds a buffer.
    HRESULT STDMETHODCALLTYPE Reset() override
    {
        return Checked("IAudioClient::Reset", [&]() -> HRESULT {
            if (m_started) {
                return AUDCLNT_E_NOT_STOPPED;
            }
            if (m_held) {
                return AUDCLNT_E_BUFFER_OPERATION_PENDING;
            }
            m_pending.clear();
            m_framesBefore = 0;
            m_lastElapsed = 0;
            m_nextPacket = 0;
            m_discontinuity = false;
            m_lostBefore = false;
            m_renderWritten = 0;
            m_renderPlayed = 0;
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE SetEventHandle(HANDLE eventHandle) override
    {
        return Checked("IAudioClient::SetEventHandle", [&]() -> HRESULT {
            if (eventHandle == nullptr) {
                return E_INVALIDARG;
            }
            if (!m_eventDriven) {
                return AUDCLNT_E_EVENTHANDLE_NOT_EXPECTED;
            }
            // The handle is only stored; SetStarted gives it a schedule when the stream starts.
            m_event = eventHandle;
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE GetService(REFIID riid, void** ppv) override;

    // The path of most client calls: a fault injected for `call`, then the
    // machine's lock, the client's state check and `body`.
    template <class Body>
    HRESULT Checked(const char* call, Body&& body)
    {
        WINSIM_FAULT(call, m_e->idUtf8);
        Lock lock(MachineMutex());
        if (HRESULT hr = Check(); FAILED(hr)) {
            return hr;
        }
        return body();
    }

    // The services' side, called with MachineMutex held.
    HRESULT Check() const
    {
        // Tested before initialisation, so a client whose endpoint is gone reports that, whether
        // or not it was ever initialised.
        if (!Usable(*m_e, m_generation)) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        return m_initialized ? S_OK : AUDCLNT_E_NOT_INITIALIZED;
    }

    // Capture.
    HRESULT CaptureGetBuffer(BYTE** ppData, UINT32* pFrames, DWORD* pFlags, UINT64* pDevicePosition, UINT64* pQpc)
    {
        // The position and time results are optional. The other three are needed and are cleared
        // first, so an empty or failed call hands out neither a pointer nor frames.
        if (ppData == nullptr || pFrames == nullptr || pFlags == nullptr) {
            return E_POINTER;
        }
        *ppData = nullptr;
        *pFrames = 0;
        *pFlags = 0;
        if (HRESULT hr = Check(); FAILED(hr)) {
            return hr;
        }
        // One packet can be out at a time, because all of them share m_packet.
        if (m_held) {
            return AUDCLNT_E_OUT_OF_ORDER;
        }
        Advance();
        // A success code, though nothing is handed out or held, so no release is due.
        if (m_pending.empty()) {
            return AUDCLNT_S_BUFFER_EMPTY;
        }
        // The packet stays at the front of the queue until it is released; a release of 0 frames
        // leaves it to be fetched again.
        const Packet& p = m_pending.front();
        const std::size_t bytes = static_cast<std::size_t>(m_period) * m_format.BlockAlign();
        if ((p.flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0 || m_e->signal.IsSilent()) {
            // Zeros stay zeros from one silent packet to the next.
            if (!m_packetZeroed || m_packet.size() != bytes) {
                m_packet.assign(bytes, 0);
                m_packetZeroed = true;
            }
        } else {
            // Samples are made from the packet's stream position at this point, so a packet that
            // is dropped from the queue costs no synthesis.
            m_packet.resize(bytes);
            Synthesize(m_e->signal, m_format, p.firstFrame, m_period, m_packet.data());
            m_packetZeroed = false;
        }
        *ppData = m_packet.data();
        *pFrames = m_period;
        *pFlags = p.flags;
        if (pDevicePosition != nullptr) {
            *pDevicePosition = p.firstFrame;
        }
        if (pQpc != nullptr) {
            *pQpc = static_cast<UINT64>(p.qpc);
        }
        m_held = true;
        return S_OK;
    }

    // A packet is consumed whole or not at all. Another frame count is refused and leaves the
    // packet held, so the program can release it again properly.
    HRESULT CaptureReleaseBuffer(UINT32 frames)
    {
        if (HRESULT hr = Check(); FAILED(hr)) {
            return hr;
        }
        if (!m_held) {
            return AUDCLNT_E_OUT_OF_ORDER;
        }
        if (frames != 0 && frames != m_period) {
            return AUDCLNT_E_INVALID_SIZE;
        }
        m_held = false;
        if (frames != 0 && !m_pending.empty()) {
            m_pending.pop_front();
        }
        return S_OK;
    }

    HRESULT CaptureNextPacketSize(UINT32* frames)
    {
        if (frames == nullptr) {
            return E_POINTER;
        }
        if (HRESULT hr = Check(); FAILED(hr)) {
            // Only this call hides the loss, so a program that polls sees an endless silence;
            // CaptureGetBuffer still reports the invalidated device.
            if (hr == AUDCLNT_E_DEVICE_INVALIDATED && m_e->quietlyInvalidated) {
                *frames = 0; // as some platforms answer for a stream that died unannounced
                return S_OK;
            }
            return hr;
        }
        // Packets come into being here as well, so a program that merely polls for the size moves
        // the stream along.
        Advance();
        *frames = m_pending.empty() ? 0 : m_period;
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
        if (m_held) {
            return AUDCLNT_E_OUT_OF_ORDER;
        }
        Advance();
        // The free room is the buffer less what is written but not yet played. With 960 frames of
        // buffer and 480 waiting, 480 fit and 481 do not. Played frames never exceed written ones,
        // so the difference cannot wrap.
        if (frames > m_bufferFrames - (m_renderWritten - m_renderPlayed)) {
            return AUDCLNT_E_BUFFER_TOO_LARGE;
        }
        // Succeeds with a null pointer and holds nothing; the matching release of 0 frames is
        // accepted below.
        if (frames == 0) {
            return S_OK;
        }
        m_packet.assign(static_cast<std::size_t>(frames) * m_format.BlockAlign(), 0);
        m_packetZeroed = false; // the program writes into it
        *ppData = m_packet.data();
        m_held = true;
        m_heldFrames = frames;
        return S_OK;
    }

    HRESULT RenderReleaseBuffer(UINT32 frames, DWORD flags)
    {
        if (HRESULT hr = Check(); FAILED(hr)) {
            return hr;
        }
        // Silence is the only flag a program may pass.
        if ((flags & ~static_cast<DWORD>(AUDCLNT_BUFFERFLAGS_SILENT)) != 0) {
            return E_INVALIDARG;
        }
        if (!m_held) {
            return frames == 0 ? S_OK : AUDCLNT_E_OUT_OF_ORDER;
        }
        // Fewer frames than granted may be released; just those count as written.
        if (frames > m_heldFrames) {
            return AUDCLNT_E_INVALID_SIZE;
        }
        m_held = false;
        // Only the count is kept. The samples the program wrote are not read back, so playback is
        // pure bookkeeping.
        m_renderWritten += frames;
        return S_OK;
    }

    // Clock: bytes of the stream's format, the performance counter alongside.
    UINT64 ClockFrequency() const { return static_cast<UINT64>(m_format.BlockAlign()) * m_format.rate; }
    // Divided by ClockFrequency this gives seconds: 48000 frames of 8 bytes are 384000, at a
    // frequency of 384000 one second. A render clock stands still when the program has written too
    // little, while a capture clock follows elapsed time.
    UINT64 ClockPosition()
    {
        Advance();
        std::uint64_t frames = m_render ? m_renderPlayed : Elapsed();
        return frames * m_format.BlockAlign();
    }

    const EndpointPtr& Target() const { return m_e; }
    std::string FaultDevice() const override { return m_e->idUtf8; }
    const SessionPtr& Session() const { return m_session; }

private:
    // Frames the stream has run through, over all its started spans.
    std::uint64_t Elapsed() const
    {
        // While stopped, the total saved by Stop is the whole answer.
        if (!m_started) {
            return m_framesBefore;
        }
        // Clamped at 0, because a negative difference would become a huge unsigned number.
        auto ticks = static_cast<std::uint64_t>(std::max<LONGLONG>(0, QpcNow() - m_startQpc));
        // Without skew, integer arithmetic keeps the result exact: 5000000 ticks at 48000 Hz are
        // 24000 frames. With a skew of 100 ppm the rate is 48004.8, and one second gives 48004
        // whole frames.
        if (m_deviceRate == static_cast<double>(m_format.rate)) {
            return m_framesBefore + ticks * m_format.rate / 10000000;
        }
        return m_framesBefore + static_cast<std::uint64_t>(static_cast<double>(ticks) * m_deviceRate / 1e7);
    }

    // Performance-counter ticks the device takes for `frames` frames.
    LONGLONG QpcSpan(std::uint64_t frames) const
    {
        // The reverse of Elapsed, split the same way: 480 frames at 48000 Hz take 100000 ticks, or
        // 99990 with a skew of 100 ppm.
        if (m_deviceRate == static_cast<double>(m_format.rate)) {
            return static_cast<LONGLONG>(frames * 10000000 / m_format.rate);
        }
        return static_cast<LONGLONG>(static_cast<double>(frames) * 1e7 / m_deviceRate);
    }

    // Brings the stream up to the present. A render stream consumes written frames; a capture
    // stream queues a packet for each whole period passed. Since nothing runs between calls,
    // whatever reads the queue or the padding must call this first, with the machine's lock held.
    void Advance()
    {
        if (!m_started) {
            return;
        }
        std::uint64_t elapsed = Elapsed();
        if (m_render) {
            // Playback stops at what was written, and the missing time is not made up later. With
            // 480 frames written and 960 elapsed, 480 are played; frames written afterwards start
            // from the present.
            m_renderPlayed = std::min(m_renderWritten, m_renderPlayed + (elapsed - m_lastElapsed));
            m_lastElapsed = elapsed;
            return;
        }
        m_lastElapsed = elapsed;
        // Only complete periods count: after 1000 frames at 480 to a period there are two, and the
        // other 40 wait for the next call.
        std::uint64_t total = elapsed / m_period;
        // At least one packet fits, even if the buffer is shorter than a period.
        std::uint64_t capacity = std::max<std::uint64_t>(1, m_bufferFrames / m_period);
        bool audible = !m_loopback || m_e->playing;
        // Periods beyond what the buffer holds are lost without being made.
        if (total > m_nextPacket + capacity) {
            // While nothing plays, a loopback stream had no packets to lose, so its queue stays
            // and no gap is marked.
            if (audible) {
                m_pending.clear();
                m_discontinuity = true;
            }
            // Skips to the newest periods that fit. With room for 2, next packet 3 and 10 periods
            // passed, it goes on at 8 and makes packets 8 and 9.
            m_nextPacket = total - capacity;
        }
        // The index moves on for skipped packets too. Positions and times therefore stay tied to
        // the clock, and a gap shows as a jump in them.
        for (; m_nextPacket < total; ++m_nextPacket) {
            if (!audible) {
                continue; // a loopback stream gets no packets while nothing plays
            }
            Packet p;
            p.index = m_nextPacket;
            p.firstFrame = m_nextPacket * m_period;
            p.qpc = m_qpcOrigin + QpcSpan(p.firstFrame);
            if (p.qpc < m_firstPacketQpc) {
                continue; // the stream does not deliver yet
            }
            // The loss is remembered until a packet does get through, which then carries the
            // discontinuity flag.
            if (Lost(p.qpc)) {
                m_lostBefore = true;
                continue;
            }
            unsigned every = m_e->silentEvery;
            // With a setting of 4, packets 3, 7 and 11 are silent; 0 turns this off.
            if (every != 0 && (m_nextPacket + 1) % every == 0) {
                p.flags |= AUDCLNT_BUFFERFLAGS_SILENT;
            }
            if (m_lostBefore) {
                p.flags |= AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY;
                m_lostBefore = false;
            }
            m_pending.push_back(p);
        }
        // The oldest audio is overwritten when the buffer is full.
        while (m_pending.size() > capacity) {
            m_pending.pop_front();
            m_discontinuity = true;
        }
        // Waits while a packet is held: the program has already been given that packet's flags and
        // would miss the mark. The next Advance after the release sets it.
        if (m_discontinuity && !m_pending.empty() && !m_held) {
            m_pending.front().flags |= AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY;
            m_discontinuity = false;
        }
    }

    // Whether the engine lost the packet that starts at `qpc`.
    bool Lost(LONGLONG qpc) const
    {
        for (const auto& span : m_e->lostSpans) {
            // The start belongs to the span, the end does not, so adjoining spans neither overlap
            // nor leave a gap.
            if (qpc >= span.first && qpc < span.second) {
                return true;
            }
        }
        return false;
    }

    // Every change of m_started goes through here, to keep the event schedule and the counts of
    // the endpoint and session in step. Call it only for a real change, since a repeated call
    // would count the stream twice.
    void SetStarted(bool on)
    {
        m_started = on;
        // The signal shares origin and period with the packets, so the event is set as a period
        // ends and its packet can be made. On waking, the program's next call runs Advance and
        // finds it.
        if (on && m_eventDriven) {
            // A loopback stream gets no packets, and so no signal, while
            // nothing plays.
            m_signalling = base::SetPeriodicSignal(m_event, m_qpcOrigin, static_cast<double>(QpcSpan(m_period)),
                                                   m_loopback ? m_e->playingNow : nullptr);
        } else if (!on && m_signalling) {
            base::ClearPeriodicSignal(m_event);
            m_signalling = false;
        }
        // A session stays active as long as one of its streams runs, so stopping one stream need
        // not make it inactive.
        int delta = on ? 1 : -1;
        m_e->startedStreams += delta;
        m_session->startedStreams += delta;
        m_session->state = m_session->startedStreams > 0 ? AudioSessionStateActive : AudioSessionStateInactive;
    }

    EndpointPtr m_e;
    std::uint64_t m_generation;
    // Null until Initialize succeeds; code that uses it runs after Check or while the stream is
    // started.
    SessionPtr m_session;
    bool m_initialized = false;
    bool m_eventDriven = false;
    // The program's handle, which is never closed here.
    HANDLE m_event = nullptr;
    bool m_signalling = false; // the event has the stream's period signal
    bool m_loopback = false;
    bool m_render = false;
    bool m_started = false;
    // A buffer is out with the program; capture and render both use this, as a client is one or
    // the other.
    bool m_held = false;
    // Queued audio was dropped, and the packet now at the front has yet to be marked.
    bool m_discontinuity = false;
    bool m_lostBefore = false; // packets were lost since the last one delivered
    Format m_format;
    // Initialize replaces this and the rate below with values for the chosen format.
    std::uint32_t m_period = 480;
    double m_deviceRate = 48000.0;
    std::uint32_t m_bufferFrames = 0;
    std::uint32_t m_heldFrames = 0;
    // When the present span began; Elapsed measures from here.
    LONGLONG m_startQpc = 0;
    // The counter time of frame 0, as if the stream had run without a stop. Packet times and the
    // event's schedule are worked out from it.
    LONGLONG m_qpcOrigin = 0;
    // No packet starts before this (the first Start and its delay).
    unsigned m_firstPacketDelayMs = 0;
    bool m_everStarted = false;
    LONGLONG m_firstPacketQpc = 0;
    // Frames run in the spans already ended, since the last Reset.
    std::uint64_t m_framesBefore = 0;
    // The frame count at the last Advance; a render stream plays the difference.
    std::uint64_t m_lastElapsed = 0;
    // Index of the first period that has not been dealt with yet.
    std::uint64_t m_nextPacket = 0;
    // Waiting packets, the oldest in front and no more than the buffer holds.
    std::deque<Packet> m_pending;
    // The memory handed to the program. The next buffer reuses it, so an earlier pointer must not
    // be used after its release.
    std::vector<BYTE> m_packet;
    bool m_packetZeroed = false;
    // This and the next count only grow until Reset; their difference is the padding.
    std::uint64_t m_renderWritten = 0;
    std::uint64_t m_renderPlayed = 0;
};

// A service holds a reference to its client.
template <class Interface>
class Service : public ComObject<Interface> {
public:
    // The reference lets a program release its IAudioClient and go on using the service.
    explicit Service(AudioClient* client) : m_client(client) { m_client->AddRef(); }
    // This may be the last reference, in which case the client's destructor stops the stream.
    ~Service() override { m_client->Release(); }

protected:
    std::string FaultDevice() const override { return m_client->Target()->idUtf8; }

    AudioClient* m_client;
};

// Each method asks for an injected fault, takes the machine's lock and passes the call on. The
// state check is made inside the client's Capture methods.
class CaptureClient final : public Service<IAudioCaptureClient> {
public:
    using Service::Service;
    HRESULT STDMETHODCALLTYPE GetBuffer(BYTE** ppData, UINT32* pNumFramesToRead, DWORD* pdwFlags,
                                        UINT64* pu64DevicePosition, UINT64* pu64QPCPosition) override
    {
        WINSIM_FAULT("IAudioCaptureClient::GetBuffer", m_client->Target()->idUtf8);
        Lock lock(MachineMutex());
        return m_client->CaptureGetBuffer(ppData, pNumFramesToRead, pdwFlags, pu64DevicePosition, pu64QPCPosition);
    }
    HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32 NumFramesRead) override
    {
        WINSIM_FAULT("IAudioCaptureClient::ReleaseBuffer", m_client->Target()->idUtf8);
        Lock lock(MachineMutex());
        return m_client->CaptureReleaseBuffer(NumFramesRead);
    }
    HRESULT STDMETHODCALLTYPE GetNextPacketSize(UINT32* pNumFramesInNextPacket) override
    {
        WINSIM_FAULT("IAudioCaptureClient::GetNextPacketSize", m_client->Target()->idUtf8);
        Lock lock(MachineMutex());
        return m_client->CaptureNextPacketSize(pNumFramesInNextPacket);
    }
};

// Works as the capture service does, with the client's Render methods.
class RenderClient final : public Service<IAudioRenderClient> {
public:
    using Service::Service;
    HRESULT STDMETHODCALLTYPE GetBuffer(UINT32 NumFramesRequested, BYTE** ppData) override
    {
        WINSIM_FAULT("IAudioRenderClient::GetBuffer", m_client->Target()->idUtf8);
        Lock lock(MachineMutex());
        return m_client->RenderGetBuffer(NumFramesRequested, ppData);
    }
    HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32 NumFramesWritten, DWORD dwFlags) override
    {
        WINSIM_FAULT("IAudioRenderClient::ReleaseBuffer", m_client->Target()->idUtf8);
        Lock lock(MachineMutex());
        return m_client->RenderReleaseBuffer(NumFramesWritten, dwFlags);
    }
};

// Unlike the other two services it calls Check itself, because the client's clock methods do not.
class Clock final : public Service<IAudioClock> {
public:
    using Service::Service;
    HRESULT STDMETHODCALLTYPE GetFrequency(UINT64* pu64Frequency) override
    {
        if (pu64Frequency == nullptr) {
            return E_POINTER;
        }
        WINSIM_FAULT("IAudioClock::GetFrequency", m_client->Target()->idUtf8);
        Lock lock(MachineMutex());
        if (HRESULT hr = m_client->Check(); FAILED(hr)) {
            return hr;
        }
        *pu64Frequency = m_client->ClockFrequency();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPosition(UINT64* pu64Position, UINT64* pu64QPCPosition) override
    {
        if (pu64Position == nullptr) {
            return E_POINTER;
        }
        WINSIM_FAULT("IAudioClock::GetPosition", m_client->Target()->idUtf8);
        Lock lock(MachineMutex());
        if (HRESULT hr = m_client->Check(); FAILED(hr)) {
            return hr;
        }
        *pu64Position = m_client->ClockPosition();
        // Read under the same lock straight after the position, so the two values belong together.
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
        // The answer is constant, so neither the lock nor the state check is needed, and it is
        // given even when the endpoint is no longer usable.
        WINSIM_FAULT("IAudioClock::GetCharacteristics", m_client->Target()->idUtf8);
        *pdwCharacteristics = AUDIOCLOCK_CHARACTERISTIC_FIXED_FREQ;
        return S_OK;
    }
};

// Creates a new service object on each request, all of them sharing this one client. It is defined
// down here because it needs the complete service classes.
HRESULT AudioClient::GetService(REFIID riid, void** ppv)
{
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    WINSIM_FAULT_FOR("IAudioClient::GetService", riid, m_e->idUtf8);
    Lock lock(MachineMutex());
    if (HRESULT hr = Check(); FAILED(hr)) {
        return hr;
    }
    if (riid == IID_IAudioCaptureClient) {
        // Decided by the stream, not the endpoint: a loopback stream on a render endpoint gets the
        // capture service and is refused the render one.
        if (m_render) {
            return AUDCLNT_E_WRONG_ENDPOINT_TYPE;
        }
        *ppv = static_cast<IAudioCaptureClient*>(new CaptureClient(this));
        return S_OK;
    }
    if (riid == IID_IAudioRenderClient) {
        if (!m_render) {
            return AUDCLNT_E_WRONG_ENDPOINT_TYPE;
        }
        *ppv = static_cast<IAudioRenderClient*>(new RenderClient(this));
        return S_OK;
    }
    if (riid == IID_IAudioClock) {
        *ppv = static_cast<IAudioClock*>(new Clock(this));
        return S_OK;
    }
    // The session exists by now, as Check has passed only after Initialize set it.
    if (riid == IID_ISimpleAudioVolume) {
        return CreateSessionVolume(m_e, m_session, reinterpret_cast<ISimpleAudioVolume**>(ppv));
    }
    if (riid == IID_IAudioSessionControl || riid == IID_IAudioSessionControl2) {
        IAudioSessionControl* control = nullptr;
        HRESULT hr = CreateSessionControl(m_e, m_session, &control);
        if (SUCCEEDED(hr)) {
            InnerQuery inner;
            // The query turns the control into the interface asked for and takes the caller's
            // reference; the release then drops the local one. If the query fails, that release
            // lets the control go.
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
    // Drops the reference held since creation. The caller's own, taken by the query, keeps the
    // client alive; if the query failed, the client is destroyed here.
    client->Release();
    return hr;
}

} // namespace coreaudio
} // namespace winsim
