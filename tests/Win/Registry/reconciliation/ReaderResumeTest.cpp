// Readers whose source goes and comes back, and readers of the system sound
// whose default output changes, on both platform paths: the registry's
// change pass tells the reader, its capture thread opens the source anew,
// and the recording carries the source's own signal again on one continuous
// time line that keeps pace with the wall clock.
#include "ReaderScene.h"

#include "common/QtEvents.h"

#include <WinSim/CoreAudio.h>
#include <WinSim/WinMM.h>

#include <random>

using namespace readerscene;

namespace {

// Legacy machine: two wave-in devices with a microphone and a Stereo Mix
// line each, distinct tones everywhere, and one wave-out device.
WinSim::WaveInBuilder HdAudio()
{
    WinSim::WaveInBuilder builder(L"HD Audio");
    builder
        .Formats(WAVE_FORMAT_1M16 | WAVE_FORMAT_1S16 | WAVE_FORMAT_2M16 | WAVE_FORMAT_2S16 | WAVE_FORMAT_4M16 |
                 WAVE_FORMAT_4S16 | WAVE_FORMAT_48M16 | WAVE_FORMAT_48S16)
        .Channels(2)
        .Sound(WinSim::Signal::Sine(300.0, 0.4))
        .Source(L"Microphone", MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, WinSim::Signal::Sine(300.0, 0.4))
        .Source(L"Stereo Mix", MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, WinSim::Signal::Sine(440.0, 0.5));
    // Plugged back, it is the same device.
    builder.Config().interfacePath = L"\\\\?\\WINSIM#WAVEIN#hd-audio";
    return builder;
}

WinSim::WaveInBuilder UsbAudio()
{
    WinSim::WaveInBuilder builder(L"USB Audio");
    builder
        .Formats(WAVE_FORMAT_1M16 | WAVE_FORMAT_1S16 | WAVE_FORMAT_2M16 | WAVE_FORMAT_2S16 | WAVE_FORMAT_4M16 |
                 WAVE_FORMAT_4S16)
        .Channels(2)
        .Sound(WinSim::Signal::Sine(1000.0, 0.3))
        .Source(L"Microphone", MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, WinSim::Signal::Sine(1000.0, 0.3))
        .Source(L"Stereo Mix", MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, WinSim::Signal::Sine(880.0, 0.5));
    return builder;
}

// The USB device that is the same device when plugged back.
WinSim::WaveInBuilder SameUsbAudio()
{
    WinSim::WaveInBuilder builder = UsbAudio();
    builder.Config().interfacePath = L"\\\\?\\WINSIM#WAVEIN#usb-audio";
    return builder;
}

void LegacyTwoDevices()
{
    testsupport::UseLegacyPath();
    HdAudio().Add();
    UsbAudio().Add();
    WinSim::AddWaveOutDevice(L"HD Audio");
}

std::string LegacyUid(const AudioDeviceManager& manager, const std::string& prefix, const std::string& line)
{
    for (const AudioDeviceInfo& device : manager.GetDevices()) {
        if (device.uid.rfind(prefix, 0) == 0 && device.name.rfind(line, 0) == 0) {
            return device.uid;
        }
    }
    return {};
}

// A source that goes and comes back, on one path.
struct ReturnCase {
    const char* name;
    std::function<void()> build;
    std::function<std::string(const AudioDeviceManager&)> uid;
    std::function<void()> unplug;
    std::function<void()> plug;
    double tone;
};

std::vector<ReturnCase> ReturnCases()
{
    return {
        {"core audio microphone",
         [] {
             testsupport::AddSpeakers();
             testsupport::AddMicrophone().Signal(WinSim::Signal::Sine(1000, 0.4));
             testsupport::AddLineIn().Signal(WinSim::Signal::Sine(300, 0.4));
         },
         [](const AudioDeviceManager&) { return testsupport::kMic; }, [] { WinSim::UnplugEndpoint(testsupport::kMic); },
         [] { WinSim::PlugEndpoint(testsupport::kMic); }, 1000},
        // The first wave-in device: the one after it moves up while it is
        // away, and it comes back last, under another device number.
        {"legacy wave-in microphone", LegacyTwoDevices,
         [](const AudioDeviceManager& manager) { return LegacyUid(manager, "HD Audio", "Microphone"); },
         [] { WinSim::UnplugWaveInDevice(0); }, [] { HdAudio().Plug(); }, 300},
    };
}

class ReaderReturnThreads : public ::testing::TestWithParam<bool> {};

// Parameter: whether the reader resumes. Off, the recording stays silent
// after the source went, as it always has.
TEST_P(ReaderReturnThreads, SourceThatComesBackIsRecordedAgainOnOneTimeLine)
{
    const bool resume = GetParam();
    for (const ReturnCase& c : ReturnCases()) {
        SCOPED_TRACE(c.name);
        Scene scene(c.build);
        const std::string uid = c.uid(scene.Manager());
        const AudioDeviceInfo device = scene.Find(uid);
        ASSERT_FALSE(device.IsNull());
        UidWatch& watch = scene.Watch(uid);

        AudioReaderOptions options;
        options.resumeWhenSourceReturns = resume;
        std::shared_ptr<AudioReader> reader = scene.StartReader(device, Quorvex::Sonara::Mono48000, options);
        ASSERT_NE(nullptr, reader);
        Recording recording(reader, c.tone, 0.5 * c.tone);

        EXPECT_TRUE(testsupport::RunEventsUntil([&] { return recording.ToneBlocksSince(0) >= 2; }, 10000));
        c.unplug();
        EXPECT_TRUE(testsupport::RunEventsUntil([&] { return watch.removed.load() == 1; }, 10000));
        // Away for longer than a gap the reader leaves unfilled.
        testsupport::RunEventsFor(1500);
        const std::int64_t plugged = NowUs();
        c.plug();
        EXPECT_TRUE(testsupport::RunEventsUntil([&] { return watch.added.load() == 1; }, 10000));
        const bool toneAgain =
            testsupport::RunEventsUntil([&] { return recording.ToneBlocksSince(plugged) >= 3; }, resume ? 10000 : 2500);
        recording.Finish();

        const std::vector<BlockRecord> blocks = recording.Blocks();
        ExpectContinuousAndInStep(blocks);
        const std::vector<Kind> runs = Runs(blocks);
        const std::vector<Kind> expected = resume ? std::vector<Kind>{Kind::Tone, Kind::Silent, Kind::Tone}
                                                  : std::vector<Kind>{Kind::Tone, Kind::Silent};
        EXPECT_EQ(expected, runs) << Describe(runs);
        EXPECT_EQ(resume, toneAgain);

        std::int64_t silence = 0;
        std::int64_t firstToneAgain = -1;
        bool afterSilence = false;
        for (const BlockRecord& block : blocks) {
            silence += block.kind == Kind::Silent ? block.duration : 0;
            afterSilence = afterSilence || block.kind == Kind::Silent;
            if (afterSilence && block.kind == Kind::Tone && firstToneAgain < 0) {
                firstToneAgain = block.readAt;
            }
            EXPECT_EQ(48000, block.rate);
            EXPECT_EQ(1, block.channels);
        }
        EXPECT_GE(silence, 1200000) << "the time away is silence";
        if (resume) {
            // One change pass (200 ms), one capture round and one read after
            // the replug; the rest is room for a loaded machine.
            EXPECT_LE(firstToneAgain - plugged, 3000000);
        }
        const AudioReader::SourceHistory history = reader->GetSourceHistory();
        EXPECT_EQ(1u, history.lost);
        EXPECT_EQ(resume ? 1u : 0u, history.resumed);
        EXPECT_EQ(0u, history.followed);
    }
}

INSTANTIATE_TEST_SUITE_P(Resume, ReaderReturnThreads, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& param) { return param.param ? "On" : "Off"; });

// The system sound while the default output changes, on one path.
struct DefaultCase {
    const char* name;
    std::function<void()> build;
    std::function<void()> change;
    // Whether the old source is still listed after the change (a reader
    // that does not follow then goes on recording it), or went with its
    // role.
    bool oldSourceStays;
};

const std::string kHeadphones = "{0.0.0.00000000}.{headphones}";

std::vector<DefaultCase> DefaultCases()
{
    return {
        // The new default runs another format: 44.1 kHz 16-bit against the
        // speakers' 48 kHz float.
        {"core audio loopback",
         [] {
             testsupport::AddSpeakers().Signal(WinSim::Signal::Sine(440, 0.5)).Playing(true);
             WinSim::AddRenderEndpoint(kHeadphones)
                 .Name(L"Headphones")
                 .Format(WinSim::AudioFormat::Pcm(44100, 2, 16))
                 .Signal(WinSim::Signal::Sine(880, 0.4))
                 .Playing(true);
             testsupport::AddMicrophone();
         },
         [] { WinSim::Endpoint(kHeadphones).Default(); }, false},
        // The wave-out device changes: the grabber is now the Stereo Mix line
        // of the other wave-in device's mixer.
        {"legacy grabber line", LegacyTwoDevices,
         [] {
             WinSim::UnplugWaveOutDevice(0);
             WinSim::PlugWaveOutDevice(WinSim::WaveOutDeviceConfig{L"USB Audio"});
         },
         true},
    };
}

// What a reader records while its source's role moves to another source
// at `changed`: following, the old tone and then the new one (the moment of
// the move may leave a short silence), the new one within three seconds;
// not following, the old tone on, or silence once the old source is gone.
// Either way one continuous time line in the reader's own format.
void ExpectRoleMoveRecorded(const AudioReader& reader, const std::vector<BlockRecord>& blocks, bool follow,
                            bool oldSourceStays, bool newTone, std::int64_t changed)
{
    ExpectContinuousAndInStep(blocks);
    std::vector<Kind> runs;
    for (Kind kind : Runs(blocks)) {
        if (!follow || kind != Kind::Silent) {
            runs.push_back(kind);
        }
    }
    const std::vector<Kind> expected = follow           ? std::vector<Kind>{Kind::Tone, Kind::OtherTone}
                                       : oldSourceStays ? std::vector<Kind>{Kind::Tone}
                                                        : std::vector<Kind>{Kind::Tone, Kind::Silent};
    EXPECT_EQ(expected, runs) << Describe(runs);
    EXPECT_EQ(follow, newTone);
    for (const BlockRecord& block : blocks) {
        // The reader's metrics, whatever the endpoint runs.
        EXPECT_EQ(48000, block.rate);
        EXPECT_EQ(1, block.channels);
    }
    if (follow) {
        std::int64_t first = -1;
        for (const BlockRecord& block : blocks) {
            if (block.kind == Kind::OtherTone) {
                first = block.readAt;
                break;
            }
        }
        EXPECT_LE(first - changed, 3000000);
    }
    const AudioReader::SourceHistory history = reader.GetSourceHistory();
    EXPECT_EQ(follow ? 1u : 0u, history.followed);
    EXPECT_EQ(follow || oldSourceStays ? 0u : 1u, history.lost);
    EXPECT_EQ(0u, history.resumed);
}

class ReaderDefaultOutputThreads : public ::testing::TestWithParam<bool> {};

// Parameter: whether the reader follows the default output. Off, it stays
// with its source: on the Core Audio path the old endpoint is no longer the
// system sound, so to the reader its source is gone (silence from then on);
// on the legacy path the old line is still listed and still recorded.
TEST_P(ReaderDefaultOutputThreads, SystemSoundFollowsTheNewDefaultOutput)
{
    const bool follow = GetParam();
    for (const DefaultCase& c : DefaultCases()) {
        SCOPED_TRACE(c.name);
        Scene scene(c.build);
        AudioDeviceManager& manager = scene.Manager();
        const AudioDeviceInfo systemSound = manager.GetGrabber();
        ASSERT_FALSE(systemSound.IsNull());
        UidWatch& watch = scene.Watch(systemSound.uid);

        AudioReaderOptions options;
        options.followDefaultOutput = follow;
        options.resumeWhenSourceReturns = follow;
        std::shared_ptr<AudioReader> reader = scene.StartReader(systemSound, Quorvex::Sonara::Mono48000, options);
        ASSERT_NE(nullptr, reader);
        Recording recording(reader, 440, 880);

        EXPECT_TRUE(testsupport::RunEventsUntil([&] { return recording.ToneBlocksSince(0) >= 2; }, 10000));
        const int passesBefore = watch.passes.load();
        const std::int64_t changed = NowUs();
        c.change();
        EXPECT_TRUE(testsupport::RunEventsUntil(
            [&] { return watch.passes.load() > passesBefore && manager.GetGrabber().uid != systemSound.uid; }, 10000));
        const bool newTone =
            testsupport::RunEventsUntil([&] { return recording.ToneBlocksSince(changed, Kind::OtherTone) >= 3; },
                                        follow ? 10000 : 2500);
        recording.Finish();

        ExpectRoleMoveRecorded(*reader, recording.Blocks(), follow, c.oldSourceStays, newTone, changed);
    }
}

INSTANTIATE_TEST_SUITE_P(Follow, ReaderDefaultOutputThreads, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& param) { return param.param ? "On" : "Off"; });

// The default input while another microphone takes its role, on the Core
// Audio path: chosen as the default, or left the only one when the default
// is unplugged.
const std::string kFirstMic = "{0.0.1.00000000}.{first-mic}";
const std::string kSecondMic = "{0.0.1.00000000}.{second-mic}";

class ReaderDefaultInputThreads : public ::testing::TestWithParam<bool> {};

// Parameter: whether the reader follows the default input. Off, it stays
// with its source: recorded while it is listed, silence once it is gone.
TEST_P(ReaderDefaultInputThreads, CurrentInputFollowsTheNewDefaultInput)
{
    const bool follow = GetParam();
    const struct {
        const char* name;
        std::function<void()> change;
        bool oldSourceStays;
    } cases[] = {
        {"another microphone made the default", [] { WinSim::Endpoint(kSecondMic).Default(); }, true},
        {"the default microphone unplugged", [] { WinSim::UnplugEndpoint(kFirstMic); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene([] {
            testsupport::AddSpeakers();
            // The first capture endpoint is the default one.
            WinSim::AddCaptureEndpoint(kFirstMic).Name(L"First Microphone").Signal(WinSim::Signal::Sine(1000, 0.4));
            WinSim::AddCaptureEndpoint(kSecondMic)
                .Name(L"Second Microphone")
                .Format(WinSim::AudioFormat::Pcm(44100, 1, 16))
                .Signal(WinSim::Signal::Sine(300, 0.4));
        });
        const AudioDeviceInfo first = scene.Find(kFirstMic);
        ASSERT_FALSE(first.IsNull());
        UidWatch& watch = scene.Watch(first.uid);

        AudioReaderOptions options;
        options.followDefaultInput = follow;
        options.resumeWhenSourceReturns = follow;
        std::shared_ptr<AudioReader> reader = scene.StartReader(first, Quorvex::Sonara::Mono48000, options);
        ASSERT_NE(nullptr, reader);
        Recording recording(reader, 1000, 300);
        EXPECT_TRUE(testsupport::RunEventsUntil([&] { return recording.ToneBlocksSince(0) >= 2; }, 10000));
        const int passesBefore = watch.passes.load();
        const std::int64_t changed = NowUs();
        c.change();
        EXPECT_TRUE(testsupport::RunEventsUntil([&] { return watch.passes.load() > passesBefore; }, 10000));
        const bool newTone =
            testsupport::RunEventsUntil([&] { return recording.ToneBlocksSince(changed, Kind::OtherTone) >= 3; },
                                        follow ? 10000 : 2500);
        recording.Finish();

        ExpectRoleMoveRecorded(*reader, recording.Blocks(), follow, c.oldSourceStays, newTone, changed);
    }
}

INSTANTIATE_TEST_SUITE_P(Follow, ReaderDefaultInputThreads, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& param) { return param.param ? "On" : "Off"; });

// On the legacy path no source holds the current-input role: a reader that
// follows the default input records its own source as any other reader.
TEST(ReaderDefaultInputThreads, LegacyReaderStaysWithItsSource)
{
    Scene scene(LegacyTwoDevices);
    const AudioDeviceInfo mic = scene.Find(LegacyUid(scene.Manager(), "HD Audio", "Microphone"));
    ASSERT_FALSE(mic.IsNull());
    AudioReaderOptions options;
    options.followDefaultInput = true;
    std::shared_ptr<AudioReader> reader = scene.StartReader(mic, Quorvex::Sonara::Mono48000, options);
    ASSERT_NE(nullptr, reader);
    Recording recording(reader, 300, 1000);
    EXPECT_TRUE(testsupport::RunEventsUntil([&] { return recording.ToneBlocksSince(0) >= 3; }, 10000));
    // The other device goes: a change pass, and nothing moves.
    WinSim::UnplugWaveInDevice(1);
    testsupport::RunEventsFor(1500);
    recording.Finish();
    const std::vector<Kind> runs = Runs(recording.Blocks());
    EXPECT_EQ((std::vector<Kind>{Kind::Tone}), runs) << Describe(runs);
    EXPECT_EQ(0u, reader->GetSourceHistory().followed);
}

// A source gone and back before the registry looked again: the change pass
// sees the same list, but the stream the reader had is dead. On the Core
// Audio path the source keeps its address, and the reader opens it anew once
// it stays quiet after the pass; on the legacy path the wave-in device comes
// back under another number, which the pass shows.
struct QuickCase {
    const char* name;
    std::function<void()> build;
    std::function<std::string(const AudioDeviceManager&)> uid;
    std::function<void()> unplugAndPlug;
    double tone;
};

TEST(ReaderQuickReturnThreads, SourceGoneAndBackBetweenTwoPassesIsRecordedAgain)
{
    const std::vector<QuickCase> cases = {
        {"core audio microphone",
         [] {
             testsupport::AddSpeakers();
             testsupport::AddMicrophone().Signal(WinSim::Signal::Sine(1000, 0.4));
         },
         [](const AudioDeviceManager&) { return testsupport::kMic; },
         [] {
             WinSim::UnplugEndpoint(testsupport::kMic);
             WinSim::PlugEndpoint(testsupport::kMic);
         },
         1000},
        {"legacy wave-in microphone", LegacyTwoDevices,
         [](const AudioDeviceManager& manager) { return LegacyUid(manager, "HD Audio", "Microphone"); },
         [] {
             WinSim::UnplugWaveInDevice(0);
             HdAudio().Plug();
         },
         300},
        // The last wave-in device comes back under its own number: the pass
        // shows the same list, and only the dead handle tells.
        {"legacy wave-in microphone, same number",
         [] {
             testsupport::UseLegacyPath();
             HdAudio().Add();
             SameUsbAudio().Add();
             WinSim::AddWaveOutDevice(L"HD Audio");
         },
         [](const AudioDeviceManager& manager) { return LegacyUid(manager, "USB Audio", "Microphone"); },
         [] {
             WinSim::UnplugWaveInDevice(1);
             SameUsbAudio().Plug();
         },
         1000},
    };
    for (const QuickCase& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene(c.build);
        const AudioDeviceInfo device = scene.Find(c.uid(scene.Manager()));
        ASSERT_FALSE(device.IsNull());
        UidWatch& watch = scene.Watch(device.uid);
        AudioReaderOptions options;
        options.resumeWhenSourceReturns = true;
        std::shared_ptr<AudioReader> reader = scene.StartReader(device, Quorvex::Sonara::Mono48000, options);
        ASSERT_NE(nullptr, reader);
        Recording recording(reader, c.tone, 0.5 * c.tone);
        EXPECT_TRUE(testsupport::RunEventsUntil([&] { return recording.ToneBlocksSince(0) >= 2; }, 10000));

        const int passesBefore = watch.passes.load();
        c.unplugAndPlug();
        EXPECT_TRUE(testsupport::RunEventsUntil([&] { return watch.passes.load() > passesBefore; }, 10000));
        const std::int64_t passed = NowUs();
        // Blocks captured before the change may still be read after the pass.
        testsupport::RunEventsFor(600);
        const std::int64_t settled = NowUs();
        const bool toneAgain =
            testsupport::RunEventsUntil([&] { return recording.ToneBlocksSince(settled) >= 3; }, 10000);
        recording.Finish();

        EXPECT_TRUE(toneAgain);
        EXPECT_EQ(0, watch.removed.load()) << "the registry saw no change";
        const std::vector<BlockRecord> blocks = recording.Blocks();
        ExpectContinuousAndInStep(blocks);
        std::int64_t firstAgain = -1;
        for (const BlockRecord& block : blocks) {
            if (block.kind == Kind::Tone && block.readAt >= settled) {
                firstAgain = block.readAt;
                break;
            }
        }
        // A second of quiet, then one capture round and one read.
        EXPECT_LE(firstAgain - passed, 4000000);
        const AudioReader::SourceHistory history = reader->GetSourceHistory();
        EXPECT_EQ(0u, history.lost);
        EXPECT_EQ(1u, history.resumed);
    }
}

// The system sound while nothing plays: the loopback stream brings no
// packets at all, yet it is alive. Change passes about other devices leave
// it running (no stop and start, nothing counted as resumed); the speakers
// gone and back between two passes leave a dead one, which is opened anew.
// Either way the recording is silence on one continuous time line, and the
// stream it ends with carries what plays once something does.
TEST(ReaderQuietLoopbackThreads, QuietStreamRunsOnAndOnlyADeadOneIsOpenedAnew)
{
    const struct {
        const char* name;
        bool goneAndBack;
    } cases[] = {{"other devices change", false}, {"speakers gone and back between two passes", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene([] {
            testsupport::AddSpeakers().Signal(WinSim::Signal::Sine(440, 0.5)).Playing(false);
            testsupport::AddMicrophone();
            testsupport::AddLineIn();
        });
        const AudioDeviceInfo systemSound = scene.Manager().GetGrabber();
        ASSERT_FALSE(systemSound.IsNull());
        UidWatch& watch = scene.Watch(systemSound.uid);
        AudioReaderOptions options;
        options.resumeWhenSourceReturns = true;
        std::shared_ptr<AudioReader> reader = scene.StartReader(systemSound, Quorvex::Sonara::Mono48000, options);
        ASSERT_NE(nullptr, reader);
        Recording recording(reader, 440, 880);
        // The first silence shows the stream runs.
        ASSERT_TRUE(testsupport::RunEventsUntil([&] { return !recording.Blocks().empty(); }, 10000));
        EXPECT_EQ(1, WinSim::OpenStreams(testsupport::kSpeakers));
        const int startsBefore = WinSim::CallCount("IAudioClient::Start");
        const int stopsBefore = WinSim::CallCount("IAudioClient::Stop");

        // Three change passes, each followed by longer than the reader asks
        // a quiet source after one; the second one with the speakers gone
        // and back before it, in the second case.
        bool linePlugged = true;
        for (int pass = 0; pass < 3; ++pass) {
            const int passesBefore = watch.passes.load();
            if (c.goneAndBack && pass == 1) {
                WinSim::UnplugEndpoint(testsupport::kSpeakers);
                WinSim::PlugEndpoint(testsupport::kSpeakers);
            } else {
                linePlugged = !linePlugged;
                if (linePlugged) {
                    WinSim::PlugEndpoint(testsupport::kLine);
                } else {
                    WinSim::UnplugEndpoint(testsupport::kLine);
                }
            }
            EXPECT_TRUE(testsupport::RunEventsUntil([&] { return watch.passes.load() > passesBefore; }, 10000))
                << "pass " << pass;
            testsupport::RunEventsFor(1500);
            EXPECT_EQ(1, WinSim::OpenStreams(testsupport::kSpeakers)) << "after pass " << pass;
        }
        EXPECT_EQ(0, watch.removed.load()) << "the registry saw no change of the speakers";
        const AudioReader::SourceHistory history = reader->GetSourceHistory();
        EXPECT_EQ(0u, history.lost);
        EXPECT_EQ(c.goneAndBack ? 1u : 0u, history.resumed);
        EXPECT_EQ(0u, history.followed);
        // The live stream is neither stopped nor started again; the dead one
        // is closed and its successor started, once.
        EXPECT_EQ(c.goneAndBack ? 1 : 0, WinSim::CallCount("IAudioClient::Start") - startsBefore);
        const int stops = WinSim::CallCount("IAudioClient::Stop") - stopsBefore;
        if (c.goneAndBack) {
            EXPECT_GE(stops, 1);
        } else {
            EXPECT_EQ(0, stops);
        }

        const std::int64_t playing = NowUs();
        WinSim::SetPlaying(testsupport::kSpeakers, true);
        EXPECT_TRUE(testsupport::RunEventsUntil([&] { return recording.ToneBlocksSince(playing) >= 3; }, 10000))
            << "the stream kept carries what plays";
        recording.Finish();
        EXPECT_EQ(c.goneAndBack ? 1u : 0u, reader->GetSourceHistory().resumed);

        const std::vector<BlockRecord> blocks = recording.Blocks();
        ExpectContinuousAndInStep(blocks);
        const std::vector<Kind> runs = Runs(blocks);
        EXPECT_EQ((std::vector<Kind>{Kind::Silent, Kind::Tone}), runs) << Describe(runs);
    }
}

// A storm of unplugging and plugging the microphone, faster and slower than
// the change passes, while other readers of it are made and destroyed. The
// reader lives through it and ends as the machine ends: recording the
// microphone when it is plugged, silence when it is not.
class ReaderStormThreads : public ::testing::TestWithParam<bool> {};

TEST_P(ReaderStormThreads, LastStateWins)
{
    const bool endPlugged = GetParam();
    Scene scene([] {
        testsupport::AddSpeakers();
        testsupport::AddMicrophone().Signal(WinSim::Signal::Sine(1000, 0.4));
    });
    const AudioDeviceInfo mic = scene.Find(testsupport::kMic);
    ASSERT_FALSE(mic.IsNull());
    AudioReaderOptions options;
    options.resumeWhenSourceReturns = true;
    std::shared_ptr<AudioReader> reader = scene.StartReader(mic, Quorvex::Sonara::Mono48000, options);
    ASSERT_NE(nullptr, reader);
    auto recording = std::make_unique<Recording>(reader, 1000, 500);
    ASSERT_TRUE(testsupport::RunEventsUntil([&] { return recording->ToneBlocksSince(0) >= 1; }, 10000));

    // Readers of the same source made and destroyed meanwhile on another
    // thread, some while a pass runs.
    std::atomic<bool> storming{true};
    std::atomic<int> churned{0};
    std::thread churn([&] {
        TestSupport::ComScope churnCom;
        while (storming) {
            auto other = AudioDeviceManager::Instance().CreateReader(mic, Quorvex::Sonara::Mono22050,
                                                                     std::make_shared<testsupport::SteadyChronometer>(),
                                                                     options);
            if (other) {
                other->Start();
                other->Read();
            }
            ++churned;
        }
    });

    std::mt19937 random(18);
    std::uniform_int_distribution<int> pause(0, 300);
    for (int i = 0; i < 20; ++i) {
        WinSim::UnplugEndpoint(testsupport::kMic);
        testsupport::RunEventsFor(pause(random));
        WinSim::PlugEndpoint(testsupport::kMic);
        testsupport::RunEventsFor(pause(random));
    }
    if (!endPlugged) {
        WinSim::UnplugEndpoint(testsupport::kMic);
    }
    storming = false;
    churn.join();
    EXPECT_GT(churned.load(), 0);

    const std::int64_t settled = NowUs();
    if (endPlugged) {
        EXPECT_TRUE(testsupport::RunEventsUntil([&] { return recording->ToneBlocksSince(settled) >= 2; }, 15000))
            << "the microphone is recorded again";
    }
    // Then two seconds more, which show the last state only.
    testsupport::RunEventsFor(endPlugged ? 2500 : 4000);
    recording->Finish();
    const std::vector<BlockRecord> blocks = recording->Blocks();
    ExpectContinuousAndInStep(blocks);
    std::int64_t tail = 0;
    for (auto it = blocks.rbegin(); it != blocks.rend() && tail < 2000000; ++it) {
        tail += it->duration;
        EXPECT_EQ(endPlugged ? Kind::Tone : Kind::Silent, it->kind) << "block read at " << it->readAt - settled;
    }
    recording.reset();
    reader.reset();
    EXPECT_EQ(0, WinSim::OpenStreams(testsupport::kMic)) << "no stream left open";
}

INSTANTIATE_TEST_SUITE_P(End, ReaderStormThreads, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return param.param ? "Plugged" : "Unplugged";
                         });

} // namespace
