// After a device change: enumerate again, compare with the list as it was,
// and tell the observers.
#include "Win/AudioDeviceManager_Impl.h"

#include "ChangePass.h"
#include "Checks.h"

#include <algorithm>

namespace Quorvex {
namespace Sonara {

namespace {

bool HoldsUid(const std::vector<AudioDeviceInfo>& devices, const std::string& uid)
{
    return std::any_of(devices.begin(), devices.end(),
                       [&uid](const AudioDeviceInfo& device) { return device.uid == uid; });
}

} // namespace

AudioDeviceManager::Impl::AudioDeviceEventListener::~AudioDeviceEventListener() = default;

void AudioDeviceManager::Impl::AudioDeviceEventListener::OnDeviceListChanged()
{
    SONARA_ASSERT(IsOwnThread(), "the registry follows device changes on the listener's Qt thread only");
    const ChangePassScope pass;
    AudioDeviceManager& manager = AudioDeviceManager::Instance();
    const std::vector<AudioDeviceInfo> previousDevices = manager.GetDevices();
    manager.LoadDevices();
    manager.OnAudioDevicesChanged(previousDevices);
}

// Runs on the listener's thread. No registry lock is held while observers
// run: they may query the manager, and register or unregister themselves.
void AudioDeviceManager::OnAudioDevicesChanged(const std::vector<AudioDeviceInfo>& previousDevices)
{
    const std::vector<AudioDeviceInfo> currentDevices = GetDevices();

    NotifyHandlers(&IAudioDeviceManagerObserver::OnDevicesChanged, previousDevices);

    for (const AudioDeviceInfo& previous : previousDevices) {
        if (HoldsUid(currentDevices, previous.uid)) {
            continue;
        }
        NotifyHandlers(&IAudioDeviceManagerObserver::OnDeviceRemoved, previous);
        std::shared_ptr<VolumeController> dropped;
        {
            std::lock_guard<std::mutex> lock(volumeMutex);
            auto entry = volumeControllers.find(previous.uid);
            if (entry != volumeControllers.end()) {
                // Destroyed outside the lock, unless a volume call still holds it.
                dropped = std::move(entry->second);
                volumeControllers.erase(entry);
            }
        }
    }

    for (const AudioDeviceInfo& current : currentDevices) {
        if (!HoldsUid(previousDevices, current.uid)) {
            NotifyHandlers(&IAudioDeviceManagerObserver::OnDeviceAdded, current);
        }
    }
}

} // namespace Sonara
} // namespace Quorvex
