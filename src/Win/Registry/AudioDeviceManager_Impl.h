// The device manager's private side on this system: what the manager owns
// besides its registry data (ManagerRegistry.h).
#pragma once

#include <Quorvex/Sonara/AudioDeviceManager.h>

#include "ManagerRegistry.h"
#include "Win/Registry/AudioDeviceEventListener.h"

#include <memory>

namespace Quorvex {
namespace Sonara {

class AudioDeviceManager::Impl {
public:
    // The manager's change listener: on each reported change it enumerates
    // again and reconciles the registry with its observers.
    class AudioDeviceEventListener : public Sonara::AudioDeviceEventListener {
    public:
        AudioDeviceEventListener() = default;
        ~AudioDeviceEventListener() override;
        void OnDeviceListChanged() override;
    };

    // Starts device-change detection on the calling (Qt) thread.
    explicit Impl(AudioDeviceManager* owner);
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    const std::unique_ptr<AudioDeviceEventListener> m_listener;
    // The manager this belongs to; not owned.
    AudioDeviceManager* const m_manager;
};

} // namespace Sonara
} // namespace Quorvex
