// How the library raises its errors: the invalid-value exception with its
// records, and the null-pointer guard.
#include "Errors.h"

#include <Quorvex/Exception.h>

#include <boost/exception/get_error_info.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace {

// Each record is looked up by its tag, and get_error_info returns null for one that is not
// attached. The ASSERT before each dereference therefore ends the test instead of crashing it.
TEST(Errors, InvalidValueCarriesDescriptionCallStackAndThrowLocation)
{
    try {
        SONARA_THROW_INVALID("Invalid time");
        // Without this line a macro that throws nothing would let the test pass unnoticed.
        FAIL() << "nothing thrown";
    } catch (const Quorvex::Exception& e) {
        const std::string* description = boost::get_error_info<Quorvex::ErrorDescription>(e);
        ASSERT_NE(nullptr, description);
        EXPECT_EQ("Invalid time", *description);
        EXPECT_STREQ("Invalid time", e.what());
        const std::string* stack = boost::get_error_info<Quorvex::ErrorCallStack>(e);
        ASSERT_NE(nullptr, stack);
        EXPECT_FALSE(stack->empty());
        const int* line = boost::get_error_info<boost::throw_line>(e);
        ASSERT_NE(nullptr, line);
        EXPECT_GT(*line, 0);
        // The record holds a const char*, so the lookup yields a pointer to that pointer.
        const char* const* file = boost::get_error_info<boost::throw_file>(e);
        ASSERT_NE(nullptr, file);
        // The location must be where the macro is used. Only the file name is searched for, since
        // the path before it depends on the build.
        EXPECT_NE(std::string::npos, std::string(*file).find("ErrorsTest.cpp"));
    }
}

TEST(Errors, NotNullPassesObjectsAndRefusesNull)
{
    auto object = std::make_shared<int>(7);
    // Comparing shared pointers compares addresses, so this shows that the same object comes back,
    // not an equal one.
    EXPECT_EQ(object, Quorvex::Sonara::NotNull(object));
    std::shared_ptr<int> none;
    try {
        Quorvex::Sonara::NotNull(none);
        FAIL() << "nothing thrown";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ("NotNull can not initialized by null", e.what());
    }
}

} // namespace
