// The kernel, COM and user services of the Windows API.
#pragma once

#include "wintypes.h"
#include "unknwn.h"
#include "combaseapi.h"
#include "synchapi.h"
#include "processthreadsapi.h"
#include "sysinfoapi.h"
#include "winbase.h"
#include "winuser.h"
