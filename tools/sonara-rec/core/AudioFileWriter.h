// Writes 16-bit PCM audio into a WAV (or FLAC) file. The header is rewritten
// after every write, so the file on disk is valid at any moment, and closing
// leaves it with its final sizes. When writing fails (a full disk), Keep()
// closes the file with every whole frame that reached it, valid.
//
// Standard output ("-") takes a WAV stream: a header whose sizes say
// "unknown length" (all ones), then the samples as they come; when standard
// output is a regular file, Finish() writes the real sizes into it.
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

// Whether this build's libsndfile writes the format.
bool CanWrite(FileFormat format);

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
    bool IsOpen() const { return m_file != nullptr || m_stream; }

    // Appends `frames` interleaved frames. False (with `Error()`) when the
    // file did not take them all.
    bool Write(const std::int16_t* samples, std::int64_t frames);

    // Closes the file with its final sizes. False (with `Error()`) when
    // closing failed; what was written is then kept as Keep() keeps it.
    bool Finish();
    // Closes a file whose writing failed and keeps what reached the disk, as
    // a valid file: a WAV file's sizes and a FLAC file's length say what is
    // there, a part-written frame at the end is cut off. `FramesWritten()`
    // then counts the frames kept. False when what is on disk cannot be made
    // valid (`Error()` says why; the file is left as it is). A stream on
    // standard output stays as written.
    bool Keep();
    // Whether the last Keep() (Finish()'s included) made the file valid.
    bool Kept() const { return m_kept; }
    // Closes and removes the file (a stream already written stays written).
    void Discard();

    // Frames written so far; after Keep(), the frames the file holds.
    std::int64_t FramesWritten() const { return m_frames; }
    const QString& Error() const { return m_error; }

private:
    bool StartStream(int sampleRate, int channels);
    bool WriteStream(const void* data, std::size_t bytes);
    // Writes the stream's real sizes where standard output can take them.
    void FinishStream();
    bool KeepWav();
    bool KeepFlac();

    sf_private_tag* m_file = nullptr;
    FileFormat m_format = FileFormat::Wav;
    bool m_stream = false;
    // Where the stream began on standard output, when it is a regular file
    // that can be written at a position; -1 otherwise.
    std::int64_t m_streamStart = -1;
    QString m_path;
    int m_channels = 0;
    std::int64_t m_frames = 0;
    bool m_kept = false;
    QString m_error;
};

} // namespace SonaraRec
