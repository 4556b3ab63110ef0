#include <Quorvex/Sonara/EventHandlerList.h>

// With GCC (ELF and mingw-w64 alike) the export comes from the extern
// declarations in the header, and repeating it here is an error (the type is
// already defined); the Microsoft compiler needs it on the definition too.
#if defined(_MSC_VER)
#define SONARA_INSTANCE_API SONARA_API
#else
#define SONARA_INSTANCE_API
#endif

namespace Quorvex {
namespace Core {

template class SONARA_INSTANCE_API EventPublisher<Sonara::IAudioDeviceManagerObserver>;
template class SONARA_INSTANCE_API EventHandlerList<Sonara::IAudioDeviceManagerObserver, SyncExecutePolicy>;

} // namespace Core
} // namespace Quorvex
