// What the tests of readers on a changing machine share: one case's set-up
// (a manager that does not outlive it, COM on the test's thread, a machine
// built on a fresh simulated one, a watch on one source), a recording that
// reads a reader on a thread of its own and tells what each block carried,
// and the checks of the recording's time line.
#pragma once

#include <Quorvex/Sonara/AudioDeviceManager.h>
#include <Quorvex/Sonara/AudioReader.h>
#include <Quorvex/Sonara/AudioReaderOptions.h>

#include "common/ComScope.h"
#include "common/Machines.h"
#include "common/ManagerTestAccess.h"
#include "common/SignalAnalysis.h"
#include "common/TimeLine.h"

#include <WinSim/Control.h>
#include <WinSim/System.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace readerscene {

using Quorvex::Sonara::AudioDeviceInfo;
using Quorvex::Sonara::AudioDeviceManager;
using Quorvex::Sonara::AudioQuality;
using Quorvex::Sonara::AudioReader;
using Quorvex::Sonara::AudioReaderOptions;
using Quorvex::Sonara::IAudioDeviceManagerObserver;

inline std::int64_t NowUs() { return testsupport::SteadyChronometer().GetTime(); }

// Hears of one uid going and coming.
class UidWatch : public IAudioDeviceManagerObserver {
public:
    explicit UidWatch(std::string uid) : m_uid(std::move(uid)) {}
    void OnDevicesChanged(const std::vector<AudioDeviceInfo>&) override { ++passes; }
    void OnDeviceAdded(const AudioDeviceInfo& device) override { added += device.uid == m_uid ? 1 : 0; }
    void OnDeviceRemoved(const AudioDeviceInfo& device) override
    {
        if (device.uid == m_uid) {
            std::int64_t none = -1;
            removedAt.compare_exchange_strong(none, NowUs());
            ++removed;
        }
    }
    std::atomic<int> passes{0};
    std::atomic<int> added{0};
    std::atomic<int> removed{0};
    std::atomic<std::int64_t> removedAt{-1}; // steady microseconds of the first removal

private:
    std::string m_uid;
};

// One case: the manager is destroyed at its start and its end, COM is
// entered on the test's thread, and the simulated machine is fresh, built
// by `build`, its platform reports delivered.
class Scene {
public:
    explicit Scene(const std::function<void()>& build)
    {
        WinSim::Reset();
        build();
        WinSim::WaitForNotifications();
    }
    ~Scene() { End(); }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    AudioDeviceManager& Manager() { return AudioDeviceManager::Instance(); }
    AudioDeviceInfo Find(const std::string& uid) { return Manager().FindDeviceByUid(uid); }

    // A watch on `uid`, registered with the manager until the scene ends.
    UidWatch& Watch(const std::string& uid)
    {
        m_watches.push_back(std::make_unique<UidWatch>(uid));
        Manager().RegisterEventHandler(m_watches.back().get());
        return *m_watches.back();
    }

    // A reader of `device` on a steady chronometer, not started; null when
    // the manager makes none.
    std::shared_ptr<AudioReader> MakeReader(const AudioDeviceInfo& device, AudioQuality quality,
                                            const AudioReaderOptions& options = {})
    {
        return Manager().CreateReader(device, quality, std::make_shared<testsupport::SteadyChronometer>(), options);
    }
    std::shared_ptr<AudioReader> StartReader(const AudioDeviceInfo& device, AudioQuality quality,
                                             const AudioReaderOptions& options = {})
    {
        std::shared_ptr<AudioReader> reader = MakeReader(device, quality, options);
        if (reader) {
            reader->Start();
        }
        return reader;
    }

    // Unregisters the watches and destroys the manager, as the end of the
    // scene does: what is left after that was leaked.
    void End()
    {
        if (m_ended) {
            return;
        }
        m_ended = true;
        for (const auto& watch : m_watches) {
            Manager().UnregisterEventHandler(watch.get());
        }
        AudioDeviceManager::Uninitialize();
    }

private:
    testsupport::ManagerScope m_scope;
    TestSupport::ComScope m_com;
    std::vector<std::unique_ptr<UidWatch>> m_watches;
    bool m_ended = false;
};

// What one block carried: the tone it was checked for, silence, or neither
// (a block across a change, or another signal).
enum class Kind { Tone, OtherTone, Silent, Mixed };

struct BlockRecord {
    std::int64_t timeStamp;
    std::int64_t duration;
    std::int64_t readAt; // steady microseconds
    Kind kind;
    int rate;
    int channels;
    int frames;
};

// Reads a reader on a thread of its own until finished, handing each block
// to `onBlock`. A null block ends the reading, unless the reader is read
// across its restarts: then the thread waits 10 ms and reads on. Declared
// after the state `onBlock` touches, it stops before that state goes.
class ReadingThread {
public:
    using OnBlock = std::function<void(Quorvex::Proc::IDataAudio& block)>;

    ReadingThread(std::shared_ptr<AudioReader> reader, OnBlock onBlock, bool acrossRestarts = false)
        : m_reader(std::move(reader)), m_onBlock(std::move(onBlock)), m_acrossRestarts(acrossRestarts),
          m_thread([this] { Run(); })
    {}
    ~ReadingThread() { Finish(); }
    ReadingThread(const ReadingThread&) = delete;
    ReadingThread& operator=(const ReadingThread&) = delete;

    // Stops the reader and waits for the last read.
    void Finish()
    {
        if (m_thread.joinable()) {
            m_done = true;
            m_reader->Stop();
            m_thread.join();
        }
    }

private:
    void Run()
    {
        TestSupport::ComScope com;
        while (!m_done) {
            auto block = m_reader->Read();
            if (block) {
                m_onBlock(*block);
            } else if (m_acrossRestarts) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            } else {
                break;
            }
        }
    }

    std::shared_ptr<AudioReader> m_reader;
    OnBlock m_onBlock;
    bool m_acrossRestarts;
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

// The 16-bit samples a block carries (none when it has no data).
inline std::vector<std::int16_t> SamplesOf(Quorvex::Proc::IDataAudio& block)
{
    const auto buffer = block.GetBuffer();
    const auto* data = static_cast<const std::int16_t*>(buffer->GetData());
    return data == nullptr ? std::vector<std::int16_t>{}
                           : std::vector<std::int16_t>(data, data + buffer->GetSize() / sizeof(std::int16_t));
}

// Reads a reader on a thread of its own until stopped, classifying each
// block by the strength of two tones on its first channel.
class Recording {
public:
    Recording(std::shared_ptr<AudioReader> reader, double tone, double otherTone)
        : m_tone(tone), m_otherTone(otherTone), m_reading(std::move(reader), [this](auto& block) { Keep(block); })
    {}
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    // Stops the reader and waits for the last read.
    void Finish() { m_reading.Finish(); }

    std::vector<BlockRecord> Blocks() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_blocks;
    }
    // Blocks of this kind read at or after `since`.
    int ToneBlocksSince(std::int64_t since, Kind kind = Kind::Tone) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        int count = 0;
        for (const BlockRecord& block : m_blocks) {
            count += block.kind == kind && block.readAt >= since ? 1 : 0;
        }
        return count;
    }
    // Microseconds of the blocks read at or after `since`.
    std::int64_t DurationSince(std::int64_t since) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::int64_t duration = 0;
        for (const BlockRecord& block : m_blocks) {
            duration += block.readAt >= since ? block.duration : 0;
        }
        return duration;
    }

private:
    void Keep(Quorvex::Proc::IDataAudio& block)
    {
        const std::vector<std::int16_t> samples = SamplesOf(block);
        const int channels = block.GetChannels();
        const int rate = block.GetSampleRate();
        Kind kind = Kind::Mixed;
        if (testsupport::IsSilent(samples)) {
            kind = Kind::Silent;
        } else {
            const auto own = testsupport::MeasureTone(samples, channels, 0, rate, m_tone, 64).amplitude;
            const auto other = testsupport::MeasureTone(samples, channels, 0, rate, m_otherTone, 64).amplitude;
            if (own > 0.1 && own > 4 * other) {
                kind = Kind::Tone;
            } else if (other > 0.1 && other > 4 * own) {
                kind = Kind::OtherTone;
            }
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_blocks.push_back(BlockRecord{block.GetTimeStamp(), block.GetDuration(), NowUs(), kind, rate, channels,
                                       block.GetFrameCount()});
    }

    double m_tone;
    double m_otherTone;
    mutable std::mutex m_mutex;
    std::vector<BlockRecord> m_blocks;
    ReadingThread m_reading;
};

// The kinds of the blocks in order, runs joined and blocks across a change
// left out: {Tone, Silent, Tone} for a source that went and came back.
inline std::vector<Kind> Runs(const std::vector<BlockRecord>& blocks)
{
    std::vector<Kind> runs;
    for (const BlockRecord& block : blocks) {
        if (block.kind != Kind::Mixed && (runs.empty() || runs.back() != block.kind)) {
            runs.push_back(block.kind);
        }
    }
    return runs;
}

inline std::string Describe(const std::vector<Kind>& runs)
{
    static const char* const names[] = {"tone", "other tone", "silence", "mixed"};
    std::string text;
    for (Kind kind : runs) {
        text += std::string(text.empty() ? "" : ", ") + names[static_cast<int>(kind)];
    }
    return text;
}

// Each block starts where the blocks before it end, to the millisecond the
// reader counts in.
inline void ExpectOnTheTimeLine(const std::vector<BlockRecord>& blocks)
{
    ASSERT_GE(blocks.size(), 2u);
    double ms = 0.0;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(blocks[i].timeStamp, testsupport::StampAfter(blocks.front().timeStamp, ms)) << "block " << i;
        ms += blocks[i].frames * 1000.0 / blocks[i].rate;
    }
}

// Each block starts where the blocks before it end, and the recording's
// length keeps to the wall clock from its first block to its last.
inline void ExpectContinuousAndInStep(const std::vector<BlockRecord>& blocks)
{
    ASSERT_GE(blocks.size(), 2u);
    std::int64_t end = blocks.front().timeStamp;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_LE(std::llabs(blocks[i].timeStamp - end), 1000) << "block " << i;
        end += blocks[i].duration;
    }
    const std::int64_t recorded = end - blocks.front().timeStamp;
    const std::int64_t wall = blocks.back().readAt - blocks.front().readAt + blocks.back().duration;
    // A round and a poll of latency either way; silence makes up for a gap
    // only after 750 ms.
    EXPECT_LE(recorded, wall + 600000) << "recorded " << recorded << " us in " << wall << " us";
    EXPECT_GE(recorded, wall - 1500000) << "recorded " << recorded << " us in " << wall << " us";
}

} // namespace readerscene
