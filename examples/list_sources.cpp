// Lists the machine's audio sources with their roles and formats, then tells
// of every change of the list for a few seconds.
//
//   list_sources [SECONDS]      watches for SECONDS (default 5), 0: lists only
#include <Quorvex/Core/CoInitializer.h>
#include <Quorvex/Sonara/AudioDeviceManager.h>

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace Quorvex::Sonara;

namespace {

std::string Describe(const AudioDeviceFormat& known)
{
    if (known.IsEmpty()) {
        return "format not known";
    }
    std::string text = known.kind == AudioDeviceFormat::Kind::SharedMode ? "shared mode" : "accepts";
    for (const AudioFormat& f : known.formats) {
        text += " " + std::to_string(f.sampleRate) + " Hz/" + std::to_string(f.channels) + " ch/" +
                std::to_string(f.bitsPerSample) +
                (f.sampleType == AudioFormat::SampleType::Float ? "-bit float" : "-bit");
    }
    return text;
}

void Print(const AudioDeviceManager& manager, const AudioDeviceInfo& device, const char* prefix)
{
    std::printf("%s%s  %s%s\n", prefix, device.name.c_str(), device.uid.c_str(),
                device.IsGrabber() ? "  [system sound]" : "");
    std::printf("      %s\n", Describe(manager.GetDeviceFormat(device)).c_str());
}

// Told of each change on the application's thread, as the manager sees it.
class Watcher : public IAudioDeviceManagerObserver {
public:
    void OnDevicesChanged(const std::vector<AudioDeviceInfo>& previous) override
    {
        std::printf("changed: %zu sources before, %zu now\n", previous.size(),
                    AudioDeviceManager::Instance().GetDevices().size());
    }
    void OnDeviceAdded(const AudioDeviceInfo& device) override
    {
        Print(AudioDeviceManager::Instance(), device, "added: ");
    }
    void OnDeviceRemoved(const AudioDeviceInfo& device) override
    {
        std::printf("removed: %s  %s\n", device.name.c_str(), device.uid.c_str());
    }
};

} // namespace

int main(int argc, char** argv)
{
    // The manager's change listener needs a Qt application on this thread,
    // and the thread is in COM, as any thread that calls the library.
    QApplication app(argc, argv);
    const Quorvex::Core::CoInitializer com;
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;

    AudioDeviceManager& manager = AudioDeviceManager::Instance();
    const std::vector<AudioDeviceInfo> devices = manager.GetDevices();
    std::printf("%zu sources\n", devices.size());
    for (std::size_t i = 0; i < devices.size(); ++i) {
        Print(manager, devices[i], (std::to_string(i) + ": ").c_str());
    }
    for (const auto& rejected : manager.GetDevicesErrors()) {
        std::printf("rejected: %s (%zu problems)\n", rejected.first.name.c_str(), rejected.second.size());
    }

    Watcher watcher;
    manager.RegisterEventHandler(&watcher);
    QTimer::singleShot(static_cast<int>(seconds * 1000), &app, &QCoreApplication::quit);
    app.exec();
    manager.UnregisterEventHandler(&watcher);
    AudioDeviceManager::Uninitialize();
    std::printf("done\n");
    return 0;
}
