// The public face of the reader: construction on the back-end of this
// system, and every other call passed to the implementation.
#include "Win/Reader/AudioReader_Impl.h"

#include "ManagerInstance.h"
#include "Win/CapturerAudio/AudioMixer.h"
#include "Win/CapturerAudio/CapturerAudioWASAPI.h"
#include "Win/CapturerAudio/CapturerAudioWaveform.h"
#include "Win/Platform/ScopedResources.h"
#include "Win/Volume/VolumeEventContext.h"
#include "Win/Platform/WindowsVersion.h"

#include <Quorvex/Core/CoInitializer.h>
#include <Quorvex/Core/StringConversion.h>
#include <Quorvex/Sonara/AudioDeviceManager.h>

#include <glog/logging.h>

namespace Quorvex {
namespace Sonara {

namespace {

// The wave mapper: no particular device, no source selected (legacy path).
constexpr long long kWaveMapper = -1;

bool IsWaveMapper(const AudioDeviceInfo& source, bool coreAudio) { return !coreAudio && source.id == kWaveMapper; }

std::uint16_t DeviceNumberOf(const AudioDeviceInfo& source)
{
    return static_cast<std::uint16_t>((static_cast<unsigned long long>(source.id) >> 16) & 0xFFFF);
}

std::uint16_t ItemNumberOf(const AudioDeviceInfo& source)
{
    return static_cast<std::uint16_t>(static_cast<unsigned long long>(source.id) & 0xFFFF);
}

// Whether the wave-in line at the address is the one the uid names: the
// line's product and id, and where the uid names the device by its
// interface path, that path. (A uid the registry numbered among namesakes
// cannot be told apart further.)
bool LegacyLineHasUid(std::uint16_t device, std::uint16_t item, const std::string& uid)
{
    MixerSourceLine line;
    if (uid.empty() || !ReadMixerSourceLine(device, item, &line)) {
        return false;
    }
    const std::string base = Core::Utf8FromWstring(line.product + L" / " + std::to_wstring(line.lineId));
    if (uid == base) {
        return true;
    }
    if (uid.compare(0, base.size(), base) != 0) {
        return false;
    }
    const std::string rest = uid.substr(base.size());
    if (rest.rfind(" #", 0) == 0) {
        return true;
    }
    if (rest.rfind(" / ", 0) != 0) {
        return false;
    }
    std::wstring path;
    return GetWaveInInterfacePath(device, &path) == MMSYSERR_NOERROR && Core::Utf8FromWstring(path) == rest.substr(3);
}

// Whether the address still holds the source the uid names. On the Core
// Audio path streams are opened by the endpoint's id, so it always does.
bool AddressHoldsSource(const AudioDeviceInfo& source)
{
    if (IsWindowsNt6() || IsWaveMapper(source, false)) {
        return true;
    }
    if (!LegacyLineHasUid(DeviceNumberOf(source), ItemNumberOf(source), source.uid)) {
        LOG(WARNING) << "The wave-in line at device " << DeviceNumberOf(source) << ", item " << ItemNumberOf(source)
                     << " is not " << source.name << " (uid " << source.uid << ") any more";
        return false;
    }
    return true;
}

// The capture format of the source, found by its uid at its address.
bool SourceFormat(const AudioDeviceInfo& source, WAVEFORMATEX* format)
{
    const std::uint16_t deviceNumber = DeviceNumberOf(source);
    const std::uint16_t itemNumber = ItemNumberOf(source);
    if (IsWindowsNt6()) {
        return CCapturerAudioWASAPI::GetEndpointFormat(Core::WstringFromUtf8(source.uid), deviceNumber, itemNumber,
                                                       format);
    }
    return AddressHoldsSource(source) && CCapturerAudioWaveform::ProbeFormat(deviceNumber, itemNumber, format);
}

// A back-end for the source the descriptor's uid names, at its address;
// throws the back-end's InitException when there is none.
std::unique_ptr<ICapturerAudio> MakeBackEnd(const AudioDeviceInfo& source)
{
    const std::uint16_t deviceNumber = DeviceNumberOf(source);
    const std::uint16_t itemNumber = ItemNumberOf(source);
    if (IsWindowsNt6()) {
        return std::make_unique<CCapturerAudioWASAPI>(deviceNumber, itemNumber, Core::WstringFromUtf8(source.uid));
    }
    if (!AddressHoldsSource(source)) {
        throw CCapturerAudioWaveform::InitException();
    }
    return std::make_unique<CCapturerAudioWaveform>(deviceNumber, itemNumber);
}

// A back-end for a source the reader opens anew, on the platform path, with
// its capture format; null when it cannot be built or has no format.
std::unique_ptr<ICapturerAudio> OpenSource(const AudioDeviceInfo& source, WAVEFORMATEX* format)
{
    if (source.uid.empty() && !IsWaveMapper(source, IsWindowsNt6())) {
        return nullptr;
    }
    try {
        if (!SourceFormat(source, format)) {
            return nullptr;
        }
        return MakeBackEnd(source);
    } catch (const CCapturerAudioWASAPI::InitException&) {
        return nullptr;
    } catch (const CCapturerAudioWaveform::InitException&) {
        return nullptr;
    }
}

// The listed source holding the current-input role: the default capture
// endpoint of the console role on the Core Audio path; none on the legacy
// path, which has no such role.
AudioDeviceInfo DefaultInputHolder()
{
    if (!IsWindowsNt6()) {
        return AudioDeviceInfo::nullDevice;
    }
    Core::CoInitializer com;
    ComPtr<IMMDeviceEnumerator> enumerator;
    if (!CreateDeviceEnumerator(enumerator.Put())) {
        return AudioDeviceInfo::nullDevice;
    }
    ComPtr<IMMDevice> endpoint;
    HRESULT hr = enumerator->GetDefaultAudioEndpoint(eCapture, eConsole, endpoint.Put());
    if (FAILED(hr) || !endpoint) {
        // No capture endpoint at all is no failure: nobody holds the role.
        if (hr != E_NOTFOUND) {
            LOG(ERROR) << "Can't find the current input: IMMDeviceEnumerator::GetDefaultAudioEndpoint failed"
                       << CCapturerAudioWASAPI::FailureText(FAILED(hr) ? hr : E_POINTER);
        }
        return AudioDeviceInfo::nullDevice;
    }
    ScopedTaskMemory<WCHAR> id;
    hr = endpoint->GetId(id.Put());
    if (FAILED(hr) || !id) {
        LOG(ERROR) << "Can't find the current input: IMMDevice::GetId failed"
                   << CCapturerAudioWASAPI::FailureText(FAILED(hr) ? hr : E_POINTER);
        return AudioDeviceInfo::nullDevice;
    }
    return AudioDeviceManager::Instance().FindDeviceByUid(Core::Utf8FromWstring(id.Get()));
}

} // namespace

AudioReader::AudioReader(const AudioDeviceInfo& device, AudioQuality quality,
                         std::shared_ptr<const Time::IChronometer> chronometer, const AudioReaderOptions& options)
{
    const bool coreAudio = IsWindowsNt6();
    const bool mapper = IsWaveMapper(device, coreAudio);
    AudioDeviceManager& manager = AudioDeviceManager::Instance();
    // The source is the one the uid names, at the address the registry lists
    // it at now: never whatever holds the descriptor's address.
    AudioDeviceInfo source = device;
    bool listed = true;
    if (!mapper) {
        if (device.IsNull()) {
            LOG(ERROR) << "Cannot record a descriptor that names no source (id " << device.id << ")";
            throw InitException();
        }
        const AudioDeviceInfo found = manager.FindDeviceByUid(device.uid);
        if (found.IsNull()) {
            if (!options.resumeWhenSourceReturns) {
                LOG(ERROR) << "Cannot record " << device.name << ": no listed source has its uid (" << device.uid
                           << ")";
                throw InitException();
            }
            // Waited for: the recording is silence until it is listed.
            LOG(WARNING) << "Waiting for " << device.name << " (uid " << device.uid << "): no listed source has it";
            listed = false;
        } else {
            source = found;
        }
    }

    std::unique_ptr<Impl> built(new Impl(source, quality, std::move(chronometer), options));
    Impl::Wiring wiring;
    if (listed) {
        try {
            wiring.backEnd = MakeBackEnd(source);
        } catch (const CCapturerAudioWASAPI::InitException&) {
            throw InitException();
        } catch (const CCapturerAudioWaveform::InitException&) {
            throw InitException();
        }
        wiring.openedSource = source;
    }
    if (coreAudio) {
        // Volume changes of this reader's time are told apart from
        // everyone else's by a fresh context.
        GUID context{};
        if (SUCCEEDED(CoCreateGuid(&context))) {
            SetVolumeEventContext(context);
        }
    }
    auto handler = std::make_shared<Impl::EventHandler>(source, options, listed);
    // The format of the source as the reader knows it now: its address may
    // have moved since the reader was made.
    wiring.formatSource = [handler](WAVEFORMATEX* format) { return SourceFormat(handler->GetTarget().device, format); };
    wiring.sourceOpener = &OpenSource;
    if (!coreAudio) {
        wiring.sourceCheck = &AddressHoldsSource;
    }

    if (options.followDefaultOutput && !source.uid.empty() && manager.GetGrabber().uid == source.uid) {
        // The system sound: whoever holds its role after a change is what
        // the reader records.
        handler->SetRoleHolder([] { return AudioDeviceManager::Instance().GetGrabber(); });
    } else if (options.followDefaultInput && !source.uid.empty() && DefaultInputHolder().uid == source.uid) {
        // The current input, likewise.
        handler->SetRoleHolder([] { return DefaultInputHolder(); });
    }
    if (!mapper) {
        // The source's address as listed after each change, so that every
        // opening finds it where it is.
        handler->SetFindListed(
            [](const std::string& uid) { return AudioDeviceManager::Instance().FindDeviceByUid(uid); });
    }
    wiring.eventHandler = handler;
    IAudioDeviceManagerObserver* const observer = handler.get();
    manager.RegisterEventHandler(observer);
    // A reader may outlive the manager: there is then nothing to leave, and
    // no manager is built for it.
    wiring.detach = [observer] {
        WithExistingManager([observer](AudioDeviceManager& current) { current.UnregisterEventHandler(observer); });
    };

    built->Wire(std::move(wiring));
    m_impl = std::move(built);
}

AudioReader::AudioReader(std::unique_ptr<Impl> implementation) : m_impl(std::move(implementation)) {}

// The implementation goes after Stop, with the member.
AudioReader::~AudioReader() { Stop(); }

void AudioReader::Start() { m_impl->Start(); }

void AudioReader::Stop() { m_impl->Stop(); }

bool AudioReader::IsRunning() const { return m_impl->IsRunning(); }

boost::intrusive_ptr<Proc::IDataAudio> AudioReader::Read() { return m_impl->Read(); }

std::int64_t AudioReader::GetDuration() const { return m_impl->GetDuration(); }

AudioQuality AudioReader::GetAudioQuality() const { return m_impl->Quality(); }

const AudioMetrics& AudioReader::GetMetrics() const { return m_impl->Metrics(); }

AudioDeviceInfo AudioReader::GetDeviceInfo() const { return m_impl->Device(); }

AudioReaderOptions AudioReader::GetOptions() const { return m_impl->Options(); }

double AudioReader::GetClockDrift() const { return m_impl->ClockDriftPpm(); }

std::int64_t AudioReader::GetFilledSilenceUs() const { return static_cast<std::int64_t>(m_impl->FilledSilenceUs()); }

double AudioReader::GetUnfollowedClockDrift() const { return m_impl->UnfollowedDriftPpm(); }

AudioReader::SourceHistory AudioReader::GetSourceHistory() const { return m_impl->History(); }

} // namespace Sonara
} // namespace Quorvex
