// How the session walk recognises this program's audio sessions by name.
#pragma once

#include <string>

namespace Quorvex {
namespace Sonara {

// Whether an audio session's instance identifier (UTF-8) contains the
// executable's file name (UTF-8), in any letter case. An empty name names
// nothing: it must not select other programs' sessions.
bool SessionIdentifierNames(const std::string& identifier, const std::string& exeName);

} // namespace Sonara
} // namespace Quorvex
