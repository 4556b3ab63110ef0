// Injected failures of the Core Audio calls, plain, narrowed to an interface, and of QueryInterface.
#pragma once

#include <winsim/unknwn.h>

#include <optional>
#include <string>

namespace winsim {
namespace coreaudio {

// The injected failure of `call` for the endpoint, if any.
std::optional<HRESULT> Fault(const char* call, const std::string& device);
// The same for a call that hands out an interface: `call` itself, then
// `call` narrowed to the interface, e.g. "IMMDevice::Activate(IAudioClient)".
std::optional<HRESULT> Fault(const char* call, REFIID iid, const std::string& device);
// The injected failure of QueryInterface on an object whose main interface is
// `objectIid`: "IMMDevice::QueryInterface", then narrowed to the interface
// asked for. None while an InnerQuery is alive on this thread.
std::optional<HRESULT> QueryFault(REFIID objectIid, REFIID iid, const std::string& device);
// The machine's own queries while it makes an object for a caller (the
// object handed out by Activate, GetService or CoCreateInstance) are part
// of that call, not calls of the caller's: they neither fail nor count.
class InnerQuery {
public:
    InnerQuery();
    ~InnerQuery();
    InnerQuery(const InnerQuery&) = delete;
    InnerQuery& operator=(const InnerQuery&) = delete;
};

#define WINSIM_FAULT_FOR(name, iid, device)                                                                            \
    do {                                                                                                               \
        if (auto fault_ = Fault(name, iid, device)) {                                                                  \
            return *fault_;                                                                                            \
        }                                                                                                              \
    } while (false)

#define WINSIM_FAULT(name, device)                                                                                     \
    do {                                                                                                               \
        if (auto fault_ = Fault(name, device)) {                                                                       \
            return *fault_;                                                                                            \
        }                                                                                                              \
    } while (false)

} // namespace coreaudio
} // namespace winsim
