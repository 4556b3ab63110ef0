// Where the tool writes: results to stdout, problems and the live status
// line to stderr.
#pragma once

#include "Printable.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QTextStream>

namespace SonaraRec {

struct Console {
    QTextStream& out;
    QTextStream& err;
    bool statusLine = false; // stderr is a terminal: a live status line is shown
    bool json = false;       // --json: errors too are JSON, one object a line

    // One line naming the problem, prefixed with the tool's name; whatever
    // the text quotes from outside cannot break it. With --json, the object
    // {"error": TEXT, "exit": EXIT} on one line instead.
    void Error(const QString& text, int exit = 1)
    {
        if (json) {
            QJsonObject o;
            o[QStringLiteral("error")] = text;
            o[QStringLiteral("exit")] = exit;
            err << QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)) << '\n';
        } else {
            err << "sonara-rec: " << Printable(text) << '\n';
        }
        err.flush();
    }
};

} // namespace SonaraRec
