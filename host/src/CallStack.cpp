// The call stack recorded in exceptions, from the C library's back-trace
// functions and the C++ runtime's demangler.
#include <Quorvex/Exception.h>

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace Quorvex {

namespace {

// "module(mangled+0x1f) [0x...]" with the name demangled when it is one.
std::string Readable(const char* frame)
{
    std::string text(frame);
    std::size_t open = text.find('(');
    std::size_t plus = text.find('+', open == std::string::npos ? 0 : open);
    if (open == std::string::npos || plus == std::string::npos || plus == open + 1) {
        return text;
    }
    std::string mangled = text.substr(open + 1, plus - open - 1);
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status),
                                                     std::free);
    if (status != 0 || !demangled) {
        return text;
    }
    return text.substr(0, open + 1) + demangled.get() + text.substr(plus);
}

} // namespace

std::string GetCallStack()
{
    constexpr int kMaxFrames = 64;
    void* frames[kMaxFrames];
    int count = backtrace(frames, kMaxFrames);
    std::unique_ptr<char*, void (*)(void*)> symbols(backtrace_symbols(frames, count), std::free);
    std::string stack;
    // Frame 0 is this function.
    for (int i = 1; i < count; ++i) {
        if (symbols) {
            stack += Readable(symbols.get()[i]);
        } else {
            char address[32];
            std::snprintf(address, sizeof(address), "[%p]", frames[i]);
            stack += address;
        }
        stack += '\n';
    }
    return stack;
}

} // namespace Quorvex
