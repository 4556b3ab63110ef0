#include <Quorvex/Sonara/EventHandlerList.h>

// On ELF the export comes from the extern declarations in the header, which
// may not be repeated here; DLLs need it on the definition as well.
#if defined(_WIN32)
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
