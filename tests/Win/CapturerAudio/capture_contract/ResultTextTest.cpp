// How a back-end's result reads in a log line.
#include "Win/CapturerAudio/CapturerAudio.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ResultText, NamesTheResultAndKeepsItsNumber)
{
    struct Case {
        EResult result;
        std::string text;
    };
    const Case cases[] = {
        {Ok, "Ok (0)"},
        {Failed, "Failed (14)"},
        {GetBufferFailed, "GetBufferFailed (17)"},
        {AlreadyCapturing, "AlreadyCapturing (20)"},
        {StartFailed, "StartFailed (26)"},
        // Values no back-end returns, among them the gaps of the list.
        {static_cast<EResult>(15), "unknown result (15)"},
        {static_cast<EResult>(25), "unknown result (25)"},
        {static_cast<EResult>(-1), "unknown result (-1)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EResultToText(c.result), c.text) << static_cast<int>(c.result);
    }
}

} // namespace
