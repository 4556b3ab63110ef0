#include "common/ManagerTestAccess.h"

#include "Win/Registry/AudioDeviceManager_Impl.h"

namespace Quorvex {
namespace Sonara {

void AudioDeviceManagerTestAccess::CheckDevices(AudioDeviceManager& manager)
{
    manager.impl->listener->OnDeviceListChanged();
}

std::size_t AudioDeviceManagerTestAccess::VolumeCacheSize(const AudioDeviceManager& manager)
{
    std::lock_guard<std::mutex> lock(manager.volumeMutex);
    return manager.volumeControllers.size();
}

std::shared_ptr<VolumeController> AudioDeviceManagerTestAccess::CachedVolumeController(
    const AudioDeviceManager& manager, const std::string& uid)
{
    std::lock_guard<std::mutex> lock(manager.volumeMutex);
    auto entry = manager.volumeControllers.find(uid);
    return entry != manager.volumeControllers.end() ? entry->second : nullptr;
}

} // namespace Sonara
} // namespace Quorvex
