// Measures how strongly 16-bit interleaved audio carries a tone: the
// amplitude of the component at one frequency, and the signal's RMS, per
// channel. A clean sine of peak p gives amplitude p and RMS p / sqrt(2).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace testsupport {

struct Tone {
    double amplitude = 0.0; // of the component at the frequency, full scale 1.0
    double rms = 0.0;       // of the whole signal, full scale 1.0
};

// `samples` interleaved with `channels` channels at `rate`; skips the first
// `skipFrames` frames (a converter's start-up).
inline Tone MeasureTone(const std::vector<std::int16_t>& samples, unsigned channels, unsigned channel, double rate,
                        double frequency, std::size_t skipFrames = 0)
{
    Tone tone;
    const std::size_t frames = channels == 0 ? 0 : samples.size() / channels;
    if (frames <= skipFrames) {
        return tone;
    }
    double re = 0.0;
    double im = 0.0;
    double squares = 0.0;
    const double step = 2.0 * M_PI * frequency / rate;
    for (std::size_t i = skipFrames; i < frames; ++i) {
        const double x = samples[i * channels + channel] / 32768.0;
        re += x * std::cos(step * static_cast<double>(i));
        im += x * std::sin(step * static_cast<double>(i));
        squares += x * x;
    }
    const double n = static_cast<double>(frames - skipFrames);
    tone.amplitude = 2.0 * std::sqrt(re * re + im * im) / n;
    tone.rms = std::sqrt(squares / n);
    return tone;
}

// Interleaved 16-bit frames of a sine of peak `level` on every channel.
inline std::vector<std::int16_t> MakeSine(unsigned channels, double rate, double frequency, double level,
                                          std::size_t frames, std::size_t firstFrame = 0)
{
    std::vector<std::int16_t> samples(frames * channels);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(firstFrame + i) / rate;
        const auto value = static_cast<std::int16_t>(std::lround(32767.0 * level * std::sin(2.0 * M_PI * frequency * t)));
        for (unsigned c = 0; c < channels; ++c) {
            samples[i * channels + c] = value;
        }
    }
    return samples;
}

} // namespace testsupport
