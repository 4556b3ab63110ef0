// Wave input and the wave-out capabilities.
//
// Every open wave-in handle is a Stream with a thread of its own, the
// device's callback thread: it fills the queued buffers from the device's
// signal as time passes and delivers WIM_OPEN, WIM_DATA and WIM_CLOSE, one
// after another, with no lock held while the program's callback runs. A
// thread whose stream has ended waits for the next open rather than ending
// (until the machine's reset): a program that probes many devices opens and
// closes a handle many times, and starting a thread costs far more than
// handing it work.
//
// Buffers are filled lazily: whenever the stream is looked at (by its
// thread at the moment the head buffer is due, or by stop, reset and add),
// it catches up with the wall clock. Stop, reset and close wait for the
// callbacks they cause, but only for a bounded time, so that a callback that
// blocks on something its caller holds delays them instead of deadlocking.
#include "State.h"

#include "Runtime.h"

#include <winsim/synchapi.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace winsim {
namespace winmm {

using Clock = std::chrono::steady_clock;

namespace {

// How long stop, reset, open and close wait for the callbacks they cause.
constexpr auto kDeliveryWait = std::chrono::seconds(2);

// How long a thread of the machine that waits for another looks again
// before it sleeps: on a virtual machine, waking a thread asleep on another
// processor takes tens of microseconds, and a program that probes many
// devices hands work to callback threads and back thousands of times.
constexpr auto kLookAgain = std::chrono::microseconds(50);

// Waits under `lock` until `done` holds or `until` passes, looking again for
// a moment (the lock let go in between) before it sleeps on `changed`.
// Whether `done` holds.
template <class Done>
bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& changed, Clock::time_point until, Done done)
{
    const Clock::time_point lookUntil = std::min(until, Clock::now() + kLookAgain);
    while (!done()) {
        if (Clock::now() >= lookUntil) {
            return changed.wait_until(lock, until, done);
        }
        lock.unlock();
        std::this_thread::yield();
        lock.lock();
    }
    return true;
}

// The same without an end.
template <class Done>
void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& changed, Done done)
{
    const Clock::time_point lookUntil = Clock::now() + kLookAgain;
    while (!done()) {
        if (Clock::now() >= lookUntil) {
            changed.wait(lock, done);
            return;
        }
        lock.unlock();
        std::this_thread::yield();
        lock.lock();
    }
}

// {00000001-0000-0010-8000-00AA00389B71}: integer PCM in an extensible format.
constexpr GUID kPcmSubFormat = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

using WaveInProc = void (*)(HWAVEIN, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR);

} // namespace

class Stream {
public:
    struct Message {
        UINT msg;
        // The WAVEHDR address for WIM_DATA, 0 for WIM_OPEN and WIM_CLOSE.
        DWORD_PTR param1;
    };

    HWAVEIN handle = nullptr;
    std::shared_ptr<WaveInDevice> device;
    WinSim::PcmFormat format;
    DWORD blockAlign = 0;
    // Frames per second of the machine's clock: the rate, off by the
    // device's clock skew.
    double deviceRate = 44100.0;
    DWORD callbackKind = CALLBACK_NULL;
    DWORD_PTR callback = 0;
    DWORD_PTR instance = 0;

    // Everything below is guarded by the state's mutex.
    std::deque<WAVEHDR*> queue;
    bool started = false;
    Clock::time_point startTime;
    // The frame count at startTime. The two form the anchor from which FramesAt and TimeOfFrame
    // convert, so they must be set together.
    std::uint64_t startFrame = 0;
    std::uint64_t frame = 0; // frames the device has heard while started

    std::deque<Message> pending;
    std::uint64_t posted = 0;
    std::uint64_t delivered = 0;
    bool closing = false;   // WIM_CLOSE posted: the thread ends after it
    bool abandoned = false; // machine reset: end without another callback
    bool finished = false;
    std::condition_variable changed;
    std::thread::id threadId; // of the callback thread

    // Needs the state's mutex. It merely queues the message; the callback runs later on the
    // stream's own thread.
    void Post(UINT msg, DWORD_PTR param1)
    {
        pending.push_back({msg, param1});
        ++posted;
        changed.notify_all();
    }

    // The header must be the head of the queue, because the head is what gets popped. The flags
    // change before the message is posted, so a callback finds the buffer done and may queue it
    // again at once.
    void Complete(WAVEHDR* header)
    {
        queue.pop_front();
        header->dwFlags = (header->dwFlags & ~static_cast<DWORD>(WHDR_INQUEUE)) | WHDR_DONE;
        Post(WIM_DATA, reinterpret_cast<DWORD_PTR>(header));
    }

    std::uint64_t FramesAt(Clock::time_point now) const
    {
        if (now <= startTime) {
            return startFrame;
        }
        auto ns =
            static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now - startTime).count());
        const std::uint64_t perSecond = 1000000000;
        if (deviceRate != static_cast<double>(format.rate)) {
            return startFrame + static_cast<std::uint64_t>(static_cast<double>(ns) * deviceRate / 1e9);
        }
        return startFrame + (ns / perSecond) * format.rate + (ns % perSecond) * format.rate / perSecond;
    }

    Clock::time_point TimeOfFrame(std::uint64_t target) const
    {
        std::uint64_t frames = target > startFrame ? target - startFrame : 0;
        const std::uint64_t perSecond = 1000000000;
        if (deviceRate != static_cast<double>(format.rate)) {
            return startTime + std::chrono::nanoseconds(static_cast<std::int64_t>(
                                   std::ceil(static_cast<double>(frames) * 1e9 / deviceRate)));
        }
        std::uint64_t ns =
            (frames / format.rate) * perSecond + ((frames % format.rate) * perSecond + format.rate - 1) / format.rate;
        return startTime + std::chrono::nanoseconds(ns);
    }

    // Writes interleaved samples without checking room, so the caller must limit count to what
    // fits. The first frame is a position in the whole recording, which lets the signal run on
    // smoothly from one buffer to the next.
    void Render(const WinSim::Signal& signal, char* out, std::uint64_t first, std::uint64_t count) const
    {
        for (std::uint64_t f = 0; f < count; ++f) {
            for (unsigned c = 0; c < format.channels; ++c) {
                double v = std::clamp(signal.Sample(c, first + f, format.rate), -1.0, 1.0);
                // The sample was clamped first, so scaling cannot overflow: 16-bit samples span
                // -32767 to 32767. 8-bit samples are unsigned around 128 and span 1 to 255.
                if (format.bits == 16) {
                    auto s = static_cast<std::int16_t>(std::lround(v * 32767.0));
                    // Copied as bytes because the program's buffer need not be aligned for 16-bit
                    // values.
                    std::memcpy(out, &s, sizeof s);
                    out += sizeof s;
                } else {
                    *out++ = static_cast<char>(static_cast<std::uint8_t>(128 + std::lround(v * 127.0)));
                }
            }
        }
    }

    // Full means that not even one more frame fits: with 4-byte frames, a 10-byte buffer is full
    // at 8 bytes. A buffer shorter than one frame is full from the start. The unsigned subtraction
    // relies on the recorded bytes never exceeding the length.
    static bool IsFull(const WAVEHDR* h, DWORD blockAlign)
    {
        return h->dwBufferLength - h->dwBytesRecorded < blockAlign;
    }

    // Records what the device heard up to `now` into the queued buffers;
    // what it hears while no buffer is queued is lost.
    void Advance(Clock::time_point now)
    {
        // While stopped, or after the device is gone, no time is counted and the queued buffers
        // are left as they are.
        if (!started || !device->present) {
            return;
        }
        std::uint64_t target = FramesAt(now);
        if (target > frame) {
            // Asked for once per catch-up, so the mixer's present setting applies to the whole
            // span being filled.
            WinSim::Signal signal = device->CurrentSignal();
            while (frame < target) {
                if (queue.empty()) {
                    // Skips ahead instead of keeping a backlog, so a buffer added later starts
                    // with what is heard from then on.
                    frame = target;
                    break;
                }
                WAVEHDR* h = queue.front();
                // A buffer too small for a frame is handed back without using up any; otherwise n
                // would be 0 and the loop would not move on.
                if (IsFull(h, blockAlign)) {
                    Complete(h);
                    continue;
                }
                std::uint64_t space = (h->dwBufferLength - h->dwBytesRecorded) / blockAlign;
                // With 400-byte buffers and 4-byte frames, 250 frames due and two buffers queued,
                // each buffer takes 100 frames and the last 50 are dropped.
                std::uint64_t n = std::min(space, target - frame);
                Render(signal, h->lpData + h->dwBytesRecorded, frame, n);
                // Raised after rendering, because the old value is the offset at which the new
                // data goes.
                h->dwBytesRecorded += static_cast<DWORD>(n * blockAlign);
                frame += n;
                if (IsFull(h, blockAlign)) {
                    Complete(h);
                }
            }
        }
        // Catches heads that are full without any new frame, such as one shorter than a frame when
        // no time has passed.
        while (!queue.empty() && IsFull(queue.front(), blockAlign)) {
            Complete(queue.front());
        }
    }

    // Runs without the mutex, so it may read just the fields fixed at open. An event callback is
    // only signalled and learns nothing of which message it was; with no callback the message is
    // simply consumed.
    void Deliver(const Message& m) const
    {
        switch (callbackKind) {
        case CALLBACK_FUNCTION:
            reinterpret_cast<WaveInProc>(callback)(handle, m.msg, instance, m.param1, 0);
            break;
        case CALLBACK_EVENT:
            SetEvent(reinterpret_cast<HANDLE>(callback));
            break;
        default:
            break;
        }
    }

    // The device's callback thread. `beforeFinish` runs under the state's
    // mutex once the last callback is delivered, just before the stream
    // shows that it has finished.
    static void Run(std::shared_ptr<Stream> self, const std::function<void()>& beforeFinish)
    {
        State& state = GetState();
        std::unique_lock<std::mutex> lock(state.mutex);
        for (;;) {
            if (self->abandoned) {
                break;
            }
            if (!self->pending.empty()) {
                Message m = self->pending.front();
                self->pending.pop_front();
                lock.unlock();
                self->Deliver(m);
                lock.lock();
                ++self->delivered;
                self->changed.notify_all();
                continue;
            }
            if (self->closing) {
                break;
            }
            if (self->started && !self->queue.empty() && self->device->present) {
                self->Advance(Clock::now());
                if (!self->pending.empty() || self->queue.empty()) {
                    continue;
                }
                const WAVEHDR* head = self->queue.front();
                std::uint64_t due = self->frame + (head->dwBufferLength - head->dwBytesRecorded) / self->blockAlign;
                self->changed.wait_until(lock, self->TimeOfFrame(due));
            } else {
                // Until there is something of the above to do.
                WaitUntil(lock, self->changed, [&] {
                    return self->abandoned || !self->pending.empty() || self->closing ||
                           (self->started && !self->queue.empty() && self->device->present);
                });
            }
        }
        beforeFinish();
        self->finished = true;
        self->changed.notify_all();
    }

    bool OnOwnThread() const { return std::this_thread::get_id() == threadId; }

    // Waits until the callbacks posted so far are delivered (bounded; never
    // from the callback thread itself, which would wait for itself).
    void WaitDelivered(std::unique_lock<std::mutex>& lock)
    {
        if (OnOwnThread()) {
            return;
        }
        std::uint64_t target = posted;
        WaitUntil(lock, changed, Clock::now() + kDeliveryWait, [&] { return delivered >= target || finished; });
    }
};

namespace {

// The callback threads, kept for the streams to come once theirs has ended.
// Its lock is taken under the state's mutex, never the other way round.
class CallbackThreads {
public:
    static CallbackThreads& Get()
    {
        // Never destroyed, as the state is not.
        static auto* threads = new CallbackThreads;
        return *threads;
    }

    // Runs the stream on an idle thread, or on a new one; the thread's id.
    // Throws std::system_error when no thread can be started.
    std::thread::id Run(std::shared_ptr<Stream> stream)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Worker* worker = nullptr;
        if (!m_idle.empty()) {
            worker = m_idle.back();
            m_idle.pop_back();
        } else {
            auto made = std::make_unique<Worker>();
            worker = made.get();
            worker->thread = std::thread(&CallbackThreads::Loop, this, worker);
            m_workers.push_back(std::move(made));
        }
        worker->stream = std::move(stream);
        worker->busy = true;
        worker->wake.notify_one();
        return worker->thread.get_id();
    }

    // Ends every thread: those still in a stream (a callback that has not
    // returned) after a short wait are left to end on their own.
    void Stop()
    {
        std::vector<std::unique_ptr<Worker>> ending;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            for (const auto& worker : m_workers) {
                worker->quit = true;
                worker->wake.notify_one();
            }
            const auto settled = [&] {
                return std::none_of(m_workers.begin(), m_workers.end(), [](const auto& w) { return w->busy; });
            };
            m_idleChanged.wait_for(lock, std::chrono::milliseconds(100), settled);
            ending = std::move(m_workers);
            m_workers.clear();
            m_idle.clear();
        }
        for (auto& worker : ending) {
            bool busy;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                busy = worker->busy;
            }
            if (busy) {
                worker->thread.detach();             // a callback that never returns
                static_cast<void>(worker.release()); // its thread still uses it
            } else {
                worker->thread.join();
            }
        }
    }

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<Stream> stream; // to run next
        bool busy = false;              // running a stream
        bool quit = false;
        std::condition_variable wake;
    };

    void Loop(Worker* worker)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            WaitUntil(lock, worker->wake, [&] { return worker->stream != nullptr || worker->quit; });
            if (worker->stream == nullptr) {
                return;
            }
            std::shared_ptr<Stream> stream = std::move(worker->stream);
            worker->stream = nullptr;
            lock.unlock();
            // Idle again before the stream shows that it has finished, so
            // that an open right after the close finds this thread.
            Stream::Run(std::move(stream), [this, worker] {
                std::lock_guard<std::mutex> idleLock(m_mutex);
                worker->busy = false;
                m_idleChanged.notify_all();
                if (!worker->quit) {
                    m_idle.push_back(worker);
                }
            });
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_idleChanged;
    std::vector<std::unique_ptr<Worker>> m_workers;
    std::vector<Worker*> m_idle;
};

// Returns a shared reference, which keeps the stream alive if another thread closes the handle
// while this caller waits with the mutex released.
std::shared_ptr<Stream> FindStream(State& state, HWAVEIN handle)
{
    auto it = state.streams.find(handle);
    return it != state.streams.end() ? it->second : nullptr;
}

// Reads a wave format: 8- or 16-bit integer PCM, plain or extensible.
bool ReadFormat(const WAVEFORMATEX* wfx, WinSim::PcmFormat& out)
{
    WAVEFORMATEX f;
    // Copied as bytes, so the caller's pointer needs no particular alignment.
    std::memcpy(&f, wfx, sizeof f);
    if (f.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        // The size is checked before the longer structure is read; an extensible format must
        // announce at least 22 extra bytes.
        if (f.cbSize < sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX)) {
            return false;
        }
        WAVEFORMATEXTENSIBLE ext;
        std::memcpy(&ext, wfx, sizeof ext);
        // Padded samples, such as 12 valid bits in a 16-bit container, are refused.
        if (ext.SubFormat != kPcmSubFormat || ext.Samples.wValidBitsPerSample != f.wBitsPerSample) {
            return false;
        }
    } else if (f.wFormatTag != WAVE_FORMAT_PCM) {
        return false;
    }
    if ((f.wBitsPerSample != 8 && f.wBitsPerSample != 16) || f.nChannels == 0 || f.nSamplesPerSec == 0) {
        return false;
    }
    // The derived fields must agree with the basic ones: 44100 Hz, 2 channels and 16 bits need a
    // block of 4 bytes and 176400 bytes per second. The output is not written unless all checks
    // pass.
    if (f.nBlockAlign != f.nChannels * f.wBitsPerSample / 8 || f.nAvgBytesPerSec != f.nSamplesPerSec * f.nBlockAlign) {
        return false;
    }
    out = {f.nSamplesPerSec, f.nChannels, f.wBitsPerSample};
    return true;
}

// Checks the header's size and data pointer but not the buffer length, which may be 0.
bool ValidHeader(const WAVEHDR* header, UINT size)
{
    return header != nullptr && size >= sizeof(WAVEHDR) && header->lpData != nullptr;
}

// The state's mutex is held; the stream is looked up and the fault taken.
template <class F>
MMRESULT WithStream(const char* call, HWAVEIN handle, F&& body)
{
    State& state = GetState();
    std::unique_lock<std::mutex> lock(state.mutex);
    // Noted before the handle is looked up, so a call with a stale handle is recorded as well.
    state.NoteCall(call);
    auto stream = FindStream(state, handle);
    if (!stream) {
        return MMSYSERR_INVALHANDLE;
    }
    // An injected fault comes before the body checks its arguments, and so hides errors such as a
    // bad header.
    if (auto code = Fault(call, state.IndexOf(stream->device))) {
        return *code;
    }
    // The body may release the lock while it waits; the local reference to the stream keeps it
    // alive throughout.
    return body(*stream, lock);
}

// Leaves a closed stream whose callback still blocks its thread to the
// machine's reset; a thread that has finished its stream waits for the next.
void FinishThread(const std::shared_ptr<Stream>& stream, bool finished)
{
    if (finished) {
        return;
    }
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.lingering.push_back(stream);
}

} // namespace

std::shared_ptr<WaveInDevice> StreamDevice(const Stream& stream) { return stream.device; }

void State::NoteCall(const char* call)
{
    const auto onCallbackThread = [](const std::shared_ptr<Stream>& stream) { return stream->OnOwnThread(); };
    // Streams already closed count too, as their callbacks may still be running; they are no
    // longer in the handle map.
    bool fromCallback = std::any_of(lingering.begin(), lingering.end(), onCallbackThread);
    for (const auto& entry : streams) {
        fromCallback = fromCallback || onCallbackThread(entry.second);
    }
    if (fromCallback) {
        callbackThreadCalls.emplace_back(call);
    }
}

void ResetStreams()
{
    State& state = GetState();
    std::vector<std::shared_ptr<Stream>> streams;
    {
        std::unique_lock<std::mutex> lock(state.mutex);
        for (auto& entry : state.streams) {
            Stream& s = *entry.second;
            s.abandoned = true;
            s.started = false;
            s.pending.clear();
            s.queue.clear();
            s.changed.notify_all();
            streams.push_back(entry.second);
        }
        state.streams.clear();
        // A closed stream still delivers what it owes, then ends.
        streams.insert(streams.end(), state.lingering.begin(), state.lingering.end());
        state.lingering.clear();
        for (auto& stream : streams) {
            stream->changed.wait_for(lock, kDeliveryWait, [&] { return stream->finished; });
        }
    }
    // The threads end with the machine, but for those of callbacks that
    // never return.
    CallbackThreads::Get().Stop();
}

} // namespace winmm
} // namespace winsim

using namespace winsim::winmm;

// There is no way to return an error code, so any injected fault shows as zero devices.
UINT WINAPI waveInGetNumDevs()
{
    if (Fault("waveInGetNumDevs", -1)) {
        return 0;
    }
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    return static_cast<UINT>(state.waveIn.size());
}

// The id may be an open handle, the wave mapper or a device number, tried in that order. Handle
// values start far above any likely device number, so the two do not collide in practice.
MMRESULT WINAPI waveInGetDevCapsW(UINT_PTR uDeviceID, LPWAVEINCAPSW pwic, UINT cbwic)
{
    if (pwic == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    WAVEINCAPSW caps{};
    long index;
    if (auto stream = FindStream(state, reinterpret_cast<HWAVEIN>(uDeviceID))) {
        index = state.IndexOf(stream->device);
        // The handle is still open, but its device has been removed.
        if (index < 0) {
            return MMSYSERR_NODRIVER;
        }
    } else if (uDeviceID == WAVE_MAPPER) {
        // The mapper exists only while there is a device for it to map to.
        if (state.waveIn.empty()) {
            return MMSYSERR_BADDEVICEID;
        }
        if (auto code = Fault("waveInGetDevCapsW", -1)) {
            return *code;
        }
        caps.wMid = 1;
        caps.wPid = 1;
        CopyName(caps.szPname, MAXPNAMELEN, L"Sound Mapper");
        caps.dwFormats = 0x000FFFFF; // it converts: every standard format
        caps.wChannels = 2;
        // A caller with a smaller structure gets just the leading part that fits; nothing is
        // written beyond its size.
        std::memcpy(pwic, &caps, std::min<std::size_t>(cbwic, sizeof caps));
        return MMSYSERR_NOERROR;
    } else if (uDeviceID < state.waveIn.size()) {
        index = static_cast<long>(uDeviceID);
    } else {
        return MMSYSERR_BADDEVICEID;
    }
    if (auto code = Fault("waveInGetDevCapsW", index)) {
        return *code;
    }
    const WaveInDevice& device = *state.waveIn[static_cast<std::size_t>(index)];
    caps.wMid = device.config.mid;
    caps.wPid = device.config.pid;
    caps.vDriverVersion = 0x0100;
    CopyName(caps.szPname, MAXPNAMELEN, device.config.productName);
    caps.dwFormats = device.CapsFormats();
    caps.wChannels = static_cast<WORD>(device.config.channels);
    std::memcpy(pwic, &caps, std::min<std::size_t>(cbwic, sizeof caps));
    return MMSYSERR_NOERROR;
}

// The code is looked up before the buffer is checked, so an unknown code gives MMSYSERR_BADERRNUM
// even with a null buffer. Longer texts are cut to the buffer.
MMRESULT WINAPI waveInGetErrorTextW(MMRESULT mmrError, LPWSTR pszText, UINT cchText)
{
    static const struct {
        MMRESULT code;
        const wchar_t* text;
    } kTexts[] = {
        {MMSYSERR_NOERROR, L"The operation completed successfully."},
        {MMSYSERR_ERROR, L"An unspecified error occurred."},
        {MMSYSERR_BADDEVICEID, L"The device identifier is out of range."},
        {MMSYSERR_NOTENABLED, L"The driver is not enabled."},
        {MMSYSERR_ALLOCATED, L"The device is already in use by another program."},
        {MMSYSERR_INVALHANDLE, L"The device handle is invalid."},
        {MMSYSERR_NODRIVER, L"No driver is installed for the device."},
        {MMSYSERR_NOMEM, L"There is not enough memory for the operation."},
        {MMSYSERR_NOTSUPPORTED, L"The driver does not support this function."},
        {MMSYSERR_BADERRNUM, L"The error number is unknown."},
        {MMSYSERR_INVALFLAG, L"An invalid flag was passed."},
        {MMSYSERR_INVALPARAM, L"An invalid parameter was passed."},
        {MMSYSERR_HANDLEBUSY, L"The handle is in use on another thread."},
        {MMSYSERR_NODRIVERCB, L"The driver did not call back."},
        {MMSYSERR_MOREDATA, L"More data is available."},
        {WAVERR_BADFORMAT, L"The device does not take this wave format."},
        {WAVERR_STILLPLAYING, L"Buffers are still queued on the device."},
        {WAVERR_UNPREPARED, L"The wave header is not prepared."},
        {WAVERR_SYNC, L"The device is synchronous; open it with WAVE_ALLOWSYNC."},
    };
    for (const auto& entry : kTexts) {
        if (entry.code == mmrError) {
            if (pszText == nullptr || cchText == 0) {
                return MMSYSERR_INVALPARAM;
            }
            CopyName(pszText, cchText, entry.text);
            return MMSYSERR_NOERROR;
        }
    }
    return MMSYSERR_BADERRNUM;
}

MMRESULT WINAPI waveInOpen(LPHWAVEIN phwi, UINT uDeviceID, LPCWAVEFORMATEX pwfx, DWORD_PTR dwCallback,
                           DWORD_PTR dwInstance, DWORD fdwOpen)
{
    const DWORD known = WAVE_FORMAT_QUERY | WAVE_ALLOWSYNC | WAVE_MAPPED | WAVE_FORMAT_DIRECT | CALLBACK_TYPEMASK;
    if ((fdwOpen & ~known) != 0) {
        return MMSYSERR_INVALFLAG;
    }
    DWORD kind = fdwOpen & CALLBACK_TYPEMASK;
    if (kind == CALLBACK_WINDOW || kind == CALLBACK_THREAD) {
        return MMSYSERR_NOTSUPPORTED; // no message queues behind wave devices here
    }
    if (kind != CALLBACK_NULL && kind != CALLBACK_FUNCTION && kind != CALLBACK_EVENT) {
        return MMSYSERR_INVALFLAG;
    }
    bool query = (fdwOpen & WAVE_FORMAT_QUERY) != 0;
    if (pwfx == nullptr || (!query && phwi == nullptr) || (kind != CALLBACK_NULL && dwCallback == 0)) {
        return MMSYSERR_INVALPARAM;
    }

    State& state = GetState();
    std::unique_lock<std::mutex> lock(state.mutex);
    state.NoteCall("waveInOpen");
    UINT index = IsMapperId(uDeviceID) ? 0 : uDeviceID;
    if (index >= state.waveIn.size()) {
        return MMSYSERR_BADDEVICEID;
    }
    if (auto code = Fault("waveInOpen", static_cast<long>(index))) {
        return *code;
    }
    std::shared_ptr<WaveInDevice> device = state.waveIn[index];
    WinSim::PcmFormat format;
    if (!ReadFormat(pwfx, format)) {
        return WAVERR_BADFORMAT;
    }
    if ((fdwOpen & WAVE_FORMAT_DIRECT) != 0 && !device->Takes(format)) {
        return WAVERR_BADFORMAT;
    }
    if (query) {
        return MMSYSERR_NOERROR;
    }
    if (device->config.singleOpen && device->opens > 0) {
        return MMSYSERR_ALLOCATED;
    }

    auto stream = std::make_shared<Stream>();
    stream->handle = reinterpret_cast<HWAVEIN>(state.NewHandleValue());
    stream->device = device;
    stream->format = format;
    stream->blockAlign = format.channels * format.bits / 8;
    stream->deviceRate = format.rate * (1.0 + stream->device->config.clockSkewPpm * 1e-6);
    stream->callbackKind = kind;
    stream->callback = dwCallback;
    stream->instance = dwInstance;
    stream->Post(WIM_OPEN, 0);
    try {
        // The thread waits for the state's mutex, which is held until the
        // stream is complete.
        stream->threadId = CallbackThreads::Get().Run(stream);
    } catch (const std::system_error&) {
        return MMSYSERR_NOMEM;
    }
    state.streams[stream->handle] = stream;
    ++device->opens;
    *phwi = stream->handle;
    stream->WaitDelivered(lock);
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI waveInClose(HWAVEIN hwi)
{
    std::shared_ptr<Stream> closed;
    bool finished = false;
    MMRESULT result = WithStream("waveInClose", hwi, [&](Stream& s, std::unique_lock<std::mutex>& lock) -> MMRESULT {
        if (!s.queue.empty()) {
            return WAVERR_STILLPLAYING;
        }
        if (s.OnOwnThread()) {
            return MMSYSERR_HANDLEBUSY; // closing from the device's own callback
        }
        State& state = GetState();
        closed = state.streams[hwi];
        state.streams.erase(hwi);
        --s.device->opens;
        s.started = false;
        s.closing = true;
        s.Post(WIM_CLOSE, 0);
        WaitUntil(lock, s.changed, Clock::now() + kDeliveryWait, [&] { return s.finished; });
        finished = s.finished;
        return MMSYSERR_NOERROR;
    });
    if (closed) {
        FinishThread(closed, finished);
    }
    return result;
}

// Preparing just sets a flag, so doing it twice is harmless. waveInAddBuffer insists on that flag.
MMRESULT WINAPI waveInPrepareHeader(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh)
{
    return WithStream("waveInPrepareHeader", hwi, [&](Stream&, std::unique_lock<std::mutex>&) -> MMRESULT {
        if (!ValidHeader(pwh, cbwh)) {
            return MMSYSERR_INVALPARAM;
        }
        pwh->dwFlags |= WHDR_PREPARED;
        return MMSYSERR_NOERROR;
    });
}

MMRESULT WINAPI waveInUnprepareHeader(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh)
{
    return WithStream("waveInUnprepareHeader", hwi, [&](Stream&, std::unique_lock<std::mutex>&) -> MMRESULT {
        if (!ValidHeader(pwh, cbwh)) {
            return MMSYSERR_INVALPARAM;
        }
        // A buffer the device may still write to cannot be unprepared. One that was never prepared
        // passes without complaint.
        if ((pwh->dwFlags & WHDR_INQUEUE) != 0) {
            return WAVERR_STILLPLAYING;
        }
        pwh->dwFlags &= ~static_cast<DWORD>(WHDR_PREPARED);
        return MMSYSERR_NOERROR;
    });
}

MMRESULT WINAPI waveInAddBuffer(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh)
{
    return WithStream("waveInAddBuffer", hwi, [&](Stream& s, std::unique_lock<std::mutex>&) -> MMRESULT {
        if (!ValidHeader(pwh, cbwh)) {
            return MMSYSERR_INVALPARAM;
        }
        if ((pwh->dwFlags & WHDR_PREPARED) == 0) {
            return WAVERR_UNPREPARED;
        }
        // The same header must not be queued twice, or it would be completed twice.
        if ((pwh->dwFlags & WHDR_INQUEUE) != 0) {
            return WAVERR_STILLPLAYING;
        }
        if (!s.device->present) {
            return MMSYSERR_NODRIVER;
        }
        s.Advance(Clock::now()); // what was heard before this buffer came is not in it
        pwh->dwFlags = (pwh->dwFlags & ~static_cast<DWORD>(WHDR_DONE)) | WHDR_INQUEUE;
        // Recording starts again at the beginning of the buffer, also when it comes back from an
        // earlier round.
        pwh->dwBytesRecorded = 0;
        s.queue.push_back(pwh);
        // The thread may be asleep without a deadline because nothing was queued; it must wake to
        // compute when this buffer is due.
        s.changed.notify_all();
        return MMSYSERR_NOERROR;
    });
}

MMRESULT WINAPI waveInStart(HWAVEIN hwi)
{
    return WithStream("waveInStart", hwi, [&](Stream& s, std::unique_lock<std::mutex>&) -> MMRESULT {
        if (!s.device->present) {
            return MMSYSERR_NODRIVER;
        }
        // Starting a running stream changes nothing; setting the anchor again would shift the
        // frame count.
        if (!s.started) {
            s.started = true;
            s.startTime = Clock::now();
            // The count goes on where it stopped: after a stop at frame 5000 the next start
            // resumes the signal at 5000, and the pause is not counted.
            s.startFrame = s.frame;
            s.changed.notify_all();
        }
        return MMSYSERR_NOERROR;
    });
}

MMRESULT WINAPI waveInStop(HWAVEIN hwi)
{
    return WithStream("waveInStop", hwi, [&](Stream& s, std::unique_lock<std::mutex>& lock) -> MMRESULT {
        if (!s.device->present) {
            return MMSYSERR_NODRIVER;
        }
        if (s.started) {
            // Must come before started is cleared, since Advance does nothing on a stopped stream
            // and the last stretch would be lost.
            s.Advance(Clock::now());
            s.started = false;
            // The buffer being recorded comes back with what it holds; the
            // empty ones stay queued.
            if (!s.queue.empty() && s.queue.front()->dwBytesRecorded > 0) {
                s.Complete(s.queue.front());
            }
            s.WaitDelivered(lock);
        }
        return MMSYSERR_NOERROR;
    });
}

// Works on a removed device too, so a program can get its buffers back and then close the handle.
MMRESULT WINAPI waveInReset(HWAVEIN hwi)
{
    return WithStream("waveInReset", hwi, [&](Stream& s, std::unique_lock<std::mutex>& lock) -> MMRESULT {
        s.Advance(Clock::now());
        s.started = false;
        // Returns all buffers, oldest first; an untouched one comes back with 0 bytes recorded.
        while (!s.queue.empty()) {
            s.Complete(s.queue.front());
        }
        s.WaitDelivered(lock);
        return MMSYSERR_NOERROR;
    });
}

MMRESULT WINAPI waveInGetID(HWAVEIN hwi, LPUINT puDeviceID)
{
    return WithStream("waveInGetID", hwi, [&](Stream& s, std::unique_lock<std::mutex>&) -> MMRESULT {
        if (puDeviceID == nullptr) {
            return MMSYSERR_INVALPARAM;
        }
        // Looked up at each call, because a device's number is its position in the list and not a
        // property of the stream.
        int index = GetState().IndexOf(s.device);
        if (index < 0) {
            return MMSYSERR_NODRIVER;
        }
        *puDeviceID = static_cast<UINT>(index);
        return MMSYSERR_NOERROR;
    });
}

// Takes either an open handle or a device number cast to one, which is why it does its own lookup
// instead of using WithStream.
MMRESULT WINAPI waveInMessage(HWAVEIN hwi, UINT uMsg, DWORD_PTR dw1, DWORD_PTR dw2)
{
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    long index;
    if (auto stream = FindStream(state, hwi)) {
        index = state.IndexOf(stream->device);
        if (index < 0) {
            return MMSYSERR_NODRIVER;
        }
    } else if (reinterpret_cast<UINT_PTR>(hwi) < state.waveIn.size()) {
        index = static_cast<long>(reinterpret_cast<UINT_PTR>(hwi));
    } else {
        return MMSYSERR_BADDEVICEID;
    }
    if (auto code = Fault("waveInMessage", index)) {
        return *code;
    }
    const std::wstring& path = state.waveIn[static_cast<std::size_t>(index)]->config.interfacePath;
    // In bytes and with the terminator included; this is both the size reported and the least the
    // buffer must have.
    const ULONG bytes = static_cast<ULONG>((path.size() + 1) * sizeof(WCHAR));
    switch (uMsg) {
    case DRV_QUERYDEVICEINTERFACESIZE:
        if (dw1 == 0) {
            return MMSYSERR_INVALPARAM;
        }
        *reinterpret_cast<ULONG*>(dw1) = bytes;
        return MMSYSERR_NOERROR;
    case DRV_QUERYDEVICEINTERFACE:
        // The second parameter is the buffer size in bytes. A buffer that is too small is refused
        // and nothing is written.
        if (dw1 == 0 || dw2 < bytes) {
            return MMSYSERR_INVALPARAM;
        }
        std::copy(path.begin(), path.end(), reinterpret_cast<WCHAR*>(dw1));
        reinterpret_cast<WCHAR*>(dw1)[path.size()] = L'\0';
        return MMSYSERR_NOERROR;
    default:
        return MMSYSERR_NOTSUPPORTED;
    }
}

// As for wave input, an injected fault can show only as zero devices.
UINT WINAPI waveOutGetNumDevs()
{
    if (Fault("waveOutGetNumDevs", -1)) {
        return 0;
    }
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    return static_cast<UINT>(state.waveOut.size());
}

MMRESULT WINAPI waveOutGetDevCapsW(UINT_PTR uDeviceID, LPWAVEOUTCAPSW pwoc, UINT cbwoc)
{
    if (pwoc == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    // Only plain device numbers are taken here; the mapper's id is out of range like any other
    // large number.
    if (uDeviceID >= state.waveOut.size()) {
        return MMSYSERR_BADDEVICEID;
    }
    if (auto code = Fault("waveOutGetDevCapsW", static_cast<long>(uDeviceID))) {
        return *code;
    }
    const WinSim::WaveOutDeviceConfig& device = state.waveOut[uDeviceID];
    WAVEOUTCAPSW caps{};
    caps.wMid = device.mid;
    caps.wPid = device.pid;
    caps.vDriverVersion = 0x0100;
    CopyName(caps.szPname, MAXPNAMELEN, device.productName);
    caps.dwFormats = device.formats;
    caps.wChannels = static_cast<WORD>(device.channels);
    caps.dwSupport = WAVECAPS_VOLUME | WAVECAPS_LRVOLUME;
    // Never writes more than the caller's structure holds.
    std::memcpy(pwoc, &caps, std::min<std::size_t>(cbwoc, sizeof caps));
    return MMSYSERR_NOERROR;
}

// ---- read-backs of the control surface ----

namespace WinSim {

namespace {

// The caller must hold the state's mutex. Streams are visited in handle order, which is the order
// of opening as handle values rise. A device number out of range visits none, so the callers
// report 0, false or an empty id.
template <class F>
void ForStreamsOf(unsigned device, F&& f)
{
    State& state = GetState();
    if (device >= state.waveIn.size()) {
        return;
    }
    const auto& d = state.waveIn[device];
    for (const auto& entry : state.streams) {
        if (entry.second->device == d) {
            f(*entry.second);
        }
    }
}

} // namespace

// Counts handles in the map; a closed stream whose callback still blocks is no longer included.
int OpenWaveInHandles(unsigned device)
{
    std::lock_guard<std::mutex> lock(GetState().mutex);
    int n = 0;
    ForStreamsOf(device, [&](const Stream&) { ++n; });
    return n;
}

// Returns a copy made under the lock, so the caller can read it while callbacks add to the list.
std::vector<std::string> WaveCallsFromCallbacks()
{
    std::lock_guard<std::mutex> lock(GetState().mutex);
    return GetState().callbackThreadCalls;
}

// Buffers already completed are not counted, even if their WIM_DATA has yet to be delivered.
int QueuedBuffers(unsigned device)
{
    std::lock_guard<std::mutex> lock(GetState().mutex);
    int n = 0;
    ForStreamsOf(device, [&](const Stream& s) { n += static_cast<int>(s.queue.size()); });
    return n;
}

// True if at least one of the device's open streams is running.
bool IsStarted(unsigned device)
{
    std::lock_guard<std::mutex> lock(GetState().mutex);
    bool started = false;
    ForStreamsOf(device, [&](const Stream& s) { started = started || s.started; });
    return started;
}

// With several handles open, the one opened first decides; with none, the id is the default one
// that belongs to no thread.
std::thread::id CallbackThread(unsigned device)
{
    std::lock_guard<std::mutex> lock(GetState().mutex);
    std::thread::id id;
    bool found = false;
    ForStreamsOf(device, [&](const Stream& s) {
        if (!found) {
            id = s.threadId;
            found = true;
        }
    });
    return id;
}

int OpenMixerHandles(unsigned device)
{
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (device >= state.waveIn.size()) {
        return 0;
    }
    int n = 0;
    for (const auto& entry : state.mixers) {
        // Compares the device itself, so mixer handles stay with their device when the numbering
        // shifts.
        n += entry.second == state.waveIn[device] ? 1 : 0;
    }
    return n;
}

} // namespace WinSim
