// Recording through the public API from a source paced in real time (the
// triangle played into a null sink, read back through its monitor): every
// frame arrives once and in order, at the native quality and converted, the
// time line keeps to the wall clock, and a reader starts again after Stop.
#include "ApiSupport.h"

#include <Quorvex/Sonara/AudioDeviceManager.h>
#include <Quorvex/Sonara/AudioMetrics.h>
#include <Quorvex/Sonara/AudioReader.h>
#include <Quorvex/Sonara/RecordingStream.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace Sonara = Quorvex::Sonara;
using Sonara::AudioDeviceManager;

namespace {

struct QualityCase {
    Sonara::AudioQuality quality;
    unsigned rate;
    unsigned channels;
};

std::shared_ptr<Sonara::AudioReader> RampReader(Sonara::AudioQuality quality,
                                                const std::shared_ptr<ApiTest::SteadyChronometer>& clock)
{
    const auto device = ApiTest::FindInput(ApiTest::kRampSource);
    if (device == Sonara::AudioDeviceInfo::nullDevice) {
        return nullptr;
    }
    return AudioDeviceManager::Instance().CreateReader(device, quality, clock);
}

ApiTest::Recording Record(Sonara::AudioReader& reader, const ApiTest::SteadyChronometer& clock, double seconds)
{
    return ApiTest::Collect([&reader] { return reader.Read(); }, clock, seconds);
}

void ExpectWholeRamp(const ApiTest::Recording& r, unsigned rate, unsigned channels, double seconds)
{
    EXPECT_EQ(r.rate, rate);
    EXPECT_EQ(r.channels, channels);
    EXPECT_FALSE(r.formatChanged);
    EXPECT_FALSE(r.notInt16);
    const auto check = ApiTest::CheckRamp(r.samples, channels, rate);
    // Most of the time read is audio (the start-up and a block's wait aside).
    EXPECT_GT(static_cast<double>(check.frames), 0.5 * seconds * rate) << ApiTest::Describe(check);
    EXPECT_GT(check.checked, check.frames / 2) << ApiTest::Describe(check);
    EXPECT_GT(check.step, 0.0) << ApiTest::Describe(check);
    EXPECT_TRUE(check.faults.empty())
        << ApiTest::Describe(check) << "; "
        << (check.faults.empty() ? std::string() : ApiTest::Around(r.samples, channels, check.faults.front()));
    EXPECT_FALSE(check.channelsDiffer) << ApiTest::Describe(check);
    std::printf("%u Hz, %u channels: %s\n", rate, channels, ApiTest::Describe(check).c_str());
}

} // namespace

class ApiReaderQuality : public testing::TestWithParam<QualityCase> {};

TEST_P(ApiReaderQuality, DeliversEveryFrameOnceInOrder)
{
    const QualityCase& c = GetParam();
    auto clock = std::make_shared<ApiTest::SteadyChronometer>();
    auto reader = RampReader(c.quality, clock);
    ASSERT_NE(reader, nullptr) << "no reader of " << ApiTest::kRampSource;
    EXPECT_EQ(reader->GetAudioQuality(), c.quality);
    reader->Start();
    const auto r = Record(*reader, *clock, 3.0);
    reader->Stop();
    ExpectWholeRamp(r, c.rate, c.channels, 3.0);
}

INSTANTIATE_TEST_SUITE_P(Qualities, ApiReaderQuality,
                         testing::Values(QualityCase{Sonara::Stereo48000, 48000, 2},  // the endpoint's own
                                         QualityCase{Sonara::Mono48000, 48000, 1},
                                         QualityCase{Sonara::Stereo44100, 44100, 2},
                                         QualityCase{Sonara::Mono22050, 22050, 1},
                                         QualityCase{Sonara::Stereo11025, 11025, 2}),
                         [](const testing::TestParamInfo<QualityCase>& param) {
                             return (param.param.channels == 1 ? "Mono" : "Stereo") +
                                    std::to_string(param.param.rate);
                         });

// Over several seconds the blocks' time line neither gains nor loses on the
// wall clock by more than about a block (with the rounds of a loaded machine
// on top), and the reader's duration is what its blocks cover.
TEST(ApiReader, TimeLineKeepsToTheWallClock)
{
    auto clock = std::make_shared<ApiTest::SteadyChronometer>();
    auto reader = RampReader(Sonara::Stereo44100, clock);
    ASSERT_NE(reader, nullptr);
    reader->Start();
    const double started = static_cast<double>(clock->GetTime());
    const auto r = Record(*reader, *clock, 6.0);
    const double elapsedUs = static_cast<double>(clock->GetTime()) - started;
    const double durationUs = static_cast<double>(reader->GetDuration());
    reader->Stop();
    ASSERT_GT(r.blocks, 5);
    EXPECT_LT(r.worstLagDriftUs, r.longestBlockUs + 500000.0) << "longest block " << r.longestBlockUs << " us";
    EXPECT_GT(r.recordedUs, elapsedUs - 1.5e6);
    EXPECT_LT(r.recordedUs, elapsedUs + 0.5e6);
    EXPECT_NEAR(durationUs, r.recordedUs, r.longestBlockUs + 1000.0);
}

TEST(ApiReader, StartsAgainAfterStop)
{
    auto clock = std::make_shared<ApiTest::SteadyChronometer>();
    auto reader = RampReader(Sonara::Stereo48000, clock);
    ASSERT_NE(reader, nullptr);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        reader->Start();
        EXPECT_TRUE(reader->IsRunning());
        const auto r = Record(*reader, *clock, 2.0);
        reader->Stop();
        EXPECT_FALSE(reader->IsRunning());
        ExpectWholeRamp(r, 48000, 2, 2.0);
    }
}

// The reader as a stream of the host framework: the same blocks, its format,
// and a position that follows them.
TEST(ApiRecordingStream, PassesTheReadersBlocks)
{
    auto clock = std::make_shared<ApiTest::SteadyChronometer>();
    auto reader = RampReader(Sonara::Mono44100, clock);
    ASSERT_NE(reader, nullptr);
    boost::intrusive_ptr<Sonara::RecordingStream> stream(new Sonara::RecordingStream(reader));
    const auto format = stream->GetFormatCodec();
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->GetSampleRate(), 44100);
    EXPECT_EQ(format->GetChannels(), 1);
    stream->Start();
    EXPECT_EQ(stream->GetPosition(), 0);
    const auto r = ApiTest::Collect([&stream] { return stream->Read(); }, *clock, 2.5);
    const std::int64_t position = stream->GetPosition();
    stream->Stop();
    ExpectWholeRamp(r, 44100, 1, 2.5);
    EXPECT_GT(position, 0);
    EXPECT_LE(static_cast<double>(position), r.recordedUs + 1000.0);
    EXPECT_GE(static_cast<double>(position), r.recordedUs - r.longestBlockUs - 1000.0);
    EXPECT_EQ(stream->GetPosition(), 0) << "a stopped reader's stream";
}
