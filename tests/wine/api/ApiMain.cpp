// Entry point of the Windows test program of the library's public API: a Qt
// application on the main thread, as in a host, with glog set up by the
// host. The manager is built on this thread by the first test that needs it
// and destroyed at the end.
#include <Quorvex/Sonara/AudioDeviceManager.h>

#include <QApplication>

#include <glog/logging.h>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    google::InitGoogleLogging(argv[0]);
    FLAGS_logtostderr = false;
    FLAGS_stderrthreshold = google::GLOG_FATAL;
    FLAGS_minloglevel = google::GLOG_INFO;
    QApplication app(argc, argv);
    const int result = RUN_ALL_TESTS();
    Quorvex::Sonara::AudioDeviceManager::Uninitialize();
    return result;
}
