// Every volume function of the manager, on the system sound and on a
// microphone, with levels a caller may get wrong, and each platform call
// they make failing at each of its turns: each getter gives the level or
// -1.0, a level outside 0.0 to 1.0 changes nothing, and nothing the platform
// handed out is left behind.
#include <Quorvex/Sonara/AudioDeviceManager.h>

#include <WinSim/Control.h>
#include <WinSim/CoreAudio.h>
#include <WinSim/System.h>

#include <gtest/gtest.h>

#include "common/ComScope.h"
#include "common/Machines.h"
#include "common/ManagerTestAccess.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace {

using Quorvex::Sonara::AudioDeviceManager;
using testsupport::kMic;
using testsupport::kSpeakers;

struct Levels {
    float endpoint = 0.0f;
    float session = -1.0f; // of this process's session; -1 without one
    bool operator==(const Levels& o) const { return endpoint == o.endpoint && session == o.session; }
};

Levels MachineLevels(const std::string& id)
{
    Levels levels;
    levels.endpoint = WinSim::EndpointVolume(id);
    for (const WinSim::SessionInfo& session : WinSim::Sessions(id)) {
        if (session.thisProcess) {
            levels.session = session.volume;
        }
    }
    return levels;
}

const float kBadLevels[] = {-0.5f, 1.5f, std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};

// What one round gave the caller: each getter's answer against what the
// machine held at that moment (the peak level only as read or not), and
// the bad levels that changed the machine.
struct Round {
    std::vector<std::string> answers;
    std::vector<std::string> wrong;
    std::vector<std::string> badLevelsTaken;
};

// A getter's answer is the machine's level, or -1.0 for none.
void Answer(Round* round, const char* name, float got, float held)
{
    round->answers.push_back(got == -1.0f ? "-1" : "level");
    if (got != -1.0f && !(std::fabs(got - held) < 1e-6f)) {
        round->wrong.push_back(std::string(name) + " gave " + std::to_string(got) + " for " + std::to_string(held));
    }
}

Round VolumeRound()
{
    AudioDeviceManager& manager = AudioDeviceManager::Instance();
    Round round;
    for (const std::string& uid : {kSpeakers, kMic}) {
        manager.SetInputMasterVolume(uid, 0.5f);
        Answer(&round, "GetInputMasterVolume", manager.GetInputMasterVolume(uid), MachineLevels(uid).session);
        Answer(&round, "GetInputAverageVolume", manager.GetInputAverageVolume(uid), MachineLevels(uid).session);
        manager.SetOutputMasterVolume(uid, 0.25f);
        Answer(&round, "GetOutputMasterVolume", manager.GetOutputMasterVolume(uid), MachineLevels(uid).session);
        Answer(&round, "GetOutputAverageVolume", manager.GetOutputAverageVolume(uid), MachineLevels(uid).session);
        manager.SetOutputSystemVolume(uid, 0.75f);
        // Only the first item of a device has a system volume.
        Answer(&round, "GetOutputSystemVolume", manager.GetOutputSystemVolume(uid),
               uid == kSpeakers ? MachineLevels(uid).endpoint : -1.0f);
        const float peak = manager.GetInputPeakValue(uid);
        round.answers.push_back(peak == -1.0f ? "-1" : "level");
        if (peak != -1.0f && !(peak >= 0.0f && peak <= 1.0f)) {
            round.wrong.push_back("GetInputPeakValue gave " + std::to_string(peak));
        }
        const Levels before = MachineLevels(uid);
        for (const float bad : kBadLevels) {
            manager.SetInputMasterVolume(uid, bad);
            manager.SetOutputMasterVolume(uid, bad);
            manager.SetOutputSystemVolume(uid, bad);
            if (!(MachineLevels(uid) == before)) {
                round.badLevelsTaken.push_back(uid + ": " + std::to_string(bad));
            }
        }
        Answer(&round, "GetOutputMasterVolume", manager.GetOutputMasterVolume(uid), MachineLevels(uid).session);
    }
    return round;
}

void BuildMachine()
{
    testsupport::AddSpeakers().Signal(WinSim::Signal::Sine(440.0)).Playing(true);
    testsupport::AddMicrophone().Signal(WinSim::Signal::Sine(1000.0));
    WinSim::SessionConfig other;
    other.pid = 4242;
    WinSim::AddSession(kSpeakers, other);
    WinSim::WaitForNotifications();
}

// The most turns of one call that are failed in turn.
constexpr int kMostTurns = 8;

TEST(VolumeProbe, EachCallOfEveryVolumeFunctionFailingAtEachTurn)
{
    testsupport::ManagerScope scope;
    TestSupport::ComScope com;
    WinSim::Reset();
    BuildMachine();
    AudioDeviceManager::Instance();
    WinSim::ClearCallCounts();
    const Round baseline = VolumeRound();
    std::map<std::string, int> calls = WinSim::CallCounts();
    calls.erase("PropVariantClear"); // a failed free leaves its value behind by design
    AudioDeviceManager::Uninitialize();
    EXPECT_EQ(std::vector<std::string>{}, baseline.badLevelsTaken);
    EXPECT_EQ(std::vector<std::string>{}, baseline.wrong);
    // On the working machine only the microphone's system volume is missing.
    EXPECT_EQ(1, std::count(baseline.answers.begin(), baseline.answers.end(), "-1"));
    ASSERT_FALSE(calls.empty());

    for (const auto& entry : calls) {
        for (int turn = 0; turn < std::min(entry.second, kMostTurns); ++turn) {
            SCOPED_TRACE(entry.first + ", turn " + std::to_string(turn + 1) + " of " + std::to_string(entry.second));
            WinSim::Reset();
            BuildMachine();
            AudioDeviceManager::Instance();
            WinSim::ClearCallCounts();
            WinSim::FailCallAfter(entry.first, static_cast<std::int64_t>(static_cast<std::uint32_t>(E_FAIL)), turn);
            const Round round = VolumeRound();
            const bool taken = WinSim::FaultsTaken(entry.first) > 0;
            WinSim::ClearFailures();
            AudioDeviceManager::Uninitialize();

            EXPECT_TRUE(taken) << "the failure was never met";
            EXPECT_EQ(std::vector<std::string>{}, round.badLevelsTaken) << "a level out of range changed the machine";
            EXPECT_EQ(std::vector<std::string>{}, round.wrong) << "a getter gave a level the machine does not hold";
            EXPECT_EQ(baseline.answers.size(), round.answers.size());
            EXPECT_EQ(0, WinSim::LiveComObjects());
            EXPECT_EQ(0, WinSim::LiveTaskMemBlocks());
            EXPECT_EQ(0, WinSim::OpenStreams(kMic));
            EXPECT_EQ(0, WinSim::InitializedClients(kMic));
            EXPECT_EQ(0, WinSim::InitializedClients(kSpeakers));
        }
    }
    WinSim::Reset();
}

} // namespace
