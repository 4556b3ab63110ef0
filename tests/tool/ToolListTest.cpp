// sonara-rec list, on both platform paths, against the machine it simulated.
#include "ToolRun.h"

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <csignal>

namespace {

using namespace ToolTests;

// Checks the default machine twice: the JSON list against a table, row by row, and then a few
// phrases of the text form, so the two outputs cannot drift apart unnoticed.
TEST(ToolList, CoreAudioPathListsTheBuiltInMachine)
{
    const QJsonObject list = ListJson();
    const QJsonArray sources = list[QStringLiteral("sources")].toArray();
    // An assertion, not an expectation: the loop below indexes three rows, so any other count must
    // end the test here.
    ASSERT_EQ(3, sources.size());

    // Rows stand in the order the tool lists the sources, since the loop pairs row i with source
    // i. The speakers are listed as a source too, flagged as a loopback, and only they hold roles.
    const struct {
        QString uid;
        const char* name;
        QStringList flags;
        QStringList roles;
        const char* format; // type/rate/channels/bits of the machine's device format
    } expected[] = {
        {kSpeakers,
         "Speakers",
         {QStringLiteral("input"), QStringLiteral("output"), QStringLiteral("loopback")},
         {QStringLiteral("currentOutput"), QStringLiteral("initialOutput"), QStringLiteral("grabber")},
         "float/48000/2/32"},
        {kMicrophone, "Microphone", {QStringLiteral("input")}, {}, "float/48000/2/32"},
        {kLineIn, "Line In", {QStringLiteral("input")}, {}, "pcm/44100/1/16"},
    };
    // All three sources sit on device 0, so the position in the whole list and the item within the
    // device are the same number here. The mixer test below has a case where they part.
    for (int i = 0; i < 3; ++i) {
        const QJsonObject s = sources[i].toObject();
        EXPECT_EQ(i, s[QStringLiteral("position")].toInt());
        EXPECT_EQ(0, s[QStringLiteral("device")].toInt());
        EXPECT_EQ(i, s[QStringLiteral("item")].toInt());
        EXPECT_EQ(expected[i].uid, s[QStringLiteral("uid")].toString());
        EXPECT_EQ(QString::fromLatin1(expected[i].name), s[QStringLiteral("name")].toString());
        // Flags and roles are compared as whole lists: an extra entry, a missing one or another
        // order fails. The streamed index names the row.
        EXPECT_EQ(expected[i].flags, Strings(s[QStringLiteral("flags")])) << i;
        EXPECT_EQ(expected[i].roles, Strings(s[QStringLiteral("roles")])) << i;
        const QJsonObject f = s[QStringLiteral("format")].toObject();
        // Joining the four fields lets one comparison cover them all and print them together on
        // failure. Line In, for example, gives "pcm/44100/1/16".
        EXPECT_EQ(QString::fromLatin1(expected[i].format), QStringLiteral("%1/%2/%3/%4")
                                                               .arg(f[QStringLiteral("type")].toString())
                                                               .arg(f[QStringLiteral("rate")].toInt())
                                                               .arg(f[QStringLiteral("channels")].toInt())
                                                               .arg(f[QStringLiteral("bits")].toInt()))
            << i;
        EXPECT_TRUE(s[QStringLiteral("canRecord")].toBool()) << i;
    }
    EXPECT_TRUE(list[QStringLiteral("rejected")].toArray().isEmpty());

    // The text form says the same.
    const ToolRun text = Tool({QStringLiteral("list")});
    EXPECT_EQ(0, text.exitCode);
    // indexOf gives -1 when the phrase is absent, so "not -1" means "contains".
    EXPECT_NE(-1, text.out.indexOf(QStringLiteral("Sources (3):")));
    EXPECT_NE(-1, text.out.indexOf(QStringLiteral("roles    current output, initial output, grabber")));
    // Line In's row again, in words: 44100, 1 and 16 from "pcm/44100/1/16". One channel must read
    // as the singular "channel".
    EXPECT_NE(-1, text.out.indexOf(QStringLiteral("format   44100 Hz, 1 channel, 16-bit PCM")));
    EXPECT_NE(-1, text.out.indexOf(kLineIn));
}

TEST(ToolList, LegacyPathListsTheMixerLinesOfTheMachineFile)
{
    const QJsonObject list = ListJson({QStringLiteral("--machine"), Machines("winmm.json")});
    const QJsonArray sources = list[QStringLiteral("sources")].toArray();
    QStringList names;
    QStringList uids;
    QStringList grabbers;
    // One pass gathers names, uids and grabbers, so that each can be compared as a complete,
    // ordered list afterwards. The format must be present as an explicit null: a missing key reads
    // as undefined, which isNull() does not accept.
    for (const QJsonValue& v : sources) {
        const QJsonObject s = v.toObject();
        names << s[QStringLiteral("name")].toString();
        uids << s[QStringLiteral("uid")].toString();
        // A wave-in device reports a set of formats, not one.
        EXPECT_TRUE(s[QStringLiteral("format")].isNull()) << s[QStringLiteral("name")].toString().toStdString();
        // The mix flag is checked only on sources with the grabber role. The comparison of the
        // grabbers list below proves that this branch ran, and for one source only.
        if (Strings(s[QStringLiteral("roles")]).contains(QStringLiteral("grabber"))) {
            grabbers << s[QStringLiteral("name")].toString();
            EXPECT_TRUE(Strings(s[QStringLiteral("flags")]).contains(QStringLiteral("waveOutMix")));
        }
    }
    EXPECT_EQ((QStringList{QStringLiteral("Microphone (HD Audio)"), QStringLiteral("Line In (HD Audio)"),
                           QStringLiteral("Stereo Mix (HD Audio)"), QStringLiteral("Microphone (USB Microphone)")}),
              names);
    // Source s of the recording destination has line id (s + 1) << 16.
    EXPECT_EQ((QStringList{QStringLiteral("HD Audio / 65536"), QStringLiteral("HD Audio / 131072"),
                           QStringLiteral("HD Audio / 196608"), QStringLiteral("USB Microphone / 65536")}),
              uids);
    // Exactly one source may be the grabber, though two devices are listed.
    EXPECT_EQ(QStringList{QStringLiteral("Stereo Mix (HD Audio)")}, grabbers);
    // The fourth source is the first of the second device: position 3, but device 1 and item 0.
    // Its line id starts over as well, (0 + 1) << 16 = 65536, so the device name is what tells its
    // uid from that of the first microphone.
    EXPECT_EQ(1, sources[3].toObject()[QStringLiteral("device")].toInt());
    EXPECT_EQ(0, sources[3].toObject()[QStringLiteral("item")].toInt());

    // What each device accepts, as the machine file gives its formats.
    QStringList usb;
    // Keeps the order of the array, so the comparison below also fixes the order in which the
    // formats are reported.
    for (const QJsonValue& v : sources[3].toObject()[QStringLiteral("accepts")].toArray()) {
        const QJsonObject f = v.toObject();
        usb << QStringLiteral("%1/%2/%3/%4")
                   .arg(f[QStringLiteral("type")].toString())
                   .arg(f[QStringLiteral("rate")].toInt())
                   .arg(f[QStringLiteral("channels")].toInt())
                   .arg(f[QStringLiteral("bits")].toInt());
    }
    EXPECT_EQ((QStringList{QStringLiteral("pcm/11025/1/16"), QStringLiteral("pcm/22050/1/16"),
                           QStringLiteral("pcm/44100/1/16"), QStringLiteral("pcm/48000/1/16")}),
              usb);
    // The text form shortens the same four formats to rate/channels and states the shared 16-bit
    // PCM once at the end: "pcm/11025/1/16" becomes "11025/1".
    const ToolRun text = Tool({QStringLiteral("--machine"), Machines("winmm.json"), QStringLiteral("list")});
    EXPECT_NE(-1, text.out.indexOf(QStringLiteral("accepts  11025/1 22050/1 44100/1 48000/1 (Hz/channels, 16-bit PCM)")))
        << text.out.toStdString();
}

// A source that cannot be used must leave the main list yet still be reported, with its uid, name
// and reasons, in both output forms.
TEST(ToolList, RejectedSourcesComeWithTheirErrorKinds)
{
    // The engine of "Picky Mic" does not take its own device format.
    const QJsonObject list = ListJson({QStringLiteral("--machine"), Fixture("rejected-format.json")});
    const QJsonArray sources = list[QStringLiteral("sources")].toArray();
    // Only the good source counts here; the picky one must not appear in both lists.
    ASSERT_EQ(1, sources.size());
    EXPECT_EQ(QStringLiteral("Good Mic"), sources[0].toObject()[QStringLiteral("name")].toString());
    const QJsonArray rejected = list[QStringLiteral("rejected")].toArray();
    ASSERT_EQ(1, rejected.size());
    const QJsonObject picky = rejected[0].toObject();
    EXPECT_EQ(QStringLiteral("{0.0.1.00000000}.{picky}"), picky[QStringLiteral("uid")].toString());
    EXPECT_EQ(QStringLiteral("Picky Mic"), picky[QStringLiteral("name")].toString());
    // The whole list is compared, so a second error kind beside this one would fail too.
    EXPECT_EQ(QStringList{QStringLiteral("UnsupportedFormat")}, Strings(picky[QStringLiteral("errors")]));

    const ToolRun text = Tool({QStringLiteral("--machine"), Fixture("rejected-format.json"), QStringLiteral("list")});
    // The line breaks are part of the match: the name must follow the heading directly, indented
    // by two spaces, and end its line.
    EXPECT_NE(-1, text.out.indexOf(QStringLiteral("Rejected sources (1):\n  Picky Mic\n"))) << text.out.toStdString();
    EXPECT_NE(-1, text.out.indexOf(QStringLiteral("errors   UnsupportedFormat")));
}

} // namespace
