// What the tests measure in 16-bit interleaved audio, and the sine they feed
// in: the strength of a tone at one frequency, a tone's frequency, the peak,
// digital silence, and the largest step between neighbouring samples (where
// a lost, doubled or misplaced stretch shows as a click). Levels are full
// scale 1.0 (a sample of 32768). Plain C++: the Windows test programs use it
// too.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

namespace testsupport {

constexpr double kPi = 3.14159265358979323846;
constexpr double kFullScale = 32768.0;

struct Tone {
    double amplitude = 0.0; // of the component at the frequency
    double rms = 0.0;       // of the whole signal
};

// The component at `frequency` of one channel of `samples` (`channels`
// interleaved, at `rate`), skipping the first `skipFrames` frames (a
// converter's start-up). A clean sine of peak p gives amplitude p and RMS
// p / sqrt(2).
inline Tone MeasureTone(const std::vector<std::int16_t>& samples, unsigned channels, unsigned channel, double rate,
                        double frequency, std::size_t skipFrames = 0)
{
    Tone tone;
    const std::size_t frames = channels == 0 ? 0 : samples.size() / channels;
    if (frames <= skipFrames || channel >= channels) {
        return tone;
    }
    double re = 0.0;
    double im = 0.0;
    double squares = 0.0;
    const double step = 2.0 * kPi * frequency / rate;
    for (std::size_t i = skipFrames; i < frames; ++i) {
        const double x = samples[i * channels + channel] / kFullScale;
        re += x * std::cos(step * static_cast<double>(i));
        im += x * std::sin(step * static_cast<double>(i));
        squares += x * x;
    }
    const double n = static_cast<double>(frames - skipFrames);
    tone.amplitude = 2.0 * std::sqrt(re * re + im * im) / n;
    tone.rms = std::sqrt(squares / n);
    return tone;
}

// The frequency of the tone on one channel, from its rising zero crossings,
// each placed between its two samples where the line through them meets
// zero: the whole periods from the first crossing to the last over the time
// they span. 0 with fewer than two crossings.
inline double ToneFrequency(const std::vector<std::int16_t>& samples, unsigned channels, unsigned channel,
                            double rate)
{
    if (channels == 0 || channel >= channels || rate <= 0.0) {
        return 0.0;
    }
    const std::size_t frames = samples.size() / channels;
    double first = -1.0;
    double last = -1.0;
    std::size_t crossings = 0;
    for (std::size_t i = 1; i < frames; ++i) {
        const double before = samples[(i - 1) * channels + channel];
        const double now = samples[i * channels + channel];
        if (before < 0.0 && now >= 0.0) {
            const double at = static_cast<double>(i - 1) + (-before) / (now - before);
            if (first < 0.0) {
                first = at;
            }
            last = at;
            ++crossings;
        }
    }
    if (crossings < 2 || last <= first) {
        return 0.0;
    }
    return static_cast<double>(crossings - 1) * rate / (last - first);
}

// The largest magnitude of any sample; 0 for none.
inline double Peak(const std::vector<std::int16_t>& samples)
{
    int peak = 0;
    for (std::int16_t sample : samples) {
        peak = std::max(peak, std::abs(static_cast<int>(sample)));
    }
    return peak / kFullScale;
}

// Digital silence: at least one sample, and every sample zero.
inline bool IsSilent(const std::vector<std::int16_t>& samples)
{
    return !samples.empty() && std::all_of(samples.begin(), samples.end(), [](std::int16_t s) { return s == 0; });
}

// The frames in runs of at least `minimumRun` frames with every channel
// zero: what was filled in as silence, not a signal's zero crossings.
inline std::size_t SilentFrames(const std::vector<std::int16_t>& samples, unsigned channels, std::size_t minimumRun)
{
    if (channels == 0) {
        return 0;
    }
    std::size_t silent = 0;
    std::size_t run = 0;
    const std::size_t frames = samples.size() / channels;
    for (std::size_t i = 0; i <= frames; ++i) {
        bool zero = i < frames;
        for (unsigned c = 0; zero && c < channels; ++c) {
            zero = samples[i * channels + c] == 0;
        }
        if (zero) {
            ++run;
            continue;
        }
        silent += run >= minimumRun ? run : 0;
        run = 0;
    }
    return silent;
}

// The largest change from one frame to the next on one channel, between
// frames `from` and `to` (the steps inside [from, to)). A sine of peak p at
// f Hz moves at most 2 pi f p / rate a frame; a seam where audio went
// missing or came twice jumps further.
inline double LargestStep(const std::vector<std::int16_t>& samples, unsigned channels, unsigned channel,
                          std::size_t from = 0, std::size_t to = std::numeric_limits<std::size_t>::max())
{
    if (channels == 0 || channel >= channels) {
        return 0.0;
    }
    to = std::min(to, samples.size() / channels);
    int largest = 0;
    for (std::size_t i = from + 1; i < to; ++i) {
        const int step = samples[i * channels + channel] - samples[(i - 1) * channels + channel];
        largest = std::max(largest, std::abs(step));
    }
    return largest / kFullScale;
}

// Interleaved 16-bit frames of a sine of peak `level` on every channel,
// starting at frame `firstFrame` of the sine.
inline std::vector<std::int16_t> MakeSine(unsigned channels, double rate, double frequency, double level,
                                          std::size_t frames, std::size_t firstFrame = 0)
{
    std::vector<std::int16_t> samples(frames * channels);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(firstFrame + i) / rate;
        const auto value = static_cast<std::int16_t>(std::lround(32767.0 * level * std::sin(2.0 * kPi * frequency * t)));
        for (unsigned c = 0; c < channels; ++c) {
            samples[i * channels + c] = value;
        }
    }
    return samples;
}

} // namespace testsupport
