// What a simulated device hears: silence, a sine, or samples a test computes.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>

namespace WinSim {

struct Signal {
    // Value in [-1, 1] of `channel` at absolute frame `frame` of a stream at `rate`.
    using Generator = std::function<double(unsigned channel, std::uint64_t frame, unsigned rate)>;

    enum class Kind { Silence, Sine, Custom };

    Kind kind = Kind::Silence;
    double frequency = 0.0; // Hz, for Sine
    double level = 0.0;     // peak amplitude in [0, 1], for Sine
    Generator generator;    // for Custom

    static Signal Silence() { return {}; }
    static Signal Sine(double frequencyHz, double peak = 0.5)
    {
        Signal s;
        s.kind = Kind::Sine;
        s.frequency = frequencyHz;
        s.level = peak;
        return s;
    }
    static Signal Custom(Generator g)
    {
        Signal s;
        s.kind = Kind::Custom;
        s.generator = std::move(g);
        return s;
    }

    bool IsSilent() const { return kind == Kind::Silence || (kind == Kind::Sine && level == 0.0); }

    double Sample(unsigned channel, std::uint64_t frame, unsigned rate) const
    {
        switch (kind) {
        case Kind::Silence:
            return 0.0;
        case Kind::Sine:
            return level * std::sin(2.0 * M_PI * frequency * static_cast<double>(frame) / rate);
        case Kind::Custom:
            return generator ? generator(channel, frame, rate) : 0.0;
        }
        return 0.0;
    }
};

} // namespace WinSim
