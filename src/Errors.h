// How the library raises its exceptions.
#pragma once

#include <Quorvex/Exception.h>

#include <boost/current_function.hpp>

#include <string>

namespace Quorvex {
namespace Sonara {

// Raises a Quorvex::Exception for a value without a value: the description
// record first, then the call stack at the throw site, thrown through
// boost::throw_exception with the throw location.
[[noreturn]] void ThrowInvalidValue(const std::string& description, const char* function, const char* file, int line);

[[noreturn]] void ThrowNullPointer();

// Raises std::logic_error("NotNull can not initialized by null") when
// `pointer` is null; returns it otherwise.
template <class Pointer>
const Pointer& NotNull(const Pointer& pointer)
{
    if (!pointer) {
        ThrowNullPointer();
    }
    return pointer;
}

} // namespace Sonara
} // namespace Quorvex

#define SONARA_THROW_INVALID(description)                                                                              \
    ::Quorvex::Sonara::ThrowInvalidValue((description), BOOST_CURRENT_FUNCTION, __FILE__, __LINE__)
