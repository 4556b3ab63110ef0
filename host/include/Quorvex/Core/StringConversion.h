// Wide text to and from UTF-8.
#pragma once

#include <Quorvex/HostExport.h>

#include <string>

namespace Quorvex {
namespace Core {

// Wide text (UTF-16 code units where wchar_t is 16 bits, code points or
// UTF-16 code units where it is 32 bits) to UTF-8. Unpaired surrogates and
// values beyond U+10FFFF become U+FFFD.
QUORVEX_HOST_API std::string Utf8FromWstring(const std::wstring& text);
// UTF-8 to wide text; each ill-formed part of the input (a byte that cannot
// start a sequence, a sequence broken or cut short by the end) becomes one
// U+FFFD.
QUORVEX_HOST_API std::wstring WstringFromUtf8(const std::string& text);

} // namespace Core
} // namespace Quorvex
