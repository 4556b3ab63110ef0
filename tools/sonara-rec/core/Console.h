// Where the tool writes: results to stdout, problems and the live status
// line to stderr.
#pragma once

#include "Printable.h"

#include <QString>
#include <QTextStream>

namespace SonaraRec {

struct Console {
    QTextStream& out;
    QTextStream& err;
    bool statusLine = false; // stderr is a terminal: a live status line is shown

    // One line naming the problem, prefixed with the tool's name; whatever
    // the text quotes from outside cannot break it.
    void Error(const QString& text)
    {
        err << "sonara-rec: " << Printable(text) << '\n';
        err.flush();
    }
};

} // namespace SonaraRec
