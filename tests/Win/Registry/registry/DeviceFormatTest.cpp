// The manager's format question: the shared-mode format of a Core Audio
// source, the formats a wave-in source's device accepts, and the empty answer
// for a source that is not listed or whose platform calls fail.
#include <Quorvex/Sonara/AudioDeviceManager.h>

#include <WinSim/Control.h>
#include <WinSim/CoreAudio.h>
#include <WinSim/System.h>
#include <WinSim/WinMM.h>

#include <gtest/gtest.h>

#include "common/ComScope.h"
#include "common/LogCapture.h"
#include "common/Machines.h"
#include "common/ManagerTestAccess.h"

#include <cstdint>
#include <string>
#include <vector>

using Quorvex::Sonara::AudioDeviceFormat;
using Quorvex::Sonara::AudioDeviceInfo;
using Quorvex::Sonara::AudioDeviceManager;
using Quorvex::Sonara::AudioFormat;
using testsupport::kLine;
using testsupport::kMic;
using testsupport::kSpeakers;

namespace {

// The inner cast makes the code negative before it is widened: 0x80070490 becomes -2147023728, the
// value an HRESULT has. Widened directly from the unsigned literal it would be 2147943568 and
// compare unequal to that HRESULT.
constexpr std::int64_t kNotFound = static_cast<std::int32_t>(0x80070490); // E_NOTFOUND
constexpr std::int64_t kFail = static_cast<std::int32_t>(0x80004005);     // E_FAIL

// Sets the four fields that Text prints, so a format built here can be compared with an answer
// either by == or by its text.
AudioFormat Format(std::uint32_t rate, std::uint16_t channels, std::uint16_t bits, AudioFormat::SampleType type)
{
    AudioFormat f;
    f.sampleRate = rate;
    f.channels = channels;
    f.bitsPerSample = bits;
    f.sampleType = type;
    return f;
}

AudioFormat Pcm16(std::uint32_t rate, std::uint16_t channels)
{
    return Format(rate, channels, 16, AudioFormat::SampleType::Integer);
}

// Writes the kind, then one "rate/channels/bits" group per format with f for float and i for the
// rest, as in "accepted 11025/1/16i 44100/2/16i". Formats are appended whatever the kind is, so a
// comparison with the bare "none" also proves that the list is empty.
std::string Text(const AudioDeviceFormat& answer)
{
    std::string text = answer.kind == AudioDeviceFormat::Kind::None         ? "none"
                       : answer.kind == AudioDeviceFormat::Kind::SharedMode ? "shared"
                                                                            : "accepted";
    for (const AudioFormat& f : answer.formats) {
        text += " " + std::to_string(f.sampleRate) + "/" + std::to_string(f.channels) + "/" +
                std::to_string(f.bitsPerSample) + (f.sampleType == AudioFormat::SampleType::Float ? "f" : "i");
    }
    return text;
}

// Members are destroyed in reverse order, so m_com ends before m_scope does. Both exist before a
// test body runs, and the bodies can call Instance() straight away.
class DeviceFormat : public testing::Test {
protected:
    testsupport::ManagerScope m_scope;
    TestSupport::ComScope m_com;
};

TEST_F(DeviceFormat, CoreAudioSourceGivesItsEngineFormatAsStored)
{
    // Each way a device format can be written: extensible and plain, float
    // and integer; the system sound is its render endpoint's format.
    testsupport::AddSpeakers().Format(WinSim::AudioFormat::Float(48000, 2));
    testsupport::AddMicrophone().Format(WinSim::AudioFormat::Pcm(44100, 1, 16));
    testsupport::AddLineIn().Format(WinSim::AudioFormat::Pcm(96000, 2, 24).Plain());
    WinSim::AddCaptureEndpoint("{0.0.1.00000000}.{plainfloat}")
        .Name(L"Plain Float")
        .Format(WinSim::AudioFormat::Float(32000, 6).Plain());
    const AudioDeviceManager& manager = AudioDeviceManager::Instance();
    // All four must be listed before they are looked up by uid. A missing one would otherwise show
    // up later as "none", which looks like a format that could not be read.
    ASSERT_EQ(4u, manager.GetDevices().size());

    // Expected texts are in the form Text gives: 48000 Hz, two channels, 32-bit float is
    // "48000/2/32f". The last row shows that a channel count above two comes through unchanged.
    const struct {
        std::string uid;
        const char* expected;
    } cases[] = {
        {kSpeakers, "shared 48000/2/32f"},
        {kMic, "shared 44100/1/16i"},
        {kLine, "shared 96000/2/24i"},
        {"{0.0.1.00000000}.{plainfloat}", "shared 32000/6/32f"},
    };
    for (const auto& c : cases) {
        const AudioDeviceFormat answer = manager.GetDeviceFormat(manager.FindDeviceByUid(c.uid));
        EXPECT_EQ(c.expected, Text(answer)) << c.uid;
        EXPECT_FALSE(answer.IsEmpty()) << c.uid;
    }
    // The grabber is the speakers' render endpoint, asked for here without a uid lookup. The
    // fields are compared directly, and at(0) throws on an empty list where operator[] would be
    // undefined behaviour.
    EXPECT_EQ(Format(48000, 2, 32, AudioFormat::SampleType::Float),
              manager.GetDeviceFormat(manager.GetGrabber()).formats.at(0));
}

TEST_F(DeviceFormat, FormatThatTellsNothingGivesTheEmptyAnswer)
{
    // A property that holds no wave format, one too short for its tag, and an
    // encoding that is neither integer nor float.
    std::vector<std::uint8_t> alaw(18, 0);
    // The bytes follow WAVEFORMATEX in little-endian order: tag at offset 0, channels at 2, rate
    // at 4, bits per sample at 14. The rate bytes 0x40 and 0x1F make 0x1F40, which is 8000. The
    // structure is complete, so it is the encoding that rules it out.
    alaw[0] = 6; // WAVE_FORMAT_ALAW
    alaw[2] = 1;
    alaw[4] = 0x40; // 8000 Hz
    alaw[5] = 0x1F;
    alaw[14] = 8;
    std::vector<std::uint8_t> shortExtensible(18, 0);
    // The tag 0xFFFE promises the 40 bytes of WAVEFORMATEXTENSIBLE, but the blob ends after 18.
    // The sample type sits in the part that is cut off, so reading it would run past the end.
    shortExtensible[0] = 0xFE; // WAVE_FORMAT_EXTENSIBLE without its tail
    shortExtensible[1] = 0xFF;
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"empty blob", {}},
        {"a-law", alaw},
        {"extensible cut short", shortExtensible},
        {"shorter than a wave format", std::vector<std::uint8_t>(10, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts over with an emptied machine and no manager. The microphone is added
        // before Instance(), so the new manager lists it while its format is still good.
        WinSim::Reset();
        AudioDeviceManager::Uninitialize();
        testsupport::AddMicrophone();
        const AudioDeviceManager& manager = AudioDeviceManager::Instance();
        const AudioDeviceInfo mic = manager.FindDeviceByUid(kMic);
        ASSERT_FALSE(mic.IsNull());
        // Changed once listed (a source with such a format is not listed).
        WinSim::Endpoint(kMic).DeviceFormatBytes(c.bytes);
        // The bytes were replaced after the listing, so this answer shows that the format is read
        // from the endpoint when the question is asked and not remembered from the load.
        const AudioDeviceFormat answer = manager.GetDeviceFormat(mic);
        EXPECT_EQ("none", Text(answer));
        EXPECT_TRUE(answer.IsEmpty());
    }
}

TEST_F(DeviceFormat, SourceThatIsNotListedGivesTheEmptyAnswerOnBothPaths)
{
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy path" : "Core Audio path");
        // The old machine and manager go first, because the path is settled by the machine that
        // the next Instance() finds.
        WinSim::Reset();
        AudioDeviceManager::Uninitialize();
        if (legacy) {
            testsupport::LegacyMachine();
        } else {
            testsupport::CoreAudioMachine();
        }
        const AudioDeviceManager& manager = AudioDeviceManager::Instance();
        // front() on an empty vector is undefined behaviour, so the list has to be checked before
        // it is used.
        ASSERT_FALSE(manager.GetDevices().empty());
        const AudioDeviceInfo listed = manager.GetDevices().front();
        // Cleared after the manager is built, so that the zero counts below speak of the three
        // questions alone.
        WinSim::ClearCallCounts();

        // A copy with a foreign uid and everything else genuine: a lookup that fell back on the id
        // or the name would find the listed source and give a format.
        AudioDeviceInfo unknown = listed;
        unknown.uid = "{0.0.1.00000000}.{nowhere}";
        EXPECT_EQ("none", Text(manager.GetDeviceFormat(unknown)));
        EXPECT_EQ("none", Text(manager.GetDeviceFormat(AudioDeviceInfo::nullDevice)));
        EXPECT_EQ("none", Text(manager.GetDeviceFormat(AudioDeviceInfo(listed.id)))); // an address alone
        // Nothing was asked of the platform for them.
        EXPECT_EQ(0, WinSim::CallCount("IMMDeviceEnumerator::GetDevice"));
        // Both counters are checked on both passes, so a question that strayed to the other path's
        // calls would show as well.
        EXPECT_EQ(0, WinSim::CallCount("waveInOpen"));

        // A descriptor of the listed source with another address still names
        // it: the uid is what the question goes by.
        AudioDeviceInfo moved = listed;
        // The mirror image of the unknown source above: the uid is right and the id is not.
        moved.id = 0x7FFF0007;
        const AudioDeviceFormat answer = manager.GetDeviceFormat(moved);
        EXPECT_FALSE(answer.IsEmpty()) << Text(answer);
        EXPECT_EQ(Text(manager.GetDeviceFormat(listed)), Text(answer));
    }
}

TEST_F(DeviceFormat, FailedPlatformCallGivesTheEmptyAnswerAndALogLine)
{
    // The calls stand in the order in which the format is read: enumerator, device, property
    // store, value. Each row lets the earlier steps succeed and breaks the next, so later rows
    // have more objects to release. The first line names no device because the enumerator is made
    // before one is looked up.
    const struct {
        const char* call;
        std::int64_t code;
        const char* line; // the ERROR line's text, from its start
    } cases[] = {
        {"CoCreateInstance", kFail, "Can't create the audio device enumerator: CoCreateInstance failed"},
        {"IMMDeviceEnumerator::GetDevice", kNotFound,
         "Can't read the device format of {0.0.1.00000000}.{mic}: IMMDeviceEnumerator::GetDevice failed"},
        {"IMMDevice::OpenPropertyStore", kFail,
         "Can't read the device format of {0.0.1.00000000}.{mic}: IMMDevice::OpenPropertyStore failed"},
        {"IPropertyStore::GetValue", kFail,
         "Can't read the device format of {0.0.1.00000000}.{mic}: IPropertyStore::GetValue failed"},
    };
    testsupport::CoreAudioMachine();
    const AudioDeviceManager& manager = AudioDeviceManager::Instance();
    const AudioDeviceInfo mic = manager.FindDeviceByUid(kMic);
    ASSERT_FALSE(mic.IsNull());
    // Taken with the manager already built, so objects it may hold itself are part of the baseline
    // and a rise afterwards comes from the failed question.
    const int live = WinSim::LiveComObjects();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        // A new capture for each case, so an error line from the case before cannot satisfy the
        // search.
        testsupport::LogCapture log;
        WinSim::FailCall(c.call, c.code);
        const AudioDeviceFormat failed = manager.GetDeviceFormat(mic);
        // Proves that the planned failure was met. Without it, a "none" with some other cause
        // would pass for the case under test.
        EXPECT_EQ(1, WinSim::FaultsTaken(c.call));
        EXPECT_EQ("none", Text(failed));
        bool logged = false;
        for (const std::string& text : log.Texts(google::GLOG_ERROR)) {
            // rfind from position 0 tests for a prefix: the text has to begin with the expected
            // line, and what follows it, such as an error code, is left open.
            logged = logged || text.rfind(c.line, 0) == 0;
        }
        EXPECT_TRUE(logged) << testing::PrintToString(log.Texts(google::GLOG_ERROR));
        // Nothing is left behind, and the next question is answered.
        EXPECT_EQ(live, WinSim::LiveComObjects());
        // The failure was used up by the question before, and the manager must not have remembered
        // it: the same descriptor now gets its full answer.
        EXPECT_EQ("shared 48000/2/32f", Text(manager.GetDeviceFormat(mic)));
    }
}

TEST_F(DeviceFormat, WaveInSourceGivesEveryStandardFormatItsDeviceAccepts)
{
    // The path has to be chosen before the first Instance(), which loads the devices by it.
    testsupport::UseLegacyPath();
    // Two devices: some formats, and all of them. (A device that does not
    // take the first, 11025 Hz mono, is not listed.)
    WinSim::WaveInBuilder(L"Some")
        .Formats(WAVE_FORMAT_1M16 | WAVE_FORMAT_4S16 | WAVE_FORMAT_48M16 | WAVE_FORMAT_48S16)
        .Source(L"Microphone")
        .Add();
    // Added second, this becomes wave-in device 1, the number that the waveInOpen call further
    // down uses.
    WinSim::WaveInBuilder(L"Every")
        .Formats(WAVE_FORMAT_1M16 | WAVE_FORMAT_1S16 | WAVE_FORMAT_2M16 | WAVE_FORMAT_2S16 | WAVE_FORMAT_4M16 |
                 WAVE_FORMAT_4S16 | WAVE_FORMAT_48M16 | WAVE_FORMAT_48S16 | WAVE_FORMAT_96M16 | WAVE_FORMAT_96S16)
        .Source(L"Line In", MIXERLINE_COMPONENTTYPE_SRC_LINE)
        .SingleOpen()
        .Add();
    const AudioDeviceManager& manager = AudioDeviceManager::Instance();
    const std::vector<AudioDeviceInfo> devices = manager.GetDevices();
    ASSERT_EQ(2u, devices.size());

    using V = std::vector<AudioFormat>;
    // Vectors compare element by element, so the order counts too: rates ascending, mono before
    // stereo at each rate. For the first device 1M16 is 11025 Hz mono, 4S16 is 44100 Hz stereo,
    // and the two 48 flags follow.
    const V expected[] = {
        {Pcm16(11025, 1), Pcm16(44100, 2), Pcm16(48000, 1), Pcm16(48000, 2)},
        {Pcm16(11025, 1), Pcm16(11025, 2), Pcm16(22050, 1), Pcm16(22050, 2), Pcm16(44100, 1), Pcm16(44100, 2),
         Pcm16(48000, 1), Pcm16(48000, 2), Pcm16(96000, 1), Pcm16(96000, 2)},
    };
    // Relies on the devices being listed in the order they were added, which is also the order of
    // the expected lists.
    for (std::size_t i = 0; i < devices.size(); ++i) {
        SCOPED_TRACE(devices[i].name);
        const AudioDeviceFormat answer = manager.GetDeviceFormat(devices[i]);
        EXPECT_EQ(AudioDeviceFormat::Kind::Accepted, answer.kind);
        EXPECT_EQ(expected[i], answer.formats);
    }

    // A device that opens once, while it is open: it is asked, not opened,
    // so it still answers.
    HWAVEIN open = nullptr;
    // A consistent PCM header: two channels of 16 bits make a block of 4 bytes, and 44100 blocks a
    // second make 176400 bytes.
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = 2;
    f.nSamplesPerSec = 44100;
    f.wBitsPerSample = 16;
    f.nBlockAlign = 4;
    f.nAvgBytesPerSec = 44100 * 4;
    ASSERT_EQ(static_cast<MMRESULT>(MMSYSERR_NOERROR), waveInOpen(&open, 1, &f, 0, 0, CALLBACK_NULL));
    // The device is held open at this point and takes one open at a time, so a format check that
    // really opened it would be refused and the list would come back short or empty.
    EXPECT_EQ(expected[1], manager.GetDeviceFormat(devices[1]).formats);
    EXPECT_EQ(static_cast<MMRESULT>(MMSYSERR_NOERROR), waveInClose(open));
    // With the test's own handle closed, a handle still open on either device would have been left
    // by the format questions.
    EXPECT_EQ(0, WinSim::OpenWaveInHandles(0) + WinSim::OpenWaveInHandles(1));
}

TEST_F(DeviceFormat, WaveInQueryThatFailsGivesTheEmptyAnswerAndALogLine)
{
    testsupport::UseLegacyPath();
    // Three accepted formats among refused ones. A refusal merely leaves that format out of the
    // list, while the driver error used below has to discard the whole answer.
    WinSim::WaveInBuilder(L"Some")
        .Formats(WAVE_FORMAT_1M16 | WAVE_FORMAT_4S16 | WAVE_FORMAT_48S16)
        .Source(L"Microphone")
        .Add();
    const AudioDeviceManager& manager = AudioDeviceManager::Instance();
    const AudioDeviceInfo source = manager.GetDevices().at(0);
    // The first query, and a later one once some formats were found.
    for (const int skip : {0, 4}) {
        SCOPED_TRACE(skip);
        testsupport::LogCapture log;
        // Read before the failure is planned and compared as a difference, so the check does not
        // depend on what the counter holds from an earlier round.
        const int taken = WinSim::FaultsTaken("waveInOpen");
        // With skip 0 the first query fails; with skip 4 four queries pass and the fifth fails.
        WinSim::FailCallAfter("waveInOpen", MMSYSERR_NODRIVER, skip);
        const AudioDeviceFormat answer = manager.GetDeviceFormat(source);
        EXPECT_EQ(taken + 1, WinSim::FaultsTaken("waveInOpen"));
        // In the second round 11025 Hz mono had already been accepted when the error came. It must
        // be dropped, since a partial list would look like a complete answer.
        EXPECT_EQ("none", Text(answer));
        EXPECT_TRUE(log.Contains(google::GLOG_ERROR,
                                 "Can't ask wave in device 0 for its formats: waveInOpen failed ( Error: 0x6 )"))
            << testing::PrintToString(log.Texts(google::GLOG_ERROR));
        // The source itself is unharmed: asked again, it gives all three formats, so neither the
        // error nor a partial list was kept.
        EXPECT_EQ("accepted 11025/1/16i 44100/2/16i 48000/2/16i", Text(manager.GetDeviceFormat(source)));
        // Leaves no planned failure or call count behind that could shift the skip count of the
        // next round.
        WinSim::ClearFailures();
        WinSim::ClearCallCounts();
    }
}

} // namespace
