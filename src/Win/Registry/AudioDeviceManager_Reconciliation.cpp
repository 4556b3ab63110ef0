// After a device change: enumerate again, compare with the list as it was,
// and tell the observers.
#include "Win/Registry/AudioDeviceManager_Impl.h"

#include "ChangePass.h"
#include "Checks.h"

#include <string_view>
#include <unordered_set>

namespace Quorvex {
namespace Sonara {

namespace {

// The uids of a list, for a look-up in constant time: a pass over many
// devices costs in proportion to their number. The views point into the
// list, which outlives the set.
using UidSet = std::unordered_set<std::string_view>;

UidSet UidsOf(const std::vector<AudioDeviceInfo>& list)
{
    UidSet uids;
    uids.reserve(list.size());
    for (const AudioDeviceInfo& entry : list) {
        uids.insert(entry.uid);
    }
    return uids;
}

} // namespace

AudioDeviceManager::Impl::AudioDeviceEventListener::~AudioDeviceEventListener() = default;

void AudioDeviceManager::Impl::AudioDeviceEventListener::OnDeviceListChanged()
{
    SONARA_ASSERT(IsOwnThread(), "the registry follows device changes on the listener's Qt thread only");
    const ChangePassScope pass;
    AudioDeviceManager& current = AudioDeviceManager::Instance();
    const std::vector<AudioDeviceInfo> previousDevices = current.GetDevices();
    current.LoadDevices();
    current.OnAudioDevicesChanged(previousDevices);
}

// Runs on the listener's thread. No registry lock is held while observers
// run: they may query the manager, and register or unregister themselves.
void AudioDeviceManager::OnAudioDevicesChanged(const std::vector<AudioDeviceInfo>& previousDevices)
{
    const std::vector<AudioDeviceInfo> currentDevices = GetDevices();

    NotifyHandlers(&IAudioDeviceManagerObserver::OnDevicesChanged, previousDevices);

    // Neither list changes while observers run: the current one is this
    // call's copy, the previous one the caller's.
    const UidSet currentUids = UidsOf(currentDevices);
    for (const AudioDeviceInfo& previous : previousDevices) {
        if (currentUids.count(previous.uid) != 0) {
            continue;
        }
        NotifyHandlers(&IAudioDeviceManagerObserver::OnDeviceRemoved, previous);
        std::shared_ptr<VolumeController> dropped;
        {
            const CheckedLock lock(m_volumes->lock);
            auto entry = m_volumes->controllers.find(previous.uid);
            if (entry != m_volumes->controllers.end()) {
                // Destroyed outside the lock, unless a volume call still holds it.
                dropped = std::move(entry->second);
                m_volumes->controllers.erase(entry);
            }
        }
    }

    const UidSet previousUids = UidsOf(previousDevices);
    for (const AudioDeviceInfo& current : currentDevices) {
        if (previousUids.count(current.uid) == 0) {
            NotifyHandlers(&IAudioDeviceManagerObserver::OnDeviceAdded, current);
        }
    }
}

} // namespace Sonara
} // namespace Quorvex
