/// @file
/// Marks the classes and functions the library exports; everything else stays
/// internal (hidden visibility on ELF platforms).
#pragma once

/// @def SONARA_API
/// Marks what the library exports: dllexport while it is built, dllimport
/// for its users on Windows, nothing in a static build, default visibility
/// elsewhere.

#if defined(SONARA_STATIC)
#define SONARA_API
#elif defined(_WIN32)
#if defined(SONARA_BUILDING)
#define SONARA_API __declspec(dllexport)
#else
#define SONARA_API __declspec(dllimport)
#endif
#else
#define SONARA_API __attribute__((visibility("default")))
#endif
