// sonara-rec record: the file it writes, against the machine it simulated.
#include "ToolRun.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>

namespace {

using namespace ToolTests;

TEST(ToolRecordThreads, NSecondsOfTheSourcesSignalAtTheRequestedQuality)
{
    QTemporaryDir dir;
    const struct {
        QStringList arguments;
        int rate;
        int channels;
        double seconds;
        double hz;
    } cases[] = {
        // The default source: the system sound, the speakers' 440 Hz.
        {{QStringLiteral("--quality"), QStringLiteral("Mono22050"), QStringLiteral("--seconds"), QStringLiteral("2.5")},
         22050,
         1,
         2.5,
         440.0},
        {{QStringLiteral("--source"), kMicrophone, QStringLiteral("--seconds"), QStringLiteral("2")},
         44100,
         2,
         2.0,
         1000.0},
        {{QStringLiteral("--source"), QStringLiteral("2"), QStringLiteral("--quality"), QStringLiteral("Stereo48000"),
          QStringLiteral("--seconds"), QStringLiteral("2")},
         48000,
         2,
         2.0,
         300.0},
        {{QStringLiteral("--source"), QStringLiteral("1"), QStringLiteral("--quality"), QStringLiteral("Mono11025"),
          QStringLiteral("--seconds"), QStringLiteral("1.5"), QStringLiteral("--format"), QStringLiteral("flac")},
         11025,
         1,
         1.5,
         1000.0},
        // The legacy path: the grabber is the Stereo Mix line, carrying what plays.
        {{QStringLiteral("--machine"), Machines("winmm.json"), QStringLiteral("--quality"), QStringLiteral("Mono22050"),
          QStringLiteral("--seconds"), QStringLiteral("2")},
         22050,
         1,
         2.0,
         440.0},
    };
    int n = 0;
    for (const auto& c : cases) {
        const bool flac = c.arguments.contains(QStringLiteral("flac"));
        const QString path = dir.filePath(QStringLiteral("take%1.%2").arg(n++).arg(flac ? "flac" : "wav"));
        const ToolRun run = Tool(QStringList{QStringLiteral("record")} + c.arguments + QStringList{path});
        ASSERT_EQ(0, run.exitCode) << run.err.toStdString();
        EXPECT_NE(-1, run.out.indexOf(QStringLiteral("time stamps: continuous"))) << run.out.toStdString();

        const Audio audio = ReadAudio(path);
        EXPECT_EQ(flac ? SF_FORMAT_FLAC : SF_FORMAT_WAV, audio.format & SF_FORMAT_TYPEMASK);
        EXPECT_EQ(SF_FORMAT_PCM_16, audio.format & SF_FORMAT_SUBMASK);
        EXPECT_EQ(c.rate, audio.rate);
        EXPECT_EQ(c.channels, audio.channels);
        // Within one block (about 200 ms) of the length asked for.
        EXPECT_NEAR(c.seconds, static_cast<double>(audio.Frames()) / c.rate, 0.25) << path.toStdString();
        const std::vector<std::int16_t> middle = audio.Channel0(0.5, c.seconds - 0.2);
        EXPECT_NEAR(c.hz, testsupport::ToneFrequency(middle, 1, 0, c.rate), 1.0) << path.toStdString();
        EXPECT_GT(testsupport::Peak(middle), 0.2);
    }
}

TEST(ToolRecordThreads, ASourceUnpluggedMidwayLeavesAFullLengthFileEndingInSilence)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("unplugged.wav"));
    const ToolRun run =
        Tool({QStringLiteral("--machine"), Fixture("unplug-microphone.json"), QStringLiteral("record"),
              QStringLiteral("--source"), QStringLiteral("{0.0.1.00000000}.{microphone}"), QStringLiteral("--quality"),
              QStringLiteral("Mono22050"), QStringLiteral("--seconds"), QStringLiteral("4"), path});
    ASSERT_EQ(0, run.exitCode) << run.err.toStdString();
    EXPECT_NE(-1, run.out.indexOf(QStringLiteral("unplug endpoint Microphone"))) << run.out.toStdString();

    const Audio audio = ReadAudio(path);
    EXPECT_NEAR(4.0, static_cast<double>(audio.Frames()) / 22050, 0.25);
    const std::vector<std::int16_t> before = audio.Channel0(0.3, 1.2);
    EXPECT_NEAR(1000.0, testsupport::ToneFrequency(before, 1, 0, 22050), 1.0);
    EXPECT_GT(testsupport::Peak(before), 0.2);
    EXPECT_TRUE(testsupport::IsSilent(audio.Channel0(2.5, 4.0)));
}

TEST(ToolRecordThreads, CtrlCStopsWithAValidFileAndASummary)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("interrupted.wav"));
    QProcess process;
    process.setProcessEnvironment(ToolEnvironment());
    // Without --seconds the recording has no end of its own, so only the signal can finish it.
    process.start(QStringLiteral(SONARA_REC_PROGRAM), {QStringLiteral("record"), path});
    ASSERT_TRUE(process.waitForStarted());
    // Wait for the first audio in the file, then interrupt.
    for (int i = 0; i < 100 && QFile(path).size() <= 44; ++i) {
        process.waitForFinished(100);
    }
    // Must come before the signal: processId() is 0 once the process has ended, and kill() with 0
    // would interrupt the test's own process group.
    ASSERT_EQ(QProcess::Running, process.state());
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    ASSERT_TRUE(process.waitForFinished(30000));
    // Left to its default action, SIGINT would end the process as a crash; a normal exit shows
    // that the tool handled it.
    EXPECT_EQ(QProcess::NormalExit, process.exitStatus());
    EXPECT_EQ(0, process.exitCode()) << process.readAllStandardError().toStdString();
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    EXPECT_NE(-1, out.indexOf(QStringLiteral("Interrupted: "))) << out.toStdString();

    const Audio audio = ReadAudio(path);
    EXPECT_EQ(44100, audio.rate);
    EXPECT_EQ(2, audio.channels);
    EXPECT_GT(audio.Frames(), 0);
    // The header's data size is the data there is.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // A frame is two 16-bit channels, 4 bytes. The frame count comes from what libsndfile reads,
    // the size from the disk, and the two must agree.
    EXPECT_EQ(44 + audio.Frames() * 4, file.size());
}

// Little-endian fields of a byte array.
std::uint32_t Le(const QByteArray& bytes, int at, int size)
{
    std::uint32_t v = 0;
    // Goes from the last byte, the most significant, down to the first: 22050 is stored as 0x22
    // 0x56 0 0 and builds up to 0x5622.
    for (int i = size - 1; i >= 0; --i) {
        // Without the cast, a byte from 0x80 up would be sign-extended where char is signed and
        // would fill the upper bits of v.
        v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    }
    return v;
}

TEST(ToolRecordThreads, StandardOutputCarriesAWavStreamOfUnknownLength)
{
    const ToolRun run = Tool({QStringLiteral("record"), QStringLiteral("--quality"), QStringLiteral("Mono22050"),
                              QStringLiteral("--seconds"), QStringLiteral("1.5"), QStringLiteral("-")});
    ASSERT_EQ(0, run.exitCode) << run.err.toStdString();
    // The raw bytes are needed because run.out has been decoded as UTF-8, which alters audio data
    // and moves the offsets.
    const QByteArray& out = run.rawOut;
    // Le does not check bounds, so the header must be complete before its fields are read.
    ASSERT_GE(out.size(), 44);
    // Nothing but the stream on stdout: the messages went to stderr.
    EXPECT_EQ(QByteArray("RIFF"), out.left(4));
    EXPECT_NE(-1, run.err.indexOf(QStringLiteral("Done: 1.50 s"))) << run.err.toStdString();
    // The header goes out before the length is known, and a pipe cannot be rewound to fill it in,
    // so both size fields hold the largest 32-bit value. The derived fields follow from 16-bit
    // mono: 2 bytes a frame, 44100 bytes a second.
    const struct {
        int at;
        int size;
        std::uint32_t value;
        const char* field;
    } header[] = {
        {4, 4, 0xFFFFFFFFu, "RIFF size (unknown)"},
        {16, 4, 16, "format chunk size"},
        {20, 2, 1, "PCM"},
        {22, 2, 1, "channels"},
        {24, 4, 22050, "rate"},
        {28, 4, 22050 * 2, "bytes a second"},
        {32, 2, 2, "bytes a frame"},
        {34, 2, 16, "bits"},
        {40, 4, 0xFFFFFFFFu, "data size (unknown)"},
    };
    EXPECT_EQ(QByteArray("WAVEfmt "), out.mid(8, 8));
    EXPECT_EQ(QByteArray("data"), out.mid(36, 4));
    for (const auto& f : header) {
        EXPECT_EQ(f.value, Le(out, f.at, f.size)) << f.field;
    }
    // Exactly the seconds asked for, and the speakers' tone.
    ASSERT_EQ(44 + 2 * 33075, out.size());
    std::vector<std::int16_t> samples;
    // Skips the first 11025 frames (0.5 s) and the last 2205 (0.1 s). Starting at an even distance
    // from the header and stepping by 2 keeps the reads on sample boundaries.
    for (int i = 44 + 2 * 11025; i + 1 < out.size() - 2 * 2205; i += 2) {
        samples.push_back(static_cast<std::int16_t>(Le(out, i, 2)));
    }
    EXPECT_NEAR(440.0, testsupport::ToneFrequency(samples, 1, 0, 22050), 1.0);
    EXPECT_GT(testsupport::Peak(samples), 0.2);
}

TEST(ToolRecordThreads, JsonReportsTheRecordingAsOneObjectALine)
{
    QTemporaryDir dir;
    // The extension alone asks for FLAC.
    const QString path = dir.filePath(QStringLiteral("take.FLAC"));
    // No --source is given, so the system sound is recorded while the fixture unplugs the
    // microphone.
    const ToolRun run = Tool({QStringLiteral("--machine"), Fixture("unplug-microphone.json"), QStringLiteral("record"),
                              QStringLiteral("--json"), QStringLiteral("--seconds"), QStringLiteral("2"), path});
    ASSERT_EQ(0, run.exitCode) << run.err.toStdString();
    QStringList events;
    QJsonObject first;
    QJsonObject last;
    for (const QString& line : run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8(), &error);
        ASSERT_TRUE(doc.isObject()) << line.toStdString() << ": " << error.errorString().toStdString();
        // Appending comes before the size test below: size 1 sends the first object to first, and
        // later ones overwrite last, which ends up with the closing event.
        events << doc.object()[QStringLiteral("event")].toString();
        (events.size() == 1 ? first : last) = doc.object();
    }
    EXPECT_EQ((QStringList{QStringLiteral("recording"), QStringLiteral("machine"), QStringLiteral("machine"),
                           QStringLiteral("done")}),
              events);
    EXPECT_EQ(QStringLiteral("{0.0.0.00000000}.{speakers}"),
              first[QStringLiteral("source")].toObject()[QStringLiteral("uid")].toString());
    EXPECT_EQ(QStringLiteral("flac"), first[QStringLiteral("fileFormat")].toString());
    // 2 s at the default 44100 Hz.
    EXPECT_EQ(88200, last[QStringLiteral("frames")].toInt());
    EXPECT_EQ(0, last[QStringLiteral("discontinuities")].toInt());
    // The speakers stay; the microphone that goes is not the one recorded.
    EXPECT_EQ(0, last[QStringLiteral("sourceLost")].toInt(-1));
    EXPECT_EQ(path, last[QStringLiteral("output")].toString());

    const Audio audio = ReadAudio(path);
    EXPECT_EQ(SF_FORMAT_FLAC, audio.format & SF_FORMAT_TYPEMASK);
    EXPECT_EQ(88200, audio.Frames());
}

TEST(ToolRecordThreads, AReaderOfTheStreamThatGoesAwayEndsTheRecordingWithAMessage)
{
    // sonara-rec record - | head -c 1000: the reader leaves after the header
    // and a few frames.
    QProcess tool;
    QProcess head;
    tool.setProcessEnvironment(ToolEnvironment());
    // Joins the two like a shell pipe; it has to be set before the processes start.
    tool.setStandardOutputProcess(&head);
    head.start(QStringLiteral("head"), {QStringLiteral("-c"), QStringLiteral("1000")});
    tool.start(QStringLiteral(SONARA_REC_PROGRAM), {QStringLiteral("record"), QStringLiteral("-")});
    ASSERT_TRUE(head.waitForStarted());
    ASSERT_TRUE(tool.waitForStarted());
    ASSERT_TRUE(head.waitForFinished(30000));
    // 44 bytes of header leave 956, which is 239 stereo frames, so the reader quits long before
    // the recording could end.
    EXPECT_EQ(1000, head.readAllStandardOutput().size());
    ASSERT_TRUE(tool.waitForFinished(30000));
    // Writing to a pipe without a reader raises SIGPIPE, which kills a process by default. A
    // normal exit with code 1 shows that the tool met the failure as a write error and reported
    // it.
    EXPECT_EQ(QProcess::NormalExit, tool.exitStatus());
    EXPECT_EQ(1, tool.exitCode());
    const QString err = QString::fromUtf8(tool.readAllStandardError());
    EXPECT_NE(-1, err.indexOf(QStringLiteral("sonara-rec: record: writing to standard output failed: ")))
        << err.toStdString();
    EXPECT_NE(-1, err.indexOf(QStringLiteral("the stream on standard output is incomplete"))) << err.toStdString();
}

// The summary tells how fast the source's clock ran, with or without
// following it; the recording stays continuous either way. Long enough for
// the meter to be sure on a loaded machine (under ASan with every core busy,
// 3.5 s once left it unsure).
TEST(ToolRecordThreads, SummaryReportsTheSourceClocksDrift)
{
    QTemporaryDir dir;
    for (const bool follow : {false, true}) {
        SCOPED_TRACE(follow);
        QStringList arguments{QStringLiteral("--machine"),
                              Fixture("skewed-microphone.json"),
                              QStringLiteral("record"),
                              QStringLiteral("--source"),
                              QStringLiteral("{0.0.1.00000000}.{skewed}"),
                              QStringLiteral("--seconds"),
                              QStringLiteral("6")};
        if (follow) {
            arguments << QStringLiteral("--follow-clock");
        }
        const ToolRun run = Tool(arguments + QStringList{dir.filePath(QStringLiteral("take%1.wav").arg(follow))});
        ASSERT_EQ(0, run.exitCode) << run.err.toStdString();
        EXPECT_NE(-1, run.out.indexOf(QStringLiteral("time stamps: continuous"))) << run.out.toStdString();
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("source clock: ([+-][0-9.]+) ppm against the wall clock(, followed)?\n"))
                .match(run.out);
        ASSERT_TRUE(m.hasMatch()) << run.out.toStdString();
        EXPECT_NEAR(3000.0, m.captured(1).toDouble(), 300.0);
        EXPECT_EQ(follow, !m.captured(2).isEmpty());
    }
}

// A disk that fills up while recording (a file-size limit on the tool, as
// prlimit sets it): the tool ends with exit 1, and the file stays, valid,
// with every frame that reached it and as long as the message says.
TEST(ToolRecordThreads, AFullDiskKeepsWhatWasRecordedAndSaysHowLong)
{
    if (QStandardPaths::findExecutable(QStringLiteral("prlimit")).isEmpty()) {
        GTEST_SKIP() << "prlimit (util-linux) is not installed";
    }
    QTemporaryDir dir;
    constexpr qint64 kLimit = 200000;
    for (const char* extension : {"wav", "flac"}) {
        SCOPED_TRACE(extension);
        const QString path = dir.filePath(QStringLiteral("full.") + QLatin1String(extension));
        QProcess process;
        process.setProcessEnvironment(ToolEnvironment());
        process.start(QStringLiteral("prlimit"),
                      {QStringLiteral("--fsize=%1").arg(kLimit), QStringLiteral(SONARA_REC_PROGRAM),
                       QStringLiteral("record"), QStringLiteral("--source"), kMicrophone, QStringLiteral("--seconds"),
                       QStringLiteral("40"), path});
        ASSERT_TRUE(process.waitForStarted());
        ASSERT_TRUE(process.waitForFinished(60000));
        const QString err = QString::fromUtf8(process.readAllStandardError());
        EXPECT_EQ(QProcess::NormalExit, process.exitStatus());
        EXPECT_EQ(1, process.exitCode()) << err.toStdString();
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("^sonara-rec: record: writing .* failed: File too large; the first "
                                              "([0-9.]+) s recorded are kept in (.*) \\(make room on its disk, or "
                                              "record to another place\\)\n$"))
                .match(err);
        ASSERT_TRUE(m.hasMatch()) << err.toStdString();
        EXPECT_EQ(path, m.captured(2));
        ASSERT_TRUE(QFile::exists(path));
        EXPECT_LE(QFileInfo(path).size(), kLimit);

        const Audio audio = ReadAudio(path);
        EXPECT_EQ(44100, audio.rate);
        const double seconds = static_cast<double>(audio.Frames()) / audio.rate;
        EXPECT_NEAR(m.captured(1).toDouble(), seconds, 0.006);
        ASSERT_GT(seconds, 0.8);
        // The microphone's tone to the end of what was kept.
        const std::vector<std::int16_t> end = audio.Channel0(seconds - 0.5, seconds);
        EXPECT_NEAR(1000.0, testsupport::ToneFrequency(end, 1, 0, audio.rate), 1.0);
        EXPECT_GT(testsupport::Peak(end), 0.2);
    }
}

// Frames in runs of at least 64 with every channel zero: silence filled in
// (a tone has no such runs).
double ZeroSeconds(const Audio& audio)
{
    std::int64_t zeros = 0;
    std::int64_t run = 0;
    for (std::int64_t f = 0; f <= audio.Frames(); ++f) {
        bool zero = f < audio.Frames();
        for (int c = 0; zero && c < audio.channels; ++c) {
            zero = audio.samples[static_cast<std::size_t>(f * audio.channels + c)] == 0;
        }
        if (zero) {
            ++run;
            continue;
        }
        zeros += run >= 64 ? run : 0;
        run = 0;
    }
    return static_cast<double>(zeros) / audio.rate;
}

// The summary's "silence filled in" is the silence the reader put in place
// of audio: the whole stretch a source was away, block edges included, and
// none of what a silent source delivered.
TEST(ToolRecordThreads, SilenceFilledInCountsWhatTheReaderFilledIn)
{
    QTemporaryDir dir;
    const struct {
        const char* source;
        double filledFrom; // seconds of filled silence expected, at least
        double filledTo;   // and at most
    } cases[] = {
        // Away from 1.3 s to 3.5 s of the machine's time.
        {"{0.0.1.00000000}.{microphone}", 1.7, 2.7},
        // Delivers zeros all along: nothing filled in.
        {"{0.0.1.00000000}.{hush}", 0.0, 0.1},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const QString path = dir.filePath(QStringLiteral("take%1.wav").arg(n++));
        for (const bool json : {true, false}) {
            QStringList arguments{QStringLiteral("--machine"),   Fixture("away-and-silent.json"),
                                  QStringLiteral("record"),      QStringLiteral("--source"),
                                  QString::fromLatin1(c.source), QStringLiteral("--seconds"),
                                  QStringLiteral("6"),           path};
            if (json) {
                arguments << QStringLiteral("--json");
            }
            const ToolRun run = Tool(arguments);
            ASSERT_EQ(0, run.exitCode) << run.err.toStdString();
            double reported = -1.0;
            if (json) {
                const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
                ASSERT_FALSE(lines.isEmpty());
                const QJsonObject done = QJsonDocument::fromJson(lines.back().toUtf8()).object();
                ASSERT_EQ(QStringLiteral("done"), done[QStringLiteral("event")].toString()) << run.out.toStdString();
                reported = done[QStringLiteral("silenceSeconds")].toDouble(-1.0);
            } else {
                const QRegularExpressionMatch m =
                    QRegularExpression(QStringLiteral("silence filled in: ([0-9.]+) s")).match(run.out);
                ASSERT_TRUE(m.hasMatch()) << run.out.toStdString();
                reported = m.captured(1).toDouble();
            }
            const Audio audio = ReadAudio(path);
            EXPECT_GE(reported, c.filledFrom) << run.out.toStdString();
            EXPECT_LE(reported, c.filledTo) << run.out.toStdString();
            if (c.filledFrom > 0.0) {
                // What the file holds of it, within a few frames of a
                // converter's filter at each edge.
                EXPECT_NEAR(ZeroSeconds(audio), reported, json ? 0.01 : 0.015) << run.out.toStdString();
            } else {
                EXPECT_TRUE(testsupport::IsSilent(audio.Channel0(0.0, 6.0)));
            }
        }
    }
}

// Standard output redirected to a regular file: the stream's header gets
// the real sizes at the end, wherever in the file the stream began. A file
// opened for appending cannot be written at a position: there the sizes stay
// "unknown length", and the stream stays whole.
TEST(ToolRecordThreads, AStreamIntoARegularFileGetsItsRealSizes)
{
    QTemporaryDir dir;
    // sh -c SCRIPT TOOL PATH: $0 is the tool, $1 the file.
    const struct {
        const char* name;
        const char* script;
        int before; // bytes in the file before the stream
        bool sized;
    } cases[] = {
        {"a new file", "exec \"$0\" record --quality Mono22050 --seconds 1 - > \"$1\"", 0, true},
        {"after other output", "{ printf abc; exec \"$0\" record --quality Mono22050 --seconds 1 -; } > \"$1\"", 3,
         true},
        {"appended", "printf 12345 > \"$1\"; exec \"$0\" record --quality Mono22050 --seconds 1 - >> \"$1\"", 5, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("stream.wav"));
        const QString script = QString::fromLatin1(c.script);
        QProcess process;
        process.setProcessEnvironment(ToolEnvironment());
        process.start(QStringLiteral("/bin/sh"),
                      {QStringLiteral("-c"), script, QStringLiteral(SONARA_REC_PROGRAM), path});
        ASSERT_TRUE(process.waitForStarted());
        ASSERT_TRUE(process.waitForFinished(60000));
        ASSERT_EQ(0, process.exitCode()) << process.readAllStandardError().toStdString();

        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray all = file.readAll();
        ASSERT_EQ(c.before + 44 + 2 * 22050, all.size());
        const QByteArray wav = all.mid(c.before);
        EXPECT_EQ(QByteArray("RIFF"), wav.left(4));
        EXPECT_EQ(c.sized ? 36u + 2 * 22050 : 0xFFFFFFFFu, Le(wav, 4, 4));
        EXPECT_EQ(c.sized ? 2u * 22050 : 0xFFFFFFFFu, Le(wav, 40, 4));
        if (c.before == 0) {
            // What a player reads: one second, not hours.
            const Audio audio = ReadAudio(path);
            EXPECT_EQ(22050, audio.Frames());
        }
    }
}

// --quiet: nothing but errors, whatever the machine does meanwhile, with
// or without --json; the recording is the same.
TEST(ToolRecordThreads, QuietPrintsNothingButErrors)
{
    QTemporaryDir dir;
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json);
        const QString path = dir.filePath(QStringLiteral("quiet%1.wav").arg(json));
        QStringList arguments{QStringLiteral("--machine"),
                              Fixture("unplug-microphone.json"),
                              QStringLiteral("record"),
                              QStringLiteral("--quiet"),
                              QStringLiteral("--seconds"),
                              QStringLiteral("2"),
                              path};
        if (json) {
            arguments << QStringLiteral("--json");
        }
        const ToolRun run = Tool(arguments);
        EXPECT_EQ(0, run.exitCode) << run.err.toStdString();
        EXPECT_EQ(QString(), run.out);
        EXPECT_EQ(QString(), run.err);
        EXPECT_EQ(88200, ReadAudio(path).Frames());

        // An error still says so.
        const ToolRun failed = Tool({QStringLiteral("record"), QStringLiteral("--quiet"), QStringLiteral("--source"),
                                     QStringLiteral("{nothing}"), path});
        EXPECT_EQ(1, failed.exitCode);
        EXPECT_EQ(QString(), failed.out);
        EXPECT_TRUE(failed.err.startsWith(QStringLiteral("sonara-rec: record: unknown source")))
            << failed.err.toStdString();
    }
    // volume --quiet sets without reporting.
    const ToolRun volume = Tool({QStringLiteral("volume"), QStringLiteral("--quiet"), QStringLiteral("--source"),
                                 QStringLiteral("2"), QStringLiteral("--set"), QStringLiteral("0.5")});
    EXPECT_EQ(0, volume.exitCode) << volume.err.toStdString();
    EXPECT_EQ(QString(), volume.out);
    EXPECT_EQ(QString(), volume.err);
}

} // namespace

namespace {

// --low-latency: the same recording in blocks of about 10 ms instead of
// about 200 ms, on one continuous time line; the summary says which.
TEST(ToolRecordThreads, LowLatencyRecordsTheSameInShortBlocks)
{
    QTemporaryDir dir;
    for (const bool lowLatency : {false, true}) {
        SCOPED_TRACE(lowLatency ? "--low-latency" : "usual");
        const QString path = dir.filePath(lowLatency ? QStringLiteral("low.wav") : QStringLiteral("usual.wav"));
        QStringList arguments{QStringLiteral("record"),    QStringLiteral("--json"),
                              QStringLiteral("--source"),  kMicrophone,
                              QStringLiteral("--seconds"), QStringLiteral("2")};
        if (lowLatency) {
            arguments << QStringLiteral("--low-latency");
        }
        const ToolRun run = Tool(arguments + QStringList{path});
        ASSERT_EQ(0, run.exitCode) << run.err.toStdString();
        const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_FALSE(lines.isEmpty());
        const QJsonObject done = QJsonDocument::fromJson(lines.last().toUtf8()).object();
        EXPECT_EQ(QStringLiteral("done"), done[QStringLiteral("event")].toString());
        EXPECT_EQ(lowLatency, done[QStringLiteral("lowLatency")].toBool(!lowLatency));
        EXPECT_EQ(88200, done[QStringLiteral("frames")].toInt());
        EXPECT_EQ(0, done[QStringLiteral("discontinuities")].toInt(-1));
        const int blocks = done[QStringLiteral("blocks")].toInt();
        if (lowLatency) {
            EXPECT_GE(blocks, 120) << "blocks of about 10 ms";
        } else {
            EXPECT_LE(blocks, 20) << "blocks of about 200 ms";
        }
        EXPECT_EQ(88200, ReadAudio(path).Frames());
    }
}

} // namespace
