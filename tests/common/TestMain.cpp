// The entry point of every test program: Qt without a display, glog as a host
// would set it up, and a fresh simulated machine before each test.
#include <WinSim/Control.h>

#include <QApplication>
#include <glog/logging.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class FreshMachine : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override { WinSim::Reset(); }
    void OnTestEnd(const testing::TestInfo&) override { WinSim::Reset(); }
};

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    testing::InitGoogleTest(&argc, argv);
    google::InitGoogleLogging(argv[0]);
    FLAGS_logtostderr = false;
    FLAGS_stderrthreshold = google::GLOG_FATAL;
    FLAGS_minloglevel = google::GLOG_INFO;
    QApplication app(argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new FreshMachine);
    return RUN_ALL_TESTS();
}
