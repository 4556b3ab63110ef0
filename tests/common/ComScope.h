// Enters COM on the calling thread for the scope, as every client of the
// platform's audio objects must.
#pragma once

#include <winsim/combaseapi.h>

#include <gtest/gtest.h>

namespace TestSupport {

class ComScope {
public:
    explicit ComScope(DWORD model = COINIT_MULTITHREADED) : m_entered(SUCCEEDED(CoInitializeEx(nullptr, model)))
    {
        EXPECT_TRUE(m_entered) << "CoInitializeEx failed";
    }
    ~ComScope()
    {
        if (m_entered) {
            CoUninitialize();
        }
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    bool m_entered;
};

} // namespace TestSupport
