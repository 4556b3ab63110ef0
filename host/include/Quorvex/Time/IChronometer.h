/// @file
/// The host's clock for time stamps.
#pragma once

#include <Quorvex/HostExport.h>

#include <cstdint>

namespace Quorvex {
namespace Time {

/// The host's clock, which a reader stamps its blocks on. It must answer
/// from any thread.
class QUORVEX_HOST_API IChronometer {
public:
    /// The current time in microseconds on the chronometer's own time base.
    virtual std::int64_t GetTime() const = 0;
    /// The host owns its clocks.
    virtual ~IChronometer() = default;
};

} // namespace Time
} // namespace Quorvex
