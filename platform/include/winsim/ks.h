// Kernel streaming basics shared by the audio format descriptions.
#pragma once

#include "wintypes.h"

// A data range or format's identifying triple lives in ksmedia.h; this header
// only carries the common flags the audio headers rely on.
#define KSDATAFORMAT_BIT_ATTRIBUTES 1
#define KSDATAFORMAT_ATTRIBUTES (1 << KSDATAFORMAT_BIT_ATTRIBUTES)
