// Upper-casing of every letter (not only a to z) by the process locale.

#include "platform/rtl/SysUtils.h"

#include <unicode/ucasemap.h>

#include <memory>

namespace lark::rtl {

// ICU takes lengths as int32_t; the half-range cap keeps the input and any regrown buffer within
// it. Longer texts, or a case map that cannot open, go to UpperCase instead.
std::string AnsiUpperCase(std::string_view text)
{
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<UCaseMap, void (*)(UCaseMap*)> map(ucasemap_open(nullptr, 0, &status), ucasemap_close);
    if (U_FAILURE(status) || text.size() > static_cast<std::size_t>(INT32_MAX / 2))
        return UpperCase(text);
    // The 16 spare bytes absorb a little growth from upper-casing, so most texts finish in the
    // first pass.
    std::string result(text.size() + 16, '\0');
    const auto length = static_cast<int32_t>(text.size());
    for (int attempt = 0; attempt < 2; ++attempt) {
        status = U_ZERO_ERROR;
        const int32_t needed = ucasemap_utf8ToUpper(map.get(), result.data(), static_cast<int32_t>(result.size()),
                                                    text.data(), length, &status);
        // On overflow `needed` is the full result length, so the buffer is resized to exactly that
        // and the second pass should fit; if it still does not, the loop ends and UpperCase is
        // used.
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            result.assign(static_cast<std::size_t>(needed), '\0');
            continue;
        }
        if (U_FAILURE(status))
            return UpperCase(text);
        result.resize(static_cast<std::size_t>(needed));
        return result;
    }
    return UpperCase(text);
}

} // namespace lark::rtl
