// The names of the calls the simulated machine can fail. Every place that
// takes an injected failure (TakeFault) uses one of these names; a name that
// is missing here stops the program, so the list cannot fall behind.
#include "Runtime.h"

#include <algorithm>

namespace winsim {

// Holds the table of call names that can have a failure injected and answers whether a given name
// is in it. The table is built and sorted on first use, and after that it is only read.
// IsInjectable strips a parenthesised suffix from the name it gets and looks up the rest by binary
// search. CheckInjectable in Faults.cpp aborts the run when the answer is false, both when a test
// sets up a failure, stall or hook and when a platform call is counted. A new TakeFault or
// CountCall point therefore needs its plain name added here first.
const std::vector<std::string>& InjectableCallList()
{
    // A function-local static is initialised exactly once, even if several threads arrive
    // together, and being const it never changes afterwards. That is why readers such as
    // CountCall's check can use it before taking the machine's lock.
    static const std::vector<std::string> calls = [] {
        // Entries are plain names only, without a parenthesised part: IsInjectable cuts that part
        // off before searching, so an entry containing "(" could never be found.
        std::vector<std::string> list{
            "AvSetMmThreadCharacteristicsW",
            "CLSIDFromString",
            "CoCreateGuid",
            "CoCreateInstance",
            "CoInitializeEx",
            "CoTaskMemAlloc",
            "CoTaskMemRealloc",
            "CreateEventW",
            "CreateSemaphoreW",
            "CreateThread",
            "CreateWindowExW",
            "EnumProcessModules",
            "FormatMessageW",
            "GetModuleBaseNameW",
            "GetVersionExW",
            "GlobalAlloc",
            "IAudioCaptureClient::GetBuffer",
            "IAudioCaptureClient::GetNextPacketSize",
            "IAudioCaptureClient::QueryInterface",
            "IAudioCaptureClient::ReleaseBuffer",
            "IAudioClient::GetBufferSize",
            "IAudioClient::GetCurrentPadding",
            "IAudioClient::GetDevicePeriod",
            "IAudioClient::GetMixFormat",
            "IAudioClient::GetService",
            "IAudioClient::GetStreamLatency",
            "IAudioClient::Initialize",
            "IAudioClient::IsFormatSupported",
            "IAudioClient::QueryInterface",
            "IAudioClient::Reset",
            "IAudioClient::SetEventHandle",
            "IAudioClient::Start",
            "IAudioClient::Stop",
            "IAudioClock::GetCharacteristics",
            "IAudioClock::GetFrequency",
            "IAudioClock::GetPosition",
            "IAudioClock::QueryInterface",
            "IAudioEndpointVolume::GetChannelCount",
            "IAudioEndpointVolume::GetChannelVolumeLevel",
            "IAudioEndpointVolume::GetChannelVolumeLevelScalar",
            "IAudioEndpointVolume::GetMasterVolumeLevel",
            "IAudioEndpointVolume::GetMasterVolumeLevelScalar",
            "IAudioEndpointVolume::GetMute",
            "IAudioEndpointVolume::GetVolumeRange",
            "IAudioEndpointVolume::GetVolumeStepInfo",
            "IAudioEndpointVolume::QueryHardwareSupport",
            "IAudioEndpointVolume::QueryInterface",
            "IAudioEndpointVolume::RegisterControlChangeNotify",
            "IAudioEndpointVolume::SetChannelVolumeLevel",
            "IAudioEndpointVolume::SetChannelVolumeLevelScalar",
            "IAudioEndpointVolume::SetMasterVolumeLevel",
            "IAudioEndpointVolume::SetMasterVolumeLevelScalar",
            "IAudioEndpointVolume::SetMute",
            "IAudioEndpointVolume::UnregisterControlChangeNotify",
            "IAudioEndpointVolume::VolumeStepDown",
            "IAudioEndpointVolume::VolumeStepUp",
            "IAudioMeterInformation::GetChannelsPeakValues",
            "IAudioMeterInformation::GetMeteringChannelCount",
            "IAudioMeterInformation::GetPeakValue",
            "IAudioMeterInformation::QueryHardwareSupport",
            "IAudioMeterInformation::QueryInterface",
            "IAudioRenderClient::GetBuffer",
            "IAudioRenderClient::QueryInterface",
            "IAudioRenderClient::ReleaseBuffer",
            "IAudioSessionControl2::GetProcessId",
            "IAudioSessionControl2::GetSessionIdentifier",
            "IAudioSessionControl2::GetSessionInstanceIdentifier",
            "IAudioSessionControl2::IsSystemSoundsSession",
            "IAudioSessionControl2::QueryInterface",
            "IAudioSessionControl::GetDisplayName",
            "IAudioSessionControl::GetIconPath",
            "IAudioSessionControl::GetState",
            "IAudioSessionEnumerator::GetCount",
            "IAudioSessionEnumerator::GetSession",
            "IAudioSessionEnumerator::QueryInterface",
            "IAudioSessionManager2::GetSessionEnumerator",
            "IAudioSessionManager2::QueryInterface",
            "IAudioSessionManager::GetAudioSessionControl",
            "IAudioSessionManager::GetSimpleAudioVolume",
            "IMMDevice::Activate",
            "IMMDevice::GetId",
            "IMMDevice::GetState",
            "IMMDevice::OpenPropertyStore",
            "IMMDevice::QueryInterface",
            "IMMDeviceCollection::GetCount",
            "IMMDeviceCollection::Item",
            "IMMDeviceCollection::QueryInterface",
            "IMMDeviceEnumerator::EnumAudioEndpoints",
            "IMMDeviceEnumerator::GetDefaultAudioEndpoint",
            "IMMDeviceEnumerator::GetDevice",
            "IMMDeviceEnumerator::QueryInterface",
            "IMMDeviceEnumerator::RegisterEndpointNotificationCallback",
            "IMMDeviceEnumerator::UnregisterEndpointNotificationCallback",
            "IMMEndpoint::GetDataFlow",
            "IPropertyStore::GetAt",
            "IPropertyStore::GetCount",
            "IPropertyStore::GetValue",
            "IPropertyStore::QueryInterface",
            "ISimpleAudioVolume::GetMasterVolume",
            "ISimpleAudioVolume::GetMute",
            "ISimpleAudioVolume::QueryInterface",
            "ISimpleAudioVolume::SetMasterVolume",
            "ISimpleAudioVolume::SetMute",
            "LocalAlloc",
            "OpenProcess",
            "PostMessageW",
            "PropVariantClear",
            "RegisterClassExW",
            "RegisterDeviceNotificationW",
            "SetThreadPriority",
            "VerifyVersionInfoW",
            "mixerClose",
            "mixerGetControlDetailsW",
            "mixerGetDevCapsW",
            "mixerGetID",
            "mixerGetLineControlsW",
            "mixerGetLineInfoW",
            "mixerGetNumDevs",
            "mixerOpen",
            "mixerSetControlDetails",
            "waveInAddBuffer",
            "waveInClose",
            "waveInGetDevCapsW",
            "waveInGetID",
            "waveInGetNumDevs",
            "waveInMessage",
            "waveInOpen",
            "waveInPrepareHeader",
            "waveInReset",
            "waveInStart",
            "waveInStop",
            "waveInUnprepareHeader",
            "waveOutGetDevCapsW",
            "waveOutGetNumDevs",
        };
        // The binary search in IsInjectable needs this order, so an entry may be added anywhere
        // above. std::string compares by character code: capitals come before lower case, and
        // "IAudioSessionControl2::" before "IAudioSessionControl::" because '2' is less than ':'.
        std::sort(list.begin(), list.end());
        return list;
    }();
    // The reference stays valid for later calls because the vector is static;
    // WinSim::InjectableCalls() hands tests a copy instead.
    return calls;
}

bool IsInjectable(const std::string& call)
{
    // A narrowed form, "IMMDevice::Activate(IAudioClient)", is injectable
    // where its plain name is.
    std::string plain = call.substr(0, call.find('('));
    // The sizes differ only if a "(" was found: "IMMDevice::Activate(IAudioClient)" has 33
    // characters and its plain part 19. The size test must come first, since it also keeps back()
    // from being called on an empty string. A narrowed name has to end in ")", so
    // "IMMDevice::Activate(IAudioClient" is refused; the text between the parentheses is not
    // checked.
    if (plain.size() != call.size() && call.back() != ')') {
        return false;
    }
    const auto& list = InjectableCallList();
    // The match is exact and case-sensitive: "waveInOpen" is found, "WaveInOpen" is not. A name
    // that starts with "(" leaves an empty plain part, which matches no entry.
    return std::binary_search(list.begin(), list.end(), plain);
}

} // namespace winsim
