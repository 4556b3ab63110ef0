// The public face of the reader: construction on the back-end of this
// system, and every other call passed to the implementation.
#include "Win/AudioReader_Impl.h"

#include "ManagerInstance.h"
#include "Win/CapturerAudio/CapturerAudioWASAPI.h"
#include "Win/CapturerAudio/CapturerAudioWaveform.h"
#include "Win/VolumeEventContext.h"
#include "Win/WindowsVersion.h"

#include <Quorvex/Sonara/AudioDeviceManager.h>

namespace Quorvex {
namespace Sonara {

namespace {

// A back-end for a source the reader moves to, on the platform path, with
// its capture format; null when it cannot be built or has no format.
ICapturerAudio* OpenSource(const AudioDeviceInfo& source, WAVEFORMATEX* format)
{
    const auto address = static_cast<unsigned long long>(source.id);
    const auto deviceNumber = static_cast<std::uint16_t>((address >> 16) & 0xFFFF);
    const auto itemNumber = static_cast<std::uint16_t>(address & 0xFFFF);
    std::unique_ptr<ICapturerAudio> backEnd;
    try {
        if (IsWindowsNt6()) {
            if (!CCapturerAudioWASAPI::GetDeviceFormat(deviceNumber, itemNumber, format)) {
                return nullptr;
            }
            backEnd.reset(new CCapturerAudioWASAPI(deviceNumber, itemNumber));
        } else {
            if (!CCapturerAudioWaveform::ProbeFormat(deviceNumber, itemNumber, format)) {
                return nullptr;
            }
            backEnd.reset(new CCapturerAudioWaveform(deviceNumber, itemNumber));
        }
    } catch (const CCapturerAudioWASAPI::InitException&) {
        return nullptr;
    } catch (const CCapturerAudioWaveform::InitException&) {
        return nullptr;
    }
    return backEnd.release();
}

} // namespace

AudioReader::AudioReader(const AudioDeviceInfo& device, AudioQuality quality,
                         std::shared_ptr<const Time::IChronometer> chronometer, const AudioReaderOptions& options)
{
    std::unique_ptr<Impl> built(new Impl(device, quality, std::move(chronometer)));
    built->options = options;
    const std::uint16_t deviceNumber = built->deviceNumber;
    const std::uint16_t itemNumber = built->itemNumber;
    const bool coreAudio = IsWindowsNt6();
    try {
        if (coreAudio) {
            built->capturer = new CCapturerAudioWASAPI(deviceNumber, itemNumber);
            // Volume changes of this reader's time are told apart from
            // everyone else's by a fresh context.
            GUID context{};
            if (SUCCEEDED(CoCreateGuid(&context))) {
                SetVolumeEventContext(context);
            }
        } else {
            built->capturer = new CCapturerAudioWaveform(deviceNumber, itemNumber);
        }
    } catch (const CCapturerAudioWASAPI::InitException&) {
        throw InitException();
    } catch (const CCapturerAudioWaveform::InitException&) {
        throw InitException();
    }
    built->formatSource = [coreAudio, deviceNumber, itemNumber](WAVEFORMATEX* format) {
        return coreAudio ? CCapturerAudioWASAPI::GetDeviceFormat(deviceNumber, itemNumber, format)
                         : CCapturerAudioWaveform::ProbeFormat(deviceNumber, itemNumber, format);
    };

    built->sourceOpener = &OpenSource;

    built->eventHandler = std::make_shared<Impl::EventHandler>(device, options);
    AudioDeviceManager& manager = AudioDeviceManager::Instance();
    if (options.followDefaultOutput && !device.uid.empty() && manager.GetGrabber().uid == device.uid) {
        // The system sound: whoever holds its role after a change is what
        // the reader records.
        built->eventHandler->roleHolder = [] { return AudioDeviceManager::Instance().GetGrabber(); };
    }
    if (options.resumeWhenSourceReturns) {
        built->eventHandler->findListed = [](const std::string& uid) {
            return AudioDeviceManager::Instance().FindDeviceByUid(uid);
        };
    }
    IAudioDeviceManagerObserver* handler = built->eventHandler.get();
    manager.RegisterEventHandler(handler);
    // A reader may outlive the manager: there is then nothing to leave, and
    // no manager is built for it.
    built->detach = [handler] {
        WithExistingManager([handler](AudioDeviceManager& current) { current.UnregisterEventHandler(handler); });
    };

    {
        std::lock_guard<CheckedMutex> lock(built->stateMutex);
        built->InitCaptureLocked();
    }
    impl = std::move(built);
}

AudioReader::AudioReader(std::unique_ptr<Impl> implementation) : impl(std::move(implementation)) {}

// The implementation goes after Stop, with the member.
AudioReader::~AudioReader()
{
    Stop();
}

void AudioReader::Start()
{
    impl->Start();
}

void AudioReader::Stop()
{
    impl->Stop();
}

bool AudioReader::IsRunning() const
{
    return impl->running;
}

boost::intrusive_ptr<Proc::IDataAudio> AudioReader::Read()
{
    return impl->Read();
}

std::int64_t AudioReader::GetDuration() const
{
    return impl->GetDuration();
}

AudioQuality AudioReader::GetAudioQuality() const
{
    return impl->quality;
}

const AudioMetrics& AudioReader::GetMetrics() const
{
    return impl->metrics;
}

AudioDeviceInfo AudioReader::GetDeviceInfo() const
{
    return impl->device;
}

AudioReaderOptions AudioReader::GetOptions() const
{
    return impl->options;
}

double AudioReader::GetClockDrift() const
{
    return impl->clockDriftPpm.load();
}

std::int64_t AudioReader::GetFilledSilenceUs() const
{
    return static_cast<std::int64_t>(impl->filledSilenceUs.load());
}

double AudioReader::GetUnfollowedClockDrift() const
{
    return impl->unfollowedDriftPpm.load();
}

AudioReader::SourceHistory AudioReader::GetSourceHistory() const
{
    SourceHistory history;
    history.lost = impl->eventHandler ? impl->eventHandler->LostCount() : 0;
    history.resumed = impl->resumedCount.load();
    history.followed = impl->followedCount.load();
    return history;
}

} // namespace Sonara
} // namespace Quorvex
