#include <Quorvex/Core/CoInitializer.h>

#include "WindowsApi.h"

namespace Quorvex {
namespace Core {

CoInitializer::CoInitializer() : m_result(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}

CoInitializer::~CoInitializer()
{
    // Only a successful entry (S_OK or S_FALSE) is balanced.
    if (SUCCEEDED(m_result)) {
        CoUninitialize();
    }
}

std::int32_t CoInitializer::Result() const { return m_result; }

bool CoInitializer::Succeeded() const { return SUCCEEDED(m_result); }

} // namespace Core
} // namespace Quorvex
