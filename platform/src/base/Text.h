// UTF-8 and wide text for every part of the stand-in, and wide text copied into task memory.
#pragma once

#include <winsim/windows.h>

#include <string>

namespace winsim {
namespace base {

std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& wide);
// A CoTaskMemAlloc'd copy of the string.
LPWSTR AllocString(const std::wstring& s);

} // namespace base
} // namespace winsim
