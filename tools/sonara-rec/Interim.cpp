// Commands whose library side is still being built.
#include "Commands.h"

namespace SonaraRec {

int RunRecord(const Options&, Console& console, Timeline&)
{
    console.Error(QStringLiteral("record: this build of the library cannot make readers yet"));
    return kExitFailure;
}

} // namespace SonaraRec
