// The volume side of the Core Audio back-end on simulated machines: the walk
// over the endpoint's sessions, which sessions count as this process's, the
// silent render stream of a loopback address, session and endpoint volumes
// on both sides of the Windows 7 test, the peak meter, and the volume event
// context every change carries.
#include "Win/CapturerAudio/wasapi/WasapiFixture.h"

#include "Win/Volume/VolumeEventContext.h"

#include <Quorvex/Core/StringConversion.h>
#include <WinSim/System.h>

#include <algorithm>
#include <atomic>
#include <functional>

namespace wasapitest {
namespace {

using testsupport::LogCapture;
using testsupport::ScopedVerbosity;

// Drives the back-end's volume calls against simulated endpoints and sessions, then compares three
// things: the value handed back, the state the simulated platform recorded, and the log lines. The
// fixture installs the speakers, the microphone and an executable name for this process before
// each of its tests. Faults are mostly armed after the back-end is made, because it creates its
// endpoint objects at the first volume call. The volume event context is shared by the whole
// process, so the fixture sets it back afterwards. The last two tests exercise that context alone,
// without a back-end.
const std::wstring kExe = L"sonara-host.exe";
// The id for sessions that must not match this process by id. Tests that need several such
// sessions add 1, 2 or 3 to it, so that no two share an id.
constexpr std::uint32_t kOtherPid = 4242;

// The executable's name sits between the last backslash and "%b", which is where a match by name
// has to find it. InstanceId(L"player.exe") ends in "\Apps\player.exe%b{...}", while passing
// L"x\\" + kExe gives a different identifier that still ends in the same file name.
std::wstring InstanceId(const std::wstring& exe)
{
    return L"{0.0.0.00000000}.{speakers-1}|\\Device\\HarddiskVolume2\\Apps\\" + exe +
           L"%b{00000000-0000-0000-0000-000000000000}";
}

// A session to be added to the speakers. Its peak is fixed at 0.3, so a test can tell this
// session's meter from another by the number alone. Despite the name, passing this process's
// current id as `pid` makes it a session of this process.
WinSim::SessionConfig OtherSession(const std::wstring& exe, float volume, std::uint32_t pid = kOtherPid)
{
    WinSim::SessionConfig config;
    config.pid = pid;
    config.instanceId = InstanceId(exe);
    config.volume = volume;
    config.peak = 0.3f;
    return config;
}

// The volume of the session whose identifier is `instanceId`, or of this
// process's own session when empty.
float SessionVolume(const std::wstring& instanceId = {})
{
    for (const auto& s : WinSim::Sessions(kSpeakers)) {
        // The conditional binds more loosely than ==, so this reads: with no identifier asked for,
        // take the session marked as this process's, otherwise compare identifiers. The first
        // match wins.
        if (instanceId.empty() ? s.thisProcess : s.instanceId == instanceId) {
            return s.volume;
        }
    }
    ADD_FAILURE() << "no such session";
    // Outside 0.0 to 1.0 and different from the back-end's own failure value of -1.0, so a
    // caller's comparison fails too instead of matching by chance.
    return -2.0f;
}

class SessionVolumes : public testing::Test {
protected:
    void SetUp() override
    {
        AddStandardEndpoints();
        // Keeps the process id and changes only the executable name, which the walk compares with
        // the names in the session identifiers.
        WinSim::SetProcess(WinSim::CurrentProcessId(), kExe);
    }
    // The context outlives the back-end that used it, so one set here would otherwise still be in
    // force in the next test.
    void TearDown() override { Quorvex::Sonara::SetVolumeEventContext(GUID{}); }

    // As a member it is constructed before SetUp and destroyed after TearDown, so it outlives the
    // back-ends, which are locals of the test bodies.
    TestSupport::ComScope m_com;
};

TEST_F(SessionVolumes, PeakOfAnInputStartsItsStreamAndWalksTheSessionsOnce)
{
    // The walk's INFO lines are captured with the verbosity raised. Tests that look only at ERROR
    // lines leave it alone.
    ScopedVerbosity verbose(30);
    Backend backend = MakeBackend(kMicItem);
    EXPECT_EQ(0, WinSim::OpenStreams(kMic));
    {
        LogCapture log;
        // Starts at a value no peak can have, so the range check below proves that the call wrote
        // something.
        float peak = -2.0f;
        EXPECT_TRUE(backend->GetPeakValue(&peak));
        EXPECT_GT(peak, 0.3f); // the microphone's sine of level 0.5
        EXPECT_LE(peak, 0.5f);
        EXPECT_EQ(1, WinSim::OpenStreams(kMic));
        const auto lines = log.Texts(google::GLOG_INFO);
        // The whole list is compared, so the order and the number of lines count: the stream
        // starts first, then the sessions are counted, then each is described, then the match is
        // reported.
        const std::vector<std::string> expected = {
            "For get IAudioMeterInformation is started m_pAudioClient(IAudioClient)",
            "Count session: 1",
            "SessionInstanceIdentifier: " + Quorvex::Core::Utf8FromWstring(WinSim::Sessions(kMic)[0].instanceId) +
                " State: 1 isSystemSession: 1 ",
            "Number session for current process: 0",
        };
        EXPECT_EQ(expected, lines);
    }
    {
        LogCapture log;
        float peak = -2.0f;
        EXPECT_TRUE(backend->GetPeakValue(&peak));
        EXPECT_TRUE(log.Lines().empty()); // found once: no walk any more
    }
    // The meter's failure: -1.0 and its line.
    WinSim::FailCall("IAudioMeterInformation::GetPeakValue", kFailure);
    {
        LogCapture log;
        float peak = 0.25f;
        EXPECT_FALSE(backend->GetPeakValue(&peak));
        // Once a meter is found, a failed reading overwrites the caller's 0.25 with -1.0. When no
        // meter was found at all, the caller's value is left alone, as
        // WalkRepeatsUntilASessionOfThisProcessIsSeen checks.
        EXPECT_EQ(-1.0f, peak);
        EXPECT_TRUE(log.Contains(google::GLOG_INFO, "Error execute m_pMeterInformation->GetPeakValue " +
                                                        CCapturerAudioWASAPI::HResultToText(kFailure)));
    }
    backend.reset(); // stops the stream the volume side started
    EXPECT_EQ(0, WinSim::OpenStreams(kMic));
    EXPECT_EQ(0, WinSim::LiveComObjects());
}

// An input whose first walk missed its session: the stream that walk started
// keeps running, and the next call walks again.
TEST_F(SessionVolumes, AnInputIsWalkedAgainWithItsStreamRunning)
{
    ScopedVerbosity verbose(30);
    Backend backend = MakeBackend(kMicItem);
    // Without a count the fault hits one call only, so the first walk fails and the second gets
    // through. GetCount comes after the stream's start, which is why one stream is already open
    // after the failure.
    WinSim::FailCall("IAudioSessionEnumerator::GetCount", kFailure);
    float peak = 0.25f;
    EXPECT_FALSE(backend->GetPeakValue(&peak));
    EXPECT_EQ(1, WinSim::OpenStreams(kMic));

    LogCapture log;
    EXPECT_TRUE(backend->GetPeakValue(&peak));
    EXPECT_GT(peak, 0.3f);
    EXPECT_EQ(1, WinSim::OpenStreams(kMic));
    EXPECT_TRUE(log.Contains(google::GLOG_INFO, "Number session for current process: 0"));
    // The missing line shows that the second walk found the stream running and did not start it
    // again.
    EXPECT_FALSE(
        log.Contains(google::GLOG_INFO, "For get IAudioMeterInformation is started m_pAudioClient(IAudioClient)"));

    // Other failures of the stream's start end the walk with their lines.
    const std::string text = CCapturerAudioWASAPI::HResultToText(kFailure);
    struct Case {
        const char* call;
        std::string line;
    };
    const Case cases[] = {
        {"IAudioClient::Reset", "Error execute m_pAudioClient->Reset " + text},
        {"IAudioClient::Start", "Error execute m_pAudioClient->Start " + text},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        // A new back-end for each case: `backend` above has its stream running and its session
        // found, so it would no longer reach Reset or Start.
        Backend fresh = MakeBackend(kMicItem);
        WinSim::FailCall(c.call, kFailure);
        LogCapture lines;
        EXPECT_FALSE(fresh->GetPeakValue(&peak));
        EXPECT_TRUE(lines.Contains(google::GLOG_INFO, c.line));
        // The walk ended before the sessions were counted, so a failed start is not followed by a
        // search.
        EXPECT_FALSE(lines.Contains(google::GLOG_INFO, "Count session: 1"));
    }
}

TEST_F(SessionVolumes, WalkRepeatsUntilASessionOfThisProcessIsSeen)
{
    ScopedVerbosity verbose(30);
    Backend backend = MakeBackend(kLoopbackItem);
    // From now on the process has another id: the session its streams made
    // still names the executable but is not this process's any more.
    const std::uint32_t newPid = WinSim::CurrentProcessId() + 1;
    // Done before the first volume call, so that the walks below already compare against the new
    // id.
    WinSim::SetProcess(newPid, kExe);

    // Each of the three calls must log the session count exactly once. That means one walk per
    // call, repeated for as long as no session carries this process's id, even though one was
    // matched by name.
    for (int call = 0; call < 3; ++call) {
        SCOPED_TRACE(call);
        LogCapture log;
        float peak = 0.25f;
        EXPECT_FALSE(backend->GetPeakValue(&peak));
        EXPECT_EQ(0.25f, peak); // left as it was
        EXPECT_TRUE(log.Contains(google::GLOG_INFO, "Error m_pMeterInformation is null"));
        EXPECT_EQ(1, log.Count(google::GLOG_INFO, "Count session: 1"));
    }
    // The session collected by name is there once, however often it was seen.
    WinSim::FailCall("ISimpleAudioVolume::SetMasterVolume", kFailure, -1);
    {
        LogCapture log;
        EXPECT_FALSE(backend->SetMasterVolume(0.3f));
        // Three walks have seen the same session by now. Had each added its own entry, the
        // persistent fault would log at least three errors; one line means one entry.
        EXPECT_EQ(1, log.Count(google::GLOG_ERROR, "Can't set master volume"));
    }
    WinSim::ClearFailures();

    // A session of this process appears: found, and never walked again.
    WinSim::SessionConfig own = OtherSession(L"other-name.exe", 0.6f, newPid);
    WinSim::AddSession(kSpeakers, own);
    {
        LogCapture log;
        float peak = 0.25f;
        EXPECT_TRUE(backend->GetPeakValue(&peak));
        EXPECT_EQ(1, log.Count(google::GLOG_INFO, "Count session: 2"));
        EXPECT_EQ(1, log.Count(google::GLOG_INFO, "Number session for current process: 1"));
    }
    {
        LogCapture log;
        float peak = 0.25f;
        EXPECT_TRUE(backend->GetPeakValue(&peak));
        EXPECT_FLOAT_EQ(0.3f, peak); // the session's own peak, as the platform meters it
        float volume = 0.0f;
        EXPECT_TRUE(backend->GetMasterVolume(&volume));
        // Neither call walked again. The session found for the peak also serves the master volume.
        EXPECT_EQ(0, log.Count(google::GLOG_INFO, "Count session: 2"));
    }
}

// All the sessions added here have foreign ids, so only the name in the identifier can select
// them. SetMasterVolume is used as the probe: a collected session moves from 0.9 to 0.3, and one
// that was passed over stays at 0.9.
TEST_F(SessionVolumes, SessionsAreThisProcessByIdOrByExecutableNameInAnyCase)
{
    struct Case {
        std::wstring exe;
        std::uint32_t pid;
        // Whether the walk must pick the session up. The last row, "sonara-host.ex", would wrongly
        // be accepted by a comparison that stops at the end of the shorter name.
        bool collected;
    };
    const std::vector<Case> cases = {
        {L"SONARA-HOST.EXE", kOtherPid, true},     // the name in other letter case
        {L"sonara-host.exe", kOtherPid + 1, true}, // another instance of this program
        {L"player.exe", kOtherPid + 2, false},
        {L"sonara-host.ex", kOtherPid + 3, false}, // part of the name only
    };
    for (const Case& c : cases) {
        WinSim::AddSession(kSpeakers, OtherSession(c.exe, 0.9f, c.pid));
    }
    Backend backend = MakeBackend(kLoopbackItem);
    const GUID context = MakeGuid(0x31);
    Quorvex::Sonara::SetVolumeEventContext(context);
    EXPECT_TRUE(backend->SetMasterVolume(0.3f));
    for (const Case& c : cases) {
        SCOPED_TRACE(Quorvex::Core::Utf8FromWstring(c.exe));
        EXPECT_FLOAT_EQ(c.collected ? 0.3f : 0.9f, SessionVolume(InstanceId(c.exe)));
    }
    EXPECT_FLOAT_EQ(0.3f, SessionVolume()); // this process's own, made by the silent render stream
    for (const auto& s : WinSim::Sessions(kSpeakers)) {
        if (s.volume == 0.3f) {
            EXPECT_TRUE(SameGuid(context, s.lastEventContext));
        }
    }
}

// An executable name that cannot be read matches nothing: only the session
// with this process's id is touched.
TEST_F(SessionVolumes, AnUnreadableExecutableNameSelectsNoOtherSession)
{
    // This session would be collected by name if the name could be read. Staying at 0.9 is what
    // shows that the unreadable name matched nothing.
    WinSim::AddSession(kSpeakers, OtherSession(kExe, 0.9f));
    WinSim::AddSession(kSpeakers, OtherSession(L"player.exe", 0.8f, kOtherPid + 1));
    const char* steps[] = {"OpenProcess", "EnumProcessModules", "GetModuleBaseNameW"};
    float level = 0.2f;
    for (const char* step : steps) {
        SCOPED_TRACE(step);
        // Gives 0.3, 0.4 and 0.5 for the three steps, so that a level left over from the step
        // before cannot pass for a new one.
        level += 0.1f;
        // Counted before the back-end exists. When EnumProcessModules or GetModuleBaseNameW fails,
        // OpenProcess has already succeeded, so there is a handle to close on the way out.
        const int handles = WinSim::OpenHandles();
        Backend backend = MakeBackend(kLoopbackItem);
        // Stays armed until ClearFailures, so a repeated attempt to read the name fails as well.
        WinSim::FailCall(step, ERROR_ACCESS_DENIED, -1);

        EXPECT_TRUE(backend->SetMasterVolume(level));
        EXPECT_FLOAT_EQ(0.9f, SessionVolume(InstanceId(kExe)));
        EXPECT_FLOAT_EQ(0.8f, SessionVolume(InstanceId(L"player.exe")));
        EXPECT_FLOAT_EQ(level, SessionVolume());   // this process's session, by its id
        EXPECT_EQ(handles, WinSim::OpenHandles()); // the process handle is closed on every path
        WinSim::ClearFailures();
        backend.reset();
        EXPECT_EQ(0, WinSim::LiveComObjects());
    }
}

TEST_F(SessionVolumes, AFailingSessionIsSkippedAndTheWalkGoesOn)
{
    ScopedVerbosity verbose(10);
    WinSim::AddSession(kSpeakers, OtherSession(kExe, 0.9f));                         // index 0
    // The "x\" in front makes the identifier unique while the file name stays kExe. The session
    // would therefore be collected, and only the failed GetSession keeps it at 0.8.
    WinSim::AddSession(kSpeakers, OtherSession(L"x\\" + kExe, 0.8f, kOtherPid + 1)); // index 1
    Backend backend = MakeBackend(kLoopbackItem);                                    // this process's session: index 2
    // Lets one call pass and fails the next: index 0 is read, index 1 fails, index 2 is read
    // again.
    WinSim::FailCallAfter("IAudioSessionEnumerator::GetSession", kFailure, 1);

    LogCapture log;
    EXPECT_TRUE(backend->SetMasterVolume(0.3f));
    EXPECT_TRUE(
        log.Contains(google::GLOG_INFO, "Error execute AudioSessionEnumerator->GetSession for session index 1 " +
                                            CCapturerAudioWASAPI::HResultToText(kFailure)));
    EXPECT_FLOAT_EQ(0.3f, SessionVolume(InstanceId(kExe)));
    EXPECT_FLOAT_EQ(0.8f, SessionVolume(InstanceId(L"x\\" + kExe)));
    EXPECT_FLOAT_EQ(0.3f, SessionVolume());
    float peak = -2.0f;
    EXPECT_TRUE(backend->GetPeakValue(&peak)); // the meter of index 2 was found

    // A session whose process id cannot be read is skipped the same way.
    Backend fresh = MakeBackend(kLoopbackItem);
    // A new back-end is needed here, as the first one has found its session and walks no more. The
    // fault hits the first GetProcessId, so index 0 is the one skipped: it keeps 0.3 from the
    // earlier call while the other two move to 0.4.
    WinSim::FailCall("IAudioSessionControl2::GetProcessId", kFailure);
    LogCapture lines;
    EXPECT_TRUE(fresh->SetMasterVolume(0.4f));
    EXPECT_TRUE(lines.Contains(google::GLOG_INFO, "Error execute pSessionControl2->GetProcessId for session index 0 " +
                                                      CCapturerAudioWASAPI::HResultToText(kFailure)));
    EXPECT_FLOAT_EQ(0.3f, SessionVolume(InstanceId(kExe)));
    EXPECT_FLOAT_EQ(0.4f, SessionVolume(InstanceId(L"x\\" + kExe)));
    EXPECT_FLOAT_EQ(0.4f, SessionVolume());
}

// These three steps come before any session is looked at, so a failure leaves nothing to go on
// with. It is not remembered, though: the fault is used up by the first call and the second one
// succeeds.
TEST_F(SessionVolumes, SessionManagerFailuresEndTheWalkWithTheirLines)
{
    ScopedVerbosity verbose(10);
    const std::string text = CCapturerAudioWASAPI::HResultToText(kFailure);
    struct Case {
        const char* call;
        std::string line;
    };
    const Case cases[] = {
        {"IMMDevice::Activate(IAudioSessionManager2)",
         "Error execute m_pDevice->Activate with IAudioSessionManager2 " + text},
        {"IAudioSessionManager2::GetSessionEnumerator",
         "Error execute pAudioSessionManager->GetSessionEnumerator " + text},
        {"IAudioSessionEnumerator::GetCount", "Error execute pAudioSessionEnumerator->GetCount " + text},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        // Each case ends with the session found, after which a back-end does not walk again, so
        // the next fault needs a new one.
        Backend backend = MakeBackend(kLoopbackItem);
        WinSim::FailCall(c.call, kFailure);
        LogCapture log;
        float level = 0.25f;
        EXPECT_FALSE(backend->GetPeakValue(&level));
        EXPECT_TRUE(log.Contains(google::GLOG_INFO, c.line));
        EXPECT_TRUE(log.Contains(google::GLOG_INFO, "Error m_pMeterInformation is null"));
        // The next call walks again and finds the session.
        EXPECT_TRUE(backend->GetPeakValue(&level));
    }
}

TEST_F(SessionVolumes, TheObjectsAreMadeOnceEvenWhenThatFails)
{
    ScopedVerbosity verbose(10);
    Backend backend = MakeBackend(kLoopbackItem);
    // Armed after construction, yet still met: the endpoint is looked up by the first volume call
    // and not by the constructor.
    WinSim::FailCall("IMMDeviceEnumerator::GetDefaultAudioEndpoint", kFailure, -1);
    {
        LogCapture log;
        float level = 0.25f;
        EXPECT_FALSE(backend->GetPeakValue(&level));
        EXPECT_TRUE(log.Contains(google::GLOG_INFO, "Error Init"));
    }
    // With the platform healthy again, the failures below can come only from the first attempt
    // being remembered.
    WinSim::ClearFailures();
    // No second attempt: the back-end has no endpoint to work on.
    float level = 0.25f;
    EXPECT_FALSE(backend->GetPeakValue(&level));
    EXPECT_FALSE(backend->GetMasterVolume(&level));
    // GetMasterVolume and GetSystemVolume write -1.0 when they fail, so a caller cannot mistake an
    // old level for a current one.
    EXPECT_EQ(-1.0f, level);
    EXPECT_FALSE(backend->SetMasterVolume(0.5f));
    EXPECT_FALSE(backend->SetSystemVolume(0.5f));
    EXPECT_FALSE(backend->GetSystemVolume(&level));
    EXPECT_EQ(-1.0f, level);
    EXPECT_EQ(0, WinSim::InitializedClients(kSpeakers));
}

TEST_F(SessionVolumes, ALoopbackAddressKeepsASilentRenderStream)
{
    Backend backend = MakeBackend(kLoopbackItem);
    // Making the back-end leaves no initialized client behind; both appear with the first volume
    // call.
    EXPECT_EQ(0, WinSim::InitializedClients(kSpeakers));
    EXPECT_TRUE(backend->SetSystemVolume(0.7f));
    // The loopback capture client and the render stream, neither started.
    EXPECT_EQ(2, WinSim::InitializedClients(kSpeakers));
    // An initialized client is not an open stream: the pair exists without either having been
    // started.
    EXPECT_EQ(0, WinSim::OpenStreams(kSpeakers));
    backend.reset();
    EXPECT_EQ(0, WinSim::InitializedClients(kSpeakers));
    EXPECT_EQ(0, WinSim::LiveComObjects());

    // An input address gets none.
    Backend input = MakeBackend(kMicItem);
    float peak = -2.0f;
    EXPECT_TRUE(input->GetPeakValue(&peak));
    EXPECT_EQ(0, WinSim::InitializedClients(kSpeakers));
    // The single client is the microphone's own capture client, which the peak meter needs
    // running.
    EXPECT_EQ(1, WinSim::InitializedClients(kMic));
}

TEST_F(SessionVolumes, EachFailingStepOfTheSilentRenderStreamIsLogged)
{
    const std::string text = CCapturerAudioWASAPI::HResultToText(kFailure);
    struct Case {
        // A function rather than a call name, because some cases must let earlier calls of the
        // same kind pass first.
        std::function<void()> arrange;
        std::string line;
    };
    // Calls before the render stream's own: the loopback test's client, then
    // the capture client.
    const std::vector<Case> cases = {
        {[] { WinSim::FailCallAfter("IMMDevice::Activate(IAudioClient)", kFailure, 2); },
         "Error execute m_pDevice->Activate: " + text},
        {[] { WinSim::FailCallAfter("IAudioClient::Initialize", kFailure, 1); },
         "Error execute pAudioClient->Initialize: " + text},
        {[] { WinSim::FailCall("IAudioClient::GetBufferSize", kFailure); },
         "Error execute m_pAudioClient->GetBufferSize: " + text},
        {[] { WinSim::FailCall("IAudioClient::GetService(IAudioRenderClient)", kFailure); },
         "Error execute m_pAudioClient get render client: " + text},
        {[] { WinSim::FailCall("IAudioRenderClient::GetBuffer", kFailure); },
         "Error execute m_pRenderClient->GetBuffer: " + text},
        {[] { WinSim::FailCall("IAudioRenderClient::ReleaseBuffer", kFailure); },
         "Error execute m_pRenderClient->ReleaseBuffer: " + text},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Backend backend = MakeBackend(kLoopbackItem);
        // The counts start at the first volume call. Activate for IAudioClient lets two pass, the
        // loopback test's client and the capture client, and fails the third, which is the render
        // stream's. Initialize lets only the capture client's pass and fails the second. The
        // remaining calls are first made by the render stream, so they need no count.
        c.arrange();
        LogCapture log;
        // The volume side goes on without it.
        EXPECT_TRUE(backend->SetSystemVolume(0.6f));
        // Exactly one error: the steps after the failed one are not tried, or they would log lines
        // of their own.
        EXPECT_EQ((std::vector<std::string>{c.line}), log.Texts(google::GLOG_ERROR));
        backend.reset();
        EXPECT_EQ(0, WinSim::LiveComObjects());
        EXPECT_EQ(0, WinSim::InitializedClients(kSpeakers));
    }
}

TEST_F(SessionVolumes, MasterVolumeOnWindows7AndLater)
{
    const std::wstring byName = InstanceId(kExe);
    WinSim::AddSession(kSpeakers, OtherSession(kExe, 0.2f));
    // Neither the id nor the name matches, so this session must keep 0.1 through every change
    // below.
    WinSim::AddSession(kSpeakers, OtherSession(L"other.exe", 0.1f, kOtherPid + 1));
    Backend backend = MakeBackend(kLoopbackItem);
    const GUID context = MakeGuid(0x64);
    Quorvex::Sonara::SetVolumeEventContext(context);

    // Both collected sessions: this process's and the one by name.
    ASSERT_TRUE(backend->SetMasterVolume(0.7f));
    EXPECT_FLOAT_EQ(0.7f, SessionVolume());
    EXPECT_FLOAT_EQ(0.7f, SessionVolume(byName));
    float level = -2.0f;
    ASSERT_TRUE(backend->GetMasterVolume(&level));
    EXPECT_FLOAT_EQ(0.7f, level);

    // One set that fails out of two still sets something.
    {
        // The first of the two sets passes and the second fails. The call still succeeds, since
        // one session took the new level.
        WinSim::FailCallAfter("ISimpleAudioVolume::SetMasterVolume", kFailure, 1);
        LogCapture log;
        ASSERT_TRUE(backend->SetMasterVolume(0.4f));
        EXPECT_EQ((std::vector<std::string>{"Can't set master volume"}), log.Texts(google::GLOG_ERROR));
    }
    const float own = SessionVolume();
    const float named = SessionVolume(byName);
    ASSERT_NE(own, named);
    // The sum avoids relying on which session comes first: 0.4 + 0.7 is 1.1 either way round.
    EXPECT_FLOAT_EQ(1.1f, own + named); // one at 0.4, one still at 0.7

    // The first session in order answers (the one set first); when it fails,
    // the second one does.
    ASSERT_TRUE(backend->GetMasterVolume(&level));
    EXPECT_FLOAT_EQ(0.4f, level);
    {
        // Fails once: the first session, at 0.4, gives no answer and logs an error, and the second
        // answers with its 0.7.
        WinSim::FailCall("ISimpleAudioVolume::GetMasterVolume", kFailure);
        LogCapture log;
        level = -2.0f;
        EXPECT_TRUE(backend->GetMasterVolume(&level));
        EXPECT_FLOAT_EQ(0.7f, level);
        EXPECT_EQ(1u, log.Texts(google::GLOG_ERROR).size());
    }
    // Nobody answers, nothing is set: failures, not successes.
    {
        WinSim::FailCall("ISimpleAudioVolume::GetMasterVolume", kFailure, -1);
        WinSim::FailCall("ISimpleAudioVolume::SetMasterVolume", kFailure, -1);
        LogCapture log;
        level = -2.0f;
        EXPECT_FALSE(backend->GetMasterVolume(&level));
        EXPECT_EQ(-1.0f, level);
        EXPECT_FALSE(backend->SetMasterVolume(0.5f));
        // One line for each collected session: the first failure does not stop the second attempt.
        EXPECT_EQ(2, log.Count(google::GLOG_ERROR, "Can't set master volume"));
    }
    EXPECT_FLOAT_EQ(0.1f, SessionVolume(InstanceId(L"other.exe")));
    for (const auto& s : WinSim::Sessions(kSpeakers)) {
        if (s.instanceId != InstanceId(L"other.exe")) {
            EXPECT_TRUE(SameGuid(context, s.lastEventContext));
        }
    }
}

TEST_F(SessionVolumes, MasterVolumeWithNoSessionFound)
{
    Backend backend = MakeBackend(kLoopbackItem);
    // Failing for good matters here, because each call walks again while nothing has been found.
    WinSim::FailCall("IAudioSessionManager2::GetSessionEnumerator", kFailure, -1);
    float level = 0.25f;
    EXPECT_FALSE(backend->GetMasterVolume(&level));
    EXPECT_EQ(-1.0f, level);
    EXPECT_FALSE(backend->SetMasterVolume(0.5f));
    // The session does exist and still has its full volume. Without a walk that finds it, nothing
    // is written to it.
    EXPECT_FLOAT_EQ(1.0f, SessionVolume());
}

// The parts are compared in order of weight, not each on its own. 6.0 with service pack 2 is too
// old in spite of the service pack, and 10.0 passes although its minor number is below the 1 of
// 6.1.
TEST(Windows7Test, ComparesMajorMinorAndServicePack)
{
    struct Case {
        unsigned major, minor, servicePack;
        bool expected;
    };
    const Case cases[] = {
        {5, 1, 3, false}, {6, 0, 2, false}, {6, 1, 0, true}, {6, 1, 1, true}, {6, 2, 0, true}, {10, 0, 0, true},
    };
    for (const Case& c : cases) {
        // The third argument is the same in every row, so it cannot be what decides the answer.
        WinSim::SetOsVersion(c.major, c.minor, 1000, 2, c.servicePack);
        EXPECT_EQ(c.expected, CCapturerAudioWASAPI::IsWindows7OrLater())
            << c.major << "." << c.minor << " SP" << c.servicePack;
    }
}

// Before Windows 7 the session volume is the audio client's own service.
TEST_F(SessionVolumes, MasterVolumeBeforeWindows7UsesTheClientsService)
{
    WinSim::SetOsVersion(6, 0, 6002, 2, 2);
    // Has this program's name and would be collected on Windows 7. Here it must stay at 0.9,
    // because the client's service reaches only this process's own session.
    WinSim::AddSession(kSpeakers, OtherSession(kExe, 0.9f));
    ScopedVerbosity verbose(30);
    Backend backend = MakeBackend(kLoopbackItem);
    const GUID context = MakeGuid(0x77);
    Quorvex::Sonara::SetVolumeEventContext(context);
    {
        LogCapture log;
        EXPECT_TRUE(backend->SetMasterVolume(0.35f));
        float level = -2.0f;
        EXPECT_TRUE(backend->GetMasterVolume(&level));
        EXPECT_FLOAT_EQ(0.35f, level);
        const auto lines = log.Texts(google::GLOG_INFO);
        EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [](const std::string& line) {
            // With 0 as the start position, rfind matches at the beginning of the line only, so
            // this is a prefix test.
            return line.rfind("Count session: ", 0) == 0;
        })) << "the sessions were walked";
    }
    EXPECT_FLOAT_EQ(0.35f, SessionVolume());
    EXPECT_FLOAT_EQ(0.9f, SessionVolume(InstanceId(kExe)));
    for (const auto& s : WinSim::Sessions(kSpeakers)) {
        if (s.thisProcess) {
            EXPECT_TRUE(SameGuid(context, s.lastEventContext));
        }
    }

    const std::string service = "Can't get service IID_ISimpleAudioVolume (device: 0, item: 0)";
    struct Case {
        const char* call;
        bool set; // SetMasterVolume, else GetMasterVolume
        std::string line;
    };
    const Case cases[] = {
        {"IAudioClient::GetService(ISimpleAudioVolume)", true, service},
        {"IAudioClient::GetService(ISimpleAudioVolume)", false, service},
        {"ISimpleAudioVolume::SetMasterVolume", true, "Can't set master volume"},
        {"ISimpleAudioVolume::GetMasterVolume", false, "Can't GetMasterVolume (device: 0, item: 0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        // Used up by the one call the case makes, so the same back-end serves the following cases
        // without clearing anything.
        WinSim::FailCall(c.call, kFailure);
        LogCapture log;
        float level = 0.25f;
        EXPECT_FALSE(c.set ? backend->SetMasterVolume(0.5f) : backend->GetMasterVolume(&level));
        EXPECT_EQ((std::vector<std::string>{c.line}), log.Texts(google::GLOG_ERROR));
        if (!c.set) {
            EXPECT_EQ(-1.0f, level);
        }
    }
    // The peak still comes from the session walk.
    float peak = -2.0f;
    // The version test changes only where the session volume comes from. The meter is still found
    // by walking the sessions, and this call succeeds after all the faults above.
    EXPECT_TRUE(backend->GetPeakValue(&peak));
}

TEST_F(SessionVolumes, SystemVolumeIsTheEndpointsOwnForItem0Only)
{
    // A second microphone makes item 2 a real address. The refusal below is therefore about the
    // item's number, not about a missing device.
    WinSim::AddCaptureEndpoint("{0.0.1.00000000}.{mic-2}").Format(WinSim::AudioFormat::Float(48000, 2));
    {
        Backend second = MakeBackend(2);
        LogCapture log;
        EXPECT_FALSE(second->SetSystemVolume(0.5f));
        float level = 0.25f;
        EXPECT_FALSE(second->GetSystemVolume(&level));
        EXPECT_EQ(-1.0f, level);
        EXPECT_EQ((std::vector<std::string>{"Cant set MasterVolumeLevelScalar for device: 0, item: 2)",
                                            "Cant get MasterVolumeLevelScalar for device: 0, item: 2)"}),
                  log.Texts(google::GLOG_ERROR));
        // Checked while `second` is still alive, so it is the refusal and not the destructor that
        // accounts for the zero.
        EXPECT_EQ(0, WinSim::LiveComObjects()); // refused before any object was made
    }

    const GUID context = MakeGuid(0x42);
    Quorvex::Sonara::SetVolumeEventContext(context);
    Backend backend = MakeBackend(kLoopbackItem);
    EXPECT_TRUE(backend->SetSystemVolume(0.3f));
    EXPECT_FLOAT_EQ(0.3f, WinSim::EndpointVolume(kSpeakers));
    EXPECT_TRUE(SameGuid(context, WinSim::EndpointVolumeContext(kSpeakers)));
    float level = -2.0f;
    EXPECT_TRUE(backend->GetSystemVolume(&level));
    EXPECT_FLOAT_EQ(0.3f, level);

    // The platform refuses a level out of range.
    {
        LogCapture log;
        // The scalar level runs from 0.0 to 1.0. The error comes back to the caller as a failure,
        // and the endpoint keeps the 0.3 set before.
        EXPECT_FALSE(backend->SetSystemVolume(1.5f));
        EXPECT_EQ(1u, log.Texts(google::GLOG_ERROR).size());
        EXPECT_FLOAT_EQ(0.3f, WinSim::EndpointVolume(kSpeakers));
    }
    struct Case {
        const char* call;
        // True calls SetSystemVolume, false GetSystemVolume. The activation appears in both forms
        // because each call has to activate the endpoint volume for itself.
        bool set;
        std::string line;
    };
    const Case cases[] = {
        {"IMMDevice::Activate(IAudioEndpointVolume)", true, "Can't activate IAudioEndpointVolume (device: 0, item: 0)"},
        {"IMMDevice::Activate(IAudioEndpointVolume)", false,
         "Can't activate IAudioEndpointVolume (device: 0, item: 0)"},
        {"IAudioEndpointVolume::GetMasterVolumeLevelScalar", false,
         "Error GetMasterVolumeLevelScalare (device: 0, item: 0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        WinSim::FailCall(c.call, kFailure);
        LogCapture log;
        float out = 0.25f;
        EXPECT_FALSE(c.set ? backend->SetSystemVolume(0.5f) : backend->GetSystemVolume(&out));
        EXPECT_EQ((std::vector<std::string>{c.line}), log.Texts(google::GLOG_ERROR));
        if (!c.set) {
            EXPECT_EQ(-1.0f, out);
        }
    }
    // Without a render endpoint item 0 is the default microphone.
    backend.reset();
    WinSim::RemoveEndpoint(kSpeakers);
    Backend input = MakeBackend(kLoopbackItem);
    EXPECT_TRUE(input->SetSystemVolume(0.45f));
    // The level went to the microphone's endpoint, so item 0 follows the default device and is not
    // tied to the speakers.
    EXPECT_FLOAT_EQ(0.45f, WinSim::EndpointVolume(kMic));
}

TEST(VolumeEventContext, HoldsTheLastValueSet)
{
    const GUID a = MakeGuid(0xA1);
    Quorvex::Sonara::SetVolumeEventContext(a);
    EXPECT_TRUE(SameGuid(a, Quorvex::Sonara::GetVolumeEventContext()));
    Quorvex::Sonara::SetVolumeEventContext(GUID{});
    EXPECT_TRUE(SameGuid(GUID{}, Quorvex::Sonara::GetVolumeEventContext()));
}

// Written when a reader is made, read by volume calls on other threads: a
// reader never sees half of one value and half of another.
TEST(VolumeEventContextThreads, ReadersSeeWholeValues)
{
    // Each value is one byte repeated, so any mixture shows: half 0x11 and half 0xEE equals
    // neither of the two.
    const GUID values[2] = {MakeGuid(0x11), MakeGuid(0xEE)};
    // Set before the writer starts. Otherwise an early read could return some earlier value and be
    // counted as torn.
    Quorvex::Sonara::SetVolumeEventContext(values[0]);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i) {
            Quorvex::Sonara::SetVolumeEventContext(values[i % 2]);
        }
        done = true;
    });
    int torn = 0;
    int reads = 0;
    // Reads for as long as the writer works, and at least 1000 times, so the test still makes its
    // reads if the writer finishes before this loop gets going.
    while (!done || reads < 1000) {
        const GUID seen = Quorvex::Sonara::GetVolumeEventContext();
        if (!SameGuid(seen, values[0]) && !SameGuid(seen, values[1])) {
            ++torn;
        }
        ++reads;
    }
    writer.join();
    EXPECT_EQ(0, torn);
    Quorvex::Sonara::SetVolumeEventContext(GUID{});
}

} // namespace
} // namespace wasapitest
