// The ten output qualities and their byte and time arithmetic.
#include <Quorvex/Sonara/AudioMetrics.h>

#include <gtest/gtest.h>

namespace {

using Quorvex::Sonara::AudioMetrics;
using Quorvex::Sonara::AudioQuality;

// The empty sample format is -1 while the other fields are 0, because format 0 would read as a
// real value. The enums are cast to int so that they compare with plain numbers.
void ExpectEmpty(const AudioMetrics& m)
{
    EXPECT_EQ(0, m.sampleRate);
    EXPECT_EQ(-1, static_cast<int>(m.sampleFormat));
    EXPECT_EQ(0, static_cast<int>(m.channelLayout));
    EXPECT_EQ(0, m.channels);
    EXPECT_EQ(0, m.bitsPerSample);
}

TEST(AudioMetrics, EveryQualitySpellsOutItsRow)
{
    // Quality values run in pairs, mono then stereo, one pair for each rate: 7 gives rates[3],
    // 48000, and being odd, two channels.
    const int rates[] = {11025, 22050, 44100, 48000, 96000};
    for (int value = 0; value < 10; ++value) {
        AudioMetrics m(static_cast<AudioQuality>(value));
        SCOPED_TRACE(value);
        bool stereo = value % 2 == 1;
        EXPECT_EQ(rates[value / 2], m.sampleRate);
        EXPECT_EQ(1, static_cast<int>(m.sampleFormat));
        EXPECT_EQ(stereo ? 2 : 1, static_cast<int>(m.channelLayout));
        EXPECT_EQ(stereo ? 2 : 1, m.channels);
        EXPECT_EQ(16, m.bitsPerSample);
        // The size of one channel's sample, not of a frame, so stereo gives 2 bytes as well.
        EXPECT_EQ(2u, m.GetDataSizeForSample());
    }
}

TEST(AudioMetrics, ValuesThatNameNoQualityGiveTheEmptyMetrics)
{
    ExpectEmpty(AudioMetrics());
    // 10 and -1 lie just outside the valid range 0 to 9, one on each side.
    ExpectEmpty(AudioMetrics(static_cast<AudioQuality>(10)));
    ExpectEmpty(AudioMetrics(static_cast<AudioQuality>(-1)));
    EXPECT_EQ(0u, AudioMetrics().GetDataSizeForSample());
    // The static overload takes the format alone, so it needs no filled-in metrics.
    EXPECT_EQ(2u, AudioMetrics::GetDataSizeForSample(static_cast<Quorvex::Conf::SampleFormats>(1)));
}

TEST(AudioMetrics, DataSizeForTimeCountsWholeFramesAndCanFallAMicrosecondShort)
{
    struct Case {
        AudioQuality quality;
        long long time;
        unsigned long long size;
        long long duration;
    };
    // The size is rounded down to whole frames and the duration is worked out back from them.
    // Mono11025 for 20000 us holds 220.5 frames: 220 are kept, which is 440 bytes and 19954 us. At
    // 44100 Hz a frame lasts about 22.7 us, so 22 us gives nothing and 23 us gives one 4-byte
    // frame.
    const Case cases[] = {
        {Quorvex::Sonara::Stereo48000, 100000, 19200, 99999},
        {Quorvex::Sonara::Stereo44100, 1000000, 176400, 1000000},
        {Quorvex::Sonara::Mono11025, 20000, 440, 19954},
        {Quorvex::Sonara::Stereo44100, 22, 0, 0},
        {Quorvex::Sonara::Stereo44100, 23, 4, 22},
        {Quorvex::Sonara::Mono96000, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        AudioMetrics::DataSize d = AudioMetrics(c.quality).GetDataSizeForTime(c.time);
        EXPECT_EQ(c.size, d.size);
        EXPECT_EQ(c.duration, d.duration);
        // Rounding may shorten the duration but must not lengthen it past the time asked for.
        EXPECT_LE(d.duration, c.time);
    }
}

TEST(AudioMetrics, SampleInfoAndCopies)
{
    AudioMetrics m(Quorvex::Sonara::Stereo22050);
    Quorvex::Conf::SampleInfo info = m.GetSampleInfo();
    EXPECT_EQ(22050, info.GetSampleRate());
    EXPECT_EQ(1, static_cast<int>(info.GetSampleFormat()));
    EXPECT_EQ(2, static_cast<int>(info.GetChannelLayout()));

    AudioMetrics copy;
    copy = m;
    EXPECT_EQ(22050, copy.sampleRate);
    EXPECT_EQ(2, copy.channels);
    AudioMetrics custom(8000, static_cast<Quorvex::Conf::SampleFormats>(1),
                        static_cast<Quorvex::Conf::ChannelLayout>(1), 1, 16);
    // One second of 8000 mono frames at 2 bytes each; the rate here belongs to none of the ten
    // qualities.
    EXPECT_EQ(16000u, custom.GetDataSizeForTime(1000000).size);
}

} // namespace
