/*
 * Turns a device id into a volume back-end and the back-end's yes-or-no answers into plain levels.
 * Construction splits the id, picks the Core Audio or the waveform back-end by the system's
 * version, and leaves the result in an Impl that lives as long as the controller. Each later call
 * goes straight to that back-end, so nothing is cached here and a failure leaves no state behind.
 */
#include "Win/Volume/VolumeController.h"

#include "Win/CapturerAudio/CapturerAudio.h"
#include "Win/CapturerAudio/CapturerAudioWASAPI.h"
#include "Win/CapturerAudio/CapturerAudioWaveform.h"
#include "Win/Platform/WindowsVersion.h"

#include "Errors.h"

#include <glog/logging.h>

#include <utility>

namespace Quorvex {
namespace Sonara {

namespace {

constexpr float kNoLevel = -1.0f;

std::unique_ptr<IAudioVolume> MakeBackEnd(DeviceAddress address)
{
    // Each back-end throws its own InitException type; both become the controller's, the one type
    // the device manager catches before it gives up on a device.
    try {
        if (IsWindowsNt6()) {
            return std::unique_ptr<IAudioVolume>(new CCapturerAudioWASAPI(address.device, address.item));
        }
        return std::unique_ptr<IAudioVolume>(new CCapturerAudioWaveform(address.device, address.item));
    } catch (const CCapturerAudioWASAPI::InitException&) {
        throw VolumeController::InitException();
    } catch (const CCapturerAudioWaveform::InitException&) {
        throw VolumeController::InitException();
    }
}

// Checked before the Impl exists, so the volume calls can use m_backEnd without a null test.
std::unique_ptr<IAudioVolume> NotNullBackEnd(std::unique_ptr<IAudioVolume> backEnd)
{
    NotNull(backEnd);
    return backEnd;
}

} // namespace

DeviceAddress SplitDeviceId(long long id)
{
    // The id 0x00020003 gives device 2, item 3; bits above 31 are dropped.
    return DeviceAddress{static_cast<std::uint16_t>((id >> 16) & 0xFFFF), static_cast<std::uint16_t>(id & 0xFFFF)};
}

class VolumeController::Impl {
public:
    explicit Impl(std::unique_ptr<IAudioVolume> volume) : m_backEnd(std::move(volume)) {}

    std::unique_ptr<IAudioVolume> m_backEnd;
};

VolumeController::VolumeController(long long id) : m_impl(new Impl(MakeBackEnd(SplitDeviceId(id)))) {}

VolumeController::VolumeController(std::unique_ptr<IAudioVolume> backEnd)
    : m_impl(new Impl(NotNullBackEnd(std::move(backEnd))))
{}

VolumeController::~VolumeController() = default;

float VolumeController::GetMasterVolume()
{
    float level = kNoLevel;
    if (!m_impl->m_backEnd->GetMasterVolume(&level)) {
        VLOG(10) << "Error get volume";
        // Returns the constant, not `level`, which a failing back-end may have written to.
        return kNoLevel;
    }
    return level;
}

float VolumeController::GetSystemVolume()
{
    float level = kNoLevel;
    if (!m_impl->m_backEnd->GetSystemVolume(&level)) {
        VLOG(10) << "Error get volume";
        return kNoLevel;
    }
    return level;
}

float VolumeController::GetPeakValue()
{
    float level = kNoLevel;
    if (!m_impl->m_backEnd->GetPeakValue(&level)) {
        VLOG(10) << "Error get peak value";
        return kNoLevel;
    }
    return level;
}

void VolumeController::SetMasterVolume(float level)
{
    if (!m_impl->m_backEnd->SetMasterVolume(level)) {
        VLOG(10) << "Error set volume";
    }
}

void VolumeController::SetSystemVolume(float level)
{
    if (!m_impl->m_backEnd->SetSystemVolume(level)) {
        VLOG(10) << "Error set volume";
    }
}

} // namespace Sonara
} // namespace Quorvex
