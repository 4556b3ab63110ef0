// sonara-rec: finds, records and controls the audio sources of a simulated
// machine through the library, as a media application would.
#include "Commands.h"

#include <QApplication>
#include <QTextStream>
#include <QtGlobal>

#include <glog/logging.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

// Qt's own notes (about the session's run-time directory and the like) are
// not the user's business unless asked for with --verbose.
void QtMessages(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtFatalMsg || SonaraRec::ShowDiagnostics()) {
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    }
    if (type == QtFatalMsg) {
        std::abort();
    }
}

} // namespace

int main(int argc, char** argv)
{
#ifndef _WIN32
    // A command-line tool: Qt runs without a display. (Windows has its own
    // windowing, and the library's hidden window needs it.)
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
#endif
    google::InitGoogleLogging(argv[0]);
    FLAGS_logtostderr = true;
    FLAGS_minloglevel = google::GLOG_FATAL;
    qInstallMessageHandler(QtMessages);
#ifdef SIGPIPE
    // A reader of the audio stream that goes away makes a write fail (and
    // the recording end with a message) rather than kill the tool. (Windows
    // has no such signal: there the write fails anyway.)
    std::signal(SIGPIPE, SIG_IGN);
#endif
#ifdef SIGXFSZ
    // Likewise a file that reaches the size limit: the write fails, and what
    // was recorded up to it is kept.
    std::signal(SIGXFSZ, SIG_IGN);
#endif

    QApplication app(argc, argv);
    // UTF-8 on every system (names need not be ASCII, and --json is UTF-8),
    // not the local code page that Windows would take.
    QTextStream out(stdout);
    QTextStream err(stderr);
    out.setCodec("UTF-8");
    err.setCodec("UTF-8");
    SonaraRec::Console console{out, err, isatty(STDERR_FILENO) != 0};
    const int result = SonaraRec::RunTool(QCoreApplication::arguments(), console);
    out.flush();
    err.flush();
    return result;
}
