#include "Win/Volume/VolumeEventContext.h"

#include <mutex>

namespace Quorvex {
namespace Sonara {

namespace {

// Written when a reader is constructed, read by volume calls on other
// threads: a GUID is too wide to be read in one step, hence the lock.
std::mutex& ContextMutex()
{
    static std::mutex mutex;
    return mutex;
}

GUID& Context()
{
    static GUID context = {};
    return context;
}

} // namespace

GUID GetVolumeEventContext()
{
    std::lock_guard<std::mutex> lock(ContextMutex());
    return Context();
}

void SetVolumeEventContext(const GUID& context)
{
    std::lock_guard<std::mutex> lock(ContextMutex());
    Context() = context;
}

} // namespace Sonara
} // namespace Quorvex
