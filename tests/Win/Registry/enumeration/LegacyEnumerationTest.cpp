// Building the device list on the legacy path: the source lines of each
// wave-in device's mixer, their names and uids, and the grabber chosen by
// wave-out-mix rank on the device named like wave-out device 0.
#include <Quorvex/Sonara/AudioDeviceManager.h>

#include <WinSim/Control.h>
#include <WinSim/System.h>
#include <WinSim/WinMM.h>

#include <gtest/gtest.h>

#include "common/ComScope.h"
#include "common/LogCapture.h"
#include "common/Machines.h"
#include "common/ManagerTestAccess.h"

#include <string>
#include <vector>

using Quorvex::Sonara::AudioDeviceInfo;
using Quorvex::Sonara::AudioDeviceManager;
using Quorvex::Sonara::AudioDeviceManagerTestAccess;
using testsupport::Descriptor;
using testsupport::UseLegacyPath;

namespace {

const std::wstring kStereoMixRu = L"\u0421\u0442\u0435\u0440\u0435\u043e \u043c\u0438\u043a\u0448\u0435\u0440";
const std::string kStereoMixRuUtf8 =
    "\xD0\xA1\xD1\x82\xD0\xB5\xD1\x80\xD0\xB5\xD0\xBE \xD0\xBC\xD0\xB8\xD0\xBA\xD1\x88\xD0\xB5\xD1\x80";

// The uid of source s on a mixer of the given product name, as the machine
// numbers its lines.
std::string LineUid(const std::string& product, unsigned source)
{
    return product + " / " + std::to_string((source + 1) << 16);
}

void AddDevice(const std::wstring& product, const std::vector<std::wstring>& lines)
{
    WinSim::WaveInBuilder builder(product);
    for (const std::wstring& line : lines) {
        builder.Source(line);
    }
    builder.Add();
}

class LegacyEnumeration : public testing::Test {
protected:
    void SetUp() override { UseLegacyPath(); }

    testsupport::ManagerScope m_scope;
    TestSupport::ComScope m_com;
};

TEST_F(LegacyEnumeration, ListsLineAndDeviceNamesInDeviceThenItemOrder)
{
    WinSim::AddDemoWinMM();
    testsupport::LogCapture log;
    const AudioDeviceManager& manager = AudioDeviceManager::Instance();

    const std::vector<AudioDeviceInfo> expected = {
        Descriptor(0x00000, LineUid("HD Audio", 0), "Microphone (HD Audio)", 0x01),
        Descriptor(0x00001, LineUid("HD Audio", 1), "Line In (HD Audio)", 0x01),
        Descriptor(0x00002, LineUid("HD Audio", 2), "Stereo Mix (HD Audio)", 0x41),
        Descriptor(0x10000, LineUid("USB Microphone", 0), "Microphone (USB Microphone)", 0x01),
        Descriptor(0x10001, LineUid("USB Microphone", 1), "Line In (USB Microphone)", 0x01),
        Descriptor(0x10002, LineUid("USB Microphone", 2), "Stereo Mix (USB Microphone)", 0x41),
    };
    EXPECT_EQ(expected, manager.GetDevices());
    EXPECT_EQ(expected[2], manager.GetGrabber());
    EXPECT_TRUE(manager.CanGrab());
    EXPECT_TRUE(manager.HasWaveOutMix());
    EXPECT_TRUE(manager.GetOutputs().empty());
    EXPECT_TRUE(manager.GetCurrentOutput().IsNull());
    EXPECT_TRUE(manager.GetInitialOutput().IsNull());
    EXPECT_TRUE(manager.GetDevicesErrors().empty());

    EXPECT_EQ(1, log.Count(google::GLOG_INFO,
                           "Found device :Microphone (HD Audio) DeviceID0 , ItemID0 , ItemUIDHD Audio / 65536"));
    EXPECT_EQ(1, log.Count(google::GLOG_INFO, "Found device :Stereo Mix (USB Microphone) DeviceID1 , ItemID2 , "
                                              "ItemUIDUSB Microphone / 196608"));
    // The only errors are the probes' trial opens in formats a device lacks:
    // 96 kHz on both, stereo on the USB microphone, once per device (the
    // probe does not depend on the line).
    EXPECT_EQ(2, log.Count(google::GLOG_ERROR, "Error waveInOpen (g_audioFormats[9] = 524288): ( Error: 0x20 )"));
    EXPECT_EQ(1, log.Count(google::GLOG_ERROR, "Error waveInOpen (g_audioFormats[1] = 8): ( Error: 0x20 )"));
    for (const std::string& text : log.Texts(google::GLOG_ERROR)) {
        EXPECT_EQ(0u, text.rfind("Error waveInOpen (g_audioFormats[", 0)) << text;
    }
    EXPECT_EQ(0, WinSim::OpenMixerHandles(0) + WinSim::OpenMixerHandles(1));
    EXPECT_EQ(0, WinSim::OpenWaveInHandles(0) + WinSim::OpenWaveInHandles(1));
}

TEST_F(LegacyEnumeration, GrabberIsTheBestRankedLineOnTheDeviceNamedLikeWaveOutZero)
{
    struct Case {
        const char* what;
        std::vector<std::wstring> lines;
        int grabber; // index into lines, -1 for none
    };
    const std::vector<Case> cases = {
        {"stereo after mono", {L"Stereo Mix", L"Mono Mix"}, 0},
        {"mono after stereo", {L"Mono Mix", L"Stereo Mix"}, 1},
        {"all four", {L"Mono Mix", kStereoMixRu, L"Wave Out Mix", L"Stereo Mix"}, 1},
        {"wave out beats mono", {L"Wave Out Mix 2", L"Microphone", L"Mono Mix"}, 0},
        {"prefix is case-sensitive", {L"stereo mix", L"Microphone"}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WinSim::Reset();
        UseLegacyPath();
        AudioDeviceManager::Uninitialize();
        AddDevice(L"HD Audio", c.lines);
        WinSim::AddWaveOutDevice(L"HD Audio");

        const AudioDeviceManager& manager = AudioDeviceManager::Instance();
        ASSERT_EQ(c.lines.size(), manager.GetDevices().size());
        if (c.grabber < 0) {
            EXPECT_TRUE(manager.GetGrabber().IsNull());
        } else {
            EXPECT_EQ(manager.GetDevices()[static_cast<std::size_t>(c.grabber)], manager.GetGrabber());
        }
    }
}

TEST_F(LegacyEnumeration, OnlyTheDeviceNamedExactlyLikeWaveOutZeroGivesTheGrabber)
{
    AddDevice(L"USB Audio", {L"Microphone", kStereoMixRu});
    AddDevice(L"HD Audio", {L"Mono Mix"});
    AddDevice(L"HD Audio 2", {L"Stereo Mix"});
    WinSim::AddWaveOutDevice(L"HD Audio");
    WinSim::AddWaveOutDevice(L"USB Audio");

    const AudioDeviceManager& manager = AudioDeviceManager::Instance();
    EXPECT_EQ(Descriptor(0x10000, LineUid("HD Audio", 0), "Mono Mix (HD Audio)", 0x41), manager.GetGrabber());
    EXPECT_EQ(Descriptor(0x00001, LineUid("USB Audio", 1), kStereoMixRuUtf8 + " (USB Audio)", 0x41),
              manager.FindDeviceById(1));

    // Without wave-out devices nothing is the grabber; the lines keep their flags.
    WinSim::UnplugWaveOutDevice(1);
    WinSim::UnplugWaveOutDevice(0);
    AudioDeviceManager& same = AudioDeviceManager::Instance();
    AudioDeviceManagerTestAccess::LoadDevices(same);
    EXPECT_TRUE(same.GetGrabber().IsNull());
    EXPECT_EQ(4u, same.GetDevices().size());
    EXPECT_TRUE(same.HasWaveOutMix());
}

TEST_F(LegacyEnumeration, LineWithoutANameIsListedByItsDeviceName)
{
    AddDevice(L"HD Audio", {L"", L"Line In"});
    const std::vector<AudioDeviceInfo> devices = AudioDeviceManager::Instance().GetDevices();
    ASSERT_EQ(2u, devices.size());
    EXPECT_EQ(" (HD Audio)", devices[0].name);
    EXPECT_EQ(LineUid("HD Audio", 0), devices[0].uid);
    EXPECT_EQ("Line In (HD Audio)", devices[1].name);
}

TEST_F(LegacyEnumeration, NamesAreTakenAsTextNotAsPlaceholders)
{
    AddDevice(L"Card %1", {L"Line %2 (100%)"});
    const std::vector<AudioDeviceInfo> devices = AudioDeviceManager::Instance().GetDevices();
    ASSERT_EQ(1u, devices.size());
    EXPECT_EQ("Line %2 (100%) (Card %1)", devices[0].name);
}

TEST_F(LegacyEnumeration, DeviceThatDoesNotOpenIsLoggedAndLeftOut)
{
    AddDevice(L"HD Audio", {L"Microphone"});
    // No 11.025 kHz mono: the probe's first format does not open.
    WinSim::WaveInBuilder(L"Cheap").Formats(WAVE_FORMAT_4S16).Source(L"Microphone").Add();

    testsupport::LogCapture log;
    const AudioDeviceManager& manager = AudioDeviceManager::Instance();
    EXPECT_EQ(std::vector<AudioDeviceInfo>{Descriptor(0, LineUid("HD Audio", 0), "Microphone (HD Audio)", 0x01)},
              manager.GetDevices());
    EXPECT_TRUE(manager.GetDevicesErrors().empty());
    EXPECT_EQ(1, log.Count(google::GLOG_INFO,
                           "Ignoring an audio device (Microphone (Cheap)) due to unsupported audio format"));
    EXPECT_EQ(1, log.Count(google::GLOG_INFO,
                           "Found device :Microphone (Cheap) DeviceID1 , ItemID0 , ItemUIDCheap / 65536"));
    EXPECT_EQ(0, WinSim::OpenWaveInHandles(1));
}

TEST_F(LegacyEnumeration, EnumeratingAgainWithoutAChangeGivesAnEqualList)
{
    WinSim::AddDemoWinMM();
    AudioDeviceManager& manager = AudioDeviceManager::Instance();
    const std::vector<AudioDeviceInfo> first = manager.GetDevices();
    const AudioDeviceInfo grabber = manager.GetGrabber();
    ASSERT_EQ(6u, first.size());
    AudioDeviceManagerTestAccess::LoadDevices(manager);
    EXPECT_EQ(first, manager.GetDevices());
    EXPECT_EQ(grabber, manager.GetGrabber());
}

TEST_F(LegacyEnumeration, EachDeviceIsProbedOncePerPassAndAfreshByTheNext)
{
    AddDevice(L"HD Audio", {L"Mono Mix", kStereoMixRu, L"Stereo Mix"});
    AddDevice(L"USB Microphone", {L"Microphone"});
    WinSim::AddWaveOutDevice(L"HD Audio");
    // The first trial open of device 0 fails, as when another program
    // holds it for a moment: the probe answers for all three of its lines.
    WinSim::FailCall("waveInOpen", MMSYSERR_ALLOCATED, 1, "0");

    testsupport::LogCapture log;
    AudioDeviceManager& manager = AudioDeviceManager::Instance();
    ASSERT_EQ(1, WinSim::FaultsTaken("waveInOpen"));
    // Device 0 stops after its first open; device 1 makes the probe's ten
    // and the check's one.
    EXPECT_EQ(1 + 11, WinSim::CallCount("waveInOpen"));
    EXPECT_EQ(std::vector<AudioDeviceInfo>{Descriptor(0x10000, LineUid("USB Microphone", 0),
                                                      "Microphone (USB Microphone)", 0x01)},
              manager.GetDevices());
    for (const std::string& line : {std::string("Mono Mix"), kStereoMixRuUtf8, std::string("Stereo Mix")}) {
        EXPECT_EQ(1, log.Count(google::GLOG_INFO,
                               "Ignoring an audio device (" + line + " (HD Audio)) due to unsupported audio format"));
    }
    EXPECT_TRUE(manager.GetGrabber().IsNull());

    // Nothing is kept between passes: the next one probes both devices again.
    WinSim::ClearCallCounts();
    AudioDeviceManagerTestAccess::LoadDevices(manager);
    EXPECT_EQ(2 * 11, WinSim::CallCount("waveInOpen"));
    ASSERT_EQ(4u, manager.GetDevices().size());
    EXPECT_EQ(Descriptor(1, LineUid("HD Audio", 1), kStereoMixRuUtf8 + " (HD Audio)", 0x41), manager.GetGrabber());
    EXPECT_EQ(0, WinSim::OpenWaveInHandles(0) + WinSim::OpenWaveInHandles(1));
}

} // namespace
