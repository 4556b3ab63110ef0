// Runs the calling thread's Qt event loop for a while, so that timers and
// queued calls (the hidden windows' messages among them) are delivered.
#pragma once

#include <QEventLoop>
#include <QTimer>

#include <functional>

namespace testsupport {

// Runs the loop for `ms` milliseconds.
inline void RunEventsFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the loop until `done` holds (checked every 10 ms) or `timeoutMs` has
// passed; returns whether it holds.
inline bool RunEventsUntil(const std::function<bool()>& done, int timeoutMs)
{
    if (done()) {
        return true;
    }
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) {
            loop.quit();
        }
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    poll.start(10);
    loop.exec();
    return done();
}

} // namespace testsupport
