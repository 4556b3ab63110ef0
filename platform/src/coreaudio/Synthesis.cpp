// Samples and peaks of an endpoint's signal.
#include "coreaudio/Synthesis.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace winsim {
namespace coreaudio {

// Turns a signal into bytes for streams and into a peak for meters. Synthesize samples every
// channel of each frame, limits the value to [-1, 1] and writes it interleaved in the stream's
// format. SignalPeak samples the same kind of signal, at frame numbers derived from the
// performance counter. Neither keeps state between calls.
void Synthesize(const WinSim::Signal& signal, const Format& f, std::uint64_t first, std::uint32_t frames, BYTE* out)
{
    unsigned bytes = f.bits / 8;
    for (std::uint32_t i = 0; i < frames; ++i) {
        for (unsigned c = 0; c < f.channels; ++c) {
            double v = std::clamp(signal.Sample(c, first + i, f.rate), -1.0, 1.0);
            BYTE* p = out + (static_cast<std::size_t>(i) * f.channels + c) * bytes;
            if (f.isFloat && f.bits == 32) {
                float s = static_cast<float>(v);
                std::memcpy(p, &s, 4);
            } else if (f.isFloat) {
                std::memcpy(p, &v, 8);
            } else if (f.bits == 8) {
                // 8-bit samples are unsigned with silence at 128: -1.0 gives 1, 0 gives 128, 1.0
                // gives 255.
                p[0] = static_cast<BYTE>(std::lround(v * 127.0) + 128);
            } else {
                // Little-endian integer, full scale of the container.
                double scale = std::ldexp(1.0, static_cast<int>(f.bits) - 1) - 1.0;
                std::int64_t s = std::llround(v * scale);
                for (unsigned b = 0; b < bytes; ++b) {
                    p[b] = static_cast<BYTE>((static_cast<std::uint64_t>(s) >> (8 * b)) & 0xFF);
                }
            }
        }
    }
}

float SignalPeak(const WinSim::Signal& signal, unsigned rate, unsigned channels, LONGLONG qpc)
{
    if (signal.IsSilent() || rate == 0) {
        return 0.0f;
    }
    // At 10,000,000 ticks a second, qpc 10,000,000 and 48000 Hz give frame 48000; the window is
    // 480 frames, so frames 47520 to 47999 are read.
    std::uint64_t end = static_cast<std::uint64_t>(qpc) / 100 * rate / 100000;
    unsigned window = std::max(1u, rate / 100);
    std::uint64_t first = end > window ? end - window : 0;
    double peak = 0.0;
    for (std::uint64_t f = first; f < end; ++f) {
        for (unsigned c = 0; c < channels; ++c) {
            peak = std::max(peak, std::fabs(signal.Sample(c, f, rate)));
        }
    }
    return static_cast<float>(std::min(peak, 1.0));
}

} // namespace coreaudio
} // namespace winsim
