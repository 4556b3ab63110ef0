#include "common/ManagerTestAccess.h"

#include "Win/AudioDeviceManagerImpl.h"

namespace Quorvex {
namespace Sonara {

void AudioDeviceManagerTestAccess::CheckDevices(AudioDeviceManager& manager)
{
    manager.impl->listener->OnDeviceListChanged();
}

} // namespace Sonara
} // namespace Quorvex
