// Builds the simulated machine a machine file describes.
#include "MachineFile.h"

#include <WinSim/Control.h>
#include <WinSim/System.h>

namespace SonaraRec {

// Order matters here: the reset comes first so nothing of an earlier machine remains, every
// endpoint is added before the defaults are set, and the states come after the defaults.
void BuildMachine(const MachineDescription& m)
{
    WinSim::Reset();
    WinSim::SetOsVersion(m.os.major, m.os.minor, m.os.build, m.os.platformId, m.os.servicePack);
    if (m.process) {
        WinSim::SetProcess(m.process->pid, m.process->name);
    }
    for (const auto& p : m.processes) {
        WinSim::AddProcess(p.pid, p.name);
    }
    for (const auto& e : m.endpoints) {
        // Whatever is not eRender is built as a capture endpoint.
        WinSim::Endpoint endpoint =
            e.flow == eRender ? WinSim::AddRenderEndpoint(e.id) : WinSim::AddCaptureEndpoint(e.id);
        if (!e.name.empty()) {
            endpoint.Name(e.name);
        }
        // A setter guarded by a check is skipped when the file gave no value, so the simulator's
        // own setting stays. SilentPackets, ClockSkew and Playing have plain defaults and are
        // called for each endpoint.
        if (e.format) {
            endpoint.Format(*e.format);
        }
        if (!e.accepts.empty()) {
            endpoint.Accepts(e.accepts);
        }
        if (e.loopback) {
            endpoint.Loopback(*e.loopback);
        }
        if (e.signal) {
            endpoint.Signal(*e.signal);
        }
        endpoint.SilentPackets(e.silentEvery);
        endpoint.ClockSkew(e.clockSkewPpm);
        if (e.volume) {
            endpoint.Volume(*e.volume);
        }
        if (e.volumeAfterInitialize) {
            endpoint.VolumeAfterInitialize(*e.volumeAfterInitialize);
        }
        endpoint.Playing(e.playing);
        for (const auto& s : e.sessions) {
            WinSim::AddSession(e.id, s);
        }
    }
    // Adding an endpoint makes the first of a flow its default; the file's
    // own defaults and states are applied once all are there.
    for (const auto& e : m.endpoints) {
        for (ERole r : e.defaultRoles) {
            WinSim::SetDefaultEndpoint(e.flow, r, e.id);
        }
    }
    // Active needs no call.
    for (const auto& e : m.endpoints) {
        if (e.state == EndpointState::Unplugged) {
            WinSim::UnplugEndpoint(e.id);
        } else if (e.state == EndpointState::Disabled) {
            WinSim::DisableEndpoint(e.id);
        }
    }
    for (const auto& w : m.waveIns) {
        // A device with present false is not added now but stays in the description, where
        // Timeline finds its config when a plug event names it.
        if (w.present) {
            WinSim::AddWaveInDevice(w.config);
        }
    }
    for (const auto& w : m.waveOuts) {
        WinSim::AddWaveOutDevice(w);
    }
}

} // namespace SonaraRec
