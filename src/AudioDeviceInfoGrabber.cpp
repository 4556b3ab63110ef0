// The one question a descriptor answers by asking the registry: whether it
// is the current grabber. Kept apart so the descriptor itself needs nothing
// of the manager.
#include <Quorvex/Sonara/AudioDeviceInfo.h>

#include <Quorvex/Sonara/AudioDeviceManager.h>

namespace Quorvex {
namespace Sonara {

bool AudioDeviceInfo::IsGrabber() const
{
    if (uid.empty()) {
        return false;
    }
    return AudioDeviceManager::Instance().GetGrabber().uid == uid;
}

} // namespace Sonara
} // namespace Quorvex
