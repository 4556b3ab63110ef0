// The letter-case-blind search of the session walk, done with Qt's text
// class as the rest of the library's name handling is. The Windows build
// without Qt uses win/SessionMatch.cpp in its place.
#include "Win/CapturerAudio/SessionMatch.h"

#include <QString>

namespace Quorvex {
namespace Sonara {

bool SessionIdentifierNames(const std::string& identifier, const std::string& exeName)
{
    if (exeName.empty()) {
        return false;
    }
    return QString::fromUtf8(identifier.c_str()).indexOf(QString::fromUtf8(exeName.c_str()), 0, Qt::CaseInsensitive) >=
           0;
}

} // namespace Sonara
} // namespace Quorvex
