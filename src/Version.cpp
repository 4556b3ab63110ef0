#include <Quorvex/Sonara/Version.h>

namespace Quorvex {
namespace Sonara {

const char* GetVersion() { return SONARA_VERSION_STRING; }

} // namespace Sonara
} // namespace Quorvex
