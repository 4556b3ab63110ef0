// The reader's recordability test on both paths: what the device manager
// asks before it lists or offers a source, answered by Wine's platform.
#include "wine/LegacySupport.h"
#include "wine/WineSupport.h"

#include "Win/Platform/WindowsVersion.h"

#include <Quorvex/Sonara/AudioDeviceInfo.h>
#include <Quorvex/Sonara/AudioReader.h>

#include <gtest/gtest.h>

namespace Quorvex {
namespace Sonara {

// The access the reader grants its tests. This program builds no reader, so
// it needs no more than the recordability test.
struct AudioReaderTestAccess {
    static bool CanRecord(const AudioDeviceInfo& device) { return AudioReader::CanRecord(device); }
};

} // namespace Sonara
} // namespace Quorvex

namespace {

using Quorvex::Sonara::AudioDeviceInfo;
using Quorvex::Sonara::AudioReaderTestAccess;

// A source as the registry lists it. On the Core Audio path its uid is its
// endpoint's id, which the test asks by; on the legacy path any text.
AudioDeviceInfo Source(std::uint16_t device, std::uint16_t item, std::uint32_t flags, const std::wstring& id = L"")
{
    AudioDeviceInfo info((static_cast<long long>(device) << 16) | item);
    info.uid = id.empty() ? "source " + std::to_string(device) + "/" + std::to_string(item) : WineTest::Narrow(id);
    info.name = info.uid;
    info.flags = flags;
    return info;
}

TEST(Recordability, CaptureEndpointsAreRecordableAndTheSystemSoundAsWineAllows)
{
    WineTest::ComScope com;
    ASSERT_TRUE(com.Entered());
    if (!Quorvex::Sonara::IsWindowsNt6()) {
        GTEST_SKIP() << "the Core Audio path is taken on NT 6 and later only";
    }
    const std::vector<WineTest::CaptureEndpoint> endpoints = WineTest::ActiveCaptureEndpoints();
    ASSERT_FALSE(endpoints.empty()) << "run under scripts/audio-env";
    for (const WineTest::CaptureEndpoint& endpoint : endpoints) {
        EXPECT_TRUE(
            AudioReaderTestAccess::CanRecord(Source(0, endpoint.item, AudioDeviceInfo::hasInputFlag, endpoint.id)))
            << WineTest::Narrow(endpoint.friendlyName);
    }
    // Without an input, or no device at all, nothing is asked.
    EXPECT_FALSE(AudioReaderTestAccess::CanRecord(
        Source(0, endpoints.front().item, AudioDeviceInfo::hasOutputFlag, endpoints.front().id)));
    EXPECT_FALSE(AudioReaderTestAccess::CanRecord(AudioDeviceInfo::nullDevice));
    EXPECT_FALSE(AudioReaderTestAccess::CanRecord(
        Source(0, static_cast<std::uint16_t>(endpoints.size() + 1), AudioDeviceInfo::hasInputFlag)));

    // The system sound: Wine's loopback client has no capture service.
    const bool systemSound = AudioReaderTestAccess::CanRecord(
        Source(0, 0, AudioDeviceInfo::hasInputFlag | AudioDeviceInfo::hasOutputFlag | AudioDeviceInfo::isLoopbackFlag,
               WineTest::DefaultEndpointId(eRender)));
    EXPECT_EQ(systemSound, !WineTest::RunningOnWine());
}

TEST_F(LegacyPath, RecordabilityIsWhetherTheWaveInDeviceOpens)
{
    const UINT devices = waveInGetNumDevs();
    for (UINT device = 0; device < devices; ++device) {
        EXPECT_TRUE(AudioReaderTestAccess::CanRecord(
            Source(static_cast<std::uint16_t>(device), 0, AudioDeviceInfo::hasInputFlag)))
            << device;
    }
    EXPECT_FALSE(AudioReaderTestAccess::CanRecord(
        Source(static_cast<std::uint16_t>(devices), 0, AudioDeviceInfo::hasInputFlag)));
}

} // namespace
