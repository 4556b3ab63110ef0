// A machine for the Core Audio back-end's tests: speakers (the default render
// endpoint, so item 0 is captured in loopback) and a microphone (item 1), both
// 48 kHz stereo float, each with a sine of its own.
#pragma once

#include "Win/CapturerAudio/CapturerAudioWASAPI.h"

#include <WinSim/Control.h>
#include <WinSim/CoreAudio.h>

#include <gtest/gtest.h>

#include "common/ComScope.h"
#include "common/LogCapture.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace wasapitest {

using Quorvex::Sonara::CCapturerAudioWASAPI;

inline const std::string kSpeakers = "{0.0.0.00000000}.{speakers-1}";
inline const std::string kMic = "{0.0.1.00000000}.{mic-1}";
constexpr std::uint16_t kLoopbackItem = 0;
constexpr std::uint16_t kMicItem = 1;
constexpr std::uint32_t kStereo = 2;
constexpr double kSpeakersTone = 440.0;
constexpr double kMicTone = 997.0;
constexpr HRESULT kFailure = E_FAIL;

struct BlockRelease {
    void operator()(CapturerAudio::IAudio* block) const { block->Release(); }
};
using Block = std::unique_ptr<CapturerAudio::IAudio, BlockRelease>;

struct BackendDelete {
    void operator()(CCapturerAudioWASAPI* backend) const { backend->Release(); }
};
using Backend = std::unique_ptr<CCapturerAudioWASAPI, BackendDelete>;

inline Backend MakeBackend(std::uint16_t item, std::uint16_t device = 0)
{
    return Backend(new CCapturerAudioWASAPI(device, item));
}

inline void AddStandardEndpoints()
{
    WinSim::AddRenderEndpoint(kSpeakers)
        .Name(L"Speakers")
        .Format(WinSim::AudioFormat::Float(48000, 2))
        .Signal(WinSim::Signal::Sine(kSpeakersTone))
        .Playing(true);
    WinSim::AddCaptureEndpoint(kMic)
        .Name(L"Microphone")
        .Format(WinSim::AudioFormat::Float(48000, 2))
        .Signal(WinSim::Signal::Sine(kMicTone));
}

// Waits (generously) until the stream holds a packet.
inline bool WaitForPacket(CCapturerAudioWASAPI& backend, std::chrono::milliseconds limit = std::chrono::seconds(3))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (backend.GetNextPacketSize() != 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// Reads packets until `frames` frames of 16-bit audio came in; the samples
// of channel 0 of a stereo stream.
inline std::vector<std::int16_t> CaptureChannel0(CCapturerAudioWASAPI& backend, std::size_t frames)
{
    std::vector<std::int16_t> samples;
    while (samples.size() < frames) {
        if (!WaitForPacket(backend)) {
            ADD_FAILURE() << "no packet arrived";
            break;
        }
        CapturerAudio::IAudio* raw = nullptr;
        const EResult result = backend.Read(&raw, nullptr);
        if (result != Ok) {
            ADD_FAILURE() << "Read returned " << result;
            break;
        }
        if (raw == nullptr) {
            continue; // no packet after all
        }
        Block block(raw);
        const auto* data = reinterpret_cast<const std::int16_t*>(block->GetData());
        for (std::uint32_t i = 0; i < block->GetFrameCount(); ++i) {
            samples.push_back(data[2 * i]);
        }
    }
    return samples;
}

inline std::string Hex(HRESULT code)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%x", static_cast<unsigned>(code));
    return text;
}

inline GUID MakeGuid(unsigned char fill)
{
    GUID guid;
    std::memset(&guid, fill, sizeof(guid));
    return guid;
}

inline bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

} // namespace wasapitest
