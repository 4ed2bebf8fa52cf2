/*
 * Exercises TBcd and its conversions to and from Currency, text and double, plus the TSQLTimeStamp
 * conversions. Most checks build a value through one conversion and read it back through another,
 * so either direction can fail them. Currency conversions report values that do not fit by
 * returning false rather than throwing. Malformed or oversized text throws EConvertError. A locale
 * test shows that doubles convert the same way under a decimal-comma locale.
 */
#include "platform/db/Bcd.h"
#include "platform/rtl/SysUtils.h"
#include "tests/platform/db/ScopedLocale.h"

#include <gtest/gtest.h>

#include <limits>

namespace lark::db {
namespace {

TEST(Bcd, CurrencyRoundTripsThroughTBcd)
{
    // Both int64 extremes are included, so the round trip must carry every digit of the scaled
    // value; Currency holds the amount times 10000, so 123400 is 12.34.
    const std::int64_t values[] = {0, 1, -1, 123400, -98765432, 9999999999, std::numeric_limits<std::int64_t>::max(),
                                   std::numeric_limits<std::int64_t>::min()};
    for (const std::int64_t scaled : values) {
        SCOPED_TRACE(scaled);
        TBcd bcd;
        ASSERT_TRUE(CurrToBCD(rtl::Currency{scaled}, bcd));
        // With no precision arguments, every value here comes back with 32 digits and 4 places,
        // whatever its size or sign.
        EXPECT_EQ(bcd.Precision, 32);
        EXPECT_EQ(bcd.Places(), 4);
        EXPECT_EQ(bcd.IsNegative(), scaled < 0);
        rtl::Currency back;
        ASSERT_TRUE(BCDToCurr(bcd, back));
        EXPECT_EQ(back.Scaled, scaled);
    }
}

TEST(Bcd, ConversionsReportWhatDoesNotFit)
{
    TBcd bcd;
    EXPECT_FALSE(CurrToBCD(rtl::Currency{1234567}, bcd, 4, 2)); // 123.4567 needs 3 integer digits of 2
    // Precision 5 with 2 places leaves 3 integer digits, enough for 123; the dropped 67 rounds the
    // last kept place up.
    ASSERT_TRUE(CurrToBCD(rtl::Currency{1234567}, bcd, 5, 2));
    EXPECT_EQ(BcdToStr(bcd), "123.46"); // rounded half away from zero
    rtl::Currency value;
    EXPECT_FALSE(BCDToCurr(StrToBcd("1000000000000000"), value)); // beyond the currency range
    // -0.00005 is half a unit of the fourth place, so it rounds away from zero to scaled -1 rather
    // than to 0.
    EXPECT_TRUE(BCDToCurr(StrToBcd("-0.00005"), value));
    EXPECT_EQ(value.Scaled, -1);
    TBcd malformed;
    // A hand-built value: BCDToCurr must report a digit above 9, and then an oversized precision,
    // by returning false.
    malformed.Precision = 2;
    malformed.Fraction[0] = 0xA1; // a digit above 9
    EXPECT_FALSE(BCDToCurr(malformed, value));
    malformed.Precision = 70;
    EXPECT_FALSE(BCDToCurr(malformed, value));
}

TEST(Bcd, TextKeepsItsPlacesAndRejectsNonNumbers)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"12.3400", "12.3400"}, {"-007.5", "-7.5"}, {"-0.0", "0.0"}, {".5", "0.5"}, {"42", "42"}};
    for (const auto& c : cases)
        EXPECT_EQ(BcdToStr(StrToBcd(c.in)), c.out) << c.in;
    for (const char* bad : {"", "-", "1.2.3", "12a", "1e5"})
        EXPECT_THROW(StrToBcd(bad), rtl::EConvertError) << bad;
    // Too many digits for a TBcd are refused rather than truncated.
    EXPECT_THROW(StrToBcd(std::string(65, '9')), rtl::EConvertError);
}

TEST(Bcd, CompareIsNumericWhateverTheForm)
{
    // The comparison looks only at numeric value, so trailing zeros do not matter, and it returns
    // -1, 0 or 1.
    EXPECT_EQ(BcdCompare(StrToBcd("1.50"), StrToBcd("1.5")), 0);
    EXPECT_EQ(BcdCompare(StrToBcd("-2"), StrToBcd("1")), -1);
    // For negatives, order reverses by magnitude: -2 is above -10.
    EXPECT_EQ(BcdCompare(StrToBcd("-2"), StrToBcd("-10")), 1);
    EXPECT_EQ(BcdCompare(StrToBcd("0.001"), StrToBcd("0")), 1);
    EXPECT_EQ(BcdToStr(DoubleToBcd(-1234.5)), "-1234.5");
    EXPECT_EQ(BcdToStr(DoubleToBcd(0.001)), "0.001");
    EXPECT_DOUBLE_EQ(BcdToDouble(StrToBcd("2.25")), 2.25);
    EXPECT_THROW(DoubleToBcd(std::numeric_limits<double>::infinity()), rtl::EConvertError);
}

TEST(Bcd, DoublesConvertTheSameUnderADecimalCommaLocale)
{
    const lark::testing::ScopedLocale german(lark::testing::kGermanLocale);
    LARK_REQUIRE_LOCALE(german, lark::testing::kGermanLocale);
    // Values needing full double precision or a tiny exponent must round trip exactly, so no digit
    // can be lost or misread under the comma locale.
    for (const double value : {0.25, -1234.5, 0.1 + 0.2, 123456789.125, 1e-20}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(BcdToDouble(DoubleToBcd(value)), value);
    }
    EXPECT_EQ(BcdToStr(DoubleToBcd(0.25)), "0.25");
    // The text keeps enough digits to read back exactly, and it uses a point whatever the locale.
    EXPECT_EQ(BcdToStr(DoubleToBcd(0.1 + 0.2)), "0.30000000000000004");
    EXPECT_EQ(BcdToDouble(StrToBcd("-2.5")), -2.5);
}

TEST(SQLTimeStamp, ConvertsToAndFromDateTimes)
{
    const rtl::TDateTime moment = rtl::EncodeDate(2024, 2, 29) + rtl::EncodeTime(23, 59, 58, 123);
    const TSQLTimeStamp stamp = DateTimeToSQLTimeStamp(moment);
    EXPECT_EQ(stamp, (TSQLTimeStamp{2024, 2, 29, 23, 59, 58, 123}));
    EXPECT_NEAR(SQLTimeStampToDateTime(stamp), moment, 1e-9);
    // A zero-initialised stamp maps to 0.0 instead of failing, while month 13 throws.
    EXPECT_EQ(SQLTimeStampToDateTime(TSQLTimeStamp{}), 0.0);
    EXPECT_THROW(SQLTimeStampToDateTime(TSQLTimeStamp{2024, 13, 1, 0, 0, 0, 0}), rtl::EConvertError);
    // A null variant gives the empty stamp; a string variant is parsed in DateTimeToStr's own
    // format, so that text round trips.
    EXPECT_EQ(VarToSQLTimeStamp(rtl::Variant::Null()), TSQLTimeStamp{});
    EXPECT_EQ(VarToSQLTimeStamp(rtl::Variant::FromDateTime(moment)), stamp);
    const std::string text = rtl::DateTimeToStr(rtl::EncodeDate(2001, 5, 6));
    EXPECT_EQ(VarToSQLTimeStamp(rtl::Variant(text)), (TSQLTimeStamp{2001, 5, 6, 0, 0, 0, 0}));
}

} // namespace
} // namespace lark::db
