// Builds readers over a back-end the caller supplies, so that tests and
// benchmarks can drive the capture thread with scripted packets, gaps and
// failures. Not part of the exported interface.
#pragma once

#include "Win/Reader/AudioReader_Impl.h"

#include <memory>
#include <optional>

namespace Quorvex {
namespace Sonara {

struct AudioReaderTestAccess {
    // A reader over `capturer` (ownership passes to the reader) whose device
    // has the capture format `format`, or none. Not registered with the
    // device manager: report changes through ImplOf(...).eventHandler. With
    // `opener`, the reader moves to a source that returns through it.
    static std::shared_ptr<AudioReader> Create(const AudioDeviceInfo& device, AudioQuality quality,
                                               std::shared_ptr<const Time::IChronometer> chronometer,
                                               std::unique_ptr<ICapturerAudio> capturer,
                                               std::optional<WAVEFORMATEX> format,
                                               const AudioReaderOptions& options = AudioReaderOptions(),
                                               AudioReader::Impl::SourceOpener opener = nullptr)
    {
        auto impl = std::make_unique<AudioReader::Impl>(device, quality, std::move(chronometer));
        impl->capturer = std::move(capturer);
        impl->openedSource = device;
        impl->formatSource = [format](WAVEFORMATEX* out) {
            if (format) {
                *out = *format;
            }
            return format.has_value();
        };
        impl->options = options;
        impl->sourceOpener = std::move(opener);
        impl->eventHandler = std::make_shared<AudioReader::Impl::EventHandler>(device, options);
        {
            std::lock_guard<CheckedMutex> lock(impl->stateMutex);
            impl->InitCaptureLocked();
        }
        return std::shared_ptr<AudioReader>(new AudioReader(std::move(impl)));
    }

    static AudioReader::Impl& ImplOf(AudioReader& reader) { return *reader.impl; }
};

} // namespace Sonara
} // namespace Quorvex
