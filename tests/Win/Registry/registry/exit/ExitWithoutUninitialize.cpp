// A host that builds the device manager and returns from main without
// Uninitialize(): the manager is then destroyed by the library's cleanup
// at exit, after main's objects and the thread's own are gone.
//   exit_without_uninitialize coreaudio|legacy [changed]
// "changed" lets one device change be handled before returning.
#include <Quorvex/Sonara/AudioDeviceManager.h>

#include <WinSim/CoreAudio.h>
#include <WinSim/System.h>
#include <WinSim/User.h>
#include <WinSim/WinMM.h>
#include <winsim/dbt.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <glog/logging.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (argc < 2 || (std::strcmp(argv[1], "coreaudio") != 0 && std::strcmp(argv[1], "legacy") != 0)) {
        std::fputs("usage: exit_without_uninitialize coreaudio|legacy [changed]\n", stderr);
        return 2;
    }
    const bool legacy = std::strcmp(argv[1], "legacy") == 0;
    const bool changed = argc > 2 && std::strcmp(argv[2], "changed") == 0;
    google::InitGoogleLogging(argv[0]);
    QApplication app(argc, argv);
    if (legacy) {
        WinSim::SetOsVersion(5, 1, 2600);
        WinSim::AddDemoWinMM();
    } else {
        WinSim::AddDemoCoreAudio();
    }

    Quorvex::Sonara::AudioDeviceManager& manager = Quorvex::Sonara::AudioDeviceManager::Instance();
    const std::size_t before = manager.GetDevices().size();
    if (changed) {
        if (!legacy) {
            WinSim::AddCaptureEndpoint("{0.0.1.00000000}.{exit-test}");
        }
        WinSim::BroadcastDeviceChange(DBT_DEVNODES_CHANGED);
        QEventLoop loop;
        QTimer::singleShot(600, &loop, &QEventLoop::quit);
        loop.exec();
    }
    std::printf("devices %zu\n", before);
    return before > 0 ? 0 : 3;
}
