// The device manager's private side on this system: what the manager owns
// besides its registry data.
#pragma once

#include <Quorvex/Sonara/AudioDeviceManager.h>

#include "Win/Registry/AudioDeviceEventListener.h"

#include <map>
#include <memory>
#include <set>
#include <string>

namespace Quorvex {
namespace Sonara {

// What enumeration remembers of legacy line uids that wave-in devices of one
// product name share, by the devices' interface paths.
struct LegacyUidMemory {
    // The device that last held each plain uid.
    std::map<std::wstring, std::wstring> holders;
    // Plain uids that two devices have had at once.
    std::set<std::wstring> shared;
};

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

    const std::unique_ptr<AudioDeviceEventListener> listener;
    // The manager this belongs to; not owned.
    AudioDeviceManager* const manager;
    // Legacy path: what tells apart the lines of wave-in devices of one
    // product name. Under the manager's data lock.
    LegacyUidMemory legacyUids;
};

} // namespace Sonara
} // namespace Quorvex
