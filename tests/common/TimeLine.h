// Where a reader puts its blocks on the recording's time line, for tests
// whose block lengths come from the wall clock: the first block carries the
// chronometer's time when it was read, each later one that time plus the
// whole milliseconds (truncated) of the blocks before it, one microsecond
// short. A block that starts within the first millisecond carries the first
// block's time.
#pragma once

#include <cstdint>

namespace testsupport {

inline std::int64_t StampAfter(std::int64_t first, double msBefore)
{
    const auto wholeMs = static_cast<std::int64_t>(msBefore);
    return wholeMs == 0 ? first : first + wholeMs * 1000 - 1;
}

} // namespace testsupport
