// Media subtypes of WAVEFORMATEXTENSIBLE.SubFormat.
#pragma once

#include "wintypes.h"
#include "ks.h"
#include "mmreg.h"

// Integer PCM samples.
WINSIM_DEFINE_GUID(KSDATAFORMAT_SUBTYPE_PCM, 0x00000001, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B,
                   0x71);
// IEEE floating-point samples.
WINSIM_DEFINE_GUID(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 0x00000003, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38,
                   0x9B, 0x71);
