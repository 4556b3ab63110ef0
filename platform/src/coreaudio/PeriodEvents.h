// The engine's signal to event-driven streams: each stream's event is set
// as each of its device periods passes, from a thread of the platform's own.
#pragma once

#include <winsim/wintypes.h>

#include <cstdint>
#include <functional>

namespace winsim {
namespace coreaudio {

// Sets `event` at origin + k x period (performance-counter ticks; k = 1, 2,
// ...) for as long as the returned id is not stopped. A boundary passed
// while the thread was held up is signalled once. `audible` is asked with
// the machine's lock held at each boundary: when false, that period brings
// no packet and the event stays as it is.
std::uint64_t StartPeriodEvents(HANDLE event, LONGLONG origin, double period, std::function<bool()> audible);
// Stops signalling for `id`; an id already stopped is ignored. Safe with the
// machine's lock held.
void StopPeriodEvents(std::uint64_t id);

} // namespace coreaudio
} // namespace winsim
