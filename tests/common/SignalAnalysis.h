// What the tests measure in 16-bit interleaved audio, and the sine they feed
// in: the strength of a tone at one frequency, a tone's frequency, the peak,
// digital silence, the largest step between neighbouring samples (where
// a lost, doubled or misplaced stretch shows as a click), and a sine's phase
// followed through a recording (where a single lost or doubled frame shows,
// after a rate conversion too). Levels are full scale 1.0 (a sample of
// 32768). Plain C++: the Windows test programs use it too.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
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
inline double ToneFrequency(const std::vector<std::int16_t>& samples, unsigned channels, unsigned channel, double rate)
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
        const auto value =
            static_cast<std::int16_t>(std::lround(32767.0 * level * std::sin(2.0 * kPi * frequency * t)));
        for (unsigned c = 0; c < channels; ++c) {
            samples[i * channels + c] = value;
        }
    }
    return samples;
}

// The tone whose phase CheckPhase follows. A frame of it at 48 kHz turns it
// by 24.6 degrees (26.8 at 44.1 kHz, 12.3 at 96 kHz), and it is below the
// Nyquist frequency of 11025 Hz output. It is no whole number of periods in
// any of 1, 2, 3, 5, 10, 20, 30, 40, 50, 100 or 200 ms (at least 0.15 of a
// period off), so blocks of such lengths lost or out of order show too.
constexpr double kContinuityTone = 3283.1;

// A stretch of output frames [from, to) where the sine is expected.
struct FrameSpan {
    std::size_t from = 0;
    std::size_t to = 0;
};

struct PhaseCheck {
    std::size_t window = 0;  // frames in each of the two windows compared
    std::size_t checked = 0; // frames with both windows inside the expected audio
    double frameStep = 0.0;  // radians one input frame turns the tone
    double limit = 0.0;      // departure from the line that counts as a fault
    double slope = 0.0;      // the line: radians from one window to the next
    double worstDeparture = 0.0;
    std::vector<std::size_t> faults; // output frames where the phase left its line, or the tone its level
};

// A sine of `frequency` recorded at `inputRate` and delivered at `rate`
// (the same rate when nothing converted it), followed on one channel
// through the spans where the caller expects it (a converter's start-up and
// blocks of silence left out). At every frame the tone's phase over the
// window before it is compared with the phase over the window after it,
// both from the signal demodulated at the expected frequency: a clean sine
// turns by the same angle from one window to the next everywhere (the line;
// it is measured, so a slightly stretched sine keeps to it), while a lost
// input frame turns it one input frame's step further from that frame on
// and a doubled one holds it back by as much. Where the difference departs
// from the line by more than half of that step, or either window's level
// falls below half of the usual, is a fault; each stretch of departure is
// reported once, at the frame where it is largest. Each span is checked on
// its own: nothing is assumed across the gaps between spans.
inline PhaseCheck CheckPhase(const std::vector<std::int16_t>& samples, unsigned channels, unsigned channel, double rate,
                             double frequency, double inputRate, std::vector<FrameSpan> spans)
{
    PhaseCheck c;
    if (channels == 0 || channel >= channels || rate <= 0.0 || inputRate <= 0.0 || frequency <= 0.0 ||
        frequency >= rate / 2.0) {
        return c;
    }
    const std::size_t frames = samples.size() / channels;
    const double omega = 2.0 * kPi * frequency / rate;
    c.frameStep = 2.0 * kPi * frequency / inputRate;
    c.limit = 0.5 * c.frameStep;
    // About 4 ms, of a length where the demodulated signal's image (at twice
    // the frequency) sums to nearly nothing: it would sway the phase.
    const auto target = static_cast<std::size_t>(std::max(32.0, std::round(rate * 0.004)));
    c.window = target;
    double leak = 2.0;
    for (std::size_t w = target; w <= target + target / 2; ++w) {
        const double l = std::abs(std::sin(omega * static_cast<double>(w)));
        if (l < leak) {
            leak = l;
            c.window = w;
        }
    }
    const std::size_t w = c.window;

    std::vector<std::complex<double>> sum(frames + 1);
    for (std::size_t i = 0; i < frames; ++i) {
        const double x = samples[i * channels + channel] / kFullScale;
        sum[i + 1] = sum[i] + x * std::polar(1.0, -omega * static_cast<double>(i));
    }
    const auto wrap = [](double a) { return std::remainder(a, 2.0 * kPi); };

    struct Point {
        std::size_t frame;
        double turn;  // phase of the window after against the window before
        double level; // the weaker window's magnitude
    };
    std::vector<std::vector<Point>> points;
    std::vector<double> turns;
    std::vector<double> levels;
    for (FrameSpan& span : spans) {
        span.to = std::min(span.to, frames);
        points.emplace_back();
        for (std::size_t n = span.from + w; n + w <= span.to; ++n) {
            const std::complex<double> before = sum[n] - sum[n - w];
            const std::complex<double> after = sum[n + w] - sum[n];
            const Point p{n, std::arg(after * std::conj(before)), std::min(std::abs(before), std::abs(after))};
            points.back().push_back(p);
            turns.push_back(p.turn);
            levels.push_back(p.level);
        }
    }
    c.checked = turns.size();
    if (turns.empty()) {
        return c;
    }
    const auto median = [](std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    c.slope = median(turns);
    const double lowLevel = 0.5 * median(levels);

    for (const std::vector<Point>& span : points) {
        bool inside = false;
        std::size_t at = 0;
        double worst = -1.0;
        for (std::size_t k = 0; k <= span.size(); ++k) {
            const bool end = k == span.size();
            const double departure = end ? 0.0 : std::abs(wrap(span[k].turn - c.slope));
            const bool low = !end && span[k].level < lowLevel;
            if (!end) {
                c.worstDeparture = std::max(c.worstDeparture, departure);
            }
            // In from the limit, out again under half of it: one departure,
            // one report, however noise plays about its edges.
            if (!inside && (departure > c.limit || low)) {
                inside = true;
                worst = -1.0;
            }
            if (inside) {
                if (!end && departure > worst) {
                    worst = departure;
                    at = span[k].frame;
                }
                if (end || (departure < 0.5 * c.limit && !low)) {
                    c.faults.push_back(at);
                    inside = false;
                }
            }
        }
    }
    return c;
}

// All of a recording's frames but the first `skipFrames` (a converter's
// start-up), as the one span CheckPhase expects the sine in.
inline std::vector<FrameSpan> AllBut(std::size_t skipFrames, std::size_t frames)
{
    return {FrameSpan{skipFrames, std::max(skipFrames, frames)}};
}

// The stretches of sound in a recording, as spans for CheckPhase: from
// frame `skipFrames` on (a converter's start-up), runs of at least
// `minimumSilence` frames with every channel zero (silence filled in) left
// out, with `margin` frames on either side of them (where a converter's
// filter meets the silence).
inline std::vector<FrameSpan> SpansOfSound(const std::vector<std::int16_t>& samples, unsigned channels,
                                           std::size_t skipFrames, std::size_t minimumSilence = 16,
                                           std::size_t margin = 64)
{
    std::vector<FrameSpan> spans;
    if (channels == 0) {
        return spans;
    }
    const std::size_t frames = samples.size() / channels;
    const auto zero = [&](std::size_t frame) {
        for (unsigned c = 0; c < channels; ++c) {
            if (samples[frame * channels + c] != 0) {
                return false;
            }
        }
        return true;
    };
    const auto close = [&](std::size_t from, std::size_t to) {
        if (to > from) {
            spans.push_back(FrameSpan{from, to});
        }
    };
    std::size_t from = skipFrames;
    for (std::size_t i = skipFrames; i < frames;) {
        if (!zero(i)) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < frames && zero(end)) {
            ++end;
        }
        if (end - i >= minimumSilence) {
            close(from, i > margin ? i - margin : 0);
            from = end + margin;
        }
        i = end;
    }
    close(from, frames);
    return spans;
}

inline std::string Describe(const PhaseCheck& c)
{
    std::ostringstream out;
    out << c.checked << " frames checked (windows of " << c.window << "), line " << c.slope
        << " rad a window, largest departure " << c.worstDeparture << " rad (limit " << c.limit << "), "
        << c.faults.size() << " faults";
    if (!c.faults.empty()) {
        out << " (at frames";
        for (std::size_t i = 0; i < c.faults.size() && i < 8; ++i) {
            out << ' ' << c.faults[i];
        }
        out << (c.faults.size() > 8 ? " ...)" : ")");
    }
    return out.str();
}

} // namespace testsupport
