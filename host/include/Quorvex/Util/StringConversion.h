// QString to and from UTF-8.
#pragma once

#include <Quorvex/HostExport.h>

#include <QString>

#include <string>

namespace Quorvex {
namespace Util {

QUORVEX_HOST_API std::string QStringToUtf8(const QString& text);
// Keeps embedded zero characters.
QUORVEX_HOST_API QString Utf8ToQString(const std::string& text);

} // namespace Util
} // namespace Quorvex
