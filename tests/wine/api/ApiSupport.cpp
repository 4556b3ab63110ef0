#include "ApiSupport.h"

#include <Quorvex/Core/StringConversion.h>
#include <Quorvex/Sonara/AudioDeviceManager.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace ApiTest {

namespace Sonara = Quorvex::Sonara;

const char* const kRampSource = "Monitor of RampSink";
const char* const kSineSource = "Monitor of SineSink";
const char* const kWideSource = "Monitor of Gr\xC3\xB6\xC3\x9F"
                                "e-\xCE\xA9";
const wchar_t* const kWideSourceWide = L"Monitor of Gr\u00F6\u00DFe-\u03A9";

Sonara::AudioDeviceInfo FindInput(const std::string& name)
{
    for (const auto& device : Sonara::AudioDeviceManager::Instance().GetInputs()) {
        if (device.name == name) {
            return device;
        }
    }
    return Sonara::AudioDeviceInfo::nullDevice;
}

Recording Collect(const BlockSource& read, const Quorvex::Time::IChronometer& clock, double seconds)
{
    Recording r;
    double firstLag = 0.0;
    QElapsedTimer wall;
    wall.start();
    while (static_cast<double>(wall.elapsed()) < seconds * 1000.0) {
        const auto block = read();
        if (!block) {
            ++r.emptyBlocks;
            break;
        }
        const unsigned channels = static_cast<unsigned>(block->GetChannels());
        const unsigned rate = static_cast<unsigned>(block->GetSampleRate());
        if (r.blocks == 0) {
            r.channels = channels;
            r.rate = rate;
        } else if (channels != r.channels || rate != r.rate) {
            r.formatChanged = true;
        }
        if (block->GetSampleFormat() != Quorvex::Conf::SampleFormatS16 || block->GetPlaneCount() != 1) {
            r.notInt16 = true;
        }
        const auto frames = static_cast<std::size_t>(block->GetFrameCount());
        if (frames == 0) {
            ++r.emptyBlocks;
        }
        const auto buffer = block->GetBuffer();
        const std::size_t count = frames * channels;
        if (buffer && buffer->GetSize() >= count * sizeof(std::int16_t) && !r.notInt16) {
            const auto* data = static_cast<const std::int16_t*>(buffer->GetData());
            r.samples.insert(r.samples.end(), data, data + count);
        }
        const double blockUs = rate > 0 ? static_cast<double>(frames) * 1e6 / rate : 0.0;
        const double lag = static_cast<double>(clock.GetTime() - block->GetTimeStamp()) - blockUs;
        if (r.blocks == 0) {
            firstLag = lag;
        }
        r.worstLagDriftUs = std::max(r.worstLagDriftUs, std::abs(lag - firstLag));
        r.longestBlockUs = std::max(r.longestBlockUs, blockUs);
        r.recordedUs += blockUs;
        r.worstLeadUs =
            std::max(r.worstLeadUs, r.recordedUs - blockUs - static_cast<double>(wall.nsecsElapsed()) / 1e3);
        ++r.blocks;
    }
    return r;
}

namespace {

// The first frame whose first channel is not silent, or the frame count
// when none is: a recording begins in silence until the played signal
// reaches it.
std::size_t FirstSoundingFrame(const std::vector<std::int16_t>& samples, unsigned channels)
{
    const std::size_t total = samples.size() / channels;
    std::size_t frame = 0;
    while (frame < total && samples[frame * channels] == 0) {
        ++frame;
    }
    return frame;
}

} // namespace

RampCheck CheckRamp(const std::vector<std::int16_t>& samples, unsigned channels, unsigned rate)
{
    RampCheck c;
    if (channels == 0 || rate == 0) {
        return c;
    }
    const std::size_t total = samples.size() / channels;
    const std::size_t start = FirstSoundingFrame(samples, channels);
    c.frames = total - start;
    constexpr std::size_t kWindow = 64;     // frames averaged on each side of a frame
    constexpr std::size_t kSlopeSpan = 512; // frames over which the slope is measured
    if (c.frames < 2 * kSlopeSpan) {
        return c;
    }
    std::vector<double> x(c.frames);
    for (std::size_t i = 0; i < c.frames; ++i) {
        const std::size_t at = (start + i) * channels;
        x[i] = samples[at];
        for (unsigned ch = 1; ch < channels; ++ch) {
            if (std::abs(samples[at + ch] - samples[at]) > 2) {
                c.channelsDiffer = true;
            }
        }
    }
    double peak = 0.0;
    for (double v : x) {
        peak = std::max(peak, std::abs(v));
    }
    // Near the corners the signal turns round (and a converted signal rounds
    // them off): only stretches inside the span are straight.
    std::vector<std::size_t> outside(x.size() + 1, 0); // running count of frames near a corner
    for (std::size_t i = 0; i < x.size(); ++i) {
        outside[i + 1] = outside[i] + (std::abs(x[i]) >= peak * 0.92 ? 1 : 0);
    }
    auto straight = [&](std::size_t from, std::size_t to) { return outside[to] == outside[from]; };

    // The step per frame: the median slope over the straight stretches.
    std::vector<double> slopes;
    for (std::size_t i = 0; i + kSlopeSpan < x.size(); i += kSlopeSpan / 4) {
        if (straight(i, i + kSlopeSpan + 1)) {
            slopes.push_back(std::abs(x[i + kSlopeSpan] - x[i]) / kSlopeSpan);
        }
    }
    if (slopes.empty()) {
        return c;
    }
    std::nth_element(slopes.begin(), slopes.begin() + static_cast<std::ptrdiff_t>(slopes.size() / 2), slopes.end());
    c.step = slopes[slopes.size() / 2];
    // A frame of the 48 kHz signal moves it by a step there: so far does a
    // lost or doubled frame shift the signal off its line, whatever the
    // output rate. Half of that is the limit; a converted signal carries a
    // few units of the resampler's rounding on each sample, which a window's
    // mean evens out.
    const double limit = 0.5 * c.step * rate / 48000.0;
    c.limit = limit;

    // A jump anywhere (a block out of order lands far from the line). At the
    // signal's own rate nothing rounds it: there every step, corners
    // included, is the step itself.
    const bool exact = rate == 48000;
    for (std::size_t i = 0; i + 1 < x.size(); ++i) {
        const double d = std::abs(x[i + 1] - x[i]);
        if (exact ? std::abs(d - c.step) > 1.5 : d > 3.0 * c.step + 16.0) {
            c.faults.push_back(start + i + 1);
        }
    }
    // On the straight stretches: the mean offset from the line over the
    // window before each frame against the window from it on.
    std::vector<double> sum(x.size() + 1, 0.0);
    for (std::size_t i = 0; i < x.size(); ++i) {
        sum[i + 1] = sum[i] + x[i];
    }
    std::size_t quietUntil = 0;
    for (std::size_t i = kWindow; i + kWindow <= x.size(); ++i) {
        if (!straight(i - kWindow, i + kWindow)) {
            continue;
        }
        ++c.checked;
        const double direction = x[i + kWindow - 1] > x[i - kWindow] ? 1.0 : -1.0;
        // The line's own rise between the two windows' means is the step
        // times the window.
        const double before = (sum[i] - sum[i - kWindow]) / kWindow;
        const double after = (sum[i + kWindow] - sum[i]) / kWindow;
        const double offset = after - before - direction * c.step * kWindow;
        c.worstOffset = std::max(c.worstOffset, std::abs(offset));
        if (std::abs(offset) > limit && i >= quietUntil) {
            // Reported where the step is most off, within the windows.
            std::size_t at = i;
            double worst = -1.0;
            for (std::size_t k = i - kWindow; k + 1 < i + kWindow; ++k) {
                const double off = std::abs(x[k + 1] - x[k] - direction * c.step);
                if (off > worst) {
                    worst = off;
                    at = k + 1;
                }
            }
            c.faults.push_back(start + at);
            quietUntil = i + 2 * kWindow; // one fault, one report
        }
    }
    std::sort(c.faults.begin(), c.faults.end());
    c.faults.erase(std::unique(c.faults.begin(), c.faults.end()), c.faults.end());
    return c;
}

std::string Describe(const RampCheck& c)
{
    std::ostringstream out;
    out << c.frames << " frames, " << c.checked << " checked, step " << c.step << " a frame, largest shift "
        << c.worstOffset << " (limit " << c.limit << "), " << c.faults.size() << " faults";
    if (!c.faults.empty()) {
        out << " (first at frames";
        for (std::size_t i = 0; i < c.faults.size() && i < 8; ++i) {
            out << ' ' << c.faults[i];
        }
        out << ')';
    }
    if (c.channelsDiffer) {
        out << ", the channels differ";
    }
    return out.str();
}

SineCheck CheckSine(const std::vector<std::int16_t>& samples, unsigned channels, unsigned rate)
{
    SineCheck c;
    if (channels == 0 || rate == 0) {
        return c;
    }
    const std::size_t total = samples.size() / channels;
    const std::size_t start = FirstSoundingFrame(samples, channels);
    c.frames = total - start;
    const std::vector<testsupport::FrameSpan> spans = testsupport::SpansOfSound(samples, channels, start + rate / 50);
    c.stretches = spans.size();
    c.phase = testsupport::CheckPhase(samples, channels, 0, rate, testsupport::kContinuityTone, 48000.0, spans);
    for (std::size_t i = start; i < total && !c.channelsDiffer; ++i) {
        for (unsigned ch = 1; ch < channels; ++ch) {
            if (std::abs(samples[i * channels + ch] - samples[i * channels]) > 2) {
                c.channelsDiffer = true;
            }
        }
    }
    return c;
}

std::string Describe(const SineCheck& c)
{
    std::ostringstream out;
    out << c.frames << " frames in " << c.stretches << " stretches of sound, " << testsupport::Describe(c.phase);
    if (c.channelsDiffer) {
        out << ", the channels differ";
    }
    return out.str();
}

std::string Around(const std::vector<std::int16_t>& samples, unsigned channels, std::size_t frame)
{
    std::ostringstream out;
    if (channels == 0) {
        return out.str();
    }
    const std::size_t frames = samples.size() / channels;
    const std::size_t from = frame > 12 ? frame - 12 : 0;
    out << "frames " << from << "..:";
    for (std::size_t i = from; i < frames && i < frame + 12; ++i) {
        out << ' ' << samples[i * channels];
    }
    return out.str();
}

bool PumpUntil(const std::function<bool()>& done, double seconds)
{
    QElapsedTimer wall;
    wall.start();
    while (!done()) {
        if (static_cast<double>(wall.elapsed()) >= seconds * 1000.0) {
            return done();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

void PumpFor(double seconds)
{
    PumpUntil([] { return false; }, seconds);
}

std::string Narrow(const std::wstring& text) { return Quorvex::Core::Utf8FromWstring(text); }

std::wstring Widen(const std::string& text) { return Quorvex::Core::WstringFromUtf8(text); }

std::wstring ProgramDirectory()
{
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring text(path, length);
    const auto slash = text.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring(L".") : text.substr(0, slash);
}

void ExpectTwoSecondsOfTheRamp(const std::wstring& file, int type)
{
    SF_INFO info = {};
    SNDFILE* sound = sf_wchar_open(file.c_str(), SFM_READ, &info);
    ASSERT_NE(sound, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, type);
    EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
    EXPECT_EQ(info.samplerate, 48000);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.frames, 2 * 48000) << "exactly the seconds asked for";
    std::vector<std::int16_t> samples(static_cast<std::size_t>(info.frames * info.channels));
    const sf_count_t read = sf_readf_short(sound, samples.data(), info.frames);
    sf_close(sound);
    DeleteFileW(file.c_str());
    EXPECT_EQ(read, info.frames);

    const RampCheck check = CheckRamp(samples, 2, 48000);
    EXPECT_GT(check.frames, 48000u) << Describe(check);
    EXPECT_TRUE(check.faults.empty()) << Describe(check) << "; "
                                      << (check.faults.empty() ? std::string()
                                                               : Around(samples, 2, check.faults.front()));
    EXPECT_FALSE(check.channelsDiffer) << Describe(check);
}

} // namespace ApiTest
