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
    return m_options.lowLatency ? kLowLatencyRoundMs : kRoundAfterDataMs;
}

bool AudioReader::Impl::ClockObservationDue(CaptureClock* clock) const
{
    if (!m_options.lowLatency) {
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
    if (captureTime == 0 || m_captureRate == 0) {
        return;
    }
    DeliveryRecord record;
    record.framesAfter = clock->delivered;
    record.endTicks = captureTime + static_cast<std::uint64_t>(frames * clock->ticksPerSecond / m_captureRate);
    CheckedLock lock(m_deliveryLock);
    m_deliveries.push_back(record);
    while (m_deliveries.size() > 256) {
        m_deliveries.pop_front();
    }
}

void AudioReader::Impl::WaitForNextRound(DWORD ms)
{
    if (m_options.lowLatency && m_source.open && m_capturer != nullptr) {
        m_capturer->WaitForPacket(ms);
        return;
    }
    Sleep(ms);
}

EResult AudioReader::Impl::StartBackEnd(ICapturerAudio* backEnd)
{
    backEnd->SetLowLatency(m_options.lowLatency);
    return backEnd->Start(static_cast<std::uint32_t>(m_captureLayout), m_captureRate, 16);
}

void AudioReader::Impl::QueueBlock(boost::intrusive_ptr<Proc::IDataAudio> block)
{
    {
        CheckedLock lock(m_queueLock);
        m_queue.push_back(std::move(block));
    }
    WakeReaders();
}

void AudioReader::Impl::WakeReaders()
{
    {
        CheckedLock lock(m_wakeLock);
        ++m_wakeCount;
    }
    // Notified without the lock: the woken Read does not wait for it.
    m_wakeCondition.notify_all();
}

std::uint64_t AudioReader::Impl::WakeCount()
{
    CheckedLock lock(m_wakeLock);
    return m_wakeCount;
}

void AudioReader::Impl::WaitForBlock(std::uint64_t seen, DWORD ms)
{
    // wait_for with the count looked at here, not in a predicate: the
    // analysis sees the lock held in this function, not in a lambda.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    CheckedUniqueLock lock(m_wakeLock);
    while (m_wakeCount == seen) {
        if (m_wakeCondition.wait_until(lock.Native(), deadline) == std::cv_status::timeout) {
            return;
        }
    }
}

HANDLE AudioReader::Impl::JoinSchedulingClass()
{
    DWORD taskIndex = 0;
    const wchar_t* task = m_options.lowLatency ? L"Pro Audio" : L"Audio";
    HANDLE membership = AvSetMmThreadCharacteristicsW(task, &taskIndex);
    if (membership == nullptr && !m_schedulingFailureLogged.exchange(true)) {
        LOG(WARNING) << "Capture thread of device: " << m_device.name << " keeps its priority, joining the \""
                     << (m_options.lowLatency ? "Pro Audio" : "Audio") << "\" scheduling class failed"
                     << SystemErrorText(GetLastError());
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
