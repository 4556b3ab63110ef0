#include "DeviceText.h"

#include <QJsonArray>

namespace SonaraRec {

using Quorvex::Sonara::AudioDeviceInfo;
using Quorvex::Sonara::AudioDeviceManager;

QStringList FlagNames(const AudioDeviceInfo& device)
{
    QStringList names;
    if (device.HasInput()) {
        names << QStringLiteral("input");
    }
    if (device.HasOutput()) {
        names << QStringLiteral("output");
    }
    if (device.IsCurrentInput()) {
        names << QStringLiteral("current input");
    }
    if (device.IsCurrentOutput()) {
        names << QStringLiteral("current output");
    }
    if (device.IsCurrentSystemOutput()) {
        names << QStringLiteral("current system output");
    }
    if (device.IsLoopback()) {
        names << QStringLiteral("loopback");
    }
    if (device.IsWaveOutMix()) {
        names << QStringLiteral("wave-out mix");
    }
    return names;
}

QStringList RoleNames(const AudioDeviceManager& manager, const AudioDeviceInfo& device)
{
    const struct {
        AudioDeviceInfo (AudioDeviceManager::*getter)() const;
        const char* name;
    } roles[] = {
        {&AudioDeviceManager::GetCurrentInput, "current input"},
        {&AudioDeviceManager::GetCurrentOutput, "current output"},
        {&AudioDeviceManager::GetCurrentSystemOutput, "current system output"},
        {&AudioDeviceManager::GetInitialInput, "initial input"},
        {&AudioDeviceManager::GetInitialOutput, "initial output"},
        {&AudioDeviceManager::GetInitialSystemOutput, "initial system output"},
        {&AudioDeviceManager::GetGrabber, "grabber"},
    };
    QStringList names;
    for (const auto& role : roles) {
        const AudioDeviceInfo holder = (manager.*role.getter)();
        if (!holder.IsNull() && holder.uid == device.uid) {
            names << QString::fromLatin1(role.name);
        }
    }
    return names;
}

QString ErrorName(AudioDeviceManager::Error error)
{
    switch (error) {
    case AudioDeviceManager::UnsupportedFormat:
        return QStringLiteral("UnsupportedFormat");
    case AudioDeviceManager::UnsupportedLoopbackFormat:
        return QStringLiteral("UnsupportedLoopbackFormat");
    }
    return QStringLiteral("Error %1").arg(static_cast<int>(error));
}

int DeviceNumber(const AudioDeviceInfo& device) { return static_cast<int>((device.id >> 16) & 0xFFFF); }
int ItemNumber(const AudioDeviceInfo& device) { return static_cast<int>(device.id & 0xFFFF); }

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
    o[QStringLiteral("flags")] = QJsonArray::fromStringList(FlagNames(device));
    return o;
}

} // namespace SonaraRec
