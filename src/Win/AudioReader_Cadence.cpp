// How often the capture thread runs and how a Read learns of a new block:
// rounds about every 200 ms, or about every 10 ms in low-latency mode, where
// the thread wakes on the back-end's packet signal; Read waits on the
// queue's condition and wakes as soon as a block is queued.
#include "Win/AudioReader_Impl.h"

#include "Win/CallFailureText.h"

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
    queueChanged.notify_all();
}

void AudioReader::Impl::WakeReaders()
{
    {
        // Taken so that a Read between its look at the state and its wait
        // cannot miss the change.
        std::lock_guard<CheckedMutex> lock(queueMutex);
    }
    queueChanged.notify_all();
}

void AudioReader::Impl::WaitForBlock(DWORD ms)
{
    std::unique_lock<CheckedMutex> lock(queueMutex);
    queueChanged.wait_for(lock, std::chrono::milliseconds(ms),
                          [this] { return !queue.empty() || !running || captureEnded; });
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
