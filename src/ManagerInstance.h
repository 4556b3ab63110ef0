// The library's own access to the manager singleton, for parts that must
// not build a manager when there is none (a reader that outlives it).
#pragma once

#include <functional>

namespace Quorvex {
namespace Sonara {

class AudioDeviceManager;

// Runs `action` on the manager, if one exists, and keeps Uninitialize from
// destroying it until `action` returns; builds none. False when there was
// no manager.
bool WithExistingManager(const std::function<void(AudioDeviceManager&)>& action);

} // namespace Sonara
} // namespace Quorvex
