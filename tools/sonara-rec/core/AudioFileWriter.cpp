#include "AudioFileWriter.h"

#include <QFile>

#include <sndfile.h>

namespace SonaraRec {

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

AudioFileWriter::~AudioFileWriter()
{
    if (file_ != nullptr) {
        Discard();
    }
}

bool AudioFileWriter::Open(const QString& path, FileFormat format, int sampleRate, int channels)
{
    if (file_ != nullptr) {
        error_ = QStringLiteral("a file is already open");
        return false;
    }
    SF_INFO info = {};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = (format == FileFormat::Flac ? SF_FORMAT_FLAC : SF_FORMAT_WAV) | SF_FORMAT_PCM_16;
    if (sf_format_check(&info) == 0) {
        error_ = QStringLiteral("%1 Hz with %2 channels cannot be written in this format").arg(sampleRate).arg(channels);
        return false;
    }
    const QByteArray native = QFile::encodeName(path);
    SNDFILE* file = sf_open(native.constData(), SFM_WRITE, &info);
    if (file == nullptr) {
        error_ = QStringLiteral("cannot write %1: %2").arg(path, QString::fromUtf8(sf_strerror(nullptr)));
        return false;
    }
    if (format == FileFormat::Wav) {
        // Sizes in the header follow every write: an interrupted run still
        // leaves a file that plays what was recorded.
        sf_command(file, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
    }
    file_ = file;
    path_ = path;
    channels_ = channels;
    frames_ = 0;
    error_.clear();
    return true;
}

bool AudioFileWriter::Write(const std::int16_t* samples, std::int64_t frames)
{
    if (file_ == nullptr) {
        error_ = QStringLiteral("no file is open");
        return false;
    }
    if (frames <= 0) {
        return true;
    }
    const sf_count_t written = sf_writef_short(file_, samples, frames);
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
    if (file_ == nullptr) {
        error_ = QStringLiteral("no file is open");
        return false;
    }
    const int result = sf_close(file_);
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

void AudioFileWriter::Discard()
{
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
