// Measures how late blocks reach the host: records one source at its own
// format (no conversion, so that frames in are frames out) and, each time
// Read returns a block, finds when the block's last frame was captured: the
// platform's capture time of the round's packets (the device position the
// platform turned into performance-counter time), which the reader records
// for measurements, by the frames handed out so far. How long ago that was
// is the block's latency; with the block's length, how long ago its first
// frame was captured. Prints one line of figures; bench/latency.sh runs
// it with and without the low-latency option.
//   sonara_latency_probe [--seconds N] [--low-latency] [--source NAME] [--built-in]
// --built-in builds the simulated machine's built-in audio first (on the
// stand-in platform only); NAME is part of the source's name.
#include "Win/Reader/AudioReader_TestAccess.h"

#include <Quorvex/Core/CoInitializer.h>
#include <Quorvex/Sonara/AudioDeviceManager.h>
#include <Quorvex/Sonara/AudioReader.h>
#include <Quorvex/Time/IChronometer.h>

#include <QApplication>

#ifndef _WIN32
#include <WinSim/CoreAudio.h>
#include <sys/resource.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Quorvex::Sonara::AudioDeviceInfo;
using Quorvex::Sonara::AudioDeviceManager;
using Quorvex::Sonara::AudioReader;
using Quorvex::Sonara::AudioReaderTestAccess;
using Clock = std::chrono::steady_clock;

class SteadyChronometer : public Quorvex::Time::IChronometer {
public:
    std::int64_t GetTime() const override
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - m_start).count();
    }

private:
    Clock::time_point m_start = Clock::now();
};

// CPU time of the whole process so far, in seconds.
double ProcessCpuSeconds()
{
#ifdef _WIN32
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) {
        return 0.0;
    }
    auto seconds = [](const FILETIME& t) {
        return static_cast<double>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
    };
    return seconds(kernel) + seconds(user);
#else
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
#endif
}

double Percentile(std::vector<double> values, double p)
{
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(std::lround(p / 100.0 * static_cast<double>(values.size() - 1)));
    return values[std::min(index, values.size() - 1)];
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

} // namespace

int main(int argc, char** argv)
{
    double seconds = 10.0;
    bool lowLatency = false;
    bool builtIn = false;
    std::string name = "Microphone";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else if (arg == "--low-latency") {
            lowLatency = true;
        } else if (arg == "--built-in") {
            builtIn = true;
        } else if (arg == "--source" && i + 1 < argc) {
            name = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--seconds N] [--low-latency] [--source NAME] [--built-in]\n", argv[0]);
            return 2;
        }
    }
    QApplication app(argc, argv);
#ifndef _WIN32
    if (builtIn) {
        WinSim::AddDemoCoreAudio();
    }
#else
    (void)builtIn;
#endif
    const Quorvex::Core::CoInitializer com;
    AudioDeviceManager& manager = AudioDeviceManager::Instance();
    AudioDeviceInfo device;
    for (const AudioDeviceInfo& input : manager.GetInputs()) {
        if (input.name.find(name) != std::string::npos) {
            device = input;
            break;
        }
    }
    if (device.IsNull()) {
        std::fprintf(stderr, "no source named like '%s'\n", name.c_str());
        return 1;
    }
    Quorvex::Sonara::AudioReaderOptions options;
    options.lowLatency = lowLatency;
    const std::shared_ptr<AudioReader> reader =
        manager.CreateReader(device, Quorvex::Sonara::Stereo48000, std::make_shared<SteadyChronometer>(), options);
    if (!reader) {
        std::fprintf(stderr, "cannot record '%s'\n", device.name.c_str());
        return 1;
    }
    AudioReaderTestAccess::RecordDeliveries(*reader, true);
    LARGE_INTEGER qpcFrequency{};
    QueryPerformanceFrequency(&qpcFrequency);
    const double ticksPerMs = static_cast<double>(qpcFrequency.QuadPart) / 1000.0;
    const double rate = reader->GetMetrics().sampleRate;

    std::vector<double> latencies;
    std::vector<double> firstFrameAges; // the same for each block's first frame
    std::vector<double> lengths;
    std::uint64_t frames = 0;
    double firstBlockMs = -1.0;
    const double cpuBefore = ProcessCpuSeconds();
    const Clock::time_point started = Clock::now();
    reader->Start();
    while (static_cast<double>(frames) < seconds * rate) {
        const auto block = reader->Read();
        const Clock::time_point returned = Clock::now();
        LARGE_INTEGER now{};
        QueryPerformanceCounter(&now);
        if (!block) {
            std::fprintf(stderr, "the reader stopped\n");
            return 1;
        }
        if (firstBlockMs < 0.0) {
            firstBlockMs = Ms(returned - started);
        }
        frames += static_cast<std::uint64_t>(block->GetFrameCount());
        lengths.push_back(block->GetFrameCount() * 1000.0 / rate);
        // The round that ended with this block's last frame.
        std::uint64_t endTicks = 0;
        for (const auto& record : AudioReaderTestAccess::Deliveries(*reader)) {
            if (record.framesAfter == frames) {
                endTicks = record.endTicks;
            }
        }
        if (endTicks != 0) {
            latencies.push_back((static_cast<double>(now.QuadPart) - static_cast<double>(endTicks)) / ticksPerMs);
            firstFrameAges.push_back(latencies.back() + lengths.back());
        }
    }
    const double wallSeconds = Ms(Clock::now() - started) / 1000.0;
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    // Looked at once the capture thread is done.
    reader->Stop();
    const bool converting = AudioReaderTestAccess::CaptureStateOf(*reader).converting;
    const double audioSeconds = static_cast<double>(frames) / rate;
    std::printf(
        "mode=%s source=\"%s\" blocks=%zu measured=%zu block_ms_median=%.1f p50_ms=%.1f p99_ms=%.1f max_ms=%.1f "
        "min_ms=%.1f first_frame_p50_ms=%.1f first_frame_p99_ms=%.1f start_to_first_block_ms=%.1f cpu_ms_per_audio_s=%.2f audio_s=%.1f wall_s=%.1f%s\n",
        lowLatency ? "low-latency" : "usual", device.name.c_str(), lengths.size(), latencies.size(),
        Percentile(lengths, 50), Percentile(latencies, 50), Percentile(latencies, 99), Percentile(latencies, 100),
        Percentile(latencies, 0), Percentile(firstFrameAges, 50), Percentile(firstFrameAges, 99), firstBlockMs,
        cpu * 1000.0 / audioSeconds, audioSeconds, wallSeconds,
        converting ? " (converting: latencies off by the converter's delay)" : "");
    AudioDeviceManager::Uninitialize();
    return 0;
}
