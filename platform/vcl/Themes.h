#pragma once
// TStyleManager: the application's visual styles. A style is a Qt style
// sheet registered under a name; the built-in "Windows" style is the plain
// look without a sheet. Styles carried in the executable are Qt resources
// under ":/styles/", one "<NAME>.qss" file each, whose first line reads
//   /* Style: <display name> */
// and are registered by RegisterResourceStyles at start-up.
//
// Setting a style applies its sheet to the whole application, so every
// window changes at once. Not thread-safe: the GUI thread only.

#include "platform/rtl/Exception.h"

#include <string>
#include <vector>

namespace lark::vcl {

class EStyleNotFound : public rtl::Exception {
public:
    using Exception::Exception;
};

class TStyleManager {
public:
    static constexpr const char* kSystemStyle = "Windows";

    static void RegisterStyle(const std::string& name, const std::string& styleSheet);
    static void RegisterResourceStyles();
    static std::vector<std::string> StyleNames();
    static bool IsValidStyle(const std::string& name);
    static const std::string& ActiveStyleName();

    // Switches the application to the style `name`; true when it is active
    // afterwards. An unknown name changes nothing and, when asked to, reports
    // "Style '<name>' not found" through the application's exception handler.
    static bool TrySetStyle(const std::string& name, bool showErrorMessage = true);
    // As TrySetStyle, raising EStyleNotFound for an unknown name.
    static void SetStyle(const std::string& name);
};

} // namespace lark::vcl
