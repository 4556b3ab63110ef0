// Builds readers over a back-end the caller supplies, so that tests and
// benchmarks can drive the capture thread with scripted packets, gaps and
// failures, and looks at the reader's state for them: the only door to it
// from outside the reader. Not part of the exported interface.
//
// What belongs to the capture thread is looked at while none runs (before
// the first Read, or after Stop), under the reader's state lock: a look
// while the thread runs stops the program naming the rule.
#pragma once

#include "Win/Reader/AudioReader_Impl.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace Quorvex {
namespace Sonara {

struct AudioReaderTestAccess {
    using Impl = AudioReader::Impl;
    using Block = boost::intrusive_ptr<Proc::IDataAudio>;

    // A reader over `capturer` whose device has the capture format `format`,
    // or none. Not registered with the device manager: report changes
    // through Handler(...). With `opener`, the reader moves to a source that
    // returns through it.
    static std::shared_ptr<AudioReader>
    Create(const AudioDeviceInfo& device, AudioQuality quality, std::shared_ptr<const Time::IChronometer> chronometer,
           std::unique_ptr<ICapturerAudio> capturer, std::optional<WAVEFORMATEX> format,
           const AudioReaderOptions& options = AudioReaderOptions(), Impl::SourceOpener opener = nullptr)
    {
        auto impl = std::make_unique<Impl>(device, quality, std::move(chronometer), options);
        Impl::Wiring wiring;
        wiring.backEnd = std::move(capturer);
        wiring.openedSource = device;
        wiring.formatSource = [format](WAVEFORMATEX* out) {
            if (format) {
                *out = *format;
            }
            return format.has_value();
        };
        wiring.sourceOpener = std::move(opener);
        wiring.eventHandler = std::make_shared<Impl::EventHandler>(device, options);
        impl->Wire(std::move(wiring));
        return std::shared_ptr<AudioReader>(new AudioReader(std::move(impl)));
    }

    static Impl& ImplOf(AudioReader& reader) { return *reader.m_impl; }

    // The handler that stands for the registry's reports.
    static std::shared_ptr<Impl::EventHandler> Handler(AudioReader& reader) { return ImplOf(reader).m_eventHandler; }

    // The callers' side.
    static bool Stopped(AudioReader& reader)
    {
        Impl& impl = ImplOf(reader);
        CheckedLock lock(impl.m_stateLock);
        return impl.m_stopped;
    }
    // The capture thread's handle while one was started and not yet joined.
    static HANDLE CaptureThreadHandle(AudioReader& reader)
    {
        Impl& impl = ImplOf(reader);
        CheckedLock lock(impl.m_stateLock);
        return impl.m_captureThreadHandle.Get();
    }

    // Capture initialisation as the reader runs it, under its state lock.
    static void InitCapture(AudioReader& reader)
    {
        Impl& impl = ImplOf(reader);
        CheckedLock lock(impl.m_stateLock);
        impl.InitCaptureLocked();
    }
    // The same without the lock, which the rule forbids: what a death test
    // breaks on purpose to see the reader stop. Unchecked by the analysis,
    // which would refuse the call that the test means to make.
    static void InitCaptureWithoutTheLock(AudioReader& reader) SONARA_NO_THREAD_SAFETY_ANALYSIS
    {
        ImplOf(reader).InitCaptureLocked();
    }

    // The capture state, while no capture thread runs.
    struct CaptureState {
        ICapturerAudio* backEnd = nullptr;
        bool hasSilenceBlock = false;
        bool hasRoundBuffer = false;
        double silenceDuration = 0.0;
        Conf::ChannelLayout layout = Conf::ChannelLayoutNone;
        std::uint32_t rate = 0;
        bool converting = false;
    };
    static CaptureState CaptureStateOf(AudioReader& reader)
    {
        Impl& impl = ImplOf(reader);
        CheckedLock lock(impl.m_stateLock);
        impl.AssertCaptureStateOwned("the capture state is looked at while no capture thread runs");
        CaptureState state;
        state.backEnd = impl.m_capturer.get();
        state.hasSilenceBlock = impl.m_silenceBlock != nullptr;
        state.hasRoundBuffer = impl.m_roundBuffer != nullptr;
        state.silenceDuration = impl.m_silenceDuration;
        state.layout = impl.m_captureLayout;
        state.rate = impl.m_captureRate;
        state.converting = impl.m_resampler.IsConverting();
        return state;
    }

    // The calling thread stands for the capture thread from now on, and
    // runs rounds itself (benchmarks and rule checks).
    static void BecomeCaptureThread(AudioReader& reader) { ImplOf(reader).m_captureThread.Bind(); }
    static DWORD CaptureRound(AudioReader& reader, Impl::CaptureClock* clock)
    {
        return ImplOf(reader).CaptureRound(clock);
    }
    static bool IsCaptureThread(AudioReader& reader) { return ImplOf(reader).m_captureThread.IsCurrent(); }

    // The block queue.
    static std::size_t Queued(AudioReader& reader)
    {
        Impl& impl = ImplOf(reader);
        CheckedLock lock(impl.m_queueLock);
        return impl.m_queue.size();
    }
    // The oldest queued block, taken off the queue; null when none is.
    static Block PopQueued(AudioReader& reader)
    {
        Impl& impl = ImplOf(reader);
        CheckedLock lock(impl.m_queueLock);
        if (impl.m_queue.empty()) {
            return nullptr;
        }
        Block block = std::move(impl.m_queue.front());
        impl.m_queue.pop_front();
        return block;
    }
    // Empties the queue; how many blocks it held.
    static std::size_t ClearQueued(AudioReader& reader)
    {
        Impl& impl = ImplOf(reader);
        CheckedLock lock(impl.m_queueLock);
        const std::size_t count = impl.m_queue.size();
        impl.m_queue.clear();
        return count;
    }

    // The delivery records of the latency probe.
    static void RecordDeliveries(AudioReader& reader, bool on) { ImplOf(reader).m_recordDeliveries = on; }
    static std::vector<Impl::DeliveryRecord> Deliveries(AudioReader& reader)
    {
        Impl& impl = ImplOf(reader);
        CheckedLock lock(impl.m_deliveryLock);
        return std::vector<Impl::DeliveryRecord>(impl.m_deliveries.begin(), impl.m_deliveries.end());
    }
};

} // namespace Sonara
} // namespace Quorvex
