// Text from outside (a machine file, the command line) as it may appear in
// one line of the tool's messages.
#pragma once

#include <QString>

namespace SonaraRec {

// `text` with every control character written as an escape (\n, \r, \t, or
// \u001b and the like), so that a message stays one line and a terminal
// takes nothing in it as a command.
QString Printable(const QString& text);

} // namespace SonaraRec
