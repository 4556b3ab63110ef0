// A device change, from the platform's report through the listener to the
// observers, with each platform call that the change makes failing in turn:
// the n-th call once for every n the change reaches, and every call from
// the change on; and the listener's own calls failing when the manager is
// built and destroyed. The change must still reach the observers, nothing
// the platform handed out may be left behind, and what a failure cost must
// show: the full list, or an ERROR line or an errors entry saying why not.
// Readers recording through such a change keep their time lines and record
// their sources again after the next change.
#include <Quorvex/Sonara/AudioDeviceManager.h>
#include <Quorvex/Sonara/AudioReader.h>

#include "common/ComScope.h"
#include "common/LogCapture.h"
#include "common/Machines.h"
#include "common/ManagerTestAccess.h"
#include "common/QtEvents.h"
#include "common/TimeLine.h"

#include <WinSim/Control.h>
#include <WinSim/CoreAudio.h>
#include <WinSim/System.h>
#include <WinSim/User.h>
#include <WinSim/WinMM.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>
#include <thread>

using Quorvex::Sonara::AudioDeviceInfo;
using Quorvex::Sonara::AudioDeviceManager;
using Quorvex::Sonara::IAudioDeviceManagerObserver;
using testsupport::LogCapture;

namespace {

const char kPlugged[] = "{0.0.1.00000000}.{plugged}";

struct Path {
    const char* name;
    void (*build)();
    // The change: a source plugged in.
    void (*plug)();
    std::int64_t code;
};

void BuildCoreAudio() { WinSim::AddDemoCoreAudio(); }

void PlugCoreAudio() { WinSim::AddCaptureEndpoint(kPlugged).Name(L"Plugged"); }

void PlugWaveIn() { WinSim::WaveInBuilder(L"Plugged").Source(L"Microphone").Plug(); }

const Path kCoreAudio = {"Core Audio", &BuildCoreAudio, &PlugCoreAudio,
                         static_cast<std::int64_t>(static_cast<std::uint32_t>(E_FAIL))};

const Path kLegacy = {"legacy", &testsupport::LegacyMachine, &PlugWaveIn, MMSYSERR_ERROR};

// What the observers were told, and what the registry said meanwhile.
class Watch : public IAudioDeviceManagerObserver {
public:
    void OnDevicesChanged(const std::vector<AudioDeviceInfo>&) override
    {
        AudioDeviceManager& manager = AudioDeviceManager::Instance();
        std::lock_guard<std::mutex> lock(mutex);
        devices = manager.GetDevices();
        errors = manager.GetDevicesErrors().size();
        ++changes;
    }
    void OnDeviceAdded(const AudioDeviceInfo&) override {}
    void OnDeviceRemoved(const AudioDeviceInfo&) override {}

    std::mutex mutex;
    std::vector<AudioDeviceInfo> devices;
    std::size_t errors = 0;
    std::atomic<int> changes{0};
};

std::set<std::string> Uids(const std::vector<AudioDeviceInfo>& devices)
{
    std::set<std::string> uids;
    for (const AudioDeviceInfo& device : devices) {
        uids.insert(device.uid);
    }
    return uids;
}

struct Outcome {
    bool reached = false; // the observers heard of the change
    int faults = 0;       // injected failures met
    std::set<std::string> uids;
    std::size_t errors = 0;
    std::vector<std::string> errorLines;
    std::map<std::string, int> calls; // the platform calls the change made
};

// Builds the manager on a fresh machine, runs `beforeChange` and makes the
// change; `beforeBuild` runs before the manager is built.
template <class BeforeBuild, class BeforeChange>
Outcome RunChange(const Path& path, const std::string& call, BeforeBuild beforeBuild, BeforeChange beforeChange)
{
    WinSim::Reset();
    path.build();
    Outcome outcome;
    {
        LogCapture log;
        beforeBuild();
        AudioDeviceManager& manager = AudioDeviceManager::Instance();
        Watch watch;
        manager.RegisterEventHandler(&watch);
        WinSim::ClearCallCounts();
        beforeChange();
        path.plug();
        outcome.reached = testsupport::RunEventsUntil([&] { return watch.changes.load() >= 1; }, 10000);
        // Reports that come late must not find the manager gone.
        WinSim::WaitForNotifications();
        outcome.calls = WinSim::CallCounts();
        outcome.faults = call.empty() ? 0 : WinSim::FaultsTaken(call);
        WinSim::ClearFailures();
        manager.UnregisterEventHandler(&watch);
        std::lock_guard<std::mutex> lock(watch.mutex);
        outcome.uids = Uids(watch.devices);
        outcome.errors = watch.errors;
        outcome.errorLines = log.Texts(google::GLOG_ERROR);
    }
    AudioDeviceManager::Uninitialize();
    return outcome;
}

std::string Describe(const Outcome& outcome)
{
    std::string text = std::to_string(outcome.uids.size()) + " devices, " + std::to_string(outcome.errors) +
                       " errors entries, ERROR lines:";
    for (const std::string& line : outcome.errorLines) {
        text += " [" + line + "]";
    }
    return text;
}

// Whether `lines` hold one that `before` did not.
bool NewLine(const std::vector<std::string>& lines, const std::vector<std::string>& before)
{
    std::multiset<std::string> known(before.begin(), before.end());
    for (const std::string& line : lines) {
        auto found = known.find(line);
        if (found == known.end()) {
            return true;
        }
        known.erase(found);
    }
    return false;
}

// Whether the outcome says more about failures than the change without
// one did: another errors entry or another ERROR line.
bool Reported(const Outcome& outcome, const Outcome& baseline)
{
    return outcome.errors > baseline.errors || NewLine(outcome.errorLines, baseline.errorLines);
}

// A wave-in device or mixer the platform failed to close stays with it.
void ExpectNothingLeft(int handles, const std::string& failing = {})
{
    EXPECT_EQ(0, WinSim::LiveComObjects());
    EXPECT_EQ(0, WinSim::LiveTaskMemBlocks());
    EXPECT_EQ(handles, WinSim::OpenHandles());
    for (unsigned d = 0; d < WinSim::WaveInDeviceCount(); ++d) {
        if (failing != "waveInClose") {
            EXPECT_EQ(0, WinSim::OpenWaveInHandles(d)) << "wave-in device " << d;
        }
        if (failing != "mixerClose") {
            EXPECT_EQ(0, WinSim::OpenMixerHandles(d)) << "mixer of wave-in device " << d;
        }
    }
}

void Nothing() {}

void Sweep(const Path& path)
{
    testsupport::ManagerScope scope;
    TestSupport::ComScope com;
    const int handles = WinSim::OpenHandles();
    const Outcome baseline = RunChange(path, "", Nothing, Nothing);
    ASSERT_TRUE(baseline.reached);
    ASSERT_GE(baseline.uids.size(), 2u);
    ASSERT_FALSE(baseline.calls.empty());
    ExpectNothingLeft(handles);

    for (const auto& made : baseline.calls) {
        const std::string& call = made.first;
        // The narrowed forms ("IMMDevice::Activate(IAudioClient)") are
        // among the plain ones' calls. PropVariantClear fails only for a
        // value it cannot free, so a failure injected into it leaves the
        // value's text behind by design.
        if (call.find('(') != std::string::npos || call == "PropVariantClear") {
            continue;
        }
        // Every call from the change on, then the n-th one alone, for as
        // long as the change reaches an n-th (one pass may take the calls
        // of two, when the reports straddle a tick).
        for (int skip = -1; skip < 2 * made.second + 2; ++skip) {
            SCOPED_TRACE(call + (skip < 0 ? " always" : " call " + std::to_string(skip + 1)));
            const Outcome outcome = RunChange(path, call, Nothing, [&] {
                if (skip < 0) {
                    WinSim::FailCall(call, path.code, -1);
                } else {
                    WinSim::FailCallAfter(call, path.code, skip, 1);
                }
            });
            ExpectNothingLeft(handles, call);
            if (outcome.faults == 0) {
                EXPECT_GE(skip, 0) << "a call the change made was never met";
                break;
            }
            EXPECT_TRUE(outcome.reached) << "the change never reached the observers";
            for (const std::string& uid : outcome.uids) {
                EXPECT_EQ(1u, baseline.uids.count(uid)) << "listed but unknown: " << uid;
            }
            EXPECT_TRUE(outcome.uids == baseline.uids || Reported(outcome, baseline))
                << "the failure cost something and nothing says so: " << Describe(outcome);
        }
    }
    // The probe one past the last call is, by design, never met.
    WinSim::Reset();
}

// A reader recording on a thread of its own, as a host's would.
class Recording {
public:
    explicit Recording(std::shared_ptr<Quorvex::Sonara::AudioReader> recorder) : reader(std::move(recorder))
    {
        reader->Start();
        m_thread = std::thread([this] {
            while (auto block = reader->Read()) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_blocks.push_back(block);
            }
        });
    }
    ~Recording() { End(); }
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    void End()
    {
        if (m_thread.joinable()) {
            reader->Stop();
            m_thread.join();
        }
    }
    std::size_t Count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_blocks.size();
    }
    // Whether a block after the first `after` carries sound.
    bool SoundAfter(std::size_t after)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (std::size_t i = after; i < m_blocks.size(); ++i) {
            const auto* data = static_cast<const std::int16_t*>(m_blocks[i]->GetBuffer()->GetData());
            const std::size_t samples = m_blocks[i]->GetBuffer()->GetSize() / sizeof(std::int16_t);
            if (data != nullptr && std::any_of(data, data + samples, [](std::int16_t v) { return v != 0; })) {
                return true;
            }
        }
        return false;
    }
    // The first block where the time stamps leave the recording's time line,
    // or -1.
    int FirstStampOff()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        double ms = 0.0;
        for (std::size_t i = 0; i < m_blocks.size(); ++i) {
            if (m_blocks[i]->GetTimeStamp() != testsupport::StampAfter(m_blocks[0]->GetTimeStamp(), ms)) {
                return static_cast<int>(i);
            }
            ms += m_blocks[i]->GetFrameCount() * 1000.0 / m_blocks[i]->GetSampleRate();
        }
        return -1;
    }

    std::shared_ptr<Quorvex::Sonara::AudioReader> reader;

private:
    std::mutex m_mutex;
    std::vector<boost::intrusive_ptr<Quorvex::Proc::IDataAudio>> m_blocks;
    std::thread m_thread;
};

const char kHdmi[] = "{0.0.0.00000000}.{hdmi}";

// Speakers and a second output both playing, and a microphone.
void BuildRecordedMachine()
{
    testsupport::AddSpeakers().Signal(WinSim::Signal::Sine(440.0, 0.5)).Playing(true);
    WinSim::AddRenderEndpoint(kHdmi).Name(L"HDMI").Signal(WinSim::Signal::Sine(300.0, 0.5)).Playing(true);
    testsupport::AddMicrophone().Signal(WinSim::Signal::Sine(1000.0, 0.5));
}

// The microphone gone and back, and the default output moved, in one pass.
void ChangeRecordedMachine(const std::string& output)
{
    WinSim::UnplugEndpoint(testsupport::kMic);
    WinSim::SetDefaultEndpoint(eRender, eConsole, output);
    WinSim::SetDefaultEndpoint(eRender, eMultimedia, output);
    WinSim::SetDefaultEndpoint(eRender, eCommunications, output);
    WinSim::PlugEndpoint(testsupport::kMic);
}

} // namespace

TEST(ChangeFailureSweep, EachFailingCallOfACoreAudioChangeIsSurvived) { Sweep(kCoreAudio); }

TEST(ChangeFailureSweep, EachFailingCallOfALegacyChangeIsSurvived) { Sweep(kLegacy); }

// The listener's own calls failing as the manager is built (or, for the
// unregistration, as a first manager goes): the change still reaches the
// observers, through the window's messages, and the failure has its line.
TEST(ChangeFailureSweep, FailingListenerCallsLeaveChangesArriving)
{
    struct Case {
        const Path* path;
        const char* call;
        std::int64_t code;
        bool atTeardown; // fails as an earlier manager is destroyed
        const char* line;
    };
    const Case cases[] = {
        {&kCoreAudio, "CoCreateInstance", REGDB_E_CLASSNOTREG, false, "Can't get an audio device enumerator."},
        {&kCoreAudio, "IMMDeviceEnumerator::RegisterEndpointNotificationCallback", E_FAIL, false,
         "Can't register the audio endpoint notification client ( Error: 0x80004005 ErrorDescription: Unspecified error\r\n )"},
        {&kCoreAudio, "IMMDeviceEnumerator::UnregisterEndpointNotificationCallback", E_UNEXPECTED, true,
         "Can't unregister the audio endpoint notification client ( Error: 0x8000ffff ErrorDescription: Catastrophic failure\r\n )"},
        {&kLegacy, "RegisterDeviceNotificationW", 1450, false, "Can't register a device notification filter: 1450"},
    };
    testsupport::ManagerScope scope;
    TestSupport::ComScope com;
    const int handles = WinSim::OpenHandles();
    const std::map<const Path*, Outcome> baselines = {{&kCoreAudio, RunChange(kCoreAudio, "", Nothing, Nothing)},
                                                      {&kLegacy, RunChange(kLegacy, "", Nothing, Nothing)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path->name) + ": " + c.call);
        const Outcome outcome = RunChange(
            *c.path, c.call,
            [&] {
                if (c.atTeardown) {
                    AudioDeviceManager::Instance();
                    WinSim::FailCall(c.call, c.code);
                    AudioDeviceManager::Uninitialize();
                } else {
                    // The listener is the manager's first part made.
                    WinSim::FailCall(c.call, c.code);
                }
            },
            Nothing);
        ExpectNothingLeft(handles);
        EXPECT_EQ(1, outcome.faults);
        EXPECT_TRUE(outcome.reached) << "the change never reached the observers";
        EXPECT_EQ(baselines.at(c.path).uids, outcome.uids) << Describe(outcome);
        EXPECT_EQ(1, static_cast<int>(
                         std::count(outcome.errorLines.begin(), outcome.errorLines.end(), std::string(c.line))))
            << Describe(outcome);
    }
}

// Readers record while a change pass meets each of its platform calls
// failing, once and always: the microphone's reader (taking its source up
// again) and the system sound's (following the default output) keep their
// time lines, record their sources again once a change without the fault
// follows, and nothing the platform handed out is left behind.
TEST(ChangeFailureSweepThreads, ReadersRecordThroughEachFailingCallOfAChange)
{
    testsupport::ManagerScope scope;
    TestSupport::ComScope com;
    using Quorvex::Sonara::AudioReaderOptions;
    std::vector<std::string> calls;
    {
        BuildRecordedMachine();
        AudioDeviceManager& manager = AudioDeviceManager::Instance();
        Watch watch;
        manager.RegisterEventHandler(&watch);
        WinSim::ClearCallCounts();
        ChangeRecordedMachine(kHdmi);
        ASSERT_TRUE(testsupport::RunEventsUntil([&] { return watch.changes.load() >= 1; }, 10000));
        WinSim::WaitForNotifications();
        for (const auto& made : WinSim::CallCounts()) {
            // PropVariantClear fails only for a value it cannot free (above).
            if (made.first.find('(') == std::string::npos && made.first != "PropVariantClear") {
                calls.push_back(made.first);
            }
        }
        manager.UnregisterEventHandler(&watch);
        AudioDeviceManager::Uninitialize();
    }
    ASSERT_FALSE(calls.empty());
    auto clock = std::make_shared<testsupport::SteadyChronometer>();
    AudioReaderOptions resume;
    resume.resumeWhenSourceReturns = true;
    AudioReaderOptions follow = resume;
    follow.followDefaultOutput = true;
    for (const std::string& call : calls) {
        for (const int times : {1, -1}) {
            SCOPED_TRACE(call + (times < 0 ? " always" : " once"));
            WinSim::Reset();
            BuildRecordedMachine();
            const int handles = WinSim::OpenHandles();
            {
                AudioDeviceManager& manager = AudioDeviceManager::Instance();
                Watch watch;
                manager.RegisterEventHandler(&watch);
                Recording mic(manager.CreateReader(manager.FindDeviceByUid(testsupport::kMic),
                                                   Quorvex::Sonara::Stereo44100, clock, resume));
                Recording system(
                    manager.CreateReader(manager.GetGrabber(), Quorvex::Sonara::Stereo44100, clock, follow));
                ASSERT_TRUE(testsupport::RunEventsUntil([&] { return mic.Count() > 0 && system.Count() > 0; }, 10000));

                WinSim::FailCall(call, kCoreAudio.code, times);
                ChangeRecordedMachine(kHdmi);
                EXPECT_TRUE(testsupport::RunEventsUntil([&] { return watch.changes.load() >= 1; }, 10000));
                WinSim::WaitForNotifications();
                EXPECT_GE(WinSim::FaultsTaken(call), 1);
                WinSim::ClearFailures();

                // A change without the fault sets everything right.
                const std::size_t micBefore = mic.Count();
                const std::size_t systemBefore = system.Count();
                ChangeRecordedMachine(testsupport::kSpeakers);
                EXPECT_TRUE(testsupport::RunEventsUntil([&] { return watch.changes.load() >= 2; }, 10000));
                EXPECT_TRUE(testsupport::RunEventsUntil(
                    [&] { return mic.SoundAfter(micBefore) && system.SoundAfter(systemBefore); }, 15000))
                    << "the readers record their sources again";
                EXPECT_FALSE(manager.FindDeviceByUid(testsupport::kMic).IsNull());
                EXPECT_EQ(testsupport::kSpeakers, manager.GetGrabber().uid);
                mic.End();
                system.End();
                EXPECT_EQ(-1, mic.FirstStampOff());
                EXPECT_EQ(-1, system.FirstStampOff());
                manager.UnregisterEventHandler(&watch);
            }
            AudioDeviceManager::Uninitialize();
            ExpectNothingLeft(handles);
        }
    }
    WinSim::Reset();
}
