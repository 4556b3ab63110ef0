// How the machine numbers its wave-in devices and their mixers: by position
// among the present devices (mixers among those that have one), moving up
// when one before them is unplugged, while a handle of an unplugged device
// no longer leads to a number.
#include <WinSim/Control.h>
#include <WinSim/WinMM.h>
#include <winsim/mmsystem.h>

#include <gtest/gtest.h>

#include <string>

namespace {

std::wstring WaveInName(UINT id)
{
    WAVEINCAPSW caps{};
    return waveInGetDevCapsW(id, &caps, sizeof caps) == MMSYSERR_NOERROR ? std::wstring(caps.szPname) : L"-";
}

std::wstring MixerName(UINT id)
{
    MIXERCAPSW caps{};
    return mixerGetDevCapsW(id, &caps, sizeof caps) == MMSYSERR_NOERROR ? std::wstring(caps.szPname) : L"-";
}

// The mixer number of wave-in device `id`; -2 when the call fails.
int MixerOfWaveIn(UINT id)
{
    UINT mixer = 0;
    const MMRESULT result =
        mixerGetID(reinterpret_cast<HMIXEROBJ>(static_cast<UINT_PTR>(id)), &mixer, MIXER_OBJECTF_WAVEIN);
    return result == MMSYSERR_NOERROR ? static_cast<int>(mixer) : -2;
}

void CALLBACK Ignore(HWAVEIN, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {}

TEST(WaveInNumbering, NumbersFollowThePresentDevicesAndTheirMixers)
{
    WinSim::WaveInBuilder(L"First").Source(L"Microphone").Add();
    WinSim::WaveInBuilder(L"No Mixer").NoMixer().Add();
    WinSim::WaveInBuilder(L"Third").Source(L"Line In").Add();
    WinSim::WaveInBuilder(L"Fourth").Source(L"Line In").Add();

    EXPECT_EQ(L"No Mixer", WaveInName(1));
    EXPECT_EQ(L"Third", MixerName(1));
    EXPECT_EQ(L"-", MixerName(3));
    EXPECT_EQ(0, MixerOfWaveIn(0));
    EXPECT_EQ(-2, MixerOfWaveIn(1));
    EXPECT_EQ(1, MixerOfWaveIn(2));
    EXPECT_EQ(2, MixerOfWaveIn(3));

    WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, 44100, 44100 * 4, 4, 16, 0};
    HWAVEIN held = nullptr;
    ASSERT_EQ(MMSYSERR_NOERROR,
              waveInOpen(&held, 0, &format, reinterpret_cast<DWORD_PTR>(&Ignore), 0, CALLBACK_FUNCTION));

    // Unplugging the first moves every other device and mixer up by one.
    ASSERT_TRUE(WinSim::UnplugWaveInDevice(0));
    EXPECT_EQ(L"No Mixer", WaveInName(0));
    EXPECT_EQ(L"Fourth", WaveInName(2));
    EXPECT_EQ(L"-", WaveInName(3));
    EXPECT_EQ(L"Third", MixerName(0));
    EXPECT_EQ(L"Fourth", MixerName(1));
    EXPECT_EQ(L"-", MixerName(2));
    EXPECT_EQ(0, MixerOfWaveIn(1));
    EXPECT_EQ(1, MixerOfWaveIn(2));
    // The handle of the unplugged device names none of the present ones.
    WAVEINCAPSW caps{};
    EXPECT_EQ(MMSYSERR_NODRIVER, waveInGetDevCapsW(reinterpret_cast<UINT_PTR>(held), &caps, sizeof caps));
    EXPECT_EQ(MMSYSERR_NOERROR, waveInClose(held));

    // A device plugged in comes last, with the last mixer number.
    WinSim::WaveInBuilder(L"Fifth").Source(L"Microphone").Plug();
    EXPECT_EQ(L"Fifth", WaveInName(3));
    EXPECT_EQ(L"Fifth", MixerName(2));
    EXPECT_EQ(2, MixerOfWaveIn(3));
}

} // namespace
