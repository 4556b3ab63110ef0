// The tool's door to the Windows API: the SDK on Windows, the project's stand-in elsewhere.
//
// For the little the tool calls beside the library: the console's Ctrl-C.
#pragma once

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <winsim/windows.h>
#endif
