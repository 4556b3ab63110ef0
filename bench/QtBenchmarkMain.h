// The main of a benchmark program that runs the library as a host would: a
// Qt application (offscreen) for the registry's listener, COM on the main
// thread, and glog initialised with nothing written out.
#pragma once

#include <Quorvex/Sonara/AudioDeviceManager.h>

#include <WinSim/Control.h>

#include <winsim/combaseapi.h>

#include <QApplication>
#include <benchmark/benchmark.h>
#include <glog/logging.h>

#include <cstdlib>

inline int RunQtBenchmarks(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    google::InitGoogleLogging(argv[0]);
    FLAGS_logtostderr = false;
    FLAGS_stderrthreshold = google::GLOG_FATAL;
    for (int severity = google::GLOG_INFO; severity < google::NUM_SEVERITIES; ++severity) {
        google::SetLogDestination(severity, ""); // no log files
    }
    QApplication app(argc, argv);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Quorvex::Sonara::AudioDeviceManager::Uninitialize();
    WinSim::Reset();
    CoUninitialize();
    return 0;
}
