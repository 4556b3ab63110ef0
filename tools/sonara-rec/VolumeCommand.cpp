/*
 * Looks up one source, applies whichever levels the options carry, then reads the levels back and
 * reports them. The order matters: the readings are taken after both settings, so the report and
 * the exit code rest on what the library answers afterwards and not on what was asked for. The
 * report goes out first, as text or JSON, and a mismatch then adds an error line and turns the
 * result into a failure.
 */
#include "Commands.h"
#include "DeviceText.h"

#include <Quorvex/Sonara/AudioDeviceManager.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>

namespace SonaraRec {

using Quorvex::Sonara::AudioDeviceInfo;
using Quorvex::Sonara::AudioDeviceManager;

namespace {

// The library answers -1 for a level it could not read.
QString Level(float value)
{
    return value < 0.0f ? QStringLiteral("not available") : QString::number(static_cast<double>(value), 'f', 3);
}

// null where the library answers -1.
QJsonValue LevelJson(float value)
{
    return value < 0.0f ? QJsonValue(QJsonValue::Null) : QJsonValue(static_cast<double>(value));
}

bool Matches(float read, float wanted) { return read >= 0.0f && std::fabs(read - wanted) < 0.001f; }

} // namespace

int RunVolume(const Options& options, Console& console)
{
    AudioDeviceManager& manager = AudioDeviceManager::Instance();
    QString error;
    const AudioDeviceInfo device = ResolveSource(manager, options.source, &error);
    if (device.IsNull()) {
        console.Error(QStringLiteral("volume: ") + error);
        return kExitFailure;
    }
    const std::string uid = device.uid;
    // The test is for a level being given, not for its value, so a level of 0 is applied too.
    if (options.setLevel) {
        manager.SetInputMasterVolume(uid, *options.setLevel);
    }
    if (options.systemLevel) {
        manager.SetOutputSystemVolume(uid, *options.systemLevel);
    }
    const float master = manager.GetInputMasterVolume(uid);
    const float system = manager.GetOutputSystemVolume(uid);
    const float peak = manager.GetInputPeakValue(uid);

    // Quiet wins over JSON, but the checks further down still run and still set the exit code.
    if (options.quiet) {
        // Errors only.
    } else if (options.json) {
        QJsonObject o;
        o[QStringLiteral("source")] = ToJson(device);
        o[QStringLiteral("masterVolume")] = LevelJson(master);
        o[QStringLiteral("systemVolume")] = LevelJson(system);
        o[QStringLiteral("peakLevel")] = LevelJson(peak);
        console.out << QJsonDocument(o).toJson(QJsonDocument::Indented);
    } else {
        console.out << OneLine(device) << '\n'
                    << "  master volume  " << Level(master) << '\n'
                    << "  system volume  " << Level(system) << '\n'
                    << "  peak level     " << Level(peak) << '\n';
    }
    console.out.flush();

    // A setting that does not read back is reported, not passed over.
    int result = kExitOk;
    if (options.setLevel && !Matches(master, *options.setLevel)) {
        console.Error(QStringLiteral("volume: the master volume of %1 could not be set to %2")
                          .arg(QString::fromStdString(device.name))
                          .arg(static_cast<double>(*options.setLevel)));
        result = kExitFailure;
    }
    // Checked apart from the master volume, so one run can report both failures.
    if (options.systemLevel && !Matches(system, *options.systemLevel)) {
        console.Error(QStringLiteral("volume: the system volume of %1 could not be set to %2")
                          .arg(QString::fromStdString(device.name))
                          .arg(static_cast<double>(*options.systemLevel)));
        result = kExitFailure;
    }
    return result;
}

} // namespace SonaraRec
