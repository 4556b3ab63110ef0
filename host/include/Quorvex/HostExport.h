// Marks what the host's core library exports to the components it loads.
#pragma once

#if defined(_WIN32)
#if defined(QUORVEX_HOST_BUILDING)
#define QUORVEX_HOST_API __declspec(dllexport)
#else
#define QUORVEX_HOST_API __declspec(dllimport)
#endif
#else
#define QUORVEX_HOST_API __attribute__((visibility("default")))
#endif
