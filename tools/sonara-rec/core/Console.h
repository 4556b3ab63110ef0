// Where the tool writes: results to stdout, problems and the live status
// line to stderr.
#pragma once

#include <QString>
#include <QTextStream>

namespace SonaraRec {

struct Console {
    QTextStream& out;
    QTextStream& err;
    bool statusLine = false; // stderr is a terminal: a live status line is shown

    // One line naming the problem, prefixed with the tool's name.
    void Error(const QString& text)
    {
        err << "sonara-rec: " << text << '\n';
        err.flush();
    }
};

} // namespace SonaraRec
