/*
 * Tests the exception classes and the application-wide handler. Each exception returns the same
 * text from Message() and what(), and can be caught through its family base class.
 * HandleApplicationException passes exceptions to the installed handler, lets nothing escape even
 * from a failing handler, and writes to standard error when no handler is set.
 */
#include "platform/rtl/Exception.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace lark::rtl;

namespace {

TEST(Exception, FamilyAndMessage)
{
    try {
        // Caught through its base class EVariantError, which shows the class family.
        throw EVariantArrayBoundsError("out of bounds");
    } catch (const EVariantError& e) {
        EXPECT_EQ(e.Message(), "out of bounds");
        EXPECT_STREQ(e.what(), "out of bounds");
    }
    try {
        throw EFOpenError("Cannot open file");
    } catch (const EStreamError& e) {
        EXPECT_EQ(e.Message(), "Cannot open file");
    }
}

TEST(Exception, ApplicationHandlerReceivesWhatMustNotEscape)
{
    std::string received;
    SetApplicationExceptionHandler([&](const std::exception& e) { received = e.what(); });
    HandleApplicationException(EConvertError("bad value"));
    EXPECT_EQ(received, "bad value");

    // A handler that throws does not let the exception out.
    SetApplicationExceptionHandler([](const std::exception&) { throw std::runtime_error("handler failed"); });
    // The handler's own exception is swallowed inside HandleApplicationException.
    EXPECT_NO_THROW(HandleApplicationException(Exception("x")));

    // Without a handler the message goes to standard error.
    SetApplicationExceptionHandler(nullptr);
    // gtest captures stderr so the fallback output can be searched.
    testing::internal::CaptureStderr();
    HandleApplicationException(Exception("unhandled"));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("unhandled"), std::string::npos);
}

} // namespace
