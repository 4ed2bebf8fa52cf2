#pragma once
// TBcd: an exact decimal number of up to 64 digits, the record-buffer form of
// ftBCD and ftFMTBcd values; TSQLTimeStamp: the record-buffer form of
// ftTimeStamp and ftOraTimeStamp values.
//
// TBcd byte layout (34 bytes, no padding):
//   OFFSET SIZE DESCRIPTION
//   0      1    Precision: number of digits held (1..64; 0 means the value 0)
//   1      1    SignSpecialPlaces: bit 7 sign (1 = negative), bit 6 special
//                (unused, 0), bits 0..5 the number of digits after the point
//   2      32   Fraction: the digits, most significant first, two per byte
//                (high nibble first); digits beyond Precision are 0
//
// TSQLTimeStamp byte layout (16 bytes, little-endian fields):
//   0 Year (int16), 2 Month, 4 Day, 6 Hour, 8 Minute, 10 Second (uint16 each),
//   12 Fractions (uint32, milliseconds)

#include "platform/rtl/SysUtils.h"
#include "platform/rtl/Types.h"
#include "platform/rtl/Variant.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace lark::db {

struct TBcd {
    std::uint8_t Precision = 0;
    std::uint8_t SignSpecialPlaces = 0;
    std::uint8_t Fraction[32] = {};

    bool IsNegative() const { return (SignSpecialPlaces & 0x80) != 0; }
    int Places() const { return SignSpecialPlaces & 0x3F; }
};
static_assert(sizeof(TBcd) == 34, "TBcd is the 34-byte record-buffer form");

// Currency (scaled by 10000) to TBcd with `precision` digits of which
// `decimals` follow the point. Returns false when the value needs more
// integer digits than precision - decimals allows, or decimals exceed 4
// places it cannot hold exactly (digits beyond 4 places are 0).
bool CurrToBCD(rtl::Currency value, TBcd& bcd, int precision = 32, int decimals = 4);
// TBcd to Currency. Returns false when the value lies outside the currency
// range or the TBcd is malformed (precision above 64, places above precision,
// a digit above 9); digits beyond 4 places are rounded half away from zero.
bool BCDToCurr(const TBcd& bcd, rtl::Currency& value);

// Decimal text ("-12.3400" keeps its places) and back. StrToBcd accepts an
// optional sign, digits and one '.', at most 64 digits; anything else raises
// EConvertError.
std::string BcdToStr(const TBcd& bcd);
TBcd StrToBcd(std::string_view text);
bool TryStrToBcd(std::string_view text, TBcd& bcd);
double BcdToDouble(const TBcd& bcd);
// The shortest decimal that reads back as the same double (at most 17
// significant digits); EConvertError for infinities, NaN and values needing
// more than 64 digits.
TBcd DoubleToBcd(double value);
// Numeric comparison (-1, 0, 1), independent of precision and places.
int BcdCompare(const TBcd& a, const TBcd& b);

using rtl::DateTimeToSQLTimeStamp;
using rtl::SQLTimeStampToDateTime;
using rtl::TSQLTimeStamp;
// Numbers and dates are taken as date-times, text is read with StrToDateTime;
// Null and Unassigned give the all-zero stamp.
TSQLTimeStamp VarToSQLTimeStamp(const rtl::Variant& value);

} // namespace lark::db
