// Which source a reader records, and where on its time line: the source its
// descriptor's uid names, at the address it is listed at when the reader
// opens it, never whatever holds the descriptor's address now; a reader
// waiting for its source keeps its time line across a restart; another
// source's coming or going that renumbers the reader's source changes
// nothing; a stream lost with no word from the platform is noticed by the
// reader itself.
#include "ReaderScene.h"

#include "common/QtEvents.h"

#include <WinSim/CoreAudio.h>
#include <WinSim/WinMM.h>

#include <algorithm>
#include <chrono>

using namespace readerscene;

namespace {

const std::string kFirstMic = "{0.0.1.00000000}.{first-mic}";
const std::string kSecondMic = "{0.0.1.00000000}.{second-mic}";

void TwoCoreAudioMicrophones()
{
    testsupport::AddSpeakers();
    WinSim::AddCaptureEndpoint(kFirstMic).Name(L"First Microphone").Signal(WinSim::Signal::Sine(1000, 0.4));
    WinSim::AddCaptureEndpoint(kSecondMic).Name(L"Second Microphone").Signal(WinSim::Signal::Sine(300, 0.4));
}

// Two wave-in devices, each a microphone line of its own tone; each is the
// same device when plugged back (its interface path).
WinSim::WaveInBuilder WaveIn(const std::wstring& product, double tone, const std::wstring& path)
{
    WinSim::WaveInBuilder builder(product);
    builder
        .Formats(WAVE_FORMAT_1M16 | WAVE_FORMAT_1S16 | WAVE_FORMAT_2M16 | WAVE_FORMAT_2S16 | WAVE_FORMAT_4M16 |
                 WAVE_FORMAT_4S16 | WAVE_FORMAT_48M16 | WAVE_FORMAT_48S16)
        .Channels(2)
        .Sound(WinSim::Signal::Sine(tone, 0.4))
        .Source(L"Microphone", MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, WinSim::Signal::Sine(tone, 0.4));
    builder.Config().interfacePath = path;
    return builder;
}
WinSim::WaveInBuilder HdAudio() { return WaveIn(L"HD Audio", 300, L"\\\\?\\WINSIM#WAVEIN#hd-audio"); }
WinSim::WaveInBuilder UsbAudio() { return WaveIn(L"USB Audio", 1000, L"\\\\?\\WINSIM#WAVEIN#usb-audio"); }

void TwoWaveInDevices()
{
    testsupport::UseLegacyPath();
    HdAudio().Add();
    UsbAudio().Add();
    WinSim::AddWaveOutDevice(L"HD Audio");
}

std::string UidByName(const AudioDeviceManager& manager, const std::string& prefix)
{
    for (const AudioDeviceInfo& device : manager.GetDevices()) {
        if (device.name.rfind(prefix, 0) == 0 || device.uid.rfind(prefix, 0) == 0) {
            return device.uid;
        }
    }
    return {};
}

// Two microphones of distinct tones on one path, and the moves that put one
// where the other was.
struct TwoSourceCase {
    const char* name;
    std::function<void()> build;
    std::string first; // a uid prefix or name prefix of each
    std::string second;
    double firstTone;
    double secondTone;
    // The first goes: the second takes its address.
    std::function<void()> unplugFirst;
    // The first comes back, and ends at the address the second had while it
    // was away.
    std::function<void()> firstBackAtSecondsAddress;
    // Another source of the path goes: the second is renumbered.
    std::function<void()> renumberSecond;
    const char* startCall; // the platform call that starts a stream
};

std::vector<TwoSourceCase> TwoSourceCases()
{
    return {
        {"core audio", TwoCoreAudioMicrophones, kFirstMic, kSecondMic, 1000, 300,
         [] { WinSim::UnplugEndpoint(kFirstMic); }, [] { WinSim::PlugEndpoint(kFirstMic); },
         [] { WinSim::UnplugEndpoint(kFirstMic); }, "IAudioClient::Start"},
        // The first device comes back last; the second, gone and back, then
        // follows it, so the first holds device 0 again.
        {"legacy wave-in", TwoWaveInDevices, "HD Audio", "USB Audio", 300, 1000, [] { WinSim::UnplugWaveInDevice(0); },
         [] {
             HdAudio().Plug();
             WinSim::UnplugWaveInDevice(0);
             UsbAudio().Plug();
         },
         [] { WinSim::UnplugWaveInDevice(0); }, "waveInStart"},
    };
}

AudioReaderOptions Resuming(bool on = true)
{
    AudioReaderOptions options;
    options.resumeWhenSourceReturns = on;
    return options;
}

int ToneBlocks(const std::vector<BlockRecord>& blocks, Kind kind)
{
    return static_cast<int>(
        std::count_if(blocks.begin(), blocks.end(), [kind](const BlockRecord& b) { return b.kind == kind; }));
}

} // namespace

// Two microphones: the first is unplugged, so the second moves to its
// address; later the first comes back at the address the second had
// meanwhile. A descriptor taken before a move records the source its uid
// names, or nothing: never the other microphone. A reader of the first made
// while it is away waits for it in silence when it resumes, and is not made
// otherwise.
TEST(ReaderIdentityThreads, AnOldDescriptorRecordsItsOwnSourceOrNothing)
{
    for (const TwoSourceCase& c : TwoSourceCases()) {
        SCOPED_TRACE(c.name);
        Scene scene(c.build);
        const AudioDeviceInfo firstBefore = scene.Find(UidByName(scene.Manager(), c.first));
        ASSERT_FALSE(firstBefore.IsNull());
        UidWatch& firstWatch = scene.Watch(firstBefore.uid);

        c.unplugFirst();
        // While the registry has not looked yet, and after it has.
        EXPECT_EQ(nullptr, scene.MakeReader(firstBefore, Quorvex::Sonara::Mono48000)) << "registry not updated";
        ASSERT_TRUE(testsupport::RunEventsUntil([&] { return firstWatch.removed.load() == 1; }, 10000));
        EXPECT_EQ(nullptr, scene.MakeReader(firstBefore, Quorvex::Sonara::Mono48000));
        const AudioDeviceInfo secondMoved = scene.Find(UidByName(scene.Manager(), c.second));
        ASSERT_FALSE(secondMoved.IsNull());
        ASSERT_EQ(firstBefore.id, secondMoved.id) << "the second took the first's address";

        std::shared_ptr<AudioReader> waiting = scene.StartReader(firstBefore, Quorvex::Sonara::Mono48000, Resuming());
        ASSERT_NE(nullptr, waiting) << "a resuming reader waits for its source";
        Recording waitingRecording(waiting, c.firstTone, c.secondTone);
        testsupport::RunEventsFor(1500);

        c.firstBackAtSecondsAddress();
        // Made before the registry looked again, and after.
        std::shared_ptr<AudioReader> early = scene.StartReader(secondMoved, Quorvex::Sonara::Mono48000);
        std::unique_ptr<Recording> earlyRecording;
        if (early) {
            earlyRecording = std::make_unique<Recording>(early, c.secondTone, c.firstTone);
        }
        ASSERT_TRUE(testsupport::RunEventsUntil([&] { return firstWatch.added.load() == 1; }, 10000));
        ASSERT_EQ(secondMoved.id, scene.Find(firstBefore.uid).id) << "the first holds the second's old address";
        std::shared_ptr<AudioReader> late = scene.StartReader(secondMoved, Quorvex::Sonara::Mono48000);
        ASSERT_NE(nullptr, late) << "the second is listed: its reader records it";
        Recording lateRecording(late, c.secondTone, c.firstTone);

        EXPECT_TRUE(testsupport::RunEventsUntil(
            [&] { return lateRecording.ToneBlocksSince(0) >= 3 && waitingRecording.ToneBlocksSince(0) >= 3; }, 10000));
        lateRecording.Finish();
        waitingRecording.Finish();
        if (earlyRecording) {
            earlyRecording->Finish();
            EXPECT_EQ(0, ToneBlocks(earlyRecording->Blocks(), Kind::OtherTone))
                << "the early reader recorded the first";
        }

        const std::vector<BlockRecord> lateBlocks = lateRecording.Blocks();
        EXPECT_EQ(0, ToneBlocks(lateBlocks, Kind::OtherTone)) << "the second's descriptor recorded the first";
        EXPECT_GE(ToneBlocks(lateBlocks, Kind::Tone), 3);

        const std::vector<BlockRecord> waitingBlocks = waitingRecording.Blocks();
        const std::vector<Kind> runs = Runs(waitingBlocks);
        EXPECT_EQ((std::vector<Kind>{Kind::Silent, Kind::Tone}), runs) << Describe(runs);
        ExpectContinuousAndInStep(waitingBlocks);
        EXPECT_EQ(1u, waiting->GetSourceHistory().resumed);
    }
}

// Descriptors that name no listed source: the null descriptor, one with an
// address only, and one whose uid no source has. None gives a reader, except
// the unknown uid to a reader that resumes: it records silence on its time
// line until the source appears, then the source. On the legacy path the
// wave mapper (id -1) is recorded as it always was.
TEST(ReaderIdentityThreads, DescriptorsOfNoListedSource)
{
    const struct {
        const char* name;
        std::function<void()> build;
        std::string listedUid;
        std::function<void(const std::string& uid)> addSource;
    } paths[] = {
        {"core audio", testsupport::CoreAudioMachine, testsupport::kMic,
         [](const std::string& uid) {
             WinSim::AddCaptureEndpoint(uid).Name(L"Late").Signal(WinSim::Signal::Sine(1000, 0.4));
         }},
        {"legacy wave-in", TwoWaveInDevices, "", nullptr},
    };
    for (const auto& path : paths) {
        SCOPED_TRACE(path.name);
        Scene scene(path.build);
        const std::string listedUid = path.listedUid.empty() ? UidByName(scene.Manager(), "USB Audio") : path.listedUid;
        const AudioDeviceInfo listed = scene.Find(listedUid);
        ASSERT_FALSE(listed.IsNull());
        AudioDeviceInfo addressOnly(listed.id);
        addressOnly.flags = listed.flags;
        addressOnly.name = listed.name;
        AudioDeviceInfo unknown = listed;
        unknown.uid = path.addSource ? std::string("{0.0.1.00000000}.{late}") : listed.uid + " (gone)";
        for (bool resume : {false, true}) {
            SCOPED_TRACE(resume ? "resuming" : "not resuming");
            EXPECT_EQ(nullptr,
                      scene.MakeReader(AudioDeviceInfo::nullDevice, Quorvex::Sonara::Mono48000, Resuming(resume)));
            EXPECT_EQ(nullptr, scene.MakeReader(addressOnly, Quorvex::Sonara::Mono48000, Resuming(resume)));
            EXPECT_EQ(resume, scene.MakeReader(unknown, Quorvex::Sonara::Mono48000, Resuming(resume)) != nullptr);
        }
        if (path.addSource) {
            std::shared_ptr<AudioReader> reader = scene.StartReader(unknown, Quorvex::Sonara::Mono48000, Resuming());
            ASSERT_NE(nullptr, reader);
            Recording recording(reader, 1000, 500);
            EXPECT_TRUE(testsupport::RunEventsUntil([&] { return recording.Blocks().size() >= 3; }, 10000))
                << "silence while the source is not there";
            path.addSource(unknown.uid);
            EXPECT_TRUE(testsupport::RunEventsUntil([&] { return recording.ToneBlocksSince(0) >= 3; }, 10000));
            recording.Finish();
            const std::vector<Kind> runs = Runs(recording.Blocks());
            EXPECT_EQ((std::vector<Kind>{Kind::Silent, Kind::Tone}), runs) << Describe(runs);
            ExpectContinuousAndInStep(recording.Blocks());
        } else {
            AudioDeviceInfo mapper(-1);
            std::shared_ptr<AudioReader> reader = scene.StartReader(mapper, Quorvex::Sonara::Mono48000);
            ASSERT_NE(nullptr, reader) << "the wave mapper";
            EXPECT_NE(nullptr, reader->Read());
        }
    }
}

namespace {

// A block as read, with its samples (mono).
struct Sampled {
    std::int64_t stamp;
    std::int64_t readAt;
    int rate;
    std::vector<std::int16_t> samples;
};

// Reads a reader on a thread of its own until finished, keeping every
// sample, across the reader's restarts.
class SampleRecording {
public:
    explicit SampleRecording(std::shared_ptr<AudioReader> reader)
        : m_reading(
              std::move(reader), [this](auto& block) { Keep(block); }, true)
    {}
    void Finish() { m_reading.Finish(); }
    std::vector<Sampled> Blocks() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_blocks;
    }
    std::size_t Count() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_blocks.size();
    }

private:
    void Keep(Quorvex::Proc::IDataAudio& block)
    {
        Sampled sampled{block.GetTimeStamp(), NowUs(), block.GetSampleRate(), SamplesOf(block)};
        std::lock_guard<std::mutex> lock(m_mutex);
        m_blocks.push_back(std::move(sampled));
    }

    mutable std::mutex m_mutex;
    std::vector<Sampled> m_blocks;
    ReadingThread m_reading;
};

// The time-line stamp of the first sounding sample of the blocks read at or
// after `since`, or -1.
std::int64_t FirstSoundStamp(const std::vector<Sampled>& blocks, std::int64_t since)
{
    for (const Sampled& block : blocks) {
        if (block.readAt < since) {
            continue;
        }
        for (std::size_t i = 0; i < block.samples.size(); ++i) {
            if (std::abs(block.samples[i]) > 300) {
                return block.stamp + static_cast<std::int64_t>(i * 1e6 / block.rate);
            }
        }
    }
    return -1;
}

// The longest run of exact zeros in the samples of the blocks read at or
// after `since`, across block boundaries.
std::size_t LongestZeroRun(const std::vector<Sampled>& blocks, std::int64_t since)
{
    std::size_t longest = 0;
    std::size_t run = 0;
    for (const Sampled& block : blocks) {
        if (block.readAt < since) {
            continue;
        }
        for (std::int16_t sample : block.samples) {
            run = sample == 0 ? run + 1 : 0;
            longest = std::max(longest, run);
        }
    }
    return longest;
}

} // namespace

// A reader that resumes, stopped and started while its source is away:
// after the restart it records silence at its cadence, and when the source
// comes back its audio sits on the time line where the chronometer says it
// was captured.
TEST(ReaderRestartWhileAwayThreads, RestartedWaitingReaderKeepsItsTimeLine)
{
    // The source's address holds nothing while it is away.
    const struct {
        const char* name;
        std::function<void()> build;
        std::string first;
        std::function<void()> unplugFirst;
        std::function<void()> firstBackAtSecondsAddress; // back, at its own address
    } cases[] = {
        {"core audio",
         [] {
             testsupport::AddSpeakers();
             testsupport::AddMicrophone().Signal(WinSim::Signal::Sine(1000, 0.4));
         },
         testsupport::kMic, [] { WinSim::UnplugEndpoint(testsupport::kMic); },
         [] { WinSim::PlugEndpoint(testsupport::kMic); }},
        {"legacy wave-in, the last device", TwoWaveInDevices, "USB Audio", [] { WinSim::UnplugWaveInDevice(1); },
         [] { UsbAudio().Plug(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene(c.build);
        const AudioDeviceInfo first = scene.Find(UidByName(scene.Manager(), c.first));
        ASSERT_FALSE(first.IsNull());
        UidWatch& watch = scene.Watch(first.uid);
        std::shared_ptr<AudioReader> reader = scene.StartReader(first, Quorvex::Sonara::Mono48000, Resuming());
        ASSERT_NE(nullptr, reader);
        SampleRecording recording(reader);
        ASSERT_TRUE(testsupport::RunEventsUntil([&] { return recording.Count() >= 3; }, 10000));

        c.unplugFirst();
        ASSERT_TRUE(testsupport::RunEventsUntil([&] { return watch.removed.load() == 1; }, 10000));
        testsupport::RunEventsFor(1000);
        reader->Stop();
        reader->Start();
        const std::int64_t restarted = NowUs();
        testsupport::RunEventsFor(2500);
        const std::size_t blocksWhileAway = recording.Count();
        const std::int64_t plugged = NowUs();
        c.firstBackAtSecondsAddress();
        EXPECT_TRUE(testsupport::RunEventsUntil(
            [&] {
                return FirstSoundStamp(recording.Blocks(), restarted) >= 0 && recording.Count() >= blocksWhileAway + 4;
            },
            10000));
        recording.Finish();

        std::vector<Sampled> after;
        for (const Sampled& block : recording.Blocks()) {
            if (block.readAt >= restarted) {
                after.push_back(block);
            }
        }
        ASSERT_GE(after.size(), 2u);
        // Silence at its cadence while the source is away.
        double silentMs = 0.0;
        for (const Sampled& block : after) {
            if (block.readAt < plugged) {
                EXPECT_TRUE(testsupport::IsSilent(block.samples));
                silentMs += block.samples.size() * 1000.0 / block.rate;
            }
        }
        EXPECT_GE(silentMs, 1200.0) << "silence while away after the restart";
        // One time line from the restart on.
        double ms = 0.0;
        for (std::size_t i = 0; i < after.size(); ++i) {
            EXPECT_EQ(after[i].stamp, testsupport::StampAfter(after.front().stamp, ms)) << "block " << i;
            ms += after[i].samples.size() * 1000.0 / after[i].rate;
        }
        // The returning audio at its capture time: it cannot be captured
        // before the replug, and is captured from one change pass and one
        // round after it (the rest is room for a loaded machine).
        const std::int64_t sound = FirstSoundStamp(after, restarted);
        ASSERT_GE(sound, 0);
        EXPECT_GE(sound - plugged, -300000) << "the audio sits before it was captured";
        EXPECT_LE(sound - plugged, 1300000) << "the audio sits later than it was captured";
        EXPECT_EQ(1u, reader->GetSourceHistory().resumed);
    }
}

// Another source's removal renumbers the reader's source: the reader goes
// on with the stream it has (nothing opened anew, nothing counted, no gap).
TEST(ReaderRenumberThreads, RenumberedSourceIsFollowedWithoutAGap)
{
    for (const TwoSourceCase& c : TwoSourceCases()) {
        SCOPED_TRACE(c.name);
        Scene scene(c.build);
        const AudioDeviceInfo second = scene.Find(UidByName(scene.Manager(), c.second));
        ASSERT_FALSE(second.IsNull());
        UidWatch& watch = scene.Watch(second.uid);
        std::shared_ptr<AudioReader> reader = scene.StartReader(second, Quorvex::Sonara::Mono48000, Resuming());
        ASSERT_NE(nullptr, reader);
        SampleRecording recording(reader);
        ASSERT_TRUE(testsupport::RunEventsUntil([&] { return recording.Count() >= 3; }, 10000));
        const std::int64_t settled = NowUs();
        const int startsBefore = WinSim::CallCount(c.startCall);
        const int passesBefore = watch.passes.load();

        c.renumberSecond();
        ASSERT_TRUE(testsupport::RunEventsUntil([&] { return watch.passes.load() > passesBefore; }, 10000));
        EXPECT_NE(second.id, scene.Find(second.uid).id) << "renumbered";
        testsupport::RunEventsFor(2000);
        recording.Finish();

        EXPECT_EQ(startsBefore, WinSim::CallCount(c.startCall)) << "no stream started anew";
        const AudioReader::SourceHistory history = reader->GetSourceHistory();
        EXPECT_EQ(0u, history.lost);
        EXPECT_EQ(0u, history.resumed);
        EXPECT_EQ(0u, history.followed);
        EXPECT_LE(LongestZeroRun(recording.Blocks(), settled), 8u) << "zeros in the recording";
        for (const Sampled& block : recording.Blocks()) {
            if (block.readAt >= settled) {
                EXPECT_GT(testsupport::MeasureTone(block.samples, 1, 0, block.rate, c.secondTone, 64).amplitude, 0.1);
            }
        }
    }
}

// A source removed with no notification (on Wine, where its stream answers
// GetNextPacketSize with 0 while its other calls fail): the reader notices
// the lost stream itself, and with resumeWhenSourceReturns opens the source
// again once it is back, still with no word from the platform.
class ReaderUnannouncedLossThreads : public ::testing::TestWithParam<bool> {};

TEST_P(ReaderUnannouncedLossThreads, LostStreamIsNoticedWithoutARegistryPass)
{
    const bool resume = GetParam();
    const struct {
        const char* name;
        std::function<void()> build;
        std::string uid;
        double tone;
        std::function<void()> unplug;
        std::function<void()> plug;
    } cases[] = {
        {"core audio",
         [] {
             testsupport::AddSpeakers();
             testsupport::AddMicrophone().Signal(WinSim::Signal::Sine(1000, 0.4));
         },
         testsupport::kMic, 1000, [] { WinSim::UnplugEndpointUnannounced(testsupport::kMic); },
         [] { WinSim::PlugEndpointUnannounced(testsupport::kMic); }},
        // The last wave-in device, back at its own number.
        {"legacy wave-in", TwoWaveInDevices, "USB Audio", 1000, [] { WinSim::RemoveWaveInDevice(1); },
         [] { UsbAudio().Add(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene(c.build);
        const AudioDeviceInfo source = scene.Find(UidByName(scene.Manager(), c.uid));
        ASSERT_FALSE(source.IsNull());
        UidWatch& watch = scene.Watch(source.uid);
        std::shared_ptr<AudioReader> reader = scene.StartReader(source, Quorvex::Sonara::Mono48000, Resuming(resume));
        ASSERT_NE(nullptr, reader);
        Recording recording(reader, c.tone, 0.5 * c.tone);
        ASSERT_TRUE(testsupport::RunEventsUntil([&] { return recording.ToneBlocksSince(0) >= 2; }, 10000));
        const int passes = watch.passes.load();

        c.unplug();
        EXPECT_TRUE(testsupport::RunEventsUntil([&] { return reader->GetSourceHistory().lost == 1; }, 5000))
            << "the lost stream is noticed";
        testsupport::RunEventsFor(1000);
        const std::int64_t plugged = NowUs();
        c.plug();
        const bool toneAgain =
            testsupport::RunEventsUntil([&] { return recording.ToneBlocksSince(plugged) >= 3; }, resume ? 10000 : 2500);
        recording.Finish();

        EXPECT_EQ(passes, watch.passes.load()) << "the registry heard of nothing";
        EXPECT_EQ(0, watch.removed.load());
        EXPECT_EQ(resume, toneAgain);
        const AudioReader::SourceHistory history = reader->GetSourceHistory();
        EXPECT_EQ(1u, history.lost);
        EXPECT_EQ(resume ? 1u : 0u, history.resumed);
        const std::vector<BlockRecord> blocks = recording.Blocks();
        ExpectContinuousAndInStep(blocks);
        const std::vector<Kind> runs = Runs(blocks);
        const std::vector<Kind> expected = resume ? std::vector<Kind>{Kind::Tone, Kind::Silent, Kind::Tone}
                                                  : std::vector<Kind>{Kind::Tone, Kind::Silent};
        EXPECT_EQ(expected, runs) << Describe(runs);
    }
}

INSTANTIATE_TEST_SUITE_P(Resume, ReaderUnannouncedLossThreads, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& param) { return param.param ? "On" : "Off"; });
