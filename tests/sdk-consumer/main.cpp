// A Windows host of Sonara, built from the SDK alone: lists the machine's
// audio sources, records two seconds of one (48 kHz stereo, the source's own
// format, so that nothing converts it) and checks that every frame of the
// triangle played into it arrived in place.
//   sdk-consumer [SOURCE_NAME]     default: "Monitor of RampSink"
// The source plays a triangle from -30000 to 30000 and back in steps of 8 a
// frame, both channels alike: each frame follows from the one before it, so
// a lost, doubled or reordered frame shows where it happened.
#include <Quorvex/Core/CoInitializer.h>
#include <Quorvex/Sonara/AudioDeviceManager.h>
#include <Quorvex/Sonara/AudioReader.h>
#include <Quorvex/Sonara/Version.h>
#include <Quorvex/Time/IChronometer.h>

#include <QApplication>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// The host's clock for the blocks' time stamps: microseconds.
class SteadyClock : public Quorvex::Time::IChronometer {
public:
    std::int64_t GetTime() const override
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start_).count();
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr int kPeak = 30000;
constexpr int kStep = 8;

// The frames of a recording after its leading silence, checked against the
// triangle. Returns an empty text when every frame is in place.
std::string CheckRamp(const std::vector<std::int16_t>& samples, std::size_t first, std::size_t* checked)
{
    const std::size_t frames = samples.size() / kChannels;
    *checked = 0;
    int direction = 0;
    for (std::size_t frame = first; frame < frames; ++frame) {
        const int value = samples[frame * kChannels];
        if (samples[frame * kChannels + 1] != value) {
            return "frame " + std::to_string(frame) + ": the channels differ (" + std::to_string(value) + ", " +
                   std::to_string(samples[frame * kChannels + 1]) + ")";
        }
        if (frame > first) {
            const int previous = samples[(frame - 1) * kChannels];
            int expected = 0;
            if (previous == kPeak || previous == -kPeak) {
                direction = previous == kPeak ? -1 : 1;
                expected = previous + direction * kStep;
            } else if (direction == 0) {
                // The second frame tells the way the ramp goes.
                direction = value > previous ? 1 : -1;
                expected = previous + direction * kStep;
            } else {
                expected = previous + direction * kStep;
            }
            if (value != expected) {
                return "frame " + std::to_string(frame) + ": " + std::to_string(value) + " after " +
                       std::to_string(previous) + ", expected " + std::to_string(expected);
            }
        }
        ++*checked;
    }
    return std::string();
}

} // namespace

int main(int argc, char** argv)
{
    using namespace Quorvex::Sonara;

    // The library's change listener is a widget: the thread that first uses
    // the manager runs a Qt application, and is in COM like any host thread.
    QApplication app(argc, argv);
    const Quorvex::Core::CoInitializer com;
    const std::string sourceName = argc > 1 ? argv[1] : "Monitor of RampSink";

    std::printf("Sonara %s (built against %s)\n", GetVersion(), SONARA_VERSION_STRING);
    AudioDeviceManager& manager = AudioDeviceManager::Instance();
    AudioDeviceInfo source = AudioDeviceInfo::nullDevice;
    for (const AudioDeviceInfo& device : manager.GetDevices()) {
        std::printf("source  %s  %s\n", device.uid.c_str(), device.name.c_str());
    }
    for (const AudioDeviceInfo& device : manager.GetInputs()) {
        if (device.name == sourceName) {
            source = device;
        }
    }

    int result = 1;
    const std::shared_ptr<AudioReader> reader =
        source.IsNull() ? nullptr : manager.CreateReader(source, Stereo48000, std::make_shared<SteadyClock>());
    if (!reader) {
        std::printf("cannot record %s\n", sourceName.c_str());
    } else {
        // Two seconds of the signal, after the silence the capture starts
        // with; at most half a minute of waiting.
        std::vector<std::int16_t> samples;
        std::size_t first = 0;
        bool sounding = false;
        bool wrongFormat = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        reader->Start();
        while (std::chrono::steady_clock::now() < deadline &&
               (!sounding || samples.size() / kChannels < first + 2 * kRate)) {
            const auto block = reader->Read();
            if (!block) {
                break;
            }
            if (block->GetSampleRate() != kRate || block->GetChannels() != kChannels ||
                block->GetSampleFormat() != Quorvex::Conf::SampleFormatS16 || block->GetPlaneCount() != 1) {
                wrongFormat = true;
                break;
            }
            const auto buffer = block->GetBuffer();
            const std::size_t count = static_cast<std::size_t>(block->GetFrameCount()) * kChannels;
            if (!buffer || buffer->GetSize() < count * sizeof(std::int16_t)) {
                wrongFormat = true;
                break;
            }
            const auto* data = static_cast<const std::int16_t*>(buffer->GetData());
            samples.insert(samples.end(), data, data + count);
            while (!sounding && first < samples.size() / kChannels) {
                if (samples[first * kChannels] != 0) {
                    sounding = true;
                } else {
                    ++first;
                }
            }
        }
        reader->Stop();
        const std::size_t frames = samples.size() / kChannels;
        std::printf("recorded %zu frames at %d Hz from %s, %zu of them the leading silence\n", frames, kRate,
                    source.name.c_str(), first);
        std::size_t checked = 0;
        const std::string fault = sounding ? CheckRamp(samples, first, &checked) : "no sound";
        if (wrongFormat) {
            std::printf("ramp: a block not of 16-bit interleaved stereo at %d Hz\n", kRate);
        } else if (!fault.empty()) {
            std::printf("ramp: %s\n", fault.c_str());
        } else if (checked < static_cast<std::size_t>(2 * kRate)) {
            std::printf("ramp: only %zu frames of sound\n", checked);
        } else {
            std::printf("ramp: %zu frames, every one in place\n", checked);
            result = 0;
        }
    }
    AudioDeviceManager::Uninitialize();
    return result;
}
