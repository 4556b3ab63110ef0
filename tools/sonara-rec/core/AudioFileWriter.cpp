/*
 * Writes 16-bit PCM either through libsndfile into a file or, for standard output, as a hand-built
 * WAV header followed by raw samples. Opening chooses one of the two paths, and writing, finishing
 * and discarding follow that choice through the file handle or the stream flag, of which at most
 * one is set. The stored path names the file that may still be deleted: it is set on opening,
 * cleared on finishing or discarding, and stays empty for a stream.
 */
#include "AudioFileWriter.h"

#include <QFile>

#include <sndfile.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <unistd.h>

namespace SonaraRec {

namespace {
// The RIFF and data sizes of a stream whose length is not known.
constexpr std::uint32_t kUnknownLength = 0xFFFFFFFF;
} // namespace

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

// A pipe may take only part of the data in one call, so the loop moves on by what was accepted
// until nothing is left. A call interrupted by a signal is repeated. A return of zero sets no
// errno, so it is reported as an I/O error instead of looping forever.
bool AudioFileWriter::WriteStream(const void* data, std::size_t bytes)
{
    const auto* p = static_cast<const char*>(data);
    while (bytes > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, p, bytes);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            error_ = QStringLiteral("writing to standard output failed: %1")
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
    // The canonical 44-byte header: RIFF, a 16-byte PCM format chunk, and a
    // data chunk whose size, like the RIFF size, is not known in advance.
    unsigned char header[44];
    // WAV fields are little-endian, so the bytes are placed one by one whatever the machine's
    // order: 44100 (0xAC44) is stored as 44 AC.
    auto put16 = [&](int at, std::uint32_t v) {
        header[at] = static_cast<unsigned char>(v & 0xFF);
        header[at + 1] = static_cast<unsigned char>((v >> 8) & 0xFF);
    };
    auto put32 = [&](int at, std::uint32_t v) {
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    };
    const auto rate = static_cast<std::uint32_t>(sampleRate);
    const auto count = static_cast<std::uint32_t>(channels);
    std::memcpy(header, "RIFF", 4);
    put32(4, kUnknownLength);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1); // PCM
    put16(22, count);
    put32(24, rate);
    // Bytes per second, then below it bytes per frame, at two bytes a sample: 44100 Hz in stereo
    // gives 176400 and 4.
    put32(28, rate * count * 2);
    put16(32, count * 2);
    put16(34, 16);
    std::memcpy(header + 36, "data", 4);
    put32(40, kUnknownLength);
    return WriteStream(header, sizeof header);
}

bool AudioFileWriter::Open(const QString& path, FileFormat format, int sampleRate, int channels)
{
    if (IsOpen()) {
        error_ = QStringLiteral("a file is already open");
        return false;
    }
    if (path == kStandardOutput) {
        if (format != FileFormat::Wav) {
            error_ = QStringLiteral("standard output takes a WAV stream only");
            return false;
        }
        // The header holds the channel count in 16 bits, so a larger one would be cut off.
        // libsndfile checks the values for files; here nothing else does.
        if (channels <= 0 || channels > 0xFFFF || sampleRate <= 0) {
            error_ = QStringLiteral("%1 Hz with %2 channels cannot be written in this format")
                         .arg(sampleRate)
                         .arg(channels);
            return false;
        }
        if (!StartStream(sampleRate, channels)) {
            return false;
        }
        stream_ = true;
        channels_ = channels;
        frames_ = 0;
        error_.clear();
        return true;
    }
    SF_INFO info = {};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = (format == FileFormat::Flac ? SF_FORMAT_FLAC : SF_FORMAT_WAV) | SF_FORMAT_PCM_16;
    // Checked before the file is opened, because opening for writing truncates what is already
    // there. A combination that cannot be written thus leaves an existing file untouched.
    if (sf_format_check(&info) == 0) {
        error_ = QStringLiteral("%1 Hz with %2 channels cannot be written in this format").arg(sampleRate).arg(channels);
        return false;
    }
    const QByteArray native = QFile::encodeName(path);
    SNDFILE* file = sf_open(native.constData(), SFM_WRITE, &info);
    if (file == nullptr) {
        // There is no handle to ask after a failed open, so the null argument fetches the
        // library's last general error.
        error_ = QStringLiteral("cannot write %1: %2").arg(path, QString::fromUtf8(sf_strerror(nullptr)));
        return false;
    }
    if (format == FileFormat::Wav) {
        // Sizes in the header follow every write: an interrupted run still
        // leaves a file that plays what was recorded.
        sf_command(file, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
    }
    // The members change only once the open has succeeded, so a failed attempt leaves nothing for
    // the destructor to close or remove.
    file_ = file;
    path_ = path;
    channels_ = channels;
    frames_ = 0;
    error_.clear();
    return true;
}

bool AudioFileWriter::Write(const std::int16_t* samples, std::int64_t frames)
{
    if (!IsOpen()) {
        error_ = QStringLiteral("no file is open");
        return false;
    }
    if (frames <= 0) {
        return true;
    }
    // The buffer must hold frames times channels samples, because the samples are interleaved: 480
    // stereo frames are 960 samples and 1920 bytes.
    if (stream_) {
        // Little-endian samples, whatever this machine's order.
        const std::size_t count = static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels_);
        std::vector<unsigned char> bytes(count * 2);
        for (std::size_t i = 0; i < count; ++i) {
            const auto v = static_cast<std::uint16_t>(samples[i]);
            bytes[2 * i] = static_cast<unsigned char>(v & 0xFF);
            bytes[2 * i + 1] = static_cast<unsigned char>(v >> 8);
        }
        // On failure some bytes may already have gone out, but none of this block is counted in
        // the frames written.
        if (!WriteStream(bytes.data(), bytes.size())) {
            return false;
        }
        frames_ += frames;
        return true;
    }
    const sf_count_t written = sf_writef_short(file_, samples, frames);
    // A short write still counts the frames that got through, even though the call then fails.
    if (written > 0) {
        frames_ += written;
    }
    if (written != frames) {
        error_ = QStringLiteral("writing %1 failed: %2").arg(path_, QString::fromUtf8(sf_strerror(file_)));
        return false;
    }
    return true;
}

bool AudioFileWriter::Finish()
{
    if (stream_) {
        stream_ = false; // standard output stays open for whatever follows
        return true;
    }
    if (file_ == nullptr) {
        error_ = QStringLiteral("no file is open");
        return false;
    }
    const int result = sf_close(file_);
    // The handle is gone after closing, whatever the result. Clearing it first keeps a later
    // discard from closing it twice, and is why the error text below comes from the result code.
    file_ = nullptr;
    if (result != 0) {
        error_ = QStringLiteral("closing %1 failed: %2").arg(path_, QString::fromUtf8(sf_error_number(result)));
        QFile::remove(path_);
        path_.clear();
        return false;
    }
    path_.clear(); // finished: no longer ours to discard
    return true;
}

// Does nothing when nothing is open, so it may be called again. The file is closed before it is
// removed.
void AudioFileWriter::Discard()
{
    stream_ = false;
    if (file_ != nullptr) {
        sf_close(file_);
        file_ = nullptr;
    }
    if (!path_.isEmpty()) {
        QFile::remove(path_);
        path_.clear();
    }
}

} // namespace SonaraRec
