/*
 * Reaches into the manager's private parts to run its change listener at once and to read its
 * volume cache under the cache's own lock.
 */
#include "common/ManagerTestAccess.h"

#include "ManagerRegistry.h"
#include "Win/Registry/AudioDeviceManager_Impl.h"

namespace Quorvex {
namespace Sonara {

void AudioDeviceManagerTestAccess::CheckDevices(AudioDeviceManager& manager)
{
    manager.m_impl->m_listener->OnDeviceListChanged();
}

std::size_t AudioDeviceManagerTestAccess::VolumeCacheSize(const AudioDeviceManager& manager)
{
    const CheckedLock lock(manager.m_volumes->lock);
    return manager.m_volumes->controllers.size();
}

std::shared_ptr<VolumeController>
AudioDeviceManagerTestAccess::CachedVolumeController(const AudioDeviceManager& manager, const std::string& uid)
{
    const CheckedLock lock(manager.m_volumes->lock);
    auto entry = manager.m_volumes->controllers.find(uid);
    // The shared pointer is copied under the lock, so the controller stays alive even if its entry
    // is removed later.
    return entry != manager.m_volumes->controllers.end() ? entry->second : nullptr;
}

} // namespace Sonara
} // namespace Quorvex
