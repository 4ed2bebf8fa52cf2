/*
 * Keeps one process-wide handler behind a mutex. HandleApplicationException copies the handler
 * under the lock and calls it outside, reporting to standard error both errors raised by the
 * handler and messages that arrive with no handler installed.
 */
#include "platform/rtl/Exception.h"

#include <cstdio>
#include <mutex>

namespace lark::rtl {

namespace {

std::mutex handlerMutex;
ExceptionHandler& InstalledHandler()
{
    static ExceptionHandler handler;
    return handler;
}

} // namespace

void SetApplicationExceptionHandler(ExceptionHandler handler)
{
    std::lock_guard lock(handlerMutex);
    InstalledHandler() = std::move(handler);
}

void HandleApplicationException(const std::exception& error) noexcept
{
    ExceptionHandler handler;
    {
        std::lock_guard lock(handlerMutex);
        handler = InstalledHandler();
    }
    // The handler runs outside the lock so it may install another handler.
    try {
        if (handler) {
            handler(error);
            return;
        }
    } catch (const std::exception& nested) {
        std::fprintf(stderr, "Exception in the application exception handler: %s\n", nested.what());
    } catch (...) {
        std::fprintf(stderr, "Unknown exception in the application exception handler\n");
    }
    // The original message is printed only when no handler is installed, not when the handler
    // threw.
    if (!handler)
        std::fprintf(stderr, "%s\n", error.what());
}

} // namespace lark::rtl
