// The audio files the tool writes: a WAV header whose sizes match the data
// at every moment, the samples as given, nothing left behind when discarded,
// and a valid file of what reached the disk when writing fails.
#include "AudioFileWriter.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sndfile.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <vector>

#include <sys/resource.h>

namespace {

using SonaraRec::AudioFileWriter;
using SonaraRec::FileFormat;

// Copied with memcpy because a field may sit at an offset not aligned for its type. The bytes are
// taken in the host's order, which matches RIFF's little-endian fields on a little-endian machine.
std::uint32_t U32(const QByteArray& b, int at)
{
    std::uint32_t v = 0;
    std::memcpy(&v, b.constData() + at, 4);
    return v;
}

std::uint16_t U16(const QByteArray& b, int at)
{
    std::uint16_t v = 0;
    std::memcpy(&v, b.constData() + at, 2);
    return v;
}

// The RIFF layout, chunk by chunk: the format chunk's fields and the data
// chunk's size, each checked against the file's real length.
struct WavHeader {
    // The zeros and false flags are what a chunk that never turns up leaves behind, so a file
    // without a format or data chunk fails the comparisons in the tests.
    std::uint16_t format = 0, channels = 0, blockAlign = 0, bits = 0;
    std::uint32_t rate = 0, byteRate = 0, dataSize = 0;
    bool riffSizeMatches = false;
    bool dataFitsFile = false;
};

// Walks the chunks from offset 12, just past "RIFF", the size and "WAVE". It returns a value, so
// it can't use gtest's ASSERT macros; a bad file is recorded as a failure and yields the default
// header.
WavHeader ReadHeader(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray b = file.readAll();
    WavHeader h;
    if (b.size() < 12 || b.left(4) != "RIFF" || b.mid(8, 4) != "WAVE") {
        ADD_FAILURE() << "not a RIFF/WAVE file";
        return h;
    }
    // The RIFF size leaves out the first 8 bytes, the tag and the size itself: a file of 6044
    // bytes has to say 6036.
    h.riffSizeMatches = U32(b, 4) == static_cast<std::uint32_t>(b.size() - 8);
    int at = 12;
    while (at + 8 <= b.size()) {
        const QByteArray id = b.mid(at, 4);
        const std::uint32_t size = U32(b, at + 4);
        if (id == "fmt ") {
            h.format = U16(b, at + 8);
            h.channels = U16(b, at + 10);
            h.rate = U32(b, at + 12);
            h.byteRate = U32(b, at + 16);
            h.blockAlign = U16(b, at + 20);
            h.bits = U16(b, at + 22);
        } else if (id == "data") {
            h.dataSize = size;
            // True only when the data chunk is the last thing in the file and ends exactly at its
            // end. With a 16-byte format chunk the data chunk starts at 36, so 4000 bytes of data
            // need a file of 36 + 8 + 4000 = 4044 bytes.
            h.dataFitsFile = at + 8 + static_cast<qint64>(size) == b.size();
        }
        // RIFF chunks start at even offsets, and the pad byte after an odd-sized one is not
        // counted in its size: a size of 5 moves on by 8 + 5 + 1 = 14.
        at += 8 + static_cast<int>(size) + static_cast<int>(size & 1);
    }
    return h;
}

// Steps of 37 from -32768 that wrap near the top: sample 1771 is 32759, sample 1772 is -32740. As
// 37 is odd, no value comes back within 65536 samples, so a lost, doubled or swapped sample shows
// up in a comparison.
std::vector<std::int16_t> Ramp(std::size_t count)
{
    std::vector<std::int16_t> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] = static_cast<std::int16_t>(static_cast<int>(i * 37 % 65536) - 32768);
    }
    return samples;
}

// Decodes with libsndfile, so the writer's output is judged by a separate reader. `info` is
// cleared first, as sf_open expects when reading, and afterwards holds the file's rate, channels
// and format for the caller. A file that won't open gives an empty vector.
std::vector<std::int16_t> ReadSamples(const QString& path, SF_INFO* info)
{
    *info = SF_INFO{};
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_READ, info);
    EXPECT_NE(nullptr, file) << sf_strerror(nullptr);
    if (file == nullptr) {
        return {};
    }
    std::vector<std::int16_t> samples(static_cast<std::size_t>(info->frames * info->channels));
    EXPECT_EQ(info->frames, sf_readf_short(file, samples.data(), info->frames));
    sf_close(file);
    return samples;
}

TEST(AudioFileWriter, WavHeaderSizesFollowEveryWriteAndTheSamplesRoundTrip)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.wav"));
    const std::vector<std::int16_t> samples = Ramp(2 * 1500);

    AudioFileWriter writer;
    ASSERT_TRUE(writer.Open(path, FileFormat::Wav, 22050, 2)) << writer.Error().toStdString();
    // Write counts frames, not samples: 1000 stereo frames use up 2000 samples, which is why the
    // next call starts at `samples.data() + 2000`.
    ASSERT_TRUE(writer.Write(samples.data(), 1000));
    // Not yet closed: an interrupted run would leave this file.
    WavHeader h = ReadHeader(path);
    // 1000 frames * 2 channels * 2 bytes. The file is read through a second handle while the
    // writer is still open, so data and header must both have left the writer's buffers by the
    // time Write returns.
    EXPECT_EQ(4000u, h.dataSize);
    EXPECT_TRUE(h.riffSizeMatches);
    EXPECT_TRUE(h.dataFitsFile);

    ASSERT_TRUE(writer.Write(samples.data() + 2000, 500));
    ASSERT_TRUE(writer.Finish()) << writer.Error().toStdString();
    EXPECT_EQ(1500, writer.FramesWritten());

    h = ReadHeader(path);
    EXPECT_EQ(1u, h.format); // integer PCM
    EXPECT_EQ(2u, h.channels);
    EXPECT_EQ(22050u, h.rate);
    EXPECT_EQ(22050u * 4, h.byteRate);
    EXPECT_EQ(4u, h.blockAlign);
    EXPECT_EQ(16u, h.bits);
    EXPECT_EQ(6000u, h.dataSize);
    EXPECT_TRUE(h.riffSizeMatches);
    EXPECT_TRUE(h.dataFitsFile);

    SF_INFO info;
    EXPECT_EQ(samples, ReadSamples(path, &info));
}

TEST(AudioFileWriter, FlacKeepsTheSamples)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.flac"));
    const std::vector<std::int16_t> samples = Ramp(4410);
    AudioFileWriter writer;
    ASSERT_TRUE(writer.Open(path, FileFormat::Flac, 44100, 1)) << writer.Error().toStdString();
    ASSERT_TRUE(writer.Write(samples.data(), 4410));
    ASSERT_TRUE(writer.Finish());

    SF_INFO info;
    EXPECT_EQ(samples, ReadSamples(path, &info));
    // The mask drops the sample subtype and leaves the container. Matching samples alone would not
    // prove this is FLAC, since a WAV would give the same ones.
    EXPECT_EQ(SF_FORMAT_FLAC, info.format & SF_FORMAT_TYPEMASK);
    EXPECT_EQ(44100, info.samplerate);
}

TEST(AudioFileWriter, AnUnwritablePathIsRefusedWithItsName)
{
    QTemporaryDir dir;
    // The directory `missing` is never created, so opening fails whatever rights the test runs
    // with.
    const QString path = dir.filePath(QStringLiteral("missing/out.wav"));
    AudioFileWriter writer;
    EXPECT_FALSE(writer.Open(path, FileFormat::Wav, 44100, 2));
    // Only the start is compared; what follows the path is left open.
    EXPECT_TRUE(writer.Error().startsWith(QStringLiteral("cannot write ") + path)) << writer.Error().toStdString();
    EXPECT_FALSE(writer.IsOpen());
    EXPECT_FALSE(QFile::exists(path));
}

TEST(AudioFileWriter, AnUnfinishedFileIsRemovedAndAFinishedOneIsKept)
{
    QTemporaryDir dir;
    const std::vector<std::int16_t> samples = Ramp(200);
    const QString discarded = dir.filePath(QStringLiteral("discarded.wav"));
    const QString abandoned = dir.filePath(QStringLiteral("abandoned.wav"));
    const QString finished = dir.filePath(QStringLiteral("finished.wav"));
    {
        AudioFileWriter writer;
        ASSERT_TRUE(writer.Open(discarded, FileFormat::Wav, 11025, 2));
        ASSERT_TRUE(writer.Write(samples.data(), 100));
        writer.Discard();
        EXPECT_FALSE(QFile::exists(discarded));
    }
    {
        AudioFileWriter writer;
        ASSERT_TRUE(writer.Open(abandoned, FileFormat::Wav, 11025, 2));
        ASSERT_TRUE(writer.Write(samples.data(), 100));
    }
    // The writer went out of scope at the brace above without Finish or Discard, so it is its
    // destructor that has to remove the file.
    EXPECT_FALSE(QFile::exists(abandoned));
    {
        AudioFileWriter writer;
        ASSERT_TRUE(writer.Open(finished, FileFormat::Wav, 11025, 2));
        ASSERT_TRUE(writer.Write(samples.data(), 100));
        ASSERT_TRUE(writer.Finish());
        writer.Discard(); // nothing left to discard
    }
    EXPECT_TRUE(QFile::exists(finished));
}

// A file-size limit for the test's own writes, as a full disk makes them
// fail: the write that reaches it is cut short, the next ones fail.
class FileSizeLimit {
public:
    // SIGXFSZ would by default end the process, so it is ignored before the limit is lowered; a
    // write past the limit then fails with EFBIG instead. Only the soft limit changes, which lets
    // the destructor raise it again without privileges. Both settings apply to the whole process,
    // so keep the object's scope narrow.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        m_previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Undone in reverse: the limit is lifted while the signal is still ignored, and only then does
    // the old handler return.
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_previous);
    }
    // A copy's destructor would lift the limit while the original still counts on it.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_saved{};
    void (*m_previous)(int) = nullptr;
};

// A signal FLAC cannot squeeze much: frames of uneven sizes.
std::vector<std::int16_t> Noise(std::size_t count)
{
    std::vector<std::int16_t> samples(count);
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < count; ++i) {
        // Unsigned arithmetic wraps by definition, so the fixed start value gives the same
        // sequence on every run.
        state = state * 1664525u + 1013904223u;
        // The top 16 bits divided by 4 give 0 to 16383, and the sawtooth adds at most 199 * 40 =
        // 7960, so the sum stays at or below 24343 and fits 16 bits.
        samples[i] = static_cast<std::int16_t>(static_cast<int>(state >> 16) / 4 + static_cast<int>(i % 200) * 40);
    }
    return samples;
}

// Each case writes blocks until the limit makes one fail, calls Keep, then reads the file back and
// compares it with the start of the input.
TEST(AudioFileWriter, AFailedWriteKeepsAValidFileOfEveryWholeFrameThatReachedTheDisk)
{
    const struct {
        FileFormat format;
        int channels;
        rlim_t limit;
    } cases[] = {
        // WAV: the limit cuts a frame in two, or falls on a frame's end.
        {FileFormat::Wav, 2, 30001},
        {FileFormat::Wav, 2, 44 + 4 * 7000},
        {FileFormat::Wav, 1, 100000},
        // FLAC: the limit falls inside a frame, at various depths.
        {FileFormat::Flac, 2, 30001},
        {FileFormat::Flac, 2, 77777},
        {FileFormat::Flac, 1, 100000},
    };
    // 264600 samples, or 529200 bytes as PCM, far above the highest limit, so that even the
    // compressed cases run into it.
    const std::vector<std::int16_t> samples = Noise(2 * 44100 * 3);
    for (const auto& c : cases) {
        const bool flac = c.format == FileFormat::Flac;
        SCOPED_TRACE(testing::Message() << (flac ? "flac" : "wav") << ", " << c.channels << " channels, limit "
                                        << c.limit);
        QTemporaryDir dir;
        const QString path = dir.filePath(flac ? QStringLiteral("out.flac") : QStringLiteral("out.wav"));
        AudioFileWriter writer;
        std::int64_t given = 0;
        bool failed = false;
        {
            // Lives only in this block: Keep still has to succeed under the limit, while the
            // reading and checks below run without it. A failed ASSERT also lifts it on the way
            // out.
            const FileSizeLimit limit(c.limit);
            ASSERT_TRUE(writer.Open(path, c.format, 44100, c.channels)) << writer.Error().toStdString();
            const std::int64_t total = static_cast<std::int64_t>(samples.size()) / c.channels;
            constexpr std::int64_t kBlock = 4410;
            while (given + kBlock <= total && !failed) {
                failed = !writer.Write(samples.data() + given * c.channels, kBlock);
                // The failed block is counted too, because part of it may have reached the disk;
                // that makes `given` an upper bound for the frames kept.
                given += kBlock;
            }
            ASSERT_TRUE(failed) << "the limit was never reached";
            // This is the system's text for EFBIG, which shows that the limit and not some other
            // error stopped the write.
            EXPECT_NE(-1, writer.Error().indexOf(QStringLiteral("File too large"))) << writer.Error().toStdString();
            ASSERT_TRUE(writer.Keep()) << writer.Error().toStdString();
        }
        EXPECT_FALSE(writer.IsOpen());
        const std::int64_t kept = writer.FramesWritten();
        EXPECT_GT(kept, 0);
        EXPECT_LE(kept, given);
        EXPECT_LE(QFileInfo(path).size(), static_cast<qint64>(c.limit));

        // The file says how long it is, and holds exactly the first frames given.
        SF_INFO info;
        const std::vector<std::int16_t> read = ReadSamples(path, &info);
        EXPECT_EQ(kept, info.frames);
        EXPECT_EQ(c.channels, info.channels);
        // Fatal, because the comparison below takes its length from `read` alone.
        ASSERT_EQ(static_cast<std::size_t>(kept * c.channels), read.size());
        EXPECT_TRUE(std::equal(read.begin(), read.end(), samples.begin()));
        if (!flac) {
            // Nothing but the whole frames: a part-written frame is cut off.
            const WavHeader h = ReadHeader(path);
            EXPECT_EQ(static_cast<std::uint32_t>(kept * 2 * c.channels), h.dataSize);
            EXPECT_TRUE(h.riffSizeMatches);
            EXPECT_TRUE(h.dataFitsFile);
        } else {
            // No more than one frame of the encoder's (4096) short of the limit.
            EXPECT_GT(kept + 4096 * 4, (static_cast<std::int64_t>(c.limit) - 100) / (2 * c.channels))
                << "FLAC stores noise at about 2 bytes a sample";
        }
    }
}

} // namespace
