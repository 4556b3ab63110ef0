// Records one source into a 16-bit WAV file.
//
//   record_wav OUT.wav [SECONDS] [SOURCE]
//
// SECONDS of audio (default 3); SOURCE is a position in the list or a uid
// (default: the current input, else the first source that can be recorded).
#include "common/ExampleSupport.h"

#include <Quorvex/Core/CoInitializer.h>
#include <Quorvex/Sonara/AudioDeviceManager.h>
#include <Quorvex/Sonara/AudioReader.h>

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

using namespace Quorvex::Sonara;

namespace {

AudioDeviceInfo FindSource(AudioDeviceManager& manager, const std::string& wanted)
{
    const std::vector<AudioDeviceInfo> devices = manager.GetDevices();
    if (wanted.empty()) {
        AudioDeviceInfo input = manager.GetCurrentInput();
        for (std::size_t i = 0; input.IsNull() && i < devices.size(); ++i) {
            input = manager.CanRecord(devices[i]) ? devices[i] : input;
        }
        return input;
    }
    if (wanted.size() < 9 && wanted.find_first_not_of("0123456789") == std::string::npos) {
        const auto position = std::stoul(wanted);
        return position < devices.size() ? devices[position] : AudioDeviceInfo::nullDevice;
    }
    return manager.FindDeviceByUid(wanted);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const Quorvex::Core::CoInitializer com;
    if (argc < 2) {
        std::fprintf(stderr, "usage: record_wav OUT.wav [SECONDS] [SOURCE]\n");
        return 2;
    }
    const double seconds = argc > 2 ? std::atof(argv[2]) : 3.0;

    AudioDeviceManager& manager = AudioDeviceManager::Instance();
    const AudioDeviceInfo source = FindSource(manager, argc > 3 ? argv[3] : "");
    const std::shared_ptr<AudioReader> reader =
        source.IsNull() ? nullptr : manager.CreateReader(source, Stereo44100, std::make_shared<Example::SteadyClock>());
    if (!reader) {
        std::fprintf(stderr, "no source to record\n");
        return 1;
    }
    const AudioMetrics& metrics = reader->GetMetrics();
    Example::WavFile wav(argv[1], metrics.sampleRate, metrics.channels);
    if (!wav.IsOpen()) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }

    const auto target = static_cast<std::int64_t>(seconds * metrics.sampleRate);
    reader->Start();
    while (wav.Frames() < target) {
        // Device changes reach the manager through this thread's event loop.
        QCoreApplication::processEvents();
        const boost::intrusive_ptr<Quorvex::Proc::IDataAudio> block = reader->Read();
        if (!block) {
            break; // the source could not be started
        }
        wav.Write(*block, target - wav.Frames());
    }
    reader->Stop();
    const bool written = wav.Close();
    std::printf("recorded %lld frames at %d Hz from %s into %s\n", static_cast<long long>(wav.Frames()),
                metrics.sampleRate, source.name.c_str(), argv[1]);
    AudioDeviceManager::Uninitialize();
    return written && wav.Frames() == target ? 0 : 1;
}
