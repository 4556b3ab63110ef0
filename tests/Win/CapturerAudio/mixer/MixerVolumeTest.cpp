// The volume fader of a recording source line: the conversions between the
// fader's values and levels, faders that cannot be converted, and the result
// codes of every failure.
#include "Win/CapturerAudio/MixerControl.h"

#include "common/LogCapture.h"

#include <WinSim/Control.h>
#include <WinSim/WinMM.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using Quorvex::Sonara::MixerGetVolume;
using Quorvex::Sonara::MixerSetVolume;
using Values = std::vector<std::uint32_t>;

// The defaults describe a full 16-bit range in 100 steps. A uniform fader holds one value for the
// whole line, any other fader one per channel.
struct Fader {
    std::uint32_t minimum = 0;
    std::uint32_t maximum = 65535;
    std::uint32_t steps = 100;
    bool uniform = false;
};

// A stereo device whose source 1 ("Line In") has the given fader.
unsigned DeviceWithFader(const Fader& fader)
{
    WinSim::MixerLineConfig line;
    line.name = L"Line In";
    line.componentType = MIXERLINE_COMPONENTTYPE_SRC_LINE;
    line.channels = 2;
    WinSim::MixerControlConfig volume;
    volume.type = MIXERCONTROL_CONTROLTYPE_VOLUME;
    volume.minimum = fader.minimum;
    volume.maximum = fader.maximum;
    volume.steps = fader.steps;
    volume.uniform = fader.uniform;
    line.controls = {volume};
    // Microphone is added first and takes source 0, so the configured line becomes source 1 and a
    // second fader is there to show that other lines stay untouched.
    return WinSim::WaveInBuilder(L"Card").Source(L"Microphone").Line(line).Add();
}

// Looks under destination 0, the recording line. The result is 0 when the source has no volume
// control, which the failure cases use as their test for a missing fader.
std::uint32_t FaderId(unsigned device, unsigned source)
{
    return WinSim::ControlId(device, WinSim::LineId(device, 0, source), MIXERCONTROL_CONTROLTYPE_VOLUME);
}

// A wave-in handle on the device for as long as it lives.
class OpenDevice {
public:
    explicit OpenDevice(unsigned device)
    {
        WAVEFORMATEX format{};
        format.wFormatTag = WAVE_FORMAT_PCM;
        format.nChannels = 1;
        format.nSamplesPerSec = 11025;
        format.wBitsPerSample = 16;
        // Block size and byte rate must agree with the fields above: 1 channel x 16 bits / 8 = 2
        // bytes, and 11025 x 2 = 22050 bytes a second.
        format.nBlockAlign = 2;
        format.nAvgBytesPerSec = 22050;
        // The ASSERT macros return from the function and cannot be used in a constructor, so a
        // failed open is recorded here and the test goes on.
        EXPECT_EQ(MMSYSERR_NOERROR, waveInOpen(&m_handle, device, &format, 0, 0, CALLBACK_NULL));
    }
    ~OpenDevice()
    {
        if (m_handle != nullptr) {
            waveInClose(m_handle);
        }
    }
    // A copy would close the same handle a second time.
    OpenDevice(const OpenDevice&) = delete;
    OpenDevice& operator=(const OpenDevice&) = delete;

    HWAVEIN Handle() const { return m_handle; }

private:
    HWAVEIN m_handle = nullptr;
};

TEST(MixerVolume, LevelsConvertToFaderValuesAndBack)
{
    // A level counts as level x 100 steps, and the value written is minimum + steps taken x range
    // / steps, rounded. Half of the default fader is 50 x 65535 / 100 = 32767.5, so 32768. With
    // 65536 steps the same level gives 50 x 65535 / 65536, so only 50. From 1000 to 2000 in 10
    // steps, 0.05 gives 1000 + 5 x 1000 / 10 = 1500.
    const struct {
        Fader fader;
        float level;
        std::uint32_t written;
    } cases[] = {
        {{0, 65535, 100}, 0.5f, 32768},        {{0, 65535, 100}, 1.0f, 65535},  {{0, 65535, 100}, 0.0f, 0},
        {{0, 65535, 65536}, 0.5f, 50},         {{1000, 2000, 10}, 0.05f, 1500}, // the minimum is the fader's zero
        {{0, 65535, 100, true}, 0.25f, 16384},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("steps " + std::to_string(c.fader.steps) + ", level " + std::to_string(c.level));
        WinSim::Reset();
        const unsigned device = DeviceWithFader(c.fader);
        // The setter takes an open wave-in handle while the getter takes the device number. The
        // handle closes at the end of each pass, before the next reset.
        OpenDevice open(device);
        float actual = -1.0f;

        ASSERT_EQ(0, MixerSetVolume(0, 1, c.level, &actual, open.Handle()));

        // A uniform fader is expected to hold one value, the others one for each of the two stereo
        // channels.
        const Values expected(c.fader.uniform ? 1 : 2, c.written);
        EXPECT_EQ(expected, WinSim::ControlValues(device, FaderId(device, 1)));
        EXPECT_FLOAT_EQ(c.level, actual);
        float read = -1.0f;
        ASSERT_EQ(0, MixerGetVolume(0, 1, &read));
        EXPECT_FLOAT_EQ(c.level, read);
        EXPECT_EQ((Values{65535, 65535}), WinSim::ControlValues(device, FaderId(device, 0))) << "other lines stay";
        EXPECT_EQ(0, WinSim::OpenMixerHandles(device));
    }
}

// Reading the fader logs nothing but a mixer that does not close, and the
// level read stands.
TEST(MixerVolume, MixerThatDoesNotCloseIsLoggedAndTheLevelStands)
{
    WinSim::Reset();
    const unsigned device = DeviceWithFader({});
    ASSERT_EQ(0u, device);
    // The fault is armed after the device is built. Its code is 5, which is the 0x5 in the
    // expected message.
    WinSim::FailCall("mixerClose", MMSYSERR_INVALHANDLE);
    testsupport::LogCapture log;

    float level = -1.0f;
    EXPECT_EQ(0, MixerGetVolume(0, 1, &level));

    EXPECT_FLOAT_EQ(1.0f, level);
    EXPECT_EQ(std::vector<std::string>{"Can't close the mixer of a wave-in device (device: 0): mixerClose failed "
                                       "( Error: 0x5 )"},
              log.Texts(google::GLOG_ERROR));
}

TEST(MixerVolume, ReadingTakesTheLouderChannel)
{
    const unsigned device = DeviceWithFader({});
    // The pair is tried both ways round, so code that takes just the first or just the last
    // channel fails one pass. The average, 2000, would give 3 steps instead of 5.
    for (const Values& values : {Values{1000, 3000}, Values{3000, 1000}}) {
        ASSERT_TRUE(WinSim::SetControlValues(device, FaderId(device, 1), values));
        float level = -1.0f;
        ASSERT_EQ(0, MixerGetVolume(0, 1, &level));
        // (100 x 3000 + 32767) / 65535 = 5 steps.
        EXPECT_FLOAT_EQ(0.05f, level);
    }
}

TEST(MixerVolume, FaderWithoutRangeOrStepsFailsCleanly)
{
    // Reading divides by the range and writing by the steps, so a zero in either leaves no usable
    // conversion. The three faders lack the range, the steps, and both.
    for (const Fader& fader : {Fader{500, 500, 100}, Fader{0, 65535, 0}, Fader{0, 0, 0}}) {
        SCOPED_TRACE("range " + std::to_string(fader.maximum - fader.minimum) + ", steps " +
                     std::to_string(fader.steps));
        WinSim::Reset();
        const unsigned device = DeviceWithFader(fader);
        const Values before = WinSim::ControlValues(device, FaderId(device, 1));
        OpenDevice open(device);

        // 7 is no possible level, so finding it afterwards proves that the failed call left the
        // caller's variable alone.
        float level = 7.0f;
        EXPECT_NE(0, MixerGetVolume(0, 1, &level));
        EXPECT_EQ(7.0f, level);
        float actual = 7.0f;
        EXPECT_NE(0, MixerSetVolume(0, 1, 0.5f, &actual, open.Handle()));
        EXPECT_EQ(7.0f, actual);
        EXPECT_EQ(before, WinSim::ControlValues(device, FaderId(device, 1)));
        EXPECT_EQ(0, WinSim::OpenMixerHandles(device));
    }
}

TEST(MixerVolume, FailuresGiveTheirCodeAndChangeNothing)
{
    // The getter and the setter number their failures separately: a missing mixer is 1 for one and
    // 2 for the other. An empty arrange means that the device as built is already the fault.
    const struct {
        const char* what;
        std::function<unsigned()> build;
        std::function<void()> arrange;
        std::uint16_t item;
        int getResult; // 0: not a case for the getter
        int setResult;
    } cases[] = {
        {"no mixer", [] { return WinSim::WaveInBuilder(L"Card").Source(L"Microphone").NoMixer().Add(); }, [] {}, 0, 1,
         2},
        {"no recording destination",
         [] {
             WinSim::WaveInBuilder b(L"Card");
             b.Source(L"Microphone");
             // With destination 0 turned into a speaker line, the search for a recording
             // destination finds nothing.
             b.Config().mixer->destinations[0].line.componentType = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
             return b.Add();
         },
         [] {}, 0, 2, 2},
        {"no such source", [] { return DeviceWithFader({}); }, [] {}, 2, 3, 3},
        {"line without a fader",
         [] {
             WinSim::MixerLineConfig line;
             line.name = L"Phone";
             WinSim::MixerControlConfig mute;
             mute.type = MIXERCONTROL_CONTROLTYPE_MUTE;
             line.controls = {mute};
             // Phone is the sole source here, hence item 0 in this case, and its mute is there to
             // be passed over in the search for a fader.
             return WinSim::WaveInBuilder(L"Card").Line(line).Add();
         },
         [] {}, 0, 4, 4},
        {"values unreadable", [] { return DeviceWithFader({}); },
         [] { WinSim::FailCall("mixerGetControlDetailsW", MMSYSERR_ERROR); }, 1, 6, 7},
        {"values refused", [] { return DeviceWithFader({}); },
         [] { WinSim::FailCall("mixerSetControlDetails", MMSYSERR_ERROR); }, 1, 0, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WinSim::Reset();
        const unsigned device = c.build();
        OpenDevice open(device);
        // Cases without a fader compare two empty lists below, so no control is looked up by an ID
        // of 0.
        const std::uint32_t fader = FaderId(device, c.item);
        const Values before = fader != 0 ? WinSim::ControlValues(device, fader) : Values{};

        if (c.getResult != 0) {
            c.arrange();
            float level = 7.0f;
            EXPECT_EQ(c.getResult, MixerGetVolume(0, c.item, &level));
            EXPECT_EQ(7.0f, level);
            // The getter's fault is removed before the same arrange arms it again for the setter,
            // so each call meets it once armed afresh.
            WinSim::ClearFailures();
        }
        c.arrange();
        float actual = 7.0f;
        EXPECT_EQ(c.setResult, MixerSetVolume(0, c.item, 0.25f, &actual, open.Handle()));
        EXPECT_EQ(7.0f, actual);
        if (c.setResult != 7) { // a failed read-back comes after the write
            EXPECT_EQ(before, fader != 0 ? WinSim::ControlValues(device, fader) : Values{});
        }
        EXPECT_EQ(0, WinSim::OpenMixerHandles(device));
    }
}

TEST(MixerVolume, LevelsOutsideZeroToOneAreRefused)
{
    const unsigned device = DeviceWithFader({});
    OpenDevice open(device);
    // The value 1.5 would convert to 150 x 65535 / 100, about 98303 and past the maximum. NaN
    // compares false with both bounds, so a check for below 0 or above 1 alone would let it
    // through.
    for (const float level : {-0.1f, 1.5f, std::numeric_limits<float>::quiet_NaN()}) {
        SCOPED_TRACE(level);
        EXPECT_NE(0, MixerSetVolume(0, 1, level, nullptr, open.Handle()));
        EXPECT_EQ((Values{65535, 65535}), WinSim::ControlValues(device, FaderId(device, 1)));
    }
}

} // namespace
