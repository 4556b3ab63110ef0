// Every platform call that a one-second recording, or a round of volume
// reads and writes, makes on a source of each path, failing in turn (once,
// and from then on): nothing crashes or hangs, nothing the platform handed
// out is left behind, and a failure that changes what the caller gets is
// one the caller can tell (no reader, a -1, or an ERROR line).
#include <Quorvex/Sonara/AudioDeviceManager.h>
#include <Quorvex/Sonara/AudioReader.h>

#include <WinSim/Control.h>
#include <WinSim/CoreAudio.h>
#include <WinSim/System.h>
#include <WinSim/WinMM.h>

#include <gtest/gtest.h>

#include "SweepSupport.h"
#include "common/ComScope.h"
#include "common/LogCapture.h"
#include "common/Machines.h"
#include "common/ManagerTestAccess.h"
#include "common/SignalAnalysis.h"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

namespace Sonara = Quorvex::Sonara;
using Sonara::AudioDeviceInfo;
using Sonara::AudioDeviceManager;
using testsupport::LogCapture;
using namespace std::chrono_literals;

using sweep::kPaths;
using sweep::Source;
using sweep::SweepPath;

// PropVariantClear fails only for a value it cannot free, so a failure
// injected into it leaves the value behind by design.
bool Swept(const std::string& call) { return call != "PropVariantClear"; }

// A fresh machine of the path, its registry built; the source to work on.
AudioDeviceInfo Prepare(const SweepPath& path)
{
    AudioDeviceManager::Uninitialize();
    WinSim::Reset();
    if (path.source == Source::WaveIn) {
        testsupport::LegacyMachine();
    } else {
        WinSim::AddDemoCoreAudio();
    }
    return sweep::FindSource(path.source);
}

// What an operation showed its caller.
struct Outcome {
    bool finished = true; // false: it had to be cut short
    // What the caller got, in a form two runs can be compared by.
    std::vector<std::string> result;
    std::vector<std::string> errors; // the ERROR lines written meanwhile
};

// Whether a result that differs from the working machine's says so itself:
// where it differs it reads -1 or no reader.
bool SaysItFailed(const Outcome& outcome, const Outcome& baseline)
{
    if (outcome.result.size() != baseline.result.size()) {
        return false;
    }
    for (std::size_t i = 0; i < outcome.result.size(); ++i) {
        const std::string& got = outcome.result[i];
        if (got != baseline.result[i] && got != "-1" && got != "no reader") {
            return false;
        }
    }
    return true;
}

// A second of recording, read block by block. A watchdog stops the reader
// when the second takes far longer than it should (a Read that hangs).
Outcome RecordOneSecond(const AudioDeviceInfo& device)
{
    Outcome outcome;
    auto clock = std::make_shared<testsupport::SteadyChronometer>();
    std::shared_ptr<Sonara::AudioReader> reader =
        AudioDeviceManager::Instance().CreateReader(device, Sonara::Stereo44100, clock);
    if (!reader) {
        outcome.result.push_back("no reader");
        return outcome;
    }
    reader->Start();
    bool blocks = false;
    bool sound = false;
    outcome.finished = sweep::ReadFor(*reader, 1s, 15s, [&](const auto& block) {
        EXPECT_GT(block->GetFrameCount(), 0);
        blocks = true;
        const auto buffer = block->GetBuffer();
        const auto* samples = static_cast<const std::int16_t*>(buffer->GetData());
        if (samples != nullptr) {
            sound = sound || testsupport::Peak({samples, samples + buffer->GetSize() / 2}) > 0.0;
        }
    });
    outcome.result.push_back(blocks ? "blocks" : "no blocks");
    outcome.result.push_back(sound ? "sound" : "silence");
    reader->Stop();
    reader.reset();
    return outcome;
}

// The volume side through the registry: reads and writes of both volumes
// and the peak level. A getter that fails gives -1.
Outcome VolumeRound(const AudioDeviceInfo& device)
{
    Outcome outcome;
    AudioDeviceManager& manager = AudioDeviceManager::Instance();
    std::vector<float> read;
    read.push_back(manager.GetInputMasterVolume(device.uid));
    manager.SetInputMasterVolume(device.uid, 0.5f);
    read.push_back(manager.GetOutputSystemVolume(device.uid));
    manager.SetOutputSystemVolume(device.uid, 0.25f);
    read.push_back(manager.GetInputPeakValue(device.uid));
    read.push_back(manager.GetOutputAverageVolume(device.uid));
    for (std::size_t i = 0; i < read.size(); ++i) {
        // The peak level moves with the signal: only whether it was read counts.
        const bool level = i == 2;
        outcome.result.push_back(read[i] == -1.0f ? "-1" : level ? "read" : std::to_string(std::lround(read[i] * 100)));
    }
    return outcome;
}

using Operation = Outcome (*)(const AudioDeviceInfo&);

// The calls the operation makes on a working machine, by name, and what it
// gives there.
std::vector<std::string> CallsOf(const SweepPath& path, Operation operation, Outcome* baseline)
{
    const AudioDeviceInfo device = Prepare(path);
    EXPECT_FALSE(device.IsNull());
    WinSim::ClearCallCounts();
    {
        LogCapture log;
        *baseline = operation(device);
        baseline->errors = log.Texts(google::GLOG_ERROR);
    }
    EXPECT_TRUE(baseline->finished);
    std::vector<std::string> calls;
    for (const auto& entry : WinSim::CallCounts()) {
        if (Swept(entry.first)) {
            calls.push_back(entry.first);
        }
    }
    AudioDeviceManager::Uninitialize();
    return calls;
}

void Sweep(const SweepPath& path, Operation operation, int times)
{
    testsupport::ManagerScope scope;
    TestSupport::ComScope com;
    Outcome baseline;
    const std::vector<std::string> calls = CallsOf(path, operation, &baseline);
    ASSERT_FALSE(calls.empty());
    for (const std::string& call : calls) {
        SCOPED_TRACE(call + (times < 0 ? " always" : " once"));
        const AudioDeviceInfo device = Prepare(path);
        ASSERT_FALSE(device.IsNull());
        const int handles = WinSim::OpenHandles();
        Outcome outcome;
        {
            LogCapture log;
            WinSim::FailCall(call, path.code, times);
            outcome = operation(device);
            outcome.errors = log.Texts(google::GLOG_ERROR);
        }
        const bool taken = WinSim::FaultsTaken(call) > 0;
        WinSim::ClearFailures();
        AudioDeviceManager::Uninitialize();

        EXPECT_TRUE(outcome.finished) << "the operation hung";
        if (taken && outcome.result != baseline.result) {
            EXPECT_TRUE(SaysItFailed(outcome, baseline) || outcome.errors != baseline.errors)
                << "a failure that changed the result unseen: " << testing::PrintToString(outcome.result) << " for "
                << testing::PrintToString(baseline.result);
        }
        EXPECT_EQ(0, WinSim::LiveComObjects());
        EXPECT_EQ(0, WinSim::LiveTaskMemBlocks());
        EXPECT_EQ(handles, WinSim::OpenHandles());
        for (unsigned d = 0; d < WinSim::WaveInDeviceCount(); ++d) {
            if (call != "waveInClose") {
                EXPECT_EQ(0, WinSim::OpenWaveInHandles(d)) << "device " << d;
                EXPECT_EQ(0, WinSim::LiveGlobalBlocks());
            }
            if (call != "mixerClose") {
                EXPECT_EQ(0, WinSim::OpenMixerHandles(d)) << "device " << d;
            }
        }
    }
}

struct SweepCase {
    const SweepPath* path;
    int times;
};

std::vector<SweepCase> Cases()
{
    std::vector<SweepCase> cases;
    for (const SweepPath& path : kPaths) {
        for (const int times : {1, -1}) {
            cases.push_back({&path, times});
        }
    }
    return cases;
}

void PrintTo(const SweepCase& c, std::ostream* out) { *out << c.path->name << (c.times < 0 ? ", always" : ", once"); }

std::string CaseName(const testing::TestParamInfo<SweepCase>& info)
{
    return std::string(info.param.path->name) + (info.param.times < 0 ? "Always" : "Once");
}

class RecordingSweep : public testing::TestWithParam<SweepCase> {};
class VolumeSweep : public testing::TestWithParam<SweepCase> {};

TEST_P(RecordingSweep, EachFailingCallOfAOneSecondRecording)
{
    Sweep(*GetParam().path, &RecordOneSecond, GetParam().times);
}

TEST_P(VolumeSweep, EachFailingCallOfVolumeReadsAndWrites) { Sweep(*GetParam().path, &VolumeRound, GetParam().times); }

INSTANTIATE_TEST_SUITE_P(Paths, RecordingSweep, testing::ValuesIn(Cases()), CaseName);
INSTANTIATE_TEST_SUITE_P(Paths, VolumeSweep, testing::ValuesIn(Cases()), CaseName);

} // namespace
