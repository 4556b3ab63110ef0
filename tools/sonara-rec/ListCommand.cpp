/*
 * Prints the devices the manager lists and those it rejected, either as one JSON document or as
 * aligned text. Both forms come from the same two lists, taken once at the start, and share the
 * spellings of DeviceText.h. The index in the device list is shown as the position, which
 * ResolveSource accepts as a source, so the order must stay that of GetDevices. Having no devices
 * is not a failure: the command returns kExitOk either way.
 */
#include "Commands.h"
#include "DeviceText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace SonaraRec {

using Quorvex::Sonara::AudioDeviceInfo;
using Quorvex::Sonara::AudioDeviceManager;

namespace {

QString Join(const QStringList& words)
{
    // A dash keeps the column filled when a device has no flags or no roles.
    return words.isEmpty() ? QStringLiteral("-") : words.join(QStringLiteral(", "));
}

} // namespace

int RunList(const Options& options, Console& console)
{
    AudioDeviceManager& manager = AudioDeviceManager::Instance();
    const std::vector<AudioDeviceInfo> devices = manager.GetDevices();
    const auto errors = manager.GetDevicesErrors();

    if (options.json) {
        QJsonArray sources;
        for (std::size_t i = 0; i < devices.size(); ++i) {
            // The fields common to both lists come from ToJson; position, roles and canRecord are
            // added for listed sources, and errors for rejected ones.
            QJsonObject o = ToJson(devices[i]);
            o[QStringLiteral("position")] = static_cast<int>(i);
            o[QStringLiteral("roles")] = QJsonArray::fromStringList(RoleIds(manager, devices[i]));
            o[QStringLiteral("canRecord")] = manager.CanRecord(devices[i]);
            sources.append(o);
        }
        QJsonArray rejected;
        for (const auto& [device, kinds] : errors) {
            QJsonObject o = ToJson(device);
            QJsonArray names;
            for (AudioDeviceManager::Error kind : kinds) {
                names.append(ErrorName(kind));
            }
            o[QStringLiteral("errors")] = names;
            rejected.append(o);
        }
        QJsonObject root;
        root[QStringLiteral("sources")] = sources;
        root[QStringLiteral("rejected")] = rejected;
        // The whole answer is one document, not the line-by-line form of JsonLine, so it is
        // written once both arrays are complete. Indented output ends with its own line break.
        console.out << QJsonDocument(root).toJson(QJsonDocument::Indented);
        console.out.flush();
        return kExitOk;
    }

    console.out << "Sources (" << devices.size() << "):\n";
    if (devices.empty()) {
        console.out << "  none\n";
    }
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const AudioDeviceInfo& d = devices[i];
        console.out << QStringLiteral("  %1  %2\n").arg(i, 2).arg(QString::fromStdString(d.name));
        console.out << "      uid      " << QString::fromStdString(d.uid) << '\n';
        console.out << QStringLiteral("      address  device %1, item %2\n").arg(DeviceNumber(d)).arg(ItemNumber(d));
        console.out << "      flags    " << Join(FlagNames(d)) << '\n';
        console.out << "      roles    " << Join(RoleNames(manager, d)) << '\n';
        const Quorvex::Sonara::AudioDeviceFormat known = manager.GetDeviceFormat(d);
        if (known.kind == Quorvex::Sonara::AudioDeviceFormat::Kind::Accepted) {
            // The standard formats are all 16-bit PCM: rate and channels tell them apart.
            QStringList accepted;
            for (const Quorvex::Sonara::AudioFormat& format : known.formats) {
                // 44100 Hz with two channels is shown as 44100/2.
                accepted << QStringLiteral("%1/%2").arg(format.sampleRate).arg(format.channels);
            }
            console.out << "      accepts  "
                        << (accepted.isEmpty()
                                ? QStringLiteral("-")
                                : accepted.join(QLatin1Char(' ')) + QStringLiteral(" (Hz/channels, 16-bit PCM)"))
                        << '\n';
        } else {
            // IsEmpty is asked first because front() on an empty list is undefined.
            console.out << "      format   "
                        << (known.IsEmpty() ? QStringLiteral("not known") : Describe(known.formats.front())) << '\n';
        }
        console.out << "      record   " << (manager.CanRecord(d) ? "yes" : "no") << '\n';
    }
    console.out << "Rejected sources (" << errors.size() << "):\n";
    if (errors.empty()) {
        console.out << "  none\n";
    }
    // Rejected devices are printed without a position, since ResolveSource counts positions in
    // GetDevices alone.
    for (const auto& [device, kinds] : errors) {
        QStringList names;
        for (AudioDeviceManager::Error kind : kinds) {
            names << ErrorName(kind);
        }
        console.out << "  " << QString::fromStdString(device.name) << '\n';
        console.out << "      uid      " << QString::fromStdString(device.uid) << '\n';
        console.out
            << QStringLiteral("      address  device %1, item %2\n").arg(DeviceNumber(device)).arg(ItemNumber(device));
        console.out << "      errors   " << names.join(QStringLiteral(", ")) << '\n';
    }
    console.out.flush();
    return kExitOk;
}

} // namespace SonaraRec
