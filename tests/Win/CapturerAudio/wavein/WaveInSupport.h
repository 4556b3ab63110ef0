// What the wave-in back-end's tests share: a device whose samples tell the
// frame they were recorded at, polling with generous limits, and blocks that
// release themselves.
#pragma once

#include "Win/CapturerAudio/CapturerAudioWaveform.h"

#include <WinSim/WinMM.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

namespace wavein {

using namespace std::chrono_literals;
using Quorvex::Sonara::CCapturerAudioWaveform;

// Stereo 16-bit at 44100 Hz: the format the tests record in.
constexpr std::uint32_t kRate = 44100;
constexpr std::uint32_t kFramesPerBuffer = 22050;
constexpr std::uint32_t kBufferBytes = 88200;

// Every sample holds its frame number modulo 32000 (both channels).
constexpr std::uint64_t kRampPeriod = 32000;
inline std::int16_t RampSample(std::uint64_t frame) { return static_cast<std::int16_t>(frame % kRampPeriod); }
inline WinSim::Signal RampSignal()
{
    return WinSim::Signal::Custom(
        [](unsigned, std::uint64_t frame, unsigned) { return static_cast<double>(frame % kRampPeriod) / 32767.0; });
}

// A device with three mixer sources, recording the ramp whichever is chosen.
inline WinSim::WaveInBuilder RampDevice(const wchar_t* name = L"Card")
{
    WinSim::WaveInBuilder builder(name);
    builder.Sound(RampSignal())
        .Source(L"Microphone")
        .Source(L"Line In", MIXERLINE_COMPONENTTYPE_SRC_LINE)
        .Source(L"Stereo Mix", MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT)
        .Source(L"Aux", MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY);
    return builder;
}

// Polls until `condition` holds; false when `limit` passed first.
inline bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10000ms)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

struct BlockRelease {
    void operator()(CapturerAudio::IAudio* block) const { block->Release(); }
};
using Block = std::unique_ptr<CapturerAudio::IAudio, BlockRelease>;

// The next block the back-end hands out, waiting for one (generously).
inline Block NextBlock(ICapturerAudio& capturer, std::chrono::milliseconds limit = 10000ms)
{
    CapturerAudio::IAudio* audio = nullptr;
    WaitUntil([&] { return capturer.Read(&audio, nullptr) == Ok; }, limit);
    return Block(audio);
}

inline std::int16_t SampleAt(CapturerAudio::IAudio& block, std::uint32_t frame, unsigned channel = 0)
{
    std::int16_t sample;
    std::memcpy(&sample, block.GetData() + (frame * block.GetChannels() + channel) * sizeof sample, sizeof sample);
    return sample;
}

// Whether the block holds frames first, first + 1, ... on every channel.
inline bool HoldsRampFrom(CapturerAudio::IAudio& block, std::uint64_t first)
{
    for (std::uint32_t f = 0; f < block.GetFrameCount(); ++f) {
        for (unsigned c = 0; c < block.GetChannels(); ++c) {
            if (SampleAt(block, f, c) != RampSample(first + f)) {
                return false;
            }
        }
    }
    return true;
}

} // namespace wavein
