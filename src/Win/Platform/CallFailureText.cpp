#include "Win/Platform/CallFailureText.h"

#include "Win/CapturerAudio/CapturerAudioWASAPI.h"

namespace Quorvex {
namespace Sonara {

std::string CallFailureText(HRESULT code) { return CCapturerAudioWASAPI::FailureText(code); }

std::string SystemErrorText(DWORD error) { return CallFailureText(static_cast<HRESULT>(error)); }

} // namespace Sonara
} // namespace Quorvex
