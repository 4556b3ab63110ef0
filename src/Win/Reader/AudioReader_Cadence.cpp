// How often the capture thread runs and how a Read learns of a new block:
// rounds about every 200 ms, or about every 10 ms in low-latency mode, where
// the thread wakes on the back-end's packet signal; Read waits on the
// queue's condition and wakes as soon as a block is queued.
#include "Win/Reader/AudioReader_Impl.h"

#include "Win/Platform/CallFailureText.h"
#include "Win/Platform/PerformanceCounter.h"

#include <glog/logging.h>

#include <chrono>

namespace Quorvex {
namespace Sonara {
namespace {

// A round that delivered audio waits this long before the next one.
constexpr DWORD kRoundAfterDataMs = 200;
// The same in low-latency mode: about one device period.
constexpr DWORD kLowLatencyRoundMs = 10;

} // namespace

DWORD AudioReader::Impl::RoundAfterDataMs() const
{
    return options.lowLatency ? kLowLatencyRoundMs : kRoundAfterDataMs;
}

bool AudioReader::Impl::ClockObservationDue(CaptureClock* clock) const
{
    if (!options.lowLatency) {
        return true;
    }
    const std::uint64_t now = PerformanceCounter::Now();
    const auto spacing = static_cast<std::uint64_t>(clock->ticksPerSecond * kRoundAfterDataMs / 1000.0);
    if (clock->observedTicks != 0 && now - clock->observedTicks < spacing) {
        return false;
    }
    clock->observedTicks = now;
    return true;
}

void AudioReader::Impl::RecordDelivery(std::uint64_t captureTime, std::uint32_t frames, const CaptureClock* clock)
{
    if (captureTime == 0 || captureRate == 0) {
        return;
    }
    DeliveryRecord record;
    record.framesAfter = clock->delivered;
    record.endTicks = captureTime + static_cast<std::uint64_t>(frames * clock->ticksPerSecond / captureRate);
    std::lock_guard<std::mutex> lock(deliveryMutex);
    deliveries.push_back(record);
    while (deliveries.size() > 256) {
        deliveries.pop_front();
    }
}

void AudioReader::Impl::WaitForNextRound(DWORD ms)
{
    if (options.lowLatency && source.open && capturer != nullptr) {
        capturer->WaitForPacket(ms);
        return;
    }
    Sleep(ms);
}

EResult AudioReader::Impl::StartBackEnd(ICapturerAudio* backEnd)
{
    backEnd->SetLowLatency(options.lowLatency);
    return backEnd->Start(static_cast<std::uint32_t>(captureLayout), captureRate, 16);
}

void AudioReader::Impl::QueueBlock(boost::intrusive_ptr<Proc::IDataAudio> block)
{
    {
        std::lock_guard<CheckedMutex> lock(queueMutex);
        queue.push_back(std::move(block));
    }
    WakeReaders();
}

void AudioReader::Impl::WakeReaders()
{
    {
        std::lock_guard<std::mutex> lock(wakeMutex);
        ++wakeCount;
    }
    // Notified without the lock: the woken Read does not wait for it.
    wakeCondition.notify_all();
}

std::uint64_t AudioReader::Impl::WakeCount()
{
    std::lock_guard<std::mutex> lock(wakeMutex);
    return wakeCount;
}

void AudioReader::Impl::WaitForBlock(std::uint64_t seen, DWORD ms)
{
    std::unique_lock<std::mutex> lock(wakeMutex);
    wakeCondition.wait_for(lock, std::chrono::milliseconds(ms), [&] { return wakeCount != seen; });
}

HANDLE AudioReader::Impl::JoinSchedulingClass()
{
    DWORD taskIndex = 0;
    const wchar_t* task = options.lowLatency ? L"Pro Audio" : L"Audio";
    HANDLE membership = AvSetMmThreadCharacteristicsW(task, &taskIndex);
    if (membership == nullptr && !schedulingFailureLogged.exchange(true)) {
        LOG(WARNING) << "Capture thread of device: " << device.name << " keeps its priority, joining the \""
                     << (options.lowLatency ? "Pro Audio" : "Audio")
                     << "\" scheduling class failed" << SystemErrorText(GetLastError());
    }
    return membership;
}

void AudioReader::Impl::LeaveSchedulingClass(HANDLE membership)
{
    if (membership != nullptr && !AvRevertMmThreadCharacteristics(membership)) {
        LOG(WARNING) << "Capture thread could not leave its scheduling class" << SystemErrorText(GetLastError());
    }
}

} // namespace Sonara
} // namespace Quorvex
