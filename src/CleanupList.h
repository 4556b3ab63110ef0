// Functions run once when the library is unloaded (at process exit), in the
// order they were registered.
#pragma once

#include <cstddef>
#include <functional>

namespace Quorvex {
namespace Sonara {

// Adds `function`; the first registration hooks the runner into the C
// runtime's exit handling.
void RegisterCleanup(std::function<void()> function);

// How many functions wait for the runner.
std::size_t PendingCleanupCount();

} // namespace Sonara
} // namespace Quorvex
