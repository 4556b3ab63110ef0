// Enters COM on the calling thread for the scope, as every client of the
// platform's audio objects must.
#pragma once

#include <winsim/combaseapi.h>

#include <gtest/gtest.h>

namespace TestSupport {

class ComScope {
public:
    explicit ComScope(DWORD model = COINIT_MULTITHREADED) : entered_(SUCCEEDED(CoInitializeEx(nullptr, model)))
    {
        EXPECT_TRUE(entered_) << "CoInitializeEx failed";
    }
    ~ComScope()
    {
        if (entered_) {
            CoUninitialize();
        }
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    bool entered_;
};

} // namespace TestSupport
