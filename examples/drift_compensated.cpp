// Records one source with its clock drift compensated: the device's clock runs
// a little fast or slow, and the reader stretches or squeezes the audio so
// that the recording stays on the host's clock. Prints the drift it measured.
//
//   drift_compensated OUT.wav [SECONDS] [UID]
//
// SECONDS of audio (default 10); UID names the source (default: the current
// input, else the first source that can be recorded).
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
        std::fprintf(stderr, "usage: drift_compensated OUT.wav [SECONDS] [UID]\n");
        return 2;
    }
    const double seconds = argc > 2 ? std::atof(argv[2]) : 10.0;

    AudioDeviceManager& manager = AudioDeviceManager::Instance();
    AudioDeviceInfo source = argc > 3 ? manager.FindDeviceByUid(argv[3]) : manager.GetCurrentInput();
    for (const AudioDeviceInfo& device : manager.GetDevices()) {
        source = argc <= 3 && source.IsNull() && manager.CanRecord(device) ? device : source;
    }
    AudioReaderOptions options;
    options.compensateClockDrift = true;
    // The reader's capture thread reads the clock too: SteadyClock answers
    // from any thread.
    const std::shared_ptr<AudioReader> reader =
        source.IsNull() ? nullptr
                        : manager.CreateReader(source, Mono48000, std::make_shared<Example::SteadyClock>(), options);
    if (!reader) {
        std::fprintf(stderr, "no source to record\n");
        return 1;
    }
    const AudioMetrics& metrics = reader->GetMetrics();
    Example::WavFile wav(argv[1], metrics.sampleRate, metrics.channels);
    const auto target = static_cast<std::int64_t>(seconds * metrics.sampleRate);

    reader->Start();
    std::int64_t reported = 0;
    while (wav.IsOpen() && wav.Frames() < target) {
        QCoreApplication::processEvents();
        const boost::intrusive_ptr<Quorvex::Proc::IDataAudio> block = reader->Read();
        if (!block) {
            break;
        }
        wav.Write(*block, target - wav.Frames());
        if (wav.Frames() - reported >= metrics.sampleRate) { // once a second of audio
            reported = wav.Frames();
            std::printf("%5.1f s  clock drift %+.1f ppm\n", static_cast<double>(reported) / metrics.sampleRate,
                        reader->GetClockDrift());
        }
    }
    const double drift = reader->GetClockDrift();
    reader->Stop();
    const bool written = wav.Close();
    std::printf("recorded %lld frames at %d Hz from %s; its clock ran %+.1f ppm against ours, compensated\n",
                static_cast<long long>(wav.Frames()), metrics.sampleRate, source.name.c_str(), drift);
    AudioDeviceManager::Uninitialize();
    return written && wav.Frames() == target ? 0 : 1;
}
