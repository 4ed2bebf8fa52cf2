/*
 * Exercises Variant: which kind each constructor picks, conversion to and from text and between
 * numeric kinds, comparison and operators across kinds, arithmetic result kinds with null
 * propagation and raised errors, SQL time stamps, and arrays of one and two dimensions. Dec adapts
 * expected decimal text to the default format settings, so the same expectations hold under a
 * decimal comma. Each test builds its own values and shares no state beyond those settings.
 */
#include "platform/rtl/Variant.h"

#include "platform/rtl/SysUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace lark::rtl;

namespace {

// Replaces every '.' with the default decimal separator, so "1.5" becomes "1,5" under a decimal
// comma; text without a dot comes back unchanged.
std::string Dec(const char* text)
{
    std::string out(text);
    for (char& c : out)
        if (c == '.')
            c = DefaultFormatSettings().DecimalSeparator;
    return out;
}

TEST(VariantKinds, UnassignedAndNullAreDistinct)
{
    const Variant empty;
    const Variant null = Variant::Null();
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_FALSE(empty.IsNull());
    EXPECT_TRUE(null.IsNull());
    EXPECT_FALSE(null.IsEmpty());

    // An unassigned variant converts to false, 0 and empty text, while a null one refuses each
    // conversion.
    EXPECT_FALSE(empty.AsBoolean());
    EXPECT_EQ(empty.AsInteger(), 0);
    EXPECT_EQ(empty.AsString(), "");
    EXPECT_THROW(null.AsBoolean(), EVariantTypeCastError);
    EXPECT_THROW(null.AsInteger(), EVariantTypeCastError);
    EXPECT_THROW(null.AsString(), EVariantTypeCastError);

    EXPECT_TRUE(empty == Variant());
    EXPECT_TRUE(null == Variant::Null());
    // Ordering puts unassigned below null and null below any value, even below a zero or an empty
    // string.
    EXPECT_TRUE(empty < null);
    EXPECT_TRUE(null < Variant(0));
    EXPECT_TRUE(empty < Variant(""));
}

// Each overload yields its own type code. A date needs FromDateTime because a plain double yields
// varDouble; narrow text yields varString and char16_t text yields varOleStr.
TEST(VariantKinds, ConstructorsPickTheKind)
{
    const struct {
        Variant value;
        TVarType type;
    } cases[] = {
        {Variant(true), varBoolean},
        {Variant(std::int8_t{-1}), varShortInt},
        {Variant(std::uint8_t{1}), varByte},
        {Variant(std::int16_t{1}), varSmallint},
        {Variant(std::uint16_t{1}), varWord},
        {Variant(1), varInteger},
        {Variant(1u), varLongWord},
        {Variant(std::int64_t{1}), varInt64},
        {Variant(std::uint64_t{1}), varUInt64},
        {Variant(1.5f), varSingle},
        {Variant(1.5), varDouble},
        {Variant(Currency{15000}), varCurrency},
        {Variant::FromDateTime(2.0), varDate},
        {Variant("x"), varString},
        {Variant(u"x"), varOleStr},
    };
    // Streaming the expected code labels a failing case.
    for (const auto& c : cases)
        EXPECT_EQ(c.value.VarType(), c.type) << c.type;
}

TEST(VariantConversion, ToTextAndBack)
{
    const struct {
        Variant value;
        std::string text;
    } cases[] = {
        {Variant(true), "True"},
        {Variant(false), "False"},
        {Variant(-42), "-42"},
        {Variant(std::uint64_t{18446744073709551615ull}), "18446744073709551615"},
        {Variant(1.5), Dec("1.5")},
        {Variant(0.1f), Dec("0.1")},
        {Variant(Currency{123400}), Dec("12.34")},
        {Variant(u"\u00e4b"), "\u00e4b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.value.AsString(), c.text) << c.text;

    // Surrounding spaces are accepted when text is read as a number.
    EXPECT_EQ(Variant(" 17 ").AsInteger(), 17);
    EXPECT_DOUBLE_EQ(Variant(Dec("2.5")).AsDouble(), 2.5);
    EXPECT_EQ(Variant("18446744073709551615").AsUInt64(), 18446744073709551615ull);
    // Boolean text is matched regardless of case, and numeric text counts as true when it is not
    // zero.
    EXPECT_TRUE(Variant("TRUE").AsBoolean());
    EXPECT_FALSE(Variant("false").AsBoolean());
    EXPECT_TRUE(Variant("3").AsBoolean());
}

TEST(VariantConversion, NumbersBetweenKinds)
{
    // True converts to -1, not 1.
    EXPECT_EQ(Variant(true).AsInteger(), -1); // the variant rules' True
    EXPECT_EQ(Variant(2.5).AsInteger(), 2);   // round half to even
    EXPECT_EQ(Variant(3.5).AsInteger(), 4);
    // Currency rounds the same way: 25000 is 2.5 and goes to 2, -35000 is -3.5 and goes to -4,
    // while 25001 is 2.5001, not a tie, and goes to 3.
    EXPECT_EQ(Variant(Currency{25000}).AsInteger(), 2);
    EXPECT_EQ(Variant(Currency{-35000}).AsInteger(), -4);
    EXPECT_EQ(Variant(Currency{25001}).AsInteger(), 3);
    // Rounding to four decimals: 1.23456 scales to 12345.6, which becomes 12346.
    EXPECT_EQ(Variant(1.23456).AsCurrency().Scaled, 12346);
    EXPECT_EQ(Variant(7).AsCurrency().Scaled, 70000);
    EXPECT_TRUE(Variant(0.5).AsBoolean());
    EXPECT_FALSE(Variant(0).AsBoolean());
    // 300 fits in a Smallint, so this cast succeeds where a Byte cast overflows below.
    EXPECT_EQ(Variant(300).CastTo(varSmallint).VarType(), varSmallint);
    EXPECT_EQ(Variant("12").CastTo(varInteger).AsInteger(), 12);
}

TEST(VariantConversion, FailuresRaiseVariantErrors)
{
    // Text that cannot be read as the target raises a cast error; a value outside the target's
    // range raises an overflow error instead.
    EXPECT_THROW(Variant("abc").AsInteger(), EVariantTypeCastError);
    EXPECT_THROW(Variant("abc").AsDouble(), EVariantTypeCastError);
    EXPECT_THROW(Variant("maybe").AsBoolean(), EVariantTypeCastError);
    EXPECT_THROW(Variant("not a date").AsDateTime(), EVariantTypeCastError);
    // 2^40 is beyond the 32-bit range of AsInteger.
    EXPECT_THROW(Variant(std::int64_t{1} << 40).AsInteger(), EVariantOverflowError);
    EXPECT_THROW(Variant(-1).AsUInt64(), EVariantOverflowError);
    EXPECT_THROW(Variant(300).CastTo(varByte), EVariantOverflowError);
    EXPECT_THROW(Variant(1e300).AsCurrency(), EVariantOverflowError);
    EXPECT_THROW(Variant(1e300).CastTo(varSingle), EVariantOverflowError);
    // NaN has no integer value, so it counts as overflow, not a cast failure.
    EXPECT_THROW(Variant(std::nan("")).AsInt64(), EVariantOverflowError);
    // The message names Int64 as the target even though AsInteger was called.
    try {
        Variant("abc").AsInteger();
    } catch (const EVariantTypeCastError& e) {
        EXPECT_EQ(e.Message(), "Could not convert variant of type (String) into type (Int64)");
    }
}

TEST(VariantConversion, DatesGoThroughTheDefaultTextForm)
{
    const TDateTime moment = EncodeDate(2024, 3, 5) + EncodeTime(13, 4, 5, 0);
    const Variant date = Variant::FromDateTime(moment);
    // A date's text form is exactly DateTimeToStr of it, and that text parses back to the same
    // moment.
    EXPECT_EQ(date.AsString(), DateTimeToStr(moment));
    EXPECT_DOUBLE_EQ(Variant(date.AsString()).AsDateTime(), moment);
    // An integer becomes the date with that serial number unchanged.
    EXPECT_DOUBLE_EQ(Variant(45000).AsDateTime(), 45000.0);
}

TEST(VariantCompare, AcrossKinds)
{
    using R = TVariantRelationship;
    const struct {
        Variant a;
        Variant b;
        R expected;
    } cases[] = {
        {Variant(1), Variant(1.0), R::vrEqual},
        {Variant(std::int8_t{-1}), Variant(std::uint64_t{18446744073709551615ull}), R::vrLessThan},
        {Variant(std::int64_t{9007199254740993}), Variant(std::int64_t{9007199254740992}), R::vrGreaterThan},
        {Variant(Currency{15000}), Variant(1.5), R::vrEqual},
        {Variant(Currency{15000}), Variant(2), R::vrLessThan},
        {Variant("10"), Variant(9), R::vrGreaterThan}, // text against a number compares numerically
        {Variant("10"), Variant("9"), R::vrLessThan},  // text against text by character code
        {Variant("a"), Variant("B"), R::vrGreaterThan},
        {Variant("abc"), Variant(u"abc"), R::vrEqual},
        {Variant(false), Variant(true), R::vrLessThan},
        {Variant("true"), Variant(true), R::vrEqual},
        {Variant::FromDateTime(EncodeDate(2024, 1, 2)), Variant(DateTimeToStr(EncodeDate(2024, 1, 1))),
         R::vrGreaterThan},
        {Variant(std::nan("")), Variant(1.0), R::vrNotEqual},
        {Variant::Null(), Variant(1), R::vrLessThan},
        {Variant(1), Variant(), R::vrGreaterThan},
    };
    // The message after << is built only when a case fails.
    for (const auto& c : cases)
        EXPECT_EQ(Variant::Compare(c.a, c.b), c.expected) << c.a.AsString() << " vs " << c.b.AsString();
}

TEST(VariantCompare, OperatorsFollowCompare)
{
    // With NaN only != holds; every ordering operator is false.
    const Variant nan(std::nan(""));
    EXPECT_FALSE(nan == Variant(1.0));
    EXPECT_TRUE(nan != Variant(1.0));
    EXPECT_FALSE(nan < Variant(1.0));
    EXPECT_FALSE(nan >= Variant(1.0));
    EXPECT_TRUE(Variant(2) >= Variant(2.0));
    // Text against a number compares numerically, so "2" equals 2.
    EXPECT_TRUE(Variant(2) <= Variant("2"));
    // Text that is not a number raises a cast error on comparison; an array raises an
    // invalid-operation error.
    EXPECT_THROW((void)(Variant("abc") == Variant(1)), EVariantTypeCastError);
    EXPECT_THROW((void)(Variant::ArrayOf({1}) == Variant(1)), EVariantInvalidOpError);
}

// Integer operands of any width give an Int64 result; a double or currency operand decides the
// result kind instead. Text meets text as concatenation, while numeric text meets a number as that
// number.
TEST(VariantArithmetic, ResultKinds)
{
    const struct {
        Variant result;
        TVarType type;
        const char* text;
    } cases[] = {
        {Variant(2) + Variant(std::int16_t{3}), varInt64, "5"},
        {Variant(2) + Variant(0.5), varDouble, "2.5"},
        {Variant("ab") + Variant(u"cd"), varString, "abcd"},
        {Variant("2") + Variant(3), varInt64, "5"},
        {Variant("2.5") * Variant(2), varDouble, "5"},
        {Variant(Currency{15000}) * Variant(Currency{20000}), varCurrency, "3"},
        {Variant(Currency{15000}) + Variant(1), varCurrency, "2.5"},
        {Variant(7) / Variant(2), varDouble, "3.5"},
        {Variant::Div(Variant(7), Variant(2)), varInt64, "3"},
        {Variant::Mod(Variant(-7), Variant(2)), varInt64, "-1"},
        {Variant() + Variant(4), varInt64, "4"},
        {-Variant(std::int8_t{5}), varInt64, "-5"},
        {Variant(std::int64_t{INT64_MAX}) + Variant(1), varUInt64, "9223372036854775808"},
        {Variant::FromDateTime(10) + Variant(1), varDate, ""},
        {Variant::FromDateTime(10) - Variant::FromDateTime(4), varDouble, "6"},
    };
    // An empty expected text checks the kind only, since a date's text depends on the format
    // settings.
    for (const auto& c : cases) {
        EXPECT_EQ(c.result.VarType(), c.type) << c.text;
        if (*c.text) {
            EXPECT_EQ(c.result.AsString(), Dec(c.text));
        }
    }
}

TEST(VariantArithmetic, NullPropagatesAndErrorsAreRaised)
{
    // A null operand makes the result null instead of raising an error, for arithmetic and logic
    // alike.
    EXPECT_TRUE((Variant::Null() + Variant(1)).IsNull());
    EXPECT_TRUE((Variant(1) * Variant::Null()).IsNull());
    EXPECT_TRUE(Variant::Not(Variant::Null()).IsNull());
    EXPECT_TRUE(Variant::And(Variant(true), Variant::Null()).IsNull());
    // Zero divisors raise EZeroDivide for /, Div and Mod, including a floating zero divisor.
    EXPECT_THROW(Variant(1) / Variant(0), EZeroDivide);
    EXPECT_THROW(Variant::Div(Variant(1), Variant(0)), EZeroDivide);
    EXPECT_THROW(Variant::Mod(Variant(1), Variant(0.0)), EZeroDivide);
    EXPECT_THROW(Variant("x") + Variant(1), EVariantTypeCastError);
    // INT64_MIN minus UINT64_MAX lies below every 64-bit range, unlike INT64_MAX + 1, which moves
    // to UInt64.
    EXPECT_THROW(Variant(std::int64_t{INT64_MIN}) - Variant(std::uint64_t{UINT64_MAX}), EVariantOverflowError);
    // The scaled value already at INT64_MAX cannot take another 10000.
    EXPECT_THROW(Variant(Currency{INT64_MAX}) + Variant(1), EVariantOverflowError);
}

TEST(VariantArithmetic, LogicIsBooleanOrBitwise)
{
    // Boolean operands give boolean results; integers are combined bit by bit, so Not 0 is -1.
    EXPECT_EQ(Variant::Not(Variant(true)).VarType(), varBoolean);
    EXPECT_FALSE(Variant::Not(Variant(true)).AsBoolean());
    EXPECT_EQ(Variant::Not(Variant(0)).AsInteger(), -1);
    EXPECT_TRUE(Variant::Or(Variant(false), Variant(true)).AsBoolean());
    EXPECT_FALSE(Variant::And(Variant(true), Variant("false")).AsBoolean());
    // 6 And 3 is 2 (110 & 011), 4 Or 1 is 5, 5 Xor 1 is 4.
    EXPECT_EQ(Variant::And(Variant(6), Variant(3)).AsInteger(), 2);
    EXPECT_EQ(Variant::Or(Variant(4), Variant(1)).AsInteger(), 5);
    EXPECT_EQ(Variant::Xor(Variant(5), Variant(1)).AsInteger(), 4);
}

TEST(VariantSQLTimeStamp, KeepsItsPartsAndActsAsItsDateTime)
{
    // The seven parts are the same year, month, day, hour, minute, second and milliseconds given
    // to EncodeDate and EncodeTime below.
    const TSQLTimeStamp stamp{2024, 2, 29, 13, 45, 30, 250};
    const Variant v = Variant::FromSQLTimeStamp(stamp);
    const TDateTime when = EncodeDate(2024, 2, 29) + EncodeTime(13, 45, 30, 250);
    EXPECT_EQ(v.VarType(), varSQLTimeStamp);
    EXPECT_TRUE(v.AsSQLTimeStamp() == stamp);
    EXPECT_DOUBLE_EQ(v.AsDateTime(), when);
    EXPECT_EQ(v.AsString(), DateTimeToStr(when));

    // The stamp compares as the moment it stands for, against dates and against date text.
    EXPECT_TRUE(v == Variant::FromDateTime(when));
    EXPECT_TRUE(v > Variant::FromDateTime(EncodeDate(2024, 2, 29)));
    EXPECT_TRUE(v < Variant(DateTimeToStr(EncodeDate(2024, 3, 1))));
    // Adding days gives a plain date, no longer a stamp.
    EXPECT_EQ((v + Variant(1)).VarType(), varDate);
    EXPECT_DOUBLE_EQ((v + Variant(1)).AsDateTime(), when + 1);

    const Variant copy = v; // the parts travel with copies and casts
    EXPECT_TRUE(copy.AsSQLTimeStamp() == stamp);
    // Casting a date to a stamp rebuilds the same parts.
    EXPECT_TRUE(Variant::FromDateTime(when).CastTo(varSQLTimeStamp).AsSQLTimeStamp() == stamp);
    // An invalid month is refused when the stamp becomes a variant.
    EXPECT_THROW(Variant::FromSQLTimeStamp(TSQLTimeStamp{2024, 13, 1, 0, 0, 0, 0}), EConvertError);
}

TEST(VariantArray, BoundsAndValueSemantics)
{
    // Bounds are inclusive, so 1 to 3 gives three elements, all unassigned.
    Variant array = Variant::CreateArray(1, 3);
    EXPECT_TRUE(array.IsArray());
    // The type code joins the varArray flag with the element kind varVariant.
    EXPECT_EQ(array.VarType(), varArray | varVariant);
    EXPECT_EQ(array.ArrayDimCount(), 1);
    EXPECT_EQ(array.ArrayLowBound(), 1);
    EXPECT_EQ(array.ArrayHighBound(), 3);
    EXPECT_TRUE(array[1].IsEmpty());
    array[3] = Variant("last");
    // Indexes below the low bound or above the high bound raise a bounds error.
    EXPECT_THROW(array[0], EVariantArrayBoundsError);
    EXPECT_THROW(array[4], EVariantArrayBoundsError);

    // A copy owns its elements: writing through it leaves the original's "last" in place.
    Variant copy = array;
    copy[3] = Variant(1);
    EXPECT_EQ(array[3].AsString(), "last");

    // ArrayOf starts at index 0, so three values give a high bound of 2.
    const Variant list = Variant::ArrayOf({1, "two", Variant::Null()});
    EXPECT_EQ(list.ArrayHighBound(), 2);
    EXPECT_TRUE(list[2].IsNull());
    // A high bound one below the low bound makes an empty array.
    EXPECT_EQ(Variant::CreateArray(0, -1).ArrayHighBound(), -1);

    const Variant scalar(1);
    // A scalar reports zero dimensions, but asking for its bounds or an element raises a
    // not-an-array error.
    EXPECT_EQ(scalar.ArrayDimCount(), 0);
    EXPECT_THROW(scalar.ArrayLowBound(), EVariantNotAnArrayError);
    EXPECT_THROW(scalar[0], EVariantNotAnArrayError);
    EXPECT_THROW(list.AsString(), EVariantTypeCastError);
}

} // namespace

TEST(VariantArray, TwoDimensionsAndRedim)
{
    // Bounds come in low/high pairs per dimension: 0 to 1 for the first and 1 to 3 for the second.
    Variant grid = Variant::CreateArray(0, 1, 1, 3);
    EXPECT_EQ(grid.ArrayDimCount(), 2);
    EXPECT_EQ(grid.ArrayLowBound(2), 1);
    EXPECT_EQ(grid.ArrayHighBound(2), 3);
    for (int row = 1; row <= 3; ++row) {
        grid.At(0, row) = Variant(row);
        grid.At(1, row) = Variant(std::string(static_cast<std::size_t>(row), 'x'));
    }
    // The argument is a new high bound for the last dimension, not a count; with a low bound of 1,
    // 2 keeps rows 1 and 2.
    grid.ArrayRedim(2); // cut to two rows, values kept
    EXPECT_EQ(grid.ArrayHighBound(2), 2);
    EXPECT_EQ(grid.At(0, 2).AsInteger(), 2);
    EXPECT_EQ(grid.At(1, 2).AsString(), "xx");
    EXPECT_THROW(grid.At(0, 3), EVariantArrayBoundsError);
    // One index on a two-dimensional array, or a dimension that does not exist, is a bad-index
    // error, not a bounds error.
    EXPECT_THROW(grid[0], EVariantBadIndexError);
    EXPECT_THROW(grid.ArrayLowBound(3), EVariantBadIndexError);
    EXPECT_THROW(Variant::ArrayOf({1, 2}).At(0, 0), EVariantBadIndexError);
    // The copy keeps the value 1 after the original is changed.
    const Variant copy = grid;
    grid.At(0, 1) = Variant(9);
    EXPECT_EQ(copy.At(0, 1).AsInteger(), 1);
}
