// The Core Audio side of the built-in machine: speakers with a tone, two microphones, two sessions.
#include "base/Text.h"

#include <WinSim/CoreAudio.h>

namespace WinSim {

namespace base = winsim::base;

// Builds a fixed set of devices through the public control calls: one render and two capture
// endpoints, then two sessions on the render one. The endpoint has to be added before its
// sessions, since AddSession ignores an id it cannot find. A second run would reuse the endpoints
// but append both sessions again.
void AddDemoCoreAudio()
{
    const std::string speakers = "{0.0.0.00000000}.{3b1d2a4e-7c55-4f0e-9a61-0d2f5e8c1a01}";
    AddRenderEndpoint(speakers)
        .Name(L"Speakers")
        .Format(AudioFormat::Float(48000, 2))
        .Signal(WinSim::Signal::Sine(440.0, 0.5))
        .Playing(true)
        .Default();
    AddCaptureEndpoint("{0.0.1.00000000}.{8e4f6c21-93a7-4b0d-b2c8-5a17e3d94f02}")
        .Name(L"Microphone")
        .Format(AudioFormat::Float(48000, 2))
        .Signal(WinSim::Signal::Sine(1000.0, 0.4))
        .Default();
    // Has no Default call, so the microphone keeps the capture roles. Its mono 16-bit format, 2
    // bytes a frame, differs from the stereo float of the others.
    AddCaptureEndpoint("{0.0.1.00000000}.{c2a95b7d-1e64-4a3f-8d09-b6f4e21c7a03}")
        .Name(L"Line In")
        .Format(AudioFormat::Pcm(44100, 1, 16))
        .Signal(WinSim::Signal::Sine(300.0, 0.3));
    SessionConfig player;
    player.pid = 4242;
    player.state = AudioSessionStateActive;
    // The instance id begins with the endpoint's id, the same layout OwnSession builds.
    player.instanceId = base::Widen(speakers) + L"|\\Device\\HarddiskVolume2\\Program Files\\Player\\player.exe%b{1}";
    player.volume = 0.8f;
    player.peak = 0.5f;
    AddSession(speakers, player);
    SessionConfig system;
    system.pid = 0;
    system.state = AudioSessionStateInactive;
    system.instanceId = base::Widen(speakers) + L"|#%b{A9EF3FD9-4240-455E-A4D5-F2B3301887B2}";
    system.systemSounds = true;
    AddSession(speakers, system);
}

} // namespace WinSim
