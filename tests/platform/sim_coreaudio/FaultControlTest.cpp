// The machine's fault tools: QueryInterface failing for one interface or
// all, calls counted where failures are taken (so that a test can fail
// exactly the n-th call), and the list of the calls that can fail.
#include <WinSim/Control.h>
#include <WinSim/CoreAudio.h>
#include <WinSim/WinMM.h>
#include <winsim/audioclient.h>
#include <winsim/combaseapi.h>
#include <winsim/mmdeviceapi.h>
#include <winsim/mmsystem.h>

#include <gtest/gtest.h>

#include "common/ComScope.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

// These tests run COM and wave-in calls against the simulated machine and compare their results
// with its failure, count and action controls. Each fixture test starts with two capture
// endpoints, an enumerator, a device pointer for each endpoint, and call counts at zero. A test
// arms a failure or action by call name, optionally narrowed to one interface in parentheses,
// makes the calls, then reads back counts or faults taken. Arming has to come before the calls it
// is meant for, and every COM pointer must be released before the fixture's closing check for live
// objects.
const std::string kMic = "{0.0.1.00000000}.{mic-1}";
const std::string kLine = "{0.0.1.00000000}.{line-1}";
// Going through uint32_t keeps the bit pattern without sign extension: 0x80004005 becomes
// 2147500037, not -2147467259. The one value then serves for calls that return an HRESULT and for
// those that return an unsigned result.
const std::int64_t kFail = static_cast<std::int64_t>(static_cast<std::uint32_t>(E_FAIL));

// Takes the pointer by reference and nulls it, so a second release does nothing and a pointer that
// was never filled is accepted.
template <class T>
void Release(T*& p)
{
    if (p != nullptr) {
        p->Release();
        p = nullptr;
    }
}

class FaultControl : public testing::Test {
protected:
    void SetUp() override
    {
        WinSim::AddCaptureEndpoint(kMic).Name(L"Microphone");
        WinSim::AddCaptureEndpoint(kLine).Name(L"Line In");
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                         reinterpret_cast<void**>(&m_enumerator)));
        ASSERT_EQ(S_OK, m_enumerator->GetDevice(L"{0.0.1.00000000}.{mic-1}", &m_mic));
        ASSERT_EQ(S_OK, m_enumerator->GetDevice(L"{0.0.1.00000000}.{line-1}", &m_line));
        // The creation and lookups above are calls too. Without this, a test that expects exact
        // counts would also see the fixture's own.
        WinSim::ClearCallCounts();
    }
    void TearDown() override
    {
        // Also runs when an assertion in SetUp failed, so some of these pointers may still be
        // null. The live-object check must follow all three releases, and it also catches anything
        // a test body leaked.
        Release(m_line);
        Release(m_mic);
        Release(m_enumerator);
        EXPECT_EQ(0, WinSim::LiveComObjects());
    }

    // Queries `device` for `iid`; the pointer handed out, if any, is released.
    static HRESULT Query(IMMDevice* device, REFIID iid)
    {
        // A non-null start value makes the failure branch meaningful: the null seen there must
        // have been written by the query.
        void* out = reinterpret_cast<void*>(1);
        HRESULT hr = device->QueryInterface(iid, &out);
        if (SUCCEEDED(hr)) {
            EXPECT_NE(nullptr, out);
            // Every COM interface begins with IUnknown, so this cast works whichever interface was
            // asked for.
            static_cast<IUnknown*>(out)->Release();
        } else {
            EXPECT_EQ(nullptr, out) << "a failed query leaves its output empty";
        }
        return hr;
    }

    // As a member it is constructed before SetUp and destroyed after TearDown, so it spans every
    // COM call of the test.
    TestSupport::ComScope m_com;
    IMMDeviceEnumerator* m_enumerator = nullptr;
    IMMDevice* m_mic = nullptr;
    IMMDevice* m_line = nullptr;
};

TEST_F(FaultControl, QueryInterfaceFailsForOneInterfaceOneDeviceOrAll)
{
    struct Case {
        const char* call;
        // Empty applies the failure to every device; otherwise it is the id of the one endpoint
        // affected.
        std::string device;
        HRESULT micEndpoint; // the microphone asked for IMMEndpoint
        HRESULT micUnknown;  // the microphone asked for IUnknown
        HRESULT lineEndpoint;
    };
    const Case cases[] = {
        {"IMMDevice::QueryInterface(IMMEndpoint)", {}, E_NOINTERFACE, S_OK, E_NOINTERFACE},
        {"IMMDevice::QueryInterface", {}, E_NOINTERFACE, E_NOINTERFACE, E_NOINTERFACE},
        {"IMMDevice::QueryInterface(IMMEndpoint)", kLine, S_OK, S_OK, E_NOINTERFACE},
        // Another kind of object's queries are not the device's.
        {"IAudioClient::QueryInterface", {}, S_OK, S_OK, S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " on " + (c.device.empty() ? "every device" : c.device));
        // Drops the previous row's failure, which has no end of its own. Left armed, the second
        // row's would make the microphone fail in the third row, where S_OK is expected.
        WinSim::ClearFailures();
        // With -1 the failure does not run out: in the second row this single call makes all three
        // queries below fail.
        WinSim::FailCall(c.call, E_NOINTERFACE, -1, c.device);
        EXPECT_EQ(c.micEndpoint, Query(m_mic, IID_IMMEndpoint));
        EXPECT_EQ(c.micUnknown, Query(m_mic, IID_IUnknown));
        EXPECT_EQ(c.lineEndpoint, Query(m_line, IID_IMMEndpoint));
    }
    // The record of failures never met outlives this clearing, as the next check shows.
    WinSim::ClearFailures();
    // The failure meant for another kind of object is the one no call met.
    EXPECT_EQ(std::vector<std::string>{"IAudioClient::QueryInterface"}, WinSim::FaultsNeverTaken());
    WinSim::Reset();
    // The device pointer obtained before the reset still answers queries after it.
    EXPECT_EQ(S_OK, Query(m_mic, IID_IMMEndpoint));
}

TEST_F(FaultControl, TheMachinesOwnQueriesInsideACallNeitherFailNorCount)
{
    // The objects Activate and CoCreateInstance hand out are queried by the
    // machine itself; a failure meant for the caller's queries leaves those
    // calls working.
    WinSim::FailCall("IAudioClient::QueryInterface", E_NOINTERFACE, -1);
    // Both failures are in force before the objects exist, so any query counted or refused while
    // creating them would show in the checks below.
    WinSim::FailCall("IMMDeviceEnumerator::QueryInterface", E_NOINTERFACE, -1);
    IAudioClient* client = nullptr;
    ASSERT_EQ(S_OK, m_mic->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&client)));
    IMMDeviceEnumerator* second = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                     reinterpret_cast<void**>(&second)));
    EXPECT_EQ(0, WinSim::CallCount("IAudioClient::QueryInterface"));
    EXPECT_EQ(0, WinSim::CallCount("IMMDeviceEnumerator::QueryInterface"));

    void* out = nullptr;
    EXPECT_EQ(E_NOINTERFACE, client->QueryInterface(IID_IUnknown, &out));
    EXPECT_EQ(E_NOINTERFACE, second->QueryInterface(IID_IMMDeviceEnumerator, &out));
    EXPECT_EQ(nullptr, out);
    // One query raises two counts, the plain name's and that of the name with its interface.
    // FaultsTaken counts failures delivered rather than calls made.
    EXPECT_EQ(1, WinSim::CallCount("IAudioClient::QueryInterface"));
    EXPECT_EQ(1, WinSim::CallCount("IAudioClient::QueryInterface(IUnknown)"));
    EXPECT_EQ(1, WinSim::FaultsTaken("IMMDeviceEnumerator::QueryInterface"));
    Release(second);
    Release(client);
}

TEST_F(FaultControl, CountsLetATestFailExactlyTheNthCall)
{
    // Gives the two wave-in rows something to succeed on: device 0 exists and the device count is
    // 1.
    WinSim::WaveInDeviceConfig wave;
    wave.productName = L"USB Audio";
    WinSim::AddWaveInDevice(wave);
    struct Case {
        const char* call;
        // Each one releases what it obtained, since it runs nine times per row and TearDown
        // expects no live objects.
        std::function<bool()> make; // true when the call succeeded
    };
    // waveInGetNumDevs returns a number and no error code, so its row takes any answer other than
    // 1 as the failure.
    const Case cases[] = {
        {"IMMDevice::GetId",
         [&] {
             LPWSTR id = nullptr;
             HRESULT hr = m_mic->GetId(&id);
             CoTaskMemFree(id);
             return SUCCEEDED(hr);
         }},
        {"IMMDeviceEnumerator::EnumAudioEndpoints",
         [&] {
             IMMDeviceCollection* all = nullptr;
             HRESULT hr = m_enumerator->EnumAudioEndpoints(eAll, DEVICE_STATE_ACTIVE, &all);
             Release(all);
             return SUCCEEDED(hr);
         }},
        {"IMMDevice::Activate(IAudioClient)",
         [&] {
             IAudioClient* client = nullptr;
             HRESULT hr = m_line->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&client));
             Release(client);
             return SUCCEEDED(hr);
         }},
        {"IMMDevice::QueryInterface(IMMEndpoint)", [&] { return SUCCEEDED(Query(m_mic, IID_IMMEndpoint)); }},
        {"waveInGetDevCapsW",
         [] {
             WAVEINCAPSW caps{};
             return waveInGetDevCapsW(0, &caps, sizeof caps) == MMSYSERR_NOERROR;
         }},
        {"waveInGetNumDevs", [] { return waveInGetNumDevs() == 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        WinSim::ClearCallCounts();
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(c.make());
        }
        EXPECT_EQ(3, WinSim::CallCount(c.call));

        // The 2nd of the next four calls fails; the others go through.
        WinSim::ClearCallCounts();
        // The last argument is how many calls pass first: 1 lets one through, fails the second and
        // is then used up, which gives true, false, true, true.
        WinSim::FailCallAfter(c.call, kFail, 1);
        std::vector<bool> outcomes;
        for (int i = 0; i < 4; ++i) {
            outcomes.push_back(c.make());
        }
        EXPECT_EQ((std::vector<bool>{true, false, true, true}), outcomes);
        EXPECT_EQ(4, WinSim::CallCount(c.call)) << "a failed call is counted as made";

        // The count read back places the next failure on the very next call.
        WinSim::FailCallAfter(c.call, kFail, WinSim::CallCount(c.call) - 4);
        // The count stands at 4, so 4 - 4 = 0 calls are let through and this one fails. The number
        // is relative to the moment of arming, not to the total so far.
        EXPECT_FALSE(c.make());
        EXPECT_TRUE(c.make());
    }
}

TEST_F(FaultControl, NarrowedCallsAreCountedWhenThePlainFailureAnswersThem)
{
    // Armed under the plain name only, yet the call is also counted under its narrowed name, even
    // though it fails.
    WinSim::FailCall("IMMDevice::Activate", kFail, 1);
    IAudioClient* client = nullptr;
    EXPECT_EQ(E_FAIL, m_mic->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&client)));
    EXPECT_EQ(nullptr, client);
    EXPECT_EQ(1, WinSim::CallCount("IMMDevice::Activate"));
    EXPECT_EQ(1, WinSim::CallCount("IMMDevice::Activate(IAudioClient)"));
    const auto counts = WinSim::CallCounts();
    // Exactly the two names of the one call. This is an assertion because at() below throws on a
    // missing key.
    ASSERT_EQ(2u, counts.size());
    EXPECT_EQ(1, counts.at("IMMDevice::Activate(IAudioClient)"));

    // Reset clears the counts as it clears the failures.
    WinSim::Reset();
    EXPECT_EQ(0, WinSim::CallCount("IMMDevice::Activate"));
    EXPECT_TRUE(WinSim::CallCounts().empty());
}

TEST_F(FaultControl, AnActionChangesTheMachineJustBeforeTheNthCall)
{
    // Counts active capture endpoints with exactly one enumeration per use, so the n-th use is the
    // n-th call.
    auto captures = [&] {
        IMMDeviceCollection* all = nullptr;
        EXPECT_EQ(S_OK, m_enumerator->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, &all));
        UINT count = 0;
        if (all != nullptr) {
            EXPECT_EQ(S_OK, all->GetCount(&count));
        }
        Release(all);
        return count;
    };
    int runs = 0;
    // The action runs inside the second enumeration, before its result is built: the first use
    // sees 2 endpoints, the second 1. It does not run again on the third.
    WinSim::BeforeCall("IMMDeviceEnumerator::EnumAudioEndpoints", 2, [&] {
        ++runs;
        WinSim::UnplugEndpoint(kLine);
    });
    EXPECT_EQ(2u, captures());
    EXPECT_EQ(0, runs);
    EXPECT_EQ(1u, captures()) << "the 2nd call sees the change";
    EXPECT_EQ(1u, captures());
    EXPECT_EQ(1, runs) << "once";

    // The default endpoint is looked up after the action, not before it.
    WinSim::ClearCallCounts();
    // The line-in endpoint is already unplugged, so removing the microphone leaves no capture
    // endpoint to be the default, hence E_NOTFOUND.
    WinSim::BeforeCall("IMMDeviceEnumerator::GetDefaultAudioEndpoint", 1, [] { WinSim::UnplugEndpoint(kMic); });
    IMMDevice* device = nullptr;
    EXPECT_EQ(E_NOTFOUND, m_enumerator->GetDefaultAudioEndpoint(eCapture, eConsole, &device));
    EXPECT_EQ(nullptr, device);
}

TEST_F(FaultControl, TheListNamesEveryCallThatCanFail)
{
    const std::vector<std::string> calls = WinSim::InjectableCalls();
    EXPECT_TRUE(std::is_sorted(calls.begin(), calls.end()));
    // Comparing neighbours finds every duplicate only because the list is sorted, which the line
    // above checks.
    EXPECT_EQ(calls.end(), std::adjacent_find(calls.begin(), calls.end()));
    for (const char* expected :
         {"IMMDevice::QueryInterface", "IAudioSessionControl2::QueryInterface", "IMMDevice::Activate",
          "IMMDeviceCollection::GetCount", "IPropertyStore::GetValue", "GetVersionExW", "CLSIDFromString",
          "waveInGetNumDevs", "waveOutGetDevCapsW", "mixerGetLineInfoW", "CreateWindowExW"}) {
        EXPECT_EQ(1, std::count(calls.begin(), calls.end(), expected)) << expected;
    }
}

// Uses no fixture, as the name is refused when the failure is armed, before any device is
// involved.
TEST(FaultControlDeath, ANameTheMachineCannotFailStopsTheTest)
{
    // This style runs the test program anew for each death check instead of continuing in a forked
    // copy, which matters when other threads exist.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The first name lacks its last letter, the second its closing parenthesis. Stopping at once
    // keeps a mistyped name from becoming a failure that never happens.
    EXPECT_DEATH(WinSim::FailCall("IMMDevice::Activat", kFail), "not a call it can fail");
    EXPECT_DEATH(WinSim::FailCallAfter("IMMDevice::Activate(IAudioClient", kFail, 2), "not a call it can fail");
}

} // namespace
