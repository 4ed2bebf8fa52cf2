/*
 * Calls CompareFields directly on raw byte images of field values and checks only the sign of its
 * result, plus the in-out fullCompare flag where a row asks for it. Helpers build each image: Of
 * copies a value's bytes, Z and Wide add a terminating zero, Extended keeps ten bytes, and Bcd and
 * Stamp go through the platform's BCD and time-stamp types. One table covers the rule for each
 * field type, and two short tests cover a locale the comparer refuses and text that ends before
 * its byte count.
 */
#include "engine/core/Errors.h"
#include "engine/index/FieldList.h"
#include "platform/db/Bcd.h"
#include "platform/rtl/SysUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace lark::engine {
namespace {

using Bytes = std::vector<std::uint8_t>;

template <typename T>
Bytes Of(T value)
{
    // Copies the value's object representation in host byte order, so Of<std::int16_t>(-1) is two
    // bytes and the byte count the loop passes follows the type.
    Bytes bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}
// Plain bytes with no terminator, used for the memo row, whose length comes from the byte count
// alone.
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }
Bytes Wide(const std::string& text)
{
    std::u16string wide = rtl::Utf8ToUtf16(text);
    // One extra zero code unit is allocated and left zero: Wide("a") is 2 * (1 + 1) = 4 bytes,
    // which is why the locale test passes 4 as both byte counts.
    Bytes bytes(2 * (wide.size() + 1), 0);
    std::memcpy(bytes.data(), wide.data(), 2 * wide.size());
    return bytes;
}
Bytes Extended(long double value)
{
    // The ftExtended image is exactly ten bytes, taken from the front of the long double's
    // representation.
    Bytes bytes(10);
    std::memcpy(bytes.data(), &value, 10);
    return bytes;
}
// Encodes the decimal text through db::StrToBcd and returns the bytes of the result, so every BCD
// image has the same size.
Bytes Bcd(const std::string& text) { return Of(db::StrToBcd(text)); }
Bytes Stamp(int year, int month, int day, std::uint32_t fractions = 0)
{
    // Only Year, Month, Day and Fractions are set, so Stamp(2020, 1, 1, 5) and Stamp(2020, 1, 1,
    // 6) differ in Fractions alone.
    db::TSQLTimeStamp stamp;
    stamp.Year = static_cast<std::int16_t>(year);
    stamp.Month = static_cast<std::uint16_t>(month);
    stamp.Day = static_cast<std::uint16_t>(day);
    stamp.Fractions = fractions;
    return Of(stamp);
}

constexpr int English = 0x0409;

// One row of the type table: expected is the sign CompareFields must give, arrivingFullCompare is
// the flag's value going into the call, and fullCompare, when set, is the value the call must
// leave in it.
struct Case {
    const char* name;
    db::TFieldType type;
    Bytes key;
    Bytes value;
    TqelifoOptions options;
    int expected; // the sign
    std::optional<bool> fullCompare = std::nullopt;
    bool arrivingFullCompare = true;
};

// Keeps only the direction of a result, since rows assert a sign and not a magnitude: Sign(-37) is
// 0 - 1 = -1.
int Sign(int value) { return (value > 0) - (value < 0); }

// Texts are passed with their terminating zero, as record slots hold them.
Bytes Z(const std::string& text)
{
    Bytes bytes(text.begin(), text.end());
    // The zero belongs to the image, so Z("ab") is three bytes and the byte count passed with it
    // includes the terminator.
    bytes.push_back(0);
    return bytes;
}

TEST(CompareFields, ComparesEachTypeByItsRule)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const TqelifoOptions none;
    // In byte order 'a' is 0x61 and 'B' 0x42, so the first row ranks a above B under ordinal,
    // while the locale row ranks it below.
    const TqelifoOptions ordinal{mtifoIgnoreLocale};
    // The bytes rows read images as little-endian 32-bit words: {1,0,0,0} is 1 and {0,1,0,0} is
    // 256, so the key is below although its first byte is larger.
    const std::vector<Case> cases = {
        // 8-bit text
        {"ordinal a above B", db::ftString, Z("a"), Z("B"), ordinal, 1},
        {"ordinal case-free a below B", db::ftString, Z("a"), Z("B"), {mtifoIgnoreLocale, mtifoCaseInsensitive}, -1},
        {"locale a below B", db::ftString, Z("a"), Z("B"), none, -1},
        {"locale case-free A equals a", db::ftString, Z("A"), Z("a"), {mtifoCaseInsensitive}, 0},
        {"locale case matters", db::ftString, Z("A"), Z("a"), none, 1},
        {"partial key matches a longer value", db::ftString, Z("Sm"), Z("Smith"), {mtifoPartial, mtifoIgnoreLocale}, 0,
         false},
        {"partial longer key above", db::ftString, Z("ABC"), Z("AB"), {mtifoPartial}, 1, false},
        {"partial same length is full", db::ftString, Z("AB"), Z("AB"), {mtifoPartial}, 0, true},
        {"partial cut keeps characters whole", db::ftString, Z("a"), Z("\xC3\xA9x"), {mtifoPartial, mtifoIgnoreLocale},
         -1, false},
        {"without partial a prefix is below", db::ftString, Z("Sm"), Z("Smith"), ordinal, -1, true},
        {"ignore symbols", db::ftString, Z("co-op"), Z("coop"), {mtifoIgnoreSymbols}, 0},
        {"ignore non-spacing", db::ftString, Z("caf\xC3\xA9"), Z("cafe"), {mtifoIgnoreNonSpace}, 0},
        {"ignore width", db::ftString, Z("\xEF\xBC\xA1\xEF\xBC\xA2"), Z("AB"), {mtifoIgnoreWidth}, 0},
        {"ignore kana type", db::ftString, Z("\xE3\x81\x8B"), Z("\xE3\x82\xAB"), {mtifoIgnoreKanatype}, 0},
        {"memo compares as text", db::ftMemo, Text("b"), Text("a"), ordinal, 1},
        {"descending text", db::ftString, Z("a"), Z("b"), {mtifoIgnoreLocale, mtifoDescending}, 1},
        // wide text
        {"wide ordered by collation", db::ftWideString, Wide("b"), Wide("a"), none, 1},
        {"wide ignore-locale still collates", db::ftWideString, Wide("a"), Wide("B"), ordinal, -1},
        {"wide case-free", db::ftWideString, Wide("A"), Wide("a"), {mtifoCaseInsensitive}, 0},
        {"wide partial", db::ftWideString, Wide("Sm"), Wide("Smith"), {mtifoPartial}, 0, false},
        // integers
        {"smallint signed", db::ftSmallint, Of<std::int16_t>(-1), Of<std::int16_t>(1), none, -1},
        {"word unsigned", db::ftWord, Of<std::uint16_t>(65535), Of<std::uint16_t>(1), none, 1},
        {"integer signed", db::ftInteger, Of<std::int32_t>(-5), Of<std::int32_t>(3), none, -1},
        {"autoinc", db::ftAutoInc, Of<std::int32_t>(7), Of<std::int32_t>(7), none, 0},
        {"longword unsigned", db::ftLongWord, Of<std::uint32_t>(0xFFFFFFFFu), Of<std::uint32_t>(1), none, 1},
        {"largeint", db::ftLargeint, Of<std::int64_t>(-(1LL << 40)), Of<std::int64_t>(1), none, -1},
        {"date", db::ftDate, Of<std::int32_t>(730000), Of<std::int32_t>(730001), none, -1},
        {"descending integer", db::ftInteger, Of<std::int32_t>(1), Of<std::int32_t>(2), {mtifoDescending}, 1},
        {"booleans: any non-zero is true", db::ftBoolean, Of<std::int16_t>(2), Of<std::int16_t>(1), none, 0},
        {"false below true", db::ftBoolean, Of<std::int16_t>(0), Of<std::int16_t>(5), none, -1},
        // floats
        {"float", db::ftFloat, Of(1.5), Of(2.5), none, -1},
        {"NaN equals everything", db::ftFloat, Of(nan), Of(1.0), none, 0},
        {"currency", db::ftCurrency, Of(3.0), Of(2.0), none, 1},
        {"datetime", db::ftDateTime, Of(45000.5), Of(45000.25), none, 1},
        {"extended", db::ftExtended, Extended(1.0L), Extended(1.0L + 1e-18L), none, -1},
        // BCD and time stamps
        {"bcd", db::ftBCD, Bcd("1.5"), Bcd("2.25"), none, -1},
        {"fmtbcd", db::ftFMTBcd, Bcd("-3"), Bcd("-4"), none, 1},
        {"bcd outside currency range equals anything", db::ftBCD, Bcd("100000000000000000000"), Bcd("1"), none, 0},
        {"timestamp year", db::ftTimeStamp, Stamp(2020, 1, 1), Stamp(2019, 12, 31), none, 1},
        {"timestamp fractions", db::ftOraTimeStamp, Stamp(2020, 1, 1, 5), Stamp(2020, 1, 1, 6), none, -1},
        // bytes: little-endian words, not lexicographic
        {"bytes word order", db::ftBytes, Bytes{1, 0, 0, 0}, Bytes{0, 1, 0, 0}, none, -1},
        {"bytes tail by byte", db::ftBytes, Bytes{1, 2, 3, 4, 9}, Bytes{1, 2, 3, 4, 8}, none, 1},
        {"bytes longer key above", db::ftBlob, Bytes{1, 2}, Bytes{1}, none, 1},
        {"bytes cut when not a full compare", db::ftBytes, Bytes{1, 2}, Bytes{1}, none, 0, false, false},
        {"descending bytes", db::ftBytes, Bytes{1}, Bytes{2}, {mtifoDescending}, 1},
        // types that never order records
        {"varbytes never order", db::ftVarBytes, Bytes{1, 0, 5}, Bytes{1, 0, 6}, none, 0, false, false},
        {"adt never orders", db::ftADT, Bytes{}, Bytes{}, none, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The flag starts at the row's arrivingFullCompare and may be changed by the call;
        // starting false, {1,2} against {1} compares equal, while the row that starts true ranks
        // the same longer key above.
        bool fullCompare = c.arrivingFullCompare;
        // fieldSize is 20 for every row; the byte counts come from the images, for example 3 for
        // Z("Sm") and 6 for Z("Smith").
        int result = CompareFields(c.key.data(), c.value.data(), c.type, 20, static_cast<int>(c.key.size()),
                                   static_cast<int>(c.value.size()), English, c.options, fullCompare);
        EXPECT_EQ(Sign(result), c.expected);
        if (c.fullCompare) {
            // In the partial rows the flag ends false where key and value differ in length, and
            // true where they are the same length, as with AB against AB.
            EXPECT_EQ(fullCompare, *c.fullCompare);
        }
    }
}

TEST(CompareFields, RejectedLocaleFailsOnlyLocaleAwareText)
{
    // The comparer refuses this value as a locale; only comparisons that consult the locale raise
    // EMemTableInvalidLocale, and the message is checked exactly.
    const int rejected = 0x7FFF;
    bool fullCompare = true;
    Bytes a = Z("a");
    Bytes b = Z("b");
    try {
        // Byte counts of 2 are one character plus its zero, from Z.
        CompareFields(a.data(), b.data(), db::ftString, 20, 2, 2, rejected, {}, fullCompare);
        FAIL() << "a rejected locale must raise";
    } catch (const EMemTableInvalidLocale& error) {
        EXPECT_EQ(error.Message(), "Invalid locale.");
    }
    Bytes wide = Wide("a");
    // Even two equal texts raise, so the refusal does not depend on the characters compared.
    EXPECT_THROW(CompareFields(wide.data(), wide.data(), db::ftWideString, 20, 4, 4, rejected, {}, fullCompare),
                 EMemTableInvalidLocale);
    // Ordinal text and numbers need no locale.
    EXPECT_LT(CompareFields(a.data(), b.data(), db::ftString, 20, 2, 2, rejected, {mtifoIgnoreLocale}, fullCompare), 0);
    Bytes one = Of<std::int32_t>(1);
    // A 32-bit integer with fieldSize and byte counts of 4 returns 0 despite the refused locale.
    EXPECT_EQ(CompareFields(one.data(), one.data(), db::ftInteger, 4, 4, 4, rejected, {}, fullCompare), 0);
}

TEST(CompareFields, TextEndsAtItsTerminatorOrItsByteCount)
{
    // A slot holds the text, its terminator and whatever follows.
    Bytes key = {'a', 'b', 0, 'z', 'z'};
    Bytes value = {'a', 'b', 0, 'y', 'y'};
    bool fullCompare = true;
    // With mtifoIgnoreLocale the comparison stops at each zero, so the differing "zz" and "yy"
    // after it count for nothing.
    EXPECT_EQ(CompareFields(key.data(), value.data(), db::ftString, 4, 5, 5, English, {mtifoIgnoreLocale}, fullCompare),
              0);
    // Without a terminator the byte count bounds the text.
    Bytes unterminated = {'a', 'b', 'c'};
    // As a memo with fieldSize 0 and a key byte count of 2, the key reads "ab" of "abc" and the
    // value ends at its zero after "ab", so the two are equal.
    EXPECT_EQ(CompareFields(unterminated.data(), key.data(), db::ftMemo, 0, 2, 5, English, {mtifoIgnoreLocale},
                            fullCompare),
              0);
}

} // namespace
} // namespace lark::engine
