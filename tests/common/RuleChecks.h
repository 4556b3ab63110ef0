// The tests of the code's own rule checks (src/Checks.h) need the checks
// compiled in (SONARA_CHECKS, on in the presets). In a build without them the
// rule is not checked, so such a test skips itself and says why, instead of
// expecting a stop that cannot come.
#pragma once

#include <gtest/gtest.h>

#if defined(SONARA_CHECKS)
#define SONARA_SKIP_WITHOUT_RULE_CHECKS() static_cast<void>(0)
#else
#define SONARA_SKIP_WITHOUT_RULE_CHECKS()                                                                              \
    GTEST_SKIP() << "the rule checks are compiled out of this build (SONARA_CHECKS is off)"
#endif
