// What the reader tests share: a chronometer the test sets, a device, a
// reader over a scripted back-end, and a bounded wait.
#pragma once

#include "ScriptedCapturer.h"

#include "Win/Reader/AudioReader_TestAccess.h"

#include <Quorvex/Sonara/AudioReader.h>
#include <Quorvex/Time/IChronometer.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace readertest {

using Quorvex::Sonara::AudioDeviceInfo;
using Quorvex::Sonara::AudioQuality;
using Quorvex::Sonara::AudioReader;
using Quorvex::Sonara::AudioReaderTestAccess;
using Block = boost::intrusive_ptr<Quorvex::Proc::IDataAudio>;

class ManualChronometer : public Quorvex::Time::IChronometer {
public:
    std::int64_t GetTime() const override { return now.load(); }
    std::atomic<std::int64_t> now{5000000};
};

inline AudioDeviceInfo Microphone()
{
    AudioDeviceInfo device;
    device.id = (3LL << 16) | 1;
    device.uid = "{0.0.1.00000000}.{mic-1}";
    device.name = "Microphone";
    device.flags = AudioDeviceInfo::hasInputFlag;
    return device;
}

inline WAVEFORMATEX Pcm16(std::uint32_t rate, std::uint16_t channels)
{
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = channels;
    format.nSamplesPerSec = rate;
    format.wBitsPerSample = 16;
    format.nBlockAlign = static_cast<WORD>(channels * 2);
    format.nAvgBytesPerSec = rate * format.nBlockAlign;
    return format;
}

struct ScriptedReader {
    std::shared_ptr<Script> script = std::make_shared<Script>();
    std::shared_ptr<ManualChronometer> clock = std::make_shared<ManualChronometer>();
    std::shared_ptr<AudioReader> reader;

    // A reader of `quality` over the script; the script's channels and rate
    // are the capture format, unless `hasFormat` is false.
    void Make(AudioQuality quality, bool hasFormat = true)
    {
        std::optional<WAVEFORMATEX> format;
        if (hasFormat) {
            format = Pcm16(script->rate, static_cast<std::uint16_t>(script->channels));
        }
        reader = AudioReaderTestAccess::Create(Microphone(), quality, clock, std::make_unique<ScriptedCapturer>(script),
                                               format);
    }
    std::shared_ptr<AudioReader::Impl::EventHandler> Handler() { return AudioReaderTestAccess::Handler(*reader); }
    std::size_t Queued() { return AudioReaderTestAccess::Queued(*reader); }
};

// Polls `condition` every 5 ms for up to `limit`; whether it came true.
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(10000))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

inline std::vector<std::int16_t> SamplesOf(const Block& block)
{
    const auto buffer = block->GetBuffer();
    const auto* data = static_cast<const std::int16_t*>(buffer->GetData());
    return data == nullptr ? std::vector<std::int16_t>{}
                           : std::vector<std::int16_t>(data, data + buffer->GetSize() / sizeof(std::int16_t));
}

inline bool AllEqual(const std::vector<std::int16_t>& samples, std::int16_t value)
{
    for (std::int16_t s : samples) {
        if (s != value) {
            return false;
        }
    }
    return !samples.empty();
}

} // namespace readertest
