// UTF-8 and wide text for every part of the stand-in, and wide text copied into task memory.
#pragma once

#include <winsim/windows.h>

#include <string>

namespace winsim {
namespace base {

// UTF-8 to wide text; each ill-formed part of the input becomes U+FFFD.
std::wstring Widen(const std::string& utf8);
// Wide text to UTF-8; a lone surrogate or a unit beyond U+10FFFF becomes U+FFFD.
std::string Narrow(const std::wstring& wide);
// A CoTaskMemAlloc'd copy of the string.
LPWSTR AllocString(const std::wstring& s);

} // namespace base
} // namespace winsim
