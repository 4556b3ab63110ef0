// QString to and from UTF-8: the part of the text conversions that needs Qt.
#include <Quorvex/Util/StringConversion.h>

namespace Quorvex {
namespace Util {

std::string QStringToUtf8(const QString& text) { return text.toUtf8().toStdString(); }

QString Utf8ToQString(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

} // namespace Util
} // namespace Quorvex
