// Enumeration while the machine changes under it and while its calls fail:
// a line's id and name belong to one endpoint, the line count and the walk
// agree, and every failed call leaves an ERROR line with its code.
#include <Quorvex/Sonara/AudioDeviceManager.h>

#include <WinSim/Control.h>
#include <WinSim/CoreAudio.h>
#include <WinSim/System.h>
#include <WinSim/WinMM.h>

#include <gtest/gtest.h>

#include "common/ComScope.h"
#include "common/LogCapture.h"
#include "common/Machines.h"
#include "common/ManagerTestAccess.h"

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

using Quorvex::Sonara::AudioDeviceInfo;
using Quorvex::Sonara::AudioDeviceManager;
using testsupport::CoreAudioMachine;
using testsupport::kLine;
using testsupport::kMic;
using testsupport::kSpeakers;

namespace {

const std::string kHeadset = "{0.0.1.00000000}.{headset}";
// E_FAIL is a negative 32-bit value. Going through the unsigned type first keeps it as 0x80004005;
// a direct cast would extend the sign to 0xFFFFFFFF80004005. The wide type lets this code share a
// field with the wave API's small positive ones.
const std::int64_t kFail = static_cast<std::int64_t>(static_cast<std::uint32_t>(E_FAIL));

// Keeps the order of the list, so comparing two results also checks the order and not just which
// devices are there.
std::vector<std::string> Uids(const std::vector<AudioDeviceInfo>& devices)
{
    std::vector<std::string> uids;
    for (const AudioDeviceInfo& device : devices) {
        uids.push_back(device.uid);
    }
    return uids;
}

// The ERROR lines that begin with `prefix`.
std::vector<std::string> ErrorsStartingWith(const testsupport::LogCapture& log, const std::string& prefix)
{
    // A text shorter than the prefix simply compares as unequal, so short log lines need no check
    // of their own. All matches are returned, because some tests count them and others read the
    // first.
    std::vector<std::string> found;
    for (const std::string& text : log.Texts(google::GLOG_ERROR)) {
        if (text.compare(0, prefix.size(), prefix) == 0) {
            found.push_back(text);
        }
    }
    return found;
}

class EnumerationRace : public testing::Test {
protected:
    testsupport::ManagerScope m_scope;
    TestSupport::ComScope m_com;
};

// A device change lands between any two calls of the walk: whatever is
// listed (or recorded as an error) pairs an endpoint's id with that
// endpoint's own name, never with another endpoint's or with nothing.
TEST_F(EnumerationRace, ALineNeverCarriesAnotherEndpointsName)
{
    // The one correct name for each id. The headset is included although it is not on the machine
    // at the start, since one of the changes brings it in.
    const std::map<std::string, std::string> names = {{kSpeakers, "Speakers"},
                                                      {kMic, "Microphone"},
                                                      {kLine, "Line In"},
                                                      {kHeadset, "Headset"}};
    struct Change {
        const char* what;
        std::function<void()> apply;
    };
    const Change changes[] = {
        {"the microphone unplugged", [] { WinSim::UnplugEndpoint(kMic); }},
        {"the microphone removed", [] { WinSim::RemoveEndpoint(kMic); }},
        {"a headset plugged in first",
         [] {
             // A capture endpoint listed before the others shifts every position.
             WinSim::UnplugEndpoint(kMic);
             // Both capture endpoints have to be gone before the headset is added, so that it
             // takes the first place. They are plugged back in their old order, which moves the
             // microphone from place 1 to 2 and the line-in from 2 to 3. An item number remembered
             // from before then points at another endpoint.
             WinSim::UnplugEndpoint(kLine);
             WinSim::AddCaptureEndpoint(kHeadset).Name(L"Headset");
             WinSim::PlugEndpoint(kMic);
             WinSim::PlugEndpoint(kLine);
         }},
    };
    // These are the calls that fetch the collection, an item of it, its id and its name. A change
    // between any two of them could pair data of different endpoints.
    const char* const calls[] = {"IMMDeviceEnumerator::EnumAudioEndpoints", "IMMDeviceCollection::Item",
                                 "IMMDevice::GetId", "IMMDevice::OpenPropertyStore", "IPropertyStore::GetValue"};
    for (const char* call : calls) {
        // How often a quiet enumeration makes the call: the change lands
        // before each of them in turn.
        WinSim::Reset();
        CoreAudioMachine();
        AudioDeviceManager::Uninitialize();
        // The counters are cleared after the machine is built, so only what the enumeration itself
        // calls is counted.
        WinSim::ClearCallCounts();
        AudioDeviceManager::Instance();
        const int made = WinSim::CallCount(call);
        // With a count of zero the loop below would not run at all and the test would pass without
        // checking anything.
        ASSERT_GT(made, 0) << call;
        AudioDeviceManager::Uninitialize();

        for (const Change& change : changes) {
            // Each change is tried at every position. If a quiet enumeration makes a call three
            // times, the three changes give nine runs for that call.
            for (int n = 1; n <= made; ++n) {
                SCOPED_TRACE(testing::Message() << change.what << " before call " << n << " of " << call);
                WinSim::Reset();
                CoreAudioMachine();
                WinSim::ClearCallCounts();
                // The change is tied to the nth call since the counters were cleared, so it has to
                // be registered after the clearing and before Instance starts the enumeration.
                WinSim::BeforeCall(call, n, change.apply);
                const AudioDeviceManager& manager = AudioDeviceManager::Instance();
                std::vector<AudioDeviceInfo> seen = manager.GetDevices();
                // Devices recorded as errors are held to the same rule, since their descriptors
                // were read by the same walk and are shown to users of the manager too.
                for (const auto& entry : manager.GetDevicesErrors()) {
                    seen.push_back(entry.first);
                }
                std::set<std::string> listed;
                for (const AudioDeviceInfo& device : seen) {
                    // An unknown or empty uid ends the test here. Going on would make names.at
                    // throw in the comparison below.
                    ASSERT_EQ(1u, names.count(device.uid)) << device.uid;
                    EXPECT_FALSE(device.name.empty()) << device.uid;
                    // An endpoint gone before its name was read goes by its id.
                    EXPECT_TRUE(device.name == names.at(device.uid) || device.name == device.uid)
                        << device.uid << " listed as " << device.name;
                }
                for (const AudioDeviceInfo& device : manager.GetDevices()) {
                    // Inserting into a set reports false for a uid that is already there, which is
                    // how a line listed twice is found after the positions have shifted. Only the
                    // device list is checked for this, not the errors.
                    EXPECT_TRUE(listed.insert(device.uid).second) << device.uid << " listed twice";
                }
                // The teardown lets the next run enumerate from the start, and it releases what
                // the manager holds, so an object lost when the change struck shows up in the
                // count.
                AudioDeviceManager::Uninitialize();
                EXPECT_EQ(0, WinSim::LiveComObjects());
            }
        }
    }
}

// The default output failing (or going) between the loopback decision and
// the walk costs the system-sound line only, never a capture endpoint.
TEST_F(EnumerationRace, ALostDefaultOutputDropsOnlyTheSystemSound)
{
    struct Case {
        const char* what;
        std::function<void()> arrange;
        int errorLines; // "Can't get a default audio endpoint (loopback: 1): ..."
    };
    // Both rows hit the same moment in two ways. Skipping one call and acting before call 2 both
    // mean the second look-up of the default output: the first belongs to the loopback decision,
    // which still finds the speakers.
    const Case cases[] = {
        {"its look-up fails once",
         [] { WinSim::FailCallAfter("IMMDeviceEnumerator::GetDefaultAudioEndpoint", kFail, 1); }, 1},
        {"it is unplugged",
         [] {
             WinSim::BeforeCall("IMMDeviceEnumerator::GetDefaultAudioEndpoint", 2,
                                [] { WinSim::UnplugEndpoint(kSpeakers); });
         },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WinSim::Reset();
        AudioDeviceManager::Uninitialize();
        CoreAudioMachine();
        // The fault or the change is arranged after the machine is complete and before Instance is
        // called, so it can strike only during the enumeration.
        c.arrange();
        testsupport::LogCapture log;
        const AudioDeviceManager& manager = AudioDeviceManager::Instance();
        EXPECT_EQ((std::vector<std::string>{kMic, kLine}), Uids(manager.GetDevices()));
        // The prefix ends at "0x" and leaves the code open, because a look-up that fails and an
        // endpoint that is gone need not report the same one.
        EXPECT_EQ(static_cast<std::size_t>(c.errorLines),
                  ErrorsStartingWith(log, "Can't get a default audio endpoint (loopback: 1): 0x").size());
        EXPECT_TRUE(manager.GetGrabber().IsNull());
        // The capture endpoints keep the numbers the back-end opens them by.
        EXPECT_EQ(0x1, manager.FindDeviceByUid(kMic).id);
        // The ids stay 1 and 2 even though item 0 is missing. The decision for loopback had
        // already been made when the output was lost, and the numbering does not depend on it.
        EXPECT_EQ(0x2, manager.FindDeviceByUid(kLine).id);
    }
}

class EnumerationFailures : public testing::Test {
protected:
    testsupport::ManagerScope m_scope;
    TestSupport::ComScope m_com;
};

// Each platform call of enumeration failing, on either path: an ERROR line
// names the call and its code, and the list shows what could still be read.
TEST_F(EnumerationFailures, EachFailedCallIsLoggedWithItsCode)
{
    struct Case {
        const char* call;
        std::string device; // only this device's calls fail; empty: all
        // A count of 1 spares later calls of the same function. It is used where the same call is
        // needed again for something the row expects to succeed.
        int times;
        std::string line; // the ERROR line begins so
        std::string code; // and names this code
        std::vector<std::string> listed;
        std::map<std::string, std::string> names; // of listed uids, where not the usual
    };
    const std::string hd = "HD Audio / ";
    const std::string usb = "USB Microphone / ";
    // Builds the uid of a recording source on the legacy path: the product text, then the source
    // number plus one, moved into the upper 16 bits. Source 0 of the first device becomes "HD
    // Audio / 65536" and source 1 "HD Audio / 131072".
    auto legacyUid = [](const std::string& product, unsigned source) {
        return product + std::to_string((source + 1) << 16);
    };
    const std::vector<std::string> allLegacy = {legacyUid(hd, 0),  legacyUid(hd, 1),  legacyUid(hd, 2),
                                                legacyUid(usb, 0), legacyUid(usb, 1), legacyUid(usb, 2)};
    // The rows follow the enumeration from start to end. Without an enumerator nothing is listed.
    // Without the collection the system sound remains, as it is looked up separately. A failure on
    // one endpoint costs only that line, and an unreadable name costs no line at all: the id takes
    // its place.
    const Case coreAudio[] = {
        {"CLSIDFromString",
         {},
         -1,
         "Can't create the audio device enumerator: CLSIDFromString failed",
         "0x80004005",
         {},
         {}},
        {"CoCreateInstance",
         {},
         -1,
         "Can't create the audio device enumerator: CoCreateInstance failed",
         "0x80004005",
         {},
         {}},
        // The loopback decision's format test on the speakers.
        {"IAudioClient::IsFormatSupported",
         kSpeakers,
         1,
         "The system sound is not offered: no loopback stream could be set up on the default output",
         "",
         {kMic, kLine},
         {}},
        {"IMMDeviceEnumerator::EnumAudioEndpoints",
         {},
         -1,
         "Can't enumerate audio endpoints: ",
         "0x80004005",
         {kSpeakers},
         {}},
        {"IMMDeviceCollection::GetCount",
         {},
         -1,
         "Can't count audio endpoints: IMMDeviceCollection::GetCount failed",
         "0x80004005",
         {kSpeakers},
         {}},
        {"IMMDeviceCollection::Item", kMic, -1, "Can't get an audio endpoint: ", "0x80004005", {kSpeakers, kLine}, {}},
        {"IMMDevice::GetId",
         kMic,
         -1,
         "Can't read the id of an audio endpoint (item: 1): IMMDevice::GetId failed",
         "0x80004005",
         {kSpeakers, kLine},
         {}},
        // Once: the format test reads the endpoint's properties as well.
        {"IMMDevice::OpenPropertyStore",
         kMic,
         1,
         "Can't read the name of an audio endpoint (item: 1): IMMDevice::OpenPropertyStore failed",
         "0x80004005",
         {kSpeakers, kMic, kLine},
         {{kMic, kMic}}},
        {"IPropertyStore::GetValue",
         kLine,
         1,
         "Can't read the name of an audio endpoint (item: 2): IPropertyStore::GetValue failed",
         "0x80004005",
         {kSpeakers, kMic, kLine},
         {{kLine, kLine}}},
    };
    // On this path a failed count or a failed close costs no device, as the devices still answer.
    // Unreadable capabilities leave the sources listed under a poorer name. One failed mixerOpen
    // on device 1 loses one of its sources, while mixerGetLineInfoW failing throughout on device 0
    // loses all three.
    const Case legacy[] = {
        {"waveInGetNumDevs",
         {},
         -1,
         "waveInGetNumDevs failed: it reported no wave-in devices, yet 2 answer",
         "",
         allLegacy,
         {}},
        {"waveInGetDevCapsW",
         "1",
         -1,
         "Can't read the capabilities of a wave-in device (device: 1): "
         "waveInGetDevCapsW failed ( Error: 0x1 )",
         "0x1",
         allLegacy,
         {{legacyUid(usb, 0), "Microphone ()"}}},
        {"mixerOpen",
         "1",
         1,
         "Can't open the mixer of a wave-in device (device: 1): mixerOpen failed ( Error: 0x1 )",
         "0x1",
         {legacyUid(hd, 0), legacyUid(hd, 1), legacyUid(hd, 2), legacyUid(usb, 1), legacyUid(usb, 2)},
         {}},
        {"mixerGetLineInfoW",
         "0",
         -1,
         "Can't find the recording line of a wave-in device (device: 0): "
         "mixerGetLineInfoW failed ( Error: 0x1 )",
         "0x1",
         {legacyUid(usb, 0), legacyUid(usb, 1), legacyUid(usb, 2)},
         {}},
        {"mixerClose",
         "0",
         1,
         "Can't close the mixer of a wave-in device (device: 0): mixerClose failed ( Error: 0x1 )",
         "0x1",
         allLegacy,
         {}},
        {"waveOutGetNumDevs",
         {},
         -1,
         "waveOutGetNumDevs failed: it reported no wave-out devices, yet device 0 "
         "answers",
         "",
         allLegacy,
         {}},
        {"waveOutGetDevCapsW",
         {},
         -1,
         "Can't read the capabilities of wave-out device 0: waveOutGetDevCapsW failed "
         "( Error: 0x1 )",
         "0x1",
         allLegacy,
         {}},
    };
    // Describes one platform path: how to build its machine, the code its calls fail with, and its
    // table as a pointer range, because the two tables differ in length.
    struct Path {
        const char* name;
        void (*build)();
        std::int64_t code;
        const Case* begin;
        const Case* end;
    };
    // The code has to suit the API: the COM calls fail with an HRESULT, printed as 0x80004005, and
    // the wave and mixer calls with MMSYSERR_ERROR, printed as 0x1.
    const Path paths[] = {
        {"Core Audio", &CoreAudioMachine, kFail, std::begin(coreAudio), std::end(coreAudio)},
        {"legacy", &testsupport::LegacyMachine, MMSYSERR_ERROR, std::begin(legacy), std::end(legacy)},
    };
    for (const Path& path : paths) {
        for (const Case* c = path.begin; c != path.end; ++c) {
            SCOPED_TRACE(std::string(path.name) + ": " + c->call);
            WinSim::Reset();
            AudioDeviceManager::Uninitialize();
            path.build();
            // The fault is set after the machine is built, so building it cannot use the fault up,
            // and before Instance, where it is meant to strike.
            WinSim::FailCall(c->call, path.code, c->times, c->device);
            testsupport::LogCapture log;
            const std::vector<AudioDeviceInfo> devices = AudioDeviceManager::Instance().GetDevices();
            // Shows that the failing call was really made. A row for a call the enumeration no
            // longer uses would fail here.
            EXPECT_GE(WinSim::FaultsTaken(c->call), 1);
            const std::vector<std::string> lines = ErrorsStartingWith(log, c->line);
            // This has to be fatal, since the next check reads the first of the lines.
            ASSERT_FALSE(lines.empty()) << "no ERROR line begins with: " << c->line;
            EXPECT_NE(std::string::npos, lines[0].find(c->code)) << lines[0];
            EXPECT_EQ(c->listed, Uids(devices));
            for (const AudioDeviceInfo& device : devices) {
                EXPECT_FALSE(device.name.empty()) << device.uid;
                // Only rows that expect a substitute name compare it exactly. For the other
                // devices it is enough that the name is not empty.
                const auto named = c->names.find(device.uid);
                if (named != c->names.end()) {
                    EXPECT_EQ(named->second, device.name);
                }
            }
            AudioDeviceManager::Uninitialize();
            EXPECT_EQ(0, WinSim::LiveComObjects());
            // Strings such as an endpoint's id come from the COM task allocator and are not
            // counted as objects, so they need a check of their own. A failure halfway through
            // reading an endpoint must still free what was already handed over.
            EXPECT_EQ(0, WinSim::LiveTaskMemBlocks());
        }
    }
}

} // namespace
