// The registry on a real platform: what it lists is what the platform
// reports, names and uids in 16-bit wide characters turned into UTF-8, a name
// that is not ASCII included; and the volume facade answers with what the
// platform implements.
#include "ApiSupport.h"
#include "wine/WineSupport.h"

#include <Quorvex/Sonara/AudioDeviceManager.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace Sonara = Quorvex::Sonara;
using Sonara::AudioDeviceManager;

TEST(ApiRegistry, ListsEveryCaptureEndpointWithThePlatformsNameAndUid)
{
    static_assert(sizeof(wchar_t) == 2, "the platform's wide characters");
    const auto endpoints = WineTest::ActiveCaptureEndpoints();
    ASSERT_FALSE(endpoints.empty());
    const auto inputs = AudioDeviceManager::Instance().GetInputs();
    const auto rejected = AudioDeviceManager::Instance().GetDevicesErrors();
    for (const auto& endpoint : endpoints) {
        SCOPED_TRACE(WineTest::Narrow(endpoint.friendlyName));
        const std::string uid = ApiTest::Narrow(endpoint.id);
        int listed = 0;
        for (const auto& input : inputs) {
            if (input.uid == uid) {
                ++listed;
                EXPECT_EQ(input.name, ApiTest::Narrow(endpoint.friendlyName));
                EXPECT_EQ(ApiTest::Widen(input.name), endpoint.friendlyName);
                EXPECT_FALSE(input.HasOutput());
                // Device 0, the item that the back-end opens the endpoint by.
                EXPECT_EQ(input.id & 0xFFFF, endpoint.item);
            }
        }
        bool isRejected = false;
        for (const auto& entry : rejected) {
            isRejected = isRejected || entry.first.uid == uid;
        }
        EXPECT_EQ(listed + (isRejected ? 1 : 0), 1) << "listed " << listed << " times, rejected: " << isRejected;
    }
}

TEST(ApiRegistry, ANameThatIsNotAsciiComesThroughWhole)
{
    const auto endpoints = WineTest::ActiveCaptureEndpoints();
    const auto* endpoint = WineTest::FindEndpoint(endpoints, ApiTest::kWideSourceWide);
    ASSERT_NE(endpoint, nullptr) << "the audio environment's non-ASCII endpoint";
    const auto device = ApiTest::FindInput(ApiTest::kWideSource);
    ASSERT_NE(device, Sonara::AudioDeviceInfo::nullDevice);
    EXPECT_EQ(device.uid, ApiTest::Narrow(endpoint->id));
    EXPECT_EQ(AudioDeviceManager::Instance().FindDeviceByUid(device.uid), device);
    EXPECT_TRUE(AudioDeviceManager::Instance().CanRecord(device));
}

TEST(ApiRegistry, TheSystemSoundIsTheOutputAndTheGrabber)
{
    auto& manager = AudioDeviceManager::Instance();
    const auto output = manager.GetCurrentOutput();
    ASSERT_NE(output, Sonara::AudioDeviceInfo::nullDevice);
    EXPECT_TRUE(output.HasOutput());
    EXPECT_TRUE(output.IsLoopback());
    EXPECT_EQ(output.id, 0); // device 0, item 0
    EXPECT_EQ(manager.GetGrabber(), output);
    EXPECT_EQ(manager.GetInitialOutput(), output);
    const auto outputs = manager.GetOutputs();
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs.front(), output);
}

// The format question against the platform's own answer: each listed
// capture endpoint's device format property, read directly.
TEST(ApiRegistry, TheDeviceFormatIsTheEndpointsSharedModeFormat)
{
    auto& manager = AudioDeviceManager::Instance();
    int compared = 0;
    for (const auto& endpoint : WineTest::ActiveCaptureEndpoints()) {
        const auto input = manager.FindDeviceByUid(ApiTest::Narrow(endpoint.id));
        if (input.IsNull()) {
            continue;
        }
        SCOPED_TRACE(input.name);
        const std::vector<std::uint8_t> raw = WineTest::RawDeviceFormat(WineTest::OpenEndpointById(endpoint.id).Get());
        ASSERT_GE(raw.size(), sizeof(WAVEFORMATEX));
        WAVEFORMATEX plain;
        std::memcpy(&plain, raw.data(), sizeof plain);
        DWORD tag = plain.wFormatTag;
        if (tag == WAVE_FORMAT_EXTENSIBLE && raw.size() >= sizeof(WAVEFORMATEXTENSIBLE)) {
            WAVEFORMATEXTENSIBLE extensible;
            std::memcpy(&extensible, raw.data(), sizeof extensible);
            tag = extensible.SubFormat.Data1; // the sub-format names its wave format tag
        }
        const Sonara::AudioDeviceFormat known = manager.GetDeviceFormat(input);
        ASSERT_EQ(known.kind, Sonara::AudioDeviceFormat::Kind::SharedMode);
        ASSERT_EQ(known.formats.size(), 1u);
        const Sonara::AudioFormat& f = known.formats.front();
        EXPECT_EQ(f.sampleRate, plain.nSamplesPerSec);
        EXPECT_EQ(f.channels, plain.nChannels);
        EXPECT_EQ(f.bitsPerSample, plain.wBitsPerSample);
        EXPECT_EQ(f.sampleType == Sonara::AudioFormat::SampleType::Float, tag == WAVE_FORMAT_IEEE_FLOAT);
        ++compared;
    }
    EXPECT_GT(compared, 0);
    Sonara::AudioDeviceInfo unknown;
    unknown.uid = "{0.0.1.00000000}.{nowhere}";
    EXPECT_TRUE(manager.GetDeviceFormat(unknown).IsEmpty());
}

// What the volume facade gives for a listed capture endpoint and an unknown
// uid. From Windows 7 on a capture source's master volume is its session's,
// found by the session walk: Wine has no session enumerator (nor a peak
// meter), so there every level is missing and a setting changes nothing.
TEST(ApiVolume, AnswersWithWhatThePlatformImplements)
{
    auto& manager = AudioDeviceManager::Instance();
    const auto ramp = ApiTest::FindInput(ApiTest::kRampSource);
    ASSERT_NE(ramp, Sonara::AudioDeviceInfo::nullDevice);

    const float before = manager.GetInputMasterVolume(ramp.uid);
    manager.SetInputMasterVolume(ramp.uid, 0.25f);
    const float after = manager.GetInputMasterVolume(ramp.uid);
    if (WineTest::RunningOnWine()) {
        EXPECT_FLOAT_EQ(before, -1.0f);
        EXPECT_FLOAT_EQ(after, -1.0f);
        EXPECT_FLOAT_EQ(manager.GetInputPeakValue(ramp.uid), -1.0f);
        EXPECT_FLOAT_EQ(manager.GetOutputSystemVolume(ramp.uid), -1.0f);
    } else {
        EXPECT_GE(before, 0.0f);
        EXPECT_LE(before, 1.0f);
        EXPECT_NEAR(after, 0.25f, 0.01f);
        manager.SetInputMasterVolume(ramp.uid, before);
    }

    const std::string unknown = "{0.0.1.00000000}.{not-an-endpoint}";
    struct Getter {
        const char* name;
        float value;
    };
    const Getter getters[] = {
        {"GetInputAverageVolume", manager.GetInputAverageVolume(unknown)},
        {"GetInputMasterVolume", manager.GetInputMasterVolume(unknown)},
        {"GetInputPeakValue", manager.GetInputPeakValue(unknown)},
        {"GetOutputAverageVolume", manager.GetOutputAverageVolume(unknown)},
        {"GetOutputMasterVolume", manager.GetOutputMasterVolume(unknown)},
        {"GetOutputSystemVolume", manager.GetOutputSystemVolume(unknown)},
    };
    for (const auto& g : getters) {
        EXPECT_FLOAT_EQ(g.value, -1.0f) << g.name << " of an unknown uid";
    }
}
