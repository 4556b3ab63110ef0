// Writes 16-bit PCM audio into a WAV (or FLAC) file. The header is rewritten
// after every write, so the file on disk is valid at any moment, and closing
// leaves it with its final sizes. A recording that fails is discarded rather
// than left looking complete.
//
// Standard output ("-") takes a WAV stream: a header whose sizes say
// "unknown length" (all ones), then the samples as they come.
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>

struct sf_private_tag; // SNDFILE

namespace SonaraRec {

enum class FileFormat { Wav, Flac };

// "wav" or "flac" (any case); false for anything else.
bool ParseFileFormat(const QString& text, FileFormat* format);
// The format a file name asks for by its extension (".wav", ".flac", any
// case); "-" (standard output) is a WAV stream. False for anything else.
bool FileFormatFromName(const QString& path, FileFormat* format);

// The name that stands for standard output.
inline const QString kStandardOutput = QStringLiteral("-");

class AudioFileWriter {
public:
    AudioFileWriter() = default;
    ~AudioFileWriter(); // discards an unfinished file
    AudioFileWriter(const AudioFileWriter&) = delete;
    AudioFileWriter& operator=(const AudioFileWriter&) = delete;

    // Creates (or truncates) the file, or starts the stream on standard
    // output for kStandardOutput (WAV only). On failure returns false and
    // `Error()` says why in one line.
    bool Open(const QString& path, FileFormat format, int sampleRate, int channels);
    bool IsOpen() const { return file_ != nullptr || stream_; }

    // Appends `frames` interleaved frames. False (with `Error()`) when the
    // file did not take them all.
    bool Write(const std::int16_t* samples, std::int64_t frames);

    // Closes the file with its final sizes. False when closing failed; the
    // file is then removed.
    bool Finish();
    // Closes and removes the file (a stream already written stays written).
    void Discard();

    std::int64_t FramesWritten() const { return frames_; }
    const QString& Error() const { return error_; }

private:
    bool StartStream(int sampleRate, int channels);
    bool WriteStream(const void* data, std::size_t bytes);

    sf_private_tag* file_ = nullptr;
    bool stream_ = false;
    QString path_;
    int channels_ = 0;
    std::int64_t frames_ = 0;
    QString error_;
};

} // namespace SonaraRec
