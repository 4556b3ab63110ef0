/// @file
/// Enters COM on the current thread for the lifetime of an object.
#pragma once

#include <Quorvex/HostExport.h>

#include <cstdint>

namespace Quorvex {
namespace Core {

/// Construct and destroy on the same thread. The thread is in the
/// multithreaded apartment meanwhile (or in whatever apartment it had
/// already entered: then Result() is the platform's "changed mode" code and
/// nothing is undone on destruction).
class QUORVEX_HOST_API CoInitializer {
public:
    CoInitializer();
    ~CoInitializer();
    CoInitializer(const CoInitializer&) = delete;
    CoInitializer& operator=(const CoInitializer&) = delete;

    /// The result of entering (an HRESULT); >= 0 when COM was entered.
    std::int32_t Result() const;
    /// Whether COM was entered (Result() >= 0).
    bool Succeeded() const;

private:
    std::int32_t m_result;
};

} // namespace Core
} // namespace Quorvex
