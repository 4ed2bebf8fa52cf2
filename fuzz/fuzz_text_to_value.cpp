// Text typed into a grid cell or read from a stream is turned into numbers and
// dates: every text either converts or is refused, and a converted date-time
// reads back the same.
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/Variant.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace lark::rtl;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const TFormatSettings& settings = DefaultFormatSettings();

    double number = 0;
    TryStrToFloat(text, number, settings);

    TDateTime moment = 0;
    if (TryStrToDateTime(text, moment, settings)) {
        TDateTime again = 0;
        if (!TryStrToDateTime(DateTimeToStr(moment, settings), again, settings) || std::fabs(again - moment) > 1.0 / 86400)
            std::abort();
    }

    for (const TVarType type : {varInteger, varInt64, varDouble, varCurrency, varDate, varBoolean, varOleStr}) {
        try {
            Variant(text).CastTo(type);
        } catch (const Exception&) {
        }
    }
    return 0;
}
