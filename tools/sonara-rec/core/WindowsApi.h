// The tool's door to the Windows API: the SDK on Windows, the project's stand-in elsewhere.
//
// For the little the tool calls beside the library (an endpoint's device format, the console's
// Ctrl-C). The SDK declares the interface, class and property identifiers and no import library
// defines them: the one file that defines SONARA_REC_DEFINE_PLATFORM_GUIDS before including this
// header holds their definitions.
#pragma once

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifdef SONARA_REC_DEFINE_PLATFORM_GUIDS
#include <initguid.h>
#endif
#include <windows.h>
#include <mmreg.h>
#include <ks.h>
#include <ksmedia.h>
#include <mmdeviceapi.h>
#include <propidl.h>
#include <functiondiscoverykeys_devpkey.h>
#else
#include <winsim/windows.h>
#include <winsim/combaseapi.h>
#include <winsim/ksmedia.h>
#include <winsim/mmdeviceapi.h>
#include <winsim/mmreg.h>
#include <winsim/propidl.h>
#endif
