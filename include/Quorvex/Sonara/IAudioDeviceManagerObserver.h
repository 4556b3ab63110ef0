/// @file
/// What code that follows device changes implements and registers with the
/// device manager.
#pragma once

#include <Quorvex/Sonara/AudioDeviceInfo.h>

#include <vector>

namespace Quorvex {
namespace Sonara {

/// Calls arrive on the thread that handles device changes, with no registry
/// lock held; the references are valid only during the call.
class IAudioDeviceManagerObserver {
public:
    virtual ~IAudioDeviceManagerObserver() = default;
    /// First in every pass, with the list as it was before the change.
    virtual void OnDevicesChanged(const std::vector<AudioDeviceInfo>& previousDevices) = 0;
    /// For each listed device whose uid was not listed before.
    virtual void OnDeviceAdded(const AudioDeviceInfo& device) = 0;
    /// For each previously listed device whose uid is no longer listed.
    virtual void OnDeviceRemoved(const AudioDeviceInfo& device) = 0;
};

} // namespace Sonara
} // namespace Quorvex
