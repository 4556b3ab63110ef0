// The call stack recorded in exceptions, on Windows: the return addresses
// from the system's back-trace call, each with the module it lies in and its
// offset there ("module(+0x1f) [0x...]"), as the C library's back-trace gives
// them on Linux.
#include <Quorvex/Exception.h>

#include "WindowsApi.h"

#include <cstdint>
#include <cstdio>

namespace Quorvex {

namespace {

std::string Frame(void* address)
{
    char text[MAX_PATH + 64];
    HMODULE module = nullptr;
    char path[MAX_PATH] = {};
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCSTR>(address), &module) &&
        GetModuleFileNameA(module, path, MAX_PATH) > 0) {
        const char* name = path;
        for (const char* p = path; *p != '\0'; ++p) {
            if (*p == '\\' || *p == '/') {
                name = p + 1;
            }
        }
        const auto offset = reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(module);
        std::snprintf(text, sizeof(text), "%s(+0x%llx) [%p]", name, static_cast<unsigned long long>(offset), address);
    } else {
        std::snprintf(text, sizeof(text), "[%p]", address);
    }
    return text;
}

} // namespace

std::string GetCallStack()
{
    constexpr unsigned long kMaxFrames = 62; // the most the system call takes
    void* frames[kMaxFrames];
    // Frame 0 is this function.
    const unsigned short count = RtlCaptureStackBackTrace(1, kMaxFrames, frames, nullptr);
    std::string stack;
    for (unsigned short i = 0; i < count; ++i) {
        stack += Frame(frames[i]);
        stack += '\n';
    }
    return stack;
}

} // namespace Quorvex
