// The simulated machine a run of sonara-rec works on: the built-in one, or
// one described in a JSON file (the format is in tools/machines/README.md).
// A file is read and checked as a whole before anything is built, so a bad
// file leaves the machine untouched and names its first problem.
#pragma once

#include <WinSim/CoreAudio.h>
#include <WinSim/WinMM.h>

#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace SonaraRec {

struct OsVersion {
    unsigned major = 10;
    unsigned minor = 0;
    unsigned build = 19045;
    unsigned platformId = 2;
    unsigned servicePack = 0;
};

struct ProcessDescription {
    std::uint32_t pid = 0;
    std::wstring name;
};

enum class EndpointState { Active, Unplugged, Disabled };

struct EndpointDescription {
    std::string id;
    EDataFlow flow = eCapture;
    std::wstring name; // empty: the id
    std::optional<WinSim::AudioFormat> format;
    std::vector<WinSim::AudioFormat> accepts;
    std::optional<bool> loopback;
    std::optional<WinSim::Signal> signal;
    unsigned silentEvery = 0;
    double clockSkewPpm = 0.0; // the device clock against the machine's
    std::optional<float> volume;
    std::optional<float> volumeAfterInitialize;
    bool playing = false;
    EndpointState state = EndpointState::Active;
    std::vector<ERole> defaultRoles;
    std::vector<WinSim::SessionConfig> sessions;
};

struct WaveInDescription {
    WinSim::WaveInDeviceConfig config; // productName is the device's name in the file
    bool present = true;
};

enum class EventAction { Plug, Unplug, Remove, Enable, Disable, Default, Play, Stop };

// One change of the machine at a time after the start of the run.
struct TimelineEvent {
    double at = 0.0; // seconds
    EventAction action = EventAction::Unplug;
    std::string endpoint;     // the endpoint it changes, or
    std::wstring waveIn;      // the wave-in device it changes (plug and unplug only)
    std::vector<ERole> roles; // for Default: the roles taken
};

struct MachineDescription {
    OsVersion os;
    std::optional<ProcessDescription> process;
    std::vector<ProcessDescription> processes;
    std::vector<EndpointDescription> endpoints;
    std::vector<WaveInDescription> waveIns;
    std::vector<WinSim::WaveOutDeviceConfig> waveOuts;
    std::vector<TimelineEvent> timeline; // in time order
};

// Parses and checks a machine description. On failure returns false and sets
// `error` to one line naming the place and the problem.
bool ParseMachine(const QByteArray& json, MachineDescription* machine, QString* error);
// Reads and parses a file; errors start with the file's name.
bool LoadMachineFile(const QString& path, MachineDescription* machine, QString* error);

// Resets the simulated machine and builds the described one (timeline aside).
void BuildMachine(const MachineDescription& machine);
// Resets the simulated machine and builds the built-in one: Windows 10 with
// speakers playing a 440 Hz tone, two microphones and two other sessions.
void BuildBuiltInMachine();

// Words used in the file and in messages.
QString EventActionName(EventAction action);
QString RoleName(ERole role);

} // namespace SonaraRec
