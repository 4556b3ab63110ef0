// A host that returns from main without Uninitialize() leaves the manager
// to the library's cleanup at exit; the process must still end cleanly (in
// the sanitizer builds, without a report).
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <string>

namespace {

TEST(ExitWithoutUninitialize, ProcessEndsCleanly)
{
    struct Case {
        const char* path;
        bool changed; // a device change is handled before main returns
    };
    for (const Case& c :
         {Case{"coreaudio", false}, Case{"legacy", false}, Case{"coreaudio", true}, Case{"legacy", true}}) {
        SCOPED_TRACE(std::string(c.path) + (c.changed ? " after a change" : ""));
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(env);
        QStringList arguments{QString::fromLatin1(c.path)};
        if (c.changed) {
            arguments << QStringLiteral("changed");
        }
        process.start(QStringLiteral(SONARA_EXIT_PROGRAM), arguments);
        ASSERT_TRUE(process.waitForStarted());
        if (!process.waitForFinished(60000)) {
            process.kill();
            process.waitForFinished();
            FAIL() << "the program did not end";
        }
        const std::string out = process.readAllStandardOutput().toStdString();
        const std::string err = process.readAllStandardError().toStdString();
        EXPECT_EQ(QProcess::NormalExit, process.exitStatus()) << err;
        EXPECT_EQ(0, process.exitCode()) << err;
        EXPECT_EQ(0u, out.find("devices ")) << out;
        EXPECT_EQ(std::string::npos, err.find("Sanitizer")) << err;
        EXPECT_EQ(std::string::npos, err.find("runtime error")) << err;
    }
}

} // namespace
