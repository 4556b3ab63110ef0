// Ctrl-C (SIGINT) and SIGTERM as a Qt signal. The signal handler only writes
// one byte into a pipe, which is async-signal-safe; the Qt loop reads the
// pipe and emits Interrupted() on its own thread. (Windows: win/Interrupt.cpp.)
#pragma once

#include <QObject>

class QSocketNotifier;

namespace SonaraRec {

class Interrupt : public QObject {
    Q_OBJECT
public:
    // One at a time: the handler writes to the pipe of the live instance.
    explicit Interrupt(QObject* parent = nullptr);
    ~Interrupt() override;

    bool IsInstalled() const { return m_installed; }

signals:
    void Interrupted();

private:
    void Drain();

    int m_fds[2] = {-1, -1};
    QSocketNotifier* m_notifier = nullptr;
    bool m_installed = false;
};

} // namespace SonaraRec
