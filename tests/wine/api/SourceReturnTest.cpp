// A source removed and brought back while a resuming reader records it, on a
// platform that tells no one: Wine lists the source all along and sends no
// notification, while its stream answers AUDCLNT_E_DEVICE_INVALIDATED. The
// reader must find the lost stream by itself, fill the time with silence at
// its usual cadence, and take the source up again once it opens.
//
// The source is the audio environment's PlugRamp (the ramp, through a
// source of its own that scripts/audio-env unplugs and replugs while the
// ramp plays on). The Qt loop runs on this thread throughout, as in a host,
// so that a change pass would run if anything asked for one; an observer
// shows that none did.
#include "ApiSupport.h"
#include "wine/WineSupport.h"

#include <Quorvex/Sonara/AudioDeviceManager.h>
#include <Quorvex/Sonara/AudioReader.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace Sonara = Quorvex::Sonara;
using Sonara::AudioDeviceManager;

namespace {

const char* const kPlugSource = "PlugRamp";    // its name on the platform
const char* const kPlugPulseName = "plugramp"; // its name for scripts/audio-env

double NowUs()
{
    return static_cast<double>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Runs `audio-env unplug|replug DIR NAME` on the Linux side. Wine starts a
// Unix program from CreateProcess but hands back no process to wait for, so
// the command leaves its exit status in a file, which Done() looks for.
class AudioEnvCommand {
public:
    // Empty when the program does not run under scripts/audio-env.
    static std::string Unavailable()
    {
        const char* tool = std::getenv("AUDIO_ENV_TOOL");
        const char* dir = std::getenv("AUDIO_ENV_DIR");
        if (tool == nullptr || dir == nullptr || *tool != '/' || *dir != '/') {
            return "AUDIO_ENV_TOOL and AUDIO_ENV_DIR are not set: run under scripts/audio-env";
        }
        const std::string both = std::string(tool) + dir;
        if (both.find_first_of("'\"") != std::string::npos) {
            return "the audio environment's paths hold quotes";
        }
        return std::string();
    }

    AudioEnvCommand(const std::string& verb, const std::string& name)
    {
        static int serial = 0;
        const std::string tool = std::getenv("AUDIO_ENV_TOOL");
        const std::string dir = std::getenv("AUDIO_ENV_DIR");
        const std::string rc =
            dir + "/pa/command." + std::to_string(GetCurrentProcessId()) + "." + std::to_string(++serial) + ".rc";
        m_statusFile = "Z:" + rc;
        std::replace(m_statusFile.begin(), m_statusFile.end(), '/', '\\');
        std::remove(m_statusFile.c_str());
        std::wstring command =
            ApiTest::Widen("sh -c \"'" + tool + "' " + verb + " '" + dir + "' " + name + " >>'" + dir +
                           "/pa/commands.log' 2>&1; echo $? >'" + rc + ".part' && mv '" + rc + ".part' '" + rc + "'\"");
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        m_started = CreateProcessW(L"Z:\\bin\\sh", &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                   &process) != FALSE;
        if (process.hProcess != nullptr) {
            CloseHandle(process.hProcess);
        }
        if (process.hThread != nullptr) {
            CloseHandle(process.hThread);
        }
    }

    bool Started() const { return m_started; }

    // Whether the command has ended; its exit status in `status`.
    bool Done(int* status) const
    {
        std::ifstream in(m_statusFile);
        if (!in) {
            return false;
        }
        int value = -1;
        in >> value;
        *status = value;
        return true;
    }

private:
    std::string m_statusFile;
    bool m_started = false;
};

// Runs the command while the Qt loop runs; true when it ended with status 0
// within the time.
bool RunAudioEnv(const std::string& verb, const std::string& name, double seconds)
{
    const AudioEnvCommand command(verb, name);
    if (!command.Started()) {
        return false;
    }
    int status = -1;
    return ApiTest::PumpUntil([&] { return command.Done(&status); }, seconds) && status == 0;
}

class CountingObserver : public Sonara::IAudioDeviceManagerObserver {
public:
    void OnDevicesChanged(const std::vector<Sonara::AudioDeviceInfo>&) override { ++passes; }
    void OnDeviceAdded(const Sonara::AudioDeviceInfo&) override {}
    void OnDeviceRemoved(const Sonara::AudioDeviceInfo&) override {}
    int passes = 0;
};

// Reads a reader's blocks on a thread of its own, as a host's recording
// thread does, keeping the samples and when each block came.
class BlockCollector {
public:
    BlockCollector(Sonara::AudioReader& reader, double startedUs)
        : m_reader(reader), m_startedUs(startedUs), m_thread([this] { Run(); })
    {}
    ~BlockCollector() { Finish(); }

    void Finish()
    {
        m_stop = true;
        if (m_thread.joinable()) {
            m_reader.Stop(); // releases a Read() that waits
            m_thread.join();
        }
    }

    struct Snapshot {
        std::vector<std::int16_t> samples;
        unsigned channels = 0;
        unsigned rate = 0;
        bool formatChanged = false;
        int blocks = 0;
        double recordedUs = 0.0;
        double longestBlockUs = 0.0;
        double lastArrivalUs = 0.0;
        // The longest wait between two blocks (from Start for the first).
        double longestGapUs = 0.0;
        // How far the recording ran ahead of the wall time since Start, at
        // its worst, right after each block came (that block left out).
        double worstLeadUs = -1e18;
    };

    Snapshot Take() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_data;
    }

private:
    void Run()
    {
        double previousUs = m_startedUs;
        while (!m_stop) {
            const auto block = m_reader.Read();
            const double arrivalUs = NowUs();
            if (!block) {
                break;
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            const auto channels = static_cast<unsigned>(block->GetChannels());
            const auto rate = static_cast<unsigned>(block->GetSampleRate());
            if (m_data.blocks == 0) {
                m_data.channels = channels;
                m_data.rate = rate;
            } else if (channels != m_data.channels || rate != m_data.rate ||
                       block->GetSampleFormat() != Quorvex::Conf::SampleFormatS16) {
                m_data.formatChanged = true;
            }
            const auto frames = static_cast<std::size_t>(block->GetFrameCount());
            const auto buffer = block->GetBuffer();
            if (buffer && buffer->GetSize() >= frames * channels * sizeof(std::int16_t)) {
                const auto* samples = static_cast<const std::int16_t*>(buffer->GetData());
                m_data.samples.insert(m_data.samples.end(), samples, samples + frames * channels);
            }
            const double blockUs = rate > 0 ? static_cast<double>(frames) * 1e6 / rate : 0.0;
            m_data.recordedUs += blockUs;
            m_data.longestBlockUs = std::max(m_data.longestBlockUs, blockUs);
            m_data.longestGapUs = std::max(m_data.longestGapUs, arrivalUs - previousUs);
            m_data.worstLeadUs = std::max(m_data.worstLeadUs, m_data.recordedUs - blockUs - (arrivalUs - m_startedUs));
            m_data.lastArrivalUs = arrivalUs;
            ++m_data.blocks;
            previousUs = arrivalUs;
        }
    }

    Sonara::AudioReader& m_reader;
    const double m_startedUs;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    Snapshot m_data;
    std::thread m_thread;
};

struct Stretch {
    std::size_t begin = 0; // frames
    std::size_t end = 0;
    bool sound = false;
};

// The recording cut into sound and silence. Silence is a run of at least a
// millisecond of all-zero frames: the ramp passes zero in single frames only.
std::vector<Stretch> Stretches(const std::vector<std::int16_t>& samples, unsigned channels, unsigned rate)
{
    const std::size_t frames = samples.size() / channels;
    const std::size_t minSilence = std::max<std::size_t>(rate / 1000, 2);
    std::vector<Stretch> out;
    std::size_t frame = 0;
    while (frame < frames) {
        std::size_t zeros = frame;
        while (zeros < frames && std::all_of(samples.begin() + static_cast<std::ptrdiff_t>(zeros * channels),
                                             samples.begin() + static_cast<std::ptrdiff_t>((zeros + 1) * channels),
                                             [](std::int16_t s) { return s == 0; })) {
            ++zeros;
        }
        const bool silent = zeros - frame >= minSilence || (zeros == frames && zeros > frame);
        const std::size_t end = silent ? zeros : std::max(zeros, frame + 1);
        if (!out.empty() && out.back().sound == !silent) {
            out.back().end = end;
        } else {
            out.push_back(Stretch{frame, end, !silent});
        }
        frame = end;
    }
    return out;
}

std::string Describe(const std::vector<Stretch>& stretches, unsigned rate)
{
    std::ostringstream text;
    for (const Stretch& s : stretches) {
        text << (s.sound ? " sound " : " silence ") << static_cast<double>(s.end - s.begin) * 1000.0 / rate << " ms";
    }
    return text.str();
}

} // namespace

TEST(ApiSourceReturn, AnUnpluggedSourceIsFoundLostByItsStreamAndTakenUpAgain)
{
    if (!WineTest::RunningOnWine()) {
        GTEST_SKIP() << "Windows reports a removed source; this is the platform that does not";
    }
    const std::string unavailable = AudioEnvCommand::Unavailable();
    if (!unavailable.empty()) {
        GTEST_SKIP() << unavailable;
    }
    auto& manager = AudioDeviceManager::Instance();
    const auto device = ApiTest::FindInput(kPlugSource);
    ASSERT_NE(device, Sonara::AudioDeviceInfo::nullDevice) << kPlugSource << " is not listed";
    CountingObserver observer;
    manager.RegisterEventHandler(&observer);
    struct Unregister {
        AudioDeviceManager& manager;
        CountingObserver& observer;
        ~Unregister() { manager.UnregisterEventHandler(&observer); }
    } unregister{manager, observer};
    ApiTest::PumpFor(0.3); // nothing pending from before

    auto clock = std::make_shared<ApiTest::SteadyChronometer>();
    Sonara::AudioReaderOptions options;
    options.resumeWhenSourceReturns = true;
    auto reader = manager.CreateReader(device, Sonara::Stereo48000, clock, options);
    ASSERT_NE(reader, nullptr);
    const int passesBefore = observer.passes;

    bool unplugged = false;
    struct Replug {
        bool& unplugged;
        ~Replug()
        {
            if (unplugged) {
                RunAudioEnv("replug", kPlugPulseName, 20.0);
            }
        }
    } replug{unplugged};

    const double startedUs = NowUs();
    reader->Start();
    BlockCollector collector(*reader, startedUs);
    ApiTest::PumpFor(2.0);
    const auto beforeUnplug = collector.Take();

    unplugged = RunAudioEnv("unplug", kPlugPulseName, 20.0);
    ASSERT_TRUE(unplugged) << "audio-env unplug " << kPlugPulseName << " failed (see pa/commands.log)";
    const double unpluggedUs = NowUs();
    // Some time with the source away, long enough for the loss to show.
    const bool foundLost = ApiTest::PumpUntil([&] { return reader->GetSourceHistory().lost > 0; }, 8.0);
    const double foundLostUs = NowUs();
    ApiTest::PumpFor(1.0);
    const auto whileAway = collector.Take();
    const auto historyAway = reader->GetSourceHistory();

    unplugged = !RunAudioEnv("replug", kPlugPulseName, 20.0);
    ASSERT_FALSE(unplugged) << "audio-env replug " << kPlugPulseName << " failed (see pa/commands.log)";
    const double repluggedUs = NowUs();
    const bool resumed = ApiTest::PumpUntil([&] { return reader->GetSourceHistory().resumed > 0; }, 10.0);
    const double resumedUs = NowUs();
    ApiTest::PumpFor(2.0);
    const double endUs = NowUs();
    collector.Finish();
    const auto r = collector.Take();
    const auto history = reader->GetSourceHistory();
    const double filledUs = static_cast<double>(reader->GetFilledSilenceUs());
    std::printf("found lost %.2f s after the unplug, resumed %.2f s after the replug; %d blocks, longest gap "
                "%.0f ms, filled silence %.2f s\n",
                (foundLostUs - unpluggedUs) / 1e6, (resumedUs - repluggedUs) / 1e6, r.blocks, r.longestGapUs / 1000.0,
                filledUs / 1e6);

    EXPECT_EQ(observer.passes, passesBefore) << "a change pass ran: the loss was to be found without one";
    ASSERT_TRUE(foundLost) << "the reader did not find the stream lost within 8 s of the unplug";
    EXPECT_EQ(historyAway.lost, 1u);
    EXPECT_EQ(historyAway.resumed, 0u) << "taken up while the source was away";
    ASSERT_TRUE(resumed) << "the reader did not take the source up again within 10 s of its return";
    EXPECT_EQ(history.lost, 1u);
    EXPECT_EQ(history.resumed, 1u);

    // While the source was away the blocks kept coming (silence a little
    // over 750 ms at a time, against about 200 ms of audio), and the time
    // line kept up with the wall clock.
    const double awayUs = repluggedUs - unpluggedUs;
    EXPECT_GE(whileAway.blocks, beforeUnplug.blocks + 2);
    EXPECT_LT(r.longestGapUs, 1.5e6) << "the blocks stalled";
    EXPECT_GT(whileAway.recordedUs, (whileAway.lastArrivalUs - startedUs) - 1.5e6);
    EXPECT_GT(r.recordedUs, (endUs - startedUs) - 2.0e6);
    // Never ahead of the wall time since Start by more than a block.
    EXPECT_LE(r.worstLeadUs, 5000.0);

    // The ramp where the source brought audio, silence in between: two
    // stretches of sound (after the capture's leading silence), each one
    // continuous to the frame.
    ASSERT_FALSE(r.formatChanged);
    ASSERT_EQ(r.rate, 48000u);
    ASSERT_EQ(r.channels, 2u);
    const auto stretches = Stretches(r.samples, r.channels, r.rate);
    std::vector<Stretch> sound;
    std::copy_if(stretches.begin(), stretches.end(), std::back_inserter(sound),
                 [](const Stretch& s) { return s.sound; });
    ASSERT_EQ(sound.size(), 2u) << Describe(stretches, r.rate);
    for (const Stretch& s : sound) {
        const std::vector<std::int16_t> part(r.samples.begin() + static_cast<std::ptrdiff_t>(s.begin * r.channels),
                                             r.samples.begin() + static_cast<std::ptrdiff_t>(s.end * r.channels));
        const auto check = ApiTest::CheckRamp(part, r.channels, r.rate);
        EXPECT_GT(check.frames, r.rate / 2u) << ApiTest::Describe(check);
        EXPECT_TRUE(check.faults.empty())
            << "sound from frame " << s.begin << ": " << ApiTest::Describe(check) << "; "
            << (check.faults.empty() ? std::string() : ApiTest::Around(part, r.channels, check.faults.front()));
        EXPECT_FALSE(check.channelsDiffer) << ApiTest::Describe(check);
    }
    // The silence between them stands for the time away: it begins about
    // when the source went and ends when it was opened again.
    const double gapUs = static_cast<double>(sound[1].begin - sound[0].end) * 1e6 / r.rate;
    EXPECT_GT(gapUs, 0.5 * awayUs) << Describe(stretches, r.rate);
    EXPECT_LT(gapUs, (resumedUs - unpluggedUs) + 1.5e6) << Describe(stretches, r.rate);
    EXPECT_LE(gapUs, filledUs + 1000.0) << "the silence between is filled silence";
}
