// Building the device list from the platform: Core Audio endpoints with the
// system sound taken in loopback, or the source lines of each wave-in
// device's mixer with the wave-out-mix line as the grabber.
#include <Quorvex/Sonara/AudioDeviceManager.h>

#include "Win/AudioReaderImpl.h"
#include "Win/CapturerAudio/AudioMixer.h"
#include "Win/WindowsApi.h"
#include "Win/WindowsVersion.h"

#include <Quorvex/Core/CoInitializer.h>
#include <Quorvex/Util/StringConversion.h>

#include <QString>
#include <glog/logging.h>

#include <algorithm>
#include <cstring>
#include <string>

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
    if (coreAudio || waveOutGetNumDevs() < 1) {
        return QString();
    }
    WAVEOUTCAPSW caps;
    std::memset(&caps, 0, sizeof(caps));
    if (waveOutGetDevCapsW(0, &caps, sizeof(caps)) != MMSYSERR_NOERROR) {
        return QString();
    }
    const wchar_t* end = std::find(caps.szPname, caps.szPname + MAXPNAMELEN, L'\0');
    return QString::fromWCharArray(caps.szPname, static_cast<int>(end - caps.szPname));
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

    std::lock_guard<std::mutex> lock(dataMutex);
    devices.clear();
    devicesErrors.clear();
    currentInputIndex = -1;
    currentOutputIndex = -1;
    currentSystemOutputIndex = -1;
    initialInputIndex = -1;
    initialOutputIndex = -1;
    initialSystemOutputIndex = -1;
    grabberIndex = -1;

    const bool coreAudio = IsWindowsNt6();
    const QString waveOutName = WaveOutName(coreAudio);

    // Core Audio lines are numbered as the capture back-end opens them: item
    // 0 is the system sound, item k the capture endpoint at k - 1. Without
    // loopback recording there is no item 0.
    const unsigned short firstItem = coreAudio && !loopback ? 1 : 0;

    const unsigned deviceCount = GetWaveInDeviceCount();
    for (unsigned deviceIndex = 0; deviceIndex < deviceCount && deviceIndex <= 0xFFFF; ++deviceIndex) {
        const auto d = static_cast<unsigned short>(deviceIndex);

        wchar_t buffer[kNameCapacity];
        QString deviceName;
        if (GetWaveInDeviceName(d, buffer, kNameCapacity)) {
            deviceName = QString::fromWCharArray(buffer);
        }
        int bestRank = 0;

        const unsigned lineCount = GetLineCount(d, loopback);
        for (unsigned line = 0; line < lineCount && firstItem + line <= 0xFFFF; ++line) {
            const auto i = static_cast<unsigned short>(firstItem + line);

            QString lineName;
            if (GetLineName(d, i, buffer, kNameCapacity, loopback)) {
                lineName = QString::fromWCharArray(buffer);
            }
            std::wstring wideUid;
            GetLineUid(d, i, wideUid, loopback);
            if (wideUid.empty()) {
                continue;
            }

            // Both substitutions in one pass, so a '%' in a name stays text.
            const QString displayName = coreAudio ? lineName : QString("%1 (%2)").arg(lineName, deviceName);
            const std::string name = Util::QStringToUtf8(displayName);
            const std::string uid = Util::QStringToUtf8(QString::fromStdWString(wideUid));
            LOG(INFO) << "Found device :" << name << " DeviceID" << d << " , ItemID" << i << " , ItemUID" << uid;

            AudioDeviceInfo device(LineAddress(d, i));
            device.name = name;
            device.uid = uid;
            device.flags = AudioDeviceInfo::hasInputFlag;

            const int rank = WaveOutMixRank(lineName);
            if (rank > 0) {
                device.flags |= AudioDeviceInfo::isWaveOutMixFlag;
            }

            const bool systemSound = coreAudio && d == 0 && i == 0 && loopback;
            int systemSoundPosition = -1;
            int grabberCandidate = -1;
            if (systemSound) {
                device.flags |= AudioDeviceInfo::hasOutputFlag | AudioDeviceInfo::isLoopbackFlag;
                systemSoundPosition = static_cast<int>(devices.size());
                grabberCandidate = systemSoundPosition;
            } else if (!coreAudio && !waveOutName.isEmpty() && deviceName == waveOutName && rank > bestRank) {
                bestRank = rank;
                grabberCandidate = static_cast<int>(devices.size());
            }

            if (!IsActiveDefaultAudioFormat(d, i)) {
                const Error error = systemSound ? UnsupportedLoopbackFormat : UnsupportedFormat;
                std::vector<Error>& errors = devicesErrors[device];
                if (std::find(errors.begin(), errors.end(), error) == errors.end()) {
                    errors.push_back(error);
                }
                continue;
            }

            if (!CanRecord(device) && !device.HasOutput()) {
                LOG(INFO) << "Ignoring an audio device (" << name << ") due to unsupported audio format";
                continue;
            }

            if (systemSoundPosition != -1) {
                currentOutputIndex = systemSoundPosition;
                initialOutputIndex = systemSoundPosition;
            }
            if (grabberCandidate != -1) {
                grabberIndex = grabberCandidate;
            }
            devices.push_back(device);
        }
    }

    VLOG(30) << "Load devices - CORRECT";
}

} // namespace Sonara
} // namespace Quorvex
