// The wave-in capture back-end. A device is addressed by the wave-in device
// index and the index of a source line on its recording destination.
#pragma once

#include "ThreadAnnotations.h"
#include "ThreadChecker.h"
#include "Win/CapturerAudio/CapturerAudio.h"
#include "Win/Platform/CriticalSection.h"
#include "Win/Platform/ScopedResources.h"
#include "Win/Platform/WindowsApi.h"

#include <Quorvex/Exception.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace Quorvex {
namespace Sonara {

// The 16-bit PCM formats a device is probed for, as wave-in capability
// flags. Probing picks the last entry that opens, so the order decides.
constexpr std::size_t kAudioFormatCount = 10;
extern const DWORD g_audioFormats[kAudioFormatCount];

// The plain PCM format a capability flag of g_audioFormats stands for; an
// empty format (no channels, no rate) for any other flag.
WAVEFORMATEX FormatFromFlag(DWORD flag);

// The text appended to a log line for a failed WinMM call.
std::string MmResultToText(MMRESULT code);

class CCapturerAudioWaveform : public ICapturerAudio, public IAudioVolume {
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

    // The format the device is to be recorded in: the highest entry of
    // g_audioFormats that opens natively, or entry 0 when only that one does.
    // False, with `format` untouched, when entry 0 does not open. The item
    // takes no part; the device number is passed to the driver unchanged.
    static bool ProbeFormat(std::uint16_t device, std::uint16_t item, WAVEFORMATEX* format);

    // Every entry of g_audioFormats the device takes without the system
    // converting, in the table's order, asked with format queries (no
    // device is opened, so a device that is being recorded answers too).
    // False, with `formats` empty, when a query fails for another reason
    // than the format (logged at ERROR).
    static bool AcceptedFormats(std::uint16_t device, std::vector<WAVEFORMATEX>* formats);

    // Whether the device opens with the format ProbeFormat chooses.
    static bool CanOpenDevice(std::uint16_t device, std::uint16_t item);

    // The device number is the wave-in device index (0xFFFF: the wave
    // mapper, with no source selected); the item the source line to record
    // (0xFFFF: none selected). Throws InitException when the device cannot
    // be opened.
    CCapturerAudioWaveform(std::uint16_t device, std::uint16_t item);
    ~CCapturerAudioWaveform() override;

    CCapturerAudioWaveform(const CCapturerAudioWaveform&) = delete;
    CCapturerAudioWaveform& operator=(const CCapturerAudioWaveform&) = delete;

    // ICapturerAudio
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
    // A buffer's capture time is taken when the device gives it back (in
    // the callback), less its length: when it was captured, not when the
    // capture thread came to read it.
    EResult Read(CapturerAudio::IAudio** audio, std::uint64_t* captureTime) override;
    // One filled buffer copied straight into the sink.
    EResult ReadInto(CapturerAudio::IPacketSink* sink, std::uint64_t* captureTime, std::uint32_t* frames) override;
    // Lost once the open device answers MMSYSERR_NODRIVER: it was unplugged
    // since it was opened, and a device plugged back is another one. Asks
    // the device (the capture thread's call).
    bool IsStreamLost() override;
    CapturerAudio::IAudio* CreateSilence(std::uint8_t channels, std::uint32_t sampleRate,
                                         std::uint16_t bitsPerSample) override;

    // IAudioVolume: the source line's volume fader, reachable only while a
    // device is open. There is no peak meter.
    bool SetMasterVolume(float level) override;
    bool SetSystemVolume(float level) override;
    bool GetMasterVolume(float* level) override;
    bool GetSystemVolume(float* level) override;
    bool GetPeakValue(float* level) override;

    // The most buffers the pool grows to.
    static constexpr std::uint32_t kMaxBuffers = 10;
    // Each buffer holds this much audio.
    static constexpr std::uint32_t kBufferMs = 500;
    // In low-latency mode: short buffers, and enough of them for about as
    // long a hold-up of the reader as the usual pool covers.
    static constexpr std::uint32_t kLowLatencyBufferMs = 20;
    static constexpr std::uint32_t kLowLatencyMaxBuffers = 50;
    // Short buffers the device holds at once: a re-queue held up by as long
    // as its poll loses nothing.
    static constexpr std::uint32_t kLowLatencyBuffersWithDevice = 10;

    // Short buffers from the next Start on (kept across Stop and Start).
    void SetLowLatency(bool on) override;

private:
    enum BufferState : std::uint32_t {
        BufferFree = 0,   // in the pool, ready to be queued
        BufferQueued = 1, // handed to the device (or held back)
        BufferFilled = 2, // recorded, waiting for Read
    };

    // One buffer: the header the device is handed and, in a block of global
    // memory of their own, the samples. It lives in a node of m_buffers
    // (which never moves, so the header's address holds while the device
    // has it) or, once a device that could not be closed may still write
    // it, in that device's kept link. Its state, withDevice and
    // completedTicks are read and written under m_bufferLock.
    struct WaveBuffer {
        WAVEHDR header{};
        ScopedGlobalMemory memory;
        std::uint32_t state = BufferFree;
        // Handed to the device and not given back yet: the device may write
        // it, so it is not freed.
        bool withDevice = false;
        // The performance counter when the device gave it back filled (its
        // last frame's capture, give or take how late the callback ran).
        std::uint64_t completedTicks = 0;

        char* Data() const { return header.lpData; }
    };

    // What the driver's callback reaches the back-end through, made for each
    // open. It outlasts every callback: the back-end owns it until the
    // device is closed (a closed device calls no more back), and a device
    // that could not be closed may still call back after the back-end is
    // gone, so then the link is kept for the rest of the process, with no
    // owner and with the buffers that device may still write.
    struct CallbackLink {
        CriticalSection lock; // held while a callback handles a message
        CCapturerAudioWaveform* owner SONARA_GUARDED_BY(lock) = nullptr;
        std::list<WaveBuffer> keptBuffers;
    };

    // The capture-side calls whose failures are logged once, until they
    // succeed again.
    enum CaptureCall : std::uint32_t {
        kAddBufferCall = 1u << 0,
        kNewBufferCall = 1u << 1,
    };

    static void KeepLink(std::unique_ptr<CallbackLink> link);

    static void CALLBACK WaveInProc(HWAVEIN waveIn, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                                    DWORD_PTR param2);
    // The driver's callback thread: records a completed buffer and wakes the
    // re-queueing thread. Calls no wave function and waits for nothing.
    void OnWaveInData(WAVEHDR* header) SONARA_EXCLUDES(m_bufferLock);

    // The back-end's own thread: hands the device a buffer for each
    // completion, growing the pool or waiting for Read when it must.
    static DWORD WINAPI RequeueThreadProc(LPVOID parameter);
    void RunRequeue();
    // Queues one buffer in place of a completed one; false when none is owed
    // or none could be queued now.
    bool RequeueOne() SONARA_EXCLUDES(m_bufferLock);
    // Hands `buffer` (marked queued) to the device; on refusal it goes back
    // to the pool. The result of waveInAddBuffer.
    MMRESULT SendToDevice(WaveBuffer* buffer) SONARA_EXCLUDES(m_bufferLock);
    // Logs the first failure of `call` in a row at ERROR, and the first
    // success after failures as the capture recovering (re-queueing thread).
    void NoteCaptureCall(CaptureCall call, bool failed, MMRESULT code);

    EResult StartCapture(std::uint32_t layout, std::uint32_t sampleRate, std::uint16_t bitsPerSample);
    // Ends a "Can't ..." message with the device, the item and the format.
    void LogStartFailure(const char* what) const;
    // Resets and closes the device and frees the buffers it does not hold.
    void ReleaseDevice() SONARA_EXCLUDES(m_bufferLock);
    // Whether the device still holds one of the buffers.
    bool DeviceHoldsBuffers() SONARA_EXCLUDES(m_bufferLock);
    // Creates a prepared buffer in `state` and adds it at the tail; null
    // when it cannot be made.
    WaveBuffer* AddBuffer(BufferState state) SONARA_EXCLUDES(m_bufferLock);
    // The first buffer from the head in `state`; null when none.
    WaveBuffer* FirstInState(BufferState state) SONARA_REQUIRES(m_bufferLock);
    // Moves one of m_buffers to the tail.
    void MoveToTail(const WaveBuffer* buffer) SONARA_REQUIRES(m_bufferLock);
    // The capture time of a filled buffer's first frame.
    std::uint64_t CaptureTimeOf(const WaveBuffer* buffer) const SONARA_REQUIRES(m_bufferLock);
    // Marks the first free buffer queued and returns it (null when none),
    // taking its count off the semaphore unless a wait already did.
    WaveBuffer* TakeFreeBuffer(bool consumeSemaphore) SONARA_EXCLUDES(m_bufferLock);

    // Guards the buffers (the list and each buffer's state) and the counts
    // below; taken after a callback link's lock, never before it.
    CriticalSection m_bufferLock;
    std::atomic<bool> m_capturing{false};
    std::atomic<bool> m_paused{false};
    // Set while Pause stops the device, whose part-filled buffer may come
    // back before the pause is marked.
    std::atomic<bool> m_pausing{false};
    HWAVEIN m_waveIn = nullptr;
    // The link of the open device (none while none is open).
    std::unique_ptr<CallbackLink> m_link;
    std::uint16_t m_device = 0;
    std::uint16_t m_item = 0;
    std::uint8_t m_channels = 0;
    std::uint32_t m_sampleRate = 0;
    std::uint16_t m_bitsPerSample = 0;
    std::uint32_t m_framesPerBuffer = 0;
    // The buffers' length and the pool's limit of this mode.
    std::uint32_t m_bufferMs = kBufferMs;
    std::uint32_t m_maxBuffers = kMaxBuffers;
    std::uint32_t m_buffersWithDevice = 2;
    std::uint32_t m_bufferBytes = 0;
    // A buffer's length in performance-counter ticks, at the nominal rate.
    std::uint64_t m_bufferTicks = 0;
    ScopedHandle m_freeBuffers;
    // The pool, oldest queued first.
    std::list<WaveBuffer> m_buffers SONARA_GUARDED_BY(m_bufferLock);
    // Buffers the device holds, and completions still owed a buffer in
    // their place.
    std::uint32_t m_withDevice SONARA_GUARDED_BY(m_bufferLock) = 0;
    std::uint32_t m_owedBuffers SONARA_GUARDED_BY(m_bufferLock) = 0;
    // Set by the callback for each completion (auto-reset).
    ScopedHandle m_completions;
    ScopedHandle m_requeueThread;
    std::atomic<bool> m_stopRequeue{false};
    std::uint32_t m_failingCalls = 0; // CaptureCall bits; re-queueing thread only
    // The open device went away (until the next Start), and whether the
    // question last failed otherwise (logged once). Capture thread only.
    bool m_deviceGone = false;
    bool m_lossQueryFailing = false;
    // The re-queueing thread while it runs.
    ThreadChecker m_requeueRole;
};

} // namespace Sonara
} // namespace Quorvex
