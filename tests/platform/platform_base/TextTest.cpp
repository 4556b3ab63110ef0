// The stand-in's own text conversions, which every name it is given or
// hands out goes through (device names from machine files among them).
#include "../../../platform/src/base/Text.h"

#include <gtest/gtest.h>

#include "common/Utf8Cases.h"

namespace {

TEST(PlatformText, Utf8IsReadStrictlyWithEachIllFormedPartReplaced)
{
    testsupport::ExpectReadsUtf8AsTheCasesSay(&winsim::base::Widen);
}

TEST(PlatformText, WideTextIsWrittenAsUtf8WithLoneSurrogatesReplaced)
{
    testsupport::ExpectWritesUtf8AsTheCasesSay(&winsim::base::Narrow);
}

TEST(PlatformText, EveryScalarValueRoundTrips)
{
    testsupport::ExpectEveryScalarValueRoundTrips(&winsim::base::Widen, &winsim::base::Narrow);
}

} // namespace
