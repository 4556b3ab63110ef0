// What one reader adds to the heap: N readers of a 48 kHz stereo microphone
// are made (and, in the second case, started and read once, so that their
// capture threads run), and the heap in use is read from the C library
// before and after (mallinfo2: the arena's blocks in use and the mapped
// ones, which hold the large buffers). bytes_per_reader is the growth over
// N, in bytes. The readers convert (to 44.1 kHz) or keep the device's rate.
#include "QtBenchmarkMain.h"

#include <Quorvex/Sonara/AudioDeviceManager.h>
#include <Quorvex/Sonara/AudioReader.h>
#include <Quorvex/Time/IChronometer.h>

#include <WinSim/Control.h>
#include <WinSim/CoreAudio.h>

#include <winsim/combaseapi.h>

#include <QApplication>
#include <benchmark/benchmark.h>
#include <glog/logging.h>
#include <malloc.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace Sonara = Quorvex::Sonara;
using Sonara::AudioDeviceInfo;
using Sonara::AudioDeviceManager;

namespace {

constexpr int kReaders = 16;
const std::string kMic = "{0.0.1.00000000}.{bench-mic}";

class SteadyChronometer : public Quorvex::Time::IChronometer {
public:
    std::int64_t GetTime() const override
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};

std::size_t HeapInUse()
{
    malloc_trim(0);
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

void ReaderHeap(benchmark::State& state)
{
    const auto quality = static_cast<Sonara::AudioQuality>(state.range(0));
    const bool started = state.range(1) != 0;
    WinSim::Reset();
    WinSim::AddCaptureEndpoint(kMic).Name(L"Microphone");
    AudioDeviceManager::Uninitialize();
    AudioDeviceManager& manager = AudioDeviceManager::Instance();
    const std::vector<AudioDeviceInfo> inputs = manager.GetInputs();
    if (inputs.empty()) {
        state.SkipWithError("no microphone listed");
        return;
    }
    const auto chronometer = std::make_shared<SteadyChronometer>();
    double perReader = 0.0;
    for (auto _ : state) {
        std::vector<std::shared_ptr<Sonara::AudioReader>> readers;
        readers.reserve(kReaders);
        const std::size_t before = HeapInUse();
        for (int i = 0; i < kReaders; ++i) {
            auto reader = manager.CreateReader(inputs.front(), quality, chronometer);
            if (!reader) {
                state.SkipWithError("the reader could not be made");
                return;
            }
            if (started) {
                reader->Start();
                reader->Read();
            }
            readers.push_back(std::move(reader));
        }
        const std::size_t after = HeapInUse();
        perReader = (static_cast<double>(after) - static_cast<double>(before)) / kReaders;
        for (auto& reader : readers) {
            reader->Stop();
        }
    }
    state.counters["bytes_per_reader"] = perReader;
    AudioDeviceManager::Uninitialize();
}

BENCHMARK(ReaderHeap)
    ->ArgNames({"quality", "started"})
    ->Args({Sonara::Stereo44100, 0})
    ->Args({Sonara::Stereo44100, 1})
    ->Args({Sonara::Stereo48000, 0})
    ->Args({Sonara::Stereo48000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) { return RunQtBenchmarks(argc, argv); }
