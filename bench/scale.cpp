// The registry's cost as the machine grows: one enumeration, and one change
// pass (enumerate again and reconcile, as the change listener runs it on the
// Qt thread) after one device was unplugged or plugged back, on the Core
// Audio path at 1, 50 and 500 capture endpoints (and the speakers taken in
// loopback) and on the legacy path at 50 and 200 wave-in devices of four
// source lines each. Every case reports the time of one pass and its cost per
// listed line (per_line_us), so that growth shows: a cost that stays linear
// keeps per_line_us flat. The Heard cases run the host's Qt loop with the
// registry's change listener on it, and time how late an observer hears of
// a device plugged back, and how long the loop was held at most. bench/scale.sh prints them as a table, with the
// instructions of the reconciliation alone counted by callgrind.
//
// The library logs as a host's glog would have it (INFO lines formatted and
// handed on), but nothing is written out.
#include "common/ManagerTestAccess.h"

#include "QtBenchmarkMain.h"

#include <Quorvex/Sonara/AudioDeviceManager.h>

#include <WinSim/Control.h>
#include <WinSim/CoreAudio.h>
#include <WinSim/System.h>
#include <WinSim/WinMM.h>

#include <winsim/combaseapi.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <glog/logging.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace Sonara = Quorvex::Sonara;
using Sonara::AudioDeviceManager;
using Sonara::AudioDeviceManagerTestAccess;

namespace {

constexpr unsigned kLinesPerWaveInDevice = 4;

std::string CaptureId(int index) { return "{0.0.1.00000000}.{bench-capture-" + std::to_string(index) + "}"; }
const std::string kSpeakers = "{0.0.0.00000000}.{bench-speakers}";

// The speakers and `count` capture endpoints.
void CoreAudioMachine(int count)
{
    WinSim::Reset();
    WinSim::AddRenderEndpoint(kSpeakers).Name(L"Speakers");
    for (int i = 0; i < count; ++i) {
        WinSim::AddCaptureEndpoint(CaptureId(i)).Name(L"Microphone " + std::to_wstring(i));
    }
}

WinSim::WaveInDeviceConfig WaveInDevice(int index)
{
    return WinSim::WaveInBuilder(L"USB Audio " + std::to_wstring(index))
        .Source(L"Microphone")
        .Source(L"Line In", MIXERLINE_COMPONENTTYPE_SRC_LINE)
        .Source(L"CD Audio", MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC)
        .Source(L"Stereo Mix", MIXERLINE_COMPONENTTYPE_SRC_ANALOG)
        .Build();
}

// An older system with `count` wave-in devices of four lines each, the
// first named like wave-out device 0.
void LegacyMachine(int count)
{
    WinSim::Reset();
    WinSim::SetOsVersion(5, 1, 2600);
    WinSim::AddWaveOutDevice(L"USB Audio 0");
    for (int i = 0; i < count; ++i) {
        WinSim::AddWaveInDevice(WaveInDevice(i));
    }
}

// Unplugs the last device of the machine, or plugs it back: the change that
// the timed pass then finds.
class Change {
public:
    Change(bool legacy, int count) : m_legacy(legacy), m_count(count) {}

    void Toggle()
    {
        const int last = m_count - 1;
        if (m_legacy) {
            if (m_present) {
                WinSim::UnplugWaveInDevice(static_cast<unsigned>(last));
            } else {
                WinSim::PlugWaveInDevice(WaveInDevice(last));
            }
        } else {
            if (m_present) {
                WinSim::UnplugEndpoint(CaptureId(last));
            } else {
                WinSim::PlugEndpoint(CaptureId(last));
            }
            WinSim::WaitForNotifications();
        }
        m_present = !m_present;
    }

private:
    bool m_legacy;
    int m_count;
    bool m_present = true;
};

void Report(benchmark::State& state, double lines)
{
    state.counters["lines"] = lines;
    // Seconds per line of one iteration, shown in µs.
    state.counters["per_line_us"] =
        benchmark::Counter(lines * 1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void Enumerate(benchmark::State& state, bool legacy)
{
    const int count = static_cast<int>(state.range(0));
    legacy ? LegacyMachine(count) : CoreAudioMachine(count);
    AudioDeviceManager::Uninitialize();
    AudioDeviceManager& manager = AudioDeviceManager::Instance();
    const double lines = static_cast<double>(manager.GetDevices().size());
    const double expected = legacy ? count * kLinesPerWaveInDevice : count + 1;
    if (lines != expected) {
        state.SkipWithError("the machine's lines are not all listed");
    }
    for (auto _ : state) {
        AudioDeviceManagerTestAccess::LoadDevices(manager);
    }
    Report(state, lines);
    AudioDeviceManager::Uninitialize();
}

void ChangePass(benchmark::State& state, bool legacy)
{
    const int count = static_cast<int>(state.range(0));
    legacy ? LegacyMachine(count) : CoreAudioMachine(count);
    AudioDeviceManager::Uninitialize();
    AudioDeviceManager& manager = AudioDeviceManager::Instance();
    const double lines = static_cast<double>(manager.GetDevices().size());
    Change change(legacy, count);
    for (auto _ : state) {
        state.PauseTiming();
        change.Toggle();
        state.ResumeTiming();
        AudioDeviceManagerTestAccess::CheckDevices(manager);
    }
    Report(state, lines);
    AudioDeviceManager::Uninitialize();
}

// Follows the Qt loop as the host's other work would: a 5 ms timer notes
// the longest time between two of its ticks, while the registry's listener
// runs its change passes on the same loop. An observer notes when it hears
// of an added device.
class LoopWatch : public Sonara::IAudioDeviceManagerObserver {
public:
    void OnDevicesChanged(const std::vector<Sonara::AudioDeviceInfo>&) override { ++passesSinceTick; }
    void OnDeviceAdded(const Sonara::AudioDeviceInfo&) override { added = true; }
    void OnDeviceRemoved(const Sonara::AudioDeviceInfo&) override { removed = true; }

    // Runs the loop until the observer hears of the change `Toggle` made,
    // at most 5 s; the time until then in seconds, negative when it never came.
    double RunUntilHeard(Change& change, bool adding)
    {
        added = removed = false;
        QEventLoop loop;
        QTimer tick;
        auto last = std::chrono::steady_clock::now();
        const auto start = last;
        double heard = -1.0;
        QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
            const auto now = std::chrono::steady_clock::now();
            longestHold = std::max(longestHold, std::chrono::duration<double>(now - last).count());
            mostPassesInAHold = std::max(mostPassesInAHold, passesSinceTick);
            passesSinceTick = 0;
            last = now;
            if (adding ? added : removed) {
                heard = std::chrono::duration<double>(now - start).count();
                loop.quit();
            }
        });
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        tick.start(5);
        change.Toggle();
        loop.exec();
        return heard;
    }

    bool added = false;
    bool removed = false;
    double longestHold = 0.0; // seconds
    // Change passes the loop ran between two ticks, at most.
    int passesSinceTick = 0;
    int mostPassesInAHold = 0;
};

// How long after a device was plugged back an observer hears of it, with
// the host's Qt loop running as it would; longest_hold_ms is the longest
// time the loop was held (between two ticks of a 5 ms timer) over all of it,
// and passes_per_hold the most change passes run within one such hold.
void Heard(benchmark::State& state, bool legacy)
{
    const int count = static_cast<int>(state.range(0));
    legacy ? LegacyMachine(count) : CoreAudioMachine(count);
    AudioDeviceManager::Uninitialize();
    AudioDeviceManager& manager = AudioDeviceManager::Instance();
    const double lines = static_cast<double>(manager.GetDevices().size());
    LoopWatch watch;
    manager.RegisterEventHandler(&watch);
    Change change(legacy, count);
    for (auto _ : state) {
        if (watch.RunUntilHeard(change, false) < 0.0) {
            state.SkipWithError("the removal was never heard of");
            break;
        }
        const double heard = watch.RunUntilHeard(change, true);
        if (heard < 0.0) {
            state.SkipWithError("the addition was never heard of");
            break;
        }
        state.SetIterationTime(heard);
    }
    manager.UnregisterEventHandler(&watch);
    state.counters["lines"] = lines;
    state.counters["longest_hold_ms"] = watch.longestHold * 1e3;
    state.counters["passes_per_hold"] = watch.mostPassesInAHold;
    AudioDeviceManager::Uninitialize();
}

void EnumerateCoreAudio(benchmark::State& state) { Enumerate(state, false); }
void EnumerateLegacy(benchmark::State& state) { Enumerate(state, true); }
void ChangePassCoreAudio(benchmark::State& state) { ChangePass(state, false); }
void ChangePassLegacy(benchmark::State& state) { ChangePass(state, true); }
void HeardCoreAudio(benchmark::State& state) { Heard(state, false); }
void HeardLegacy(benchmark::State& state) { Heard(state, true); }

// SONARA_BENCH_ITERATIONS fixes the number of passes (for a count of
// instructions per pass); otherwise Google Benchmark chooses.
void Configure(benchmark::internal::Benchmark* bench)
{
    bench->Unit(benchmark::kMillisecond);
    if (const char* iterations = std::getenv("SONARA_BENCH_ITERATIONS")) {
        bench->Iterations(std::atoi(iterations));
    }
}

BENCHMARK(EnumerateCoreAudio)->Arg(1)->Arg(50)->Arg(500)->Apply(Configure);
BENCHMARK(ChangePassCoreAudio)->Arg(1)->Arg(50)->Arg(500)->Apply(Configure);
BENCHMARK(EnumerateLegacy)->Arg(50)->Arg(200)->Apply(Configure);
BENCHMARK(ChangePassLegacy)->Arg(50)->Arg(200)->Apply(Configure);
// Each iteration waits for the listener's 200 ms ticks: a few are enough.
BENCHMARK(HeardCoreAudio)->Arg(500)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(HeardLegacy)->Arg(200)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) { return RunQtBenchmarks(argc, argv); }
