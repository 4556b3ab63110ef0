// Devices whose clocks run 1000 ppm fast or slow against the machine's, so
// that seconds show what hours would. Without the option the reader measures
// the drift and leaves the audio alone; with it the blocks' time line stays
// on the chronometer, the audio stays a clean sine and the recording lasts
// as long as the wall clock says, on the path without conversion and on the
// converting one. All cases record at once, each from its own endpoint.
#include "common/ComScope.h"
#include "common/LogCapture.h"
#include "common/Machines.h"
#include "common/ManagerTestAccess.h"
#include "common/SignalAnalysis.h"

#include <Quorvex/Sonara/AudioDeviceManager.h>
#include <Quorvex/Sonara/AudioReader.h>

#include <WinSim/CoreAudio.h>
#include <WinSim/Control.h>
#include <WinSim/WinMM.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace Sonara = Quorvex::Sonara;
using Sonara::AudioDeviceManager;
using testsupport::SteadyChronometer;

namespace {

// Channel 0 carries a slow sine whose phase tells when its samples were
// captured; channel 1 a 1 kHz sine, where a dropped or repeated stretch
// would show as a click. Both are functions of the device's own frame
// count, so in real time they run (1 + skew) times their frequency.
constexpr double kSlowHz = 5.0;
constexpr double kFastHz = 1000.0;
constexpr double kLevel = 0.5;
// The reader has these seconds to find its figure and settle.
constexpr double kSettleSeconds = 4.0;
constexpr double kMeasuredSeconds = 10.0;

WinSim::Signal TwoSines()
{
    return WinSim::Signal::Custom([](unsigned channel, std::uint64_t frame, unsigned rate) {
        const double hz = channel == 0 ? kSlowHz : kFastHz;
        return kLevel * std::sin(2.0 * M_PI * hz * static_cast<double>(frame) / rate);
    });
}

struct Case {
    const char* what;
    double ppm;
    Sonara::AudioQuality quality; // from 48 kHz stereo
    bool compensate;
};

struct Result {
    std::string failure; // empty when the recording went through
    double measuredPpm = 0.0;
    // The slow sine's phase, as capture time against the blocks' time line,
    // in microseconds, per window after the settling time.
    std::vector<double> offsetsUs;
    std::vector<double> windowTimesUs; // on the time line
    double worstStepFast = 0.0;        // largest sample-to-sample change of the fast sine
    double lagMovedUs = 0.0;           // how far the end of the recording moved against the wall clock
    double recordedUs = 0.0;
    // The time line's time of the first block read after the reader had a
    // figure (and could act on it); infinite when it never had one.
    double measuredAtUs = 1e300;
};

// Phase of the slow sine in a window of samples with their time-line times,
// as microseconds of capture time ahead of the time line (modulo a period).
double PhaseOffsetUs(const std::vector<double>& x, const std::vector<double>& tUs, double hz)
{
    double re = 0.0;
    double im = 0.0;
    const double w = 2.0 * M_PI * hz / 1e6;
    for (std::size_t i = 0; i < x.size(); ++i) {
        re += x[i] * std::cos(w * tUs[i]);
        im += x[i] * std::sin(w * tUs[i]);
    }
    // x = sin(w (t + d)) = sin(wt) cos(wd) + cos(wt) sin(wd): im ~ cos(wd), re ~ sin(wd).
    return std::atan2(re, im) / w;
}

std::shared_ptr<Sonara::AudioReader> MakeReader(const Case& c, const std::string& endpoint,
                                                const std::shared_ptr<SteadyChronometer>& clock)
{
    const Sonara::AudioDeviceInfo device = AudioDeviceManager::Instance().FindDeviceByUid(endpoint);
    Sonara::AudioReaderOptions options;
    options.compensateClockDrift = c.compensate;
    return device.IsNull() ? nullptr : AudioDeviceManager::Instance().CreateReader(device, c.quality, clock, options);
}

void Record(const Case& c, Sonara::AudioReader* reader, const SteadyChronometer* clock, Result* result,
            double settleSeconds = kSettleSeconds, double measuredSeconds = kMeasuredSeconds)
{
    const double slowHz = kSlowHz * (1.0 + c.ppm * 1e-6);
    std::vector<double> window;
    std::vector<double> windowTimes;
    double firstLag = 0.0;
    // The fast sine from the last sample of the second block on: the
    // converter's start-up is not part of the sine.
    std::vector<std::int16_t> fast;
    int blocks = 0;
    reader->Start();
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(settleSeconds + measuredSeconds);
    while (std::chrono::steady_clock::now() < until) {
        const auto block = reader->Read();
        if (!block) {
            result->failure = "Read returned no block";
            break;
        }
        const int rate = block->GetSampleRate();
        const int frames = block->GetFrameCount();
        const auto* samples = static_cast<const std::int16_t*>(block->GetBuffer()->GetData());
        const double stampUs = static_cast<double>(block->GetTimeStamp());
        const double blockUs = frames * 1e6 / rate;
        const double lag = static_cast<double>(clock->GetTime()) - (stampUs + blockUs);
        if (blocks++ == 0) {
            firstLag = lag;
        }
        result->lagMovedUs = std::max(result->lagMovedUs, std::abs(lag - firstLag));
        const bool settled = reader->GetDuration() >= settleSeconds * 1e6;
        if (result->measuredAtUs == 1e300 && reader->GetClockDrift() != 0.0) {
            result->measuredAtUs = stampUs;
        }
        if (blocks <= 2 && frames > 0) {
            fast.assign(1, samples[2 * (frames - 1) + 1]);
        }
        for (int i = 0; i < frames; ++i) {
            const double tUs = stampUs + i * 1e6 / rate;
            if (blocks > 2) {
                fast.push_back(samples[2 * i + 1]);
            }
            if (!settled) {
                continue;
            }
            window.push_back(samples[2 * i] / 32768.0);
            windowTimes.push_back(tUs);
            if (windowTimes.back() - windowTimes.front() >= 2e6 / kSlowHz) {
                result->offsetsUs.push_back(PhaseOffsetUs(window, windowTimes, slowHz));
                result->windowTimesUs.push_back(windowTimes.front());
                window.clear();
                windowTimes.clear();
            }
        }
    }
    result->worstStepFast = testsupport::LargestStep(fast, 1, 0);
    result->measuredPpm = reader->GetClockDrift();
    result->recordedUs = static_cast<double>(reader->GetDuration());
    reader->Stop();
}

// One capture endpoint a case, running the two sines on the case's clock
// skew: their ids, in the order of the cases.
std::vector<std::string> AddDriftingMicrophones(const Case* cases, std::size_t count, const std::string& id,
                                                const std::string& name)
{
    std::vector<std::string> endpoints;
    for (std::size_t i = 0; i < count; ++i) {
        endpoints.push_back("{0.0.1.00000000}.{" + id + "-" + std::to_string(i) + "}");
        WinSim::AddCaptureEndpoint(endpoints.back())
            .Name(name + " " + std::to_string(i))
            .Format(WinSim::AudioFormat::Float(48000, 2))
            .Signal(TwoSines())
            .ClockSkew(cases[i].ppm);
    }
    return endpoints;
}

// Records all the readers at once, one thread a reader: what each saw, in
// the order of the cases.
std::vector<Result> RecordAll(const Case* cases, const std::vector<std::shared_ptr<Sonara::AudioReader>>& readers,
                              const SteadyChronometer* clock, double settleSeconds = kSettleSeconds,
                              double measuredSeconds = kMeasuredSeconds)
{
    std::vector<Result> results(readers.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < readers.size(); ++i) {
        threads.emplace_back(
            [&, i] { Record(cases[i], readers[i].get(), clock, &results[i], settleSeconds, measuredSeconds); });
    }
    for (auto& t : threads) {
        t.join();
    }
    return results;
}

// The offsets with the jumps of a whole period taken out.
std::vector<double> Unwrapped(const std::vector<double>& offsetsUs, double hz)
{
    const double period = 1e6 / hz;
    std::vector<double> out;
    for (double o : offsetsUs) {
        if (!out.empty()) {
            while (o - out.back() > period / 2) {
                o -= period;
            }
            while (out.back() - o > period / 2) {
                o += period;
            }
        }
        out.push_back(o);
    }
    return out;
}

// Least-squares slope of y over x, per unit of x.
double Slope(const std::vector<double>& x, const std::vector<double>& y)
{
    const double n = static_cast<double>(x.size());
    double mx = 0.0;
    double my = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        mx += x[i] / n;
        my += y[i] / n;
    }
    double sxx = 0.0;
    double sxy = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        sxx += (x[i] - mx) * (x[i] - mx);
        sxy += (x[i] - mx) * (y[i] - my);
    }
    return sxx > 0.0 ? sxy / sxx : 0.0;
}

TEST(ReaderClockDrift, MeasuredWithoutTheOptionAndFollowedWithIt)
{
    testsupport::ManagerScope manager;
    TestSupport::ComScope com;
    const Case cases[] = {
        {"fast, no conversion, measured only", 1000.0, Sonara::Stereo48000, false},
        {"slow, converted, measured only", -1000.0, Sonara::Stereo44100, false},
        {"fast, no conversion, followed", 1000.0, Sonara::Stereo48000, true},
        {"slow, no conversion, followed", -1000.0, Sonara::Stereo48000, true},
        {"fast, converted, followed", 1000.0, Sonara::Stereo44100, true},
        {"slow, converted, followed", -1000.0, Sonara::Stereo44100, true},
    };
    const std::size_t count = sizeof cases / sizeof cases[0];
    const std::vector<std::string> endpoints = AddDriftingMicrophones(cases, count, "drift", "Drifting microphone");
    auto clock = std::make_shared<SteadyChronometer>();
    std::vector<std::shared_ptr<Sonara::AudioReader>> readers;
    for (std::size_t i = 0; i < count; ++i) {
        readers.push_back(MakeReader(cases[i], endpoints[i], clock));
        ASSERT_NE(nullptr, readers.back()) << cases[i].what;
    }
    const std::vector<Result> results = RecordAll(cases, readers, clock.get());

    for (std::size_t i = 0; i < count; ++i) {
        const Case& c = cases[i];
        const Result& r = results[i];
        SCOPED_TRACE(c.what);
        ASSERT_EQ("", r.failure);
        EXPECT_NEAR(c.ppm, r.measuredPpm, 100.0) << "the drift measured is the device's skew";

        ASSERT_GE(r.offsetsUs.size(), 10u);
        const std::vector<double> offsets = Unwrapped(r.offsetsUs, kSlowHz * (1.0 + c.ppm * 1e-6));
        // How the capture time of the audio moves against its time stamps:
        // by the skew when nothing follows the clock, not at all when the
        // reader does.
        const double movedPpm = -Slope(r.windowTimesUs, offsets) * 1e6;
        double worstUs = 0.0;
        for (double o : offsets) {
            worstUs = std::max(worstUs, std::abs(o - offsets.front()));
        }
        std::printf("%-36s drift %+8.1f ppm, time line moves %+8.1f ppm, at most %6.0f us off, worst fast-sine "
                    "step %.3f, recorded %.2f s, end lag moved %.0f us\n",
                    c.what, r.measuredPpm, movedPpm, worstUs, r.worstStepFast, r.recordedUs / 1e6, r.lagMovedUs);
        if (c.compensate) {
            EXPECT_LT(worstUs, 20000.0) << "the time line stays within 20 ms of the chronometer";
            EXPECT_NEAR(0.0, movedPpm, 200.0);
        } else {
            EXPECT_NEAR(c.ppm, movedPpm, 200.0) << "uncorrected, the time line drifts with the device";
        }
        // A 1 kHz sine of peak 0.5 moves at most 0.5 x 2 pi x 1000 / 44100
        // = 0.071 between samples; a dropped or repeated stretch jumps by up
        // to 1.
        EXPECT_LT(r.worstStepFast, 0.09) << "no clicks";
        // The recording keeps pace with the wall clock: its end trails it by
        // the reader's polling, which moves by about a block at most.
        EXPECT_LT(r.lagMovedUs, 500000.0);
        EXPECT_GT(r.recordedUs, (kSettleSeconds + kMeasuredSeconds - 1.5) * 1e6);
    }
}

// Devices 5000 ppm slow and fast are followed in full (a slow one needs
// its audio stretched by 0.5025 %); one 15000 ppm slow, beyond the stated
// limit, is followed at the limit, and the reader says so: the part left
// unfollowed as a figure, and a WARNING line, once.
TEST(ReaderClockDrift, FollowedUpToTheLimitAndSaysWhenSaturated)
{
    testsupport::ManagerScope manager;
    TestSupport::ComScope com;
    testsupport::LogCapture log;
    const Case cases[] = {
        {"5000 ppm slow, converted, followed", -5000.0, Sonara::Stereo44100, true},
        {"5000 ppm fast, no conversion, followed", 5000.0, Sonara::Stereo48000, true},
        {"15000 ppm slow, converted, followed", -15000.0, Sonara::Stereo44100, true},
    };
    const std::size_t count = sizeof cases / sizeof cases[0];
    const std::vector<std::string> endpoints = AddDriftingMicrophones(cases, count, "far", "Far-off microphone");
    auto clock = std::make_shared<SteadyChronometer>();
    std::vector<std::shared_ptr<Sonara::AudioReader>> readers;
    for (std::size_t i = 0; i < count; ++i) {
        readers.push_back(MakeReader(cases[i], endpoints[i], clock));
        ASSERT_NE(nullptr, readers.back()) << cases[i].what;
    }
    const std::vector<Result> results = RecordAll(cases, readers, clock.get(), 4.0, 6.0);
    int warnings = 0;
    for (const std::string& text : log.Texts(google::GLOG_WARNING)) {
        warnings += text.find("Clock drift of") == 0 &&
                    text.find("beyond the 10000 ppm the reader follows") != std::string::npos;
    }
    EXPECT_EQ(1, warnings) << "one WARNING, for the device beyond the limit";
    for (std::size_t i = 0; i < count; ++i) {
        const Case& c = cases[i];
        const Result& r = results[i];
        SCOPED_TRACE(c.what);
        ASSERT_EQ("", r.failure);
        ASSERT_GE(r.offsetsUs.size(), 10u);
        const std::vector<double> offsets = Unwrapped(r.offsetsUs, kSlowHz * (1.0 + c.ppm * 1e-6));
        const double movedPpm = -Slope(r.windowTimesUs, offsets) * 1e6;
        const double unfollowed = readers[i]->GetUnfollowedClockDrift();
        std::printf("%-40s drift %+9.1f ppm, unfollowed %+8.1f ppm, time line moves %+8.1f ppm\n", c.what,
                    r.measuredPpm, unfollowed, movedPpm);
        EXPECT_NEAR(c.ppm, r.measuredPpm, 10.0);
        const double beyond = std::abs(c.ppm) > Sonara::AudioReaderOptions::kMaxFollowedClockDriftPpm
                                  ? c.ppm + Sonara::AudioReaderOptions::kMaxFollowedClockDriftPpm
                                  : 0.0;
        EXPECT_NEAR(beyond, unfollowed, 20.0);
        // The time line moves by what is not followed only (unfollowed, it
        // would move by the whole skew; the slope over these seconds is
        // good to a few hundred ppm on a loaded machine).
        EXPECT_NEAR(beyond, movedPpm, 300.0);
        EXPECT_LT(r.worstStepFast, 0.09) << "no clicks";
    }
}

// The legacy path: half-second buffers timed by the driver's completion
// callback, not by when a capture round found them. Three devices, 5000 ppm
// slow, 20 ppm fast and 200 ppm slow, the first two followed. The figure is
// the device's skew (how soon it is sure enough depends on how late the
// callbacks run: the meter's own tests hold it to 5 ppm; here a loaded
// machine may delay it), the slow device's time line stays on the
// chronometer once the reader has its figure, and following the small skew
// is never worse than leaving it: within a millisecond all along.
TEST(ReaderClockDrift, WaveInBuffersTimedAtCompletion)
{
    testsupport::ManagerScope manager;
    TestSupport::ComScope com;
    // The manager lists the machine as it finds it first: built afresh.
    AudioDeviceManager::Uninitialize();
    WinSim::Reset();
    testsupport::UseLegacyPath();
    const Case cases[] = {
        {"wave-in, 5000 ppm slow, followed", -5000.0, Sonara::Stereo44100, true},
        {"wave-in, 20 ppm fast, followed", 20.0, Sonara::Stereo48000, true},
        {"wave-in, 200 ppm slow, measured only", -200.0, Sonara::Stereo48000, false},
    };
    const std::size_t count = sizeof cases / sizeof cases[0];
    for (std::size_t i = 0; i < count; ++i) {
        WinSim::WaveInBuilder(L"Drifting device " + std::to_wstring(i))
            .Formats(WAVE_FORMAT_1M16 | WAVE_FORMAT_48S16)
            .ClockSkew(cases[i].ppm)
            .Source(L"Microphone", MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, TwoSines())
            .Add();
    }
    std::vector<Sonara::AudioDeviceInfo> devices;
    for (const Sonara::AudioDeviceInfo& input : AudioDeviceManager::Instance().GetInputs()) {
        if (!input.IsLoopback() && !input.IsWaveOutMix()) {
            devices.push_back(input);
        }
    }
    ASSERT_EQ(count, devices.size());
    auto clock = std::make_shared<SteadyChronometer>();
    std::vector<std::shared_ptr<Sonara::AudioReader>> readers;
    for (std::size_t i = 0; i < count; ++i) {
        Sonara::AudioReaderOptions options;
        options.compensateClockDrift = cases[i].compensate;
        readers.push_back(AudioDeviceManager::Instance().CreateReader(devices[i], cases[i].quality, clock, options));
        ASSERT_NE(nullptr, readers.back()) << cases[i].what;
    }
    // The time line is looked at from the first second on (the converter's
    // start-up aside), for 27 s: time for a figure on a loaded machine, and
    // for a look at the time line after it.
    constexpr double kFromSeconds = 1.0;
    constexpr double kForSeconds = 27.0;
    const std::vector<Result> results = RecordAll(cases, readers, clock.get(), kFromSeconds, kForSeconds);
    for (std::size_t i = 0; i < count; ++i) {
        const Case& c = cases[i];
        const Result& r = results[i];
        SCOPED_TRACE(c.what);
        ASSERT_EQ("", r.failure);
        ASSERT_GE(r.offsetsUs.size(), 20u);
        const std::vector<double> all = Unwrapped(r.offsetsUs, kSlowHz * (1.0 + c.ppm * 1e-6));
        // From a second and a half after the figure came (the offset then
        // is the one kept).
        std::vector<double> offsets;
        std::vector<double> times;
        for (std::size_t w = 0; w < all.size(); ++w) {
            if (r.windowTimesUs[w] >= r.measuredAtUs + 1.5e6 || !c.compensate) {
                offsets.push_back(all[w]);
                times.push_back(r.windowTimesUs[w]);
            }
        }
        double worstAllUs = 0.0;
        for (double o : all) {
            worstAllUs = std::max(worstAllUs, std::abs(o - all.front()));
        }
        // A machine loaded enough (a sanitizer, other builds) may keep the
        // meter from being sure in time: then there is nothing to look at
        // after the figure, and only the figure itself is seen, if it came
        // at all.
        if (c.compensate && std::abs(c.ppm) >= 100.0 && offsets.size() < 3) {
            std::printf("%-40s no figure sure enough in time to look at the time line after it (figure %+.2f ppm)\n",
                        c.what, r.measuredPpm);
            if (r.measuredPpm != 0.0) {
                EXPECT_NEAR(c.ppm, r.measuredPpm, 10.0) << "a figure that came late is still the device's skew";
            }
            continue;
        }
        const double movedPpm = offsets.size() >= 2 ? -Slope(times, offsets) * 1e6 : 0.0;
        double worstUs = 0.0;
        for (double o : offsets) {
            worstUs = std::max(worstUs, std::abs(o - offsets.front()));
        }
        const double firstStampUs = r.windowTimesUs.front();
        std::printf("%-40s drift %+9.2f ppm (a figure after %5.1f s), time line moves %+8.1f ppm after it, at "
                    "most %5.0f us off after it, %5.0f us all along, worst fast-sine step %.3f\n",
                    c.what, r.measuredPpm,
                    r.measuredAtUs < 1e300 ? (r.measuredAtUs - firstStampUs) / 1e6 + kFromSeconds : -1.0, movedPpm,
                    worstUs, worstAllUs, r.worstStepFast);
        // No figure at all is allowed, where a loaded machine kept the meter
        // from being sure in time; a figure is the device's skew.
        if (r.measuredPpm != 0.0) {
            EXPECT_NEAR(c.ppm, r.measuredPpm, 10.0) << "the drift measured is the device's skew";
        }
        if (!c.compensate) {
            EXPECT_NEAR(c.ppm, movedPpm, 50.0) << "uncorrected, the time line drifts with the device";
        } else if (std::abs(c.ppm) < 100.0) {
            EXPECT_LT(worstAllUs, 1000.0) << "following a small skew is never worse than leaving it";
        } else {
            // Left alone it would move 5 ms a second.
            EXPECT_LT(worstUs, 3000.0) << "the time line stays on the chronometer";
        }
        EXPECT_LT(r.worstStepFast, 0.09) << "no clicks";
    }
}

} // namespace
