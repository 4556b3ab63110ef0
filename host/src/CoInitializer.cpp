#include <Quorvex/Core/CoInitializer.h>

#include "WindowsApi.h"

namespace Quorvex {
namespace Core {

CoInitializer::CoInitializer() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}

CoInitializer::~CoInitializer()
{
    // Only a successful entry (S_OK or S_FALSE) is balanced.
    if (SUCCEEDED(result_)) {
        CoUninitialize();
    }
}

std::int32_t CoInitializer::Result() const { return result_; }

bool CoInitializer::Succeeded() const { return SUCCEEDED(result_); }

} // namespace Core
} // namespace Quorvex
