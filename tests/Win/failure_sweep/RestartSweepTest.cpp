// Every platform call that starting, reading and stopping a reader makes, on
// each capture path, failing in turn (its first call, a call halfway
// through, and every call): the same reader, started again once the fault
// is gone, records again. The source plays a counter, so every frame the
// reader hands out tells where it came from: within a stretch of captured
// audio each frame follows the one before it (none lost, doubled or out of
// order), a stretch ends only at silence the reader filled in or at a new
// start, and each block's time stamp follows the frames before it.
#include <Quorvex/Sonara/AudioDeviceManager.h>
#include <Quorvex/Sonara/AudioReader.h>

#include <WinSim/Control.h>
#include <WinSim/CoreAudio.h>
#include <WinSim/Signal.h>
#include <WinSim/System.h>
#include <WinSim/WinMM.h>

#include <gtest/gtest.h>

#include "SweepSupport.h"
#include "common/ComScope.h"
#include "common/Machines.h"
#include "common/ManagerTestAccess.h"
#include "common/SignalAnalysis.h"
#include "common/TimeLine.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace Sonara = Quorvex::Sonara;
using Sonara::AudioDeviceInfo;
using Sonara::AudioDeviceManager;
using namespace std::chrono_literals;

// The counter: frame n of the stream carries (n mod 32768) - 16384 on every
// channel, exactly, in 16 bits; the next frame's value is one more, and
// 16383 is followed by -16384.
constexpr int kPeriod = 32768;
constexpr int kOffset = 16384;

double Counter(unsigned /*channel*/, std::uint64_t frame, unsigned /*rate*/)
{
    return (static_cast<double>(frame % kPeriod) - kOffset) / 32767.0;
}

int Next(int value) { return value == kPeriod - 1 - kOffset ? -kOffset : value + 1; }

using sweep::kPaths;
using sweep::Source;
using sweep::SweepPath;

// A machine whose source of the path plays the counter at 48 kHz stereo
// 16-bit, what the reader is asked for, so no conversion reshapes it. On the
// Core Audio path another endpoint plays a constant beside it: a reader that
// reaches that one after a failure shows it.
AudioDeviceInfo Prepare(const SweepPath& path)
{
    AudioDeviceManager::Uninitialize();
    WinSim::Reset();
    const WinSim::Signal counter = WinSim::Signal::Custom(&Counter);
    const WinSim::Signal constant = WinSim::Signal::Custom([](unsigned, std::uint64_t, unsigned) { return 0.25; });
    switch (path.source) {
    case Source::Microphone:
        testsupport::AddMicrophone().Format(WinSim::AudioFormat::Pcm(48000, 2, 16)).Signal(counter);
        testsupport::AddLineIn().Format(WinSim::AudioFormat::Pcm(48000, 2, 16)).Signal(constant);
        break;
    case Source::SystemSound:
        testsupport::AddSpeakers().Format(WinSim::AudioFormat::Pcm(48000, 2, 16)).Signal(counter).Playing(true);
        testsupport::AddMicrophone().Format(WinSim::AudioFormat::Pcm(48000, 2, 16)).Signal(constant);
        break;
    case Source::WaveIn:
        testsupport::UseLegacyPath();
        WinSim::WaveInBuilder(L"USB Audio")
            .Formats(WAVE_FORMAT_1M16 | WAVE_FORMAT_48S16) // the probe needs the first
            .Source(L"Microphone", MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, counter)
            .Add();
        break;
    }
    WinSim::WaitForNotifications();
    return sweep::FindSource(path.source);
}

struct Block {
    std::int64_t timeStamp;
    int rate;
    int frames;
    std::vector<std::int16_t> samples;
};

// Reads the started reader for `length`, block by block; a watchdog stops it
// when that takes far longer (a Read that hangs). False when it had to.
bool Record(Sonara::AudioReader& reader, std::chrono::milliseconds length, std::vector<Block>* blocks)
{
    return sweep::ReadFor(reader, length, length + 15s, [blocks](const auto& block) {
        const auto buffer = block->GetBuffer();
        const auto* data = static_cast<const std::int16_t*>(buffer->GetData());
        Block b{block->GetTimeStamp(), block->GetSampleRate(), block->GetFrameCount(), {}};
        if (data != nullptr) {
            b.samples.assign(data, data + buffer->GetSize() / sizeof(std::int16_t));
        }
        blocks->push_back(std::move(b));
    });
}

// What a recording's blocks showed: the frames of the counter, and every
// place where the counter broke off other than at the start or after silence.
struct Check {
    int counterFrames = 0;
    std::vector<std::string> faults;
};

Check CheckRecording(const std::vector<Block>& blocks)
{
    Check check;
    const auto fault = [&](std::size_t block, std::size_t frame, const std::string& what) {
        if (check.faults.size() < 5) {
            std::ostringstream text;
            text << "block " << block << " frame " << frame << ": " << what;
            check.faults.push_back(text.str());
        }
    };
    bool following = false; // the next frame must carry `expected`
    int expected = 0;
    double msBefore = 0.0;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const Block& block = blocks[i];
        if (block.rate != 48000 || block.frames <= 0 ||
            block.samples.size() != static_cast<std::size_t>(block.frames) * 2) {
            fault(i, 0,
                  "a block of " + std::to_string(block.frames) + " frames at " + std::to_string(block.rate) +
                      " Hz with " + std::to_string(block.samples.size()) + " samples");
            following = false;
            continue;
        }
        if (i > 0 && block.timeStamp != testsupport::StampAfter(blocks.front().timeStamp, msBefore)) {
            fault(i, 0,
                  "stamped " + std::to_string(block.timeStamp - blocks.front().timeStamp) + " us after the first, " +
                      std::to_string(msBefore) + " ms of frames before it");
        }
        msBefore += block.frames * 1000.0 / block.rate;
        if (testsupport::IsSilent(block.samples)) {
            following = false; // filled in: the counter goes on where the wall clock is
            continue;
        }
        for (int f = 0; f < block.frames; ++f) {
            const int left = block.samples[static_cast<std::size_t>(f) * 2];
            const int right = block.samples[static_cast<std::size_t>(f) * 2 + 1];
            if (left != right) {
                fault(i, static_cast<std::size_t>(f),
                      "channels differ: " + std::to_string(left) + ", " + std::to_string(right));
            }
            if (following && left != expected) {
                fault(i, static_cast<std::size_t>(f),
                      "carries " + std::to_string(left) + " where " + std::to_string(expected) + " follows");
            }
            following = true;
            expected = Next(left);
            ++check.counterFrames;
        }
    }
    return check;
}

// One cycle: start, record, stop.
struct Cycle {
    bool finished = true;
    std::vector<Block> blocks;
};

Cycle StartRecordStop(Sonara::AudioReader& reader, std::chrono::milliseconds length)
{
    Cycle cycle;
    reader.Start();
    cycle.finished = Record(reader, length, &cycle.blocks);
    reader.Stop();
    return cycle;
}

constexpr auto kFirstLength = 500ms;
constexpr auto kSecondLength = 700ms;

std::shared_ptr<Sonara::AudioReader> MakeReader(const AudioDeviceInfo& device)
{
    return AudioDeviceManager::Instance().CreateReader(device, Sonara::Stereo48000,
                                                       std::make_shared<testsupport::SteadyChronometer>());
}

// The calls one cycle makes on a working machine, with their counts.
std::map<std::string, int> CallsOfACycle(const SweepPath& path)
{
    const AudioDeviceInfo device = Prepare(path);
    EXPECT_FALSE(device.IsNull());
    auto reader = MakeReader(device);
    EXPECT_NE(nullptr, reader);
    std::map<std::string, int> calls;
    if (reader) {
        WinSim::ClearCallCounts();
        const Cycle cycle = StartRecordStop(*reader, kFirstLength);
        calls = WinSim::CallCounts();
        const Check check = CheckRecording(cycle.blocks);
        EXPECT_GT(check.counterFrames, 0) << "the working machine gave no counter";
        EXPECT_EQ(std::vector<std::string>{}, check.faults) << "on the working machine";
    }
    reader.reset();
    AudioDeviceManager::Uninitialize();
    // A failed free leaves its value behind by design.
    calls.erase("PropVariantClear");
    return calls;
}

enum class When { First, Halfway, Always };

struct RestartCase {
    const SweepPath* path;
    When when;
};

void PrintTo(const RestartCase& c, std::ostream* out)
{
    static const char* const names[] = {"first call", "halfway", "always"};
    *out << c.path->name << ", " << names[static_cast<int>(c.when)];
}

std::string CaseName(const testing::TestParamInfo<RestartCase>& info)
{
    static const char* const names[] = {"First", "Halfway", "Always"};
    return std::string(info.param.path->name) + names[static_cast<int>(info.param.when)];
}

std::vector<RestartCase> Cases()
{
    std::vector<RestartCase> cases;
    for (const SweepPath& path : kPaths) {
        for (const When when : {When::First, When::Halfway, When::Always}) {
            cases.push_back({&path, when});
        }
    }
    return cases;
}

class RestartSweep : public testing::TestWithParam<RestartCase> {};

TEST_P(RestartSweep, ReaderRecordsEveryFrameInOrderAfterAFailedCycle)
{
    const SweepPath& path = *GetParam().path;
    const When when = GetParam().when;
    testsupport::ManagerScope scope;
    TestSupport::ComScope com;
    const std::map<std::string, int> calls = CallsOfACycle(path);
    ASSERT_FALSE(calls.empty());
    int swept = 0;
    for (const auto& entry : calls) {
        const std::string& call = entry.first;
        const int count = entry.second;
        if (when == When::Halfway && count < 3) {
            continue; // made once or twice: the first call covers it
        }
        SCOPED_TRACE(call + " (made " + std::to_string(count) + " times)");
        const AudioDeviceInfo device = Prepare(path);
        ASSERT_FALSE(device.IsNull());
        auto reader = MakeReader(device);
        ASSERT_NE(nullptr, reader);
        WinSim::ClearCallCounts();
        switch (when) {
        case When::First:
            WinSim::FailCall(call, path.code);
            break;
        case When::Halfway:
            WinSim::FailCallAfter(call, path.code, count / 2);
            break;
        case When::Always:
            WinSim::FailCall(call, path.code, -1);
            break;
        }
        const Cycle failed = StartRecordStop(*reader, kFirstLength);
        const bool taken = WinSim::FaultsTaken(call) > 0;
        WinSim::ClearFailures();
        EXPECT_TRUE(failed.finished) << "the failing cycle hung";
        // Halfway depends on how many packets the time held; the ends do not.
        if (when != When::Halfway) {
            EXPECT_TRUE(taken) << "the failure was never met";
        }
        const Check failedCheck = CheckRecording(failed.blocks);
        EXPECT_EQ(std::vector<std::string>{}, failedCheck.faults) << "while the call failed";

        const Cycle again = StartRecordStop(*reader, kSecondLength);
        EXPECT_TRUE(again.finished) << "the cycle after the failure hung";
        const Check againCheck = CheckRecording(again.blocks);
        EXPECT_GT(againCheck.counterFrames, 0) << "the reader started again recorded nothing of its source";
        EXPECT_EQ(std::vector<std::string>{}, againCheck.faults) << "after the failure";

        reader.reset();
        AudioDeviceManager::Uninitialize();
        EXPECT_EQ(0, WinSim::LiveComObjects());
        EXPECT_EQ(0, WinSim::LiveTaskMemBlocks());
        // A handle whose close failed stays open: that is the platform's.
        if (path.source == Source::WaveIn) {
            if (call != "waveInClose") {
                EXPECT_EQ(0, WinSim::OpenWaveInHandles(0));
            }
            if (call != "mixerClose") {
                EXPECT_EQ(0, WinSim::OpenMixerHandles(0));
            }
        } else {
            EXPECT_EQ(0, WinSim::OpenStreams(path.source == Source::SystemSound ? testsupport::kSpeakers
                                                                                : testsupport::kMic));
        }
        ++swept;
    }
    EXPECT_GT(swept, 0);
    // What the halfway failures did not meet was looked at above.
    WinSim::Reset();
}

INSTANTIATE_TEST_SUITE_P(Paths, RestartSweep, testing::ValuesIn(Cases()), CaseName);

} // namespace

namespace {

// A host that gets no block after Start may call Start again without a Stop
// in between: once the fault is gone the reader records again.
TEST(RestartWithoutStop, StartAgainAfterTheSourceDidNotStart)
{
    struct Case {
        const SweepPath* path;
        const char* call;
    };
    const Case cases[] = {
        {&kPaths[0], "IAudioClient::Initialize"},
        {&kPaths[0], "IAudioClient::Start"},
        {&kPaths[1], "IAudioClient::GetService"},
        {&kPaths[2], "waveInOpen"},
        {&kPaths[2], "waveInStart"},
    };
    testsupport::ManagerScope scope;
    TestSupport::ComScope com;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path->name) + ", " + c.call);
        const AudioDeviceInfo device = Prepare(*c.path);
        ASSERT_FALSE(device.IsNull());
        auto reader = MakeReader(device);
        ASSERT_NE(nullptr, reader);
        WinSim::FailCall(c.call, c.path->code, -1);
        reader->Start();
        std::vector<Block> none;
        EXPECT_TRUE(Record(*reader, 300ms, &none));
        EXPECT_TRUE(none.empty()) << "blocks from a source that did not start";
        EXPECT_GT(WinSim::FaultsTaken(c.call), 0);
        WinSim::ClearFailures();

        reader->Start();
        std::vector<Block> blocks;
        EXPECT_TRUE(Record(*reader, kSecondLength, &blocks)) << "the reader started again hung";
        const Check check = CheckRecording(blocks);
        EXPECT_GT(check.counterFrames, 0) << "Start after a failed start recorded nothing";
        EXPECT_EQ(std::vector<std::string>{}, check.faults);
        reader->Stop();
        reader.reset();
        AudioDeviceManager::Uninitialize();
        EXPECT_EQ(0, WinSim::LiveComObjects());
    }
}

} // namespace
