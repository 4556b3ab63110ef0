// The Core Audio capture back-end. A device is addressed by a device number
// (written to the log, otherwise unused in the lookup) and an item number:
// item 0 is the default endpoint of the console role (the render endpoint
// when captured in loopback, else the capture endpoint), item k >= 1 is entry
// k - 1 of the active capture endpoints in the platform's order.
//
// One thread at a time drives a stream: the thread whose Start opened it
// reads it, waits for its packets, asks whether it is lost, pauses, resumes
// and stops it; after the stop (or a failed start) any thread may start the
// next one. A stream call from another thread while one is running breaks
// that rule. The volume side and the plain getters may be called from any
// thread.
#pragma once

#include "Win/CapturerAudio/CapturerAudio.h"
#include "Win/Platform/ComPtr.h"
#include "Win/Platform/ScopedResources.h"
#include "Win/Platform/WindowsApi.h"

#include "ThreadChecker.h"

#include <Quorvex/Exception.h>

#include <cstdint>
#include <map>
#include <string>

namespace Quorvex {
namespace Sonara {

class CCapturerAudioWASAPI : public ICapturerAudio, public IAudioVolume {
public:
    class Exception : public Quorvex::Exception {
    public:
        Exception() = default;
        Exception(const Exception&) = default;
    };
    class InitException : public Exception {
    public:
        InitException() = default;
        InitException(const InitException&) = default;
    };

    // Stream parameters every audio client of this back-end is initialised with.
    static constexpr REFERENCE_TIME kBufferDuration = 20000000; // 2 s in 100 ns units

    // Opens nothing yet: checks that the address can be captured from and
    // throws InitException (without a description) when it cannot.
    CCapturerAudioWASAPI(std::uint16_t device, std::uint16_t item);
    // Bound to the endpoint with this id: every stream it starts is on that
    // endpoint, whatever the address names by now (item 0 is taken in
    // loopback, as the system sound's line is; the address goes into the
    // log lines). An empty id means the address alone.
    CCapturerAudioWASAPI(std::uint16_t device, std::uint16_t item, const std::wstring& endpointId);
    // Stops a running stream and releases every object.
    ~CCapturerAudioWASAPI() override;

    CCapturerAudioWASAPI(const CCapturerAudioWASAPI&) = delete;
    CCapturerAudioWASAPI& operator=(const CCapturerAudioWASAPI&) = delete;

    // The capture side.
    std::uint32_t Release() override;
    std::uint32_t GetNextPacketSize() override;
    EResult Start(std::uint32_t layout, std::uint32_t sampleRate, std::uint16_t bitsPerSample) override;
    bool Pause() override;
    bool Resume() override;
    void Stop() override;
    std::uint32_t GetPacketFrames() override;
    std::uint32_t GetBufferCount() override;
    std::int64_t GetDevicePosition() override;
    std::int64_t GetCapturedDuration() override;
    std::uint32_t GetBufferDuration() override;
    EResult Read(CapturerAudio::IAudio** audio, std::uint64_t* captureTime) override;
    // Lost once a call on the stream answered AUDCLNT_E_DEVICE_INVALIDATED:
    // the endpoint was unplugged, disabled or removed since the stream was
    // opened, whatever its state now. Asks the audio client when no call
    // has said so yet.
    bool IsStreamLost() override;
    // Copies each packet from the platform's buffer straight into the sink
    // (the silence of a discontinuity in front), then gives the packet back:
    // what Read does, without a block in between.
    EResult ReadInto(CapturerAudio::IPacketSink* sink, std::uint64_t* captureTime, std::uint32_t* frames) override;
    CapturerAudio::IAudio* CreateSilence(std::uint8_t channels, std::uint32_t sampleRate,
                                         std::uint16_t bitsPerSample) override;
    // With it, the next Start opens an event-driven stream: the platform
    // sets an event of the back-end's as each device period passes, and
    // WaitForPacket waits for it. Where the event cannot be made the stream
    // is polled as without it.
    void SetLowLatency(bool on) override;
    // Waits for the stream's event (at most twice `timeoutMs`: the event
    // paces the rounds) on an event-driven stream, else sleeps `timeoutMs`.
    void WaitForPacket(std::uint32_t timeoutMs) override;
    // Whether the running stream was opened event-driven.
    bool IsEventDriven() const { return m_eventDriven; }

    // The volume side: the endpoint's own volume (system), the volumes of
    // this process's sessions on it (master) and its session's peak level.
    bool SetMasterVolume(float level) override;
    bool SetSystemVolume(float level) override;
    bool GetMasterVolume(float* level) override;
    bool GetSystemVolume(float* level) override;
    bool GetPeakValue(float* level) override;

    // Performance-counter ticks of a stream's QPC position (100 ns units).
    static std::uint64_t CaptureTimeFromQpcPosition(std::int64_t qpcFrequency, std::uint64_t qpcPosition);

    // Keeps an audio session of this process alive on a render endpoint that
    // is captured in loopback: a render stream whose whole buffer is released
    // as silence and which is never started. The render service lands in
    // `renderClient`; failures are logged only.
    static void CreateSilentRenderStream(IMMDevice* endpoint, ComPtr<IAudioRenderClient>* renderClient,
                                         const WAVEFORMATEX* format);

    // Windows 7 (6.1) or later: sessions are found by walking the endpoint's
    // session list.
    static bool IsWindows7OrLater();

    // What opening an address keeps alive: the enumerator, the collection
    // (numbered items only), the endpoint and its activated, uninitialised
    // client. What was obtained is held also when a later step failed, and
    // released with the holder.
    struct OpenedEndpoint {
        ComPtr<IMMDeviceEnumerator> enumerator;
        ComPtr<IMMDeviceCollection> collection;
        ComPtr<IMMDevice> endpoint;
        ComPtr<IAudioClient> client;
        bool opened = false; // every step succeeded
        // The lookup found no endpoint at the address (no default endpoint
        // of the data flow, or a position past the collection's end), as
        // against a step that failed.
        bool noEndpoint = false;

        explicit operator bool() const { return opened; }
    };

    // Finds the endpoint of the address and activates an (uninitialised)
    // audio client on it. A failed step is logged at ERROR with its call and
    // code.
    static OpenedEndpoint OpenEndpoint(std::uint16_t device, std::uint16_t item, bool loopback);
    // The same for the endpoint with this id, whatever address it has by
    // now; the address goes into the log lines only. Holds no collection.
    static OpenedEndpoint OpenEndpointById(const std::wstring& id, std::uint16_t device, std::uint16_t item);

    // Initialises `client` as a loopback stream with the negotiated format,
    // retrying with 2 to 8 channels when the device's own count is refused.
    // `negotiated`, when given, tells whether a format was negotiated at all.
    static bool TryInitializeLoopback(IMMDevice* endpoint, IAudioClient* client, bool* negotiated = nullptr);

    // Whether the address is captured as a loopback stream: the default
    // render endpoint exists and takes a loopback client. Opens and releases
    // a throw-away client.
    static bool IsLoopbackCapture(std::uint16_t device, std::uint16_t item);
    // The same question, telling a "no" apart from a question that a failed
    // platform call left unanswered: opening the default address either way
    // could then reach the wrong endpoint.
    enum class LoopbackAnswer { Yes, No, Unknown };
    static LoopbackAnswer AskLoopbackCapture(std::uint16_t device, std::uint16_t item);

    // The endpoint and its audio client, initialised for capture with the
    // negotiated format. With `renderClient` given and a loopback stream, a
    // silent render stream is opened on the same endpoint as well; its
    // outcome does not change the result. The out-parameters stay with the
    // caller even when a later step failed.
    static bool CreateWasapiObjects(std::uint16_t device, std::uint16_t item, ComPtr<IMMDevice>* endpoint,
                                    ComPtr<IAudioClient>* client, ComPtr<IAudioRenderClient>* renderClient = nullptr);

    // Whether an initialised client on the address offers a capture service.
    static bool CanCapture(std::uint16_t device, std::uint16_t item);
    // The same question of the endpoint with this id (a listed line's uid),
    // so that the answer is about that endpoint even when the address names
    // another one by now; the address goes into the log lines and says
    // whether the line is the loopback item.
    static bool CanCaptureEndpoint(const std::wstring& id, std::uint16_t device, std::uint16_t item);

    // The plain part of the negotiated format; `format` is untouched on failure.
    static bool GetDeviceFormat(std::uint16_t device, std::uint16_t item, WAVEFORMATEX* format);
    // The same for the endpoint with this id, wherever it is listed now.
    static bool GetEndpointFormat(const std::wstring& id, std::uint16_t device, std::uint16_t item,
                                  WAVEFORMATEX* format);

    // Whether a client takes the negotiated default format.
    static bool CanInitializeDefaultFormat(std::uint16_t device, std::uint16_t item);
    // The same for the line's endpoint already found (so the answer is about
    // that endpoint, not about whichever one the address names by now); the
    // address says whether it is the loopback item and goes into log lines.
    static bool CanInitializeDefaultFormatOn(IMMDevice* endpoint, std::uint16_t device, std::uint16_t item);

    // The text appended to a log line for a failed call: the code in
    // hexadecimal and the system's message for it.
    static std::string HResultToText(HRESULT code);
    // HResultToText where the system's text names the code; the code alone
    // (" ( Error: 0x... )") where the system has no text for it.
    static std::string FailureText(HRESULT code);

private:
    // The steps of CreateWasapiObjects after the endpoint is found: the
    // format, the silent render stream (asked for, and loopback) and the
    // client initialised for capture.
    static bool InitializeCapture(IMMDevice* endpoint, IAudioClient* client, bool loopback, std::uint16_t device,
                                  std::uint16_t item, ComPtr<IAudioRenderClient>* renderClient);
    // Whether the initialised client offers a capture service (logged when not).
    static bool OffersCaptureService(IAudioClient* client, std::uint16_t device, std::uint16_t item);

    // Steps of Start that open the stream; `endpointVolume` is released by
    // the caller on every path.
    EResult OpenStream(std::uint32_t layout, ComPtr<IAudioEndpointVolume>* endpointVolume)
        SONARA_REQUIRES(m_streamThread);
    // Before the client is initialised: in low-latency mode, makes the
    // stream's event (once) and adds the event flag to `flags`. Whether the
    // stream is to be event-driven.
    bool PrepareEventMode(DWORD* flags);
    // After it is initialised: hands the event to the client; false (logged)
    // when the client refuses it.
    bool AttachPacketEvent();
    // Stops and resets the client of a running stream (Stop and destruction),
    // and frees the stream's thread role.
    void StopStream() SONARA_REQUIRES(m_streamThread);
    // The object set for the volume side, created on first use only: false
    // when that first attempt fails (now).
    bool CreateObjectsOnce();
    // The object set is there: made now or before, endpoint and client present.
    bool EnsureObjects();
    // Finds this process's sessions on the endpoint: their simple volumes and
    // the meter of the one whose process id is ours.
    void PrepareSessionControls();
    // One session of the walk: collects its simple volume when it is this
    // process's, and takes its meter when its process id is ours.
    void ExamineSession(int index, IAudioSessionControl* control);
    // The endpoint volume of the endpoint field, or false (with its log line).
    bool ActivateEndpointVolume(ComPtr<IAudioEndpointVolume>* endpointVolume);
    // The simple volume the client serves (used before Windows 7), or false
    // (with its log line).
    bool GetClientVolume(ComPtr<ISimpleAudioVolume>* volume);

    // The capture-side platform calls whose failures are logged once each,
    // until the call succeeds again.
    enum CaptureCall : std::uint32_t {
        kNextPacketSizeCall = 1u << 0,
        kGetBufferCall = 1u << 1,
        kReleaseBufferCall = 1u << 2,
        kAllocateBlockCall = 1u << 3,
        kCurrentPaddingCall = 1u << 4,
    };
    // Logs the first failure of `call` in a row at ERROR (with `code`), and
    // the first success after failures as the capture recovering. A call
    // answered AUDCLNT_E_DEVICE_INVALIDATED marks the stream lost.
    void NoteCaptureCall(CaptureCall call, bool failed, HRESULT code) SONARA_REQUIRES(m_streamThread);
    // Frames the platform lost in front of a packet flagged as a
    // discontinuity, from its device position (or, where that went back, its
    // capture time) against where the previous packet ended; 0 when unknown.
    std::uint64_t LostFramesBefore(UINT64 devicePosition, UINT64 qpcPosition) const SONARA_REQUIRES(m_streamThread);
    // The block of one packet, with `lost` frames of silence in front.
    CapturerAudio::CAudio* MakePacketBlock(const BYTE* data, UINT32 frames, std::uint32_t lost) const;

    // Where TakePacket puts a packet: Read's block, or ReadInto's sink. Each
    // has Take(data, frames, lost), false when there is no room (data is
    // null for a packet the platform marks silent), and Undo(), which takes
    // back what Take put when the packet cannot be given back.
    class BlockTarget;
    class SinkTarget;
    // The one packet walk of Read and ReadInto: gives back a packet still
    // held, fetches the next, works out the silence lost in front of it and
    // its capture time (into `captureTime` when given), hands it to
    // `target`, gives it back and counts it.
    template <class Target>
    EResult TakePacket(Target* target, std::uint64_t* captureTime) SONARA_REQUIRES(m_streamThread);

    // The thread that drives the running stream: bound by Start, unbound
    // when the stream stops (or fails to start).
    ThreadChecker m_streamThread;

    bool m_capturing = false;
    bool m_lowLatency = false;
    bool m_eventDriven = false;
    // Set by the platform as each period of an event-driven stream passes.
    ScopedHandle m_packetEvent;
    bool m_paused = false;
    bool m_objectsReady = false;
    bool m_sessionControlsReady = false;
    std::uint8_t m_channels = 0;
    std::uint32_t m_sampleRate = 0;
    std::uint16_t m_bitsPerSample = 0;
    std::uint32_t m_lastPacketFrames = 0;
    ComPtr<IMMDevice> m_endpoint;
    ComPtr<IAudioClient> m_audioClient;
    ComPtr<IAudioCaptureClient> m_captureClient SONARA_GUARDED_BY(m_streamThread);
    ComPtr<IAudioRenderClient> m_renderClient;
    ComPtr<IAudioClock> m_clock;
    ComPtr<IAudioMeterInformation> m_meter;
    // Orders session volumes by the object held, and finds one by a bare
    // pointer.
    struct ByObject {
        using is_transparent = void;
        template <class A, class B>
        bool operator()(const A& a, const B& b) const
        {
            return Raw(a) < Raw(b);
        }
        static ISimpleAudioVolume* Raw(ISimpleAudioVolume* p) { return p; }
        static ISimpleAudioVolume* Raw(const ComPtr<ISimpleAudioVolume>& p) { return p.Get(); }
    };
    // Simple volumes of this process's sessions and the session state last
    // seen, ordered by object.
    std::map<ComPtr<ISimpleAudioVolume>, std::uint32_t, ByObject> m_sessionVolumes;
    std::uint32_t m_failingCalls SONARA_GUARDED_BY(m_streamThread) = 0; // CaptureCall bits
    // The running stream went with its endpoint (until the next Start).
    bool m_streamLost SONARA_GUARDED_BY(m_streamThread) = false;
    // Frames of the packet whose release failed, still held from the stream
    // (the next read gives it back unread and takes it again).
    std::uint32_t m_unreleasedFrames SONARA_GUARDED_BY(m_streamThread) = 0;
    // Where the stream goes on after the last packet read: device position
    // (frames) and capture time (100 ns units), known after the first packet.
    bool m_streamPositionKnown SONARA_GUARDED_BY(m_streamThread) = false;
    UINT64 m_nextDevicePosition SONARA_GUARDED_BY(m_streamThread) = 0;
    UINT64 m_nextQpcPosition SONARA_GUARDED_BY(m_streamThread) = 0;
    std::uint32_t m_framesRead = 0;
    std::uint32_t m_bufferDurationMs = 0;
    std::int64_t m_qpcFrequency = 0;
    std::uint16_t m_device = 0;
    std::uint16_t m_item = 0;
    // The endpoint the streams are opened on; empty: the address's.
    std::wstring m_endpointId;
};

} // namespace Sonara
} // namespace Quorvex
