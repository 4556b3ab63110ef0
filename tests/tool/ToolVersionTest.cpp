// sonara-rec --version: the version of the library it runs on.
#include "ToolRun.h"

#include <Quorvex/Sonara/Version.h>

namespace {

using namespace ToolTests;

TEST(ToolVersion, PrintsTheLibrarysVersionAndNothingElse)
{
    // The option is tried alone and after a command, where it must still win over running that
    // command.
    for (const QStringList& arguments :
         {QStringList{QStringLiteral("--version")}, QStringList{QStringLiteral("list"), QStringLiteral("--version")}}) {
        const ToolRun run = Tool(arguments);
        const std::string line = arguments.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(0, run.exitCode) << line;
        // Comparing the whole output, line end included, is what shows that nothing else was
        // printed.
        EXPECT_EQ(QStringLiteral("sonara-rec " SONARA_VERSION_STRING "\n"), run.out) << line;
        EXPECT_TRUE(run.err.isEmpty()) << line << ": " << run.err.toStdString();
    }
}

} // namespace
