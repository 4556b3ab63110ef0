/// @file
/// The host's exception base and the records its exceptions carry.
#pragma once

#include <Quorvex/HostExport.h>

#include <boost/exception/exception.hpp>
#include <boost/exception/error_info.hpp>
#include <boost/exception/get_error_info.hpp>
#include <boost/exception/info.hpp>

#include <exception>
#include <string>

namespace Quorvex {

/// Base of every exception of the host and of the components it loads. It
/// carries boost::error_info records; what() gives the description record
/// when there is one.
class QUORVEX_HOST_API Exception : public virtual std::exception, public virtual boost::exception {
public:
    /// No records.
    Exception();
    /// The same records.
    Exception(const Exception& other);
    /// Takes the other's records.
    Exception& operator=(const Exception& other);
    ~Exception() noexcept override;

    /// The description record's text, or a generic text without one.
    const char* what() const noexcept override;
};

/// Tags of the two text records: a human-readable description and the call
/// stack at the throw site.
struct TagDescription;
struct TagCallStack;
/// The description record.
typedef boost::error_info<TagDescription, std::string> ErrorDescription;
/// The call-stack record.
typedef boost::error_info<TagCallStack, std::string> ErrorCallStack;

/// The current thread's call stack, one frame a line, innermost first
/// (starting with the caller of this function).
QUORVEX_HOST_API std::string GetCallStack();

} // namespace Quorvex
