// A host of Sonara in one file: lists the machine's audio sources, then
// records one second of the system sound.
#include <Quorvex/Core/CoInitializer.h>
#include <Quorvex/Sonara/AudioDeviceManager.h>
#include <Quorvex/Sonara/AudioReader.h>
#include <Quorvex/Sonara/Version.h>
#include <Quorvex/Time/IChronometer.h>

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <memory>

#include "SimulatedMachine.h"

namespace {

// The host's clock for the blocks' time stamps: microseconds.
class SteadyClock : public Quorvex::Time::IChronometer {
public:
    std::int64_t GetTime() const override
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start_).count();
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

} // namespace

int main(int argc, char** argv)
{
    using namespace Quorvex::Sonara;

    // The library's change listener is a widget: the thread that first uses
    // the manager runs a Qt application, and is in COM like any host thread.
    QApplication app(argc, argv);
    SetUpSimulatedMachine();
    const Quorvex::Core::CoInitializer com;

    std::printf("Sonara %s (built against %s)\n", GetVersion(), SONARA_VERSION_STRING);
    AudioDeviceManager& manager = AudioDeviceManager::Instance();
    for (const AudioDeviceInfo& device : manager.GetDevices()) {
        std::printf("source  %s  %s\n", device.uid.c_str(), device.name.c_str());
    }

    int result = 1;
    const AudioDeviceInfo grabber = manager.GetGrabber();
    const std::shared_ptr<AudioReader> reader =
        grabber.IsNull() ? nullptr : manager.CreateReader(grabber, Stereo44100, std::make_shared<SteadyClock>());
    if (reader) {
        const int rate = reader->GetMetrics().sampleRate;
        std::int64_t frames = 0;
        reader->Start();
        while (frames < rate) {
            const auto block = reader->Read();
            if (!block) {
                break;
            }
            frames += block->GetFrameCount();
        }
        reader->Stop();
        std::printf("recorded %lld frames at %d Hz from %s\n", static_cast<long long>(frames), rate,
                    grabber.name.c_str());
        result = frames >= rate ? 0 : 1;
    } else {
        std::printf("cannot record the system sound\n");
    }
    AudioDeviceManager::Uninitialize();
    return result;
}
