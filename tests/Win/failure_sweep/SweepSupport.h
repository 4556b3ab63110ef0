// What the failure sweeps share: the capture paths they walk, each with the
// code its platform calls fail with, the source of a path on the machine
// built for it, and a reading of a reader that a hanging Read cannot stall.
#pragma once

#include <Quorvex/Sonara/AudioDeviceManager.h>
#include <Quorvex/Sonara/AudioReader.h>

#include <WinSim/WinMM.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace sweep {

enum class Source { Microphone, SystemSound, WaveIn };

struct SweepPath {
    const char* name;
    Source source;
    std::int64_t code;
};

inline const SweepPath kPaths[] = {
    {"CoreAudioMicrophone", Source::Microphone, static_cast<std::int64_t>(static_cast<std::uint32_t>(E_FAIL))},
    {"CoreAudioSystemSound", Source::SystemSound, static_cast<std::int64_t>(static_cast<std::uint32_t>(E_FAIL))},
    {"LegacyWaveIn", Source::WaveIn, MMSYSERR_ERROR},
};

// The first listed input of the path's kind: the system sound, or a source
// that is neither it nor a grabber.
inline Quorvex::Sonara::AudioDeviceInfo FindSource(Source source)
{
    using Quorvex::Sonara::AudioDeviceInfo;
    for (const AudioDeviceInfo& device : Quorvex::Sonara::AudioDeviceManager::Instance().GetInputs()) {
        const bool wanted =
            source == Source::SystemSound ? device.IsLoopback() : !device.IsLoopback() && !device.IsWaveOutMix();
        if (wanted) {
            return device;
        }
    }
    return AudioDeviceInfo::nullDevice;
}

// Reads the started reader block by block for `length`, handing each block
// to `onBlock`, until Read gives none; a watchdog stops the reader when all
// that takes longer than `limit` (a Read that hangs). False when it had to.
template <typename OnBlock>
bool ReadFor(Quorvex::Sonara::AudioReader& reader, std::chrono::milliseconds length, std::chrono::milliseconds limit,
             OnBlock onBlock)
{
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::atomic<bool> cut{false};
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(mutex);
        if (!done.wait_for(lock, limit, [&] { return finished; })) {
            cut = true;
            reader.Stop(); // releases a Read that waits
        }
    });
    const auto end = std::chrono::steady_clock::now() + length;
    while (std::chrono::steady_clock::now() < end) {
        const auto block = reader.Read();
        if (!block) {
            break; // capture ended (or the watchdog stopped it)
        }
        onBlock(block);
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        finished = true;
    }
    done.notify_all();
    watchdog.join();
    return !cut;
}

} // namespace sweep
