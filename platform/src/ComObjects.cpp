// The count of live COM objects the platform handed out.
#include "Runtime.h"

#include <WinSim/Control.h>

namespace winsim {
namespace {

std::atomic<int> g_liveObjects{0};

} // namespace

void ObjectCreated() { ++g_liveObjects; }
void ObjectDestroyed() { --g_liveObjects; }

} // namespace winsim

namespace WinSim {

int LiveComObjects() { return winsim::g_liveObjects.load(); }

} // namespace WinSim
