// The host's door to the Windows API: the SDK on Windows, the project's
// stand-in elsewhere.
#pragma once

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <objbase.h>
#else
#include <winsim/windows.h>
#include <winsim/winsim_pump.h>
#endif
