// The library's one door to the Windows API. On Windows it is the SDK; on
// other systems it is the project's stand-in, which declares the same names,
// types and calling shapes, so the code in src/Win is the same either way.
#pragma once

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
// The SDK declares the interface, class and property identifiers; no import
// library defines them. The one file that defines SONARA_DEFINE_PLATFORM_GUIDS
// before including this header holds their definitions (PlatformGuids.cpp).
#ifdef SONARA_DEFINE_PLATFORM_GUIDS
#include <initguid.h>
#endif
#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <ks.h>
#include <ksmedia.h>
#include <mmdeviceapi.h>
#include <audioclient.h>
#include <audiopolicy.h>
#include <endpointvolume.h>
#include <functiondiscoverykeys_devpkey.h>
#include <propidl.h>
#include <psapi.h>
#include <dbt.h>
#include <avrt.h>
#ifdef __MINGW32__
#include "Win/Platform/WindowsApiMingw.h"
#endif
#else
#include <winsim/windows.h>
#include <winsim/mmsystem.h>
#include <winsim/mmreg.h>
#include <winsim/ks.h>
#include <winsim/ksmedia.h>
#include <winsim/mmdeviceapi.h>
#include <winsim/audioclient.h>
#include <winsim/audiopolicy.h>
#include <winsim/endpointvolume.h>
#include <winsim/functiondiscoverykeys_devpkey.h>
#include <winsim/propidl.h>
#include <winsim/psapi.h>
#include <winsim/dbt.h>
#include <winsim/avrt.h>
#endif
