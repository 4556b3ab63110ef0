// What a log line appends for a failed platform call, in one form for every
// kind of code the platform hands back.
#pragma once

#include "Win/Platform/WindowsApi.h"

#include <string>

namespace Quorvex {
namespace Sonara {

// The text of CCapturerAudioWASAPI::HResultToText (the code in hexadecimal
// and the system's message for it); where the system has no message for the
// code, the code alone in the same frame: " ( Error: 0x80004005 )". The
// back-end's FailureText, for the code outside the back-ends.
std::string CallFailureText(HRESULT code);

// The same for a system error number (GetLastError).
std::string SystemErrorText(DWORD error);

} // namespace Sonara
} // namespace Quorvex
