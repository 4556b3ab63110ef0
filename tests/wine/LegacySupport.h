// The fixture of the legacy-path tests: they need a system that reports a
// major version below 6. Where SONARA_EXPECT_LEGACY is set (the second pass
// of scripts/wine-test.sh), running on a newer one is a failure, not a skip.
#pragma once

#include "wine/WineSupport.h"

#include "Win/WindowsVersion.h"

#include <gtest/gtest.h>

#include <cstdlib>

class LegacyPath : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(com_.Entered());
        if (Quorvex::Sonara::IsWindowsNt6()) {
            if (std::getenv("SONARA_EXPECT_LEGACY") != nullptr) {
                FAIL() << "expected a pre-NT 6 system (Wine: HKCU\\Software\\Wine\\Version = winxp64)";
            }
            GTEST_SKIP() << "the legacy path is taken before NT 6 only (Wine: Version = winxp64)";
        }
    }

    WineTest::ComScope com_;
};
