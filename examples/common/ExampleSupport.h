// What the examples share: the host's clock, and a 16-bit PCM WAV file that
// takes the reader's blocks as they come.
#pragma once

#include <Quorvex/Proc/Data.h>
#include <Quorvex/Time/IChronometer.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace Example {

// Microseconds since the clock was made: what the reader stamps blocks with.
class SteadyClock : public Quorvex::Time::IChronometer {
public:
    std::int64_t GetTime() const override
    {
        using namespace std::chrono;
        return duration_cast<microseconds>(steady_clock::now() - m_start).count();
    }

private:
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

// A canonical 44-byte header, written again with the sizes when closed.
class WavFile {
public:
    WavFile(const std::string& path, int rate, int channels)
        : m_file(std::fopen(path.c_str(), "wb")), m_rate(rate), m_channels(channels)
    {
        WriteHeader();
    }
    ~WavFile() { Close(); }
    WavFile(const WavFile&) = delete;
    WavFile& operator=(const WavFile&) = delete;

    bool IsOpen() const { return m_file != nullptr; }
    std::int64_t Frames() const { return m_frames; }

    // Appends up to `maxFrames` frames of the block (16-bit interleaved).
    void Write(const Quorvex::Proc::IDataAudio& block, std::int64_t maxFrames)
    {
        const std::int64_t frames = block.GetFrameCount() < maxFrames ? block.GetFrameCount() : maxFrames;
        if (m_file != nullptr && frames > 0) {
            const auto bytes = static_cast<std::size_t>(frames) * block.GetBytesPerFrame();
            m_frames += static_cast<std::int64_t>(std::fwrite(block.GetBuffer()->GetData(), 1, bytes, m_file) /
                                                  block.GetBytesPerFrame());
        }
    }

    // Writes the sizes into the header; false when the file was not written whole.
    bool Close()
    {
        if (m_file == nullptr) {
            return false;
        }
        const bool written = std::fseek(m_file, 0, SEEK_SET) == 0 && WriteHeader();
        const bool closed = std::fclose(m_file) == 0;
        m_file = nullptr;
        return written && closed;
    }

private:
    bool WriteHeader()
    {
        const std::uint32_t data = static_cast<std::uint32_t>(m_frames * m_channels * 2);
        std::uint8_t h[44] = {'R', 'I', 'F', 'F', 0,   0,  0, 0, 'W', 'A', 'V',
                              'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,   1,   0};
        auto put = [&h](int at, std::uint32_t value, int bytes) {
            for (int i = 0; i < bytes; ++i) {
                h[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
            }
        };
        put(4, 36 + data, 4);
        put(22, static_cast<std::uint32_t>(m_channels), 2);
        put(24, static_cast<std::uint32_t>(m_rate), 4);
        put(28, static_cast<std::uint32_t>(m_rate * m_channels * 2), 4);
        put(32, static_cast<std::uint32_t>(m_channels * 2), 2);
        put(34, 16, 2);
        const char dataId[] = {'d', 'a', 't', 'a'};
        std::copy(dataId, dataId + 4, h + 36);
        put(40, data, 4);
        return m_file != nullptr && std::fwrite(h, 1, sizeof h, m_file) == sizeof h;
    }

    std::FILE* m_file;
    int m_rate;
    int m_channels;
    std::int64_t m_frames = 0;
};

} // namespace Example
