// Building the device list from the platform: Core Audio endpoints with the
// system sound taken in loopback, or the source lines of each wave-in
// device's mixer with the wave-out-mix line as the grabber.
#include <Quorvex/Sonara/AudioDeviceManager.h>

#include "ManagerRegistry.h"
#include "Win/Registry/AudioDeviceManager_Impl.h"
#include "Win/Registry/Recordability.h"
#include "Win/CapturerAudio/AudioMixer.h"
#include "Win/CapturerAudio/CapturerAudioWaveform.h"
#include "Win/Platform/WindowsApi.h"
#include "Win/Platform/WindowsVersion.h"

#include <Quorvex/Core/CoInitializer.h>
#include <Quorvex/Util/StringConversion.h>

#include <QString>
#include <glog/logging.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Quorvex {
namespace Sonara {

namespace {

// Name buffers hold 255 UTF-16 units and the terminator.
constexpr unsigned kNameCapacity = 256;

// Names of the lines that carry what the machine plays, best last: a line
// ranks by the first entry its name begins with (case-sensitive).
const char* const waveOutMixNames[] = {
    "Mono Mix",
    "Wave Out Mix",
    "Stereo Mix",
    "\xD0\xA1\xD1\x82\xD0\xB5\xD1\x80\xD0\xB5\xD0\xBE \xD0\xBC\xD0\xB8\xD0\xBA\xD1\x88\xD0\xB5\xD1\x80",
};

int WaveOutMixRank(const QString& lineName)
{
    int rank = 0;
    for (const char* mixName : waveOutMixNames) {
        ++rank;
        if (lineName.startsWith(QString::fromUtf8(mixName), Qt::CaseSensitive)) {
            return rank;
        }
    }
    return 0;
}

// The product name of wave-out device 0 on the legacy path; empty otherwise.
QString WaveOutName(bool coreAudio)
{
    if (coreAudio) {
        return QString();
    }
    const UINT count = waveOutGetNumDevs();
    WAVEOUTCAPSW caps;
    std::memset(&caps, 0, sizeof(caps));
    const MMRESULT result = waveOutGetDevCapsW(0, &caps, sizeof(caps));
    if (count < 1) {
        // The count has no error code of its own: a device 0 that answers
        // shows it failed.
        if (result != MMSYSERR_NOERROR) {
            return QString();
        }
        LOG(ERROR) << "waveOutGetNumDevs failed: it reported no wave-out devices, yet device 0 answers";
    } else if (result != MMSYSERR_NOERROR) {
        LOG(ERROR) << "Can't read the capabilities of wave-out device 0: waveOutGetDevCapsW failed "
                   << MmResultToText(result);
        return QString();
    }
    const wchar_t* end = std::find(caps.szPname, caps.szPname + MAXPNAMELEN, L'\0');
    return QString::fromWCharArray(caps.szPname, static_cast<int>(end - caps.szPname));
}

// A line as the platform gave it, before it is tested.
struct FoundLine {
    unsigned short device = 0;
    unsigned short item = 0;
    QString name;       // the endpoint's friendly name, or the mixer source line's name
    QString deviceName; // legacy: the wave-in device's product name
    std::wstring uid;
    ComPtr<IMMDevice> endpoint; // Core Audio: the endpoint the line was read from
};

// The Core Audio lines. A line whose name could not be read goes by its
// endpoint id rather than by an empty name.
std::vector<FoundLine> FindCoreAudioLines(bool loopback)
{
    std::vector<FoundLine> found;
    for (CoreAudioLine& line : ReadCoreAudioLines(loopback)) {
        FoundLine entry;
        entry.item = line.item;
        entry.uid = line.uid;
        entry.name = QString::fromStdWString(line.name.empty() ? line.uid : line.name);
        entry.endpoint = std::move(line.endpoint);
        found.push_back(std::move(entry));
    }
    return found;
}

// The source lines of every wave-in device's mixer, in device then item order.
std::vector<FoundLine> FindLegacyLines()
{
    std::vector<FoundLine> found;
    const unsigned deviceCount = GetWaveInDeviceCount();
    for (unsigned deviceIndex = 0; deviceIndex < deviceCount && deviceIndex <= 0xFFFF; ++deviceIndex) {
        const auto d = static_cast<unsigned short>(deviceIndex);
        wchar_t buffer[kNameCapacity];
        QString deviceName;
        if (GetWaveInDeviceName(d, buffer, kNameCapacity)) {
            deviceName = QString::fromWCharArray(buffer);
        }
        const unsigned lineCount = GetLineCount(d, false);
        for (unsigned item = 0; item < lineCount && item <= 0xFFFF; ++item) {
            MixerSourceLine source;
            if (!ReadMixerSourceLine(d, static_cast<unsigned short>(item), &source)) {
                continue;
            }
            FoundLine entry;
            entry.device = d;
            entry.item = static_cast<unsigned short>(item);
            entry.name = QString::fromStdWString(source.name);
            entry.deviceName = deviceName;
            entry.uid = source.product + L" / " + std::to_wstring(source.lineId);
            found.push_back(std::move(entry));
        }
    }
    return found;
}

// Legacy uids name a line by its mixer's product name, so two devices of one
// product would share them. A uid no two devices have had at once stays as
// it is, whichever device (and port) has it. Once two devices have had it,
// the one that held it before keeps it, for as long as the manager lives,
// whether or not its namesake is plugged in; every other device's line gets
// "<uid> / <interface path>", which stays with that device as the others
// come and go. A device whose path cannot be read gets "<uid> #<n>" by its
// place among its namesakes, stable while they stay.
void DistinctLegacyUids(std::vector<FoundLine>& lines, LegacyUidMemory& memory)
{
    std::map<unsigned short, std::optional<std::wstring>> paths;
    std::map<unsigned short, MMRESULT> failures;
    for (const FoundLine& line : lines) {
        if (paths.count(line.device) == 0) {
            std::wstring path;
            const MMRESULT result = GetWaveInInterfacePath(line.device, &path);
            if (result == MMSYSERR_NOERROR) {
                paths[line.device] = path;
            } else {
                paths[line.device] = std::nullopt;
                failures[line.device] = result;
            }
        }
    }

    std::map<std::wstring, std::vector<FoundLine*>> namesakes;
    for (FoundLine& line : lines) {
        namesakes[line.uid].push_back(&line);
    }
    for (auto& group : namesakes) {
        const std::wstring uid = group.first;
        std::vector<FoundLine*>& members = group.second;
        if (members.size() > 1) {
            memory.shared.insert(uid);
        }
        FoundLine* holder = nullptr;
        const auto held = memory.holders.find(uid);
        if (memory.shared.count(uid) == 0) {
            holder = members[0];
        } else if (held != memory.holders.end()) {
            for (FoundLine* line : members) {
                const std::optional<std::wstring>& path = paths[line->device];
                if (path && *path == held->second) {
                    holder = line;
                }
            }
            // Alone and unknown: nothing says it is not the holder.
            if (holder == nullptr && members.size() == 1 && !paths[members[0]->device]) {
                holder = members[0];
            }
        } else {
            for (FoundLine* line : members) {
                if (paths[line->device]) {
                    holder = line;
                    break;
                }
            }
            if (holder == nullptr) {
                holder = members[0];
            }
        }
        if (holder != nullptr && paths[holder->device]) {
            memory.holders[uid] = *paths[holder->device];
        }
        int place = 1;
        for (FoundLine* line : members) {
            if (line == holder) {
                continue;
            }
            const std::optional<std::wstring>& path = paths[line->device];
            if (path) {
                line->uid = uid + L" / " + *path;
                continue;
            }
            line->uid = uid + L" #" + std::to_wstring(++place);
            const auto failed = failures.find(line->device);
            if (failed != failures.end()) {
                LOG(ERROR) << "Can't tell apart wave-in devices of one name (device: " << line->device
                           << "): waveInMessage failed " << MmResultToText(failed->second);
                failures.erase(failed); // once per device
            }
        }
    }
}

long long LineAddress(unsigned short device, unsigned short item)
{
    const std::int32_t packed = static_cast<std::int32_t>((static_cast<std::uint32_t>(device) << 16) | item);
    return static_cast<long long>(packed);
}

} // namespace

void AudioDeviceManager::LoadDevices()
{
    Core::CoInitializer com;
    VLOG(30) << "Start load devices...";

    const bool loopback = IsUsingLoopbackRecording();

    ManagerRegistry& registry = *m_registry;
    const CheckedLock lock(registry.lock);
    registry.devices.clear();
    registry.devicesErrors.clear();
    registry.currentInputIndex = -1;
    registry.currentOutputIndex = -1;
    registry.currentSystemOutputIndex = -1;
    registry.initialInputIndex = -1;
    registry.initialOutputIndex = -1;
    registry.initialSystemOutputIndex = -1;
    registry.grabberIndex = -1;

    const bool coreAudio = IsWindowsNt6();
    const QString waveOutName = WaveOutName(coreAudio);

    // Every line is read in full before any is tested: a Core Audio line's
    // id, name and endpoint come from one endpoint object, a legacy line's
    // name and uid from one look at its mixer.
    std::vector<FoundLine> lines = coreAudio ? FindCoreAudioLines(loopback) : FindLegacyLines();
    if (!coreAudio) {
        DistinctLegacyUids(lines, registry.legacyUids);
    }

    // The wave-in devices' probes of this pass, one per device.
    WaveInProbes probes;
    unsigned short rankedDevice = 0;
    int bestRank = 0;
    for (const FoundLine& line : lines) {
        const unsigned short d = line.device;
        const unsigned short i = line.item;
        if (d != rankedDevice) {
            rankedDevice = d;
            bestRank = 0;
        }

        // Both substitutions in one pass, so a '%' in a name stays text.
        const QString displayName = coreAudio ? line.name : QString("%1 (%2)").arg(line.name, line.deviceName);
        const std::string name = Util::QStringToUtf8(displayName);
        const std::string uid = Util::QStringToUtf8(QString::fromStdWString(line.uid));
        LOG(INFO) << "Found device :" << name << " DeviceID" << d << " , ItemID" << i << " , ItemUID" << uid;

        AudioDeviceInfo device(LineAddress(d, i));
        device.name = name;
        device.uid = uid;
        device.flags = AudioDeviceInfo::hasInputFlag;

        const int rank = WaveOutMixRank(line.name);
        if (rank > 0) {
            device.flags |= AudioDeviceInfo::isWaveOutMixFlag;
        }

        const bool systemSound = coreAudio && d == 0 && i == 0 && loopback;
        int systemSoundPosition = -1;
        int grabberCandidate = -1;
        if (systemSound) {
            device.flags |= AudioDeviceInfo::hasOutputFlag | AudioDeviceInfo::isLoopbackFlag;
            systemSoundPosition = static_cast<int>(registry.devices.size());
            grabberCandidate = systemSoundPosition;
        } else if (!coreAudio && !waveOutName.isEmpty() && line.deviceName == waveOutName && rank > bestRank) {
            bestRank = rank;
            grabberCandidate = static_cast<int>(registry.devices.size());
        }

        const bool formatUsable =
            coreAudio ? IsActiveDefaultAudioFormatOf(line.endpoint.Get(), d, i) : IsActiveDefaultAudioFormat(d, i);
        if (!formatUsable) {
            const Error error = systemSound ? UnsupportedLoopbackFormat : UnsupportedFormat;
            std::vector<Error>& errors = registry.devicesErrors[device];
            if (std::find(errors.begin(), errors.end(), error) == errors.end()) {
                errors.push_back(error);
            }
            continue;
        }

        if (!CanRecordInPass(device, probes) && !device.HasOutput()) {
            LOG(INFO) << "Ignoring an audio device (" << name << ") due to unsupported audio format";
            continue;
        }

        if (systemSoundPosition != -1) {
            registry.currentOutputIndex = systemSoundPosition;
            registry.initialOutputIndex = systemSoundPosition;
        }
        if (grabberCandidate != -1) {
            registry.grabberIndex = grabberCandidate;
        }
        registry.devices.push_back(device);
    }

    VLOG(30) << "Load devices - CORRECT";
}

} // namespace Sonara
} // namespace Quorvex
