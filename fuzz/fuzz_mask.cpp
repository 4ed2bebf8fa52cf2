// Masks come from filter texts: any mask either builds or raises the mask
// error, and matching never fails.
#include "platform/rtl/Mask.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\n');
    const std::string_view mask = input.substr(0, split);
    const std::string_view text = split == std::string_view::npos ? std::string_view{} : input.substr(split + 1);
    try {
        lark::rtl::TMask(mask).Matches(text);
    } catch (const lark::rtl::EMaskException&) {
    }
    return 0;
}
