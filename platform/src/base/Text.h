// Text the stand-in's parts hand across: UTF-8 to wide text and back, and
// wide text copied into task memory for a caller to free.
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
