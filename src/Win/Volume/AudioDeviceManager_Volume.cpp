// The manager's volume functions: one controller per listed device, made on
// first use and kept until the device goes away.
#include <Quorvex/Sonara/AudioDeviceManager.h>

#include "ManagerRegistry.h"
#include "Win/Volume/VolumeController.h"
#include "Win/Platform/WindowsApi.h"
#include "Win/Platform/WindowsVersion.h"

#include <Quorvex/Core/CoInitializer.h>

#include <glog/logging.h>

namespace Quorvex {
namespace Sonara {

namespace {

constexpr float kNoLevel = -1.0f;

// Whether the calling thread is inside COM. Asked only after a failure, as
// the question enters COM for a moment on a thread that is outside it; a
// thread of the implicit multithreaded apartment counts as outside, but there
// the controller's build does not fail for want of COM.
bool CallerIsInCom()
{
    const Core::CoInitializer probe; // left again with its scope when it entered
    const HRESULT hr = probe.Result();
    // S_OK: the thread was outside COM. RPC_E_CHANGED_MODE: inside, in a
    // single-threaded apartment. Another failure tells nothing either way.
    return hr != S_OK;
}

} // namespace

std::shared_ptr<VolumeController> AudioDeviceManager::GetOrCreateVolumeController(const std::string& uid) const
{
    const CheckedLock lock(m_volumes->lock);
    // Checked on every call: a cached controller is never handed out for a
    // device that is not listed now.
    const AudioDeviceInfo device = FindDeviceByUid(uid);
    if (!IsDeviceValid(device)) {
        return nullptr;
    }
    auto entry = m_volumes->controllers.find(uid);
    if (entry != m_volumes->controllers.end()) {
        return entry->second;
    }
    std::shared_ptr<VolumeController> controller;
    try {
        controller = std::make_shared<VolumeController>(device.id);
    } catch (const VolumeController::InitException&) {
        // The Core Audio objects exist only for a thread inside COM, which
        // the caller enters; the back-end's lines name only the call that failed.
        if (IsWindowsNt6() && !CallerIsInCom()) {
            LOG(ERROR) << "The volume of " << uid << " cannot be reached: the calling thread has not entered COM "
                       << "(CoInitializeEx); volume and level calls need it, and give -1.0 or change nothing without it";
        }
        return nullptr; // nothing cached: the next call tries again
    }
    m_volumes->controllers.emplace(uid, controller);
    return controller;
}

float AudioDeviceManager::GetInputAverageVolume(const std::string& uid) const
{
    std::shared_ptr<VolumeController> controller = GetOrCreateVolumeController(uid);
    return controller ? controller->GetMasterVolume() : kNoLevel;
}

float AudioDeviceManager::GetInputMasterVolume(const std::string& uid) const
{
    std::shared_ptr<VolumeController> controller = GetOrCreateVolumeController(uid);
    return controller ? controller->GetMasterVolume() : kNoLevel;
}

float AudioDeviceManager::GetInputPeakValue(const std::string& uid)
{
    std::shared_ptr<VolumeController> controller = GetOrCreateVolumeController(uid);
    return controller ? controller->GetPeakValue() : kNoLevel;
}

float AudioDeviceManager::GetOutputAverageVolume(const std::string& uid) const
{
    std::shared_ptr<VolumeController> controller = GetOrCreateVolumeController(uid);
    return controller ? controller->GetMasterVolume() : kNoLevel;
}

float AudioDeviceManager::GetOutputMasterVolume(const std::string& uid) const
{
    std::shared_ptr<VolumeController> controller = GetOrCreateVolumeController(uid);
    return controller ? controller->GetMasterVolume() : kNoLevel;
}

float AudioDeviceManager::GetOutputSystemVolume(const std::string& uid) const
{
    std::shared_ptr<VolumeController> controller = GetOrCreateVolumeController(uid);
    return controller ? controller->GetSystemVolume() : kNoLevel;
}

void AudioDeviceManager::SetInputMasterVolume(const std::string& uid, float level)
{
    if (std::shared_ptr<VolumeController> controller = GetOrCreateVolumeController(uid)) {
        controller->SetMasterVolume(level);
    }
}

void AudioDeviceManager::SetOutputMasterVolume(const std::string& uid, float level)
{
    if (std::shared_ptr<VolumeController> controller = GetOrCreateVolumeController(uid)) {
        controller->SetMasterVolume(level);
    }
}

void AudioDeviceManager::SetOutputSystemVolume(const std::string& uid, float level)
{
    if (std::shared_ptr<VolumeController> controller = GetOrCreateVolumeController(uid)) {
        controller->SetSystemVolume(level);
    }
}

} // namespace Sonara
} // namespace Quorvex
