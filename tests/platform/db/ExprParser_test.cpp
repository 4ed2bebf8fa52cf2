/*
 * Tests the filter expression parser, which turns filter text into a binary buffer of nodes
 * followed by a literal area. TestMap gives each field type a numeric code that appears in
 * constant nodes. The fixture opens a dataset with one field of each type the tests filter on.
 * Parse runs a TExprParser and returns its FilterData; Dump checks the fixed header words and
 * renders the node tree through Node, so most cases compare a short text form instead of raw
 * bytes. Other tests check exact bytes, date and number encodings, locale independence and error
 * messages.
 */
#include "platform/db/ExprParser.h"

#include "ScopedLocale.h"
#include "VectorDataSet.h"
#include "platform/rtl/SysUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace lark;
using namespace lark::db;

namespace {

// Type codes written into constant nodes; Dump prints them before the colon, so "3:01000000" is an
// integer constant and "6:..." a float.
TFieldMap TestMap()
{
    TFieldMap map{};
    map[ftString] = 1;
    map[ftInteger] = 3;
    map[ftSmallint] = 2;
    map[ftFloat] = 6;
    map[ftDate] = 9;
    map[ftDateTime] = 11;
    map[ftMemo] = 15;
    map[ftWideString] = 24;
    map[ftTimeStamp] = 36;
    map[ftExtended] = 45;
    map[ftBCD] = 8;
    return map;
}

class ExprParserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        data.FieldDefs().Add("Name", ftString, 20);
        data.FieldDefs().Add("WName", ftWideString, 20);
        data.FieldDefs().Add("Count", ftInteger);
        data.FieldDefs().Add("Small", ftSmallint);
        data.FieldDefs().Add("Amount", ftFloat);
        data.FieldDefs().Add("Born", ftDate);
        data.FieldDefs().Add("Seen", ftDateTime);
        data.FieldDefs().Add("Stamp", ftTimeStamp);
        data.FieldDefs().Add("Notes", ftMemo);
        data.FieldDefs().Add("Big", ftExtended);
        data.FieldDefs().Add("Price", ftBCD, 4);
        data.FieldDefs().Add("First Name", ftString, 20);
        data.Open();
    }

    TExprData Parse(const std::string& text, TFilterOptions options = {})
    {
        return TExprParser(&data, text, options, TestMap()).FilterData();
    }

    // The buffer as a tree: CLASS:OP(operands), constants as code:bytes in hex.
    std::string Dump(const std::string& text, TFilterOptions options = {})
    {
        const TExprData d = Parse(text, options);
        // Offset 2 holds the whole buffer size and offset 8 the start of the literal area, which
        // Node reads; the other header words must equal these fixed values.
        EXPECT_EQ(U16(d, 0), 2);
        EXPECT_EQ(U16(d, 2), d.size());
        EXPECT_EQ(U16(d, 4), 0xFFFF);
        EXPECT_EQ(U16(d, 6), 10);
        return Node(d, 0);
    }

    // Reads a little-endian 16-bit word at byte offset at.
    static std::uint16_t U16(const TExprData& d, std::size_t at) { return static_cast<std::uint16_t>(d[at] | (d[at + 1] << 8)); }

    static std::string Node(const TExprData& d, std::uint16_t ref)
    {
        // Node references count from the end of the 10-byte header, so ref 0 is the root's first
        // byte.
        const std::size_t at = 10 + ref;
        const std::size_t literals = U16(d, 8);
        // Each node holds its class at byte 0, its operator at byte 4 and its 16-bit operands from
        // byte 8 on.
        const unsigned cls = d[at];
        const unsigned op = d[at + 4];
        auto operand = [&](int n) { return U16(d, at + 8 + 2 * static_cast<std::size_t>(n)); };
        // Literal text is NUL-terminated, and its operand is an offset from the start of the
        // literal area.
        auto text = [&](std::uint16_t lit) { return std::string(reinterpret_cast<const char*>(&d[literals + lit])); };
        switch (cls) {
        case 1: return "U" + std::to_string(op) + "(" + Node(d, operand(0)) + ")";
        case 2: return "B" + std::to_string(op) + "(" + Node(d, operand(0)) + "," + Node(d, operand(1)) + ")";
        // Compare nodes carry two plain numbers, printed in brackets, before their two operand
        // references.
        case 3:
            return "C" + std::to_string(op) + "[" + std::to_string(operand(0)) + "," + std::to_string(operand(1)) +
                   "](" + Node(d, operand(2)) + "," + Node(d, operand(3)) + ")";
        // Field nodes print only their name, whose literal offset is operand 1.
        case 4: return text(operand(1));
        // Constants print their type code and a colon, then operand(1) bytes read from literal
        // offset operand(2), as hex in buffer order.
        case 5: {
            std::string out = std::to_string(operand(0)) + ":";
            for (std::uint16_t i = 0; i < operand(1); ++i)
                out += rtl::IntToHex(d[literals + operand(2) + i], 2);
            return out;
        }
        // A function node names itself by a literal and points to an argument list; 0 means no
        // arguments, as GetDate() shows.
        case 10: return text(operand(0)) + "(" + (operand(1) ? Node(d, operand(1)) : "") + ")";
        // List nodes form a chain: each holds one item and the next list node, and 0 ends the
        // chain.
        case 11: return Node(d, operand(0)) + (operand(1) ? "," + Node(d, operand(1)) : "");
        default: return "?";
        }
    }

    db::testing::VectorDataSet data;
};

TEST_F(ExprParserTest, WritesTheBufferByteForByte)
{
    double fiveHundred = 500;
    std::uint8_t real[8];
    std::memcpy(real, &fiveHundred, 8);
    // Three nodes of 12, 12 and 14 bytes start at byte 10, so the literal area begins at 10 + 38 =
    // 48, and the size is 48 + 7 for "Amount\0" + 8 for the double = 63. The root's operands 12
    // and 24 point to the field node at byte 22 and the constant at byte 34. The constant gives
    // code 6 (the map's ftFloat), 8 bytes and literal offset 7, just after the name.
    const TExprData expected = {
        2, 0, 63, 0, 0xFF, 0xFF, 10, 0, 48, 0,                      // header: 12 + 12 + 14 node bytes
        2, 0, 0, 0, 5, 0, 0, 0, 12, 0, 24, 0,                      // Amount > 500
        4, 0, 0, 0, 13, 0, 0, 0, 5, 0, 0, 0,                       // field 5, name at literal 0
        5, 0, 0, 0, 14, 0, 0, 0, 6, 0, 8, 0, 7, 0,                 // constant: double, 8 bytes at literal 7
        'A', 'm', 'o', 'u', 'n', 't', 0, real[0], real[1], real[2], real[3], real[4], real[5], real[6], real[7]};
    EXPECT_EQ(Parse("Amount > 500"), expected);

    // A wide-text field under case-insensitivity: compare node, flag 1, partial 0, code 4103.
    const TExprData wide = Parse("WName = 'ab'", TFilterOptions{foCaseInsensitive});
    const TExprData wideNodes = {3, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 16, 0, 28, 0};
    // The compare node is the root at byte 10; operands 16 and 28 point to the field node at byte
    // 26 and the constant at byte 38.
    EXPECT_TRUE(std::equal(wideNodes.begin(), wideNodes.end(), wide.begin() + 10));
    const TExprData wideConstant = {5, 0, 0, 0, 14, 0, 0, 0, 0x07, 0x10, 6, 0, 6, 0};
    // The constant's 6 bytes start at literal offset 6, right after "WName\0"; with the literal
    // area at 52, the buffer ends at 64.
    EXPECT_TRUE(std::equal(wideConstant.begin(), wideConstant.end(), wide.begin() + 38));
    const TExprData wideLiterals = {'W', 'N', 'a', 'm', 'e', 0, 4, 0, 'a', 0, 'b', 0};
    EXPECT_TRUE(std::equal(wideLiterals.begin(), wideLiterals.end(), wide.begin() + 52));
    EXPECT_EQ(wide.size(), 64u);
}

TEST_F(ExprParserTest, TreeShapesOperatorsAndTypeCodes)
{
    // The first case fixes the operator numbers: 11 is or, 10 is and, 9 is not, 3 is equal. "not
    // in" and "not like" become not around in (31) and like (30). A compare node appears only
    // where case-insensitivity or a trailing "*" applies; "Name > 'Jo*'" and a lone "*" keep the
    // star as text in a plain binary node. Text compared with an integer field becomes an integer
    // constant even under case-insensitivity.
    const struct {
        const char* text;
        TFilterOptions options;
        const char* tree;
    } cases[] = {
        // precedence: not > comparison > and > or; * / mod before + -; left-associative
        {"Count = 1 or Count = 2 and not Count = 3", {}, "B11(B3(Count,3:01000000),B10(B3(Count,3:02000000),U9(B3(Count,3:03000000))))"},
        {"Count + 2 * 3 - 4 mod 5", {}, "B17(B16(Count,B18(3:02000000,3:03000000)),B20(3:04000000,3:05000000))"},
        {"(Count + 2) / -Count", {}, "B19(B16(Count,3:02000000),U15(Count))"},
        {"Count = -5", {}, "B3(Count,3:FBFFFFFF)"},
        {"Count = 5000000000", {}, "B3(Count,25:00F2052A01000000)"},
        {"Count = 2.5", {}, "B3(Count,6:0000000000000440)"},
        {"Small <> 7", {}, "B4(Small,2:0700)"},
        {"[First Name] >= 'x''y'", {}, "B7(First Name,1:782779" "00)"},
        {"Notes = 'a'", {}, "B3(Notes,1:6100)"}, // no decoding for blob codes: stays text
        {"Born < '3/15/2024'", {}, "B6(Born,9:90460B00)"},
        {"Name is null and Count is not null", {}, "B10(U1(Name),U2(Count))"},
        {"Count in (1, 2)", {}, "B31(Count,3:01000000,3:02000000)"},
        {"Count not in (1)", {}, "U9(B31(Count,3:01000000))"},
        {"Name not like 'a?'", {}, "U9(B30(Name,1:613F00))"},
        {"Flag = TRUE", {}, "B3(Flag,5:0100)"},
        {"upper(Name) = 'A' and GetDate() > 0", {}, "B10(B3(upper(Name),1:4100),B5(GetDate(),3:00000000))"},
        {"SUBSTRING(Name, 2, 3) = 'b'", {}, "B3(SUBSTRING(Name,3:02000000,3:03000000),1:6200)"},
        // compare nodes: case-insensitive flag and partial length (characters before the dropped "*")
        {"Name = 'Jo*'", {}, "C3[0,2](Name,1:4A6F00)"},
        {"Name <> 'Jo*'", TFilterOptions{foNoPartialCompare}, "B4(Name,1:4A6F2A00)"},
        {"Name like 'J*'", {}, "C30[0,1](Name,1:4A00)"},
        {"Name = '*'", {}, "B3(Name,1:2A00)"},
        {"'abc' = Name", TFilterOptions{foCaseInsensitive}, "C3[1,0](1:61626300,Name)"},
        {"Name = '\xC3\xA4\xC3\xB6*'", {}, "C3[0,2](Name,1:C3A4C3B600)"},
        {"Name > 'Jo*'", {}, "B5(Name,1:4A6F2A00)"},
        {"Count = '5'", TFilterOptions{foCaseInsensitive}, "B3(Count,3:05000000)"},
    };
    // Streaming the text names the failing case.
    for (const auto& c : cases)
        EXPECT_EQ(Dump(c.text, c.options), c.tree) << c.text;
}

TEST_F(ExprParserTest, DateAndNumberConstantsTakeTheFieldsForm)
{
    const TExprData stamp = Parse("Stamp = '3/15/2024 10:20:30'");
    const std::size_t literals = U16(stamp, 8);
    const std::uint8_t expectedStamp[] = {0xE8, 0x07, 3, 0, 15, 0, 10, 0, 20, 0, 30, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(&stamp[literals + 6], expectedStamp, 16), 0); // after "Stamp\0"

    const TExprData seen = Parse("Seen = '1/2/0001 00:00:01'");
    double msecs = 0;
    // "Seen\0" takes 5 bytes, so the 8-byte millisecond count starts at literal offset 5.
    std::memcpy(&msecs, &seen[U16(seen, 8) + 5], 8);
    EXPECT_EQ(msecs, 86400000.0 * 2 + 1000); // day 2 of year 1, one second in

    const TExprData big = Parse("Big = 1.5");
    // "Big\0" takes 4 bytes, and the extended constant follows it.
    EXPECT_EQ(ExtendedToDouble(&big[U16(big, 8) + 4]), 1.5);
    // The round trips cover zero, a negative value, a huge value and two subnormals, each of which
    // must come back exactly; NaN only has to stay NaN, because NaN never compares equal.
    for (double value : {0.0, -2.75, 1e300, 5e-324, std::ldexp(1.0, -1030)})
        EXPECT_EQ(ExtendedToDouble(DoubleToExtended(value).data()), value);
    EXPECT_TRUE(std::isnan(ExtendedToDouble(DoubleToExtended(std::nan("")).data())));

    EXPECT_EQ(Dump("Price = 12.5"), "B3(Price,8:030112500000000000000000000000000000)"); // the first 18 bytes of the BCD
}

TEST_F(ExprParserTest, NumberConstantsReadTheSameUnderADecimalCommaLocale)
{
    // Under a decimal-comma locale the expected bytes are the same as in the default-locale tests,
    // so the number reading ignores the locale.
    const lark::testing::ScopedLocale german(lark::testing::kGermanLocale);
    LARK_REQUIRE_LOCALE(german, lark::testing::kGermanLocale);
    EXPECT_EQ(Dump("Count = 2.5"), "B3(Count,6:0000000000000440)");
    EXPECT_EQ(Dump("Price = 12.5"), "B3(Price,8:030112500000000000000000000000000000)");
    EXPECT_EQ(Dump("Amount = 1e999"), "B3(Amount,6:000000000000F07F)") << "beyond a double: infinite";
    EXPECT_EQ(Dump("Amount = 1e-999"), "B3(Amount,6:0000000000000000)") << "below a double: zero";
}

TEST_F(ExprParserTest, ErrorsNameThePositionAndWhatWasExpected)
{
    // Positions count characters from 1. At the end of the text the position is one past the last
    // character: "Amount >" has 8 characters and reports 9. The 300-paren case fails at 257, so
    // 256 levels nest and the next is refused. The NUL case is built with an explicit length of 12
    // so that the string keeps its zero byte at position 10.
    const struct {
        std::string text;
        const char* message;
    } cases[] = {
        {"Amount >", "Syntax error in filter expression at position 9: an operand expected"},
        {"(Amount > 1", "Syntax error in filter expression at position 12: ')' expected"},
        {"Amount = 1 2", "Syntax error in filter expression at position 12: the end of the expression expected"},
        {"Amount = 1 = 2", "Syntax error in filter expression at position 12: the end of the expression expected"},
        {"Name = 'abc", "Unterminated text in filter expression at position 8"},
        {"Amount # 1", "Syntax error in filter expression at position 8: unexpected character '#'"},
        {"[Name = 1", "Syntax error in filter expression at position 10: ']' expected"},
        {"Name is 1", "Syntax error in filter expression at position 9: 'null' expected"},
        {"Name not = 1", "Syntax error in filter expression at position 10: 'like' or 'in' expected"},
        {"Count in 1", "Syntax error in filter expression at position 10: '(' expected"},
        {"and = 1", "Syntax error in filter expression at position 1: an operand expected"},
        {"", "Syntax error in filter expression at position 1: an operand expected"},
        {std::string("Name = 'a\0b'", 12), "Syntax error in filter expression at position 10: unexpected character #0"},
        {"Born = 'someday'", "Invalid constant in filter expression at position 8: 'someday' is not a valid date and time"},
        {std::string(300, '(') + "1" + std::string(300, ')'), "Filter expression nested too deeply at position 257"},
        {"Name = '" + std::string(70000, 'x') + "'", "Filter expression too long"},
    };
    for (const auto& c : cases) {
        try {
            Parse(c.text);
            // ADD_FAILURE is non-fatal, so the loop still checks the remaining cases.
            ADD_FAILURE() << "parsed: " << c.text.substr(0, 40);
        } catch (const EExprParserError& e) {
            EXPECT_EQ(e.Message(), c.message) << c.text.substr(0, 40);
        }
    }
    // Long texts are not cut; a chain of 300 terms is too deep for evaluators to walk.
    const TExprData longText = Parse("Name = '" + std::string(1000, 'x') + "'");
    // 10 header bytes, three nodes of 12, 12 and 14 bytes, 5 for "Name\0", and 1000 characters
    // plus a NUL give 1054, so the text was not cut.
    EXPECT_EQ(longText.size(), 10u + 12 + 12 + 14 + 5 + 1001);
    std::string chain = "Count";
    for (int i = 0; i < 300; ++i)
        chain += " + 1";
    // The chain nests 300 deep through left associativity without any parentheses, so the depth
    // limit applies to the tree and not only to brackets.
    EXPECT_THROW(Parse(chain), EExprParserError);
}

} // namespace
