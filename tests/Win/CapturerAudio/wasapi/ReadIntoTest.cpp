// ReadInto of the Core Audio back-end beside Read: every frame lands at its
// device position, the audio lost in a hold-up comes back as silence in front
// of the packet after it, silent packets as zeros, with the same stamps,
// counts and log lines on both paths; and a ReadInto that fails leaves the
// sink as it was and the stream where Read would leave it.
#include "WasapiFixture.h"

#include <WinSim/Signal.h>

#include <functional>

namespace wasapitest {
namespace {

using testsupport::LogCapture;

constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kPacket = 480; // 10 ms
constexpr std::uint32_t kFrameBytes = 4;
constexpr std::uint32_t kRampPeriod = 30000;

// The sample of channel 0 at device frame `frame`: never 0, so that zeros
// are silence the back-end or the platform put there. Channel 1 is its negative.
std::int16_t Ramp(std::uint64_t frame) { return static_cast<std::int16_t>(frame % kRampPeriod + 1); }

// A run of bytes that can be told to refuse growing.
class VectorSink : public CapturerAudio::IPacketSink {
public:
    explicit VectorSink(std::uint32_t bytesPerFrame = kFrameBytes) : m_bytesPerFrame(bytesPerFrame) {}
    std::uint32_t BytesPerFrame() const override { return m_bytesPerFrame; }
    std::uint8_t* Extend(std::size_t bytes) override
    {
        if (m_refuse) {
            return nullptr;
        }
        m_bytes.resize(m_bytes.size() + bytes, 0xA5); // not zeros: what is not written shows
        return m_bytes.data() + m_bytes.size() - bytes;
    }
    void Retract(std::size_t bytes) override { m_bytes.resize(bytes < m_bytes.size() ? m_bytes.size() - bytes : 0); }

    void Refuse(bool on) { m_refuse = on; }
    std::size_t Size() const { return m_bytes.size(); }
    std::int16_t Channel(std::size_t frame, unsigned channel) const
    {
        std::int16_t sample = 0;
        std::memcpy(&sample, m_bytes.data() + frame * kFrameBytes + channel * 2, 2);
        return sample;
    }

private:
    std::uint32_t m_bytesPerFrame;
    bool m_refuse = false;
    std::vector<std::uint8_t> m_bytes;
};

enum class Path { Read, ReadInto };

const char* Name(Path path) { return path == Path::Read ? "Read" : "ReadInto"; }

// One packet by either path, its frames added to `run` (a block's whole
// capacity, as the reader takes it).
EResult TakeOne(CCapturerAudioWASAPI& backend, Path path, VectorSink* run, std::uint64_t* time, std::uint32_t* frames)
{
    if (path == Path::ReadInto) {
        return backend.ReadInto(run, time, frames);
    }
    CapturerAudio::IAudio* raw = nullptr;
    const EResult result = backend.Read(&raw, time);
    const Block block(raw);
    *frames = 0;
    if (result != Ok || !block) {
        return result;
    }
    *frames = block->GetCapacity();
    const std::size_t bytes = static_cast<std::size_t>(*frames) * kFrameBytes;
    std::memcpy(run->Extend(bytes), block->GetData(), bytes);
    return result;
}

class ReadIntoSink : public testing::Test {
protected:
    void SetUp() override
    {
        WinSim::AddCaptureEndpoint(kMic)
            .Name(L"Microphone")
            .Format(WinSim::AudioFormat::Pcm(kRate, 2, 16))
            .Signal(WinSim::Signal::Custom([](unsigned channel, std::uint64_t frame, unsigned) {
                const double value = Ramp(frame) / 32767.0;
                return channel == 0 ? value : -value;
            }));
    }

    TestSupport::ComScope m_com;
};

TEST_F(ReadIntoSink, EveryFrameLandsAtItsDevicePositionOnBothPaths)
{
    struct Case {
        const char* name;
        unsigned silentEvery; // SilentPackets
        unsigned dropMs;      // lost after the first packet
    };
    const Case cases[] = {
        {"plain", 0, 0},
        {"every third packet silent", 3, 0},
        {"engine drops 300 ms", 0, 300},
        {"engine drops 300 ms, every third packet silent", 3, 300},
    };
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    const double ticksPerFrame = static_cast<double>(frequency.QuadPart) / kRate;
    for (const Case& c : cases) {
        for (Path path : {Path::Read, Path::ReadInto}) {
            SCOPED_TRACE(std::string(c.name) + ", " + Name(path));
            WinSim::Endpoint(kMic).SilentPackets(c.silentEvery);
            Backend backend = MakeBackend(kMicItem);
            ASSERT_EQ(Ok, backend->Start(kStereo, kRate, 16));
            LogCapture log;
            VectorSink run;
            std::vector<std::uint64_t> times;
            std::vector<std::uint32_t> counts;
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(c.dropMs + 400);
            while (std::chrono::steady_clock::now() < end) {
                if (backend->GetNextPacketSize() == 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(3));
                    continue;
                }
                std::uint64_t time = 0;
                std::uint32_t frames = 0;
                ASSERT_EQ(Ok, TakeOne(*backend, path, &run, &time, &frames));
                EXPECT_EQ(frames, backend->GetPacketFrames());
                times.push_back(time);
                counts.push_back(frames);
                if (times.size() == 1 && c.dropMs != 0) {
                    WinSim::DropCapturedAudio(kMic, c.dropMs);
                }
            }
            ASSERT_GT(times.size(), 10u);

            // Each packet starts on the counter where the one before ended.
            std::uint64_t total = 0;
            for (std::size_t i = 0; i < times.size(); ++i) {
                total += counts[i];
                EXPECT_EQ(0u, counts[i] % kPacket) << "read " << i;
                if (i + 1 < times.size()) {
                    EXPECT_NEAR(static_cast<double>(times[i]) + counts[i] * ticksPerFrame,
                                static_cast<double>(times[i + 1]), 2.0)
                        << "after read " << i;
                }
            }
            ASSERT_EQ(total * kFrameBytes, run.Size());
            EXPECT_EQ(static_cast<std::int64_t>(total * 1000 / kRate), backend->GetCapturedDuration());

            // Frame f of the run is device frame f: the ramp, zeros in a
            // silent packet, and zeros in one span where audio was lost
            // (with the silent packets next to it, if any).
            std::uint64_t gapStart = 0;
            std::uint64_t gapFrames = 0;
            int gaps = 0;
            for (std::uint64_t f = 0; f < total;) {
                std::uint64_t zeros = 0;
                bool unexplained = false;
                for (; f + zeros < total && run.Channel(f + zeros, 0) == 0 && run.Channel(f + zeros, 1) == 0; ++zeros) {
                    const std::uint64_t packet = (f + zeros) / kPacket;
                    unexplained = unexplained || c.silentEvery == 0 || (packet + 1) % c.silentEvery != 0;
                }
                if (unexplained) {
                    ++gaps;
                    gapStart = f;
                    gapFrames = zeros;
                }
                f += zeros;
                if (f < total) {
                    const std::uint64_t packet = f / kPacket;
                    ASSERT_FALSE(c.silentEvery != 0 && (packet + 1) % c.silentEvery == 0)
                        << "frame " << f << " of a silent packet";
                    ASSERT_EQ(Ramp(f), run.Channel(f, 0)) << "frame " << f;
                    ASSERT_EQ(-Ramp(f), run.Channel(f, 1)) << "frame " << f;
                    ++f;
                }
            }
            const std::vector<std::string> warnings = log.Texts(google::GLOG_WARNING);
            if (c.dropMs == 0) {
                EXPECT_EQ(0, gaps);
                EXPECT_TRUE(warnings.empty());
                EXPECT_TRUE(std::all_of(counts.begin(), counts.end(), [](std::uint32_t n) { return n == kPacket; }));
            } else {
                EXPECT_EQ(1, gaps);
                EXPECT_GE(gapStart, kPacket);
                EXPECT_EQ(0u, gapStart % kPacket);
                EXPECT_GE(gapFrames, (c.dropMs / 10 - 2) * kPacket);
                ASSERT_EQ(1u, warnings.size());
                if (c.silentEvery == 0) {
                    EXPECT_EQ("Capture lost " + std::to_string(gapFrames * 1000 / kRate) +
                                  " ms of audio; filled with silence",
                              warnings[0]);
                } else {
                    EXPECT_EQ(0u, warnings[0].find("Capture lost ")) << warnings[0];
                }
            }
            EXPECT_TRUE(log.Texts(google::GLOG_ERROR).empty());
            backend.reset();
            EXPECT_EQ(0, WinSim::LiveComObjects());
        }
    }
}

// A failing ReadInto adds nothing to the sink; the packet a failure leaves
// behind is lost or kept as Read loses or keeps it.
TEST_F(ReadIntoSink, FailuresLeaveTheSinkAsItWas)
{
    Backend backend = MakeBackend(kMicItem);
    VectorSink run;
    std::uint32_t frames = 7;
    EXPECT_EQ(NotCapturing, backend->ReadInto(&run, nullptr, &frames)); // never started
    ASSERT_EQ(Ok, backend->Start(kStereo, kRate, 16));
    EXPECT_EQ(NotCapturing, backend->ReadInto(nullptr, nullptr, &frames));
    EXPECT_EQ(NotCapturing, backend->ReadInto(&run, nullptr, nullptr));
    ASSERT_TRUE(WaitForPacket(*backend));
    LogCapture log;

    // The sink's first frame is the device frame `position`, `count` frames on.
    const auto expectRun = [&](std::uint64_t position, std::size_t first, std::size_t count) {
        for (std::size_t f = first; f < first + count; ++f) {
            ASSERT_EQ(Ramp(position + f - first), run.Channel(f, 0)) << "frame " << f;
        }
    };
    struct Step {
        const char* name;
        std::function<void()> arrange;
        EResult result;
        std::uint64_t nextPosition; // of the packet the next good read takes
    };
    VectorSink mono(2);
    const std::vector<Step> steps = {
        // Refused before a packet is fetched: the next read gets packet 0.
        {"a sink of another frame size", [] {}, Failed, 0},
        {"GetBuffer fails", [] { WinSim::FailCall("IAudioCaptureClient::GetBuffer", AUDCLNT_E_BUFFER_ERROR); },
         GetBufferFailed, 480},
        // The packet is given back unread on the next read, which takes it
        // again: nothing is lost.
        {"ReleaseBuffer fails", [] { WinSim::FailCall("IAudioCaptureClient::ReleaseBuffer", AUDCLNT_E_INVALID_SIZE); },
         ReleaseBufferFailed, 960},
        // The packet is given back at once, and lost.
        {"the sink cannot grow", [&run] { run.Refuse(true); }, OutOfMemory, 1920},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        ASSERT_TRUE(WaitForPacket(*backend));
        s.arrange();
        const std::size_t before = run.Size();
        const std::int64_t duration = backend->GetCapturedDuration();
        frames = 7;
        std::uint64_t time = 7;
        VectorSink* sink = s.result == Failed ? &mono : &run;
        EXPECT_EQ(s.result, backend->ReadInto(sink, &time, &frames));
        run.Refuse(false);
        EXPECT_EQ(0u, frames);
        EXPECT_EQ(before, run.Size());
        EXPECT_EQ(0u, mono.Size());
        EXPECT_EQ(duration, backend->GetCapturedDuration());
        // The stream counts a packet still held as pending: the next one is
        // there once a packet's time has passed.
        std::this_thread::sleep_for(std::chrono::milliseconds(12));
        ASSERT_TRUE(WaitForPacket(*backend));
        ASSERT_EQ(Ok, backend->ReadInto(&run, &time, &frames));
        ASSERT_EQ(kPacket, frames);
        expectRun(s.nextPosition, before / kFrameBytes, kPacket);
    }
    EXPECT_EQ(4 * kPacket * kFrameBytes, run.Size());
    EXPECT_EQ((std::vector<std::string>{
                  "Capture fails: IAudioCaptureClient::GetBuffer ( Error: " + Hex(AUDCLNT_E_BUFFER_ERROR) + " )",
                  "Capture fails: IAudioCaptureClient::ReleaseBuffer ( Error: " + Hex(AUDCLNT_E_INVALID_SIZE) + " )",
                  "Capture fails: the allocation of a captured block ( Error: 0x8007000e ErrorDescription: Not "
                  "enough memory resources are available to complete this operation.\r\n )",
              }),
              log.Texts(google::GLOG_ERROR));
    EXPECT_EQ((std::vector<std::string>{
                  "Capture recovered: IAudioCaptureClient::GetBuffer succeeds again",
                  "Capture recovered: IAudioCaptureClient::ReleaseBuffer succeeds again",
                  "Capture recovered: the allocation of a captured block succeeds again",
              }),
              log.Texts(google::GLOG_WARNING));

    backend->Stop();
    EXPECT_EQ(NotCapturing, backend->ReadInto(&run, nullptr, &frames));
    backend.reset();
    EXPECT_EQ(0, WinSim::LiveComObjects());
}

// After a failed release the stream still holds the packet: the next read
// gives it back unread and takes it again, on either path, so nothing of it
// is lost. A packet that follows audio the engine dropped, and whose release
// fails, comes again with the silence for that audio in front of it, of the
// loss's own length, and the loss is logged once.
TEST_F(ReadIntoSink, APacketWhoseReleaseFailedComesAgainWhole)
{
    constexpr unsigned kHoldUpMs = 300;
    for (Path path : {Path::Read, Path::ReadInto}) {
        SCOPED_TRACE(Name(path));
        Backend backend = MakeBackend(kMicItem);
        ASSERT_EQ(Ok, backend->Start(kStereo, kRate, 16));
        LogCapture log;
        VectorSink run;
        std::uint64_t time = 0;
        std::uint32_t frames = 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_TRUE(WaitForPacket(*backend));
        ASSERT_EQ(Ok, TakeOne(*backend, path, &run, &time, &frames));

        // The next packet `skipped` frames after the last one in the run,
        // its release failing once: taken again by the read after, whole,
        // behind `*silence` frames of zeros.
        const auto failThenTake = [&](std::uint64_t skipped, std::uint64_t* silence) {
            ASSERT_TRUE(WaitForPacket(*backend));
            const std::size_t first = run.Size() / kFrameBytes;
            const auto last = static_cast<std::uint64_t>(run.Channel(first - 1, 0)); // Ramp(f) is f % period + 1
            const std::int64_t duration = backend->GetCapturedDuration();
            WinSim::FailCall("IAudioCaptureClient::ReleaseBuffer", AUDCLNT_E_INVALID_SIZE);
            ASSERT_EQ(ReleaseBufferFailed, TakeOne(*backend, path, &run, &time, &frames));
            EXPECT_EQ(first * kFrameBytes, run.Size());
            EXPECT_EQ(duration, backend->GetCapturedDuration());
            EXPECT_NE(0u, backend->GetNextPacketSize()); // the held packet is still counted
            const int releases = WinSim::CallCount("IAudioCaptureClient::ReleaseBuffer");
            ASSERT_EQ(Ok, TakeOne(*backend, path, &run, &time, &frames));
            // Given back unread, then released once read.
            EXPECT_EQ(releases + 2, WinSim::CallCount("IAudioCaptureClient::ReleaseBuffer"));
            ASSERT_NE(0u, frames);
            std::uint64_t zeros = 0;
            while (zeros < frames && run.Channel(first + zeros, 0) == 0) {
                ++zeros;
            }
            *silence = zeros;
            ASSERT_EQ(kPacket, frames - zeros);
            for (std::uint64_t f = 0; f < kPacket; ++f) {
                ASSERT_EQ(Ramp(last + skipped + zeros + f), run.Channel(first + zeros + f, 0)) << "frame " << f;
            }
            EXPECT_NEAR(static_cast<double>(duration) + frames * 1000.0 / kRate,
                        static_cast<double>(backend->GetCapturedDuration()), 1.0);
        };
        // A packet straight after the last: nothing in front of it.
        std::uint64_t none = 7;
        failThenTake(0, &none);
        EXPECT_EQ(0u, none);
        // After a hold-up of the engine: silence for what it dropped.
        while (backend->GetNextPacketSize() != 0) {
            ASSERT_EQ(Ok, TakeOne(*backend, path, &run, &time, &frames));
        }
        WinSim::DropCapturedAudio(kMic, kHoldUpMs);
        // The packet under way when the hold-up starts comes, then none for
        // its length.
        ASSERT_TRUE(WaitForPacket(*backend));
        ASSERT_EQ(Ok, TakeOne(*backend, path, &run, &time, &frames));
        ASSERT_NE(0, run.Channel(run.Size() / kFrameBytes - frames, 0)) << "the hold-up came before it";
        std::uint64_t silence = 0;
        failThenTake(0, &silence);
        const std::uint64_t heldUp = kRate * kHoldUpMs / 1000;
        EXPECT_GE(silence, heldUp - 3 * kPacket);
        EXPECT_LE(silence, heldUp + kPacket);

        const std::vector<std::string> failed(2, "Capture fails: IAudioCaptureClient::ReleaseBuffer ( Error: " +
                                                     Hex(AUDCLNT_E_INVALID_SIZE) + " )");
        EXPECT_EQ(failed, log.Texts(google::GLOG_ERROR));
        const std::vector<std::string> warnings = log.Texts(google::GLOG_WARNING);
        EXPECT_EQ(2, std::count(warnings.begin(), warnings.end(),
                                "Capture recovered: IAudioCaptureClient::ReleaseBuffer succeeds again"));
        const std::string lost =
            "Capture lost " + std::to_string(silence * 1000 / kRate) + " ms of audio; filled with silence";
        EXPECT_EQ(1, std::count(warnings.begin(), warnings.end(), lost)) << "once, for the packet taken again";
        backend.reset();
        EXPECT_EQ(0, WinSim::LiveComObjects());
    }
}

} // namespace
} // namespace wasapitest
