// The multimedia side of the built-in machine: two wave-in devices with their mixers, one wave-out.
#include <WinSim/WinMM.h>

#include <winsim/mmsystem.h>

namespace WinSim {

// Adds the demo's sound devices through the builder and the control functions: a stereo and a mono
// recording device with three sources each, then one playback device. Add is used and not Plug, so
// no device change is announced.
void AddDemoWinMM()
{
    // Formats replaces the builder's default list, here adding 48 kHz.
    WaveInBuilder(L"HD Audio")
        .Formats(WAVE_FORMAT_1M16 | WAVE_FORMAT_1S16 | WAVE_FORMAT_2M16 | WAVE_FORMAT_2S16 | WAVE_FORMAT_4M16 |
                 WAVE_FORMAT_4S16 | WAVE_FORMAT_48M16 | WAVE_FORMAT_48S16)
        .Channels(2)
        .Sound(Signal::Sine(300.0, 0.4))
        .Source(L"Microphone", MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, Signal::Sine(300.0, 0.4))
        .Source(L"Line In", MIXERLINE_COMPONENTTYPE_SRC_LINE, Signal::Sine(660.0, 0.4))
        .Source(L"Stereo Mix", MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, Signal::Sine(440.0, 0.5))
        .Add();
    // Channels(1) comes before the sources, so all three, even Stereo Mix, are mono lines.
    WaveInBuilder(L"USB Microphone")
        .Formats(WAVE_FORMAT_1M16 | WAVE_FORMAT_2M16 | WAVE_FORMAT_4M16 | WAVE_FORMAT_48M16)
        .Channels(1)
        .Sound(Signal::Sine(1000.0, 0.3))
        .Source(L"Microphone", MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, Signal::Sine(1000.0, 0.3))
        .Source(L"Line In", MIXERLINE_COMPONENTTYPE_SRC_LINE, Signal::Sine(1500.0, 0.3))
        .Source(L"Stereo Mix", MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, Signal::Sine(440.0, 0.5))
        .Add();
    AddWaveOutDevice(L"HD Audio");
}

} // namespace WinSim
