// A reader destroyed on another thread while a change pass is on its way
// through the observers: the pass must not reach the reader's observer once
// the reader is gone.
#include "ReaderScene.h"

#include "common/QtEvents.h"

#include <WinSim/CoreAudio.h>

#include <chrono>
#include <future>

using namespace readerscene;
using testsupport::kMic;

namespace {

constexpr auto kBound = std::chrono::seconds(20);

// Holds the change pass inside its OnDevicesChanged until released.
class BlockingObserver : public IAudioDeviceManagerObserver {
public:
    void OnDevicesChanged(const std::vector<AudioDeviceInfo>&) override
    {
        if (!blocked.exchange(true)) {
            entered.set_value();
            release.wait_for(kBound);
        }
    }
    void OnDeviceAdded(const AudioDeviceInfo&) override {}
    void OnDeviceRemoved(const AudioDeviceInfo& device) override
    {
        if (device.uid == kMic) {
            removalSeen = true;
        }
    }

    std::atomic<bool> blocked{false};
    std::atomic<bool> removalSeen{false};
    std::promise<void> entered;
    std::promise<void> releaser;
    std::shared_future<void> release = releaser.get_future().share();
};

} // namespace

// The pass (on the Qt thread) is held in the first observer while another
// thread resets the only reference to a reader whose observer comes after
// it, and then lets the pass go on; the device the reader records is the
// one removed, so the pass has a call for the reader's observer in each of
// its steps.
TEST(ReaderResetThreads, ReaderResetWhileAChangePassIsHeldElsewhere)
{
    struct Case {
        const char* name;
        bool started; // the reader was recording
    };
    for (const Case& c : {Case{"idle reader", false}, Case{"recording reader", true}}) {
        SCOPED_TRACE(c.name);
        Scene scene([] {
            testsupport::AddSpeakers();
            testsupport::AddMicrophone();
        });
        AudioDeviceManager& manager = scene.Manager();
        const AudioDeviceInfo mic = scene.Find(kMic);
        ASSERT_FALSE(mic.IsNull());
        BlockingObserver blocker;
        manager.RegisterEventHandler(&blocker);
        std::shared_ptr<AudioReader> reader = scene.MakeReader(mic, Quorvex::Sonara::Stereo48000);
        ASSERT_NE(nullptr, reader);
        if (c.started) {
            reader->Start();
            ASSERT_TRUE(reader->Read());
        }

        auto resetter = std::async(std::launch::async, [&] {
            TestSupport::ComScope threadCom;
            if (blocker.entered.get_future().wait_for(kBound) != std::future_status::ready) {
                return false;
            }
            reader.reset();
            blocker.releaser.set_value();
            return true;
        });
        WinSim::UnplugEndpoint(kMic);
        const bool passDone = testsupport::RunEventsUntil([&] { return blocker.removalSeen.load(); }, 20000);
        ASSERT_EQ(std::future_status::ready, resetter.wait_for(kBound));
        EXPECT_TRUE(resetter.get()) << "the pass never reached the blocking observer";
        EXPECT_TRUE(passDone) << "the pass did not finish";
        EXPECT_EQ(nullptr, reader);
        manager.UnregisterEventHandler(&blocker);
    }
}
