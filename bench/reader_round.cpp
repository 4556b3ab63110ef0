// One round of a reader's capture thread: the packets of 200 ms joined into
// the collection block, wrapped in a host block, converted and queued; each
// case beside the bare cost of the same audio work (swr_convert of the same
// audio, or one memcpy when no conversion is needed). bench/reader_ratio.sh
// prints our time over the bare time per case.
#include "Win/Reader/AudioReader_TestAccess.h"

#include <Quorvex/Proc/FFmpegMapping.h>

#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace Sonara = Quorvex::Sonara;

namespace {

// A round is kRoundMs / kPacketMs = 20 packets. BareWork sizes its input from kRoundMs too, so
// changing it keeps both sides on the same amount of audio.
constexpr std::uint32_t kPacketMs = 10;
constexpr std::uint32_t kRoundMs = 200;

class PooledCapturer;

// A packet that goes back to its capturer's pool when released, so the
// round measures the reader's work and not the making of packets.
class PooledPacket : public CapturerAudio::CAudio {
public:
    PooledPacket(const void* source, std::uint8_t channels, std::uint32_t rate, std::uint32_t frames)
        : CAudio(source, channels, rate, 16, frames)
    {}
    // Does nothing, because the packet belongs to m_packets: a real release here would leave the
    // pool with a dangling entry for the next round.
    void Release() override {}
};

// Hands out the packets of one round each time Refill is called.
class PooledCapturer : public ICapturerAudio {
public:
    PooledCapturer(std::uint32_t rate, std::uint8_t channels)
    {
        // Exact for both rates in kCases: 48000 * 10 / 1000 = 480 frames, 44100 * 10 / 1000 = 441.
        const std::uint32_t frames = rate * kPacketMs / 1000;
        std::vector<std::int16_t> samples(static_cast<std::size_t>(frames) * channels);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            // A ramp within -10000 to 9999. The subtraction wraps in size_t and the cast brings it
            // back: i = 1 gives 37 - 10000 = -9963.
            samples[i] = static_cast<std::int16_t>((i * 37) % 20000 - 10000);
        }
        for (std::uint32_t i = 0; i < kRoundMs / kPacketMs; ++i) {
            m_packets.push_back(std::make_unique<PooledPacket>(samples.data(), channels, rate, frames));
        }
    }
    // Only rewinds the index, so a new round allocates nothing. Without it GetNextPacketSize stays
    // at 0 once the 20 packets are taken.
    void Refill() { m_next = 0; }

    std::uint32_t Release() override
    {
        delete this;
        return 0;
    }
    // The 1 means that a packet is waiting and is not its frame count; 0 tells the caller that the
    // round is over.
    std::uint32_t GetNextPacketSize() override { return m_next < m_packets.size() ? 1 : 0; }
    EResult Start(std::uint32_t, std::uint32_t, std::uint16_t) override { return Ok; }
    bool Pause() override { return false; }
    bool Resume() override { return false; }
    void Stop() override {}
    std::uint32_t GetPacketFrames() override { return 0; }
    std::uint32_t GetBufferCount() override { return 1; }
    std::int64_t GetDevicePosition() override { return 0; }
    std::int64_t GetCapturedDuration() override { return 0; }
    std::uint32_t GetBufferDuration() override { return 0; }
    // Call it only after GetNextPacketSize returned non-zero, since the index is not checked here.
    // The pool keeps ownership of the packet handed out.
    EResult Read(CapturerAudio::IAudio** audio, std::uint64_t* captureTime) override
    {
        *audio = m_packets[m_next++].get();
        if (captureTime != nullptr) {
            *captureTime = 1;
        }
        return Ok;
    }
    CapturerAudio::IAudio* CreateSilence(std::uint8_t channels, std::uint32_t rate, std::uint16_t bits) override
    {
        return CapturerAudio::CreateSilenceBlock(channels, rate, bits);
    }

private:
    std::vector<std::unique_ptr<PooledPacket>> m_packets;
    std::size_t m_next = 0;
};

class NoClock : public Quorvex::Time::IChronometer {
public:
    std::int64_t GetTime() const override { return 0; }
};

struct Case {
    std::uint32_t rate;
    Sonara::AudioQuality quality;
};
// Both benchmarks index this table with state.range(0), so equal arguments compare the same audio.
// A new case also needs both DenseRange limits raised.
const Case kCases[] = {{48000, Sonara::Stereo44100}, {44100, Sonara::Stereo48000}, {48000, Sonara::Stereo48000}};

void ReaderRound(benchmark::State& state)
{
    const Case& c = kCases[state.range(0)];
    Sonara::AudioDeviceInfo device;
    device.name = "bench";
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 2;
    format.nSamplesPerSec = c.rate;
    format.wBitsPerSample = 16;
    auto owned = std::make_unique<PooledCapturer>(c.rate, 2);
    // Taken before the move below empties owned; the loop needs it to refill the pool.
    PooledCapturer* const capturer = owned.get();
    auto reader =
        Sonara::AudioReaderTestAccess::Create(device, c.quality, std::make_shared<NoClock>(), std::move(owned), format);
    Sonara::AudioReader::Impl::CaptureClock clock;
    // The rounds run on this thread: it stands for the capture thread.
    Sonara::AudioReaderTestAccess::BecomeCaptureThread(*reader);
    clock.startTicks = 0;
    for (auto _ : state) {
        capturer->Refill();
        Sonara::AudioReaderTestAccess::CaptureRound(*reader, &clock);
        // Emptying the queue in each iteration keeps blocks from piling up over the run. Its cost
        // is part of the measured time.
        const std::size_t queued = Sonara::AudioReaderTestAccess::ClearQueued(*reader);
        if (queued == 0) {
            // SkipWithError does not leave the loop by itself, hence the break.
            state.SkipWithError("the round queued nothing");
            break;
        }
        benchmark::DoNotOptimize(queued);
    }
    state.SetLabel(std::to_string(c.rate) + " Hz to quality " + std::to_string(c.quality));
}
BENCHMARK(ReaderRound)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

void BareWork(benchmark::State& state)
{
    const Case& c = kCases[state.range(0)];
    const Sonara::AudioMetrics to(c.quality);
    // 48000 * 200 / 1000 = 9600 frames, or 8820 at 44100 Hz; the input holds two samples for each.
    const std::uint32_t frames = c.rate * kRoundMs / 1000;
    std::vector<std::int16_t> input(static_cast<std::size_t>(frames) * 2);
    for (std::size_t i = 0; i < input.size(); ++i) {
        input[i] = static_cast<std::int16_t>((i * 37) % 20000 - 10000);
    }
    if (static_cast<int>(c.rate) == to.sampleRate) {
        std::vector<std::int16_t> output(input.size());
        for (auto _ : state) {
            std::memcpy(output.data(), input.data(), input.size() * sizeof(std::int16_t));
            benchmark::DoNotOptimize(output.data());
            // Makes the compiler treat the copied bytes as read, so that it cannot drop the
            // memcpy.
            benchmark::ClobberMemory();
        }
    } else {
        AVChannelLayout stereo{};
        av_channel_layout_default(&stereo, 2);
        SwrContext* context = nullptr;
        // The output's layout, format and rate come before the input's. The context is made once,
        // outside the timed loop.
        swr_alloc_set_opts2(&context, &stereo, AV_SAMPLE_FMT_S16, to.sampleRate, &stereo, AV_SAMPLE_FMT_S16,
                            static_cast<int>(c.rate), 0, nullptr);
        swr_init(context);
        // Counted in frames, twice the round's output plus a margin: to 48000 Hz, 19200 + 1024 =
        // 20224 for about 9600 frames. The buffer below doubles it for two channels.
        const int room = to.sampleRate * 2 * static_cast<int>(kRoundMs) / 1000 + 1024;
        std::vector<std::int16_t> output(static_cast<std::size_t>(room) * 2);
        for (auto _ : state) {
            // Interleaved samples have a single plane, so the address of one pointer serves as
            // swr_convert's plane array.
            auto* out = reinterpret_cast<std::uint8_t*>(output.data());
            const auto* in = reinterpret_cast<const std::uint8_t*>(input.data());
            benchmark::DoNotOptimize(swr_convert(context, &out, room, &in, static_cast<int>(frames)));
        }
        swr_free(&context);
        av_channel_layout_uninit(&stereo);
    }
    state.SetLabel(std::to_string(c.rate) + " Hz to quality " + std::to_string(c.quality));
}
BENCHMARK(BareWork)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

} // namespace

// A plain main is enough, without RunQtBenchmarks: the reader is built straight over
// PooledCapturer and AudioDeviceManager is not used.
BENCHMARK_MAIN();
