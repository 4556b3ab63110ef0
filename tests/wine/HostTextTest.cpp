// The host's text conversions where wchar_t is 16 bits: scalar values
// beyond the basic plane become surrogate pairs and come back from them.
#include <Quorvex/Core/StringConversion.h>

#include <gtest/gtest.h>

#include "common/Utf8Cases.h"

namespace {

static_assert(sizeof(wchar_t) == 2, "wide text is UTF-16 on Windows");

TEST(HostText, Utf8IsReadStrictlyWithEachIllFormedPartReplaced)
{
    testsupport::ExpectReadsUtf8AsTheCasesSay(&Quorvex::Core::WstringFromUtf8);
}

TEST(HostText, WideTextIsWrittenAsUtf8WithLoneSurrogatesReplaced)
{
    testsupport::ExpectWritesUtf8AsTheCasesSay(&Quorvex::Core::Utf8FromWstring);
}

TEST(HostText, EveryScalarValueRoundTrips)
{
    testsupport::ExpectEveryScalarValueRoundTrips(&Quorvex::Core::WstringFromUtf8, &Quorvex::Core::Utf8FromWstring);
}

} // namespace
