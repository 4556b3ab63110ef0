// The capture block's edits as the reader makes them: 10 ms packets appended
// to a collecting block, then whole deliveries dropped from its front.
// "x_realtime" is how many seconds of audio one second of work handles.
#include "Win/CapturerAudio/CapturerAudio.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

struct Releaser {
    void operator()(CapturerAudio::IAudio* audio) const { audio->Release(); }
};
using Block = std::unique_ptr<CapturerAudio::IAudio, Releaser>;

void AppendAndDeliver(benchmark::State& state)
{
    const std::uint32_t rate = 48000;
    const std::uint8_t channels = static_cast<std::uint8_t>(state.range(0));
    const std::uint32_t packetFrames = rate / 100;
    std::vector<std::int16_t> samples(packetFrames * channels, 1000);
    std::int64_t frames = 0;
    for (auto _ : state) {
        Block collecting(CapturerAudio::CAudio::Create(nullptr, channels, rate, 16, 0));
        for (int i = 0; i < 100; ++i) { // one second of packets
            Block packet(CapturerAudio::CAudio::Create(samples.data(), channels, rate, 16, packetFrames));
            collecting->Append(packet.get());
            if (i % 10 == 9) { // a delivery every 100 ms
                collecting->DropFront(packetFrames * 10);
            }
        }
        benchmark::DoNotOptimize(collecting->GetData());
        frames += rate;
    }
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(frames) / rate, benchmark::Counter::kIsRate);
}
BENCHMARK(AppendAndDeliver)->Arg(1)->Arg(2)->Arg(8);

void SilencePadding(benchmark::State& state)
{
    const std::uint32_t rate = 48000;
    Block block(CapturerAudio::CAudio::Create(nullptr, 2, rate, 16, rate / 10));
    std::int64_t frames = 0;
    for (auto _ : state) {
        block->SetFrameCount(rate / 10);
        block->PrependSilence(rate / 10); // 100 ms of a gap filled in
        block->DropFront(rate / 10);
        frames += rate / 10;
    }
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(frames) / rate, benchmark::Counter::kIsRate);
}
BENCHMARK(SilencePadding);

} // namespace

BENCHMARK_MAIN();
