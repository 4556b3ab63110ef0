// What tests reach of the device manager's private side, and a scope that
// leaves no manager behind for the next test (whose machine is fresh).
#pragma once

#include <Quorvex/Sonara/AudioDeviceManager.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace Quorvex {
namespace Sonara {

struct AudioDeviceManagerTestAccess {
    static void LoadDevices(AudioDeviceManager& manager) { manager.LoadDevices(); }
    static int FindIndexOf(const AudioDeviceManager& manager, const AudioDeviceInfo& device)
    {
        return manager.FindIndexOf(device);
    }
    // One notification pass of OnDevicesChanged to whoever is registered.
    static void NotifyDevicesChanged(AudioDeviceManager& manager, const std::vector<AudioDeviceInfo>& previous)
    {
        manager.NotifyHandlers(&IAudioDeviceManagerObserver::OnDevicesChanged, previous);
    }
    // What the manager's change listener does on a tick with changes
    // pending: enumerate again and reconcile.
    static void CheckDevices(AudioDeviceManager& manager);
    // The volume-controller cache: its size, and the entry for a uid (empty
    // when there is none).
    static std::size_t VolumeCacheSize(const AudioDeviceManager& manager);
    static std::shared_ptr<VolumeController> CachedVolumeController(const AudioDeviceManager& manager,
                                                                    const std::string& uid);
};

} // namespace Sonara
} // namespace Quorvex

namespace testsupport {

// Destroys the manager at the end of the scope (and at its start, in case a
// test before left one).
class ManagerScope {
public:
    ManagerScope() { Quorvex::Sonara::AudioDeviceManager::Uninitialize(); }
    ~ManagerScope() { Quorvex::Sonara::AudioDeviceManager::Uninitialize(); }
    ManagerScope(const ManagerScope&) = delete;
    ManagerScope& operator=(const ManagerScope&) = delete;
};

} // namespace testsupport
