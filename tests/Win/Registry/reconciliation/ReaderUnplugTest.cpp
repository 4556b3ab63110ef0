// A reader recording from a microphone that is unplugged: the platform's
// reports reach the listener, the registry reconciles, the reader's observer
// hears of the removal, and the recording goes on as silence, in step, on an
// unbroken time line.
#include "ReaderScene.h"

#include "common/QtEvents.h"

#include "Win/Reader/AudioReader_TestAccess.h"

#include <WinSim/CoreAudio.h>

using namespace readerscene;
using Quorvex::Sonara::AudioReaderTestAccess;
using testsupport::kMic;

TEST(ReaderUnplugThreads, UnpluggedMicrophoneLeavesItsReaderDeliveringSilenceInStep)
{
    Scene scene([] {
        testsupport::AddSpeakers();
        testsupport::AddMicrophone().Signal(WinSim::Signal::Sine(1000));
    });
    const AudioDeviceInfo mic = scene.Find(kMic);
    ASSERT_FALSE(mic.IsNull());
    UidWatch& watch = scene.Watch(kMic);
    std::shared_ptr<AudioReader> reader = scene.StartReader(mic, Quorvex::Sonara::Stereo48000);
    ASSERT_NE(nullptr, reader);
    auto recording = std::make_unique<Recording>(reader, 1000, 500);

    const bool toneBefore = testsupport::RunEventsUntil([&] { return recording->ToneBlocksSince(0) >= 1; }, 10000);
    WinSim::UnplugEndpoint(kMic);
    const bool removalSeen = testsupport::RunEventsUntil([&] { return watch.removed.load() == 1; }, 10000);
    const std::int64_t removalTime = NowUs();
    // The registry tells the reader's observer in the same pass, on this (the
    // Qt) thread.
    const bool readerHeard =
        testsupport::RunEventsUntil([&] { return !AudioReaderTestAccess::Handler(*reader)->IsDeviceAvailable(); },
                                    5000);
    // Two seconds of recording after the removal, however late it comes.
    const bool recordedOn =
        testsupport::RunEventsUntil([&] { return recording->DurationSince(watch.removedAt) >= 2000000; }, 20000);
    const std::int64_t wallAfterRemoval = NowUs() - removalTime;
    recording->Finish();

    EXPECT_TRUE(toneBefore) << "the microphone's tone came through first";
    ASSERT_TRUE(removalSeen);
    EXPECT_TRUE(readerHeard) << "the reader's observer heard of the removal";
    EXPECT_TRUE(recordedOn) << "the reader goes on delivering after the removal";
    EXPECT_TRUE(scene.Find(kMic).IsNull());

    const std::vector<BlockRecord> blocks = recording->Blocks();
    const std::int64_t recordedAfterRemoval = recording->DurationSince(watch.removedAt);
    // Silence keeps pace with the wall clock: not far ahead of it.
    EXPECT_LE(recordedAfterRemoval, wallAfterRemoval + 3500000);
    ExpectOnTheTimeLine(blocks);
    // Blocks captured before the unplug may still be read after the removal
    // is known; what follows them is silence only.
    std::int64_t silentAfterRemoval = 0;
    bool silenceCame = false;
    for (const BlockRecord& block : blocks) {
        if (block.readAt < watch.removedAt) {
            continue;
        }
        silentAfterRemoval += block.kind == Kind::Silent ? block.duration : 0;
        silenceCame = silenceCame || block.kind == Kind::Silent;
        EXPECT_TRUE(!silenceCame || block.kind == Kind::Silent)
            << "audio after silence from an unplugged device, read " << block.readAt - watch.removedAt
            << " us after the removal";
    }
    EXPECT_GE(silentAfterRemoval, 1500000);
    EXPECT_EQ(Kind::Silent, blocks.back().kind);

    // Nothing of the platform's is left once the reader and the manager are
    // gone.
    recording.reset();
    reader.reset();
    scene.End();
    EXPECT_EQ(0, WinSim::LiveComObjects());
}
