// The format a source's device runs at, as the system reports it for a
// Core Audio endpoint (its device format property). Wave-in devices report a
// set of formats rather than one, so theirs is not known.
#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>
#include <string>

namespace SonaraRec {

struct DeviceFormat {
    bool isFloat = false;
    unsigned rate = 0;
    unsigned channels = 0;
    unsigned bits = 0;
};

// The device format of the endpoint with this uid; nothing when the uid
// names no endpoint or the endpoint reports no format. Call on a thread that
// is in COM.
std::optional<DeviceFormat> ReadDeviceFormat(const std::string& uid);

// "48000 Hz, 2 channels, 32-bit float"
QString Describe(const DeviceFormat& format);
// {"type": "float", "rate": 48000, "channels": 2, "bits": 32}
QJsonObject ToJson(const DeviceFormat& format);

} // namespace SonaraRec
