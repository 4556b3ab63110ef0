// Conversion of captured blocks to the output qualities: when conversion is
// skipped, what it produces, the delay line between blocks, and the ways it
// can fail without stopping the stream.
#include "Win/Reader/Resampler.h"

#include "common/LogCapture.h"
#include "common/SignalAnalysis.h"

#include <Quorvex/Proc/DataAudioFF.h>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

#include <climits>
#include <cstring>
#include <string>
#include <vector>

using Quorvex::Sonara::AudioMetrics;
using Quorvex::Sonara::AudioQuality;
using Quorvex::Sonara::Resampler;
namespace Conf = Quorvex::Conf;
namespace Proc = Quorvex::Proc;
using Block = boost::intrusive_ptr<Proc::IDataAudio>;

namespace {

// Builds the 16-bit metrics of a capture side. Every channel count other than 1 gets the stereo
// layout, so the count and the layout agree only for 1 and 2, the two values used here.
AudioMetrics Capture(int rate, int channels)
{
    return AudioMetrics(rate, Conf::SampleFormatS16,
                        channels == 1 ? Conf::ChannelLayoutMono : Conf::ChannelLayoutStereo, channels, 16);
}

// Wraps interleaved 16-bit samples in a block whose rate and layout come from `format`. The size
// goes in as bytes, not samples or frames: 9600 stereo frames are 19200 samples and 38400 bytes.
// The time stamp is set on the finished block, so it is 0 unless the caller gives one.
Block MakeBlock(const AudioMetrics& format, const std::vector<std::int16_t>& samples, std::int64_t timeStamp = 0)
{
    Conf::SampleInfo info;
    info.Init(format.sampleFormat, format.sampleRate, format.channelLayout);
    Block block = Proc::DataAudioFF::CreateByBuffer(info, samples.data(), samples.size() * sizeof(std::int16_t));
    block->SetTimeStamp(timeStamp);
    return block;
}

// Copies a block's samples out so that they can be joined and compared after the block is gone. A
// buffer without data gives an empty vector, but the block itself is dereferenced unchecked, so a
// null block must be ruled out by the caller. The buffer size is in bytes, hence the division by
// two.
std::vector<std::int16_t> SamplesOf(const Block& block)
{
    const auto buffer = block->GetBuffer();
    const auto* data = static_cast<const std::int16_t*>(buffer->GetData());
    return data == nullptr ? std::vector<std::int16_t>{}
                           : std::vector<std::int16_t>(data, data + buffer->GetSize() / sizeof(std::int16_t));
}

// Searching backwards from position 0 can match only at the start of the text, which makes this a
// starts-with test. It serves the lines whose tail varies, such as those that go on with a format
// pair.
bool HasLineStartingWith(const testsupport::LogCapture& log, google::LogSeverity severity, const std::string& prefix)
{
    for (const auto& text : log.Texts(severity)) {
        if (text.rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

TEST(Resampler, EqualFormatsPassBlocksThroughUnchanged)
{
    testsupport::LogCapture log;
    Resampler resampler;
    resampler.Init(Capture(48000, 2), AudioMetrics(Quorvex::Sonara::Stereo48000));

    EXPECT_FALSE(resampler.IsConverting());
    EXPECT_TRUE(log.Contains(google::GLOG_INFO,
                             "Audio resampling isn't required. Formats are the same: 16 Bit 2 Ch 48000 Hz )"));
    // The input carries a stamp of its own, 1234, and the check that follows compares addresses:
    // the very same object has to come back, not a copy with equal samples. In this state a null
    // block also comes back as null.
    const Block in = MakeBlock(Capture(48000, 2), testsupport::MakeSine(2, 48000, 1000, 0.5, 9600), 1234);
    EXPECT_EQ(resampler.Convert(in).get(), in.get());
    EXPECT_EQ(resampler.Convert(nullptr), nullptr);
}

TEST(Resampler, InitLogsTheFormatPairAtTraceLevel)
{
    // The verbosity has to be raised before Init, which is where the line is written. glog files
    // verbose messages under INFO, so that is the severity searched.
    testsupport::ScopedVerbosity verbose(30);
    testsupport::LogCapture log;
    Resampler resampler;
    resampler.Init(Capture(48000, 2), AudioMetrics(Quorvex::Sonara::Mono44100));

    EXPECT_TRUE(resampler.IsConverting());
    EXPECT_TRUE(
        log.Contains(google::GLOG_INFO, "InitResampling  (FROM: 16 Bit 2 Ch 48000 Hz, TO: 16 Bit 1 Ch 44100 Hz )"));
    EXPECT_TRUE(log.Texts(google::GLOG_ERROR).empty());
}

TEST(Resampler, LayoutChangeAloneIsConverted)
{
    Resampler resampler;
    // Both sides run at 48000 Hz and differ only in channels, so a decision based on the rate
    // alone would wrongly skip the conversion.
    resampler.Init(Capture(48000, 2), AudioMetrics(Quorvex::Sonara::Mono48000));
    ASSERT_TRUE(resampler.IsConverting());

    const Block out = resampler.Convert(MakeBlock(Capture(48000, 2), testsupport::MakeSine(2, 48000, 1000, 0.5, 9600)));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->GetChannels(), 1);
    EXPECT_EQ(out->GetChannelLayout(), Conf::ChannelLayoutMono);
    EXPECT_EQ(out->GetSampleRate(), 48000);
    // One mono frame of 16 bits takes two bytes, so this ties the byte size to the frame count.
    EXPECT_EQ(out->GetDataSize(), static_cast<std::size_t>(out->GetFrameCount()) * 2);
}

TEST(Resampler, OutputSizeStaysWithinTheEstimateAndKeepsTheTimeStamp)
{
    Resampler resampler;
    resampler.Init(Capture(44100, 2), AudioMetrics(Quorvex::Sonara::Stereo48000));
    ASSERT_TRUE(resampler.IsConverting());

    for (int i = 0; i < 5; ++i) {
        // The delay is asked for in units of 1/44100 s, that is in input frames, so that it can be
        // added to the 8820 frames about to go in. It has to be read before Convert, which changes
        // what the converter holds.
        const std::int64_t delay = swr_get_delay(resampler.Context(), 44100);
        const std::int64_t bound = av_rescale_rnd(delay + 8820, 48000, 44100, AV_ROUND_UP);
        if (i == 0) {
            // A fresh context holds nothing, so the first bound is 8820 * 48000 / 44100, exactly
            // 9600 with nothing to round.
            EXPECT_EQ(bound, 9600);
        }
        // The last argument of MakeSine moves the start of the sine by the frames already sent, so
        // the blocks form one unbroken tone. A block of 8820 frames at 44100 Hz lasts 0.2 s, and
        // the stamps step by 200000 to match.
        const Block out =
            resampler.Convert(MakeBlock(Capture(44100, 2), testsupport::MakeSine(2, 44100, 1000, 0.5, 8820, 8820u * i),
                                        1000000 + 200000 * i));
        ASSERT_NE(out, nullptr);
        // The first block comes out short because the filter holds frames back, so the lower limit
        // allows up to 599 frames fewer than the 9600 of an exact conversion.
        EXPECT_GT(out->GetFrameCount(), 9000) << "block " << i;
        EXPECT_LE(out->GetFrameCount(), bound) << "block " << i;
        EXPECT_EQ(out->GetDataSize(), 4u * static_cast<std::size_t>(out->GetFrameCount()));
        // The output takes the stamp of the block that went in; the frames held over from the
        // block before do not shift it.
        EXPECT_EQ(out->GetTimeStamp(), 1000000 + 200000 * i);
    }
}

// A stream cut into blocks converts to the same samples as the stream in one
// piece: what the converter holds back at the end of a block comes out at
// the start of the next.
TEST(Resampler, DelayLineCarriesOverBetweenBlocks)
{
    const AudioMetrics from = Capture(48000, 2);
    const AudioMetrics to(Quorvex::Sonara::Stereo44100);
    // One second of sound: 48000 frames, or 96000 interleaved samples.
    const std::vector<std::int16_t> stream = testsupport::MakeSine(2, 48000, 440, 0.6, 48000);

    Resampler whole;
    whole.Init(from, to);
    const std::vector<std::int16_t> expected = SamplesOf(whole.Convert(MakeBlock(from, stream)));

    Resampler pieces;
    pieces.Init(from, to);
    std::vector<std::int16_t> joined;
    // The sizes add up to the 48000 frames of the stream. They are uneven on purpose: a single
    // input frame is worth only 44100 / 48000 = 0.92 of an output frame, so a converter that
    // rounded each block by itself would lose or add frames here.
    const std::size_t sizes[] = {9600, 1, 4799, 9600, 7000, 17000};
    std::size_t offset = 0;
    for (std::size_t frames : sizes) {
        // Offsets count frames while the vector holds two samples for each, so both ends are
        // doubled. The second piece, frame 9600 alone, covers samples 19200 and 19201.
        std::vector<std::int16_t> part(stream.begin() + static_cast<std::ptrdiff_t>(offset * 2),
                                       stream.begin() + static_cast<std::ptrdiff_t>((offset + frames) * 2));
        offset += frames;
        const std::vector<std::int16_t> out = SamplesOf(pieces.Convert(MakeBlock(from, part)));
        joined.insert(joined.end(), out.begin(), out.end());
    }
    ASSERT_EQ(offset, 48000u);
    // The lengths are compared first, and fatally, so that a lost or doubled frame shows up as a
    // count before the samples themselves are compared.
    ASSERT_EQ(joined.size(), expected.size());
    EXPECT_EQ(joined, expected);
    // Nothing flushes the converter at the end, so its last frames stay inside. Fewer than 100 of
    // the 44100 may be missing.
    EXPECT_GT(joined.size() / 2, 44100u - 100u);
}

// Every capture format the back-ends produce converts to every quality, and
// the result carries the tone that went in.
TEST(Resampler, EveryQualityCarriesTheSine)
{
    const AudioMetrics captures[] = {Capture(48000, 2), Capture(44100, 1), Capture(96000, 2), Capture(22050, 2),
                                     Capture(11025, 1)};
    const double frequency = 1000.0;
    const double level = 0.5;
    for (const AudioMetrics& from : captures) {
        // Walks the qualities by their numeric value, so every value from Mono11025 to Stereo96000
        // has to be a valid quality. One added outside that span would not be tested.
        for (int q = Quorvex::Sonara::Mono11025; q <= Quorvex::Sonara::Stereo96000; ++q) {
            const AudioMetrics to(static_cast<AudioQuality>(q));
            SCOPED_TRACE(std::to_string(from.sampleRate) + " Hz " + std::to_string(from.channels) + " ch -> quality " +
                         std::to_string(q));
            // Each pair gets a new converter, so no held-back frames reach the next pair. Pairs of
            // equal formats, such as 48000 Hz stereo to Stereo48000, pass through unconverted and
            // have to meet the same checks.
            Resampler resampler;
            resampler.Init(from, to);
            std::vector<std::int16_t> out;
            // A fifth of a second, so the five blocks make one second. All the capture rates
            // divide evenly by 5, for example 11025 into 2205 frames, and no input is lost to
            // rounding.
            const auto blockFrames = static_cast<std::size_t>(from.sampleRate / 5);
            for (int i = 0; i < 5; ++i) {
                // Each block starts its sine where the one before ended. A jump in phase at a
                // block edge would add energy outside the tone and upset the level checks below.
                const Block block = resampler.Convert(
                    MakeBlock(from,
                              testsupport::MakeSine(static_cast<unsigned>(from.channels), from.sampleRate, frequency,
                                                    level, blockFrames, blockFrames * static_cast<std::size_t>(i))));
                ASSERT_NE(block, nullptr);
                EXPECT_EQ(block->GetSampleRate(), to.sampleRate);
                EXPECT_EQ(block->GetChannelLayout(), to.channelLayout);
                EXPECT_EQ(block->GetSampleFormat(), Conf::SampleFormatS16);
                const auto samples = SamplesOf(block);
                out.insert(out.end(), samples.begin(), samples.end());
            }
            const std::size_t frames = out.size() / static_cast<std::size_t>(to.channels);
            // One second in should give one second out, so the frame count is near the output
            // rate. The 1%, 480 frames at 48000 Hz, makes room for what the converter still holds.
            EXPECT_NEAR(static_cast<double>(frames), to.sampleRate, to.sampleRate * 0.01);
            // Skip the converter's start-up (its delay and the filter's rise).
            const auto skip = static_cast<std::size_t>(to.sampleRate / 50);
            // The channels are measured one by one, so a silent or swapped-in side cannot hide
            // behind a good one.
            for (int c = 0; c < to.channels; ++c) {
                // Mono spread to stereo goes to each side at -3 dB; stereo
                // folded to mono keeps the level of its equal sides.
                const double expectedLevel = (from.channels == 1 && to.channels == 2) ? level * M_SQRT1_2 : level;
                const testsupport::Tone tone =
                    testsupport::MeasureTone(out, static_cast<unsigned>(to.channels), static_cast<unsigned>(c),
                                             to.sampleRate, frequency, skip);
                // The 15% is narrow enough to tell the two levels apart: 0.5 allows 0.425 to
                // 0.575, while 0.354 allows about 0.301 to 0.407. A mono source copied to both
                // sides at full level would fail.
                EXPECT_NEAR(tone.amplitude, expectedLevel, expectedLevel * 0.15) << "channel " << c;
                // For a pure sine the RMS is the amplitude divided by the square root of two.
                // Noise or aliasing raises the RMS but not the measured tone: at amplitude 0.5 the
                // RMS has to lie within 0.025 of 0.354.
                EXPECT_NEAR(tone.rms, tone.amplitude * M_SQRT1_2, tone.amplitude * 0.05) << "channel " << c;
            }
        }
    }
}

TEST(Resampler, UnusableFormatPairsAreLoggedAndLeftUnconverted)
{
    struct Case {
        const char* what;
        AudioMetrics from;
        const char* prefix;
    };
    // The two sources fail at different stages. A missing layout already stops the creation of the
    // context, while a rate of 0 gets through creation and fails when the context is initialized,
    // so each has its own message.
    const Case cases[] = {
        {"no layout", AudioMetrics(48000, Conf::SampleFormatS16, Conf::ChannelLayoutNone, 0, 16),
         "Can't create SwrContext (FROM: 16 Bit 0 Ch 48000 Hz, TO: 16 Bit 2 Ch 44100 Hz )"},
        {"no rate", AudioMetrics(0, Conf::SampleFormatS16, Conf::ChannelLayoutStereo, 2, 16),
         "Can't initialize SwrContext (FROM: 16 Bit 2 Ch 0 Hz, TO: 16 Bit 2 Ch 44100 Hz )"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::LogCapture log;
        Resampler resampler;
        resampler.Init(c.from, AudioMetrics(Quorvex::Sonara::Stereo44100));
        // A failed Init leaves the same state as an unneeded conversion: no context, and blocks
        // handed back as they came.
        EXPECT_FALSE(resampler.IsConverting());
        EXPECT_TRUE(log.Contains(google::GLOG_ERROR, c.prefix)) << "errors: " << log.Texts(google::GLOG_ERROR).size();
        const Block in = MakeBlock(Capture(48000, 2), testsupport::MakeSine(2, 48000, 1000, 0.5, 480));
        EXPECT_EQ(resampler.Convert(in).get(), in.get());
    }
}

// An output buffer that cannot be allocated, or a conversion the library
// refuses, gives no block and an ERROR line; the next block converts again.
TEST(Resampler, FailedConversionsYieldNoBlockAndTheStreamGoesOn)
{
    const AudioMetrics from = Capture(48000, 2);
    // Builds a new block for each call, so no conversion depends on what an earlier one did with
    // its input. The stamp 77 lets the last check recognise the block.
    const auto block = [&] { return MakeBlock(from, testsupport::MakeSine(2, 48000, 1000, 0.5, 9600), 77); };

    {
        testsupport::LogCapture log;
        Resampler resampler;
        resampler.Init(from, AudioMetrics(Quorvex::Sonara::Stereo44100));
        ASSERT_NE(resampler.Convert(block()), nullptr); // the converter's own buffers exist now
        // The limit holds for all of libavutil in this process. The output needs about 8820 frames
        // of 4 bytes, some 35 KB, so 1024 bytes are far too few.
        av_max_alloc(1024);
        const Block failed = resampler.Convert(block());
        // The limit is lifted before anything is checked. A fatal assertion placed before this
        // line would leave the test early, and later tests would inherit the limit.
        av_max_alloc(INT_MAX);
        EXPECT_EQ(failed, nullptr);
        EXPECT_TRUE(HasLineStartingWith(log, google::GLOG_ERROR, "Can't allocate resampling buffer (FROM: "));
        // The same converter goes on after the failure without another Init, and the block it
        // gives has the stamp of its own input.
        const Block next = resampler.Convert(block());
        ASSERT_NE(next, nullptr);
        EXPECT_GT(next->GetFrameCount(), 0);
        EXPECT_EQ(next->GetTimeStamp(), 77);
    }
    {
        testsupport::LogCapture log;
        Resampler resampler;
        resampler.Init(from, AudioMetrics(Quorvex::Sonara::Stereo44100));
        swr_close(resampler.Context()); // swr_convert now answers with a negative code
        // Unlike after a failed Init, the input is not handed back: the stream was promised
        // another format, so a refused conversion gives null.
        EXPECT_EQ(resampler.Convert(block()), nullptr);
        EXPECT_TRUE(HasLineStartingWith(log, google::GLOG_ERROR, "Can't convert audio (FROM: "));
    }
}

// Following a clock: a context even between equal formats, whose output
// grows or shrinks by the frames asked for while the sine stays clean.
TEST(Resampler, FollowingAClockStretchesBySmallAmountsAndKeepsTheSineClean)
{
    // The rows cover growing and shrinking without a rate change, growing on top of a rate change,
    // and a context that is asked for nothing.
    const struct {
        AudioQuality to;
        int framesPerBlock; // asked for over each block of output
    } cases[] = {{Quorvex::Sonara::Stereo48000, 10},
                 {Quorvex::Sonara::Stereo48000, -10},
                 {Quorvex::Sonara::Stereo44100, 25},
                 {Quorvex::Sonara::Stereo48000, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "quality " << c.to << ", " << c.framesPerBlock << " frames a block");
        testsupport::LogCapture log;
        const AudioMetrics from = Capture(48000, 2);
        const AudioMetrics to(c.to);
        Resampler plain;
        Resampler following;
        // Both converters get the same formats and differ only in the last argument, which asks
        // for a context even where the formats are equal. The plain one supplies the frame count
        // to compare with.
        plain.Init(from, to, false);
        following.Init(from, to, true);
        ASSERT_TRUE(following.IsConverting());
        if (to.sampleRate == from.sampleRate) {
            EXPECT_FALSE(plain.IsConverting());
            EXPECT_TRUE(HasLineStartingWith(log, google::GLOG_INFO, "Audio resampling follows the caller's clock."));
        }
        // The output frames one input block is worth: 9600 at 48000 Hz and 8820 at 44100 Hz. The
        // product is formed before the division, and at about 461 million it still fits an int.
        const int blockOut = 9600 * to.sampleRate / 48000;
        std::vector<std::int16_t> out;
        std::int64_t plainFrames = 0;
        for (int b = 0; b < 20; ++b) {
            const auto input = testsupport::MakeSine(2, 48000, 1000, 0.5, 9600, static_cast<std::size_t>(b) * 9600);
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(input.data());
            // The request covers one block's worth of output, so it is made again before each
            // block; asked for once, it would not stretch all 20.
            ASSERT_TRUE(following.SetCompensation(c.framesPerBlock, blockOut));
            const Block stretched = following.ConvertFrames(bytes, 9600);
            ASSERT_NE(nullptr, stretched);
            const auto samples = SamplesOf(stretched);
            out.insert(out.end(), samples.begin(), samples.end());
            // Without a context ConvertFrames gives null, as the next test shows, so an
            // unconverted block supplies the count when the formats are equal.
            const Block same = plain.IsConverting() ? plain.ConvertFrames(bytes, 9600) : MakeBlock(from, input);
            plainFrames += same->GetFrameCount();
        }
        // The expected count is the plain one plus 20 times the frames asked for. A plain
        // converter holds back as much as the following one, but a pass-through holds nothing, so
        // then the delay is taken off. At 10 frames a block the total grows by 200 while the
        // tolerance is 20 * 9600 / 1024 + 2 = 189.5, so a request that was ignored still fails.
        const std::int64_t frames = static_cast<std::int64_t>(out.size() / 2);
        // 1/1024 of a block is the finest step the converter takes.
        EXPECT_NEAR(static_cast<double>(plainFrames + 20 * c.framesPerBlock) -
                        (plain.IsConverting() ? 0.0 : following.DelayUs() * to.sampleRate / 1e6),
                    static_cast<double>(frames), 20.0 * blockOut / 1024.0 + 2.0);
        // The stretched sine is still one sine: its frequency moved by the
        // stretch, nothing else came in.
        const double hz = 1000.0 * blockOut / (blockOut + c.framesPerBlock);
        // Stretching lowers the pitch: 10 extra frames on 9600 turn 1000 Hz into 1000 * 9600 /
        // 9610, about 998.96 Hz. The first 1024 frames are skipped to leave out the converter's
        // start-up.
        const testsupport::Tone tone = testsupport::MeasureTone(out, 2, 0, to.sampleRate, hz, 1024);
        EXPECT_NEAR(0.5, tone.amplitude, 0.02);
        EXPECT_NEAR(tone.amplitude / std::sqrt(2.0), tone.rms, 0.01) << "a clean sine has no energy elsewhere";
    }
}

TEST(Resampler, CompensationIsRefusedWithoutAContextOrBeyondItsStretch)
{
    Resampler none;
    // Equal formats and no clock to follow, so there is no context. Each call then has a harmless
    // answer: a refusal, no block, a delay of zero.
    none.Init(Capture(48000, 2), AudioMetrics(Quorvex::Sonara::Stereo48000));
    EXPECT_FALSE(none.SetCompensation(5, 9600));
    EXPECT_EQ(nullptr, none.ConvertFrames(nullptr, 0));
    EXPECT_EQ(0, none.DelayUs());

    Resampler following;
    following.Init(Capture(48000, 2), AudioMetrics(Quorvex::Sonara::Stereo48000), true);
    // The pairs are the frames asked for and the output frames to spread them over. Refused are a
    // change as large as the span itself, in either direction, and a span that is zero or
    // negative.
    for (const auto& c : {std::pair<int, int>{9600, 9600}, {-9600, 9600}, {5, 0}, {5, -3}}) {
        EXPECT_FALSE(following.SetCompensation(c.first, c.second)) << c.first << " over " << c.second;
    }
    // The earlier refusals leave the converter usable, and a negative request is fine as long as
    // it is small.
    EXPECT_TRUE(following.SetCompensation(-5, 9600));
}
