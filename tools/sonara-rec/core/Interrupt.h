// Ctrl-C (SIGINT) and SIGTERM as a Qt signal. The signal handler only writes
// one byte into a pipe, which is async-signal-safe; the Qt loop reads the
// pipe and emits Interrupted() on its own thread.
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

    bool IsInstalled() const { return notifier_ != nullptr; }

signals:
    void Interrupted();

private:
    void Drain();

    int fds_[2] = {-1, -1};
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace SonaraRec
