// Checks of the code's own rules: who owns what, which thread may call, which
// lock must be held. A broken rule stops the program with a message naming
// it, so that a test fails where the rule was broken instead of leaving the
// damage for a sanitizer to find by luck.
//
// They are on with SONARA_CHECKS (the development and test builds) and cost
// nothing otherwise: the condition is then not evaluated.
#pragma once

#if defined(SONARA_CHECKS)
#include <glog/logging.h>

#define SONARA_ASSERT(condition, rule) LOG_IF(FATAL, !(condition)) << "Broken rule: " << rule
#else
#define SONARA_ASSERT(condition, rule) static_cast<void>(sizeof(!(condition)))
#endif
