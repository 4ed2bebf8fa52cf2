#pragma once
// The runtime's exception family. Every error the platform and the engine raise
// derives from Exception and carries a ready-to-show message.

#include <exception>
#include <functional>
#include <string>

namespace lark::rtl {

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}

    const std::string& Message() const noexcept { return message_; }
    void SetMessage(std::string message) { message_ = std::move(message); }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

#define LARK_DECLARE_EXCEPTION(Name, Base) \
    class Name : public Base {             \
    public:                                \
        using Base::Base;                  \
    }

LARK_DECLARE_EXCEPTION(EConvertError, Exception);
LARK_DECLARE_EXCEPTION(ERangeError, Exception);
LARK_DECLARE_EXCEPTION(EInvalidCast, Exception);
LARK_DECLARE_EXCEPTION(EInvalidOperation, Exception);
LARK_DECLARE_EXCEPTION(EListError, Exception);
LARK_DECLARE_EXCEPTION(EStringListError, Exception);
LARK_DECLARE_EXCEPTION(EVariantError, Exception);
LARK_DECLARE_EXCEPTION(EVariantTypeCastError, EVariantError);
LARK_DECLARE_EXCEPTION(EVariantOverflowError, EVariantError);
LARK_DECLARE_EXCEPTION(EVariantInvalidOpError, EVariantError);
LARK_DECLARE_EXCEPTION(EVariantBadIndexError, EVariantError);
LARK_DECLARE_EXCEPTION(EVariantArrayBoundsError, EVariantBadIndexError);
LARK_DECLARE_EXCEPTION(EVariantNotAnArrayError, EVariantError);
LARK_DECLARE_EXCEPTION(EZeroDivide, Exception);
LARK_DECLARE_EXCEPTION(EStreamError, Exception);
LARK_DECLARE_EXCEPTION(EFileStreamError, EStreamError);
LARK_DECLARE_EXCEPTION(EFCreateError, EFileStreamError);
LARK_DECLARE_EXCEPTION(EFOpenError, EFileStreamError);
LARK_DECLARE_EXCEPTION(EReadError, EStreamError);
LARK_DECLARE_EXCEPTION(EWriteError, EStreamError);
LARK_DECLARE_EXCEPTION(EInOutError, Exception);

// Application-level handling of exceptions that must not escape (a destructor
// that hits an error, an event loop). The application installs a handler; with
// none installed the message goes to standard error.
using ExceptionHandler = std::function<void(const std::exception&)>;
void SetApplicationExceptionHandler(ExceptionHandler handler);
void HandleApplicationException(const std::exception& error) noexcept;

} // namespace lark::rtl
