// Recording through the public API from sources paced in real time (a
// triangle and a sine played into null sinks, read back through their
// monitors): every frame arrives once and in order, at the native quality
// (the triangle, exact to the sample) and converted (the sine's phase), the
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
    bool lowLatency = false; // the reader's short rounds, on the platform's event
};

std::shared_ptr<Sonara::AudioReader> ReaderOf(const char* source, Sonara::AudioQuality quality,
                                              const std::shared_ptr<ApiTest::SteadyChronometer>& clock,
                                              const Sonara::AudioReaderOptions& options = Sonara::AudioReaderOptions())
{
    const auto device = ApiTest::FindInput(source);
    if (device == Sonara::AudioDeviceInfo::nullDevice) {
        return nullptr;
    }
    return AudioDeviceManager::Instance().CreateReader(device, quality, clock, options);
}

std::shared_ptr<Sonara::AudioReader> RampReader(Sonara::AudioQuality quality,
                                                const std::shared_ptr<ApiTest::SteadyChronometer>& clock)
{
    return ReaderOf(ApiTest::kRampSource, quality, clock);
}

ApiTest::Recording Record(Sonara::AudioReader& reader, const ApiTest::SteadyChronometer& clock, double seconds)
{
    return ApiTest::Collect([&reader] { return reader.Read(); }, clock, seconds);
}

// The reader never runs ahead of the wall clock: at no moment does the
// recording hold more than the time since the reading began and the block
// just handed out (a few milliseconds for the chronometers' steps).
void ExpectNoLead(const ApiTest::Recording& r)
{
    EXPECT_LE(r.worstLeadUs, 5000.0) << "the recording ran ahead of the wall clock";
}

void ExpectWholeRamp(const ApiTest::Recording& r, unsigned rate, unsigned channels, double seconds)
{
    ExpectNoLead(r);
    EXPECT_EQ(r.rate, rate);
    EXPECT_EQ(r.channels, channels);
    EXPECT_FALSE(r.formatChanged);
    EXPECT_FALSE(r.notInt16);
    const auto check = ApiTest::CheckRamp(r.samples, channels, rate);
    // Most of the time read is audio (the start-up and a block's wait aside).
    EXPECT_GT(static_cast<double>(check.frames), 0.5 * seconds * rate) << ApiTest::Describe(check);
    EXPECT_GT(check.checked, check.frames / 2) << ApiTest::Describe(check);
    EXPECT_GT(check.step, 0.0) << ApiTest::Describe(check);
    EXPECT_TRUE(check.faults.empty()) << ApiTest::Describe(check) << "; "
                                      << (check.faults.empty()
                                              ? std::string()
                                              : ApiTest::Around(r.samples, channels, check.faults.front()));
    EXPECT_FALSE(check.channelsDiffer) << ApiTest::Describe(check);
    std::printf("%u Hz, %u channels: %s\n", rate, channels, ApiTest::Describe(check).c_str());
}

// The sine converted to another rate: its phase keeps to its line, frame
// for frame of the 48 kHz source.
void ExpectWholeSine(const ApiTest::Recording& r, unsigned rate, unsigned channels, double seconds)
{
    ExpectNoLead(r);
    EXPECT_EQ(r.rate, rate);
    EXPECT_EQ(r.channels, channels);
    EXPECT_FALSE(r.formatChanged);
    EXPECT_FALSE(r.notInt16);
    const auto check = ApiTest::CheckSine(r.samples, channels, rate);
    EXPECT_GT(static_cast<double>(check.frames), 0.5 * seconds * rate) << ApiTest::Describe(check);
    EXPECT_GT(check.phase.checked, check.frames / 2) << ApiTest::Describe(check);
    EXPECT_EQ(check.stretches, 1u) << "silence after the start; " << ApiTest::Describe(check);
    EXPECT_TRUE(check.phase.faults.empty())
        << ApiTest::Describe(check) << "; "
        << (check.phase.faults.empty() ? std::string()
                                       : ApiTest::Around(r.samples, channels, check.phase.faults.front()));
    EXPECT_FALSE(check.channelsDiffer) << ApiTest::Describe(check);
    std::printf("%u Hz, %u channels: %s\n", rate, channels, ApiTest::Describe(check).c_str());
}

} // namespace

class ApiReaderQuality : public testing::TestWithParam<QualityCase> {};

TEST_P(ApiReaderQuality, DeliversEveryFrameOnceInOrder)
{
    const QualityCase& c = GetParam();
    // At the source's own rate the triangle shows every frame exactly; a
    // conversion rounds it off, and the sine's phase takes over.
    const bool native = c.rate == 48000;
    const char* const source = native ? ApiTest::kRampSource : ApiTest::kSineSource;
    auto clock = std::make_shared<ApiTest::SteadyChronometer>();
    Sonara::AudioReaderOptions options;
    options.lowLatency = c.lowLatency;
    auto reader = ReaderOf(source, c.quality, clock, options);
    ASSERT_NE(reader, nullptr) << "no reader of " << source;
    EXPECT_EQ(reader->GetAudioQuality(), c.quality);
    reader->Start();
    const auto r = Record(*reader, *clock, 3.0);
    reader->Stop();
    if (native) {
        ExpectWholeRamp(r, c.rate, c.channels, 3.0);
    } else {
        ExpectWholeSine(r, c.rate, c.channels, 3.0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Qualities, ApiReaderQuality,
    testing::Values(QualityCase{Sonara::Stereo48000, 48000, 2}, // the endpoint's own
                    QualityCase{Sonara::Mono48000, 48000, 1}, QualityCase{Sonara::Stereo44100, 44100, 2},
                    QualityCase{Sonara::Mono22050, 22050, 1}, QualityCase{Sonara::Stereo11025, 11025, 2},
                    QualityCase{Sonara::Stereo48000, 48000, 2, true}, QualityCase{Sonara::Stereo44100, 44100, 2, true}),
    [](const testing::TestParamInfo<QualityCase>& param) {
        return (param.param.channels == 1 ? "Mono" : "Stereo") + std::to_string(param.param.rate) +
               (param.param.lowLatency ? "LowLatency" : "");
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
    ExpectNoLead(r);
    EXPECT_LT(r.worstLagDriftUs, r.longestBlockUs + 500000.0) << "longest block " << r.longestBlockUs << " us";
    EXPECT_GT(r.recordedUs, elapsedUs - 1.5e6);
    EXPECT_LT(r.recordedUs, elapsedUs + 0.5e6);
    EXPECT_NEAR(durationUs, r.recordedUs, r.longestBlockUs + 1000.0);
}

TEST(ApiReader, StartsAgainAfterStop)
{
    auto clock = std::make_shared<ApiTest::SteadyChronometer>();
    // At the source's rate, and converted (the converter set up anew).
    for (const bool converted : {false, true}) {
        SCOPED_TRACE(converted ? "44.1 kHz" : "48 kHz");
        auto reader = converted ? ReaderOf(ApiTest::kSineSource, Sonara::Stereo44100, clock)
                                : RampReader(Sonara::Stereo48000, clock);
        ASSERT_NE(reader, nullptr);
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE("run " + std::to_string(run + 1));
            reader->Start();
            EXPECT_TRUE(reader->IsRunning());
            const auto r = Record(*reader, *clock, 2.0);
            reader->Stop();
            EXPECT_FALSE(reader->IsRunning());
            if (converted) {
                ExpectWholeSine(r, 44100, 2, 2.0);
            } else {
                ExpectWholeRamp(r, 48000, 2, 2.0);
            }
        }
    }
}

// The reader as a stream of the host framework: the same blocks, its format,
// and a position that follows them.
TEST(ApiRecordingStream, PassesTheReadersBlocks)
{
    auto clock = std::make_shared<ApiTest::SteadyChronometer>();
    auto reader = ReaderOf(ApiTest::kSineSource, Sonara::Mono44100, clock);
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
    ExpectWholeSine(r, 44100, 1, 2.5);
    EXPECT_GT(position, 0);
    EXPECT_LE(static_cast<double>(position), r.recordedUs + 1000.0);
    EXPECT_GE(static_cast<double>(position), r.recordedUs - r.longestBlockUs - 1000.0);
    EXPECT_EQ(stream->GetPosition(), 0) << "a stopped reader's stream";
}
