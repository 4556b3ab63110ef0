#include "AudioFileWriter.h"

#include <QFile>
#include <QFileInfo>

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#endif

namespace SonaraRec {

namespace {
// The RIFF and data sizes of a stream whose length is not known.
constexpr std::uint32_t kUnknownLength = 0xFFFFFFFF;
// The canonical header's size, and where its two sizes stand.
constexpr std::int64_t kStreamHeaderBytes = 44;
constexpr std::int64_t kRiffSizeAt = 4;
constexpr std::int64_t kDataSizeAt = 40;

void PutLe(unsigned char* at, std::uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        at[i] = static_cast<unsigned char>((v >> (8 * i)) & 0xFF);
    }
}

std::uint32_t GetLe(const unsigned char* at, int bytes)
{
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        v = (v << 8) | at[i];
    }
    return v;
}

// Standard output's position, or -1 when it is not a regular file that can
// be written at a position (a pipe, a terminal, a file opened for appending,
// where every write lands at the end).
std::int64_t SeekableStandardOutput()
{
    struct stat status = {};
    if (fstat(STDOUT_FILENO, &status) != 0 || !S_ISREG(status.st_mode)) {
        return -1;
    }
#ifdef _WIN32
    return _lseeki64(STDOUT_FILENO, 0, SEEK_CUR);
#else
    const int flags = fcntl(STDOUT_FILENO, F_GETFL);
    if (flags < 0 || (flags & O_APPEND) != 0) {
        return -1;
    }
    return static_cast<std::int64_t>(lseek(STDOUT_FILENO, 0, SEEK_CUR));
#endif
}

bool SeekStandardOutput(std::int64_t to)
{
#ifdef _WIN32
    return _lseeki64(STDOUT_FILENO, to, SEEK_SET) == to;
#else
    return lseek(STDOUT_FILENO, static_cast<off_t>(to), SEEK_SET) == static_cast<off_t>(to);
#endif
}

// libsndfile's "System error : No space left on device." as "No space left
// on device".
QString SndfileText(const char* text)
{
    QString s = QString::fromUtf8(text).trimmed();
    for (const char* prefix : {"System error :", "Error :"}) {
        if (s.startsWith(QLatin1String(prefix))) {
            s = s.mid(static_cast<int>(std::strlen(prefix))).trimmed();
        }
    }
    while (s.endsWith(QLatin1Char('.'))) {
        s.chop(1);
    }
    return s;
}

// The checksums of a FLAC frame: CRC-8 (x^8 + x^2 + x + 1) over its header,
// CRC-16 (x^16 + x^15 + x^2 + 1) over the whole frame.
std::uint8_t Crc8(const unsigned char* data, std::size_t size)
{
    std::uint8_t crc = 0;
    for (std::size_t i = 0; i < size; ++i) {
        crc = static_cast<std::uint8_t>(crc ^ data[i]);
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<std::uint8_t>((crc & 0x80) != 0 ? (crc << 1) ^ 0x07 : crc << 1);
        }
    }
    return crc;
}

std::uint16_t Crc16(const unsigned char* data, std::size_t size)
{
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < size; ++i) {
        crc = static_cast<std::uint16_t>(crc ^ (data[i] << 8));
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<std::uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0x8005 : crc << 1);
        }
    }
    return crc;
}

// A FLAC frame header of a fixed-blocksize stream at `at`, checked field by
// field and by its CRC-8: its frame number and the frames it holds.
struct FlacFrameHeader {
    std::uint64_t number = 0;
    std::uint32_t frames = 0;
};

bool ParseFlacFrameHeader(const unsigned char* at, std::size_t available, int channels, FlacFrameHeader* header)
{
    if (available < 6 || at[0] != 0xFF || at[1] != 0xF8) {
        return false;
    }
    const int blockCode = at[2] >> 4;
    const int rateCode = at[2] & 0x0F;
    const int assignment = at[3] >> 4;
    const int sizeCode = (at[3] >> 1) & 0x07;
    if (blockCode == 0 || rateCode == 15 || assignment > 10 || sizeCode == 3 || sizeCode == 7 || (at[3] & 1) != 0) {
        return false;
    }
    if ((assignment < 8 ? assignment + 1 : 2) != channels) {
        return false;
    }
    std::size_t q = 4;
    std::uint64_t number = at[q];
    int more = 0;
    if ((number & 0x80) != 0) {
        int ones = 0;
        while (ones < 8 && (at[q] & (0x80 >> ones)) != 0) {
            ++ones;
        }
        if (ones < 2 || ones > 7) {
            return false;
        }
        more = ones - 1;
        number = at[q] & (0x7F >> ones);
    }
    ++q;
    for (int i = 0; i < more; ++i, ++q) {
        if (q >= available || (at[q] & 0xC0) != 0x80) {
            return false;
        }
        number = (number << 6) | (at[q] & 0x3F);
    }
    std::uint32_t frames = 0;
    if (blockCode == 1) {
        frames = 192;
    } else if (blockCode <= 5) {
        frames = 576u << (blockCode - 2);
    } else if (blockCode == 6 || blockCode == 7) {
        const std::size_t bytes = blockCode == 6 ? 1 : 2;
        if (q + bytes > available) {
            return false;
        }
        frames = (bytes == 1 ? at[q] : (at[q] << 8) | at[q + 1]) + 1u;
        q += bytes;
    } else {
        frames = 256u << (blockCode - 8);
    }
    q += rateCode == 12 ? 1 : (rateCode == 13 || rateCode == 14 ? 2 : 0);
    if (q >= available || Crc8(at, q) != at[q]) {
        return false;
    }
    header->number = number;
    header->frames = frames;
    return true;
}

} // namespace

bool CanWrite(FileFormat format)
{
    const int wanted = format == FileFormat::Flac ? SF_FORMAT_FLAC : SF_FORMAT_WAV;
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO info = {};
        info.format = i;
        if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) == 0 && info.format == wanted) {
            return true;
        }
    }
    return false;
}

// On false, the caller's format is left as it was.
bool ParseFileFormat(const QString& text, FileFormat* format)
{
    const QString lower = text.toLower();
    if (lower == QLatin1String("wav")) {
        *format = FileFormat::Wav;
        return true;
    }
    if (lower == QLatin1String("flac")) {
        *format = FileFormat::Flac;
        return true;
    }
    return false;
}

bool FileFormatFromName(const QString& path, FileFormat* format)
{
    if (path == kStandardOutput) {
        *format = FileFormat::Wav;
        return true;
    }
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    // A dot that belongs to a directory is no extension: in "take.1/rec" a slash follows the last
    // dot, so the answer is false, while "take.1/rec.FLAC" gives "FLAC", which is accepted.
    if (dot < 0 || path.indexOf(QLatin1Char('/'), dot) >= 0) {
        return false;
    }
    return ParseFileFormat(path.mid(dot + 1), format);
}

AudioFileWriter::~AudioFileWriter()
{
    if (IsOpen()) {
        Discard();
    }
}

bool AudioFileWriter::WriteStream(const void* data, std::size_t bytes)
{
    const auto* p = static_cast<const char*>(data);
    while (bytes > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, p, bytes);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            m_error = QStringLiteral("writing to standard output failed: %1")
                          .arg(QString::fromLocal8Bit(std::strerror(n < 0 ? errno : EIO)));
            return false;
        }
        p += n;
        bytes -= static_cast<std::size_t>(n);
    }
    return true;
}

bool AudioFileWriter::StartStream(int sampleRate, int channels)
{
#ifdef _WIN32
    // The C runtime starts standard output in text mode, which would turn
    // every LF byte of the audio into CR LF.
    if (_setmode(STDOUT_FILENO, _O_BINARY) == -1) {
        m_error = QStringLiteral("standard output cannot be switched to binary: %1")
                      .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
#endif
    m_streamStart = SeekableStandardOutput();
    // The canonical 44-byte header: RIFF, a 16-byte PCM format chunk, and a
    // data chunk whose size, like the RIFF size, is not known in advance.
    unsigned char header[44];
    auto put16 = [&](int at, std::uint32_t v) {
        header[at] = static_cast<unsigned char>(v & 0xFF);
        header[at + 1] = static_cast<unsigned char>((v >> 8) & 0xFF);
    };
    auto put32 = [&](int at, std::uint32_t v) {
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    };
    // A chunk's four-letter name, without the literal's terminating zero.
    auto putTag = [&](int at, const char(&tag)[5]) { std::copy_n(tag, 4, header + at); };
    const auto rate = static_cast<std::uint32_t>(sampleRate);
    const auto count = static_cast<std::uint32_t>(channels);
    putTag(0, "RIFF");
    put32(4, kUnknownLength);
    putTag(8, "WAVE");
    putTag(12, "fmt ");
    put32(16, 16);
    put16(20, 1); // PCM
    put16(22, count);
    put32(24, rate);
    put32(28, rate * count * 2);
    put16(32, count * 2);
    put16(34, 16);
    putTag(36, "data");
    put32(40, kUnknownLength);
    return WriteStream(header, sizeof header);
}

bool AudioFileWriter::Open(const QString& path, FileFormat format, int sampleRate, int channels)
{
    if (IsOpen()) {
        m_error = QStringLiteral("a file is already open");
        return false;
    }
    if (path == kStandardOutput) {
        if (format != FileFormat::Wav) {
            m_error = QStringLiteral("standard output takes a WAV stream only");
            return false;
        }
        if (channels <= 0 || channels > 0xFFFF || sampleRate <= 0) {
            m_error =
                QStringLiteral("%1 Hz with %2 channels cannot be written in this format").arg(sampleRate).arg(channels);
            return false;
        }
        if (!StartStream(sampleRate, channels)) {
            return false;
        }
        m_stream = true;
        m_channels = channels;
        m_frames = 0;
        m_error.clear();
        return true;
    }
    SF_INFO info = {};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = (format == FileFormat::Flac ? SF_FORMAT_FLAC : SF_FORMAT_WAV) | SF_FORMAT_PCM_16;
    if (sf_format_check(&info) == 0) {
        m_error =
            QStringLiteral("%1 Hz with %2 channels cannot be written in this format").arg(sampleRate).arg(channels);
        return false;
    }
    if (!CanWrite(format)) {
        m_error = QStringLiteral("this build cannot write %1 files; record to a .wav file")
                      .arg(format == FileFormat::Flac ? QStringLiteral("FLAC") : QStringLiteral("WAV"));
        return false;
    }
    const QByteArray native = QFile::encodeName(path);
    const bool existed = QFileInfo::exists(path);
    SNDFILE* file = sf_open(native.constData(), SFM_WRITE, &info);
    if (file == nullptr) {
        m_error = QStringLiteral("cannot write %1: %2").arg(path, SndfileText(sf_strerror(nullptr)));
        if (!existed) {
            // Made, but not even its header went in (a full disk).
            QFile::remove(path);
        }
        return false;
    }
    if (format == FileFormat::Wav) {
        // Sizes in the header follow every write: an interrupted run still
        // leaves a file that plays what was recorded.
        sf_command(file, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
    }
    m_file = file;
    m_format = format;
    m_path = path;
    m_channels = channels;
    m_frames = 0;
    m_error.clear();
    return true;
}

bool AudioFileWriter::Write(const std::int16_t* samples, std::int64_t frames)
{
    if (!IsOpen()) {
        m_error = QStringLiteral("no file is open");
        return false;
    }
    if (frames <= 0) {
        return true;
    }
    if (m_stream) {
        // Little-endian samples, whatever this machine's order.
        const std::size_t count = static_cast<std::size_t>(frames) * static_cast<std::size_t>(m_channels);
        std::vector<unsigned char> bytes(count * 2);
        for (std::size_t i = 0; i < count; ++i) {
            const auto v = static_cast<std::uint16_t>(samples[i]);
            bytes[2 * i] = static_cast<unsigned char>(v & 0xFF);
            bytes[2 * i + 1] = static_cast<unsigned char>(v >> 8);
        }
        if (!WriteStream(bytes.data(), bytes.size())) {
            return false;
        }
        m_frames += frames;
        return true;
    }
    const sf_count_t written = sf_writef_short(m_file, samples, frames);
    if (written > 0) {
        m_frames += written;
    }
    if (written != frames) {
        m_error = QStringLiteral("writing %1 failed: %2").arg(m_path, SndfileText(sf_strerror(m_file)));
        return false;
    }
    return true;
}

bool AudioFileWriter::Finish()
{
    if (m_stream) {
        FinishStream();
        m_stream = false; // standard output stays open for whatever follows
        return true;
    }
    if (m_file == nullptr) {
        m_error = QStringLiteral("no file is open");
        return false;
    }
    const int result = sf_close(m_file);
    m_file = nullptr;
    if (result != 0) {
        m_error = QStringLiteral("closing %1 failed: %2").arg(m_path, SndfileText(sf_error_number(result)));
        const QString failure = m_error;
        m_error = Keep() ? failure : failure + QStringLiteral("; ") + m_error;
        return false;
    }
    m_path.clear(); // finished: no longer ours to discard
    return true;
}

void AudioFileWriter::FinishStream()
{
    if (m_streamStart < 0) {
        return;
    }
    const std::uint64_t data = static_cast<std::uint64_t>(m_frames) * static_cast<std::uint64_t>(m_channels) * 2;
    if (data + kStreamHeaderBytes - 8 > kUnknownLength - 1) {
        return; // too long for the sizes: "unknown length" stays true
    }
    const std::int64_t end = m_streamStart + kStreamHeaderBytes + static_cast<std::int64_t>(data);
    unsigned char size[4];
    bool ok = true;
    PutLe(size, static_cast<std::uint32_t>(data + kStreamHeaderBytes - 8), 4);
    ok = ok && SeekStandardOutput(m_streamStart + kRiffSizeAt) && WriteStream(size, sizeof size);
    PutLe(size, static_cast<std::uint32_t>(data), 4);
    ok = ok && SeekStandardOutput(m_streamStart + kDataSizeAt) && WriteStream(size, sizeof size);
    // Whatever follows goes after the audio, as it would in a pipe.
    SeekStandardOutput(end);
    (void)ok; // a size not written leaves "unknown length", still a valid stream
}

bool AudioFileWriter::Keep()
{
    m_kept = false;
    if (m_stream) {
        m_stream = false;
        m_kept = true;
        return true;
    }
    if (m_file != nullptr) {
        sf_close(m_file); // fails too, on a full disk: what is on disk is mended below
        m_file = nullptr;
    }
    if (m_path.isEmpty()) {
        m_error = QStringLiteral("no file is open");
        return false;
    }
    const bool kept = m_format == FileFormat::Flac ? KeepFlac() : KeepWav();
    m_kept = kept;
    if (kept && m_frames == 0) {
        // Nothing recorded reached the disk: no file rather than an empty one.
        QFile::remove(m_path);
    }
    m_path.clear(); // kept, or left as it is: no longer ours to discard
    return kept;
}

bool AudioFileWriter::KeepWav()
{
    QFile file(m_path);
    auto fail = [&](const QString& why) {
        m_error = QStringLiteral("%1 could not be mended: %2").arg(m_path, why);
        return false;
    };
    if (!file.open(QIODevice::ReadWrite)) {
        return fail(file.errorString());
    }
    const std::int64_t size = file.size();
    unsigned char riff[12];
    if (file.read(reinterpret_cast<char*>(riff), 12) != 12 || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0) {
        return fail(QStringLiteral("its header is not a WAV header"));
    }
    // The chunks up to the data: the format chunk's frame size, then where
    // the data starts.
    std::int64_t at = 12;
    std::uint32_t frameBytes = 0;
    std::int64_t dataAt = -1;
    std::uint32_t dataSize = 0;
    while (at + 8 <= size && file.seek(at)) {
        unsigned char chunk[8 + 16];
        if (file.read(reinterpret_cast<char*>(chunk), 8) != 8) {
            break;
        }
        const std::uint32_t chunkSize = GetLe(chunk + 4, 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0 && file.read(reinterpret_cast<char*>(chunk + 8), 16) == 16) {
            frameBytes = GetLe(chunk + 8 + 12, 2); // the block align
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            dataAt = at + 8;
            dataSize = chunkSize;
            break;
        }
        at += 8 + static_cast<std::int64_t>(chunkSize) + (chunkSize & 1);
    }
    if (dataAt < 0 || frameBytes == 0) {
        return fail(QStringLiteral("its header has no format or no data"));
    }
    const std::int64_t onDisk = std::min<std::int64_t>(dataSize, size - dataAt);
    const std::int64_t frames = onDisk / frameBytes;
    const std::int64_t data = frames * frameBytes;
    unsigned char field[4];
    PutLe(field, static_cast<std::uint32_t>(dataAt + data - 8), 4);
    bool ok = file.seek(4) && file.write(reinterpret_cast<const char*>(field), 4) == 4;
    PutLe(field, static_cast<std::uint32_t>(data), 4);
    ok = ok && file.seek(dataAt - 4) && file.write(reinterpret_cast<const char*>(field), 4) == 4;
    ok = ok && file.flush() && file.resize(dataAt + data);
    if (!ok) {
        return fail(file.errorString());
    }
    m_frames = frames;
    return true;
}

bool AudioFileWriter::KeepFlac()
{
    QFile file(m_path);
    auto fail = [&](const QString& why) {
        m_error = QStringLiteral("%1 could not be mended: %2").arg(m_path, why);
        return false;
    };
    if (!file.open(QIODevice::ReadWrite)) {
        return fail(file.errorString());
    }
    const std::int64_t size = file.size();
    // "fLaC", then metadata blocks (the stream info first), then frames.
    unsigned char info[4 + 4 + 34];
    if (file.read(reinterpret_cast<char*>(info), sizeof info) != static_cast<qint64>(sizeof info) ||
        std::memcmp(info, "fLaC", 4) != 0 || (info[4] & 0x7F) != 0) {
        return fail(QStringLiteral("its header is not a FLAC header"));
    }
    // The stream info's smallest block: every frame's but the last.
    const std::uint32_t blockFrames = static_cast<std::uint32_t>(info[8] << 8 | info[9]);
    std::int64_t framesAt = 4;
    for (;;) {
        unsigned char block[4];
        if (!file.seek(framesAt) || file.read(reinterpret_cast<char*>(block), 4) != 4) {
            return fail(QStringLiteral("its metadata is cut short"));
        }
        framesAt += 4 + ((block[1] << 16) | (block[2] << 8) | block[3]);
        if ((block[0] & 0x80) != 0) {
            break;
        }
    }
    if (blockFrames == 0 || framesAt > size) {
        return fail(QStringLiteral("its metadata is cut short"));
    }
    // The last frame header in the file: a whole frame when its checksum
    // closes the file, else the start of the part-written frame.
    constexpr std::int64_t kTail = 1 << 20;
    const std::int64_t tailAt = std::max(framesAt, size - kTail);
    if (!file.seek(tailAt)) {
        return fail(file.errorString());
    }
    const QByteArray tailBytes = file.read(size - tailAt);
    const auto* tail = reinterpret_cast<const unsigned char*>(tailBytes.constData());
    const auto tailSize = static_cast<std::size_t>(tailBytes.size());
    std::int64_t cut = framesAt;
    std::uint64_t frames = 0;
    for (std::size_t p = tailSize >= 2 ? tailSize - 2 : 0; tailSize >= 2; --p) {
        FlacFrameHeader header;
        if (ParseFlacFrameHeader(tail + p, tailSize - p, m_channels, &header) && header.frames <= blockFrames &&
            header.number * blockFrames <= static_cast<std::uint64_t>(std::max<std::int64_t>(m_frames, 0))) {
            const bool whole = tailSize - p > 2 &&
                               Crc16(tail + p, tailSize - p - 2) == ((tail[tailSize - 2] << 8) | tail[tailSize - 1]);
            frames = header.number * blockFrames + (whole ? header.frames : 0);
            cut = whole ? size : tailAt + static_cast<std::int64_t>(p);
            break;
        }
        if (p == 0) {
            break;
        }
    }
    // The stream's length: 36 bits from the low half of the info's 14th byte.
    unsigned char length[5];
    length[0] = static_cast<unsigned char>((info[8 + 13] & 0xF0) | ((frames >> 32) & 0x0F));
    for (int i = 0; i < 4; ++i) {
        length[1 + i] = static_cast<unsigned char>((frames >> (24 - 8 * i)) & 0xFF);
    }
    if (!file.seek(8 + 13) || file.write(reinterpret_cast<const char*>(length), 5) != 5 || !file.flush() ||
        !file.resize(cut)) {
        return fail(file.errorString());
    }
    file.close();
    m_frames = static_cast<std::int64_t>(frames);
    return true;
}

void AudioFileWriter::Discard()
{
    m_stream = false;
    if (m_file != nullptr) {
        sf_close(m_file);
        m_file = nullptr;
    }
    if (!m_path.isEmpty()) {
        QFile::remove(m_path);
        m_path.clear();
    }
}

} // namespace SonaraRec
