// What the control surface does to the endpoint store beyond the queries of Machine.h.
//
// Adding and removing endpoints, changing their state and the default roles; each takes the
// machine's lock.
#pragma once

#include <WinSim/CoreAudio.h>
#include <winsim/mmdeviceapi.h>

#include <string>

namespace winsim {
namespace coreaudio {

// Adds the endpoint unless one of the id exists; a handle to it either way.
WinSim::Endpoint AddEndpoint(const std::string& id, EDataFlow flow);
void RemoveEndpoint(const std::string& id);
// `announce` false: no notification, no WM_DEVICECHANGE and no default role
// change is told (the roles still move).
void ChangeState(const std::string& id, DWORD state, bool announce = true);
// Ignores a flow or role out of range.
void SetDefault(EDataFlow flow, ERole role, const std::string& id);

} // namespace coreaudio
} // namespace winsim
