// The Core Audio back-end's low-latency mode: an event-driven shared stream,
// whose event the platform sets as each device period passes, so that the
// capture thread wakes when a packet is there instead of at its next poll.
#include "Win/CapturerAudio/CapturerAudioWASAPI.h"

#include "Win/Platform/CallFailureText.h"

#include <glog/logging.h>

namespace Quorvex {
namespace Sonara {

void CCapturerAudioWASAPI::SetLowLatency(bool on) { m_lowLatency = on; }

bool CCapturerAudioWASAPI::PrepareEventMode(DWORD* flags)
{
    m_eventDriven = false;
    if (!m_lowLatency) {
        return false;
    }
    if (!m_packetEvent) {
        // Auto-reset: a wait takes the signal of the period it waited for.
        m_packetEvent.Attach(CreateEventW(nullptr, FALSE, FALSE, nullptr));
        if (!m_packetEvent) {
            LOG(ERROR) << "Can't create the capture event, the stream is polled" << SystemErrorText(GetLastError());
            return false;
        }
    }
    *flags |= AUDCLNT_STREAMFLAGS_EVENTCALLBACK;
    return true;
}

bool CCapturerAudioWASAPI::AttachPacketEvent()
{
    // A signal left from the stream before is not a packet of this one.
    ResetEvent(m_packetEvent.Get());
    const HRESULT hr = m_audioClient->SetEventHandle(m_packetEvent.Get());
    if (FAILED(hr)) {
        LOG(ERROR) << "Can't set the capture event of an audio client: " << std::hex << std::showbase << hr;
        return false;
    }
    m_eventDriven = true;
    return true;
}

void CCapturerAudioWASAPI::WaitForPacket(std::uint32_t timeoutMs)
{
    if (!m_eventDriven || !m_capturing || m_paused) {
        Sleep(timeoutMs);
        return;
    }
    SONARA_ASSERT(m_streamThread.IsCurrent(), "a stream is driven by the thread that started it only");
    // The event paces the rounds; the timeout only covers a stream that
    // brings nothing (a loopback stream while nothing plays).
    WaitForSingleObject(m_packetEvent.Get(), 2 * timeoutMs);
}

} // namespace Sonara
} // namespace Quorvex
