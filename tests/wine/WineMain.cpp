// Entry point of the Windows test program: glog as a host would set it up.
// The tests run on the machine's real audio platform, so nothing is reset
// between them; each test enters COM itself.
#include <glog/logging.h>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    google::InitGoogleLogging(argv[0]);
    FLAGS_logtostderr = false;
    FLAGS_stderrthreshold = google::GLOG_FATAL;
    FLAGS_minloglevel = google::GLOG_INFO;
    return RUN_ALL_TESTS();
}
