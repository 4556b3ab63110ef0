// The volume side of the Core Audio back-end: the endpoint's own volume, the
// volumes of this process's sessions on it and its session's peak level.
// Every volume set here carries the library's volume event context.
#include "Win/CapturerAudio/CapturerAudioWASAPI.h"

#include "Win/Volume/VolumeEventContext.h"

#include <glog/logging.h>

namespace Quorvex {
namespace Sonara {

// Session volume takes one of two paths: from Windows 7 on, the calls walk m_sessionVolumes after
// PrepareSessionControls, and on older systems they use the one ISimpleAudioVolume of the audio
// client. The system volume calls use neither and activate an endpoint volume object afresh on
// each call, for item 0 only. Failures come back as false, and the session and system getters
// first write -1.0 to a non-null output.
bool CCapturerAudioWASAPI::SetMasterVolume(float level)
{
    // Core Audio hands this GUID to volume-change listeners, which lets them tell a change made
    // here from one made elsewhere.
    const GUID context = GetVolumeEventContext();
    if (IsWindows7OrLater()) {
        PrepareSessionControls();
        bool setAny = false;
        for (auto& entry : m_sessionVolumes) {
            if (FAILED(entry.first->SetMasterVolume(level, &context))) {
                LOG(ERROR) << "Can't set master volume";
            } else {
                // One success is enough: with three sessions of which two refuse, the result is
                // still true and the refusals are only logged.
                setAny = true;
            }
        }
        // Nothing set is a failure, not a success.
        return setAny;
    }

    ComPtr<ISimpleAudioVolume> volume;
    // The order matters: GetClientVolume dereferences m_audioClient, so EnsureObjects must have
    // succeeded first.
    if (!EnsureObjects() || !GetClientVolume(&volume)) {
        return false;
    }
    if (FAILED(volume->SetMasterVolume(level, &context))) {
        LOG(ERROR) << "Can't set master volume";
        return false;
    }
    return true;
}

// From Windows 7 on, the first session that answers decides the result; with sessions at 0.3 and
// 0.8, in that order, the caller gets 0.3, not a mean or a maximum.
bool CCapturerAudioWASAPI::GetMasterVolume(float* level)
{
    if (level == nullptr) {
        return false;
    }
    *level = -1.0f;
    if (IsWindows7OrLater()) {
        PrepareSessionControls();
        for (auto& entry : m_sessionVolumes) {
            // Read into a local, so a failed query leaves the caller's -1.0 in place while the
            // next session is tried.
            float value = -1.0f;
            const HRESULT hr = entry.first->GetMasterVolume(&value);
            if (SUCCEEDED(hr)) {
                *level = value;
                return true;
            }
            LOG(ERROR) << "Can't GetMasterVolume (device: " << m_device << ", item: " << m_item << ")"
                       << HResultToText(hr);
        }
        // No session answered: the -1.0 is no volume.
        return false;
    }

    ComPtr<ISimpleAudioVolume> volume;
    if (!EnsureObjects() || !GetClientVolume(&volume)) {
        return false;
    }
    if (FAILED(volume->GetMasterVolume(level))) {
        LOG(ERROR) << "Can't GetMasterVolume (device: " << m_device << ", item: " << m_item << ")";
        return false;
    }
    return true;
}

bool CCapturerAudioWASAPI::GetClientVolume(ComPtr<ISimpleAudioVolume>* volume)
{
    // A success code with a null pointer counts as failure too, so callers may use the pointer
    // unchecked after true.
    if (FAILED(m_audioClient->GetService(IID_ISimpleAudioVolume, volume->PutVoid())) || !*volume) {
        LOG(ERROR) << "Can't get service IID_ISimpleAudioVolume (device: " << m_device << ", item: " << m_item << ")";
        return false;
    }
    return true;
}

// Needs m_endpoint to be set, hence EnsureObjects before it in both callers. The caller's ComPtr
// owns the activated object.
bool CCapturerAudioWASAPI::ActivateEndpointVolume(ComPtr<IAudioEndpointVolume>* endpointVolume)
{
    if (FAILED(
            m_endpoint->Activate(IID_IAudioEndpointVolume, CLSCTX_INPROC_SERVER, nullptr, endpointVolume->PutVoid())) ||
        !*endpointVolume) {
        LOG(ERROR) << "Can't activate IAudioEndpointVolume (device: " << m_device << ", item: " << m_item << ")";
        return false;
    }
    return true;
}

bool CCapturerAudioWASAPI::SetSystemVolume(float level)
{
    // Tested before EnsureObjects, so a refused item touches no device objects.
    if (m_item != 0) {
        LOG(ERROR) << "Cant set MasterVolumeLevelScalar for device: " << m_device << ", item: " << m_item << ")";
        return false;
    }
    ComPtr<IAudioEndpointVolume> endpointVolume;
    if (!EnsureObjects() || !ActivateEndpointVolume(&endpointVolume)) {
        return false;
    }
    const GUID context = GetVolumeEventContext();
    // The scalar runs from 0.0 to 1.0; Core Audio rejects a value outside it, which ends here as
    // false.
    const HRESULT hr = endpointVolume->SetMasterVolumeLevelScalar(level, &context);
    if (FAILED(hr)) {
        LOG(ERROR) << "Can't set MasterVolumeLevelScalar (device: " << m_device << ", item: " << m_item << ")"
                   << HResultToText(hr);
        return false;
    }
    return true;
}

bool CCapturerAudioWASAPI::GetSystemVolume(float* level)
{
    if (level == nullptr) {
        return false;
    }
    *level = -1.0f;
    if (m_item != 0) {
        LOG(ERROR) << "Cant get MasterVolumeLevelScalar for device: " << m_device << ", item: " << m_item << ")";
        return false;
    }
    ComPtr<IAudioEndpointVolume> endpointVolume;
    if (!EnsureObjects() || !ActivateEndpointVolume(&endpointVolume)) {
        return false;
    }
    if (FAILED(endpointVolume->GetMasterVolumeLevelScalar(level))) {
        LOG(ERROR) << "Error GetMasterVolumeLevelScalare (device: " << m_device << ", item: " << m_item << ")";
        return false;
    }
    return true;
}

bool CCapturerAudioWASAPI::GetPeakValue(float* level)
{
    // Comes before the test of m_meter, and runs even when level is null.
    PrepareSessionControls();
    if (!m_meter) {
        VLOG(10) << "Error m_pMeterInformation is null";
        return false;
    }
    if (level == nullptr) {
        return false;
    }
    // A missing meter leaves the caller's variable untouched, whereas a failed query sets it to
    // -1.0.
    float peak = 0.0f;
    const HRESULT hr = m_meter->GetPeakValue(&peak);
    if (FAILED(hr)) {
        *level = -1.0f;
        VLOG(10) << "Error execute m_pMeterInformation->GetPeakValue " << HResultToText(hr);
        return false;
    }
    *level = peak;
    return true;
}

} // namespace Sonara
} // namespace Quorvex
