// sonara-rec record on machines whose devices change while it records: a
// source that comes back is recorded again, the system sound moves with the
// default output, and --no-resume keeps the old behaviour.
#include "ToolRun.h"

#include <QTemporaryDir>

namespace {

using namespace ToolTests;

// A stretch of the file and what it carries: a tone, or silence (0 Hz).
struct Stretch {
    double from;
    double to;
    double hz;
};

TEST(ToolResumeThreads, ChangingDevicesAreFollowedUnlessTurnedOff)
{
    QTemporaryDir dir;
    const QString microphone = QStringLiteral("{0.0.1.00000000}.{e1b2c3d4-0a1b-4c2d-8e3f-405162738495}");
    // Machine time runs a little ahead of file time: the file starts with the
    // first block read. The machine files' timelines: the microphone goes
    // at 2 s and is back at 4 s, the headphones (880 Hz) become the default
    // output at 5 s, in place of the speakers (440 Hz); on the legacy machine
    // the USB microphone goes at 2 s and is back at 4 s.
    const struct {
        const char* name;
        const char* machine;
        QString source; // empty: the grabber, the system sound
        bool resume;
        double seconds;
        std::vector<Stretch> stretches;
        const char* summary;
    } cases[] = {
        {"microphone",
         "coreaudio.json",
         microphone,
         true,
         7.0,
         {{0.3, 1.4, 1000.0}, {2.4, 3.5, 0.0}, {5.0, 6.9, 1000.0}},
         "source: lost 1 time, resumed 1 time, moved to a new default output 0 times"},
        {"microphone, --no-resume",
         "coreaudio.json",
         microphone,
         false,
         7.0,
         {{0.3, 1.4, 1000.0}, {2.4, 6.9, 0.0}},
         "source: lost 1 time, resumed 0 times, moved to a new default output 0 times (--no-resume)"},
        {"system sound",
         "coreaudio.json",
         QString(),
         true,
         8.0,
         {{0.3, 4.3, 440.0}, {6.0, 7.9, 880.0}},
         "source: lost 0 times, resumed 0 times, moved to a new default output 1 time"},
        // The speakers stop being the system sound: to the old behaviour, its
        // source is gone.
        {"system sound, --no-resume",
         "coreaudio.json",
         QString(),
         false,
         8.0,
         {{0.3, 4.3, 440.0}, {6.5, 7.9, 0.0}},
         "source: lost 1 time, resumed 0 times, moved to a new default output 0 times (--no-resume)"},
        {"legacy microphone",
         "winmm.json",
         QStringLiteral("USB Microphone / 65536"),
         true,
         6.0,
         {{0.3, 1.4, 1000.0}, {2.4, 3.5, 0.0}, {5.0, 5.9, 1000.0}},
         "source: lost 1 time, resumed 1 time, moved to a new default output 0 times"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("take%1.wav").arg(n++));
        QStringList arguments{QStringLiteral("--machine"), Machines(c.machine),         QStringLiteral("record"),
                              QStringLiteral("--quality"), QStringLiteral("Mono22050"), QStringLiteral("--seconds"),
                              QString::number(c.seconds)};
        if (!c.source.isEmpty()) {
            arguments << QStringLiteral("--source") << c.source;
        }
        if (!c.resume) {
            arguments << QStringLiteral("--no-resume");
        }
        const ToolRun run = Tool(arguments + QStringList{path});
        ASSERT_EQ(0, run.exitCode) << run.err.toStdString();
        EXPECT_NE(-1, run.out.indexOf(QStringLiteral("time stamps: continuous"))) << run.out.toStdString();
        EXPECT_NE(-1, run.out.indexOf(QString::fromLatin1(c.summary))) << run.out.toStdString();

        const Audio audio = ReadAudio(path);
        EXPECT_NEAR(c.seconds, static_cast<double>(audio.Frames()) / 22050, 0.25);
        for (const Stretch& stretch : c.stretches) {
            const std::vector<std::int16_t> part = audio.Channel0(stretch.from, stretch.to);
            ASSERT_FALSE(part.empty());
            if (stretch.hz == 0.0) {
                EXPECT_TRUE(testsupport::IsSilent(part)) << "silence from " << stretch.from << " s";
            } else {
                EXPECT_NEAR(stretch.hz, testsupport::ToneFrequency(part, 1, 0, 22050), 1.0)
                    << "from " << stretch.from << " s";
                EXPECT_GT(testsupport::Peak(part), 0.2) << "from " << stretch.from << " s";
            }
        }
    }
}

// The system sound while nothing plays, other devices changing meanwhile:
// nothing was lost, so nothing is resumed, and the stream that stayed open
// carries what plays once something does.
TEST(ToolResumeThreads, QuietSystemSoundIsNotResumedWhenOtherDevicesChange)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("quiet.wav"));
    const ToolRun run = Tool({QStringLiteral("--machine"), Fixture("quiet-speakers.json"), QStringLiteral("record"),
                              QStringLiteral("--quality"), QStringLiteral("Mono22050"), QStringLiteral("--seconds"),
                              QStringLiteral("7"), path});
    ASSERT_EQ(0, run.exitCode) << run.err.toStdString();
    EXPECT_NE(-1, run.out.indexOf(QStringLiteral("time stamps: continuous"))) << run.out.toStdString();
    EXPECT_NE(-1, run.out.indexOf(
                      QStringLiteral("source: lost 0 times, resumed 0 times, moved to a new default output 0 times")))
        << run.out.toStdString();

    const Audio audio = ReadAudio(path);
    EXPECT_NEAR(7.0, static_cast<double>(audio.Frames()) / 22050, 0.25);
    EXPECT_TRUE(testsupport::IsSilent(audio.Channel0(0.3, 4.5)));
    const std::vector<std::int16_t> playing = audio.Channel0(5.8, 6.9);
    ASSERT_FALSE(playing.empty());
    EXPECT_NEAR(440.0, testsupport::ToneFrequency(playing, 1, 0, 22050), 1.0);
    EXPECT_GT(testsupport::Peak(playing), 0.2);
}

} // namespace
