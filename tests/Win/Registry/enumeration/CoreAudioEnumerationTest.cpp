// Building the device list on the Core Audio path: the system sound in
// loopback, capture endpoints, names, flags, roles, the errors map and the
// log an operator reads.
#include <Quorvex/Sonara/AudioDeviceManager.h>

#include <WinSim/Control.h>
#include <WinSim/CoreAudio.h>

#include <gtest/gtest.h>

#include "Win/CapturerAudio/CapturerAudioWASAPI.h"
#include "Win/Platform/ComPtr.h"
#include "common/ComScope.h"
#include "common/LogCapture.h"
#include "common/Machines.h"
#include "common/ManagerTestAccess.h"

#include <map>
#include <string>
#include <vector>

using Quorvex::Sonara::AudioDeviceInfo;
using Quorvex::Sonara::AudioDeviceManager;
using Quorvex::Sonara::AudioDeviceManagerTestAccess;
using testsupport::AddLineIn;
using testsupport::AddMicrophone;
using testsupport::AddSpeakers;
using testsupport::CoreAudioMachine;
using testsupport::Descriptor;
using testsupport::kLine;
using testsupport::kMic;
using testsupport::kSpeakers;

namespace {

// The endpoint ID the capture back-end opens for a listed descriptor.
std::string OpenedEndpointId(const AudioDeviceInfo& device, bool loopback)
{
    // A descriptor's id packs two numbers: the device index in the upper 16 bits and the item in
    // the lower 16. On this path the device is 0, so id 2 means device 0, item 2.
    const auto deviceIndex = static_cast<std::uint16_t>((device.id >> 16) & 0xFFFF);
    const auto item = static_cast<std::uint16_t>(device.id & 0xFFFF);
    using Quorvex::Sonara::CCapturerAudioWASAPI;
    // The line is opened by the capture back-end itself, not looked up in the list. When the
    // result equals the descriptor's uid, the numbering of the list and that of the back-end
    // agree.
    const CCapturerAudioWASAPI::OpenedEndpoint line = CCapturerAudioWASAPI::OpenEndpoint(deviceIndex, item, loopback);
    if (!line) {
        // The failure texts equal no endpoint id, so a comparison with a uid fails and prints what
        // went wrong.
        return "(none)";
    }
    LPWSTR id = nullptr;
    if (FAILED(line.endpoint->GetId(&id))) {
        return "(no id)";
    }
    std::string text;
    // Each wide character is narrowed to one byte, which is correct only for ASCII ids like those
    // of the simulated endpoints.
    for (const wchar_t* c = id; *c != L'\0'; ++c) {
        text.push_back(static_cast<char>(*c));
    }
    // GetId hands over memory from the COM task allocator, and the caller has to free it. On the
    // failure path above there is nothing to free.
    CoTaskMemFree(id);
    return text;
}

// Members are built in the order they are declared and destroyed in reverse, so the COM scope ends
// before the manager scope does. Swapping the two lines would swap that order as well.
class CoreAudioEnumeration : public testing::Test {
protected:
    testsupport::ManagerScope m_scope;
    TestSupport::ComScope m_com;
};

TEST_F(CoreAudioEnumeration, SystemSoundComesFirstAndHoldsTheOutputRoles)
{
    AddSpeakers();
    AddMicrophone();
    // The line-in runs at 44100 Hz mono, unlike what the other two are given, to show that an
    // endpoint's own format does not keep it off the list.
    AddLineIn().Format(WinSim::AudioFormat::Pcm(44100, 1, 16));

    // Verbosity and log capture are set up before the first call of Instance, since that call
    // loads the devices and writes the lines checked below.
    testsupport::ScopedVerbosity verbose(30);
    testsupport::LogCapture log;
    const AudioDeviceManager& manager = AudioDeviceManager::Instance();

    // The system sound takes item 0 and the capture endpoints follow from 1, in the order they
    // were added.
    const std::vector<AudioDeviceInfo> expected = {
        Descriptor(0, kSpeakers, "Speakers", 0x23),
        Descriptor(1, kMic, "Microphone", 0x01),
        Descriptor(2, kLine, "Line In", 0x01),
    };
    EXPECT_EQ(expected, manager.GetDevices());
    EXPECT_EQ(expected[0], manager.GetCurrentOutput());
    EXPECT_EQ(expected[0], manager.GetInitialOutput());
    EXPECT_EQ(expected[0], manager.GetGrabber());
    EXPECT_TRUE(manager.GetDevicesErrors().empty());
    // The loopback flag passed on comes from the descriptor, so the check also covers that flag:
    // item 0 has to open the render endpoint, the others their capture endpoints.
    for (const AudioDeviceInfo& device : expected) {
        EXPECT_EQ(device.uid, OpenedEndpointId(device, device.IsLoopback())) << device.name;
    }

    const std::vector<std::string> found = {
        "Found device :Speakers DeviceID0 , ItemID0 , ItemUID" + kSpeakers,
        "Found device :Microphone DeviceID0 , ItemID1 , ItemUID" + kMic,
        "Found device :Line In DeviceID0 , ItemID2 , ItemUID" + kLine,
    };
    // An exact count of one also catches a device that was announced twice or enumerated a second
    // time.
    for (const std::string& line : found) {
        EXPECT_EQ(1, log.Count(google::GLOG_INFO, line)) << line;
    }
    EXPECT_EQ(1, log.Count(google::GLOG_INFO, "Start load devices..."));
    EXPECT_EQ(1, log.Count(google::GLOG_INFO, "Load devices - CORRECT"));
    EXPECT_TRUE(log.Texts(google::GLOG_ERROR).empty());
}

// Without a system-sound line the capture endpoints keep the item numbers
// by which the capture back-end opens them (item k: endpoint k - 1).
TEST_F(CoreAudioEnumeration, WithoutLoopbackMicrophonesKeepTheBackEndsNumbering)
{
    struct Case {
        const char* what;
        bool speakers;
        bool speakersTakeLoopback;
    };
    // The system sound is missing for two different reasons, no output at all or an output that
    // refuses loopback, and both have to give the same list.
    for (const Case& c : {Case{"no render endpoint", false, false}, Case{"no loopback", true, false}}) {
        SCOPED_TRACE(c.what);
        WinSim::Reset();
        // The manager outlives a pass of the loop, so it is torn down here; otherwise Instance
        // would hand back the list of the machine before.
        AudioDeviceManager::Uninitialize();
        // The test opens endpoints directly through OpenedEndpointId, so it needs COM itself on
        // the machine that has just been reset.
        TestSupport::ComScope comOnFreshMachine;
        if (c.speakers) {
            AddSpeakers().Loopback(c.speakersTakeLoopback);
        }
        AddMicrophone();
        AddLineIn();
        // The default capture endpoint is not the first one.
        WinSim::SetDefaultEndpoint(eCapture, eConsole, kLine);

        const AudioDeviceManager& manager = AudioDeviceManager::Instance();
        // Item 0 stays unused instead of being given to the microphone. Numbering from 0 here
        // would make each descriptor open the wrong line.
        const std::vector<AudioDeviceInfo> expected = {
            Descriptor(1, kMic, "Microphone", 0x01),
            Descriptor(2, kLine, "Line In", 0x01),
        };
        EXPECT_EQ(expected, manager.GetDevices());
        for (const AudioDeviceInfo& device : expected) {
            EXPECT_EQ(device.uid, OpenedEndpointId(device, false)) << device.name;
        }
        EXPECT_TRUE(manager.GetOutputs().empty());
        EXPECT_TRUE(manager.GetGrabber().IsNull());
        EXPECT_TRUE(manager.GetCurrentOutput().IsNull());
        // A missing loopback is a property of the machine, so nothing is recorded. Compare the
        // next test, where loopback is offered and its format is then refused.
        EXPECT_TRUE(manager.GetDevicesErrors().empty());
    }
}

TEST_F(CoreAudioEnumeration, RefusedLoopbackFormatLeavesOnlyAnErrorRecord)
{
    AddSpeakers();
    AddMicrophone();
    // The loopback test clients on the speakers are taken (one when the
    // loopback decision is made, one inside the default-format test); the
    // client of the default format itself is refused.
    WinSim::FailCallAfter("IAudioClient::Initialize", AUDCLNT_E_UNSUPPORTED_FORMAT, 2, 1, kSpeakers);

    testsupport::LogCapture log;
    const AudioDeviceManager& manager = AudioDeviceManager::Instance();
    // Makes sure the planned refusal was really met. If the number of Initialize calls before it
    // changes, the test stops here with a clear cause.
    ASSERT_EQ(1, WinSim::FaultsTaken("IAudioClient::Initialize"));

    EXPECT_EQ(std::vector<AudioDeviceInfo>{Descriptor(1, kMic, "Microphone", 0x01)}, manager.GetDevices());
    // The record is keyed by the whole descriptor, so a refused device can still be shown with its
    // name, item number and flags.
    const std::map<AudioDeviceInfo, std::vector<AudioDeviceManager::Error>> errors = manager.GetDevicesErrors();
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(Descriptor(0, kSpeakers, "Speakers", 0x23), errors.begin()->first);
    EXPECT_EQ(std::vector<AudioDeviceManager::Error>{AudioDeviceManager::UnsupportedLoopbackFormat},
              errors.begin()->second);
    // The roles of output and grabber are left empty rather than passed to the microphone, the
    // only device still listed.
    for (const AudioDeviceInfo& role : {manager.GetCurrentOutput(), manager.GetInitialOutput(), manager.GetGrabber()}) {
        EXPECT_TRUE(role.IsNull());
    }
    EXPECT_FALSE(manager.CanGrab());
    // Announced before it was tested.
    EXPECT_EQ(1, log.Count(google::GLOG_INFO, "Found device :Speakers DeviceID0 , ItemID0 , ItemUID" + kSpeakers));
}

TEST_F(CoreAudioEnumeration, CaptureEndpointWithAnUnusableDefaultFormatIsRecordedAsAnError)
{
    AddSpeakers();
    AddMicrophone();
    // The engine runs float only; the library asks for integer samples.
    AddLineIn().Accepts({WinSim::AudioFormat::Float(48000, 2)});

    testsupport::LogCapture log;
    const AudioDeviceManager& manager = AudioDeviceManager::Instance();
    ASSERT_EQ(2u, manager.GetDevices().size());
    // A uid that is not listed gives a null descriptor, even though the same device is present in
    // the errors map.
    EXPECT_TRUE(manager.FindDeviceByUid(kLine).IsNull());
    const auto errors = manager.GetDevicesErrors();
    ASSERT_EQ(1u, errors.size());
    // The refused line keeps item 2, the number it would have had in the list.
    EXPECT_EQ(Descriptor(2, kLine, "Line In", 0x01), errors.begin()->first);
    EXPECT_EQ(std::vector<AudioDeviceManager::Error>{AudioDeviceManager::UnsupportedFormat}, errors.begin()->second);
    // The "Ignoring" line belongs to sources that cannot be recorded from at all. This one is
    // reported through the errors map, so it must not be logged in that way too.
    EXPECT_EQ(0, log.Count(google::GLOG_INFO, "Ignoring an audio device (Line In) due to unsupported audio format"));
}

TEST_F(CoreAudioEnumeration, WaveOutMixNamesArePrefixesAndCaseSensitive)
{
    struct Case {
        std::wstring name;
        std::uint32_t flags;
    };
    // A match has to start at the first character and keep its case: a leading space, the phrase
    // inside brackets, or other capitals give plain 0x01. What follows a match does not matter, so
    // a driver's name in brackets still gives 0x41.
    const std::vector<Case> cases = {
        {L"Stereo Mix (Realtek Audio)", 0x41},
        {L"stereo mix (Realtek Audio)", 0x01},
        {L"STEREO MIX", 0x01},
        {L"Mono Mix", 0x41},
        {L"Wave Out Mixer", 0x41},
        {L"\u0421\u0442\u0435\u0440\u0435\u043e \u043c\u0438\u043a\u0448\u0435\u0440", 0x41},
        {L"Microphone (Stereo Mix)", 0x01},
        {L" Stereo Mix", 0x01},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The endpoints are added in table order, and the loop below relies on the list keeping
        // that order when it pairs cases[i] with devices[i].
        WinSim::AddCaptureEndpoint("{capture-" + std::to_string(i) + "}").Name(cases[i].name);
    }
    const AudioDeviceManager& manager = AudioDeviceManager::Instance();
    const std::vector<AudioDeviceInfo> devices = manager.GetDevices();
    // This has to be fatal, because a shorter list would be read past its end in the loop.
    ASSERT_EQ(cases.size(), devices.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(cases[i].flags, devices[i].flags) << devices[i].name;
    }
    EXPECT_TRUE(manager.HasWaveOutMix());
    EXPECT_TRUE(manager.GetGrabber().IsNull()) << "on this path only the system sound grabs";
}

TEST_F(CoreAudioEnumeration, SystemSoundNamedLikeAWaveOutMixIsFlaggedAsOne)
{
    // The expected flags, 0x63, are the usual 0x23 of the system sound plus 0x40, the same bit
    // that separates 0x41 from 0x01 in the test before.
    WinSim::AddRenderEndpoint(kSpeakers).Name(L"Stereo Mix Speakers");
    const AudioDeviceManager& manager = AudioDeviceManager::Instance();
    EXPECT_EQ(std::vector<AudioDeviceInfo>{Descriptor(0, kSpeakers, "Stereo Mix Speakers", 0x63)},
              manager.GetDevices());
}

TEST_F(CoreAudioEnumeration, UnrecordableSourceIsLoggedAndLeftOutButTheSystemSoundStays)
{
    CoreAudioMachine();
    // Streams on the microphone and the speakers set up, but offer no capture service.
    WinSim::FailCall("IAudioClient::GetService", E_FAIL, -1, kMic);
    // The same failure on the speakers has a different outcome: the system sound stays listed, and
    // only the microphone is dropped.
    WinSim::FailCall("IAudioClient::GetService", E_FAIL, -1, kSpeakers);

    testsupport::LogCapture log;
    const AudioDeviceManager& manager = AudioDeviceManager::Instance();
    // The line-in keeps item 2 although item 1 is gone. Closing the gap would make its id open the
    // microphone.
    EXPECT_EQ((std::vector<AudioDeviceInfo>{Descriptor(0, kSpeakers, "Speakers", 0x23),
                                            Descriptor(2, kLine, "Line In", 0x01)}),
              manager.GetDevices());
    EXPECT_TRUE(manager.GetDevicesErrors().empty());
    EXPECT_EQ(1, log.Count(google::GLOG_INFO, "Ignoring an audio device (Microphone) due to unsupported audio format"));
    EXPECT_EQ(0, log.Count(google::GLOG_INFO, "Ignoring an audio device (Speakers) due to unsupported audio format"));
    // A source is announced before it is tested, so the microphone has both a "Found" line and an
    // "Ignoring" line.
    EXPECT_EQ(1, log.Count(google::GLOG_INFO, "Found device :Microphone DeviceID0 , ItemID1 , ItemUID" + kMic));
}

TEST_F(CoreAudioEnumeration, EnumeratingAgainWithoutAChangeGivesAnEqualList)
{
    WinSim::AddDemoCoreAudio();
    AudioDeviceManager& manager = AudioDeviceManager::Instance();
    const std::vector<AudioDeviceInfo> first = manager.GetDevices();
    ASSERT_EQ(3u, first.size());
    // The manager's change listener keeps its device enumerator meanwhile.
    const int live = WinSim::LiveComObjects();
    EXPECT_EQ(1, live);
    // Runs the enumeration again on the living manager, without the teardown that other tests use,
    // so the old list has to be replaced and not added to.
    AudioDeviceManagerTestAccess::LoadDevices(manager);
    EXPECT_EQ(first, manager.GetDevices());
    EXPECT_EQ(first[0], manager.GetGrabber());
    // Whatever COM objects the second enumeration takes it has to release. A single leaked
    // reference would raise the count above the one object of the listener.
    EXPECT_EQ(live, WinSim::LiveComObjects());
}

TEST_F(CoreAudioEnumeration, EndpointLookupFailuresAreLoggedWithTheirCode)
{
    struct Case {
        const char* call;
        int skip; // lookups that must still succeed: the loopback decision
        std::string line;
        std::vector<std::string> listed;
    };
    // Each failure hides only the part that depends on it. Without the default endpoint the system
    // sound is lost and the microphone stays; without the collection or its items it is the other
    // way round.
    const Case cases[] = {
        {"IMMDeviceEnumerator::GetDefaultAudioEndpoint",
         1,
         "Can't get a default audio endpoint (loopback: 1): 0x80004005",
         {kMic}},
        {"IMMDeviceEnumerator::EnumAudioEndpoints", 0, "Can't enumerate audio endpoints: 0x80004005", {kSpeakers}},
        {"IMMDeviceCollection::Item", 0, "Can't get an audio endpoint: 0x80004005", {kSpeakers}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        WinSim::Reset();
        AudioDeviceManager::Uninitialize();
        AddSpeakers();
        AddMicrophone();
        // The code E_FAIL appears in the log as 0x80004005. For the default endpoint one call is
        // let through first, or the loopback decision would fail and the walk would not reach the
        // look-up under test.
        WinSim::FailCallAfter(c.call, E_FAIL, c.skip, -1);

        testsupport::LogCapture log;
        const std::vector<AudioDeviceInfo> devices = AudioDeviceManager::Instance().GetDevices();
        std::vector<std::string> uids;
        for (const AudioDeviceInfo& device : devices) {
            uids.push_back(device.uid);
        }
        EXPECT_EQ(c.listed, uids);
        // Once for the line it hides: its id and name are read in one look-up.
        EXPECT_EQ(1, log.Count(google::GLOG_ERROR, c.line));
        // The manager keeps its enumerator for as long as it lives, so it has to be torn down
        // before the count of live objects can be zero, also after failed calls.
        AudioDeviceManager::Uninitialize();
        EXPECT_EQ(0, WinSim::LiveComObjects());
    }
}

TEST_F(CoreAudioEnumeration, LongNamesAreCutTo255Units)
{
    // At 300 characters the name is 45 over the limit. It is cut without dropping the device, and
    // the uid is not affected.
    const std::wstring longName(300, L'n');
    WinSim::AddCaptureEndpoint(kMic).Name(longName);
    const std::vector<AudioDeviceInfo> devices = AudioDeviceManager::Instance().GetDevices();
    ASSERT_EQ(1u, devices.size());
    EXPECT_EQ(std::string(255, 'n'), devices[0].name);
    EXPECT_EQ(kMic, devices[0].uid);
}

} // namespace
