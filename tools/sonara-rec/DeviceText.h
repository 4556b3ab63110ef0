// How sources are spelt out in the tool's output, as text and as JSON.
#pragma once

#include <Quorvex/Sonara/AudioDeviceInfo.h>
#include <Quorvex/Sonara/AudioDeviceManager.h>

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <vector>

namespace SonaraRec {

// "input", "output", "loopback", "wave-out mix", ... for the set bits.
QStringList FlagNames(const Quorvex::Sonara::AudioDeviceInfo& device);
// "current output", "initial output", "grabber", ... that the registry gives it.
QStringList RoleNames(const Quorvex::Sonara::AudioDeviceManager& manager,
                      const Quorvex::Sonara::AudioDeviceInfo& device);
QString ErrorName(Quorvex::Sonara::AudioDeviceManager::Error error);

int DeviceNumber(const Quorvex::Sonara::AudioDeviceInfo& device);
int ItemNumber(const Quorvex::Sonara::AudioDeviceInfo& device);

// "Name  {uid}  (device D, item I)" on one line.
QString OneLine(const Quorvex::Sonara::AudioDeviceInfo& device);
// The descriptor's own fields as JSON.
QJsonObject ToJson(const Quorvex::Sonara::AudioDeviceInfo& device);

} // namespace SonaraRec
