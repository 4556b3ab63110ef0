#include "Win/Registry/AudioDeviceManager_Impl.h"

namespace Quorvex {
namespace Sonara {

AudioDeviceManager::Impl::Impl(AudioDeviceManager* owner) : m_listener(new AudioDeviceEventListener), m_manager(owner)
{}

AudioDeviceManager::Impl::~Impl() = default;

// Built under the instance lock by Instance(); the first enumeration comes
// last, when everything it may reach is in place.
AudioDeviceManager::AudioDeviceManager()
    : m_registry(new ManagerRegistry), m_impl(new Impl(this)), m_volumes(new ManagerVolumes)
{
    LoadDevices();
}

// Members go in reverse order: the volume controllers first, then the
// private side, the registry data, and last the observer list (whose
// observers are neither called nor deleted).
AudioDeviceManager::~AudioDeviceManager() = default;

} // namespace Sonara
} // namespace Quorvex
