// The letter-case-blind search of the session walk for the Windows build,
// which has no Qt: both texts are mapped to upper case by the system's own
// table (CharUpperBuffW, the mapping Windows compares file names with), then
// searched. In place of src/Win/CapturerAudio/SessionMatch.cpp.
#include "Win/CapturerAudio/SessionMatch.h"

#include "Win/WindowsApi.h"

#include <Quorvex/Core/StringConversion.h>

namespace Quorvex {
namespace Sonara {

namespace {

std::wstring Upper(const std::string& text)
{
    std::wstring wide = Core::WstringFromUtf8(text);
    if (!wide.empty()) {
        CharUpperBuffW(&wide[0], static_cast<DWORD>(wide.size()));
    }
    return wide;
}

} // namespace

bool SessionIdentifierNames(const std::string& identifier, const std::string& exeName)
{
    if (exeName.empty()) {
        return false;
    }
    return Upper(identifier).find(Upper(exeName)) != std::wstring::npos;
}

} // namespace Sonara
} // namespace Quorvex
