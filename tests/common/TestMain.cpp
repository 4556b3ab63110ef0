// The entry point of every test program: Qt without a display, glog as a host
// would set it up, and a fresh simulated machine before each test.
#include <WinSim/Control.h>

#include <QApplication>
#include <glog/logging.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

class FreshMachine : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override { WinSim::Reset(); }
    void OnTestEnd(const testing::TestInfo& test) override
    {
        for (const auto& fault : WinSim::FaultsNeverTaken()) {
            ADD_FAILURE() << test.test_suite_name() << "." << test.name() << ": the injected failure of " << fault
                          << " was never taken";
        }
        WinSim::Reset();
    }
};

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    testing::InitGoogleTest(&argc, argv);
    // CTest lists the cases of every program before it runs them.
    if (GTEST_FLAG_GET(list_tests)) {
        return RUN_ALL_TESTS();
    }
    google::InitGoogleLogging(argv[0]);
    FLAGS_logtostderr = false;
    FLAGS_stderrthreshold = google::GLOG_FATAL;
    FLAGS_minloglevel = google::GLOG_INFO;
    QApplication app(argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new FreshMachine);
    const int result = RUN_ALL_TESTS();
    // A run that selected no case tested nothing: a filter that matches no
    // name must not pass for a green run.
    if (result == 0 && testing::UnitTest::GetInstance()->test_to_run_count() == 0) {
        std::fprintf(stderr, "No test case was selected to run.\n");
        return 1;
    }
    return result;
}
