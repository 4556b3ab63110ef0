// Audio streams of an endpoint: the audio client and its services.
#pragma once

#include "wintypes.h"
#include "unknwn.h"
#include "mmreg.h"

// Sized integers of the audio interfaces (a repeated identical typedef is
// harmless, so other headers may declare them too).
typedef std::int32_t INT32;
typedef std::uint32_t UINT32;
typedef std::int64_t INT64;
typedef std::uint64_t UINT64;

// Shared mode mixes the stream with those of other clients; exclusive mode gives one client the
// endpoint, so a second user can meet AUDCLNT_E_DEVICE_IN_USE.
typedef enum _AUDCLNT_SHAREMODE { AUDCLNT_SHAREMODE_SHARED = 0, AUDCLNT_SHAREMODE_EXCLUSIVE = 1 } AUDCLNT_SHAREMODE;

// The values are spelled out because 2 is skipped: numbering them by position would turn
// AudioCategory_Communications from 3 into 2.
typedef enum _AUDIO_STREAM_CATEGORY {
    AudioCategory_Other = 0,
    AudioCategory_ForegroundOnlyMedia = 1,
    AudioCategory_Communications = 3,
    AudioCategory_Alerts = 4,
    AudioCategory_SoundEffects = 5,
    AudioCategory_GameEffects = 6,
    AudioCategory_GameMedia = 7,
    AudioCategory_GameChat = 8,
    AudioCategory_Speech = 9,
    AudioCategory_Movie = 10,
    AudioCategory_Media = 11
} AUDIO_STREAM_CATEGORY;

// Stream flags of IAudioClient::Initialize.
#define AUDCLNT_STREAMFLAGS_CROSSPROCESS 0x00010000
// Loopback opens a capture stream on a render endpoint, recording what that endpoint plays.
#define AUDCLNT_STREAMFLAGS_LOOPBACK 0x00020000
#define AUDCLNT_STREAMFLAGS_EVENTCALLBACK 0x00040000
#define AUDCLNT_STREAMFLAGS_NOPERSIST 0x00080000
#define AUDCLNT_STREAMFLAGS_RATEADJUST 0x00100000
#define AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY 0x08000000
// The stream and session flags share one DWORD and occupy separate bits, so they combine with |:
// loopback with event callback is 0x00020000 | 0x00040000 = 0x00060000. This one takes the top
// bit, so the literal is unsigned and must not pass through a signed int.
#define AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM 0x80000000
#define AUDCLNT_SESSIONFLAGS_EXPIREWHENUNOWNED 0x10000000
#define AUDCLNT_SESSIONFLAGS_DISPLAY_HIDE 0x20000000
#define AUDCLNT_SESSIONFLAGS_DISPLAY_HIDEWHENEXPIRED 0x40000000

// Packet flags of the capture and render buffers.
enum _AUDCLNT_BUFFERFLAGS {
    // These are bits, so test them with &, not ==: 0x3 means a gap before the packet and silence
    // at once.
    AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY = 0x1,
    // The packet counts as silence whatever its bytes hold, yet its frames still take up time in
    // the stream.
    AUDCLNT_BUFFERFLAGS_SILENT = 0x2,
    AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR = 0x4
};

// Status codes of the audio client (facility 0x889).
#define FACILITY_AUDCLNT 0x889
// Severity 1 sets the top bit: 0x004 becomes 0x80000000 | 0x889 << 16 | 0x004 = 0x88890004, which
// is negative as an HRESULT and so fails SUCCEEDED.
#define AUDCLNT_ERR(n) MAKE_HRESULT(1, FACILITY_AUDCLNT, n)
#define AUDCLNT_SUCCESS(n) MAKE_HRESULT(0, FACILITY_AUDCLNT, n)
#define AUDCLNT_E_NOT_INITIALIZED AUDCLNT_ERR(0x001)
#define AUDCLNT_E_ALREADY_INITIALIZED AUDCLNT_ERR(0x002)
#define AUDCLNT_E_WRONG_ENDPOINT_TYPE AUDCLNT_ERR(0x003)
#define AUDCLNT_E_DEVICE_INVALIDATED AUDCLNT_ERR(0x004)
#define AUDCLNT_E_NOT_STOPPED AUDCLNT_ERR(0x005)
#define AUDCLNT_E_BUFFER_TOO_LARGE AUDCLNT_ERR(0x006)
#define AUDCLNT_E_OUT_OF_ORDER AUDCLNT_ERR(0x007)
#define AUDCLNT_E_UNSUPPORTED_FORMAT AUDCLNT_ERR(0x008)
#define AUDCLNT_E_INVALID_SIZE AUDCLNT_ERR(0x009)
#define AUDCLNT_E_DEVICE_IN_USE AUDCLNT_ERR(0x00a)
#define AUDCLNT_E_BUFFER_OPERATION_PENDING AUDCLNT_ERR(0x00b)
#define AUDCLNT_E_THREAD_NOT_REGISTERED AUDCLNT_ERR(0x00c)
#define AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED AUDCLNT_ERR(0x00e)
#define AUDCLNT_E_ENDPOINT_CREATE_FAILED AUDCLNT_ERR(0x00f)
#define AUDCLNT_E_SERVICE_NOT_RUNNING AUDCLNT_ERR(0x010)
#define AUDCLNT_E_EVENTHANDLE_NOT_EXPECTED AUDCLNT_ERR(0x011)
#define AUDCLNT_E_EXCLUSIVE_MODE_ONLY AUDCLNT_ERR(0x012)
#define AUDCLNT_E_BUFDURATION_PERIOD_NOT_EQUAL AUDCLNT_ERR(0x013)
#define AUDCLNT_E_EVENTHANDLE_NOT_SET AUDCLNT_ERR(0x014)
#define AUDCLNT_E_INCORRECT_BUFFER_SIZE AUDCLNT_ERR(0x015)
#define AUDCLNT_E_BUFFER_SIZE_ERROR AUDCLNT_ERR(0x016)
#define AUDCLNT_E_CPUUSAGE_EXCEEDED AUDCLNT_ERR(0x017)
#define AUDCLNT_E_BUFFER_ERROR AUDCLNT_ERR(0x018)
#define AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED AUDCLNT_ERR(0x019)
// The numbers are hexadecimal and not contiguous: 0x00d is absent above, and this one follows
// 0x019 directly.
#define AUDCLNT_E_INVALID_DEVICE_PERIOD AUDCLNT_ERR(0x020)
// This is 0x08890001, a success code, so SUCCEEDED alone cannot tell an empty capture buffer from
// a delivered packet; compare with S_OK.
#define AUDCLNT_S_BUFFER_EMPTY AUDCLNT_SUCCESS(0x001)
#define AUDCLNT_S_THREAD_ALREADY_REGISTERED AUDCLNT_SUCCESS(0x002)
#define AUDCLNT_S_POSITION_STALLED AUDCLNT_SUCCESS(0x003)

// Activating an endpoint with this ID yields the client; the four IDs below are then passed to its
// GetService.
WINSIM_DEFINE_GUID(IID_IAudioClient, 0x1CB9AD4C, 0xDBFA, 0x4C32, 0xB1, 0x78, 0xC2, 0xF5, 0x68, 0xA7, 0x03, 0xB2);
WINSIM_DEFINE_GUID(IID_IAudioRenderClient, 0xF294ACFC, 0x3146, 0x4483, 0xA7, 0xBF, 0xAD, 0xDC, 0xA7, 0xC2, 0x60, 0xE2);
WINSIM_DEFINE_GUID(IID_IAudioCaptureClient, 0xC8ADBD64, 0xE71E, 0x48A0, 0xA4, 0xDE, 0x18, 0x5C, 0x39, 0x5C, 0xD3, 0x17);
WINSIM_DEFINE_GUID(IID_IAudioClock, 0xCD63314F, 0x3FBA, 0x4A1B, 0x81, 0x2C, 0xEF, 0x96, 0x35, 0x87, 0x28, 0xE7);
WINSIM_DEFINE_GUID(IID_ISimpleAudioVolume, 0x87CE5498, 0x68D6, 0x44E5, 0x92, 0x15, 0x6D, 0xA4, 0x7E, 0xF8, 0x83, 0xD8);

// Format and period queries work on a fresh client; buffer, service and transport calls need a
// successful Initialize first. Method order fixes the vtable layout, so new methods cannot be
// inserted between existing ones.
struct IAudioClient : public IUnknown {
    // Both times are in units of 100 ns, so 20 ms is 200000. In shared mode the periodicity is 0.
    // A client is initialized once; another attempt gives AUDCLNT_E_ALREADY_INITIALIZED.
    virtual HRESULT STDMETHODCALLTYPE Initialize(AUDCLNT_SHAREMODE ShareMode, DWORD StreamFlags,
                                                 REFERENCE_TIME hnsBufferDuration, REFERENCE_TIME hnsPeriodicity,
                                                 const WAVEFORMATEX* pFormat, LPCGUID AudioSessionGuid) = 0;
    // Counted in frames, not bytes: 20 ms at 48000 Hz is 960 frames, and the buffer may be larger
    // than requested.
    virtual HRESULT STDMETHODCALLTYPE GetBufferSize(UINT32* pNumBufferFrames) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStreamLatency(REFERENCE_TIME* phnsLatency) = 0;
    // For a shared render stream this is what is still queued, so the writable room is buffer size
    // minus padding: 960 - 480 = 480 frames.
    virtual HRESULT STDMETHODCALLTYPE GetCurrentPadding(UINT32* pNumPaddingFrames) = 0;
    // S_OK when the format is taken as it is; S_FALSE with a closest match
    // (CoTaskMemAlloc'd) when a similar one would be; an error otherwise.
    virtual HRESULT STDMETHODCALLTYPE IsFormatSupported(AUDCLNT_SHAREMODE ShareMode, const WAVEFORMATEX* pFormat,
                                                        WAVEFORMATEX** ppClosestMatch) = 0;
    // The callee allocates the format; the caller frees it with CoTaskMemFree.
    virtual HRESULT STDMETHODCALLTYPE GetMixFormat(WAVEFORMATEX** ppDeviceFormat) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDevicePeriod(REFERENCE_TIME* phnsDefaultDevicePeriod,
                                                      REFERENCE_TIME* phnsMinimumDevicePeriod) = 0;
    virtual HRESULT STDMETHODCALLTYPE Start() = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    // Drops pending data and rewinds the stream position; a running stream must be stopped first,
    // or AUDCLNT_E_NOT_STOPPED results.
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    // Belongs between an Initialize with AUDCLNT_STREAMFLAGS_EVENTCALLBACK and Start. Without the
    // flag the handle is refused; with the flag and no handle, Start fails with
    // AUDCLNT_E_EVENTHANDLE_NOT_SET.
    virtual HRESULT STDMETHODCALLTYPE SetEventHandle(HANDLE eventHandle) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetService(REFIID riid, void** ppv) = 0;
};

// GetBuffer and ReleaseBuffer alternate on one thread; a second GetBuffer before the release is
// AUDCLNT_E_OUT_OF_ORDER.
struct IAudioRenderClient : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetBuffer(UINT32 NumFramesRequested, BYTE** ppData) = 0;
    // May state fewer frames than were requested, but not more. With AUDCLNT_BUFFERFLAGS_SILENT
    // the written bytes are ignored.
    virtual HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32 NumFramesWritten, DWORD dwFlags) = 0;
};

struct IAudioCaptureClient : public IUnknown {
    // One packet: its data, frames and flags; the stream position of its
    // first frame and the performance-counter time of that frame in 100 ns.
    virtual HRESULT STDMETHODCALLTYPE GetBuffer(BYTE** ppData, UINT32* pNumFramesToRead, DWORD* pdwFlags,
                                                UINT64* pu64DevicePosition, UINT64* pu64QPCPosition) = 0;
    // Takes the whole packet's frame count, or 0 to leave the packet in place for the next
    // GetBuffer. The data pointer is not to be used afterwards.
    virtual HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32 NumFramesRead) = 0;
    // Zero means no packet is waiting, which ends a draining loop of size query, GetBuffer and
    // ReleaseBuffer.
    virtual HRESULT STDMETHODCALLTYPE GetNextPacketSize(UINT32* pNumFramesInNextPacket) = 0;
};

// Characteristics reported by IAudioClock::GetCharacteristics.
#define AUDIOCLOCK_CHARACTERISTIC_FIXED_FREQ 0x00000001

struct IAudioClock : public IUnknown {
    // The unit of GetPosition per second, not necessarily the sample rate: position 96000 at
    // frequency 48000 is 2 seconds, so divide rather than assume frames.
    virtual HRESULT STDMETHODCALLTYPE GetFrequency(UINT64* pu64Frequency) = 0;
    // The second value is the counter time, in 100 ns, at which the position was taken, letting a
    // caller extrapolate between readings.
    virtual HRESULT STDMETHODCALLTYPE GetPosition(UINT64* pu64Position, UINT64* pu64QPCPosition) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCharacteristics(DWORD* pdwCharacteristics) = 0;
};

// Acts on the volume of a whole session, so streams sharing the session change together while the
// endpoint's own volume stays put.
struct ISimpleAudioVolume : public IUnknown {
    // Levels run from 0.0 to 1.0. The context GUID comes back in OnSimpleVolumeChanged, so a
    // caller can recognise its own change; null is allowed.
    virtual HRESULT STDMETHODCALLTYPE SetMasterVolume(float fLevel, LPCGUID EventContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMasterVolume(float* pfLevel) = 0;
    // Muting is kept apart from the level, so unmuting brings back the earlier volume.
    virtual HRESULT STDMETHODCALLTYPE SetMute(const BOOL bMute, LPCGUID EventContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMute(BOOL* pbMute) = 0;
};
