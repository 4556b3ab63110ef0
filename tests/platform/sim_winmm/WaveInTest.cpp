// The wave-in rules of the simulated machine that programs lean on and that
// are easy to get wrong: which formats open directly, single-open devices,
// the header state rules, and buffers that complete on the device's own
// callback thread, in order, with the device's signal in them.
#include <WinSim/Control.h>
#include <WinSim/WinMM.h>

#include <winsim/mmsystem.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The block align and byte rate are worked out here, so a format from this helper agrees with
// itself. Pcm(44100, 2, 16) gives a block align of 4 and 176400 bytes per second. A test that
// wants a contradiction has to overwrite a field afterwards.
WAVEFORMATEX Pcm(unsigned rate, unsigned channels, unsigned bits)
{
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = static_cast<WORD>(channels);
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = static_cast<WORD>(bits);
    // Multiply before dividing: this is the size of one frame in bytes, 1 for 8-bit mono and 4 for
    // 16-bit stereo. The byte rate below is built on it, so it must be set first.
    f.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    return f;
}

// Starts from the plain PCM layout and changes only what the longer structure needs, so block
// align and byte rate stay those of Pcm. Callers pass the address of `Format`; the tag and
// `cbSize` are what tell waveInOpen that more fields follow.
WAVEFORMATEXTENSIBLE Extensible(unsigned rate, unsigned channels, unsigned bits, const GUID& subFormat)
{
    WAVEFORMATEXTENSIBLE f{};
    f.Format = Pcm(rate, channels, bits);
    f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    // The bytes that follow the WAVEFORMATEX part: 2 for the samples union, 4 for the channel mask
    // and 16 for the sub-format GUID.
    f.Format.cbSize = 22;
    f.Samples.wValidBitsPerSample = static_cast<WORD>(bits);
    // Only two channels get the stereo mask and any other count gets the mono one, so callers keep
    // to 1 or 2 channels.
    f.dwChannelMask = channels == 2 ? KSAUDIO_SPEAKER_STEREO : KSAUDIO_SPEAKER_MONO;
    f.SubFormat = subFormat;
    return f;
}

// The two sub-formats differ only in their first field, which carries the classic format tag: 1
// for PCM, 3 for IEEE float.
constexpr GUID kPcm = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr GUID kFloat = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// Collects what a device's callback receives.
struct Recorder {
    struct Call {
        HWAVEIN handle;
        UINT msg;
        DWORD_PTR instance;
        // Holds the message's first parameter whatever the message was; it points to a buffer
        // header only when `msg` is WIM_DATA.
        WAVEHDR* header;
        // Taken inside the callback, so a test can compare it with the thread the simulator names
        // as the device's own.
        std::thread::id thread;
    };

    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<Call> calls;

    // Static, because waveInOpen takes a plain function pointer; the recorder comes back through
    // the instance value that Open passed in. The recorder must therefore outlive the last message
    // of its handle, WIM_CLOSE included.
    static void CALLBACK Proc(HWAVEIN hwi, UINT msg, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR)
    {
        auto* self = reinterpret_cast<Recorder*>(instance);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->calls.push_back({hwi, msg, instance, reinterpret_cast<WAVEHDR*>(param1), std::this_thread::get_id()});
        // Wakes the waiter for open and close messages too. That does no harm, since WaitForData
        // counts the data messages again on each wake-up.
        self->arrived.notify_all();
    }

    // Returns a copy in order of arrival, so the caller can walk it without the lock even if the
    // device thread is still appending. It takes the mutex itself and must not be called by a
    // thread that already holds it.
    std::vector<Call> Data()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Call> data;
        for (const Call& c : calls) {
            if (c.msg == WIM_DATA) {
                data.push_back(c);
            }
        }
        return data;
    }

    // Waits (generously) until `count` buffers came back.
    bool WaitForData(std::size_t count, std::chrono::milliseconds limit = 10000ms)
    {
        // The count covers the recorder's whole life, not just the time since this call: if three
        // buffers are already back, waiting for 3 returns true at once. On timeout the result is
        // false, and the lock is released while waiting so that Proc can append.
        std::unique_lock<std::mutex> lock(mutex);
        return arrived.wait_for(lock, limit, [&] {
            std::size_t n = 0;
            for (const Call& c : calls) {
                n += c.msg == WIM_DATA ? 1 : 0;
            }
            return n >= count;
        });
    }
};

// Opens with the recorder as callback instance. The direct flag is on by default, so a format the
// device does not have fails instead of being converted; a caller that passes its own `flags`
// replaces it.
MMRESULT Open(HWAVEIN* handle, UINT device, const WAVEFORMATEX& format, Recorder* recorder,
              DWORD flags = WAVE_FORMAT_DIRECT)
{
    return waveInOpen(handle, device, &format, reinterpret_cast<DWORD_PTR>(&Recorder::Proc),
                      reinterpret_cast<DWORD_PTR>(recorder), CALLBACK_FUNCTION | flags);
}

// Prepared buffers of `bytes` each, owned by the test.
struct Buffers {
    // Each header points into one of these blocks, and the device keeps the addresses of both
    // while a buffer is queued. Neither vector may grow or shrink after construction, and the
    // object must live until the device has given the buffers back.
    std::vector<std::vector<char>> data;
    std::vector<WAVEHDR> headers;

    // Sizing `headers` in the initializer list zeroes each WAVEHDR, so preparing starts from clear
    // flags and a recorded count of 0.
    Buffers(HWAVEIN handle, std::size_t count, DWORD bytes) : data(count, std::vector<char>(bytes)), headers(count)
    {
        for (std::size_t i = 0; i < count; ++i) {
            headers[i].lpData = data[i].data();
            headers[i].dwBufferLength = bytes;
            // A constructor cannot use the ASSERT macros, because they return from the function; a
            // failure here is reported and the test carries on.
            EXPECT_EQ(MMSYSERR_NOERROR, waveInPrepareHeader(handle, &headers[i], sizeof(WAVEHDR)));
        }
    }

    // The order of the loop is the order in which the device fills the buffers. A failed ASSERT
    // leaves only this function, not the test that called it.
    void AddAll(HWAVEIN handle)
    {
        for (auto& h : headers) {
            ASSERT_EQ(MMSYSERR_NOERROR, waveInAddBuffer(handle, &h, sizeof(WAVEHDR)));
        }
    }

    // `index` counts 16-bit samples, not bytes: Sample(1, 3) reads bytes 6 and 7 of the second
    // buffer. The bytes are copied out because the storage is a char array. There is no range
    // check, so callers stay below dwBytesRecorded / 2.
    std::int16_t Sample(std::size_t buffer, std::size_t index) const
    {
        std::int16_t s;
        std::memcpy(&s, data[buffer].data() + index * sizeof s, sizeof s);
        return s;
    }
};

// A ramp that never repeats within a test, so a sample tells its frame.
double Ramp(std::uint64_t frame) { return static_cast<double>(frame % 30000) / 32767.0; }
// The 16-bit value expected for a frame: Ramp divides by 32767, and scaling back by the same
// number gives the integer again. Frame 837 gives 837 and frame 30001 gives 1. The modulus keeps
// values under 32767, so the cast cannot overflow.
std::int16_t RampSample(std::uint64_t frame) { return static_cast<std::int16_t>(frame % 30000); }

// The value depends on the frame number alone and the other two arguments are ignored, so a
// recorded sample shows exactly where in the signal it was taken.
WinSim::Signal RampSignal()
{
    return WinSim::Signal::Custom([](unsigned, std::uint64_t frame, unsigned) { return Ramp(frame); });
}

// Asks with WAVE_FORMAT_QUERY throughout, so formats are judged without a handle or a callback.
// The device has three native formats: 11025 Hz mono 16-bit and 44100 Hz stereo 16-bit from the
// flags, and 8000 Hz mono 8-bit added by hand.
TEST(WaveInFormats, DirectOpensOnlyNativeFormats)
{
    WinSim::WaveInBuilder(L"Direct Device").Formats(WAVE_FORMAT_1M16 | WAVE_FORMAT_4S16).Format(8000, 1, 8).Add();

    WAVEINCAPSW caps{};
    ASSERT_EQ(MMSYSERR_NOERROR, waveInGetDevCapsW(0, &caps, sizeof caps));
    EXPECT_STREQ(L"Direct Device", caps.szPname);
    // The 8000 Hz format is native as well but has no WAVE_FORMAT_ bit, so the capabilities show
    // just the two flags.
    EXPECT_EQ(static_cast<DWORD>(WAVE_FORMAT_1M16 | WAVE_FORMAT_4S16), caps.dwFormats);

    WAVEFORMATEX oddAlign = Pcm(44100, 2, 16);
    // A 16-bit stereo frame takes 4 bytes, so 2 contradicts the other fields. Its case below runs
    // without the direct flag, which shows that conversion does not rescue a malformed format.
    oddAlign.nBlockAlign = 2;
    // The foreign formats each keep part of a native one, such as the rate without the channels,
    // so matching on a single field would not pass. The 22050 Hz format appears twice, and only
    // the direct flag decides between refusal and success.
    const struct {
        const char* what;
        WAVEFORMATEX format;
        DWORD flags;
        MMRESULT expected;
    } cases[] = {
        {"native 11025 mono", Pcm(11025, 1, 16), WAVE_FORMAT_DIRECT, MMSYSERR_NOERROR},
        {"native 44100 stereo", Pcm(44100, 2, 16), WAVE_FORMAT_DIRECT, MMSYSERR_NOERROR},
        {"native 8000 8-bit", Pcm(8000, 1, 8), WAVE_FORMAT_DIRECT, MMSYSERR_NOERROR},
        {"foreign rate", Pcm(22050, 1, 16), WAVE_FORMAT_DIRECT, WAVERR_BADFORMAT},
        {"native rate, other channels", Pcm(44100, 1, 16), WAVE_FORMAT_DIRECT, WAVERR_BADFORMAT},
        {"native rate, other bits", Pcm(11025, 1, 8), WAVE_FORMAT_DIRECT, WAVERR_BADFORMAT},
        {"converted when not direct", Pcm(22050, 1, 16), 0, MMSYSERR_NOERROR},
        {"inconsistent block align", oddAlign, 0, WAVERR_BADFORMAT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.expected, waveInOpen(nullptr, 0, &c.format, 0, 0, WAVE_FORMAT_QUERY | c.flags));
    }
    EXPECT_EQ(0, WinSim::OpenWaveInHandles(0)) << "a query opens nothing";

    // The extensible form of a native PCM format counts as that format. The two that follow change
    // one thing each: the float sub-format keeps all the numbers and is refused, and 48000 Hz
    // keeps the sub-format and is refused.
    WAVEFORMATEXTENSIBLE ext = Extensible(44100, 2, 16, kPcm);
    EXPECT_EQ(MMSYSERR_NOERROR, waveInOpen(nullptr, 0, &ext.Format, 0, 0, WAVE_FORMAT_QUERY | WAVE_FORMAT_DIRECT));
    WAVEFORMATEXTENSIBLE floats = Extensible(44100, 2, 16, kFloat);
    EXPECT_EQ(WAVERR_BADFORMAT, waveInOpen(nullptr, 0, &floats.Format, 0, 0, WAVE_FORMAT_QUERY | WAVE_FORMAT_DIRECT));
    WAVEFORMATEXTENSIBLE foreign = Extensible(48000, 2, 16, kPcm);
    EXPECT_EQ(WAVERR_BADFORMAT, waveInOpen(nullptr, 0, &foreign.Format, 0, 0, WAVE_FORMAT_QUERY | WAVE_FORMAT_DIRECT));
}

// Checks that a real open judges formats as a query does, and that the open-handle count follows:
// a refused open leaves it at 0, a successful one makes it 1, and close brings it back.
TEST(WaveInOpenThreads, RealOpensFollowTheFormatRules)
{
    WinSim::WaveInBuilder(L"Only 44k").Formats(WAVE_FORMAT_4S16).Add();
    Recorder recorder;
    HWAVEIN handle = nullptr;
    EXPECT_EQ(WAVERR_BADFORMAT, Open(&handle, 0, Pcm(48000, 2, 16), &recorder));
    EXPECT_EQ(0, WinSim::OpenWaveInHandles(0));
    ASSERT_EQ(MMSYSERR_NOERROR, Open(&handle, 0, Pcm(44100, 2, 16), &recorder));
    EXPECT_EQ(1, WinSim::OpenWaveInHandles(0));
    EXPECT_EQ(MMSYSERR_NOERROR, waveInClose(handle));
    EXPECT_EQ(0, WinSim::OpenWaveInHandles(0));
    EXPECT_EQ(MMSYSERR_INVALHANDLE, waveInClose(handle)) << "a closed handle is gone";
}

TEST(WaveInOpenThreads, SingleOpenDeviceRefusesTheSecondOpen)
{
    // Devices are numbered in the order they are added: the single-open one is 0 and the shared
    // one is 1.
    WinSim::WaveInBuilder(L"Exclusive").SingleOpen().Add();
    WinSim::WaveInBuilder(L"Shared").Add();
    const WAVEFORMATEX format = Pcm(11025, 1, 16);
    Recorder recorder;

    HWAVEIN first = nullptr;
    HWAVEIN second = nullptr;
    ASSERT_EQ(MMSYSERR_NOERROR, Open(&first, 0, format, &recorder));
    // The format is one the device accepts, so the refusal comes from the handle already open and
    // not from the format.
    EXPECT_EQ(MMSYSERR_ALLOCATED, Open(&second, 0, format, &recorder));
    EXPECT_EQ(MMSYSERR_NOERROR, waveInOpen(nullptr, 0, &format, 0, 0, WAVE_FORMAT_QUERY | WAVE_FORMAT_DIRECT))
        << "a query does not need the device";
    ASSERT_EQ(MMSYSERR_NOERROR, waveInClose(first));
    ASSERT_EQ(MMSYSERR_NOERROR, Open(&second, 0, format, &recorder)) << "free again after close";
    EXPECT_EQ(MMSYSERR_NOERROR, waveInClose(second));

    HWAVEIN a = nullptr;
    HWAVEIN b = nullptr;
    ASSERT_EQ(MMSYSERR_NOERROR, Open(&a, 1, format, &recorder));
    ASSERT_EQ(MMSYSERR_NOERROR, Open(&b, 1, format, &recorder));
    // Without SingleOpen the same device gives out two separate handles, and each needs its own
    // close.
    EXPECT_EQ(2, WinSim::OpenWaveInHandles(1));
    EXPECT_NE(a, b);
    EXPECT_EQ(MMSYSERR_NOERROR, waveInClose(a));
    EXPECT_EQ(MMSYSERR_NOERROR, waveInClose(b));
}

TEST(WaveInOpenThreads, MapperBadIdsAndInjectedFaults)
{
    WinSim::WaveInBuilder(L"First").Add();
    WinSim::WaveInBuilder(L"Second").Add();
    const WAVEFORMATEX format = Pcm(11025, 1, 16);
    Recorder recorder;
    HWAVEIN handle = nullptr;

    // Two devices exist, so 0 and 1 are valid and 2 is the first number out of range.
    EXPECT_EQ(MMSYSERR_BADDEVICEID, Open(&handle, 2, format, &recorder));
    // The mapper has two spellings: WAVE_MAPPER, which is all 32 bits set, and the 16-bit form
    // 0xFFFF. Both must be accepted.
    for (UINT mapper : {WAVE_MAPPER, 0xFFFFu}) {
        ASSERT_EQ(MMSYSERR_NOERROR, Open(&handle, mapper, format, &recorder));
        // No device here has number 99, so reading 0 afterwards proves that waveInGetID wrote the
        // value.
        UINT id = 99;
        EXPECT_EQ(MMSYSERR_NOERROR, waveInGetID(handle, &id));
        EXPECT_EQ(0u, id) << "the mapper uses device 0";
        EXPECT_EQ(MMSYSERR_NOERROR, waveInClose(handle));
    }

    // The last argument limits the fault to device 1 and the one before it to a single hit.
    // Opening device 0 in between neither fails nor uses the fault up.
    WinSim::FailCall("waveInOpen", MMSYSERR_NOMEM, 1, "1");
    EXPECT_EQ(MMSYSERR_NOERROR, Open(&handle, 0, format, &recorder)) << "the fault is for device 1 only";
    EXPECT_EQ(MMSYSERR_NOERROR, waveInClose(handle));
    EXPECT_EQ(MMSYSERR_NOMEM, Open(&handle, 1, format, &recorder));
    EXPECT_EQ(0, WinSim::OpenWaveInHandles(1));
    ASSERT_EQ(MMSYSERR_NOERROR, Open(&handle, 1, format, &recorder)) << "the fault was used up";
    EXPECT_EQ(MMSYSERR_NOERROR, waveInClose(handle));
}

// Takes one header through its whole life: unprepared, prepared, queued, done, unprepared. At each
// stage the calls that do not fit are tried, and they must fail without changing the state. The
// device is never started, so the buffer can come back only through reset.
TEST(WaveInStateThreads, HeadersFollowTheStateRules)
{
    WinSim::WaveInBuilder(L"Device").Add();
    Recorder recorder;
    HWAVEIN handle = nullptr;
    ASSERT_EQ(MMSYSERR_NOERROR, Open(&handle, 0, Pcm(11025, 1, 16), &recorder));

    std::vector<char> data(2205);
    WAVEHDR header{};
    header.lpData = data.data();
    header.dwBufferLength = static_cast<DWORD>(data.size());
    EXPECT_EQ(WAVERR_UNPREPARED, waveInAddBuffer(handle, &header, sizeof header));
    // One byte short of a WAVEHDR: the size is checked, and the header stays unprepared for the
    // proper call after it.
    EXPECT_EQ(MMSYSERR_INVALPARAM, waveInPrepareHeader(handle, &header, sizeof header - 1));
    ASSERT_EQ(MMSYSERR_NOERROR, waveInPrepareHeader(handle, &header, sizeof header));
    EXPECT_EQ(static_cast<DWORD>(WHDR_PREPARED), header.dwFlags);
    ASSERT_EQ(MMSYSERR_NOERROR, waveInAddBuffer(handle, &header, sizeof header));
    EXPECT_EQ(static_cast<DWORD>(WHDR_PREPARED | WHDR_INQUEUE), header.dwFlags);
    EXPECT_EQ(1, WinSim::QueuedBuffers(0));

    // While the header is queued it can be neither added again nor unprepared, and the handle
    // cannot be closed. The open count after these calls shows that the refused close left the
    // handle usable.
    EXPECT_EQ(WAVERR_STILLPLAYING, waveInAddBuffer(handle, &header, sizeof header));
    EXPECT_EQ(WAVERR_STILLPLAYING, waveInUnprepareHeader(handle, &header, sizeof header));
    EXPECT_EQ(WAVERR_STILLPLAYING, waveInClose(handle));
    EXPECT_EQ(1, WinSim::OpenWaveInHandles(0));

    ASSERT_EQ(MMSYSERR_NOERROR, waveInReset(handle));
    // Reset turns INQUEUE into DONE and leaves PREPARED set, so the header could be queued again
    // without a new prepare.
    EXPECT_EQ(static_cast<DWORD>(WHDR_PREPARED | WHDR_DONE), header.dwFlags);
    EXPECT_EQ(0u, header.dwBytesRecorded) << "never started: nothing recorded";
    EXPECT_EQ(0, WinSim::QueuedBuffers(0));
    EXPECT_EQ(MMSYSERR_NOERROR, waveInUnprepareHeader(handle, &header, sizeof header));
    EXPECT_EQ(0u, header.dwFlags & WHDR_PREPARED);
    EXPECT_EQ(MMSYSERR_NOERROR, waveInClose(handle));

    std::vector<Recorder::Call> calls = recorder.calls;
    // Open, the one returned buffer, and close. The refused calls above must not have produced
    // messages of their own.
    ASSERT_EQ(3u, calls.size());
    EXPECT_EQ(static_cast<UINT>(WIM_OPEN), calls[0].msg);
    EXPECT_EQ(static_cast<UINT>(WIM_DATA), calls[1].msg);
    EXPECT_EQ(&header, calls[1].header);
    EXPECT_EQ(static_cast<UINT>(WIM_CLOSE), calls[2].msg);
}

// Follows three short buffers from queue to callback and checks order, thread, flags, length and
// content. The content check runs across buffer borders, so a frame lost or repeated between two
// buffers would show.
TEST(WaveInThreads, BuffersCompleteOnTheDeviceThreadInOrderWithTheSignal)
{
    // Formats(0) takes away the standard formats, leaving 8000 Hz mono 16-bit as the only one that
    // opens directly.
    WinSim::WaveInBuilder(L"Ramp").Formats(0).Format(8000, 1, 16).Sound(RampSignal()).Add();
    Recorder recorder;
    HWAVEIN handle = nullptr;
    ASSERT_EQ(MMSYSERR_NOERROR, Open(&handle, 0, Pcm(8000, 1, 16), &recorder));
    const DWORD frames = 400; // 50 ms each
    Buffers buffers(handle, 3, frames * 2);
    buffers.AddAll(handle);

    // Read before the start, so the measured span covers the whole recording. Three buffers of 400
    // frames at 8000 Hz last 150 ms; the 120 ms bound leaves room for coarse timing.
    auto begin = std::chrono::steady_clock::now();
    ASSERT_EQ(MMSYSERR_NOERROR, waveInStart(handle));
    EXPECT_TRUE(WinSim::IsStarted(0));
    ASSERT_TRUE(recorder.WaitForData(3));
    auto elapsed = std::chrono::steady_clock::now() - begin;
    EXPECT_GE(elapsed, 120ms) << "150 ms of audio cannot arrive much sooner";

    // Kept in a variable because it is compared again after the handle has been closed.
    std::thread::id deviceThread = WinSim::CallbackThread(0);
    EXPECT_NE(std::thread::id(), deviceThread);
    EXPECT_NE(std::this_thread::get_id(), deviceThread);

    std::vector<Recorder::Call> data = recorder.Data();
    ASSERT_EQ(3u, data.size());
    for (std::size_t b = 0; b < 3; ++b) {
        SCOPED_TRACE(b);
        EXPECT_EQ(&buffers.headers[b], data[b].header) << "buffers come back in the order they were added";
        EXPECT_EQ(deviceThread, data[b].thread);
        EXPECT_EQ(handle, data[b].handle);
        EXPECT_EQ(reinterpret_cast<DWORD_PTR>(&recorder), data[b].instance);
        EXPECT_EQ(frames * 2, buffers.headers[b].dwBytesRecorded);
        EXPECT_EQ(static_cast<DWORD>(WHDR_DONE | WHDR_PREPARED), buffers.headers[b].dwFlags);
        for (std::size_t i = 0; i < frames; i += 37) {
            // Frames count on from buffer to buffer: sample 37 of the third buffer is frame 2 *
            // 400 + 37 = 837.
            ASSERT_EQ(RampSample(b * frames + i), buffers.Sample(b, i)) << "sample " << i;
        }
    }
    EXPECT_EQ(0, WinSim::QueuedBuffers(0));

    ASSERT_EQ(MMSYSERR_NOERROR, waveInReset(handle));
    ASSERT_EQ(MMSYSERR_NOERROR, waveInClose(handle));
    // `calls` is read directly from here on, so its mutex is held. Calling Data() inside this
    // scope would lock the same mutex twice.
    std::lock_guard<std::mutex> lock(recorder.mutex);
    ASSERT_FALSE(recorder.calls.empty());
    EXPECT_EQ(static_cast<UINT>(WIM_OPEN), recorder.calls.front().msg);
    EXPECT_EQ(static_cast<UINT>(WIM_CLOSE), recorder.calls.back().msg);
    // The open and close messages must come from the device thread as well, not from the thread
    // that called waveInOpen or waveInClose.
    for (const auto& c : recorder.calls) {
        EXPECT_EQ(deviceThread, c.thread) << "message " << c.msg;
    }
}

TEST(WaveInThreads, ResetReturnsThePartFilledBufferAndTheRestEmpty)
{
    WinSim::WaveInBuilder(L"Ramp").Formats(0).Format(8000, 1, 16).Sound(RampSignal()).Add();
    Recorder recorder;
    HWAVEIN handle = nullptr;
    ASSERT_EQ(MMSYSERR_NOERROR, Open(&handle, 0, Pcm(8000, 1, 16), &recorder));
    const DWORD bytes = 8000 * 2 * 10; // ten seconds: none fills during the test
    Buffers buffers(handle, 3, bytes);
    buffers.AddAll(handle);
    ASSERT_EQ(MMSYSERR_NOERROR, waveInStart(handle));
    // At 8000 frames a second this records about 1600 frames, or 3200 bytes of the 160000 in the
    // first buffer. The checks ask only for more than nothing and less than full, so a slow
    // machine does not fail them.
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(MMSYSERR_NOERROR, waveInReset(handle));

    EXPECT_FALSE(WinSim::IsStarted(0));
    EXPECT_EQ(0, WinSim::QueuedBuffers(0));
    const WAVEHDR& first = buffers.headers[0];
    EXPECT_GT(first.dwBytesRecorded, 0u);
    EXPECT_LT(first.dwBytesRecorded, bytes);
    EXPECT_EQ(0u, first.dwBytesRecorded % 2) << "whole frames only";
    for (std::size_t i = 0; i < first.dwBytesRecorded / 2; i += 53) {
        // A part-filled buffer holds the signal from frame 0 without a gap, so index and frame
        // number are the same here.
        ASSERT_EQ(RampSample(i), buffers.Sample(0, i)) << "sample " << i;
    }
    for (const WAVEHDR& h : buffers.headers) {
        EXPECT_EQ(static_cast<DWORD>(WHDR_DONE | WHDR_PREPARED), h.dwFlags);
    }
    EXPECT_EQ(0u, buffers.headers[1].dwBytesRecorded);
    EXPECT_EQ(0u, buffers.headers[2].dwBytesRecorded);

    // There is no WaitForData on purpose: the callbacks must already have run when waveInReset
    // returns. The part-filled buffer comes first and the empty ones follow in queue order.
    std::vector<Recorder::Call> data = recorder.Data();
    ASSERT_EQ(3u, data.size()) << "every buffer came back before reset returned";
    for (std::size_t b = 0; b < 3; ++b) {
        EXPECT_EQ(&buffers.headers[b], data[b].header);
    }
    for (auto& h : buffers.headers) {
        EXPECT_EQ(MMSYSERR_NOERROR, waveInUnprepareHeader(handle, &h, sizeof h));
    }
    EXPECT_EQ(MMSYSERR_NOERROR, waveInClose(handle));
}

// The skew is in parts per million, so the three passes record at 7600, 8000 and 8400 frames a
// second. Since sleeps are inexact, the frame count is checked against measured times and not
// against the nominal 700 ms.
TEST(WaveInThreads, SkewedDeviceClockRecordsRateTimesOnePlusSkewFramesPerSecond)
{
    for (double ppm : {-50000.0, 0.0, 50000.0}) {
        SCOPED_TRACE(ppm);
        // Clears the machine for each pass; otherwise the device of the pass before would still be
        // number 0 and the new one would not be the one opened.
        WinSim::Reset();
        WinSim::WaveInBuilder(L"Ramp").Formats(0).Format(8000, 1, 16).Sound(RampSignal()).ClockSkew(ppm).Add();
        Recorder recorder;
        HWAVEIN handle = nullptr;
        ASSERT_EQ(MMSYSERR_NOERROR, Open(&handle, 0, Pcm(8000, 1, 16), &recorder));
        Buffers buffers(handle, 1, 8000 * 2 * 10); // fills in no less than nine seconds
        buffers.AddAll(handle);
        // Clock readings on both sides of start and reset bracket the recording: it lasts at least
        // from `afterStart` to `beforeReset` and at most from `beforeStart` to `afterReset`.
        const auto beforeStart = std::chrono::steady_clock::now();
        ASSERT_EQ(MMSYSERR_NOERROR, waveInStart(handle));
        const auto afterStart = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(700ms);
        const auto beforeReset = std::chrono::steady_clock::now();
        ASSERT_EQ(MMSYSERR_NOERROR, waveInReset(handle));
        const auto afterReset = std::chrono::steady_clock::now();

        // The frames recorded lie between what the skewed rate makes of the
        // shortest and the longest span the recording can have lasted.
        const double rate = 8000.0 * (1.0 + ppm * 1e-6);
        const double frames = buffers.headers[0].dwBytesRecorded / 2.0;
        // With a span of exactly 0.7 s at 8400 frames a second the bound is 5880 - 2 = 5878
        // frames. The two frames of slack on either side absorb rounding to whole frames.
        EXPECT_GE(frames, std::chrono::duration<double>(beforeReset - afterStart).count() * rate - 2.0);
        EXPECT_LE(frames, std::chrono::duration<double>(afterReset - beforeStart).count() * rate + 2.0);
        // Skew changes how fast frames arrive, not what they hold: the ramp still rises by one per
        // recorded frame.
        for (std::size_t i = 0; i < buffers.headers[0].dwBytesRecorded / 2; i += 53) {
            ASSERT_EQ(RampSample(i), buffers.Sample(0, i)) << "sample " << i;
        }
        EXPECT_EQ(MMSYSERR_NOERROR, waveInUnprepareHeader(handle, &buffers.headers[0], sizeof buffers.headers[0]));
        EXPECT_EQ(MMSYSERR_NOERROR, waveInClose(handle));
    }
}

// Stop differs from reset in what it gives back: just the buffer in progress, while the other two
// keep their place in the queue and are used by the next start.
TEST(WaveInThreads, StopReturnsOnlyTheBufferBeingRecorded)
{
    WinSim::WaveInBuilder(L"Ramp").Formats(0).Format(8000, 1, 16).Sound(RampSignal()).Add();
    Recorder recorder;
    HWAVEIN handle = nullptr;
    ASSERT_EQ(MMSYSERR_NOERROR, Open(&handle, 0, Pcm(8000, 1, 16), &recorder));
    Buffers buffers(handle, 3, 8000 * 2 * 10);
    buffers.AddAll(handle);
    ASSERT_EQ(MMSYSERR_NOERROR, waveInStart(handle));
    std::this_thread::sleep_for(100ms);
    ASSERT_EQ(MMSYSERR_NOERROR, waveInStop(handle));

    EXPECT_FALSE(WinSim::IsStarted(0));
    EXPECT_EQ(2, WinSim::QueuedBuffers(0)) << "the empty buffers stay queued";
    EXPECT_GT(buffers.headers[0].dwBytesRecorded, 0u);
    EXPECT_EQ(static_cast<DWORD>(WHDR_DONE | WHDR_PREPARED), buffers.headers[0].dwFlags);
    EXPECT_EQ(static_cast<DWORD>(WHDR_INQUEUE | WHDR_PREPARED), buffers.headers[1].dwFlags);
    // Read straight after waveInStop without waiting, so the callback for the part-filled buffer
    // must have run before stop returned.
    EXPECT_EQ(1u, recorder.Data().size());

    // Recording goes on in the next buffer, where the stop left the signal.
    DWORD recorded = buffers.headers[0].dwBytesRecorded / 2;
    // No buffer is added before this second start; the device goes on with the second one, which
    // is still queued.
    ASSERT_EQ(MMSYSERR_NOERROR, waveInStart(handle));
    std::this_thread::sleep_for(50ms);
    ASSERT_EQ(MMSYSERR_NOERROR, waveInReset(handle));
    ASSERT_GT(buffers.headers[1].dwBytesRecorded, 0u);
    // The signal does not move on while the device is stopped. If the first buffer ended after 800
    // frames, the next one begins with frame 800.
    EXPECT_EQ(RampSample(recorded), buffers.Sample(1, 0));
    EXPECT_EQ(MMSYSERR_NOERROR, waveInClose(handle));
}

// A callback that blocks until its program lets it go, as a program's may:
// the device thread must hold no lock meanwhile, and reset and close from
// another thread must come back.
TEST(WaveInThreads, BlockingCallbackDoesNotDeadlockResetOrClose)
{
    WinSim::WaveInBuilder(L"Device").Formats(0).Format(8000, 1, 16).Add();
    struct Blocker {
        // A promise can be set only once and a second set_value would throw, so Proc sets it for
        // the first data message alone.
        std::promise<void> entered;
        std::shared_future<void> release;
        bool first = true;
        static void CALLBACK Proc(HWAVEIN, UINT msg, DWORD_PTR instance, DWORD_PTR, DWORD_PTR)
        {
            auto* self = reinterpret_cast<Blocker*>(instance);
            // The open message has to pass through, or the handle would be blocked before
            // recording began. Later buffers pass too, because `first` is cleared before the wait.
            if (msg == WIM_DATA && self->first) {
                self->first = false;
                self->entered.set_value();
                self->release.wait();
            }
        }
    };
    std::promise<void> release;
    Blocker blocker;
    blocker.release = release.get_future().share();

    const WAVEFORMATEX format = Pcm(8000, 1, 16);
    HWAVEIN handle = nullptr;
    ASSERT_EQ(MMSYSERR_NOERROR, waveInOpen(&handle, 0, &format, reinterpret_cast<DWORD_PTR>(&Blocker::Proc),
                                           reinterpret_cast<DWORD_PTR>(&blocker), CALLBACK_FUNCTION));
    Buffers buffers(handle, 3, 160); // 10 ms each
    buffers.AddAll(handle);
    ASSERT_EQ(MMSYSERR_NOERROR, waveInStart(handle));
    // From here on the device thread is known to be inside the callback, so the calls below really
    // meet a blocked one.
    ASSERT_EQ(std::future_status::ready, blocker.entered.get_future().wait_for(10s));

    // The callback is stuck; the device must still answer.
    EXPECT_EQ(MMSYSERR_NOERROR, waveInAddBuffer(handle, &buffers.headers[0], sizeof(WAVEHDR)));
    // Runs on another thread so that a hang shows up as a timeout in the test. The order inside
    // matters: reset frees the queued buffers, and only then can they be unprepared and the handle
    // closed.
    auto stopping = std::async(std::launch::async, [&] {
        MMRESULT reset = waveInReset(handle);
        for (auto& h : buffers.headers) {
            waveInUnprepareHeader(handle, &h, sizeof h);
        }
        return std::make_pair(reset, waveInClose(handle));
    });
    ASSERT_EQ(std::future_status::ready, stopping.wait_for(30s)) << "reset or close hangs on the blocked callback";
    auto results = stopping.get();
    EXPECT_EQ(MMSYSERR_NOERROR, results.first);
    EXPECT_EQ(MMSYSERR_NOERROR, results.second);
    // Let go only after close has returned, which proves that neither reset nor close waited for
    // the callback to finish.
    release.set_value();
    WinSim::Reset(); // lets the device thread finish before `blocker` goes away
}

// The handle belongs to the second device. Unplugging the first must only renumber it; unplugging
// its own device makes start and the id query fail, while the calls needed for cleaning up still
// work.
TEST(WaveInThreads, UnpluggedDeviceFailsButItsHandleCloses)
{
    WinSim::WaveInBuilder(L"First").Add();
    WinSim::WaveInBuilder(L"Second").Add();
    Recorder recorder;
    HWAVEIN handle = nullptr;
    ASSERT_EQ(MMSYSERR_NOERROR, Open(&handle, 1, Pcm(11025, 1, 16), &recorder));
    Buffers buffers(handle, 1, 2205);
    buffers.AddAll(handle);

    ASSERT_TRUE(WinSim::UnplugWaveInDevice(0));
    EXPECT_EQ(1u, waveInGetNumDevs());
    UINT id = 99;
    EXPECT_EQ(MMSYSERR_NOERROR, waveInGetID(handle, &id));
    EXPECT_EQ(0u, id) << "numbers shift when an earlier device goes";

    // Number 0 again, but after the shift this is the device the handle is open on.
    ASSERT_TRUE(WinSim::UnplugWaveInDevice(0));
    EXPECT_EQ(0u, waveInGetNumDevs());
    EXPECT_EQ(MMSYSERR_NODRIVER, waveInStart(handle));
    EXPECT_EQ(MMSYSERR_NODRIVER, waveInGetID(handle, &id));
    // Reset must still hand back the queued buffer; while it is queued, unprepare and close are
    // refused.
    EXPECT_EQ(MMSYSERR_NOERROR, waveInReset(handle));
    EXPECT_EQ(MMSYSERR_NOERROR, waveInUnprepareHeader(handle, &buffers.headers[0], sizeof(WAVEHDR)));
    EXPECT_EQ(MMSYSERR_NOERROR, waveInClose(handle));
}

TEST(WaveOut, CountAndCapabilities)
{
    EXPECT_EQ(0u, waveOutGetNumDevs());
    WinSim::AddWaveOutDevice(L"Speakers");
    // The name field holds 32 wide characters including the terminator, so 31 of this name survive
    // and it ends in "thir".
    WinSim::AddWaveOutDevice(L"A product name longer than thirty-one characters");
    ASSERT_EQ(2u, waveOutGetNumDevs());
    WAVEOUTCAPSW caps{};
    ASSERT_EQ(MMSYSERR_NOERROR, waveOutGetDevCapsW(0, &caps, sizeof caps));
    EXPECT_STREQ(L"Speakers", caps.szPname);
    ASSERT_EQ(MMSYSERR_NOERROR, waveOutGetDevCapsW(1, &caps, sizeof caps));
    EXPECT_EQ(std::wstring(L"A product name longer than thir"), caps.szPname) << "cut to 31 characters";
    EXPECT_EQ(MMSYSERR_BADDEVICEID, waveOutGetDevCapsW(2, &caps, sizeof caps));

    // A single fault for device 0: the first query fails and the identical one after it succeeds.
    WinSim::FailCall("waveOutGetDevCapsW", MMSYSERR_NODRIVER, 1, "0");
    EXPECT_EQ(MMSYSERR_NODRIVER, waveOutGetDevCapsW(0, &caps, sizeof caps));
    EXPECT_EQ(MMSYSERR_NOERROR, waveOutGetDevCapsW(0, &caps, sizeof caps));
}

} // namespace
