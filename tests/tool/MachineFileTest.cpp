// Machine files: the examples build the machines they describe, bad files
// are refused with a line that names the problem, and a timeline changes the
// machine at its times.
#include "MachineFile.h"
#include "Timeline.h"

#include <WinSim/Control.h>
#include <WinSim/CoreAudio.h>
#include <WinSim/System.h>
#include <WinSim/WinMM.h>
#include <winsim/combaseapi.h>
#include <winsim/mmdeviceapi.h>
#include <winsim/mmsystem.h>
#include <winsim/sysinfoapi.h>

#include <gtest/gtest.h>

#include "common/ComScope.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using SonaraRec::MachineDescription;

// These ids have to match the ones in the example file coreaudio.json exactly. The speakers and
// headphones share one prefix, the three capture endpoints another, as Windows builds its endpoint
// ids.
const std::string kSpeakers = "{0.0.0.00000000}.{5d0c8a1e-2b44-4c61-9f3a-7e1b6d2c4a10}";
const std::string kHeadphones = "{0.0.0.00000000}.{9a3f71c2-6e08-4d5b-a1c4-2f8e0b7d3e21}";
const std::string kMicrophone = "{0.0.1.00000000}.{e1b2c3d4-0a1b-4c2d-8e3f-405162738495}";
const std::string kLineIn = "{0.0.1.00000000}.{73c9d5e1-4f2a-4b6c-9d8e-a1b2c3d4e5f6}";
const std::string kHeadset = "{0.0.1.00000000}.{0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9}";

// SONARA_MACHINES_DIR has to be defined by the build as a string literal, since the compiler joins
// it to "/" before QStringLiteral sees the text.
QString Example(const char* name) { return QStringLiteral(SONARA_MACHINES_DIR "/") + QString::fromLatin1(name); }

// Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
// After a failed load the caller therefore carries on with the description as it stands, which is
// why tests check sizes before indexing.
MachineDescription Load(const QString& path)
{
    MachineDescription machine;
    QString error;
    EXPECT_TRUE(SonaraRec::LoadMachineFile(path, &machine, &error)) << error.toStdString();
    return machine;
}

// Asks for the default through the COM interfaces an ordinary program would use, not through a
// WinSim shortcut. The result is empty when the flow and role have no default, and "no enumerator"
// when the enumerator cannot be created; neither equals an endpoint id, so the comparison in the
// test fails visibly.
std::string DefaultEndpoint(EDataFlow flow, ERole role)
{
    // Declared first so that it is destroyed last, after both interfaces have been released.
    TestSupport::ComScope com;
    IMMDeviceEnumerator* enumerator = nullptr;
    if (FAILED(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                reinterpret_cast<void**>(&enumerator)))) {
        return "no enumerator";
    }
    std::string id;
    IMMDevice* device = nullptr;
    if (SUCCEEDED(enumerator->GetDefaultAudioEndpoint(flow, role, &device))) {
        LPWSTR text = nullptr;
        if (SUCCEEDED(device->GetId(&text))) {
            // The id is copied out before the string is freed. GetId allocates the string for its
            // caller, who must hand it back with CoTaskMemFree.
            id = QString::fromStdWString(text).toStdString();
            CoTaskMemFree(text);
        }
        device->Release();
    }
    enumerator->Release();
    return id;
}

// Returns the names in the order of the device indices, which the tests compare as well as the
// names. A device whose capabilities cannot be read is left out, so it shows as a shorter list.
std::vector<std::wstring> WaveInNames()
{
    std::vector<std::wstring> names;
    for (UINT i = 0; i < waveInGetNumDevs(); ++i) {
        WAVEINCAPSW caps{};
        if (waveInGetDevCapsW(i, &caps, sizeof(caps)) == MMSYSERR_NOERROR) {
            names.emplace_back(caps.szPname);
        }
    }
    return names;
}

TEST(MachineFile, CoreAudioExampleBuildsItsEndpointsSessionsAndDefaults)
{
    const MachineDescription machine = Load(Example("coreaudio.json"));
    ASSERT_EQ(5u, machine.endpoints.size());
    // The simulated machine is state of the whole process: the WinSim and Windows calls below take
    // no machine object and simply see what was built here.
    SonaraRec::BuildMachine(machine);

    for (const std::string& id : {kSpeakers, kHeadphones, kMicrophone, kLineIn}) {
        EXPECT_EQ(static_cast<DWORD>(DEVICE_STATE_ACTIVE), WinSim::EndpointState(id)) << id;
    }
    // An unplugged endpoint still exists and can be asked for its state, so five endpoints are
    // described while four are active.
    EXPECT_EQ(static_cast<DWORD>(DEVICE_STATE_UNPLUGGED), WinSim::EndpointState(kHeadset));
    EXPECT_FLOAT_EQ(0.75f, WinSim::EndpointVolume(kLineIn));
    EXPECT_EQ(kSpeakers, DefaultEndpoint(eRender, eConsole));
    // Windows keeps a separate default for each role, so one role being right says nothing about
    // another.
    EXPECT_EQ(kSpeakers, DefaultEndpoint(eRender, eCommunications));
    EXPECT_EQ(kMicrophone, DefaultEndpoint(eCapture, eMultimedia));

    const auto sessions = WinSim::Sessions(kSpeakers);
    // Stops the test before the indexing below could run past the end. The sessions are expected
    // in a fixed order, the process first and the system sounds second.
    ASSERT_EQ(2u, sessions.size());
    EXPECT_EQ(4242u, sessions[0].pid);
    EXPECT_FLOAT_EQ(0.8f, sessions[0].volume);
    EXPECT_TRUE(sessions[1].systemSounds);
    EXPECT_TRUE(WinSim::Sessions(kHeadphones).empty());

    ASSERT_EQ(4u, machine.timeline.size());
    // Building the machine does not run its timeline: this first event unplugs the microphone, yet
    // the checks above found it active and the default. Events take effect only through a Timeline
    // object.
    EXPECT_EQ(SonaraRec::EventAction::Unplug, machine.timeline[0].action);
    EXPECT_EQ(kMicrophone, machine.timeline[0].endpoint);
    EXPECT_EQ(SonaraRec::EventAction::Default, machine.timeline[3].action);
    // Three is the number of roles ERole has, so this event moves the default for all of them at
    // once.
    EXPECT_EQ(3u, machine.timeline[3].roles.size());
}

TEST(MachineFile, WinMMExampleBuildsALegacySystemWithMixers)
{
    const MachineDescription machine = Load(Example("winmm.json"));
    SonaraRec::BuildMachine(machine);

    OSVERSIONINFOW version{};
    // GetVersionExW tells the version of the structure by this size and fails if it is not filled
    // in before the call.
    version.dwOSVersionInfoSize = sizeof(version);
    ASSERT_TRUE(GetVersionExW(&version));
    // Version 5.1 lies below the version 6 that endpoints need, so this machine can only be
    // described through wave-in devices.
    EXPECT_EQ(5u, version.dwMajorVersion);
    EXPECT_EQ(1u, version.dwMinorVersion);
    EXPECT_EQ(2600u, version.dwBuildNumber);

    EXPECT_EQ((std::vector<std::wstring>{L"HD Audio", L"USB Microphone"}), WaveInNames());
    // Three source lines on the first device's recording destination, one on the second's.
    EXPECT_NE(0u, WinSim::LineId(0, 0, 2u));
    // LineId takes the device, the destination and a source index counted from 0, and returns 0
    // when there is no such line. With three sources, index 2 is the last and index 3 is just past
    // the end.
    EXPECT_EQ(0u, WinSim::LineId(0, 0, 3u));
    EXPECT_NE(0u, WinSim::LineId(1, 0, 0u));
    EXPECT_EQ(0u, WinSim::LineId(1, 0, 1u));
    ASSERT_EQ(2u, machine.waveIns.size());
    EXPECT_EQ(4u, machine.waveIns[1].config.nativeFormats.size());
}

TEST(MachineFile, BadFilesNameTheirProblem)
{
    // A valid id and flow, spliced into many rows by closing the raw string, adding this text and
    // opening the raw string again. The endpoint is then acceptable in itself, and only what
    // follows it in the row can be at fault.
    const std::string ep = R"("id": "{a}", "flow": "capture")";
    // json is a std::string because many rows are joined at run time, and a pointer into such a
    // temporary would dangle. Timeline rows are judged in time order but named by their place in
    // the file: with unplugs at 2 s and then at 1 s, the one at 1 s comes first, so it is
    // timeline[0], at 2 s, that finds the endpoint inactive.
    const struct {
        std::string json;
        const char* expected;
    } cases[] = {
        {"{\n \"endpoints\": [\n  {\"id\": }\n ]\n}", "not valid JSON at line 3"},
        {"[]", "expected an object"},
        {R"({"endpoint": []})", "unknown key 'endpoint'"},
        {R"({"os": {"major": "ten"}})", "os.major: expected a whole number"},
        {R"({"process": {"name": "host.exe"}})", "process: 'pid' is missing"},
        {R"({"processes": [{"pid": 7, "name": "a.exe"}, {"pid": 0, "name": "b.exe"}]})",
         "processes[1].pid: 0 is out of range"},
        {R"({"endpoints": [{"flow": "capture"}]})", "endpoints[0]: 'id' is missing"},
        {R"({"endpoints": [{"id": "{a}", "flow": "sideways"}]})",
         "endpoints[0].flow: 'sideways' is not one of render, capture"},
        {R"({"endpoints": [{)" + ep + R"(, "format": {"rate": 12}}]})", "endpoints[0].format.rate: 12 is out of range"},
        {R"({"endpoints": [{)" + ep + R"(, "format": {"type": "float", "bits": 16}}]})", "float samples have 32 bits"},
        {R"({"endpoints": [{)" + ep + R"(, "signal": {"sine": 440, "level": 2}}]})", "signal.level: 2 is out of range"},
        {R"({"endpoints": [{)" + ep + R"(}, {)" + ep + R"(}]})", "endpoints[1]: endpoint id '{a}' is given twice"},
        {R"({"endpoints": [{"id": "{a}", "flow": "render", "default": true},
                           {"id": "{b}", "flow": "render", "default": ["console"]}]})",
         "'{a}' and '{b}' are both the console default"},
        {R"({"endpoints": [{)" + ep + R"(, "state": "unplugged", "default": true}]})", "cannot be a default"},
        {R"({"endpoints": [{)" + ep + R"(, "playing": true}]})", "a capture endpoint cannot be playing"},
        {R"({"os": {"major": 5, "minor": 1}, "endpoints": [{)" + ep + R"(}]})", "need an NT system of version 6"},
        {R"({"waveIn": [{"name": "A"}, {"name": "A"}]})", "two wave-in devices are named 'A'"},
        {R"({"endpoints": [{)" + ep + R"(, "clockSkewPpm": 200000}]})",
         "endpoints[0].clockSkewPpm: 200000 is out of range"},
        {R"({"waveIn": [{"name": "A", "clockSkewPpm": "fast"}]})", "waveIn[0].clockSkewPpm: expected a number"},
        {R"({"waveIn": [{"name": "A", "formats": ["44100/2"]}]})",
         "waveIn[0].formats[0]: expected \"RATE/CHANNELS/BITS\""},
        {R"({"waveIn": [{"name": "A", "mixer": false, "sources": [{"name": "Mic"}]}]})", "'mixer' is false"},
        {R"({"timeline": [{"at": 1, "action": "unplug", "endpoint": "{z}"}]})",
         "timeline[0] (unplug at 1 s): no endpoint '{z}'"},
        {R"({"endpoints": [{)" + ep + R"(}], "timeline": [{"at": 2, "action": "unplug", "endpoint": "{a}"},
                                                         {"at": 1, "action": "unplug", "endpoint": "{a}"}]})",
         "timeline[0] (unplug at 2 s): the endpoint is not active"},
        {R"({"endpoints": [{)" + ep + R"(}], "timeline": [{"at": 1, "action": "remove", "endpoint": "{a}"},
                                                         {"at": 2, "action": "plug", "endpoint": "{a}"}]})",
         "endpoint '{a}' was removed before"},
        {R"({"endpoints": [{)" + ep + R"(}], "timeline": [{"at": 1, "action": "play", "endpoint": "{a}"}]})",
         "only a render endpoint plays"},
        {R"({"waveIn": [{"name": "A"}], "timeline": [{"at": 1, "action": "plug", "waveIn": "A"}]})",
         "the device is already plugged in"},
        {R"({"waveIn": [{"name": "A"}], "timeline": [{"at": 1, "action": "default", "waveIn": "A"}]})",
         "a wave-in device can only be plugged or unplugged"},
        {R"({"timeline": [{"at": 1, "action": "plug"}]})", "names either an 'endpoint' or a 'waveIn'"},
        {R"({"timeline": [{"at": -1, "action": "plug", "waveIn": "A"}]})", "timeline[0].at: -1 is out of range"},
        // A key given twice in one object, wherever it is; keys spelt with
        // escapes are compared as what they stand for.
        {R"({"os": {"major": 6}, "os": {"major": 10}})", "'os' is given twice"},
        {R"({"endpoints": [{)" + ep + R"(, "format": {"rate": 44100, "rate": 48000}}]})",
         "endpoints[0].format: 'rate' is given twice"},
        {R"({"endpoints": [{)" + ep + R"(}, {"id": "{b}", "flow": "capture", "flow": "render"}]})",
         "endpoints[1]: 'flow' is given twice"},
        {R"({"os": {"major": 6, "m\u0061jor": 10}})", "os: 'major' is given twice"},
        {R"({"timeline": [{"at": 1, "action": "plug", "waveIn": "A", "at": 2}]})", "timeline[0]: 'at' is given twice"},
        // Control characters in keys and names are echoed escaped.
        {R"({"endpoint\u0007s": []})", "unknown key 'endpoint\\u0007s'"},
        {R"({"endpoints": [{"id": "{a}\n", "flow": "capture"}, {"id": "{a}\n", "flow": "capture"}]})",
         "endpoint id '{a}\\n' is given twice"},
        {R"({"timeline": [{"at": 1, "action": "unplug", "endpoint": "{z\u001b[2J\r}"}]})",
         "no endpoint '{z\\u001b[2J\\r}'"},
        {R"({"waveIn": [{"name": "A\tB"}, {"name": "A\tB"}]})", "two wave-in devices are named 'A\\tB'"},
        {R"({"endpoints": [{"id": "{a}", "flow": "capture\u2028"}]})", "'capture\\u2028' is not one of"},
    };
    for (const auto& c : cases) {
        MachineDescription machine;
        QString error;
        // Each fault has to surface while parsing, contradictions between entries and impossible
        // timelines included. No machine is built in this test.
        EXPECT_FALSE(SonaraRec::ParseMachine(QByteArray::fromStdString(c.json), &machine, &error)) << c.json;
        EXPECT_NE(-1, error.indexOf(QString::fromUtf8(c.expected))) << "got: " << error.toStdString();
        // Looks for characters below 0x20, DEL and the line separator U+2028. A tab in a device
        // name must arrive as a backslash and a "t", otherwise text from the file could break the
        // one-line message or steer a terminal.
        const bool control = std::any_of(error.begin(), error.end(), [](QChar ch) {
            return ch.unicode() < 0x20 || ch.unicode() == 0x7F || ch.unicode() == 0x2028;
        });
        EXPECT_FALSE(control) << error.toStdString();
    }
}

TEST(MachineFile, ClockSkewIsReadForEndpointsAndWaveInDevices)
{
    MachineDescription machine;
    QString error;
    // One of each pair leaves the skew out and must read as 0. The given values show that it may
    // be negative and fractional.
    ASSERT_TRUE(SonaraRec::ParseMachine(R"({"endpoints": [{"id": "{a}", "flow": "capture", "clockSkewPpm": -250.5},
                                                           {"id": "{b}", "flow": "capture"}],
                                            "waveIn": [{"name": "A", "clockSkewPpm": 1000}, {"name": "B"}]})",
                                        &machine, &error))
        << error.toStdString();
    ASSERT_EQ(2u, machine.endpoints.size());
    EXPECT_DOUBLE_EQ(-250.5, machine.endpoints[0].clockSkewPpm);
    EXPECT_DOUBLE_EQ(0.0, machine.endpoints[1].clockSkewPpm);
    ASSERT_EQ(2u, machine.waveIns.size());
    // A wave-in device keeps its skew inside config, whereas an endpoint holds it directly.
    EXPECT_DOUBLE_EQ(1000.0, machine.waveIns[0].config.clockSkewPpm);
    EXPECT_DOUBLE_EQ(0.0, machine.waveIns[1].config.clockSkewPpm);
}

TEST(MachineFile, AMissingFileIsNamed)
{
    MachineDescription machine;
    QString error;
    EXPECT_FALSE(SonaraRec::LoadMachineFile(QStringLiteral("/nonexistent/machine.json"), &machine, &error));
    // The path has to come from LoadMachineFile, since ParseMachine is given only bytes and cannot
    // know where they were read.
    EXPECT_TRUE(error.startsWith(QStringLiteral("machine file /nonexistent/machine.json: "))) << error.toStdString();
}

// Runs the Qt loop until `done` holds or five seconds pass.
template <class Done>
bool Spin(Done done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 5000) {
        // Returns as soon as no event is pending, and after about 10 ms at the latest if events
        // keep coming. The loop therefore polls, and checks the condition and the clock again
        // after each turn.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // Asks once more instead of reporting a timeout, so a condition that came true in the last
    // turn still counts.
    return done();
}

TEST(MachineFile, TimelineChangesTheMachineInTimeOrder)
{
    MachineDescription machine;
    QString error;
    // The events are deliberately out of order: 0.2, 0.3, 0.1, 0.3, 0.4. They must be applied as
    // 0.1, 0.2, 0.3, 0.3, 0.4, and the two at 0.3 keep their order in the file, the unplug before
    // the change of default.
    ASSERT_TRUE(SonaraRec::ParseMachine(R"({
        "endpoints": [{"id": "{out}", "flow": "render", "name": "Out"},
                      {"id": "{out2}", "flow": "render"},
                      {"id": "{mic}", "flow": "capture", "name": "Mic"}],
        "waveIn": [{"name": "First"}, {"name": "Second"}],
        "timeline": [{"at": 0.2, "action": "plug", "endpoint": "{mic}"},
                     {"at": 0.3, "action": "unplug", "waveIn": "First"},
                     {"at": 0.1, "action": "unplug", "endpoint": "{mic}"},
                     {"at": 0.3, "action": "default", "endpoint": "{out2}", "role": "multimedia"},
                     {"at": 0.4, "action": "plug", "waveIn": "First"}]})",
                                        &machine, &error))
        << error.toStdString();
    // The machine has to stand before the timeline starts, because the events change endpoints and
    // devices that must already exist.
    SonaraRec::BuildMachine(machine);

    SonaraRec::Timeline timeline(machine);
    std::vector<QString> applied;
    // Both handlers are connected before Start, so that no event can go unrecorded.
    QObject::connect(&timeline, &SonaraRec::Timeline::EventApplied,
                     [&](double, const QString& text) { applied.push_back(text); });
    std::vector<DWORD> micStates;
    // Reads the state inside the handler, which proves that the machine has already changed when
    // EventApplied is emitted. Read after the run, only the final state would be left to see.
    QObject::connect(&timeline, &SonaraRec::Timeline::EventApplied,
                     [&](double, const QString&) { micStates.push_back(WinSim::EndpointState("{mic}")); });
    timeline.Start();
    // Qt calls the handlers in the order they were connected, within the same emission, so once
    // five texts are recorded there are five states too. The last event is due at 0.4 s, well
    // inside Spin's limit.
    ASSERT_TRUE(Spin([&] { return applied.size() == 5; })) << applied.size();

    // An event names its endpoint by the "name" from the file, as with Mic, and falls back to the
    // id when there is none, as with {out2}.
    EXPECT_EQ((std::vector<QString>{QStringLiteral("unplug endpoint Mic"), QStringLiteral("plug endpoint Mic"),
                                    QStringLiteral("unplug wave-in device First"),
                                    QStringLiteral("default endpoint {out2} (multimedia)"),
                                    QStringLiteral("plug wave-in device First")}),
              applied);
    EXPECT_EQ(static_cast<DWORD>(DEVICE_STATE_UNPLUGGED), micStates[0]);
    EXPECT_EQ(static_cast<DWORD>(DEVICE_STATE_ACTIVE), micStates[1]);
    EXPECT_EQ("{out2}", DefaultEndpoint(eRender, eMultimedia));
    // The event moved the multimedia role alone. {out}, the first render endpoint listed, still
    // holds the console role, although the file marks no default.
    EXPECT_EQ("{out}", DefaultEndpoint(eRender, eConsole));
    // Plugged back, the device comes after the one that stayed.
    EXPECT_EQ((std::vector<std::wstring>{L"Second", L"First"}), WaveInNames());
}

} // namespace
