// Looks up the failures a test injected into the Core Audio calls.
#include "coreaudio/Faults.h"

#include "Runtime.h"

#include <winsim/audioclient.h>
#include <winsim/audiopolicy.h>
#include <winsim/endpointvolume.h>
#include <winsim/mmdeviceapi.h>
#include <winsim/propsys.h>

#include <cstdint>

namespace winsim {
namespace coreaudio {

// Answers whether a call should fail by injection, and with which HRESULT; an empty result lets
// the call go on. The overload with an interface tries the plain call name and then the name
// narrowed to that interface, and QueryFault uses it for QueryInterface. An InnerQuery on the same
// thread silences QueryFault but not the other two.
std::optional<HRESULT> Fault(const char* call, const std::string& device)
{
    auto code = TakeFault(call, device);
    if (!code) {
        return std::nullopt;
    }
    return static_cast<HRESULT>(static_cast<std::uint32_t>(*code));
}

namespace {

// Compares ids by value and returns null for one not listed. An interface needs a row here before
// failures can be narrowed to it.
const char* InterfaceName(REFIID iid)
{
    static const struct {
        const IID* iid;
        const char* name;
    } names[] = {
        {&IID_IAudioClient, "IAudioClient"},
        {&IID_IAudioCaptureClient, "IAudioCaptureClient"},
        {&IID_IAudioRenderClient, "IAudioRenderClient"},
        {&IID_IAudioClock, "IAudioClock"},
        {&IID_IAudioEndpointVolume, "IAudioEndpointVolume"},
        {&IID_IAudioMeterInformation, "IAudioMeterInformation"},
        {&IID_IAudioSessionManager, "IAudioSessionManager"},
        {&IID_IAudioSessionManager2, "IAudioSessionManager2"},
        {&IID_IAudioSessionControl, "IAudioSessionControl"},
        {&IID_IAudioSessionControl2, "IAudioSessionControl2"},
        {&IID_ISimpleAudioVolume, "ISimpleAudioVolume"},
        {&IID_IAudioSessionEnumerator, "IAudioSessionEnumerator"},
        {&IID_IMMDeviceEnumerator, "IMMDeviceEnumerator"},
        {&IID_IMMDeviceCollection, "IMMDeviceCollection"},
        {&IID_IMMDevice, "IMMDevice"},
        {&IID_IMMEndpoint, "IMMEndpoint"},
        {&IID_IPropertyStore, "IPropertyStore"},
        {&IID_IUnknown, "IUnknown"},
    };
    for (const auto& entry : names) {
        if (*entry.iid == iid) {
            return entry.name;
        }
    }
    return nullptr;
}

} // namespace

std::optional<HRESULT> Fault(const char* call, REFIID iid, const std::string& device)
{
    const char* name = InterfaceName(iid);
    // Looked up before the name is tested, so a plain failure also hits requests for interfaces
    // the table does not know.
    std::optional<HRESULT> code = Fault(call, device);
    if (name == nullptr) {
        return code;
    }
    std::string narrowed = std::string(call) + "(" + name + ")";
    if (code) {
        CountCall(narrowed); // counted as made, though the plain failure answered it
        return code;
    }
    return Fault(narrowed.c_str(), device);
}

namespace {
// A count rather than a flag, so that nested InnerQuery objects work: the inner one ending leaves
// the outer in force. Being per thread, it does not hide failures meant for queries on other
// threads.
thread_local int t_innerQueries = 0;
} // namespace

InnerQuery::InnerQuery() { ++t_innerQueries; }
InnerQuery::~InnerQuery() { --t_innerQueries; }

std::optional<HRESULT> QueryFault(REFIID objectIid, REFIID iid, const std::string& device)
{
    if (t_innerQueries > 0) {
        return std::nullopt;
    }
    const char* object = InterfaceName(objectIid);
    // An object whose main interface has no name cannot be addressed by a fault, so its queries go
    // ahead.
    if (object == nullptr) {
        return std::nullopt;
    }
    return Fault((std::string(object) + "::QueryInterface").c_str(), iid, device);
}

} // namespace coreaudio
} // namespace winsim
