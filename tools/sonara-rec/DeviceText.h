// How sources are spelt out in the tool's output, as text and as JSON.
#pragma once

#include <Quorvex/Sonara/AudioDeviceFormat.h>
#include <Quorvex/Sonara/AudioDeviceInfo.h>
#include <Quorvex/Sonara/AudioDeviceManager.h>

#include "Console.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <vector>

namespace SonaraRec {

// "input", "output", "loopback", "wave-out mix", ... for the set bits; as
// identifiers for JSON: "input", "loopback", "waveOutMix", ...
QStringList FlagNames(const Quorvex::Sonara::AudioDeviceInfo& device);
QStringList FlagIds(const Quorvex::Sonara::AudioDeviceInfo& device);
// "current output", "initial output", "grabber", ... that the registry gives
// it; as identifiers for JSON: "currentOutput", "initialOutput", "grabber".
QStringList RoleNames(const Quorvex::Sonara::AudioDeviceManager& manager,
                      const Quorvex::Sonara::AudioDeviceInfo& device);
QStringList RoleIds(const Quorvex::Sonara::AudioDeviceManager& manager, const Quorvex::Sonara::AudioDeviceInfo& device);
QString ErrorName(Quorvex::Sonara::AudioDeviceManager::Error error);

int DeviceNumber(const Quorvex::Sonara::AudioDeviceInfo& device);
int ItemNumber(const Quorvex::Sonara::AudioDeviceInfo& device);

// One JSON object on one line of the console's output (the --json form of
// the commands that report as they go).
void JsonLine(Console& console, const QJsonObject& object);

// "48000 Hz, 2 channels, 32-bit float"
QString Describe(const Quorvex::Sonara::AudioFormat& format);
// {"type": "float", "rate": 48000, "channels": 2, "bits": 32}
QJsonObject ToJson(const Quorvex::Sonara::AudioFormat& format);

// A source named on the command line: a uid, or a position in the list;
// empty: the grabber. The null descriptor, with `error` saying why, when
// there is no such source.
Quorvex::Sonara::AudioDeviceInfo ResolveSource(const Quorvex::Sonara::AudioDeviceManager& manager,
                                               const QString& source, QString* error);

// "Name  {uid}  (device D, item I)" on one line.
QString OneLine(const Quorvex::Sonara::AudioDeviceInfo& device);
// The descriptor's own fields as JSON (flags as identifiers), with what the
// registry knows of a listed source's formats: "format", the shared-mode
// format of a Core Audio source (null when not known), and for a wave-in
// source "accepts", the formats its device takes.
QJsonObject ToJson(const Quorvex::Sonara::AudioDeviceInfo& device);

} // namespace SonaraRec
