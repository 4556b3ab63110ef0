/*
 * Turns the library's device descriptors, roles, formats and errors into words for text output or
 * identifiers for JSON, and finds the device that a --source value names. Flags and roles are both
 * built as tables of a yes-or-no value with two spellings; Pick keeps the rows that are set, so
 * the text and JSON forms cannot list different things. No state is kept here: roles and sources
 * are looked up in the manager passed in, while the JSON of a device asks the manager's single
 * instance for its formats.
 */
#include "DeviceText.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <utility>

namespace SonaraRec {

using Quorvex::Sonara::AudioDeviceFormat;
using Quorvex::Sonara::AudioDeviceInfo;
using Quorvex::Sonara::AudioDeviceManager;
using Quorvex::Sonara::AudioFormat;

namespace {

// Each flag and role with its identifier (JSON) and its words (text).
struct Named {
    const char* id;
    const char* words;
};

// The names come out in the order of the table, whatever the device, so the output for two devices
// can be compared item by item.
QStringList Pick(const std::vector<std::pair<bool, Named>>& items, bool ids)
{
    QStringList names;
    for (const auto& [set, name] : items) {
        if (set) {
            names << QString::fromLatin1(ids ? name.id : name.words);
        }
    }
    return names;
}

QStringList Flags(const AudioDeviceInfo& device, bool ids)
{
    return Pick({{device.HasInput(), {"input", "input"}},
                 {device.HasOutput(), {"output", "output"}},
                 {device.IsCurrentInput(), {"currentInput", "current input"}},
                 {device.IsCurrentOutput(), {"currentOutput", "current output"}},
                 {device.IsCurrentSystemOutput(), {"currentSystemOutput", "current system output"}},
                 {device.IsLoopback(), {"loopback", "loopback"}},
                 {device.IsWaveOutMix(), {"waveOutMix", "wave-out mix"}}},
                ids);
}

QStringList Roles(const AudioDeviceManager& manager, const AudioDeviceInfo& device, bool ids)
{
    const struct {
        AudioDeviceInfo (AudioDeviceManager::*getter)() const;
        Named name;
    } roles[] = {
        {&AudioDeviceManager::GetCurrentInput, {"currentInput", "current input"}},
        {&AudioDeviceManager::GetCurrentOutput, {"currentOutput", "current output"}},
        {&AudioDeviceManager::GetCurrentSystemOutput, {"currentSystemOutput", "current system output"}},
        {&AudioDeviceManager::GetInitialInput, {"initialInput", "initial input"}},
        {&AudioDeviceManager::GetInitialOutput, {"initialOutput", "initial output"}},
        {&AudioDeviceManager::GetInitialSystemOutput, {"initialSystemOutput", "initial system output"}},
        {&AudioDeviceManager::GetGrabber, {"grabber", "grabber"}},
    };
    std::vector<std::pair<bool, Named>> items;
    for (const auto& role : roles) {
        const AudioDeviceInfo holder = (manager.*role.getter)();
        // A role that nobody holds yields the null descriptor; it is ruled out before the uids are
        // compared, so it can match no device. One device may hold several roles at once.
        items.emplace_back(!holder.IsNull() && holder.uid == device.uid, role.name);
    }
    return Pick(items, ids);
}

} // namespace

QStringList FlagNames(const AudioDeviceInfo& device) { return Flags(device, false); }
QStringList FlagIds(const AudioDeviceInfo& device) { return Flags(device, true); }

QStringList RoleNames(const AudioDeviceManager& manager, const AudioDeviceInfo& device)
{
    return Roles(manager, device, false);
}
QStringList RoleIds(const AudioDeviceManager& manager, const AudioDeviceInfo& device)
{
    return Roles(manager, device, true);
}

QString ErrorName(AudioDeviceManager::Error error)
{
    switch (error) {
    case AudioDeviceManager::UnsupportedFormat:
        return QStringLiteral("UnsupportedFormat");
    case AudioDeviceManager::UnsupportedLoopbackFormat:
        return QStringLiteral("UnsupportedLoopbackFormat");
    }
    // A value that is neither of the two falls through to here and is shown by its number, such as
    // "Error 7".
    return QStringLiteral("Error %1").arg(static_cast<int>(error));
}

// The id packs two 16-bit numbers, the device in bits 16 to 31 and the item in bits 0 to 15:
// 0x00030002 is device 3, item 2.
int DeviceNumber(const AudioDeviceInfo& device) { return static_cast<int>((device.id >> 16) & 0xFFFF); }
int ItemNumber(const AudioDeviceInfo& device) { return static_cast<int>(device.id & 0xFFFF); }

void JsonLine(Console& console, const QJsonObject& object)
{
    // Compact JSON has no line breaks inside, so one line is one object; the flush lets a program
    // at the other end of a pipe see it at once.
    console.out << QJsonDocument(object).toJson(QJsonDocument::Compact) << '\n';
    console.out.flush();
}

QString OneLine(const AudioDeviceInfo& device)
{
    return QStringLiteral("%1  %2  (device %3, item %4)")
        .arg(QString::fromStdString(device.name), QString::fromStdString(device.uid))
        .arg(DeviceNumber(device))
        .arg(ItemNumber(device));
}

QJsonObject ToJson(const AudioDeviceInfo& device)
{
    QJsonObject o;
    o[QStringLiteral("id")] = static_cast<double>(device.id);
    o[QStringLiteral("device")] = DeviceNumber(device);
    o[QStringLiteral("item")] = ItemNumber(device);
    o[QStringLiteral("uid")] = QString::fromStdString(device.uid);
    o[QStringLiteral("name")] = QString::fromStdString(device.name);
    o[QStringLiteral("flags")] = QJsonArray::fromStringList(FlagIds(device));
    const AudioDeviceFormat known = AudioDeviceManager::Instance().GetDeviceFormat(device);
    const bool shared = known.kind == AudioDeviceFormat::Kind::SharedMode && !known.IsEmpty();
    // front() needs a format to be there, hence the IsEmpty test in `shared`. The key is written
    // even when the format is unknown, as null, whereas "accepts" appears just for the Accepted
    // kind.
    o[QStringLiteral("format")] = shared ? QJsonValue(ToJson(known.formats.front())) : QJsonValue(QJsonValue::Null);
    if (known.kind == AudioDeviceFormat::Kind::Accepted) {
        QJsonArray accepts;
        for (const AudioFormat& format : known.formats) {
            accepts.append(ToJson(format));
        }
        o[QStringLiteral("accepts")] = accepts;
    }
    return o;
}

QString Describe(const AudioFormat& format)
{
    const bool isFloat = format.sampleType == AudioFormat::SampleType::Float;
    return QStringLiteral("%1 Hz, %2 channel%3, %4-bit %5")
        .arg(format.sampleRate)
        .arg(format.channels)
        .arg(format.channels == 1 ? QString() : QStringLiteral("s"))
        .arg(format.bitsPerSample)
        .arg(isFloat ? QStringLiteral("float") : QStringLiteral("PCM"));
}

QJsonObject ToJson(const AudioFormat& format)
{
    QJsonObject o;
    o[QStringLiteral("type")] =
        format.sampleType == AudioFormat::SampleType::Float ? QStringLiteral("float") : QStringLiteral("pcm");
    o[QStringLiteral("rate")] = static_cast<int>(format.sampleRate);
    o[QStringLiteral("channels")] = static_cast<int>(format.channels);
    o[QStringLiteral("bits")] = static_cast<int>(format.bitsPerSample);
    return o;
}

// Tries the uid before the position, so a uid made of digits still finds its device. `error` must
// point to a string; it is written on failure and left alone otherwise.
AudioDeviceInfo ResolveSource(const AudioDeviceManager& manager, const QString& source, QString* error)
{
    if (source.isEmpty()) {
        const AudioDeviceInfo grabber = manager.GetGrabber();
        if (grabber.IsNull()) {
            *error = QStringLiteral("this machine has no grabber (system sound); choose one with --source "
                                    "(see 'sonara-rec list')");
        }
        return grabber;
    }
    AudioDeviceInfo device = manager.FindDeviceByUid(source.toStdString());
    if (!device.IsNull()) {
        return device;
    }
    bool isNumber = false;
    const int position = source.toInt(&isNumber);
    const std::vector<AudioDeviceInfo> devices = manager.GetDevices();
    // With four devices, 0 to 3 are accepted; 4, -1 and text that is no number end in the error
    // below. The position refers to the list as it is at this call.
    if (isNumber && position >= 0 && static_cast<std::size_t>(position) < devices.size()) {
        return devices[static_cast<std::size_t>(position)];
    }
    *error = QStringLiteral("unknown source '%1' (see 'sonara-rec list' for uids and positions)").arg(source);
    return AudioDeviceInfo::nullDevice;
}

} // namespace SonaraRec
