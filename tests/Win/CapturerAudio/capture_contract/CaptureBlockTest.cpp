// The capture block: construction, joining, trimming and the silence block.
#include "Win/CapturerAudio/CapturerAudio.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

using CapturerAudio::CAudio;
using CapturerAudio::IAudio;

namespace {

// Blocks are given back through Release, never deleted directly, so a test that stops at an ASSERT
// still lets go of its block.
struct BlockDeleter {
    void operator()(IAudio* block) const
    {
        if (block != nullptr) {
            block->Release();
        }
    }
};
using Block = std::unique_ptr<IAudio, BlockDeleter>;

// 16-bit stereo frames whose samples count up from `first`, so moved or
// overwritten bytes show.
std::vector<std::int16_t> Ramp(std::uint32_t frames, std::int16_t first)
{
    // Two samples a frame: Ramp(10, 100) gives 20 samples, 100 to 119.
    std::vector<std::int16_t> samples(frames * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<std::int16_t>(first + static_cast<std::int16_t>(i));
    }
    return samples;
}

// The frame count is derived from the samples, so 20 samples make a block of 10 frames with
// capacity 10 and no room to spare.
Block Stereo16(const std::vector<std::int16_t>& samples)
{
    return Block(new CAudio(samples.data(), 2, 48000, 16, static_cast<std::uint32_t>(samples.size() / 2)));
}

// Reads from the start of the buffer without checking `frames`; the caller must not ask for more
// than the buffer holds.
std::vector<std::int16_t> Samples(IAudio* block, std::uint32_t frames)
{
    const auto* data = reinterpret_cast<const std::int16_t*>(block->GetData());
    return std::vector<std::int16_t>(data, data + frames * block->GetChannels());
}

std::vector<std::int16_t> Join(std::vector<std::int16_t> a, const std::vector<std::int16_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

// A block made from a source starts full, one made without a source starts at frame count 0 with
// its whole capacity zeroed. A format of zero channels or zero bits leaves no buffer, yet the
// capacity still reports the frames asked for, so GetData is what tells whether there is memory.
TEST(CaptureBlock, ConstructionFollowsTheFormat)
{
    // Must cover the largest copied case: 480 frames of 16-bit stereo read 1920 bytes.
    const std::vector<std::uint8_t> source(4096, 0x5A);
    struct Case {
        const char* what;
        bool withSource;
        std::uint8_t channels;
        std::uint16_t bits;
        std::uint32_t frames;
        std::uint32_t capacity;
        std::uint32_t frameCount;
        bool buffer;
    };
    const Case cases[] = {
        {"copied stereo 16", true, 2, 16, 480, 480, 480, true}, {"zeroed stereo 16", false, 2, 16, 480, 480, 0, true},
        {"copied mono 24", true, 1, 24, 100, 100, 100, true},   {"no channels", true, 0, 16, 480, 480, 480, false},
        {"no bits", false, 2, 0, 480, 480, 0, false},           {"no frames", true, 2, 16, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Block block(new CAudio(c.withSource ? source.data() : nullptr, c.channels, 44100, c.bits, c.frames));
        EXPECT_EQ(block->GetChannels(), c.channels);
        EXPECT_EQ(block->GetSampleRate(), 44100u);
        EXPECT_EQ(block->GetBitsPerSample(), c.bits);
        EXPECT_EQ(block->GetCapacity(), c.capacity);
        EXPECT_EQ(block->GetFrameCount(), c.frameCount);
        EXPECT_EQ(block->GetData() != nullptr, c.buffer);
        if (c.buffer) {
            // Bits to bytes: 2 * 16 * 480 = 15360 bits are 1920 bytes, and 1 * 24 * 100 = 2400
            // bits are 300.
            const std::uint32_t bytes = (c.channels * c.bits * c.frames) >> 3;
            const std::uint8_t expected = c.withSource ? 0x5A : 0;
            for (std::uint32_t i = 0; i < bytes; ++i) {
                ASSERT_EQ(block->GetData()[i], expected) << "byte " << i;
            }
        }
    }
}

// Append goes by the other block's capacity, which lets a zeroed block with frame count 0 serve as
// silence: 100 frames plus its 480 make 580.
TEST(CaptureBlock, ZeroFilledBlockAppendsItsWholeCapacityAsSilence)
{
    Block silent(new CAudio(nullptr, 2, 48000, 16, 480));
    ASSERT_EQ(silent->GetCapacity(), 480u);
    ASSERT_EQ(silent->GetFrameCount(), 0u);

    const auto head = Ramp(100, 1);
    Block block = Stereo16(head);
    ASSERT_TRUE(block->Append(silent.get()));
    EXPECT_EQ(block->GetFrameCount(), 580u);
    EXPECT_EQ(block->GetCapacity(), 580u);
    // 480 frames of stereo silence are 960 samples.
    EXPECT_EQ(Samples(block.get(), 580), Join(head, std::vector<std::int16_t>(960, 0)));
}

TEST(CaptureBlock, AppendGrowsExactlyOrCopiesInPlace)
{
    const auto first = Ramp(10, 100);
    const auto second = Ramp(6, -50);

    // Capacity short: grows to exactly the joined length.
    Block grown = Stereo16(first);
    Block other = Stereo16(second);
    ASSERT_TRUE(grown->Append(other.get()));
    // 10 + 6 frames, with no spare room added for later appends.
    EXPECT_EQ(grown->GetCapacity(), 16u);
    EXPECT_EQ(grown->GetFrameCount(), 16u);
    EXPECT_EQ(Samples(grown.get(), 16), Join(first, second));

    // Room left: the buffer stays where it is, only the frame count grows.
    Block roomy(new CAudio(nullptr, 2, 48000, 16, 64));
    // The address is kept to prove that the buffer is not reallocated; equal contents alone would
    // not show it.
    std::uint8_t* const buffer = roomy->GetData();
    ASSERT_TRUE(roomy->Append(grown.get()));
    ASSERT_TRUE(roomy->Append(other.get()));
    EXPECT_EQ(roomy->GetData(), buffer);
    EXPECT_EQ(roomy->GetCapacity(), 64u);
    // 16 frames from `grown` and 6 from `other`, well inside the capacity of 64.
    EXPECT_EQ(roomy->GetFrameCount(), 22u);
    EXPECT_EQ(Samples(roomy.get(), 22), Join(Join(first, second), second));

    // Reset and refill, as a reader reuses its block: no reallocation.
    roomy->SetFrameCount(0);
    ASSERT_TRUE(roomy->Append(other.get()));
    EXPECT_EQ(roomy->GetData(), buffer);
    EXPECT_EQ(Samples(roomy.get(), 6), second);
}

// Lowering the frame count does not shorten what Append copies: the block says 3 frames, but all 8
// of its capacity arrive. A caller that wants only the counted frames cannot rely on Append for
// it.
TEST(CaptureBlock, AppendCopiesTheOtherBlocksCapacityNotItsFrameCount)
{
    const auto source = Ramp(8, 7);
    Block other = Stereo16(source);
    other->SetFrameCount(3);
    // Zero frames mean no buffer at all, so this append also covers the first allocation.
    Block block(new CAudio(nullptr, 2, 48000, 16, 0));
    ASSERT_TRUE(block->Append(other.get()));
    EXPECT_EQ(block->GetFrameCount(), 8u);
    EXPECT_EQ(Samples(block.get(), 8), source);
}

// Each refused block differs from 48000 Hz, 2 channels, 16 bits in one property only, so every
// comparison is tested by itself.
TEST(CaptureBlock, AppendRefusesWhatItCannotJoinSafely)
{
    const auto samples = Ramp(4, 1);
    Block block = Stereo16(samples);
    Block mono(new CAudio(nullptr, 1, 48000, 16, 100));
    Block wider(new CAudio(nullptr, 2, 48000, 32, 100));
    Block otherRate(new CAudio(nullptr, 2, 44100, 16, 100));

    EXPECT_FALSE(block->Append(nullptr));
    EXPECT_FALSE(block->Append(mono.get()));
    EXPECT_FALSE(block->Append(wider.get()));
    EXPECT_FALSE(block->Append(otherRate.get()));
    // A refusal must come before any change: count, capacity and samples are those from before the
    // four calls.
    EXPECT_EQ(block->GetFrameCount(), 4u);
    EXPECT_EQ(block->GetCapacity(), 4u);
    EXPECT_EQ(Samples(block.get(), 4), samples);
}

// The block is both source and target, and its capacity of 5 forces it to grow. An Append that
// gave up the old buffer before copying from it would read freed memory here.
TEST(CaptureBlock, AppendToItselfRepeatsTheBuffer)
{
    const auto samples = Ramp(5, 30);
    Block block = Stereo16(samples);
    ASSERT_TRUE(block->Append(block.get()));
    EXPECT_EQ(block->GetFrameCount(), 10u);
    EXPECT_EQ(Samples(block.get(), 10), Join(samples, samples));
}

TEST(CaptureBlock, PrependSilenceMovesTheAudioBack)
{
    const auto samples = Ramp(4, 11);
    Block block = Stereo16(samples);

    // Zero frames count as nothing done: the result is false and the block stays as it was.
    EXPECT_FALSE(block->PrependSilence(0));
    EXPECT_EQ(block->GetFrameCount(), 4u);

    ASSERT_TRUE(block->PrependSilence(3));
    EXPECT_EQ(block->GetCapacity(), 7u);
    EXPECT_EQ(block->GetFrameCount(), 7u);
    // 3 frames of silence are 6 zero samples ahead of the moved audio.
    EXPECT_EQ(Samples(block.get(), 7), Join(std::vector<std::int16_t>(6, 0), samples));

    // In place when the capacity allows.
    Block roomy(new CAudio(nullptr, 2, 48000, 16, 20));
    Block source = Stereo16(samples);
    ASSERT_TRUE(roomy->Append(source.get()));
    std::uint8_t* const buffer = roomy->GetData();
    ASSERT_TRUE(roomy->PrependSilence(2));
    EXPECT_EQ(roomy->GetData(), buffer);
    EXPECT_EQ(roomy->GetCapacity(), 20u);
    // 4 frames of audio behind 2 of silence; the remaining 14 of the capacity are not compared.
    EXPECT_EQ(Samples(roomy.get(), 6), Join(std::vector<std::int16_t>(4, 0), samples));
}

// Dropping nothing gives false, while dropping as much as there is or more empties the block and
// gives true. The capacity stays at 6 throughout, so the room can be filled again.
TEST(CaptureBlock, DropFrontKeepsTheRestAndTheCapacity)
{
    const auto samples = Ramp(6, 1);
    struct Case {
        std::uint32_t drop;
        bool result;
        std::uint32_t left;
    };
    const Case cases[] = {{0, false, 6}, {2, true, 4}, {5, true, 1}, {6, true, 0}, {9, true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.drop);
        Block block = Stereo16(samples);
        EXPECT_EQ(block->DropFront(c.drop), c.result);
        EXPECT_EQ(block->GetFrameCount(), c.left);
        EXPECT_EQ(block->GetCapacity(), 6u);
        if (c.result && c.left > 0) {
            // With 2 of 6 frames dropped, 4 are left: the last 8 of the 12 samples.
            EXPECT_EQ(Samples(block.get(), c.left),
                      std::vector<std::int16_t>(samples.end() - c.left * 2, samples.end()));
        }
    }
}

// A count above the capacity is cut to it, here 481 to 480, without an error. DropFront relies on
// that limit when it moves the remaining bytes.
TEST(CaptureBlock, FrameCountNeverExceedsTheCapacity)
{
    Block block(new CAudio(nullptr, 2, 48000, 16, 480));
    block->SetFrameCount(200);
    EXPECT_EQ(block->GetFrameCount(), 200u);
    block->SetFrameCount(481);
    EXPECT_EQ(block->GetFrameCount(), 480u);
    // A dropped front after that moves only bytes inside the buffer (ASan).
    EXPECT_TRUE(block->DropFront(1));
    EXPECT_EQ(block->GetFrameCount(), 479u);
}

TEST(CaptureBlock, SizesBeyondThirtyTwoBitsAreRefusedNotWrapped)
{
    // 8 channels of 32 bits: 32 bytes a frame, so 2^27 frames are 4 GiB.
    const std::uint32_t tooMany = 1u << 27;
    // 2^27 * 32 is 2^32, which is 0 in 32-bit arithmetic; a wrapped size would look like an empty
    // block. The constructor answers with no buffer and zero capacity, and Create with null.
    CAudio huge(nullptr, 8, 48000, 32, tooMany);
    EXPECT_EQ(huge.GetData(), nullptr);
    EXPECT_EQ(huge.GetCapacity(), 0u);
    EXPECT_EQ(huge.GetFrameCount(), 0u);
    EXPECT_EQ(CAudio::Create(nullptr, 8, 48000, 32, tooMany), nullptr);

    CAudio small(nullptr, 8, 48000, 32, 16);
    small.SetFrameCount(16);
    // 2^27 + 16 still fits a 32-bit frame count, only the byte size overflows. In the next call
    // the count itself would wrap: 4294967295 + 16 gives 15.
    EXPECT_FALSE(small.PrependSilence(tooMany));
    EXPECT_FALSE(small.PrependSilence(std::numeric_limits<std::uint32_t>::max()));
    EXPECT_EQ(small.GetFrameCount(), 16u);
    EXPECT_EQ(small.GetCapacity(), 16u);
    EXPECT_NE(small.GetData(), nullptr);
}

TEST(CaptureBlock, CreateHandsOutOnlyBlocksWithTheirBuffer)
{
    const std::vector<std::int16_t> samples = Ramp(480, 3);
    Block block(CAudio::Create(samples.data(), 2, 48000, 16, 480));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->GetFrameCount(), 480u);
    EXPECT_EQ(Samples(block.get(), 480), samples);

    // A null source is no failure for Create: the block has its buffer and capacity, and frame
    // count 0.
    Block silent(CAudio::Create(nullptr, 2, 48000, 16, 480));
    ASSERT_NE(silent, nullptr);
    EXPECT_NE(silent->GetData(), nullptr);
    EXPECT_EQ(silent->GetFrameCount(), 0u);
    EXPECT_EQ(silent->GetCapacity(), 480u);
}

// The length is three times the rate: 3 * 44100 = 132300 frames, at 4 bytes each 529200 bytes.
// Unlike a block made from a null source, this one already counts its frames as filled.
TEST(CaptureBlock, SilenceBlockLastsThreeSeconds)
{
    struct Case {
        std::uint8_t channels;
        std::uint32_t rate;
        std::uint16_t bits;
        std::uint32_t frames;
        std::uint32_t bytes;
    };
    const Case cases[] = {
        {2, 44100, 16, 132300, 529200},
        {1, 11025, 16, 33075, 66150},
        {6, 48000, 24, 144000, 2592000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        Block block(CapturerAudio::CreateSilenceBlock(c.channels, c.rate, c.bits));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(block->GetCapacity(), c.frames);
        EXPECT_EQ(block->GetFrameCount(), c.frames);
        EXPECT_EQ(block->GetChannels(), c.channels);
        EXPECT_EQ(block->GetSampleRate(), c.rate);
        EXPECT_EQ(block->GetBitsPerSample(), c.bits);
        // Counted first and checked once, so a bad block gives one failure and not one for each of
        // up to 2592000 bytes.
        std::uint32_t nonZero = 0;
        for (std::uint32_t i = 0; i < c.bytes; ++i) {
            nonZero += block->GetData()[i] != 0;
        }
        EXPECT_EQ(nonZero, 0u);
    }
    // A zero in any part of the format gives null, not an empty block.
    EXPECT_EQ(CapturerAudio::CreateSilenceBlock(0, 44100, 16), nullptr);
    EXPECT_EQ(CapturerAudio::CreateSilenceBlock(2, 0, 16), nullptr);
    EXPECT_EQ(CapturerAudio::CreateSilenceBlock(2, 44100, 0), nullptr);
}
