// The reader's capture thread: it alone drives the back-end. Each round it
// joins the packets the back-end has into one block, converts it and queues
// it; while the source brings nothing and the recording has fallen behind
// the wall clock, it queues silence instead.
#include "Win/AudioReader_Impl.h"

#include <Quorvex/Conf/SampleInfo.h>
#include <Quorvex/Core/CoInitializer.h>
#include <Quorvex/Proc/DataAudioFF.h>

#include <glog/logging.h>

#include <algorithm>

namespace Quorvex {
namespace Sonara {
namespace {

// A round that delivered audio waits this long before the next one, a round
// without audio only briefly.
constexpr DWORD kRoundAfterDataMs = 200;
constexpr DWORD kRoundWithoutDataMs = 10;
// How far the recording may fall behind the wall clock before silence
// fills the gap.
constexpr double kSilenceGapMs = 750.0;

std::uint64_t Ticks()
{
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    return static_cast<std::uint64_t>(now.QuadPart);
}

// Milliseconds from `start` to now on the performance counter; 0 when the
// start lies ahead.
double ElapsedMs(std::uint64_t start, double ticksPerSecond)
{
    const std::uint64_t now = Ticks();
    return now > start ? static_cast<double>(now - start) * 1000.0 / ticksPerSecond : 0.0;
}

} // namespace

DWORD WINAPI AudioReader::Impl::CaptureThreadProc(LPVOID parameter)
{
    static_cast<Impl*>(parameter)->RunCapture();
    return 0;
}

void AudioReader::Impl::RunCapture()
{
    Core::CoInitializer com;
    CaptureClock clock;
    clock.startTicks = Ticks();
    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    clock.ticksPerSecond = frequency.QuadPart > 0 ? static_cast<double>(frequency.QuadPart) : 1.0;

    const EResult started = capturer->Start(static_cast<std::uint32_t>(captureLayout), captureRate, 16);
    source.open = started == Ok;
    if (started != Ok) {
        LOG(ERROR) << "Cannot start capture on device: " << device.name << ", result: " << static_cast<int>(started);
        if (!options.resumeWhenSourceReturns && !options.followDefaultOutput) {
            captureEnded = true;
            return;
        }
        // The source may come back, or the role move: the recording waits
        // for it, in silence.
    }
    while (!stopCapture) {
        Sleep(CaptureRound(&clock));
    }
    // The end of the recording travels the delivery path too.
    boost::intrusive_ptr<Proc::IDataAudio> end = resampler.Convert(nullptr);
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        queue.push_back(std::move(end));
    }
    if (source.open) {
        capturer->Stop();
    }
}

DWORD AudioReader::Impl::CaptureRound(CaptureClock* clock)
{
    FollowSource(clock);
    CapturerAudio::IAudio* collected = nullptr;
    std::uint64_t captureTime = 0;
    if (source.open && (eventHandler == nullptr || eventHandler->IsDeviceAvailable())) {
        collected = CollectPackets(&captureTime);
    }
    source.dataSinceWatch = source.dataSinceWatch || collected != nullptr;

    if (collected != nullptr) {
        if (captureTime != 0) {
            // The recording began no later than its first captured frame.
            if (clock->startTicks >= captureTime) {
                clock->startTicks = captureTime - 1;
            }
        } else if (clock->delivered == 0 && clock->deliveredBeforeMs == 0.0) {
            // Without capture times, audio the device held from before the
            // recording started is dropped.
            const double elapsed = ElapsedMs(clock->startTicks, clock->ticksPerSecond);
            const double held = collected->GetFrameCount() * 1000.0 / captureRate;
            if (held > elapsed) {
                collected->DropFront(static_cast<std::uint32_t>((held - elapsed) * (captureRate / 1000.0) + 0.5));
            }
        }
        Deliver(collected, clock);
        return kRoundAfterDataMs;
    }

    const double elapsed = ElapsedMs(clock->startTicks, clock->ticksPerSecond);
    const double deliveredMs = DeliveredMs(*clock);
    if (elapsed > deliveredMs) {
        const double gap = elapsed - deliveredMs;
        if (gap > kSilenceGapMs && silenceData && silenceDuration != 0.0 && silenceBlock != nullptr) {
            const auto frames = static_cast<std::uint32_t>(captureRate / 1000.0 * std::min(silenceDuration, gap) + 0.5);
            silenceBlock->SetFrameCount(std::min(frames, silenceBlock->GetCapacity()));
            Deliver(silenceBlock, clock);
        }
    }
    return kRoundWithoutDataMs;
}

CapturerAudio::IAudio* AudioReader::Impl::CollectPackets(std::uint64_t* captureTime)
{
    if (capturer == nullptr || collectBlock == nullptr) {
        return nullptr;
    }
    packets.clear();
    std::uint64_t firstTime = 0;
    bool failed = false;
    while (capturer->GetNextPacketSize() != 0) {
        CapturerAudio::IAudio* packet = nullptr;
        std::uint64_t time = 0;
        const EResult result = capturer->Read(&packet, packets.empty() ? &time : nullptr);
        if (result != Ok || packet == nullptr) {
            if (packet != nullptr) {
                packet->Release();
            }
            failed = true;
            break;
        }
        if (packets.empty()) {
            firstTime = time;
        }
        packets.push_back(packet);
    }
    if (failed || packets.empty()) {
        for (CapturerAudio::IAudio* packet : packets) {
            packet->Release();
        }
        packets.clear();
        return nullptr;
    }

    *captureTime = firstTime;
    collectBlock->SetFrameCount(0);
    bool joined = true;
    for (CapturerAudio::IAudio* packet : packets) {
        joined = collectBlock->Append(packet) && joined;
        packet->Release();
    }
    packets.clear();
    if (!joined) {
        LOG(ERROR) << "Cannot join captured packets for device: " << device.name;
    }
    return collectBlock;
}

void AudioReader::Impl::Deliver(CapturerAudio::IAudio* block, CaptureClock* clock)
{
    const std::uint32_t frames = block->GetFrameCount();
    if (frames == 0) {
        return;
    }
    if (block->GetData() == nullptr || frames > block->GetCapacity()) {
        LOG(ERROR) << "Cannot deliver captured audio for device: " << device.name;
        return;
    }
    Conf::SampleInfo info;
    info.Init(Conf::SampleFormatS16, static_cast<std::int32_t>(captureRate), captureLayout);
    boost::intrusive_ptr<Proc::IDataAudio> data = Proc::DataAudioFF::CreateByBuffer(
        info, block->GetData(), static_cast<std::size_t>(block->GetChannels()) * frames * 2);
    if (!data) {
        LOG(ERROR) << "Cannot deliver captured audio for device: " << device.name;
        return;
    }
    boost::intrusive_ptr<Proc::IDataAudio> converted = resampler.Convert(std::move(data));
    if (!converted) {
        // The converter said why; the frames count as not delivered, so a
        // later gap can be filled with silence.
        return;
    }
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        queue.push_back(std::move(converted));
    }
    clock->delivered += frames;
}

} // namespace Sonara
} // namespace Quorvex
