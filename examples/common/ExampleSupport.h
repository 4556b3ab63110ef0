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
        return duration_cast<microseconds>(steady_clock::now() - start_).count();
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// A canonical 44-byte header, written again with the sizes when closed.
class WavFile {
public:
    WavFile(const std::string& path, int rate, int channels)
        : file_(std::fopen(path.c_str(), "wb")), rate_(rate), channels_(channels)
    {
        WriteHeader();
    }
    ~WavFile() { Close(); }
    WavFile(const WavFile&) = delete;
    WavFile& operator=(const WavFile&) = delete;

    bool IsOpen() const { return file_ != nullptr; }
    std::int64_t Frames() const { return frames_; }

    // Appends up to `maxFrames` frames of the block (16-bit interleaved).
    void Write(const Quorvex::Proc::IDataAudio& block, std::int64_t maxFrames)
    {
        const std::int64_t frames = block.GetFrameCount() < maxFrames ? block.GetFrameCount() : maxFrames;
        if (file_ != nullptr && frames > 0) {
            const auto bytes = static_cast<std::size_t>(frames) * block.GetBytesPerFrame();
            frames_ += static_cast<std::int64_t>(std::fwrite(block.GetBuffer()->GetData(), 1, bytes, file_) /
                                                 block.GetBytesPerFrame());
        }
    }

    // Writes the sizes into the header; false when the file was not written whole.
    bool Close()
    {
        if (file_ == nullptr) {
            return false;
        }
        const bool written = std::fseek(file_, 0, SEEK_SET) == 0 && WriteHeader();
        const bool closed = std::fclose(file_) == 0;
        file_ = nullptr;
        return written && closed;
    }

private:
    bool WriteHeader()
    {
        const std::uint32_t data = static_cast<std::uint32_t>(frames_ * channels_ * 2);
        std::uint8_t h[44] = {'R', 'I', 'F', 'F', 0,   0,  0, 0, 'W', 'A', 'V',
                              'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,   1,   0};
        auto put = [&h](int at, std::uint32_t value, int bytes) {
            for (int i = 0; i < bytes; ++i) {
                h[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
            }
        };
        put(4, 36 + data, 4);
        put(22, static_cast<std::uint32_t>(channels_), 2);
        put(24, static_cast<std::uint32_t>(rate_), 4);
        put(28, static_cast<std::uint32_t>(rate_ * channels_ * 2), 4);
        put(32, static_cast<std::uint32_t>(channels_ * 2), 2);
        put(34, 16, 2);
        const char dataId[] = {'d', 'a', 't', 'a'};
        std::copy(dataId, dataId + 4, h + 36);
        put(40, data, 4);
        return file_ != nullptr && std::fwrite(h, 1, sizeof h, file_) == sizeof h;
    }

    std::FILE* file_;
    int rate_;
    int channels_;
    std::int64_t frames_ = 0;
};

} // namespace Example
