// The one definition of each platform identifier the library uses
// (IID_IAudioClient, PKEY_Device_FriendlyName, ...). On Windows the SDK
// headers only declare them unless told otherwise, which the seam header
// does for this file; the stand-in defines them in its own library.
#define SONARA_DEFINE_PLATFORM_GUIDS
#include "Win/Platform/WindowsApi.h"
