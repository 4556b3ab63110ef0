// A reader recording from a microphone that is unplugged: the platform's
// reports reach the listener, the registry reconciles, the reader's observer
// hears of the removal, and the recording goes on as silence, in step.
#include <Quorvex/Sonara/AudioDeviceManager.h>
#include <Quorvex/Sonara/AudioReader.h>

#include "common/ComScope.h"
#include "common/Machines.h"
#include "common/ManagerTestAccess.h"
#include "common/QtEvents.h"

#include <WinSim/Control.h>
#include <WinSim/CoreAudio.h>
#include <WinSim/System.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using Quorvex::Sonara::AudioDeviceInfo;
using Quorvex::Sonara::AudioDeviceManager;
using Quorvex::Sonara::AudioReader;
using Quorvex::Sonara::IAudioDeviceManagerObserver;
using testsupport::AddMicrophone;
using testsupport::AddSpeakers;
using testsupport::SteadyChronometer;
using testsupport::kMic;
using testsupport::kSpeakers;

namespace {

struct BlockRecord {
    std::int64_t timeStamp;
    std::int64_t duration;
    bool silent;
    bool afterRemoval; // read after the observer heard of the removal
};

class RemovalWatch : public IAudioDeviceManagerObserver {
public:
    void OnDevicesChanged(const std::vector<AudioDeviceInfo>&) override {}
    void OnDeviceAdded(const AudioDeviceInfo&) override {}
    void OnDeviceRemoved(const AudioDeviceInfo& device) override
    {
        if (device.uid == kMic) {
            removed = true;
        }
    }
    std::atomic<bool> removed{false};
};

bool IsSilent(const boost::intrusive_ptr<Quorvex::Proc::IDataAudio>& block)
{
    const auto buffer = block->GetBuffer();
    const auto* samples = static_cast<const std::int16_t*>(buffer->GetData());
    const std::size_t count = buffer->GetSize() / sizeof(std::int16_t);
    for (std::size_t i = 0; i < count; ++i) {
        if (samples[i] != 0) {
            return false;
        }
    }
    return true;
}

} // namespace

TEST(ReaderUnplugThreads, UnpluggedMicrophoneLeavesItsReaderDeliveringSilenceInStep)
{
    testsupport::ManagerScope scope;
    TestSupport::ComScope com;
    AddSpeakers();
    AddMicrophone().Signal(WinSim::Signal::Sine(1000));
    WinSim::WaitForNotifications();

    AudioDeviceManager& manager = AudioDeviceManager::Instance();
    const AudioDeviceInfo mic = manager.FindDeviceByUid(kMic);
    ASSERT_FALSE(mic.IsNull());
    RemovalWatch watch;
    manager.RegisterEventHandler(&watch);

    std::shared_ptr<AudioReader> reader =
        manager.CreateReader(mic, Quorvex::Sonara::Stereo48000, std::make_shared<SteadyChronometer>());
    ASSERT_NE(nullptr, reader);
    reader->Start();

    std::mutex mutex;
    std::vector<BlockRecord> blocks;
    std::atomic<bool> done{false};
    std::thread consumer([&] {
        TestSupport::ComScope consumerCom;
        while (!done.load()) {
            auto block = reader->Read();
            if (!block) {
                break;
            }
            std::lock_guard<std::mutex> lock(mutex);
            blocks.push_back(
                BlockRecord{block->GetTimeStamp(), block->GetDuration(), IsSilent(block), watch.removed.load()});
        }
    });
    auto heardTone = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        for (const BlockRecord& block : blocks) {
            if (!block.silent) {
                return true;
            }
        }
        return false;
    };
    auto readAfterRemoval = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        std::int64_t duration = 0;
        for (const BlockRecord& block : blocks) {
            duration += block.afterRemoval ? block.duration : 0;
        }
        return duration;
    };

    const bool toneBefore = testsupport::RunEventsUntil(heardTone, 10000);
    WinSim::UnplugEndpoint(kMic);
    const bool removalSeen = testsupport::RunEventsUntil([&] { return watch.removed.load(); }, 10000);
    const std::int64_t removalTime = SteadyChronometer().GetTime();
    // Two seconds of recording after the removal, however late it comes.
    const bool recordedOn = testsupport::RunEventsUntil([&] { return readAfterRemoval() >= 2000000; }, 20000);
    const std::int64_t wallAfterRemoval = SteadyChronometer().GetTime() - removalTime;

    done = true;
    reader->Stop();
    consumer.join();
    manager.UnregisterEventHandler(&watch);

    EXPECT_TRUE(toneBefore) << "the microphone's tone came through first";
    ASSERT_TRUE(removalSeen);
    EXPECT_TRUE(recordedOn) << "the reader goes on delivering after the removal";
    EXPECT_TRUE(manager.FindDeviceByUid(kMic).IsNull());

    const std::int64_t recordedAfterRemoval = readAfterRemoval();
    // Silence keeps pace with the wall clock: not far ahead of it.
    EXPECT_LE(recordedAfterRemoval, wallAfterRemoval + 3500000);

    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_GE(blocks.size(), 2u);
    // Each block starts where the blocks before it end: the time line is the
    // sum of their lengths, kept to the millisecond, without gaps or drift.
    std::int64_t end = blocks[0].timeStamp;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_LE(std::llabs(blocks[i].timeStamp - end), 1000) << "block " << i;
        end += blocks[i].duration;
    }
    // Blocks captured before the unplug may still be read after the removal
    // is known; what follows them is silence only.
    std::int64_t silentAfterRemoval = 0;
    for (const BlockRecord& block : blocks) {
        silentAfterRemoval += block.afterRemoval && block.silent ? block.duration : 0;
    }
    EXPECT_GE(silentAfterRemoval, 1500000);
    EXPECT_TRUE(blocks.back().silent);
}
