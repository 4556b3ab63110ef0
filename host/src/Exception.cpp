/*
 * Supplies the exception base's special members and a what() that prefers the attached
 * description.
 */
#include <Quorvex/Exception.h>

namespace Quorvex {

Exception::Exception() = default;
Exception::Exception(const Exception& other) = default;
Exception& Exception::operator=(const Exception& other) = default;
Exception::~Exception() noexcept = default;

const char* Exception::what() const noexcept
{
    // The returned text belongs to the exception's own record.
    if (const std::string* description = boost::get_error_info<ErrorDescription>(*this)) {
        return description->c_str();
    }
    return "Quorvex::Exception";
}

} // namespace Quorvex
