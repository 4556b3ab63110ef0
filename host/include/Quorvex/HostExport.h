/// @file
/// Marks what the host's core library exports to the components it loads.
#pragma once

/// @def QUORVEX_HOST_API
/// Marks what the host's core library exports: dllexport while it is built,
/// dllimport for its users on Windows, default visibility elsewhere.

#if defined(_WIN32)
#if defined(QUORVEX_HOST_BUILDING)
#define QUORVEX_HOST_API __declspec(dllexport)
#else
#define QUORVEX_HOST_API __declspec(dllimport)
#endif
#else
#define QUORVEX_HOST_API __attribute__((visibility("default")))
#endif
