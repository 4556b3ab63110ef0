// The performance counter's clock.
#include "Runtime.h"

#include <chrono>

namespace winsim {

LONGLONG QpcNow()
{
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                  .count();
    return static_cast<LONGLONG>(ns / 100);
}

} // namespace winsim
