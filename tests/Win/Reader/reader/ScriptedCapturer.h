// A capture back-end whose packets a test hands it: one at a time or in
// batches that one round of the capture thread sees together, with capture
// times, failing reads, and a refused start. What the reader did with it can
// be read back through the shared script.
#pragma once

#include "Win/CapturerAudio/CapturerAudio.h"
#include "Win/Platform/WindowsApi.h"

#include <WinSim/System.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace readertest {

// A CAudio that counts the blocks alive, so a test sees what was released.
class CountedBlock : public CapturerAudio::CAudio {
public:
    CountedBlock(const void* source, std::uint8_t channels, std::uint32_t rate, std::uint32_t frames,
                 std::atomic<int>* live)
        : CAudio(source, channels, rate, 16, frames), m_live(live)
    {
        ++*m_live;
    }
    ~CountedBlock() override { --*m_live; }

private:
    std::atomic<int>* m_live;
};

inline std::uint64_t NowTicks()
{
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    return static_cast<std::uint64_t>(now.QuadPart);
}

inline std::uint64_t TicksPerSecond()
{
    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    return static_cast<std::uint64_t>(frequency.QuadPart);
}

struct Packet {
    std::vector<std::int16_t> samples; // interleaved, the script's channel count
    std::uint64_t captureTime = 0;     // 0: the back-end does not know it
    EResult result = Ok;               // non-zero: this read fails
    bool empty = false;                // the read succeeds with no block: no packet after all
};

// A packet of `frames` frames whose samples all equal `value`, captured
// `agoMs` before now (its first frame), or without a capture time.
inline Packet Constant(unsigned channels, std::uint32_t frames, std::int16_t value, std::optional<double> agoMs)
{
    Packet packet;
    packet.samples.assign(static_cast<std::size_t>(frames) * channels, value);
    if (agoMs) {
        packet.captureTime = NowTicks() - static_cast<std::uint64_t>(*agoMs / 1000.0 * TicksPerSecond());
    }
    return packet;
}

inline Packet Empty()
{
    Packet packet;
    packet.empty = true;
    return packet;
}

inline Packet Failure(EResult code)
{
    Packet packet;
    packet.result = code;
    return packet;
}

class Script {
public:
    unsigned channels = 2;
    std::uint32_t rate = 48000;
    EResult startResult = Ok;
    // Frames of the silence block CreateSilence makes; 0: it fails.
    std::uint32_t silenceFrames = 48000 * 3;
    // Live mode: packets appear on their own, as a running device makes them.
    std::atomic<bool> live{false};

    void Push(std::vector<Packet> batch)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& packet : batch) {
            m_pending.push_back(std::move(packet));
        }
    }
    std::size_t Pending() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pending.size();
    }

    std::atomic<int> liveBlocks{0};
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
    std::atomic<int> reads{0};
    std::atomic<bool> destroyed{false};
    // Seen at the last Start.
    std::atomic<std::uint32_t> startLayout{0};
    std::atomic<std::uint32_t> startRate{0};
    std::atomic<std::uint32_t> startBits{0};
    std::atomic<std::uint32_t> startThread{0};
    std::atomic<int> startComEntries{0};

private:
    friend class ScriptedCapturer;
    mutable std::mutex m_mutex;
    std::deque<Packet> m_pending;
    std::uint64_t m_liveFrom = 0;
};

class ScriptedCapturer : public ICapturerAudio {
public:
    explicit ScriptedCapturer(std::shared_ptr<Script> script) : m_script(std::move(script)) {}
    ~ScriptedCapturer() override { m_script->destroyed = true; }

    std::uint32_t Release() override
    {
        delete this;
        return 0;
    }

    std::uint32_t GetNextPacketSize() override
    {
        if (!m_capturing) {
            return 0;
        }
        std::lock_guard<std::mutex> lock(m_script->m_mutex);
        if (m_script->live) {
            return LiveFramesLocked();
        }
        return m_script->m_pending.empty() ? 0 : 1;
    }

    EResult Start(std::uint32_t layout, std::uint32_t sampleRate, std::uint16_t bitsPerSample) override
    {
        ++m_script->starts;
        m_script->startLayout = layout;
        m_script->startRate = sampleRate;
        m_script->startBits = bitsPerSample;
        m_script->startThread = GetCurrentThreadId();
        m_script->startComEntries = WinSim::ComEntryCount();
        // Like the real back-ends: no layout or no rate is refused.
        if (m_capturing || layout == 0 || sampleRate == 0 || m_script->startResult != Ok) {
            return m_capturing ? AlreadyCapturing : (m_script->startResult != Ok ? m_script->startResult : Failed);
        }
        m_capturing = true;
        std::lock_guard<std::mutex> lock(m_script->m_mutex);
        m_script->m_liveFrom = NowTicks();
        return Ok;
    }

    bool Pause() override { return false; }
    bool Resume() override { return false; }
    void Stop() override
    {
        ++m_script->stops;
        m_capturing = false;
    }
    std::uint32_t GetPacketFrames() override { return 0; }
    std::uint32_t GetBufferCount() override { return 1; }
    std::int64_t GetDevicePosition() override { return 0; }
    std::int64_t GetCapturedDuration() override { return 0; }
    std::uint32_t GetBufferDuration() override { return 0; }

    EResult Read(CapturerAudio::IAudio** audio, std::uint64_t* captureTime) override
    {
        if (audio == nullptr || !m_capturing) {
            return NotCapturing;
        }
        *audio = nullptr;
        ++m_script->reads;
        const auto channels = static_cast<std::uint8_t>(m_script->channels);
        std::lock_guard<std::mutex> lock(m_script->m_mutex);
        if (m_script->live) {
            const std::uint32_t frames = LiveFramesLocked();
            if (frames == 0) {
                return Failed;
            }
            const std::vector<std::int16_t> samples(static_cast<std::size_t>(frames) * channels, 1000);
            m_script->m_liveFrom += static_cast<std::uint64_t>(frames) * TicksPerSecond() / m_script->rate;
            *audio = new CountedBlock(samples.data(), channels, m_script->rate, frames, &m_script->liveBlocks);
            return Ok;
        }
        if (m_script->m_pending.empty()) {
            return Failed;
        }
        Packet packet = std::move(m_script->m_pending.front());
        m_script->m_pending.pop_front();
        if (packet.result != Ok || packet.empty) {
            return packet.result;
        }
        if (captureTime != nullptr && packet.captureTime != 0) {
            *captureTime = packet.captureTime;
        }
        *audio = new CountedBlock(packet.samples.data(), channels, m_script->rate,
                                  static_cast<std::uint32_t>(packet.samples.size() / channels), &m_script->liveBlocks);
        return Ok;
    }

    CapturerAudio::IAudio* CreateSilence(std::uint8_t channels, std::uint32_t sampleRate,
                                         std::uint16_t bitsPerSample) override
    {
        if (m_script->silenceFrames == 0 || bitsPerSample != 16) {
            return nullptr;
        }
        auto* block = new CountedBlock(nullptr, channels, sampleRate, m_script->silenceFrames, &m_script->liveBlocks);
        block->SetFrameCount(m_script->silenceFrames);
        return block;
    }

private:
    // Whole frames a real-time device has made since the last read.
    std::uint32_t LiveFramesLocked() const
    {
        const std::uint64_t now = NowTicks();
        if (now <= m_script->m_liveFrom) {
            return 0;
        }
        return static_cast<std::uint32_t>((now - m_script->m_liveFrom) * m_script->rate / TicksPerSecond());
    }

    std::shared_ptr<Script> m_script;
    bool m_capturing = false;
};

} // namespace readertest
