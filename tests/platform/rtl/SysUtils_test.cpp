/*
 * Checks the text and conversion helpers: Format directives and their errors, trimming and case
 * helpers, UTF-8 and UTF-16 conversion, integer and real parsing, currency text and rounding, and
 * date-time encoding, decoding, formatting and parsing. Most cases pass explicit TFormatSettings,
 * the default US-English one or the German one built below, so results don't depend on the
 * machine's locale. Table-driven tests stream the failing entry into the assertion message.
 */
#include "platform/rtl/SysUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace lark::rtl;

namespace {

// US-English conventions, whatever the machine's locale.
const TFormatSettings us{};

// Its short date format still uses slash, which stands for DateSeparator, so dates print as
// 05.03.2024.
TFormatSettings German()
{
    TFormatSettings s;
    s.DecimalSeparator = ',';
    s.ThousandSeparator = '.';
    s.DateSeparator = '.';
    s.ShortDateFormat = "dd/mm/yyyy";
    s.LongTimeFormat = "hh:nn:ss";
    s.ShortTimeFormat = "hh:nn";
    return s;
}

TEST(Format, Directives)
{
    // Width pads on the left unless a minus flag is given; precision pads an integer with zeros (7
    // becomes 007) and truncates a string; hex is uppercase; plain %f shows two decimals; German
    // settings swap the decimal separator, and %e gives fifteen significant digits and a signed
    // three-digit exponent.
    const struct {
        std::string actual;
        const char* expected;
    } cases[] = {
        {FormatV("%d|%5d|%-5d|%.3d", std::initializer_list<FormatArg>{-4, 42, 42, 7}, us), "-4|   42|42   |007"},
        {FormatV("%u %x %.4x", std::initializer_list<FormatArg>{3u, 255, 10}, us), "3 FF 000A"},
        {FormatV("'%s' %.2s %3s", std::initializer_list<FormatArg>{"abc", "abc", "a"}, us), "'abc' ab   a"},
        {FormatV("%f %.3f %g %%", std::initializer_list<FormatArg>{1.005, 2.0, 0.5}, us), "1.00 2.000 0.5 %"},
        {FormatV("%.1f %e", std::initializer_list<FormatArg>{2.25, 12345.0}, German()), "2,2 1,23450000000000E+004"},
        {FormatV("no directives", {}, us), "no directives"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.actual, c.expected);
    EXPECT_EQ(Format("'%s' is an invalid mask at (%d)", "a[", 3), "'a[' is an invalid mask at (3)");
}

TEST(Format, IndexesStarsGroupedNumbersMoneyAndPointers)
{
    const TFormatSettings us;
    TFormatSettings euro = German();
    euro.CurrencyString = "EUR";
    euro.CurrencyFormat = 3;
    euro.NegCurrFormat = 8;
    const int* pointer = reinterpret_cast<const int*>(0xABCD);
    // %1:s and %0:s pick by index and the plain %s after them continues after index 0, giving b;
    // stars take width and precision from the arguments in order, so 4 pads 7, and 6 and 1 shape
    // 2.25 as a left-aligned 2.2; %n groups thousands; %m takes a Currency or a double, US
    // negatives in parentheses; %p prints sixteen hex digits.
    const struct {
        std::string actual;
        const char* expected;
    } cases[] = {
        {FormatV("%1:s %0:s %s", std::initializer_list<FormatArg>{"a", "b"}, us), "b a b"},
        {FormatV("%*d|%-*.*f", std::initializer_list<FormatArg>{4, 7, 6, 1, 2.25}, us), "   7|2.2   "},
        {FormatV("%n %.0n %n", std::initializer_list<FormatArg>{1234567.891, -1234.5, 12.0}, us), "1,234,567.89 -1,234 12.00"},
        {FormatV("%n", std::initializer_list<FormatArg>{1234.5}, euro), "1.234,50"},
        {FormatV("%m %m", std::initializer_list<FormatArg>{Currency{12345000}, -0.5}, us), "$1,234.50 ($0.50)"},
        {FormatV("%m %m", std::initializer_list<FormatArg>{1234.5, -2.0}, euro), "1.234,50 EUR -2,00 EUR"},
        {FormatV("%p", std::initializer_list<FormatArg>{static_cast<const void*>(pointer)}, us), "000000000000ABCD"},
        {FormatV("%s/%5s", std::initializer_list<FormatArg>{true, false}, us), "True/False"},
        {FormatV("%f %.2e", std::initializer_list<FormatArg>{Currency{15000}, Currency{-15000}}, us), "1.50 -1.5E+000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.actual, c.expected);
    // Index 2 with one argument, a star whose argument isn't an integer, a boolean for %d and an
    // integer for %p all raise EConvertError.
    EXPECT_THROW(Format("%2:d", 1), EConvertError);
    EXPECT_THROW(Format("%*d", "x", 1), EConvertError);
    EXPECT_THROW(Format("%d", true), EConvertError);
    EXPECT_THROW(Format("%p", 1), EConvertError);
}

TEST(Format, MismatchedDirectivesRaise)
{
    // Types and counts must match the directives; an unknown letter or a lone trailing percent
    // sign is also an error.
    EXPECT_THROW(Format("%d", "text"), EConvertError);
    EXPECT_THROW(Format("%s", 1), EConvertError);
    EXPECT_THROW(Format("%d %d", 1), EConvertError);
    EXPECT_THROW(Format("%q", 1), EConvertError);
    EXPECT_THROW(Format("100%"), EConvertError);
    try {
        Format("%d", 1.5);
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "Format '%d' invalid or incompatible with argument");
    }
}

TEST(TextHelpers, TrimCaseAndOrdinalCompare)
{
    // Trim removes control characters such as \x01 along with blanks, tabs and line breaks at both
    // ends, but not inside.
    EXPECT_EQ(Trim(" \t\r\nab c\x01 "), "ab c");
    EXPECT_EQ(TrimLeft("  a "), "a ");
    EXPECT_EQ(TrimRight("  a "), "  a");
    EXPECT_EQ(UpperCase("\u00e4bc"), "\u00e4BC"); // only a to z change
    EXPECT_EQ(LowerCase("\u00c4BC"), "\u00c4bc");
    // CompareText ignores case, so a comes before B, while CompareStr compares bytes, where a (97)
    // is above B (66); a proper prefix sorts first.
    EXPECT_LT(CompareText("a", "B"), 0);
    EXPECT_GT(CompareStr("a", "B"), 0);
    EXPECT_LT(CompareStr("ab", "abc"), 0);
    EXPECT_TRUE(SameText("Hello", "hELLO"));
    EXPECT_FALSE(SameText("Hello", "Hell"));
}

TEST(TextHelpers, Utf8AndUtf16RoundTrip)
{
    const std::string text = "a\u00e4\u20ac\U0001F600";
    EXPECT_EQ(Utf8ToUtf16(text), u"a\u00e4\u20ac\U0001F600");
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(text)), text);
    // Each invalid byte becomes U+FFFD, and so does an unpaired surrogate going the other way.
    EXPECT_EQ(Utf8ToUtf16("a\xff" "b"), u"a\uFFFDb");
    EXPECT_EQ(Utf8ToUtf16("\xc0\xaf"), u"\uFFFD\uFFFD"); // overlong form is rejected
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\uFFFD");
}

TEST(Integers, ParseAndReject)
{
    // Surrounding blanks are allowed, as are the hex prefixes $ and 0x ($1F is 31); the range is
    // exact, so each type's minimum parses while one past its maximum fails.
    EXPECT_EQ(StrToInt(" 42 "), 42);
    EXPECT_EQ(StrToInt("-2147483648"), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(StrToInt("$1F"), 31);
    EXPECT_EQ(StrToInt64("0x10"), 16);
    EXPECT_EQ(StrToInt64("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(StrToIntDef("x", 7), 7);
    for (const char* bad : {"", "12a", "2147483648", "9223372036854775808", "1.5", "- 1", "$"})
        EXPECT_THROW(StrToInt(bad), EConvertError) << bad;
    try {
        StrToInt("abc");
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "'abc' is not a valid integer value");
    }
    EXPECT_EQ(IntToStr(-12), "-12");
    // IntToHex pads to the requested digit count with uppercase letters.
    EXPECT_EQ(IntToHex(255, 4), "00FF");
}

TEST(Reals, FloatToStrGeneralForm)
{
    // FloatToStr keeps fifteen significant digits, which turns 0.1 + 0.2 into 0.3; it switches to
    // exponent form from 1E15 upward and below 0.0001, with no padding or plus sign in the
    // exponent.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0, "0"},
        {1.5, "1.5"},
        {-0.25, "-0.25"},
        {100, "100"},
        {0.1 + 0.2, "0.3"}, // fifteen significant digits
        {123456789012345.0, "123456789012345"},
        {1e15, "1E15"},
        {1.5e20, "1.5E20"},
        {0.0001, "0.0001"},
        {0.00001, "1E-5"},
        {-2.5e-10, "-2.5E-10"},
        {std::numeric_limits<double>::infinity(), "INF"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FloatToStr(c.value, us), c.text) << c.text;
    EXPECT_EQ(FloatToStr(1.5, German()), "1,5");
}

TEST(Reals, StrToFloatHonoursTheSeparator)
{
    EXPECT_DOUBLE_EQ(StrToFloat(" 1.5 ", us), 1.5);
    EXPECT_DOUBLE_EQ(StrToFloat("-2e3", us), -2000);
    EXPECT_DOUBLE_EQ(StrToFloat("+.5", us), 0.5);
    EXPECT_DOUBLE_EQ(StrToFloat("1,5", German()), 1.5);
    // Only the settings' own decimal separator is accepted, so 1,5 fails under US settings;
    // trailing junk, a missing exponent digit and an out-of-range exponent all fail.
    for (const char* bad : {"", "1,5", "1.5.", "e5", "1e", "1e400", "abc", "1 2"})
        EXPECT_THROW(StrToFloat(bad, us), EConvertError) << bad;
    EXPECT_THROW(StrToFloat("1.5", German()), EConvertError);
    double value = 0;
    EXPECT_FALSE(TryStrToFloat("x", value, us));
    // EXPECT_DOUBLE_EQ accepts up to four units in the last place, so the round trip through
    // fifteen printed digits only has to land within that margin.
    for (double v : {0.1, 123.456, 6.02214076e23, -1e-300, 4.9e-324})
        EXPECT_DOUBLE_EQ(StrToFloat(FloatToStr(v, us), us), v);
}

TEST(Reals, CurrencyTextAndRounding)
{
    // Scaled counts ten-thousandths, so 123450 prints as 12.345, -5 as -0.0005 and 70000 as 7,
    // trailing zeros dropped.
    EXPECT_EQ(CurrToStr(Currency{123450}, us), "12.345");
    EXPECT_EQ(CurrToStr(Currency{-5}, us), "-0.0005");
    EXPECT_EQ(CurrToStr(Currency{70000}, us), "7");
    // -0.00005 is -0.5 of a unit, which rounds to -1; 1e20 is out of range and throws ERangeError.
    EXPECT_EQ(Currency::FromDouble(-0.00005).Scaled, -1); // half away from zero
    EXPECT_THROW(Currency::FromDouble(1e20), ERangeError);
    // Sixteen digits: the double of an amount gives that amount back.
    for (std::int64_t scaled : {9007199254740991LL, -9007199254740991LL, 9007199254740983LL, 1234567890123457LL})
        EXPECT_EQ(Currency::FromDouble(Currency{scaled}.ToDouble()).Scaled, scaled);
}

TEST(Dates, EncodeDecodeAndEpoch)
{
    // Values count whole days from day 0, and the fraction is the time of day, noon being 0.5.
    EXPECT_EQ(EncodeDate(1899, 12, 30), 0);
    EXPECT_EQ(EncodeDate(1900, 1, 1), 2);
    EXPECT_EQ(EncodeDate(2000, 2, 29), 36585);
    EXPECT_DOUBLE_EQ(EncodeTime(12, 0, 0, 0), 0.5);
    // Dates from year 1 to 9999, including one before day 0, decode back to the same serial.
    for (TDateTime d :
        { EncodeDate(1, 1, 1), EncodeDate(1899, 12, 29), EncodeDate(2024, 12, 31), EncodeDate(9999, 12, 31) }) {
        int y = 0, m = 0, day = 0;
        DecodeDate(d, y, m, day);
        EXPECT_EQ(EncodeDate(y, m, day), d);
    }
    int h = 0, n = 0, s = 0, ms = 0;
    DecodeTime(EncodeDate(2024, 1, 1) + EncodeTime(23, 59, 58, 999), h, n, s, ms);
    EXPECT_EQ((std::array{h, n, s, ms}), (std::array{23, 59, 58, 999}));
    // A negative date-time counts its time of day forward from midnight.
    int y = 0, m = 0, d = 0;
    // For -1.25 the day is -1, the one before day 0, and the 0.25 gives 6 hours.
    DecodeDate(-1.25, y, m, d);
    DecodeTime(-1.25, h, n, s, ms);
    EXPECT_EQ((std::array{y, m, d, h}), (std::array{1899, 12, 29, 6}));
    EXPECT_THROW(EncodeDate(2023, 2, 29), EConvertError);
    EXPECT_THROW(EncodeDate(0, 1, 1), EConvertError);
    EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
}

TEST(Dates, TimeStampsRoundTrip)
{
    const TDateTime moment = EncodeDate(2024, 3, 5) + EncodeTime(13, 4, 5, 678);
    const TTimeStamp stamp = DateTimeToTimeStamp(moment);
    // Date counts days with year 1 starting at day 1, and Time is milliseconds since midnight: 13
    // h 4 min 5.678 s is 46800000 + 240000 + 5000 + 678 = 47045678.
    EXPECT_EQ(stamp.Date, 738950);
    EXPECT_EQ(stamp.Time, 47045678);
    EXPECT_DOUBLE_EQ(TimeStampToDateTime(stamp), moment);
    const std::int64_t ms = TimeStampToMSecs(stamp);
    EXPECT_EQ(ms, std::int64_t{738950} * MSecsPerDay + 47045678);
    const TTimeStamp back = MSecsToTimeStamp(ms);
    EXPECT_EQ(back.Date, stamp.Date);
    EXPECT_EQ(back.Time, stamp.Time);
    EXPECT_EQ(DateTimeToTimeStamp(EncodeDate(1, 1, 1)).Date, 1);
    // A stamp with Date 0 and negative milliseconds are both rejected with EConvertError.
    EXPECT_THROW(TimeStampToDateTime(TTimeStamp{0, 0}), EConvertError);
    EXPECT_THROW(MSecsToTimeStamp(-5), EConvertError);
}

TEST(Dates, TextRoundTripsUnderEachSetting)
{
    const TDateTime withTime = EncodeDate(2024, 3, 5) + EncodeTime(13, 4, 5, 0);
    const TDateTime midnight = EncodeDate(1999, 12, 31);
    // The time part is left out at midnight, and US settings print hours 1 to 12 with AM or PM.
    EXPECT_EQ(DateTimeToStr(withTime, us), "3/5/2024 1:04:05 PM");
    EXPECT_EQ(DateTimeToStr(midnight, us), "12/31/1999");
    EXPECT_EQ(DateTimeToStr(withTime, German()), "05.03.2024 13:04:05");
    for (const TFormatSettings& settings : {us, German()}) {
        // Values before day 0 and one with a time of 0.75 also read back from their text under
        // both settings.
        for (TDateTime value : {withTime, midnight, EncodeDate(1, 1, 1), EncodeDate(1850, 6, 1) + 0.75}) {
            const std::string text = DateTimeToStr(value, settings);
            EXPECT_DOUBLE_EQ(StrToDateTime(text, settings), value) << text;
        }
    }
    // The overloads without settings read what they write.
    EXPECT_DOUBLE_EQ(StrToDateTime(DateTimeToStr(withTime)), withTime);
}

TEST(Dates, ReadingFollowsTheShortFormats)
{
    // Fields are read in ShortDateFormat's order, and single digits are accepted where the format
    // has two.
    EXPECT_EQ(StrToDate("5.3.2024", German()), EncodeDate(2024, 3, 5));
    TFormatSettings iso;
    iso.DateSeparator = '-';
    iso.ShortDateFormat = "yyyy/mm/dd";
    EXPECT_EQ(StrToDate("2024-03-05", iso), EncodeDate(2024, 3, 5));
    // ddddd stands for the short date, printed with the settings' DateSeparator.
    EXPECT_EQ(FormatDateTime("ddddd", EncodeDate(2024, 3, 5), iso), "2024-03-05");
    EXPECT_DOUBLE_EQ(StrToTime("13:04", us), EncodeTime(13, 4, 0, 0));
    // 12 AM is hour 0, the AM/PM suffix matches regardless of case, and .5 seconds reads as 500
    // milliseconds.
    EXPECT_DOUBLE_EQ(StrToTime("12:30 AM", us), EncodeTime(0, 30, 0, 0));
    EXPECT_DOUBLE_EQ(StrToTime("1:02:03.5 pm", us), EncodeTime(13, 2, 3, 500));
    // Text with only a time yields a value whose date part is zero.
    EXPECT_DOUBLE_EQ(StrToDateTime("13:04:05", us), EncodeTime(13, 4, 5, 0));
    int y = 0, m = 0, d = 0;
    DecodeDate(Now(), y, m, d);
    const int windowStart = y - 50;
    int year = 0;
    // A two-digit year is placed within the hundred years starting fifty years before the current
    // one, keeping its last two digits.
    DecodeDate(StrToDate("1/2/30", us), year, m, d);
    EXPECT_GE(year, windowStart);
    EXPECT_LT(year, windowStart + 100);
    EXPECT_EQ(year % 100, 30);
}

TEST(Dates, BadTextRaisesNamingTheValue)
{
    const struct {
        const char* text;
        const char* kind;
    } cases[] = {
        {"2/30/2024", "date"}, {"13/1/2024", "date"}, {"1/2/2024 x", "date"}, {"", "date"},
        {"25:00", "time"},     {"13:00 PM", "time"},  {"12:60", "time"},
    };
    // Each bad text must raise EConvertError whose message quotes it and names date or time: a day
    // past the month's end, month 13, trailing text, empty input, hour 25, 13 with PM and minute
    // 60.
    for (const auto& c : cases) {
        const std::string kind = c.kind;
        try {
            if (kind == "date")
                StrToDate(c.text, us);
            else
                StrToTime(c.text, us);
            ADD_FAILURE() << c.text;
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message(), "'" + std::string(c.text) + "' is not a valid " + kind);
        }
    }
    EXPECT_THROW(StrToDateTime("1/2/2024 25:00", us), EConvertError);
    EXPECT_THROW(StrToDateTime("tomorrow", us), EConvertError);
}

TEST(Dates, FormatTokens)
{
    const TDateTime value = EncodeDate(2024, 3, 5) + EncodeTime(9, 7, 3, 45);
    const struct {
        const char* format;
        const char* text;
    } cases[] = {
        {"yyyy-mm-dd hh:nn:ss.zzz", "2024-03-05 09:07:03.045"},
        {"d/m/yy", "5/3/24"},
        {"h:mm", "9:07"}, // m after h is minutes
        {"hh:nn am/pm", "09:07 am"},
        {"ddd, mmm d", "Tue, Mar 5"},
        {"dddd mmmm", "Tuesday March"},
        {"'at' h\"h\"", "at 9h"},
        {"t", "9:07 AM"},
        {"c", "3/5/2024 9:07:03 AM"},
    };
    // Quoted text in either quote kind is copied literally; t gives the short time, and c the
    // short date followed by the long time.
    for (const auto& c : cases)
        EXPECT_EQ(FormatDateTime(c.format, value, us), c.text) << c.format;
}

} // namespace

TEST(SysUtilsText, AnsiUpperCaseChangesEveryLetter)
{
    // AnsiUpperCase raises letters beyond a to z as well, and leaves digits and punctuation alone.
    EXPECT_EQ(AnsiUpperCase("\xC3\xA4" "b-z1"), "\xC3\x84" "B-Z1"); // äb-z1
    EXPECT_EQ(UpperCase("\xC3\xA4" "b"), "\xC3\xA4" "B");          // only a to z
    EXPECT_EQ(AnsiUpperCase(""), "");
}
