// Marks the classes and functions the library exports; everything else stays
// internal (hidden visibility on ELF platforms).
#pragma once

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
