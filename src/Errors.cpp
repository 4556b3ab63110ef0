/*
 * Builds and throws the exceptions behind SONARA_THROW_INVALID and NotNull, which leaves the
 * NotNull template in the header with only a null test and a call.
 */
#include "Errors.h"

#include <boost/assert/source_location.hpp>
#include <boost/throw_exception.hpp>

#include <stdexcept>

namespace Quorvex {
namespace Sonara {

void ThrowInvalidValue(const std::string& description, const char* function, const char* file, int line)
{
    Exception error;
    error << ErrorDescription(description);
    error << ErrorCallStack(GetCallStack());
    boost::throw_exception(error, boost::source_location(file, static_cast<boost::uint_least32_t>(line), function));
}

void ThrowNullPointer() { throw std::logic_error("NotNull can not initialized by null"); }

} // namespace Sonara
} // namespace Quorvex
