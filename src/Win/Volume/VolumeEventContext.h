// The event context of every endpoint or session volume this library sets:
// one GUID per process, so that volume notifications caused by the library
// can be told apart from everyone else's. All zero until a reader first
// selects the Core Audio back-end; each such reader replaces it with a fresh
// value.
#pragma once

#include "Win/Platform/WindowsApi.h"

namespace Quorvex {
namespace Sonara {

// A copy of the current context; safe to call from any thread.
GUID GetVolumeEventContext();
// Replaces the context for every later volume change.
void SetVolumeEventContext(const GUID& context);

} // namespace Sonara
} // namespace Quorvex
