// Ctrl-C reaches the Qt loop as a signal of the Interrupt object.
#include "Interrupt.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <csignal>

namespace {

int Spin(const int& count, int wanted)
{
    QElapsedTimer clock;
    clock.start();
    while (count < wanted && clock.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return count;
}

TEST(Interrupt, SignalsBecomeOneQtSignalEachTimeTheLoopRuns)
{
    SonaraRec::Interrupt interrupt;
    ASSERT_TRUE(interrupt.IsInstalled());
    int count = 0;
    QObject::connect(&interrupt, &SonaraRec::Interrupt::Interrupted, [&] { ++count; });

    ASSERT_EQ(0, std::raise(SIGINT));
    EXPECT_EQ(1, Spin(count, 1));
    // Two signals before the loop looks again come as one.
    ASSERT_EQ(0, std::raise(SIGTERM));
    ASSERT_EQ(0, std::raise(SIGINT));
    EXPECT_EQ(2, Spin(count, 2));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(2, count);
}

} // namespace
