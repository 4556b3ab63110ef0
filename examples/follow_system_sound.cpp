// Records the system sound into a 16-bit WAV file, following the default
// output when another one takes its place and taking a source up again when
// it comes back after an unplug: one continuous recording, silence in between.
//
//   follow_system_sound OUT.wav [SECONDS]      (default 10)
#include "common/ExampleSupport.h"

#include <Quorvex/Core/CoInitializer.h>
#include <Quorvex/Sonara/AudioDeviceManager.h>
#include <Quorvex/Sonara/AudioReader.h>

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace Quorvex::Sonara;

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const Quorvex::Core::CoInitializer com;
    if (argc < 2) {
        std::fprintf(stderr, "usage: follow_system_sound OUT.wav [SECONDS]\n");
        return 2;
    }
    const double seconds = argc > 2 ? std::atof(argv[2]) : 10.0;

    AudioDeviceManager& manager = AudioDeviceManager::Instance();
    const AudioDeviceInfo systemSound = manager.GetGrabber();
    AudioReaderOptions options;
    options.followDefaultOutput = true;
    options.resumeWhenSourceReturns = true;
    const std::shared_ptr<AudioReader> reader =
        systemSound.IsNull()
            ? nullptr
            : manager.CreateReader(systemSound, Stereo48000, std::make_shared<Example::SteadyClock>(), options);
    if (!reader) {
        std::fprintf(stderr, "the system sound cannot be recorded here\n");
        return 1;
    }
    std::printf("recording the system sound of %s\n", systemSound.name.c_str());
    const AudioMetrics& metrics = reader->GetMetrics();
    Example::WavFile wav(argv[1], metrics.sampleRate, metrics.channels);
    const auto target = static_cast<std::int64_t>(seconds * metrics.sampleRate);

    AudioReader::SourceHistory seen;
    reader->Start();
    while (wav.IsOpen() && wav.Frames() < target) {
        QCoreApplication::processEvents(); // device changes arrive through the event loop
        const boost::intrusive_ptr<Quorvex::Proc::IDataAudio> block = reader->Read();
        if (!block) {
            break;
        }
        wav.Write(*block, target - wav.Frames());
        // What happened to the source since the last block.
        const AudioReader::SourceHistory now = reader->GetSourceHistory();
        const double at = static_cast<double>(wav.Frames()) / metrics.sampleRate;
        if (now.lost != seen.lost) {
            std::printf("%.1f s: the source went away\n", at);
        }
        if (now.resumed != seen.resumed) {
            std::printf("%.1f s: the source is back\n", at);
        }
        if (now.followed != seen.followed) {
            std::printf("%.1f s: moved to %s\n", at, manager.GetGrabber().name.c_str());
        }
        seen = now;
    }
    reader->Stop();
    const bool written = wav.Close();
    std::printf("recorded %lld frames at %d Hz; lost %u, resumed %u, moved %u times\n",
                static_cast<long long>(wav.Frames()), metrics.sampleRate, seen.lost, seen.resumed, seen.followed);
    AudioDeviceManager::Uninitialize();
    return written && wav.Frames() == target ? 0 : 1;
}
