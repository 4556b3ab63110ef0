// The simulated machine's audio endpoints, streams and sessions: build a
// machine, change it while the library runs, read back what the library did.
// Reset() leaves no endpoints, no sessions and no registered notification
// clients.
//
//     WinSim::AddCaptureEndpoint("{0.0.1.00000000}.{mic-1}")
//         .Name(L"Microphone")
//         .Format(WinSim::AudioFormat::Float(48000, 2))
//         .Signal(WinSim::Signal::Sine(440));
//     WinSim::UnplugEndpoint("{0.0.1.00000000}.{mic-1}");
#pragma once

#include <WinSim/Signal.h>
#include <winsim/audiopolicy.h>
#include <winsim/mmdeviceapi.h>

#include <cstdint>
#include <string>
#include <vector>

namespace WinSim {

// A format as an endpoint's engine runs it or accepts it.
struct AudioFormat {
    unsigned rate = 48000;
    unsigned channels = 2;
    unsigned bits = 32;
    bool isFloat = true;
    unsigned validBits = 0;        // 0: equal to bits
    std::uint32_t channelMask = 0; // 0: the usual mask of the channel count
    // The device format property holds a 40-byte WAVEFORMATEXTENSIBLE, or an
    // 18-byte plain WAVEFORMATEX when false.
    bool extensible = true;

    static AudioFormat Float(unsigned rate, unsigned channels);
    static AudioFormat Pcm(unsigned rate, unsigned channels, unsigned bits);
    AudioFormat Plain() const;
};

// One endpoint, by its ID. The setters change the endpoint at once and fire
// nothing, except Default() which fires OnDefaultDeviceChanged. Using a
// handle whose endpoint was removed does nothing.
class Endpoint {
public:
    explicit Endpoint(std::string id);
    const std::string& Id() const { return m_id; }

    Endpoint& Name(const std::wstring& friendlyName);
    Endpoint& Name(const std::string& friendlyNameUtf8);
    // The device format; also what is accepted unless Accepts() was given.
    Endpoint& Format(const AudioFormat& format);
    // The device format property holds exactly these bytes instead of the
    // encoded device format (a blob without data when empty); the engine
    // still runs and accepts the device format.
    Endpoint& DeviceFormatBytes(std::vector<std::uint8_t> bytes);
    // The formats the engine takes in shared mode, replacing the default
    // rule (the device format, and integer PCM of its rate and channels).
    // Integer formats match by rate, channels and container bits, float
    // formats by rate and channels.
    Endpoint& Accepts(std::vector<AudioFormat> formats);
    // Whether a render endpoint takes loopback clients (default true).
    Endpoint& Loopback(bool supported);
    // What a capture endpoint hears, or what a render endpoint plays while
    // Playing() is on.
    Endpoint& Signal(const WinSim::Signal& signal);
    // Marks every n-th capture packet AUDCLNT_BUFFERFLAGS_SILENT (0: none,
    // 1: all).
    Endpoint& SilentPackets(unsigned everyNth);
    // How far the device's clock is off the machine's, in parts per million:
    // a stream runs through rate x (1 + ppm / 1e6) frames per second of the
    // performance counter, and its packets' capture times follow. Taken by
    // audio clients initialised after the call.
    Endpoint& ClockSkew(double ppm);
    // A capture stream's first packet comes `milliseconds` after the
    // stream's first Start, as on a platform whose sound server takes a
    // while to deliver to a new stream: what the device heard before then
    // is not captured, and the first packet carries no discontinuity flag
    // (its device position and capture time are those of its own audio).
    // Taken by audio clients initialised after the call.
    Endpoint& FirstPacketDelay(unsigned milliseconds);
    Endpoint& Volume(float scalar);
    // Initialising an audio client on the endpoint moves its volume here.
    Endpoint& VolumeAfterInitialize(float scalar);
    // Something plays on a render endpoint: loopback streams carry its signal.
    Endpoint& Playing(bool on);
    // Default endpoint of its data flow for one role, or for all three.
    Endpoint& Default(ERole role);
    Endpoint& Default();

private:
    std::string m_id;
};

// Adds an active endpoint (firing OnDeviceAdded and WM_DEVICECHANGE). The
// first active endpoint of a data flow becomes its default for every role.
// Defaults: friendly name = the ID, 48 kHz stereo float, silence, volume 1.
Endpoint AddRenderEndpoint(const std::string& id);
Endpoint AddCaptureEndpoint(const std::string& id);
// Removes the endpoint (OnDeviceRemoved); its objects fail from then on.
void RemoveEndpoint(const std::string& id);

// State changes, each firing OnDeviceStateChanged and WM_DEVICECHANGE. An
// endpoint that leaves the active state invalidates every object obtained on
// it, and a default leaving it passes its roles to the first other active
// endpoint of its data flow (or to none), firing OnDefaultDeviceChanged.
void PlugEndpoint(const std::string& id);    // DEVICE_STATE_ACTIVE
void UnplugEndpoint(const std::string& id);  // DEVICE_STATE_UNPLUGGED
void EnableEndpoint(const std::string& id);  // DEVICE_STATE_ACTIVE
void DisableEndpoint(const std::string& id); // DEVICE_STATE_DISABLED
// The same change as a platform makes it that tells no one: no endpoint
// notification, no WM_DEVICECHANGE, no default-role notification (the roles
// still move). The streams an unannounced unplug kills answer
// GetNextPacketSize with 0 and S_OK (as seen on Wine), while their other
// calls fail with AUDCLNT_E_DEVICE_INVALIDATED.
void UnplugEndpointUnannounced(const std::string& id);
void PlugEndpointUnannounced(const std::string& id);

// Sets (or, with an empty ID, clears) the default of a data flow and role,
// firing OnDefaultDeviceChanged when it changes.
void SetDefaultEndpoint(EDataFlow flow, ERole role, const std::string& id);
// Fires OnPropertyValueChanged.
void NotifyPropertyChanged(const std::string& id, const PROPERTYKEY& key);
void SetPlaying(const std::string& renderId, bool on);
// A hold-up of the audio engine: every capture stream on the endpoint (a
// loopback stream of a render endpoint included) loses the audio of the next
// `milliseconds` from now. No packet starting in that span is delivered, the
// first packet after it carries AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY, and
// device positions and capture times go on as if nothing was lost.
void DropCapturedAudio(const std::string& id, unsigned milliseconds);

// A session of another process on an endpoint.
struct SessionConfig {
    std::uint32_t pid = 0;
    AudioSessionState state = AudioSessionStateActive;
    std::wstring instanceId;
    bool systemSounds = false;
    float volume = 1.0f;
    float peak = 0.0f;
};
void AddSession(const std::string& endpointId, const SessionConfig& session);

// Read-backs.
struct SessionInfo {
    std::uint32_t pid = 0;
    AudioSessionState state = AudioSessionStateInactive;
    std::wstring instanceId;
    bool systemSounds = false;
    bool thisProcess = false; // made by a stream of the running process
    float volume = 1.0f;
    bool mute = false;
    GUID lastEventContext{}; // of the last volume or mute change
};
std::vector<SessionInfo> Sessions(const std::string& endpointId);
float EndpointVolume(const std::string& id);
GUID EndpointVolumeContext(const std::string& id); // of the last change
bool EndpointMute(const std::string& id);
DWORD EndpointState(const std::string& id); // 0 for an unknown ID
// Started audio clients of this process on the endpoint.
int OpenStreams(const std::string& id);
// Initialised audio clients of this process on the endpoint, started or not.
int InitializedClients(const std::string& id);
int NotificationClients();
// The registered notification clients, in registration order. The pointers
// are the program's own objects: valid only while it keeps them registered.
std::vector<IMMNotificationClient*> NotificationClientList();
// Waits until every endpoint notification fired so far has been delivered.
void WaitForNotifications();

// The built-in machine's audio: a default render endpoint "Speakers" playing
// a 440 Hz sine, microphones "Microphone" (48 kHz stereo float, 1 kHz sine,
// the default capture endpoint) and "Line In" (44.1 kHz mono 16-bit, 300 Hz
// sine), and sessions of two other processes on the speakers.
void AddDemoCoreAudio();

} // namespace WinSim
