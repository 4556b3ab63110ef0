// The device manager's private side on this system: what the manager owns
// besides its registry data.
#pragma once

#include <Quorvex/Sonara/AudioDeviceManager.h>

namespace Quorvex {
namespace Sonara {

class AudioDeviceManager::Impl {
public:
    explicit Impl(AudioDeviceManager* owner);
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // The manager this belongs to; not owned.
    AudioDeviceManager* const manager;
};

} // namespace Sonara
} // namespace Quorvex
