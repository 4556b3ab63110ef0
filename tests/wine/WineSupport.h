// What the tests on a real audio platform share: COM entry, and the
// platform's own view of its capture endpoints (to check the library's
// answers against). The tone measurements are the other tests' own
// (common/SignalAnalysis.h).
#pragma once

#include "Win/Platform/ComPtr.h"
#include "Win/Platform/WindowsApi.h"

#include <cstdint>
#include <string>
#include <vector>

namespace WineTest {

// Enters COM (multithreaded) on the calling thread for the scope.
class ComScope {
public:
    ComScope();
    ~ComScope();
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;
    bool Entered() const { return m_entered; }

private:
    bool m_entered;
};

// True when the program runs on Wine (its ntdll exports wine_get_version).
bool RunningOnWine();

struct CaptureEndpoint {
    std::wstring id;
    std::wstring friendlyName;
    // The WASAPI item number that addresses it: its position + 1.
    std::uint16_t item = 0;
};

// The active capture endpoints in the platform's order, read directly from
// the MMDevice API. COM must be entered.
std::vector<CaptureEndpoint> ActiveCaptureEndpoints();

// The endpoint with this friendly name, or null.
const CaptureEndpoint* FindEndpoint(const std::vector<CaptureEndpoint>& endpoints, const std::wstring& name);

// The endpoint's device format as the engine reports it (the raw property
// blob); empty when it cannot be read.
std::vector<std::uint8_t> RawDeviceFormat(IMMDevice* endpoint);

// The endpoint with this id, or null.
Quorvex::Sonara::ComPtr<IMMDevice> OpenEndpointById(const std::wstring& id);

// The id of the default endpoint of the console role for the data flow;
// empty when there is none.
std::wstring DefaultEndpointId(EDataFlow flow);

// UTF-8 for messages.
std::string Narrow(const std::wstring& text);

} // namespace WineTest
