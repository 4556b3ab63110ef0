// Running sonara-rec end to end as a user runs it, and reading what it wrote
// (measured with the tests' signal helpers).
#pragma once

#include "common/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <sndfile.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <vector>

namespace ToolTests {

// The built-in machine's endpoints.
inline const QString kSpeakers = QStringLiteral("{0.0.0.00000000}.{3b1d2a4e-7c55-4f0e-9a61-0d2f5e8c1a01}");
inline const QString kMicrophone = QStringLiteral("{0.0.1.00000000}.{8e4f6c21-93a7-4b0d-b2c8-5a17e3d94f02}");
inline const QString kLineIn = QStringLiteral("{0.0.1.00000000}.{c2a95b7d-1e64-4a3f-8d09-b6f4e21c7a03}");

// SONARA_MACHINES_DIR is joined to the "/" beside it at compile time, so the build must define it
// as a string literal; the same holds for SONARA_TOOL_TESTS_DIR in Fixture.
inline QString Machines(const char* name)
{
    return QStringLiteral(SONARA_MACHINES_DIR "/") + QString::fromLatin1(name);
}
inline QString Fixture(const char* name)
{
    return QStringLiteral(SONARA_TOOL_TESTS_DIR "/machines/") + QString::fromLatin1(name);
}

// An exitCode of -1 stands for a run that gave no code of its own, because it did not start, ran
// out of time or crashed, so a check against 0 or 1 fails for it.
struct ToolRun {
    int exitCode = -1;
    QString out;
    QString err;
    QByteArray rawOut; // stdout as written (a WAV stream, say)
};

// The tool's environment: the test's, except that a sanitizer run keeps its
// statistics of suppressed reports to itself, so stderr holds only the tool's.
inline QProcessEnvironment ToolEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The option is appended after a colon, which keeps the options already set; where the
    // variable is absent it stays absent.
    if (env.contains(QStringLiteral("LSAN_OPTIONS"))) {
        env.insert(QStringLiteral("LSAN_OPTIONS"),
                   env.value(QStringLiteral("LSAN_OPTIONS")) + QStringLiteral(":print_suppressions=0"));
    }
    return env;
}

// Blocks until the tool ends or `timeoutMs` passes. A run that does not finish is recorded as a
// failure, and the caller gets a ToolRun with exitCode -1 and empty output, so callers still check
// the exit code.
inline ToolRun Tool(const QStringList& arguments, int timeoutMs = 60000)
{
    QProcess process;
    process.setProcessEnvironment(ToolEnvironment());
    process.start(QStringLiteral(SONARA_REC_PROGRAM), arguments);
    ToolRun run;
    if (!process.waitForStarted() || !process.waitForFinished(timeoutMs)) {
        // The second wait lets the killed process end before `process` is destroyed at the return.
        process.kill();
        process.waitForFinished();
        ADD_FAILURE() << "sonara-rec " << arguments.join(QLatin1Char(' ')).toStdString() << " did not finish";
        return run;
    }
    // After a crash QProcess's exit code means nothing, so the exit status decides first.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    // Reading empties the process's buffer, so the text is decoded from the bytes kept here and
    // not read a second time.
    run.rawOut = process.readAllStandardOutput();
    run.out = QString::fromUtf8(run.rawOut);
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// `front` goes before the command, the place for options such as --machine and its file. Output
// that is not JSON is recorded as a failure and gives an empty object.
inline QJsonObject ListJson(const QStringList& front = {})
{
    const ToolRun run = Tool(front + QStringList{QStringLiteral("list"), QStringLiteral("--json")});
    EXPECT_EQ(0, run.exitCode) << run.err.toStdString();
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(run.out.toUtf8(), &error);
    EXPECT_FALSE(doc.isNull()) << error.errorString().toStdString() << "\n" << run.out.toStdString();
    return doc.object();
}

// A value that is not an array gives an empty list, and an item that is not a string gives an
// empty string, so a wrong type shows up as a mismatch in the caller's comparison.
inline QStringList Strings(const QJsonValue& v)
{
    QStringList list;
    for (const QJsonValue& item : v.toArray()) {
        list << item.toString();
    }
    return list;
}

// As constructed it holds no audio: with channels at 0, Frames() returns 0 instead of dividing by
// it.
struct Audio {
    int rate = 0;
    int channels = 0;
    int format = 0;                    // libsndfile's SF_FORMAT_* bits
    std::vector<std::int16_t> samples; // interleaved
    std::int64_t Frames() const { return channels > 0 ? static_cast<std::int64_t>(samples.size()) / channels : 0; }
    // The first channel from `from` to `to` seconds.
    std::vector<std::int16_t> Channel0(double from, double to) const
    {
        std::vector<std::int16_t> out;
        // Times become frame numbers by dropping the fraction: 0.5 to 1.5 s at 22050 Hz takes
        // frames 11025 to 33074. The end is held to the file's length, so a stretch past it comes
        // out short or empty; `from` must not be negative.
        const auto first = static_cast<std::int64_t>(from * rate);
        const auto last = std::min(Frames(), static_cast<std::int64_t>(to * rate));
        for (std::int64_t f = first; f < last; ++f) {
            out.push_back(samples[static_cast<std::size_t>(f * channels)]);
        }
        return out;
    }
};

// Any sample format libsndfile can read arrives here as 16-bit samples. A file that cannot be
// opened is recorded as a failure and gives an empty Audio.
inline Audio ReadAudio(const QString& path)
{
    Audio audio;
    SF_INFO info{};
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (file == nullptr) {
        ADD_FAILURE() << "cannot read " << path.toStdString() << ": " << sf_strerror(nullptr);
        return audio;
    }
    audio.rate = info.samplerate;
    audio.channels = info.channels;
    audio.format = info.format;
    audio.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
    // This call counts in frames, not samples, so the buffer above has to hold frames times
    // channels.
    EXPECT_EQ(info.frames, sf_readf_short(file, audio.samples.data(), info.frames));
    sf_close(file);
    return audio;
}

} // namespace ToolTests
