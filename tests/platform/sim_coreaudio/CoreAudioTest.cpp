// The simulated Core Audio platform: the rules of the real one that the
// library leans on and that are easy to get wrong.
#include <WinSim/Control.h>
#include <WinSim/CoreAudio.h>
#include <winsim/audioclient.h>
#include <winsim/audiopolicy.h>
#include <winsim/combaseapi.h>
#include <winsim/endpointvolume.h>
#include <winsim/functiondiscoverykeys_devpkey.h>
#include <winsim/ksmedia.h>
#include <winsim/mmdeviceapi.h>
#include <winsim/processthreadsapi.h>
#include <winsim/windows.h>

#include <gtest/gtest.h>

#include "common/ComScope.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The prefix in braces matches the direction each id is registered with in SetUp: 0.0.1 for
// capture, 0.0.0 for render. The ids are plain ASCII, which Device relies on when it widens them
// one char at a time.
const std::string kMic = "{0.0.1.00000000}.{mic-1}";
const std::string kSpeakers = "{0.0.0.00000000}.{speakers-1}";

// One reference, released at the end of the scope.
template <class T>
class Ref {
public:
    Ref() = default;
    // A copy would hold the same pointer without a reference of its own, so both destructors would
    // release one reference. Helpers therefore fill a Ref passed in by the caller.
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { Reset(); }
    // The pointer is cleared after Release, so a later Reset or the destructor does not release
    // the same object again. On an empty Ref it does nothing.
    void Reset()
    {
        if (m_p != nullptr) {
            m_p->Release();
            m_p = nullptr;
        }
    }
    // Releases what is held before handing out the address, because the callee overwrites the
    // pointer without looking at it. This lets one Ref serve several calls, but the old object is
    // gone even when the new call fails.
    T** Out()
    {
        Reset();
        return &m_p;
    }
    // For calls that take an interface id and a void**. Nothing ties T to the id, so the caller
    // must pass the IID that belongs to T.
    void** OutVoid() { return reinterpret_cast<void**>(Out()); }
    T* operator->() const { return m_p; }
    T* Get() const { return m_p; }

private:
    T* m_p = nullptr;
};

// Builds a format whose derived fields agree with each other. For 48000 Hz, 2 channels and 24 bits
// the block align is 2 * 24 / 8 = 6 bytes and the byte rate 48000 * 6 = 288000. A test that wants
// an inconsistent format changes a field afterwards.
WAVEFORMATEXTENSIBLE MakeFormat(unsigned rate, unsigned channels, unsigned bits, bool isFloat)
{
    WAVEFORMATEXTENSIBLE f{};
    f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    f.Format.nChannels = static_cast<WORD>(channels);
    f.Format.nSamplesPerSec = rate;
    f.Format.wBitsPerSample = static_cast<WORD>(bits);
    f.Format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    f.Format.nAvgBytesPerSec = rate * f.Format.nBlockAlign;
    // The bytes that follow the WAVEFORMATEX part: 2 for the sample union, 4 for the channel mask
    // and 16 for the sub-format GUID.
    f.Format.cbSize = 22;
    // All bits of the container count as valid, so 24-bit audio here is packed into 3 bytes per
    // sample, not padded to 4.
    f.Samples.wValidBitsPerSample = static_cast<WORD>(bits);
    // Channel counts other than one and two, such as the six-channel format below, get a mask of
    // 0, which names no speaker positions.
    f.dwChannelMask = channels == 2 ? KSAUDIO_SPEAKER_STEREO : (channels == 1 ? KSAUDIO_SPEAKER_MONO : 0);
    f.SubFormat = isFloat ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM;
    return f;
}

// Points into the argument, so the result is valid only as long as that format lives.
const WAVEFORMATEX* Wfx(const WAVEFORMATEXTENSIBLE& f) { return &f.Format; }

// Returns nothing and fills a parameter because the ASSERT macros can be used only in functions
// that return void. The same holds for Device, Client and Capture. COM must already be initialised
// on the calling thread.
void Enumerator(Ref<IMMDeviceEnumerator>& out)
{
    ASSERT_EQ(S_OK,
              CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator, out.OutVoid()));
}

// The enumerator is released on return while the device stays with the caller, so a device has to
// work without the enumerator that found it.
void Device(const std::string& id, Ref<IMMDevice>& out)
{
    Ref<IMMDeviceEnumerator> e;
    Enumerator(e);
    std::wstring wid(id.begin(), id.end());
    ASSERT_EQ(S_OK, e->GetDevice(wid.c_str(), out.Out()));
}

// Each call activates a fresh, uninitialised client. Tests that need a second attempt at a stream
// call it again, since a client can be initialised successfully just once.
void Client(const std::string& id, Ref<IAudioClient>& out)
{
    Ref<IMMDevice> d;
    Device(id, d);
    ASSERT_EQ(S_OK, d->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, out.OutVoid()));
}

// The sleep can last longer than asked but not shorter, so checks that follow it use lower bounds
// with slack or measure the time that really passed.
void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

class CoreAudio : public testing::Test {
protected:
    // Both endpoints run at 48000 Hz stereo float, so a 10 ms period is 480 frames. The tests'
    // frame counts and positions rest on this rate.
    void SetUp() override
    {
        WinSim::AddCaptureEndpoint(kMic)
            .Name(L"Microphone")
            .Format(WinSim::AudioFormat::Float(48000, 2))
            .Signal(WinSim::Signal::Sine(1000.0, 0.5));
        WinSim::AddRenderEndpoint(kSpeakers).Name(L"Speakers").Format(WinSim::AudioFormat::Float(48000, 2));
    }
    // The Refs in a test body are gone before TearDown runs, so anything still counted here is a
    // leaked reference. m_com is a fixture member and is destroyed only after this check.
    void TearDown() override { EXPECT_EQ(0, WinSim::LiveComObjects()); }

    TestSupport::ComScope m_com;
};

// Walks the three possible answers for a shared stream: the sample type may differ from the
// device's, another channel count brings a suggestion, and another rate or a format that
// contradicts itself is an error.
TEST_F(CoreAudio, FormatAcceptanceAnswersOkClosestMatchOrError)
{
    struct Case {
        const char* what;
        WAVEFORMATEXTENSIBLE format;
        HRESULT expected;
    };
    WAVEFORMATEXTENSIBLE badAlign = MakeFormat(48000, 2, 16, false);
    // Two channels of 16 bits need 4 bytes per frame. With 3, only this field disagrees with the
    // rest.
    badAlign.Format.nBlockAlign = 3;
    const Case cases[] = {
        {"the device format", MakeFormat(48000, 2, 32, true), S_OK},
        {"16-bit PCM of the same rate and channels", MakeFormat(48000, 2, 16, false), S_OK},
        {"32-bit PCM of the same rate and channels", MakeFormat(48000, 2, 32, false), S_OK},
        {"another channel count", MakeFormat(48000, 1, 16, false), S_FALSE},
        {"another rate", MakeFormat(44100, 2, 32, true), AUDCLNT_E_UNSUPPORTED_FORMAT},
        {"an inconsistent block align", badAlign, AUDCLNT_E_UNSUPPORTED_FORMAT},
    };
    Ref<IAudioClient> client;
    Client(kMic, client);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts as a non-null dummy so that the null check below proves the call wrote the
        // pointer, both on success and on error. It must not be freed unless the call replaced it.
        WAVEFORMATEX* closest = reinterpret_cast<WAVEFORMATEX*>(1);
        EXPECT_EQ(c.expected, client->IsFormatSupported(AUDCLNT_SHAREMODE_SHARED, Wfx(c.format), &closest));
        if (c.expected == S_FALSE) {
            ASSERT_NE(nullptr, closest);
            EXPECT_EQ(48000u, closest->nSamplesPerSec);
            EXPECT_EQ(2u, closest->nChannels);
            // The suggested format is allocated for the caller, who has to free it with the COM
            // task allocator.
            CoTaskMemFree(closest);
        } else {
            EXPECT_EQ(nullptr, closest);
        }
    }
    // What IsFormatSupported refuses, Initialize refuses too.
    Ref<IAudioClient> other;
    Client(kMic, other);
    WAVEFORMATEXTENSIBLE mono = MakeFormat(48000, 1, 16, false);
    // Mono drew S_FALSE and a suggestion above. Initialize has no way to return a suggestion, so
    // the same format is a plain error here. The duration 20000000 is in 100 ns units, that is 2
    // seconds.
    EXPECT_EQ(AUDCLNT_E_UNSUPPORTED_FORMAT,
              other->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 20000000, 0, Wfx(mono), nullptr));
}

TEST_F(CoreAudio, ScenarioFormatsReplaceTheDefaultRule)
{
    // Once a list is given, only the list counts: 16-bit stereo at the device's own rate, which
    // the default rule takes, is now refused, and six channels pass although the device has two.
    WinSim::Endpoint(kSpeakers).Accepts({WinSim::AudioFormat::Pcm(48000, 6, 16)});
    WAVEFORMATEXTENSIBLE stereo = MakeFormat(48000, 2, 16, false);
    WAVEFORMATEXTENSIBLE six = MakeFormat(48000, 6, 16, false);
    Ref<IAudioClient> client;
    Client(kSpeakers, client);
    EXPECT_EQ(AUDCLNT_E_UNSUPPORTED_FORMAT, client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK,
                                                               20000000, 0, Wfx(stereo), nullptr));
    // The same client is used again, so this also shows that a refused Initialize leaves it free
    // for another try.
    EXPECT_EQ(S_OK, client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK, 20000000, 0, Wfx(six),
                                       nullptr));
}

// The size of the property blob tells the two layouts apart: 18 bytes for a plain WAVEFORMATEX and
// 18 + 22 = 40 for the extensible one.
TEST_F(CoreAudio, DeviceFormatPropertyIsExtensibleOrPlainAsTheScenarioSays)
{
    WinSim::AddCaptureEndpoint("{plain}").Name(L"Line In").Format(WinSim::AudioFormat::Pcm(44100, 1, 16).Plain());
    struct Case {
        std::string id;
        ULONG size;
        unsigned rate;
        std::wstring name;
    };
    for (const Case& c : {Case{kMic, 40, 48000, L"Microphone"}, Case{"{plain}", 18, 44100, L"Line In"}}) {
        SCOPED_TRACE(c.id);
        Ref<IMMDevice> d;
        Device(c.id, d);
        Ref<IPropertyStore> store;
        ASSERT_EQ(S_OK, d->OpenPropertyStore(STGM_READ, store.Out()));
        PROPVARIANT v;
        ASSERT_EQ(S_OK, store->GetValue(PKEY_AudioEngine_DeviceFormat, &v));
        ASSERT_EQ(VT_BLOB, v.vt);
        EXPECT_EQ(c.size, v.blob.cbSize);
        WAVEFORMATEX wf;
        // Copies just the leading part that both layouts share. The blob is a bare byte pointer,
        // so copying also avoids assuming its alignment.
        std::memcpy(&wf, v.blob.pBlobData, sizeof wf);
        EXPECT_EQ(c.rate, wf.nSamplesPerSec);
        // Frees the blob and empties the variant, which the next GetValue then fills again.
        // Without it the blob's memory would leak.
        PropVariantClear(&v);
        ASSERT_EQ(S_OK, store->GetValue(PKEY_Device_FriendlyName, &v));
        ASSERT_EQ(VT_LPWSTR, v.vt);
        EXPECT_EQ(c.name, std::wstring(v.pwszVal));
        PropVariantClear(&v);
    }
}

// The order of the calls matters: the first group needs an uninitialised client, the refused
// loopback attempt must leave it that way, and only then does the real Initialize run.
TEST_F(CoreAudio, ClientInitialisesOnceAndRefusesLoopbackOnCaptureEndpoint)
{
    WAVEFORMATEXTENSIBLE f = MakeFormat(48000, 2, 16, false);
    Ref<IAudioClient> client;
    Client(kMic, client);
    UINT32 frames = 0;
    EXPECT_EQ(AUDCLNT_E_NOT_INITIALIZED, client->GetBufferSize(&frames));
    EXPECT_EQ(AUDCLNT_E_NOT_INITIALIZED, client->Start());
    // The client is still uninitialised here, so the answer shows that a null argument is reported
    // ahead of the missing initialisation.
    EXPECT_EQ(E_POINTER, client->GetBufferSize(nullptr));
    EXPECT_EQ(AUDCLNT_E_WRONG_ENDPOINT_TYPE,
              client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK, 20000000, 0, Wfx(f), nullptr));
    ASSERT_EQ(S_OK, client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 20000000, 0, Wfx(f), nullptr));
    EXPECT_EQ(AUDCLNT_E_ALREADY_INITIALIZED,
              client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 20000000, 0, Wfx(f), nullptr));
    ASSERT_EQ(S_OK, client->GetBufferSize(&frames));
    // The 2 seconds asked for at 48000 frames per second.
    EXPECT_EQ(96000u, frames);
    Ref<IAudioRenderClient> render;
    // The stream is initialised by now, so the refusal comes from the endpoint's direction and not
    // from the client's state.
    EXPECT_EQ(AUDCLNT_E_WRONG_ENDPOINT_TYPE, client->GetService(IID_IAudioRenderClient, render.OutVoid()));

    // The same flag on a render endpoint makes a loopback capture stream.
    Ref<IAudioClient> loopback;
    Client(kSpeakers, loopback);
    // The very flag refused on the microphone is accepted here, and the stream then offers the
    // capture service although its endpoint renders.
    ASSERT_EQ(S_OK, loopback->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK, 20000000, 0, Wfx(f),
                                         nullptr));
    Ref<IAudioCaptureClient> capture;
    EXPECT_EQ(S_OK, loopback->GetService(IID_IAudioCaptureClient, capture.OutVoid()));
}

// The four vectors run in parallel: index p in each belongs to the same packet, in the order the
// packets were read.
struct Captured {
    // Copies of the packets' bytes, because the pointer from GetBuffer may not be used after
    // ReleaseBuffer.
    std::vector<std::vector<BYTE>> data;
    std::vector<UINT64> devicePositions;
    std::vector<UINT64> qpcPositions;
    std::vector<DWORD> flags;
    // The frame count of the last packet read; it stays 0 when there was none.
    UINT32 frames = 0;
};

// Starts a stream, waits, and drains what it holds.
void Capture(const std::string& id, const WAVEFORMATEXTENSIBLE& f, DWORD streamFlags, int waitMs, Captured& out,
             REFERENCE_TIME buffer = 20000000)
{
    // The stream is read only after it has stopped, so the buffer must hold all of waitMs for
    // nothing to be lost. The default of 2 seconds does; a caller that wants an overrun passes a
    // smaller one.
    Ref<IAudioClient> client;
    Client(id, client);
    ASSERT_EQ(S_OK, client->Initialize(AUDCLNT_SHAREMODE_SHARED, streamFlags, buffer, 0, Wfx(f), nullptr));
    Ref<IAudioCaptureClient> capture;
    ASSERT_EQ(S_OK, client->GetService(IID_IAudioCaptureClient, capture.OutVoid()));
    ASSERT_EQ(S_OK, client->Start());
    Sleep(waitMs);
    // Stopping keeps the recorded packets readable but adds no more, so the loop below works
    // through a fixed amount and ends.
    ASSERT_EQ(S_OK, client->Stop());
    for (;;) {
        BYTE* data = nullptr;
        UINT32 frames = 0;
        DWORD flags = 0;
        UINT64 device = 0;
        UINT64 qpc = 0;
        HRESULT hr = capture->GetBuffer(&data, &frames, &flags, &device, &qpc);
        // The empty answer is a success code, so it has to be compared by value; a FAILED test
        // would let it through as a packet.
        if (hr == AUDCLNT_S_BUFFER_EMPTY) {
            EXPECT_EQ(0u, frames);
            break;
        }
        ASSERT_EQ(S_OK, hr);
        out.frames = frames;
        // The size in bytes is frames times block align: 480 frames of 16-bit stereo are 480 * 4 =
        // 1920 bytes. This must come before ReleaseBuffer.
        out.data.emplace_back(data, data + frames * f.Format.nBlockAlign);
        out.devicePositions.push_back(device);
        out.qpcPositions.push_back(qpc);
        out.flags.push_back(flags);
        // Giving back the whole packet moves the stream on to the next one.
        ASSERT_EQ(S_OK, capture->ReleaseBuffer(frames));
    }
}

// Recomputes the sine from each packet's device position and compares it with the decoded samples,
// so a wrong position, channel order or conversion shows up as a mismatch.
TEST_F(CoreAudio, PacketsCarryTheSineInTheNegotiatedFormatWithQpcPositions)
{
    // Must have the same frequency and amplitude as the signal SetUp gives the microphone.
    const WinSim::Signal sine = WinSim::Signal::Sine(1000.0, 0.5);
    struct Case {
        const char* what;
        WAVEFORMATEXTENSIBLE format;
    };
    for (const Case& c :
         {Case{"float", MakeFormat(48000, 2, 32, true)}, Case{"16-bit", MakeFormat(48000, 2, 16, false)},
          Case{"24-bit", MakeFormat(48000, 2, 24, false)}}) {
        SCOPED_TRACE(c.what);
        Captured got;
        Capture(kMic, c.format, 0, 120, got);
        // 120 ms hold about twelve packets of 10 ms. Asking for five leaves room for timing and
        // still covers several packet boundaries.
        ASSERT_GE(got.data.size(), 5u);
        EXPECT_EQ(480u, got.frames);
        for (std::size_t p = 0; p < got.data.size(); ++p) {
            if (p > 0) {
                // Consecutive positions must be exactly one packet apart, so a lost or repeated
                // period fails here.
                EXPECT_EQ(got.devicePositions[p - 1] + 480, got.devicePositions[p]);
                EXPECT_EQ(got.qpcPositions[p - 1] + 100000, got.qpcPositions[p]); // 10 ms in 100 ns units
            }
            EXPECT_EQ(0u, got.flags[p]);
            const BYTE* bytes = got.data[p].data();
            // The step of 37 checks 13 frames spread over the packet, 0 to 444, in place of all
            // 480.
            for (unsigned i = 0; i < 480; i += 37) {
                for (unsigned ch = 0; ch < 2; ++ch) {
                    // The position counts frames over the whole stream, so the expected wave runs
                    // on across packets and does not restart in each.
                    double expected = sine.Sample(ch, got.devicePositions[p] + i, 48000);
                    // Channels are interleaved: frame 37, right, is sample 37 * 2 + 1 = 75, at
                    // byte 150 in 16-bit audio and byte 225 in 24-bit.
                    std::size_t index = i * 2 + ch;
                    double actual = 0.0;
                    if (c.format.Format.wBitsPerSample == 32) {
                        float s;
                        std::memcpy(&s, bytes + index * 4, 4);
                        actual = s;
                    } else if (c.format.Format.wBitsPerSample == 16) {
                        std::int16_t s;
                        std::memcpy(&s, bytes + index * 2, 2);
                        actual = s / 32767.0;
                    } else {
                        const BYTE* b = bytes + index * 3;
                        // The three little-endian bytes go to the top of a 32-bit word and are
                        // shifted back down, which copies the sign bit. FF FF FF becomes FFFFFF00
                        // and then -1; without the detour it would read as 16777215.
                        std::int32_t s = static_cast<std::int32_t>(static_cast<std::uint32_t>(b[0]) << 8 |
                                                                   static_cast<std::uint32_t>(b[1]) << 16 |
                                                                   static_cast<std::uint32_t>(b[2]) << 24) >>
                                         8;
                        actual = s / 8388607.0;
                    }
                    // One 16-bit step is about 3e-5, so the tolerance covers rounding in the
                    // coarsest of the formats.
                    ASSERT_NEAR(expected, actual, 1e-4) << "packet " << p << " frame " << i;
                }
            }
        }
        // The first packet was recorded after the stream started, and none in the future.
        EXPECT_LT(got.qpcPositions.back(), static_cast<UINT64>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                                   std::chrono::steady_clock::now().time_since_epoch())
                                                                   .count() /
                                                               100));
    }
}

// Checks the skew in two ways: exactly, from the packets' own positions and times, and roughly,
// from the amount of audio against the time that passed. At 50000 ppm the rate is 48000 * 1.05 =
// 50400 frames per second, at -50000 ppm 45600.
TEST_F(CoreAudio, SkewedDeviceClockDeliversRateTimesOnePlusSkewFramesPerSecond)
{
    for (double ppm : {-50000.0, 0.0, 50000.0}) {
        SCOPED_TRACE(ppm);
        // Set before the client is made, so each round runs a new stream at its own skew.
        WinSim::Endpoint(kMic).ClockSkew(ppm);
        const WAVEFORMATEXTENSIBLE f = MakeFormat(48000, 2, 16, false);
        Ref<IAudioClient> client;
        Client(kMic, client);
        ASSERT_EQ(S_OK, client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 20000000, 0, Wfx(f), nullptr));
        Ref<IAudioCaptureClient> capture;
        ASSERT_EQ(S_OK, client->GetService(IID_IAudioCaptureClient, capture.OutVoid()));
        // Taken before Start, and the end after Stop, so the measured time is no shorter than the
        // time the stream ran and can serve as an upper limit.
        const auto started = std::chrono::steady_clock::now();
        ASSERT_EQ(S_OK, client->Start());
        Sleep(600);
        ASSERT_EQ(S_OK, client->Stop());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::vector<UINT64> positions;
        std::vector<UINT64> qpcs;
        for (;;) {
            BYTE* data = nullptr;
            UINT32 frames = 0;
            DWORD flags = 0;
            UINT64 device = 0;
            UINT64 qpc = 0;
            // Any answer other than S_OK ends the drain, the empty-buffer success code included.
            if (capture->GetBuffer(&data, &frames, &flags, &device, &qpc) != S_OK) {
                break;
            }
            positions.push_back(device);
            qpcs.push_back(qpc);
            ASSERT_EQ(S_OK, capture->ReleaseBuffer(frames));
        }
        // Some 60 packets are expected from 600 ms. Twenty are enough for a rate over a usable
        // span and keep front() and back() valid.
        ASSERT_GE(positions.size(), 20u);
        // The capture times follow the device's clock exactly: frames over
        // counter time is the skewed rate.
        const double span = static_cast<double>(qpcs.back() - qpcs.front()) / 1e7;
        // Both differences run from the first packet to the last, so the start offset drops out.
        // The tolerance of 1e-4 is 4.8 frames per second, far below the 2400 that the skew makes.
        const double rate = static_cast<double>(positions.back() - positions.front()) / span;
        EXPECT_NEAR(48000.0 * (1.0 + ppm * 1e-6), rate, 48000.0 * 1e-4);
        // And so does the amount of audio: what the stream ran through
        // between Start and Stop, within two packets and a loaded machine's
        // late Stop.
        const double delivered = static_cast<double>(positions.back() + 480);
        // A position names the first frame of its packet, hence the 480 added above for the last
        // packet's own length. The 960 is the slack of two packets.
        EXPECT_LE(delivered, seconds * 48000.0 * (1.0 + ppm * 1e-6) + 960.0);
        // The sleep guarantees at least 0.6 s: at 50000 ppm that is 30240 frames, less 960, so no
        // fewer than 29280 may arrive.
        EXPECT_GE(delivered, 0.6 * 48000.0 * (1.0 + ppm * 1e-6) - 960.0);
    }
}

// A stream whose first packet comes late: nothing before the delay, then
// packets of the audio heard from then on, unflagged; a second Start of the
// same stream is not delayed again.
TEST_F(CoreAudio, FirstPacketComesAsLateAsTheScenarioSays)
{
    WinSim::Endpoint(kMic).FirstPacketDelay(300);
    const WAVEFORMATEXTENSIBLE f = MakeFormat(48000, 2, 16, false);
    Ref<IAudioClient> client;
    Client(kMic, client);
    ASSERT_EQ(S_OK, client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 20000000, 0, Wfx(f), nullptr));
    Ref<IAudioCaptureClient> capture;
    ASSERT_EQ(S_OK, client->GetService(IID_IAudioCaptureClient, capture.OutVoid()));
    // The machine's performance counter: the steady clock in 100 ns units.
    const auto qpcNow = [] {
        return static_cast<UINT64>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count() /
            100);
    };
    // Read before Start, so the first packet's time can be no earlier than this plus the delay.
    const UINT64 started = qpcNow();
    ASSERT_EQ(S_OK, client->Start());
    Sleep(150);
    // Starts at 1 so that the zero checked below must have been written by the call.
    UINT32 next = 1;
    ASSERT_EQ(S_OK, capture->GetNextPacketSize(&next));
    EXPECT_EQ(0u, next) << "no packet before the delay";
    // Together with the first wait 550 ms have passed, well beyond the 300 ms delay.
    Sleep(400);
    BYTE* data = nullptr;
    UINT32 frames = 0;
    DWORD flags = 0;
    UINT64 device = 0;
    UINT64 qpc = 0;
    ASSERT_EQ(S_OK, capture->GetBuffer(&data, &frames, &flags, &device, &qpc));
    EXPECT_EQ(0u, flags);
    // Its audio is what the device heard from 300 ms after Start on.
    EXPECT_GE(qpc, started + 3000000);
    // The upper limit allows 200000 units, or 20 ms, which is two packets beyond the delay.
    EXPECT_LT(qpc, started + 3000000 + 200000);
    // 300 ms at 48 frames per millisecond are 14400 frames: the position goes on counting during
    // the delay, and the first packet does not begin at 0.
    EXPECT_GE(device, 300u * 48);
    ASSERT_EQ(S_OK, capture->ReleaseBuffer(frames));
    ASSERT_EQ(S_OK, client->Stop());
    // Empties the stream first, so a packet found after the restart must be a new one.
    while (capture->GetBuffer(&data, &frames, &flags, &device, &qpc) == S_OK) {
        ASSERT_EQ(S_OK, capture->ReleaseBuffer(frames));
    }
    ASSERT_EQ(S_OK, client->Start());
    // 100 ms is shorter than the configured delay, so a delay applied a second time would leave no
    // packet here.
    Sleep(100);
    ASSERT_EQ(S_OK, capture->GetNextPacketSize(&next));
    EXPECT_NE(0u, next) << "started again, the stream delivers at once";
    ASSERT_EQ(S_OK, client->Stop());
}

TEST_F(CoreAudio, SilentPacketsAreFlaggedAsTheScenarioSays)
{
    WinSim::Endpoint(kMic).SilentPackets(2);
    Captured got;
    Capture(kMic, MakeFormat(48000, 2, 16, false), 0, 100, got);
    ASSERT_GE(got.flags.size(), 4u);
    for (std::size_t p = 0; p < got.flags.size(); ++p) {
        // Turns the position into a packet number counted from 1: position 0 is packet 1 and
        // unflagged, position 480 is packet 2 and silent. Going by the position and not by p keeps
        // the pattern tied to the stream.
        bool silent = (got.devicePositions[p] / 480 + 1) % 2 == 0;
        EXPECT_EQ(silent ? static_cast<DWORD>(AUDCLNT_BUFFERFLAGS_SILENT) : 0u, got.flags[p]) << p;
    }
}

// Records the same endpoint twice. The quiet run has to come first, while nothing has been set
// playing yet.
TEST_F(CoreAudio, LoopbackDeliversNothingWhileNothingPlaysAndTheRenderSignalWhenItDoes)
{
    const WinSim::Signal sine = WinSim::Signal::Sine(440.0, 0.25);
    WinSim::Endpoint(kSpeakers).Signal(sine);
    WAVEFORMATEXTENSIBLE f = MakeFormat(48000, 2, 32, true);
    Captured quiet;
    Capture(kSpeakers, f, AUDCLNT_STREAMFLAGS_LOOPBACK, 80, quiet);
    // Nothing playing means no packets at all, not packets of silence, so a loopback reader cannot
    // count on data to keep its time.
    EXPECT_TRUE(quiet.data.empty());

    WinSim::SetPlaying(kSpeakers, true);
    Captured playing;
    Capture(kSpeakers, f, AUDCLNT_STREAMFLAGS_LOOPBACK, 80, playing);
    ASSERT_FALSE(playing.data.empty());
    float s;
    // A frame is two 4-byte floats, so frame 10 starts at byte 80.
    std::memcpy(&s, playing.data[0].data() + 10 * 8, 4); // frame 10, left
    // Float audio is not quantised, so the tolerance can be much tighter than in the test with PCM
    // formats.
    EXPECT_NEAR(sine.Sample(0, playing.devicePositions[0] + 10, 48000), s, 1e-6);
}

// The newest audio survives an overrun, and the gap is marked once, on the first packet after it.
TEST_F(CoreAudio, UndrainedBufferLosesOldestAudioAndFlagsDiscontinuity)
{
    Captured got;
    // A 20 ms buffer (two packets) left alone for 150 ms.
    Capture(kMic, MakeFormat(48000, 2, 16, false), 0, 150, got, 200000);
    ASSERT_FALSE(got.data.empty());
    EXPECT_LE(got.data.size(), 2u);
    EXPECT_EQ(static_cast<DWORD>(AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY), got.flags[0]);
    // More than 2400 frames, or 50 ms, must be missing from the front. After 150 ms with room for
    // two packets, the first one left should lie near 6000.
    EXPECT_GT(got.devicePositions[0], 480u * 5); // the oldest periods are gone
    for (std::size_t p = 1; p < got.flags.size(); ++p) {
        EXPECT_EQ(0u, got.flags[p]);
    }
}

// Makes one object of each kind before the unplug, since the point is how objects already in use
// behave afterwards.
TEST_F(CoreAudio, UnpluggedEndpointsObjectsFailWithDeviceInvalidated)
{
    WAVEFORMATEXTENSIBLE f = MakeFormat(48000, 2, 16, false);
    Ref<IMMDevice> device;
    Device(kMic, device);
    Ref<IAudioClient> client;
    ASSERT_EQ(S_OK, device->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, client.OutVoid()));
    ASSERT_EQ(S_OK, client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 20000000, 0, Wfx(f), nullptr));
    Ref<IAudioCaptureClient> capture;
    ASSERT_EQ(S_OK, client->GetService(IID_IAudioCaptureClient, capture.OutVoid()));
    ASSERT_EQ(S_OK, client->Start());
    Ref<IAudioEndpointVolume> volume;
    ASSERT_EQ(S_OK, device->Activate(IID_IAudioEndpointVolume, CLSCTX_INPROC_SERVER, nullptr, volume.OutVoid()));
    EXPECT_EQ(1, WinSim::OpenStreams(kMic));

    WinSim::UnplugEndpoint(kMic);
    // Unplugging closes the stream from the platform's side, even though the client was not
    // stopped and its references are still held.
    EXPECT_EQ(0, WinSim::OpenStreams(kMic));
    UINT32 n = 0;
    float level = 0;
    DWORD state = 0;
    EXPECT_EQ(AUDCLNT_E_DEVICE_INVALIDATED, capture->GetNextPacketSize(&n));
    EXPECT_EQ(AUDCLNT_E_DEVICE_INVALIDATED, client->Stop());
    EXPECT_EQ(AUDCLNT_E_DEVICE_INVALIDATED, volume->GetMasterVolumeLevelScalar(&level));
    // The device object goes on answering questions about its state; it is the stream and volume
    // objects made from it that fail.
    ASSERT_EQ(S_OK, device->GetState(&state));
    EXPECT_EQ(static_cast<DWORD>(DEVICE_STATE_UNPLUGGED), state);
    Ref<IAudioClient> again;
    EXPECT_EQ(AUDCLNT_E_DEVICE_INVALIDATED, device->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, again.OutVoid()));

    // Plugged back in, the old objects stay dead and new ones work.
    WinSim::PlugEndpoint(kMic);
    EXPECT_EQ(AUDCLNT_E_DEVICE_INVALIDATED, capture->GetNextPacketSize(&n));
    // The device object from before the unplug can be used again. Only what was activated from it
    // earlier has to be replaced.
    ASSERT_EQ(S_OK, device->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, again.OutVoid()));
    EXPECT_EQ(S_OK, again->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 20000000, 0, Wfx(f), nullptr));
}

TEST_F(CoreAudio, EnumerationOrderDefaultsAndCollectionBounds)
{
    WinSim::AddCaptureEndpoint("{mic-2}").Name(L"Second");
    WinSim::AddCaptureEndpoint("{mic-3}").Name(L"Third");
    // The disabled endpoint sits between two active ones, so the list below shows that it is
    // skipped and the rest keep their order.
    WinSim::DisableEndpoint("{mic-2}");
    Ref<IMMDeviceEnumerator> e;
    Enumerator(e);
    Ref<IMMDeviceCollection> active;
    ASSERT_EQ(S_OK, e->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, active.Out()));
    UINT count = 0;
    ASSERT_EQ(S_OK, active->GetCount(&count));
    ASSERT_EQ(2u, count);
    std::vector<std::wstring> ids;
    for (UINT i = 0; i < count; ++i) {
        Ref<IMMDevice> d;
        ASSERT_EQ(S_OK, active->Item(i, d.Out()));
        LPWSTR id = nullptr;
        ASSERT_EQ(S_OK, d->GetId(&id));
        ids.emplace_back(id);
        // GetId allocates the string for the caller, so it is freed once the copy is in the
        // vector.
        CoTaskMemFree(id);
    }
    // Active capture endpoints in the order they were added, the fixture's microphone first.
    EXPECT_EQ((std::vector<std::wstring>{L"{0.0.1.00000000}.{mic-1}", L"{mic-3}"}), ids);
    Ref<IMMDevice> none;
    // Two items have the indexes 0 and 1, so 2 is the first one out of range. The output must be
    // left null as well.
    EXPECT_EQ(E_INVALIDARG, active->Item(2, none.Out()));
    EXPECT_EQ(nullptr, none.Get());

    Ref<IMMDeviceCollection> all;
    ASSERT_EQ(S_OK, e->EnumAudioEndpoints(eAll, DEVICE_STATEMASK_ALL, all.Out()));
    ASSERT_EQ(S_OK, all->GetCount(&count));
    // Both directions and all states: the microphone, the speakers, the disabled second microphone
    // and the third.
    EXPECT_EQ(4u, count);

    WinSim::SetDefaultEndpoint(eCapture, eConsole, "{mic-3}");
    Ref<IMMDevice> def;
    ASSERT_EQ(S_OK, e->GetDefaultAudioEndpoint(eCapture, eConsole, def.Out()));
    LPWSTR id = nullptr;
    ASSERT_EQ(S_OK, def->GetId(&id));
    EXPECT_EQ(std::wstring(L"{mic-3}"), id);
    CoTaskMemFree(id);
    WinSim::RemoveEndpoint(kSpeakers);
    // With its only render endpoint removed the platform has no default to give. Calling Out on
    // def first releases the capture device it still held.
    EXPECT_EQ(E_NOTFOUND, e->GetDefaultAudioEndpoint(eRender, eConsole, def.Out()));
    // Pins the constant to the HRESULT form of Win32 error 1168, which is 490 in hex.
    EXPECT_EQ(static_cast<HRESULT>(0x80070490u), E_NOTFOUND);
}

// Goes from the endpoint's volume to that of the session its stream creates. Each change carries a
// GUID that the simulation reports back, so a listener could tell its own changes from others'.
TEST_F(CoreAudio, VolumesCheckTheRangeAndRecordTheEventContext)
{
    const GUID context = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
    Ref<IMMDevice> device;
    Device(kMic, device);
    Ref<IAudioEndpointVolume> volume;
    ASSERT_EQ(S_OK, device->Activate(IID_IAudioEndpointVolume, CLSCTX_INPROC_SERVER, nullptr, volume.OutVoid()));
    EXPECT_EQ(E_INVALIDARG, volume->SetMasterVolumeLevelScalar(1.5f, &context));
    EXPECT_EQ(E_INVALIDARG, volume->SetMasterVolumeLevelScalar(-0.1f, &context));
    // Both refused calls must have left the volume at its starting value.
    EXPECT_FLOAT_EQ(1.0f, WinSim::EndpointVolume(kMic));
    ASSERT_EQ(S_OK, volume->SetMasterVolumeLevelScalar(0.25f, &context));
    EXPECT_FLOAT_EQ(0.25f, WinSim::EndpointVolume(kMic));
    EXPECT_EQ(context, WinSim::EndpointVolumeContext(kMic));

    // A stream of this process makes a session of this process; its volume
    // is the one the session walk finds.
    WinSim::Endpoint(kMic).VolumeAfterInitialize(1.0f);
    Ref<IAudioClient> client;
    ASSERT_EQ(S_OK, device->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, client.OutVoid()));
    WAVEFORMATEXTENSIBLE f = MakeFormat(48000, 2, 16, false);
    ASSERT_EQ(S_OK, client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 20000000, 0, Wfx(f), nullptr));
    EXPECT_FLOAT_EQ(1.0f, WinSim::EndpointVolume(kMic)); // moved by Initialize
    Ref<IAudioSessionManager2> manager;
    ASSERT_EQ(S_OK, device->Activate(IID_IAudioSessionManager2, CLSCTX_ALL, nullptr, manager.OutVoid()));
    Ref<IAudioSessionEnumerator> sessions;
    ASSERT_EQ(S_OK, manager->GetSessionEnumerator(sessions.Out()));
    int count = 0;
    ASSERT_EQ(S_OK, sessions->GetCount(&count));
    // The clients of this test form a single session, and no other process has one on this
    // endpoint.
    ASSERT_EQ(1, count);
    Ref<IAudioSessionControl> control;
    ASSERT_EQ(S_OK, sessions->GetSession(0, control.Out()));
    Ref<IAudioSessionControl2> control2;
    ASSERT_EQ(S_OK, control->QueryInterface(IID_IAudioSessionControl2, control2.OutVoid()));
    DWORD pid = 0;
    ASSERT_EQ(S_OK, control2->GetProcessId(&pid));
    EXPECT_EQ(GetCurrentProcessId(), pid);
    // The "no" of this call is S_FALSE, which is a success code, so the result has to be compared
    // by value and not tested with SUCCEEDED.
    EXPECT_EQ(S_FALSE, control2->IsSystemSoundsSession());
    Ref<ISimpleAudioVolume> simple;
    ASSERT_EQ(S_OK, control->QueryInterface(IID_ISimpleAudioVolume, simple.OutVoid()));
    EXPECT_EQ(E_INVALIDARG, simple->SetMasterVolume(2.0f, &context));
    ASSERT_EQ(S_OK, simple->SetMasterVolume(0.5f, &context));
    auto info = WinSim::Sessions(kMic);
    ASSERT_EQ(1u, info.size());
    EXPECT_TRUE(info[0].thisProcess);
    EXPECT_FLOAT_EQ(0.5f, info[0].volume);
    EXPECT_EQ(context, info[0].lastEventContext);
    // An initialised stream that has not been started gives an inactive session; Start turns it
    // active, as checked at the end.
    EXPECT_EQ(AudioSessionStateInactive, info[0].state);

    // Its meter follows the signal once the stream runs.
    Ref<IAudioMeterInformation> meter;
    ASSERT_EQ(S_OK, control->QueryInterface(IID_IAudioMeterInformation, meter.OutVoid()));
    // A start value outside the meter's range, so the 0 read before Start must have been written.
    float peak = -1;
    ASSERT_EQ(S_OK, meter->GetPeakValue(&peak));
    EXPECT_FLOAT_EQ(0.0f, peak);
    ASSERT_EQ(S_OK, client->Start());
    ASSERT_EQ(S_OK, meter->GetPeakValue(&peak));
    // The peak is the signal's amplitude. The session volume was set to 0.5 above, and applying it
    // would give 0.25.
    EXPECT_NEAR(0.5f, peak, 0.01f);
    EXPECT_EQ(AudioSessionStateActive, WinSim::Sessions(kMic)[0].state);
}

// The first fault names an endpoint and must leave the other one alone; the second names none and
// so reaches the client on the other microphone as well.
TEST_F(CoreAudio, FaultsFailOneEndpointOrAll)
{
    WinSim::AddCaptureEndpoint("{mic-2}");
    // The code goes in as an unsigned value widened to 64 bits, and the call returns it as the
    // HRESULT E_FAIL.
    WinSim::FailCall("IAudioClient::Initialize", static_cast<std::int64_t>(0x80004005u), -1, kMic);
    WAVEFORMATEXTENSIBLE f = MakeFormat(48000, 2, 16, false);
    Ref<IAudioClient> a;
    Client(kMic, a);
    EXPECT_EQ(E_FAIL, a->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 20000000, 0, Wfx(f), nullptr));
    Ref<IAudioClient> b;
    Client("{mic-2}", b);
    EXPECT_EQ(S_OK, b->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 20000000, 0, Wfx(f), nullptr));
    // A success code injected into IsFormatSupported: S_FALSE without a closest match.
    WinSim::FailCall("IAudioClient::IsFormatSupported", S_FALSE);
    // A caller has to cope with S_FALSE and no suggestion, so it must check the pointer before
    // reading through it.
    WAVEFORMATEX* closest = nullptr;
    EXPECT_EQ(S_FALSE, b->IsFormatSupported(AUDCLNT_SHAREMODE_SHARED, Wfx(f), &closest));
    EXPECT_EQ(nullptr, closest);
}

// Touches nearly every kind of object the other tests use and checks that the live count returns
// to zero. It sets up its own COM scope and devices, as the fixture's would add to the session
// count.
TEST(CoreAudioReferences, EverythingReleasedLeavesNoLiveObjects)
{
    TestSupport::ComScope com;
    WinSim::AddDemoCoreAudio();
    {
        Ref<IMMDeviceEnumerator> e;
        Enumerator(e);
        Ref<IMMDevice> speakers;
        ASSERT_EQ(S_OK, e->GetDefaultAudioEndpoint(eRender, eConsole, speakers.Out()));
        Ref<IAudioClient> client;
        ASSERT_EQ(S_OK, speakers->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, client.OutVoid()));
        WAVEFORMATEXTENSIBLE f = MakeFormat(48000, 2, 32, true);
        ASSERT_EQ(S_OK, client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 20000000, 0, Wfx(f), nullptr));
        Ref<IAudioRenderClient> render;
        ASSERT_EQ(S_OK, client->GetService(IID_IAudioRenderClient, render.OutVoid()));
        UINT32 frames = 0;
        ASSERT_EQ(S_OK, client->GetBufferSize(&frames));
        BYTE* data = nullptr;
        // Nothing has been written yet, so the whole buffer is free and can be asked for at once.
        ASSERT_EQ(S_OK, render->GetBuffer(frames, &data));
        // With the silent flag the stream ignores the buffer's contents, so data need not be
        // filled.
        ASSERT_EQ(S_OK, render->ReleaseBuffer(frames, AUDCLNT_BUFFERFLAGS_SILENT));
        Ref<IAudioClock> clock;
        ASSERT_EQ(S_OK, client->GetService(IID_IAudioClock, clock.OutVoid()));
        // The render service keeps the client alive after the client reference goes.
        client.Reset();
        Ref<IAudioSessionManager2> manager;
        ASSERT_EQ(S_OK, speakers->Activate(IID_IAudioSessionManager2, CLSCTX_ALL, nullptr, manager.OutVoid()));
        Ref<IAudioSessionEnumerator> sessions;
        ASSERT_EQ(S_OK, manager->GetSessionEnumerator(sessions.Out()));
        int count = 0;
        ASSERT_EQ(S_OK, sessions->GetCount(&count));
        EXPECT_EQ(3, count); // two other processes and this one
        for (int i = 0; i < count; ++i) {
            Ref<IAudioSessionControl> control;
            ASSERT_EQ(S_OK, sessions->GetSession(i, control.Out()));
            Ref<IAudioSessionControl2> control2;
            ASSERT_EQ(S_OK, control->QueryInterface(IID_IAudioSessionControl2, control2.OutVoid()));
            Ref<ISimpleAudioVolume> simple;
            // Asked of control2, not of the first interface, so each interface of a session must
            // lead on to the others.
            ASSERT_EQ(S_OK, control2->QueryInterface(IID_ISimpleAudioVolume, simple.OutVoid()));
            Ref<IAudioMeterInformation> meter;
            ASSERT_EQ(S_OK, control2->QueryInterface(IID_IAudioMeterInformation, meter.OutVoid()));
            LPWSTR instance = nullptr;
            ASSERT_EQ(S_OK, control2->GetSessionInstanceIdentifier(&instance));
            CoTaskMemFree(instance);
        }
        Ref<IPropertyStore> store;
        ASSERT_EQ(S_OK, speakers->OpenPropertyStore(STGM_READ, store.Out()));
        // Shows that the counter does rise while references are held; otherwise the zero below
        // would prove nothing.
        EXPECT_GT(WinSim::LiveComObjects(), 0);
    }
    // The inner block has released its references by now, while the COM scope is still open.
    EXPECT_EQ(0, WinSim::LiveComObjects());
}

// Records the notifications it receives and the threads they came on.
class Recorder final : public IMMNotificationClient {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IUnknown || riid == IID_IMMNotificationClient) {
            *ppv = static_cast<IMMNotificationClient*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Lifetime is not counted: the recorder lives on the test's stack and must outlast its
    // registration. The constant 1 keeps a caller from seeing the count reach zero.
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR id, DWORD state) override
    {
        return Record(L"state " + std::wstring(id) + L" " + std::to_wstring(state));
    }
    HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR id) override { return Record(L"added " + std::wstring(id)); }
    HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR id) override { return Record(L"removed " + std::wstring(id)); }
    HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR id) override
    {
        // The id is null when a role is left without a device, which is recorded as "none", for
        // example "default 1 0 none".
        return Record(L"default " + std::to_wstring(flow) + L" " + std::to_wstring(role) + L" " +
                      (id != nullptr ? std::wstring(id) : std::wstring(L"none")));
    }
    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR id, const PROPERTYKEY key) override
    {
        return Record(L"property " + std::wstring(id) + L" " + std::to_wstring(key.pid));
    }

    // Waits until `n` events arrived (or two seconds passed), then a little
    // longer so that duplicates would show.
    std::vector<std::wstring> WaitFor(std::size_t n)
    {
        // Count takes and drops the mutex on each pass, so notifications can be recorded between
        // polls. The mutex is not recursive, so it must not be held around this loop.
        for (int i = 0; i < 200 && Count() < n; ++i) {
            Sleep(10);
        }
        Sleep(50);
        std::lock_guard<std::mutex> lock(m_mutex);
        // Returned as a copy made under the lock, since further events may still be arriving.
        return m_events;
    }
    bool AllOffThread(std::thread::id caller)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto id : m_threads) {
            if (id == caller) {
                return false;
            }
        }
        // No events at all gives false, so a test cannot pass merely because nothing was recorded.
        return !m_threads.empty();
    }

private:
    // Runs on the notifying thread while the test reads from its own, hence the lock. Event and
    // thread id are added together and keep the same index.
    HRESULT Record(std::wstring event)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(std::move(event));
        m_threads.push_back(std::this_thread::get_id());
        return S_OK;
    }
    std::size_t Count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events.size();
    }
    std::mutex m_mutex;
    std::vector<std::wstring> m_events;
    std::vector<std::thread::id> m_threads;
};

TEST(CoreAudioThreads, NotificationsArriveOncePerChangeOnAPlatformThread)
{
    TestSupport::ComScope com;
    WinSim::AddCaptureEndpoint("{mic-a}");
    WinSim::AddCaptureEndpoint("{mic-b}");
    // The endpoints exist before the registration, so their arrival is not among the events. The
    // recorder is declared ahead of the enumerator and therefore destroyed after it.
    Recorder recorder;
    Ref<IMMDeviceEnumerator> e;
    Enumerator(e);
    ASSERT_EQ(S_OK, e->RegisterEndpointNotificationCallback(&recorder));
    EXPECT_EQ(1, WinSim::NotificationClients());

    WinSim::UnplugEndpoint("{mic-b}"); // not a default: one event
    WinSim::UnplugEndpoint("{mic-b}"); // no change: none
    WinSim::UnplugEndpoint("{mic-a}"); // the default: its roles pass on, to nobody
    WinSim::NotifyPropertyChanged("{mic-b}", PKEY_Device_FriendlyName);
    WinSim::AddRenderEndpoint("{out}"); // added, then default for three roles
    // State 8 is DEVICE_STATE_UNPLUGGED. After "default" come flow and role: 1 for capture and 0
    // for render, then roles 0 to 2. The capture roles go to "none" because {mic-b} was unplugged
    // before {mic-a}.
    std::vector<std::wstring> expected = {
        L"state {mic-b} 8",     L"state {mic-a} 8", L"default 1 0 none",  L"default 1 1 none",  L"default 1 2 none",
        L"property {mic-b} 14", L"added {out}",     L"default 0 0 {out}", L"default 0 1 {out}", L"default 0 2 {out}",
    };
    EXPECT_EQ(expected, recorder.WaitFor(expected.size()));
    EXPECT_TRUE(recorder.AllOffThread(std::this_thread::get_id()));

    ASSERT_EQ(S_OK, e->UnregisterEndpointNotificationCallback(&recorder));
    EXPECT_EQ(0, WinSim::NotificationClients());
    WinSim::RemoveEndpoint("{out}");
    // Waits for one event more than should come, so it runs the full two seconds; an event
    // delivered after unregistering would make the size differ.
    EXPECT_EQ(expected.size(), recorder.WaitFor(expected.size() + 1).size());
}

} // namespace

// An event-driven stream: its event is set as each device period passes,
// once a handle is given, and a wait on it returns with a packet ready; a
// loopback stream's event stays quiet while nothing plays. A polled client
// takes no handle, and an event-driven one does not start without.
TEST_F(CoreAudio, EventDrivenStreamsAreSignalledAsEachPeriodPasses)
{
    WAVEFORMATEXTENSIBLE f = MakeFormat(48000, 2, 32, true);
    // An auto-reset event, not signalled at first: each successful wait consumes the signal, so
    // the loop below counts signals and not one lasting state.
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(nullptr, event);

    {
        Ref<IAudioClient> polled;
        Client(kMic, polled);
        ASSERT_EQ(S_OK, polled->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 20000000, 0, Wfx(f), nullptr));
        // Initialised without the event flag, the stream is polled and refuses the handle instead
        // of ignoring it.
        EXPECT_EQ(AUDCLNT_E_EVENTHANDLE_NOT_EXPECTED, polled->SetEventHandle(event));
    }

    struct Case {
        const char* what;
        // A reference, which holds because the ids it is bound to live for the whole program.
        const std::string& endpoint;
        DWORD flags;
        bool playing;
        bool signalled;
    };
    const Case cases[] = {
        {"microphone", kMic, 0, false, true},
        {"loopback, playing", kSpeakers, AUDCLNT_STREAMFLAGS_LOOPBACK, true, true},
        {"loopback, nothing playing", kSpeakers, AUDCLNT_STREAMFLAGS_LOOPBACK, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WinSim::SetPlaying(kSpeakers, c.playing);
        Ref<IAudioClient> client;
        Client(c.endpoint, client);
        ASSERT_EQ(S_OK, client->Initialize(AUDCLNT_SHAREMODE_SHARED, c.flags | AUDCLNT_STREAMFLAGS_EVENTCALLBACK,
                                           20000000, 0, Wfx(f), nullptr));
        // The handle must be set between Initialize and Start. The failed Start leaves the client
        // usable, as the successful one below shows.
        EXPECT_EQ(AUDCLNT_E_EVENTHANDLE_NOT_SET, client->Start());
        EXPECT_EQ(E_INVALIDARG, client->SetEventHandle(nullptr));
        ASSERT_EQ(S_OK, client->SetEventHandle(event));
        Ref<IAudioCaptureClient> capture;
        ASSERT_EQ(S_OK, client->GetService(IID_IAudioCaptureClient, capture.OutVoid()));
        // The cases share one event, so a signal left by an earlier stream is cleared before this
        // one starts.
        ResetEvent(event);
        ASSERT_EQ(S_OK, client->Start());
        int signals = 0;
        int withPacket = 0;
        const auto begun = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - begun < std::chrono::milliseconds(300)) {
            // The time limit keeps the quiet loopback case from hanging: it times out about three
            // times and ends with no signals.
            if (WaitForSingleObject(event, 100) != WAIT_OBJECT_0) {
                continue;
            }
            ++signals;
            UINT32 frames = 0;
            ASSERT_EQ(S_OK, capture->GetNextPacketSize(&frames));
            // Counted before the drain, because the inner loop changes frames and leaves it at 0.
            withPacket += frames != 0 ? 1 : 0;
            // Drain what is there, as a capture loop does.
            while (frames != 0) {
                BYTE* data = nullptr;
                DWORD flags = 0;
                // The two positions are optional and passed as null, as this loop has no use for
                // them.
                ASSERT_EQ(S_OK, capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr));
                ASSERT_EQ(S_OK, capture->ReleaseBuffer(frames));
                ASSERT_EQ(S_OK, capture->GetNextPacketSize(&frames));
            }
        }
        ASSERT_EQ(S_OK, client->Stop());
        if (c.signalled) {
            // 30 periods passed; a loaded machine may merge a few.
            EXPECT_GE(signals, 10);
            EXPECT_LE(signals, 32);
            // A signal may come just after a drain took its packet.
            EXPECT_GE(withPacket, signals * 3 / 4) << "signals find packets";
        } else {
            EXPECT_EQ(0, signals);
        }
        // A stopped stream is not signalled.
        ResetEvent(event);
        // The reset after Stop removes a signal set while the stream still ran. 50 ms would span
        // five periods if signalling went on.
        EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(event, 50));
    }
    WinSim::SetPlaying(kSpeakers, false);
    // Each client lives inside its own block or loop round, so none still holds the handle when it
    // is closed.
    CloseHandle(event);
}
