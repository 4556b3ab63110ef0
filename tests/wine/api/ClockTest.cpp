// The reader's time line against the wall clock on a real platform, whose
// packets come in bursts, timed when it read them, and whose new streams
// bring their first packet late: following the clock of a source that does
// not drift leaves its time line where it was, and a gap in the source is
// filled with silence of its own length, not of the wait for the first
// packet too.
#include "ApiSupport.h"

#include <Quorvex/Sonara/AudioDeviceManager.h>
#include <Quorvex/Sonara/AudioReader.h>
#include <Quorvex/Sonara/AudioReaderOptions.h>

#include <gtest/gtest.h>

#include <windows.h>

#include <mmsystem.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Sonara = Quorvex::Sonara;
using Sonara::AudioDeviceManager;

namespace {

// The triangle of the ramp source: 15000 frames a period at 48 kHz.
constexpr double kRampPeriodUs = 15000.0 * 1e6 / 48000.0;

// Where the triangle rises through zero, as times on the blocks' time line;
// and the clock figures the reader gave.
struct Crossings {
    std::vector<double> timesUs;
    double figurePpm = 0.0;
    double figureAfterUs = -1.0; // recording time when the reader first had a figure
    double recordedUs = 0.0;
    bool failed = false;
};

void RecordCrossings(Sonara::AudioReader& reader, const ApiTest::SteadyChronometer& clock, double seconds,
                     Crossings* out)
{
    std::int16_t previous = 0;
    bool havePrevious = false;
    const std::int64_t until = clock.GetTime() + static_cast<std::int64_t>(seconds * 1e6);
    while (clock.GetTime() < until) {
        const auto block = reader.Read();
        if (!block || block->GetChannels() != 2 || block->GetSampleRate() != 48000) {
            out->failed = true;
            return;
        }
        const auto* samples = static_cast<const std::int16_t*>(block->GetBuffer()->GetData());
        const int frames = block->GetFrameCount();
        for (int i = 0; i < frames; ++i) {
            const std::int16_t s = samples[2 * i];
            if (havePrevious && previous < 0 && s >= 0 && s - previous < 64) {
                const double fraction = static_cast<double>(-previous) / static_cast<double>(s - previous);
                out->timesUs.push_back(static_cast<double>(block->GetTimeStamp()) + (i - 1 + fraction) * 1e6 / 48000.0);
            }
            previous = s;
            havePrevious = true;
        }
        out->recordedUs += frames * 1e6 / 48000.0;
        if (out->figureAfterUs < 0.0 && reader.GetClockDrift() != 0.0) {
            out->figureAfterUs = out->recordedUs;
        }
    }
    out->figurePpm = reader.GetClockDrift();
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

} // namespace

// Two readers of the ramp source at once, one following the source's clock:
// the source does not drift (the platform's streams keep within 10 ppm of
// the wall clock), and the followed recording's time line keeps within 2 ms
// of the other's.
TEST(ApiReaderClock, FollowingASourceThatDoesNotDriftLeavesItsTimeLine)
{
    auto clock = std::make_shared<ApiTest::SteadyChronometer>();
    const auto device = ApiTest::FindInput(ApiTest::kRampSource);
    ASSERT_NE(device, Sonara::AudioDeviceInfo::nullDevice);
    Sonara::AudioReaderOptions follow;
    follow.compensateClockDrift = true;
    auto plain = AudioDeviceManager::Instance().CreateReader(device, Sonara::Stereo48000, clock);
    auto followed = AudioDeviceManager::Instance().CreateReader(device, Sonara::Stereo48000, clock, follow);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(followed, nullptr);
    constexpr double kSeconds = 24.0;
    Crossings a;
    Crossings b;
    plain->Start();
    followed->Start();
    std::thread first([&] { RecordCrossings(*plain, *clock, kSeconds, &a); });
    std::thread second([&] { RecordCrossings(*followed, *clock, kSeconds, &b); });
    first.join();
    second.join();
    plain->Stop();
    followed->Stop();
    ASSERT_FALSE(a.failed);
    ASSERT_FALSE(b.failed);
    ASSERT_GT(a.timesUs.size(), 40u);
    ASSERT_GT(b.timesUs.size(), 40u);

    // For each crossing of the plain recording, the followed one's nearest
    // (the same frame of the source), as the difference of their times,
    // unwrapped by whole periods; then its median over stretches of 2 s.
    std::vector<double> differences;
    std::vector<double> at;
    std::size_t j = 0;
    for (double t : a.timesUs) {
        while (j + 1 < b.timesUs.size() && std::abs(b.timesUs[j + 1] - t) < std::abs(b.timesUs[j] - t)) {
            ++j;
        }
        double d = b.timesUs[j] - t;
        if (!differences.empty()) {
            while (d - differences.back() > kRampPeriodUs / 2) {
                d -= kRampPeriodUs;
            }
            while (differences.back() - d > kRampPeriodUs / 2) {
                d += kRampPeriodUs;
            }
        }
        differences.push_back(d);
        at.push_back(t - a.timesUs.front());
    }
    std::vector<double> medians;
    std::vector<double> stretch;
    double stretchEnd = 2e6;
    for (std::size_t k = 0; k < differences.size(); ++k) {
        if (at[k] >= stretchEnd) {
            medians.push_back(Median(stretch));
            stretch.clear();
            stretchEnd += 2e6;
        }
        stretch.push_back(differences[k]);
    }
    ASSERT_GE(medians.size(), 8u);
    double worstUs = 0.0;
    std::string line;
    for (double m : medians) {
        worstUs = std::max(worstUs, std::abs(m - medians.front()));
        line += " " + std::to_string(static_cast<int>(std::lround(m - medians.front())));
    }
    std::printf("figures: plain %+.2f ppm (after %.1f s), followed %+.2f ppm (after %.1f s); the followed time "
                "line against the plain one, per 2 s (us):%s\n",
                a.figurePpm, a.figureAfterUs / 1e6, b.figurePpm, b.figureAfterUs / 1e6, line.c_str());
    EXPECT_LT(worstUs, 2000.0) << "following a source that does not drift leaves its time line";
    // The figures are printed, not checked: Wine times a packet when it read
    // it from the sound server, and in some runs those times settle against
    // the packets' positions by a millisecond over the first half minute (a
    // slope of up to 45 ppm, seen by both readers alike), which no meter of
    // those times can tell from a drifting clock; in others they keep within
    // 5 ppm from 13 s on.
    if (a.figurePpm != 0.0 && std::abs(a.figurePpm) >= 15.0) {
        std::printf("note: the packets' capture times settled by %+.1f ppm over this recording\n", a.figurePpm);
    }
}

namespace {

// Plays a 440 Hz tone into the render device of this name through wave-out,
// from one long buffer; Pause and Resume hold it and let it go on, so that
// the sink's monitor brings nothing in between.
class TonePlayer {
public:
    TonePlayer(const std::wstring& device, double seconds)
    {
        const UINT count = waveOutGetNumDevs();
        UINT index = count;
        for (UINT i = 0; i < count; ++i) {
            WAVEOUTCAPSW caps{};
            if (waveOutGetDevCapsW(i, &caps, sizeof caps) == MMSYSERR_NOERROR &&
                std::wstring(caps.szPname).find(device) != std::wstring::npos) {
                index = i;
                break;
            }
        }
        if (index == count) {
            return;
        }
        WAVEFORMATEX format{};
        format.wFormatTag = WAVE_FORMAT_PCM;
        format.nChannels = 2;
        format.nSamplesPerSec = 48000;
        format.wBitsPerSample = 16;
        format.nBlockAlign = 4;
        format.nAvgBytesPerSec = 48000 * 4;
        if (waveOutOpen(&m_out, index, &format, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) {
            m_out = nullptr;
            return;
        }
        const auto frames = static_cast<std::size_t>(seconds * 48000);
        m_samples.resize(frames * 2);
        for (std::size_t f = 0; f < frames; ++f) {
            const auto v = static_cast<std::int16_t>(std::lround(
                12000.0 * std::sin(2.0 * 3.14159265358979323846 * 440.0 * static_cast<double>(f) / 48000.0)));
            m_samples[2 * f] = v;
            m_samples[2 * f + 1] = v;
        }
        m_header.lpData = reinterpret_cast<LPSTR>(m_samples.data());
        m_header.dwBufferLength = static_cast<DWORD>(m_samples.size() * sizeof(std::int16_t));
        if (waveOutPrepareHeader(m_out, &m_header, sizeof m_header) != MMSYSERR_NOERROR ||
            waveOutWrite(m_out, &m_header, sizeof m_header) != MMSYSERR_NOERROR) {
            waveOutClose(m_out);
            m_out = nullptr;
        }
    }
    ~TonePlayer()
    {
        if (m_out != nullptr) {
            waveOutReset(m_out);
            waveOutUnprepareHeader(m_out, &m_header, sizeof m_header);
            waveOutClose(m_out);
        }
    }
    TonePlayer(const TonePlayer&) = delete;
    TonePlayer& operator=(const TonePlayer&) = delete;

    bool Playing() const { return m_out != nullptr; }
    bool Pause() { return waveOutPause(m_out) == MMSYSERR_NOERROR; }
    bool Resume() { return waveOutRestart(m_out) == MMSYSERR_NOERROR; }

private:
    HWAVEOUT m_out = nullptr;
    WAVEHDR m_header{};
    std::vector<std::int16_t> m_samples;
};

} // namespace

// A new stream on a sink's monitor may bring its first packet late (on
// Wine 0.2 to 0.8 s on a sink that nothing records from; the audio
// environment keeps a reader on NullSink's monitor, where it comes within
// some tens of milliseconds); then what plays into the sink is held for
// 2 s, and the monitor brings nothing. That wait is no recording time: the
// gap is filled with about 2 s of silence, every block ends on the
// chronometer no later than a round after it was read, and the recording
// never holds more than the wall time since Start and a block.
TEST(ApiReaderClock, TheWaitForTheFirstPacketIsNoRecordingTime)
{
    TonePlayer player(L"NullSink", 12.0);
    ASSERT_TRUE(player.Playing()) << "no wave-out device NullSink";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto clock = std::make_shared<ApiTest::SteadyChronometer>();
    const auto device = ApiTest::FindInput("Monitor of NullSink");
    ASSERT_NE(device, Sonara::AudioDeviceInfo::nullDevice);
    auto reader = AudioDeviceManager::Instance().CreateReader(device, Sonara::Stereo48000, clock);
    ASSERT_NE(reader, nullptr);

    const std::int64_t started = clock->GetTime();
    reader->Start();
    double heldUs = 0.0;
    double worstOverWallUs = -1e18;
    double worstAheadOfReadUs = -1e18;
    double firstSoundAfterUs = -1.0;
    double firstBlockAfterUs = -1.0;
    double silenceAfterSoundUs = 0.0;
    bool firstBlockSilent = false;
    std::int64_t paused = 0;
    std::int64_t resumed = 0;
    int blocks = 0;
    while (clock->GetTime() - started < 7000000) {
        const auto block = reader->Read();
        ASSERT_NE(block, nullptr);
        const std::int64_t now = clock->GetTime();
        const int frames = block->GetFrameCount();
        const double blockUs = frames * 1e6 / block->GetSampleRate();
        heldUs += blockUs;
        const auto* samples = static_cast<const std::int16_t*>(block->GetBuffer()->GetData());
        bool silent = true;
        for (int i = 0; i < 2 * frames && silent; ++i) {
            silent = samples[i] == 0;
        }
        if (blocks++ == 0) {
            firstBlockSilent = silent;
            firstBlockAfterUs = static_cast<double>(now - started);
        } else {
            worstAheadOfReadUs = std::max(worstAheadOfReadUs, static_cast<double>(block->GetTimeStamp()) + blockUs -
                                                                  static_cast<double>(now));
        }
        worstOverWallUs = std::max(worstOverWallUs, heldUs - static_cast<double>(now - started) - blockUs);
        if (!silent && firstSoundAfterUs < 0.0) {
            firstSoundAfterUs = static_cast<double>(now - started);
        }
        if (firstSoundAfterUs >= 0.0 && silent) {
            silenceAfterSoundUs += blockUs;
        }
        if (paused == 0 && now - started > 2500000) {
            ASSERT_TRUE(player.Pause());
            paused = clock->GetTime();
        } else if (paused != 0 && resumed == 0 && now - paused > 2000000) {
            ASSERT_TRUE(player.Resume());
            resumed = clock->GetTime();
        }
    }
    reader->Stop();
    std::printf("first block read %.0f ms after Start, first sound %.0f ms (the first block %s); held beyond the "
                "wall time and a block: %.0f us; block ends past their reads: %.0f us; %.2f s of silence in a gap "
                "of %.2f s\n",
                firstBlockAfterUs / 1e3, firstSoundAfterUs / 1e3, firstBlockSilent ? "silence" : "sound",
                worstOverWallUs, worstAheadOfReadUs, silenceAfterSoundUs / 1e6,
                static_cast<double>(resumed - paused) / 1e6);
    ASSERT_NE(0, resumed);
    EXPECT_LE(worstOverWallUs, 50000.0);
    EXPECT_LE(worstAheadOfReadUs, 350000.0) << "a block ends at most a round past its read";
    EXPECT_LE(silenceAfterSoundUs, static_cast<double>(resumed - paused) + 400000.0)
        << "the gap is filled with its own length";
    EXPECT_GE(silenceAfterSoundUs, static_cast<double>(resumed - paused) - 600000.0) << "the gap is filled";
}
