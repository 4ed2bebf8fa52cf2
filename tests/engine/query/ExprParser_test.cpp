/*
 * Tests the filter evaluator of TqelMemTable from two sides. One side compiles filter texts with
 * BuildFilterParser and judges them per record with EvaluateFilterParser. The other walks raw
 * filter byte buffers with EvaluateExprData against whatever record SetOverrideActiveRecordBuffer
 * points at. A fixture table with nulls and non-ASCII text drives tables of expected outcomes,
 * turned into short strings so that results and error messages compare alike. Hand-built buffers
 * reach each evaluator message, many constant type codes and malformed or cyclic input, and a last
 * test checks that compiled filters agree with the plain node walk.
 */
#include "engine/query/ExprParser.h"

#include "engine/qelMemTable.h"
#include "platform/rtl/Mask.h"
#include "platform/rtl/SysUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <array>
#include <optional>
#include <tuple>
#include <string>
#include <vector>

using namespace lark;
using namespace lark::engine;
using db::TFilterOptions;

namespace {

// Four records: a full one, one with nulls, an all-null one and one with a
// non-ASCII name.
class ExprEvalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        table.FieldDefs().Add("Name", db::ftString, 20);
        table.FieldDefs().Add("WName", db::ftWideString, 20);
        table.FieldDefs().Add("Count", db::ftInteger);
        table.FieldDefs().Add("Amount", db::ftFloat);
        table.FieldDefs().Add("Born", db::ftDate);
        table.FieldDefs().Add("Flag", db::ftBoolean);
        table.FieldDefs().Add("Notes", db::ftMemo);
        table.Open();
        Append("John", "John", 1, 10.5, rtl::EncodeDate(2024, 3, 15), true, "memo");
        Append("JOHNNY", "\xC3\x84" "B", 2, std::nullopt, std::nullopt, false, std::nullopt); // ÄB
        Append(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        Append("\xC3\xA4" "b", std::nullopt, 3, -2, std::nullopt, std::nullopt, std::nullopt); // äb
    }

    // Appends and posts one record; a missing optional leaves its field null.
    void Append(std::optional<std::string> name, std::optional<std::string> wide, std::optional<int> count,
                std::optional<double> amount, std::optional<double> born, std::optional<bool> flag,
                std::optional<std::string> notes)
    {
        table.Append();
        if (name)
            table.FieldByName("Name")->SetAsString(*name);
        if (wide)
            table.FieldByName("WName")->SetAsString(*wide);
        if (count)
            table.FieldByName("Count")->SetAsInteger(*count);
        if (amount)
            table.FieldByName("Amount")->SetAsFloat(*amount);
        if (born)
            table.FieldByName("Born")->SetAsDateTime(*born);
        if (flag)
            table.FieldByName("Flag")->SetAsBoolean(*flag);
        if (notes)
            table.FieldByName("Notes")->SetAsString(*notes);
        table.Post();
    }

    // Fetches a record by position in the current index's reference list. The cases take positions
    // 0 to 3 as the four records appended in SetUp.
    TqelRecord* Row(int row) { return table.CurIndex()->References()[row]; }

    // "true", "false", "E:<message>" for a filter error, "P:<message>" for any
    // other error the platform raises.
    std::string Outcome(const std::string& text, TFilterOptions options, int row)
    {
        try {
            std::unique_ptr<TqelExprParser> parser;
            // Building and evaluating share one try, so an error raised while compiling reads the
            // same as one raised while evaluating.
            table.BuildFilterParser(parser, text, options);
            return table.EvaluateFilterParser(Row(row), *parser) ? "true" : "false";
        } catch (const EMemTableFilterError& e) {
            return "E:" + e.Message();
        } catch (const rtl::Exception& e) {
            return "P:" + e.Message();
        }
    }

    std::string Outcome(const std::vector<std::uint8_t>& data, int row = 0)
    {
        // Restore clears the override in its destructor, so the record pointer is reset both on
        // return and when an exception escapes. Later checks expect no override left behind.
        struct Restore {
            TqelCustomMemTable& t;
            ~Restore() { t.SetOverrideActiveRecordBuffer(nullptr); }
        } restore{table};
        table.SetOverrideActiveRecordBuffer(Row(row));
        try {
            // EvaluateExprData reads fields from the override record set just above.
            return EvaluateExprData(table, data) ? "true" : "false";
        } catch (const EMemTableFilterError& e) {
            return "E:" + e.Message();
        } catch (const rtl::Exception& e) {
            return "P:" + e.Message();
        }
    }

    TqelMemTable table;
};

// Option sets for the cases: none, case-insensitive compares, and no partial compares (which turns
// off the trailing-* match).
const TFilterOptions None{};
const TFilterOptions CI{db::foCaseInsensitive};
const TFilterOptions NoPartial{db::foNoPartialCompare};

TEST_F(ExprEvalTest, RulesOfTheEvaluator)
{
    // Each case names a filter text, its options, the row it is judged on and the expected outcome
    // string.
    const struct {
        const char* text;
        TFilterOptions options;
        int row;
        const char* expected;
    } cases[] = {
        // null rules: comparisons and connectives with a null operand are false, arithmetic is null
        {"Amount = 5", None, 1, "false"},
        {"Amount <> 5", None, 1, "false"},
        {"not (Amount = 5)", None, 1, "true"},
        {"Name is null", None, 2, "true"},
        {"Name is null", None, 0, "false"},
        {"Name is not null", None, 2, "false"},
        {"Amount * 2 = 21", None, 0, "true"},
        {"Amount * 2 = 21", None, 1, "false"},
        {"Amount * 2 is null", None, 1, "true"},
        {"Count = 2 or Amount", None, 1, "false"}, // no short cut: the null operand makes "or" false
        {"not Amount", None, 1, "P:Could not convert variant of type (Null) into type (Boolean)"},
        {"Amount", None, 1, "P:Could not convert variant of type (Null) into type (Boolean)"},
        {"Count", None, 0, "true"},
        {"Count - 1", None, 0, "false"},
        {"Flag", None, 0, "true"},
        {"not Flag", None, 1, "true"},
        {"Flag = TRUE", None, 0, "true"},
        // arithmetic and comparison through the variant rules
        {"Count mod 2 = 1", None, 0, "true"},
        {"Amount / 2 = 5.25", None, 0, "true"},
        {"-Amount = 2", None, 3, "true"},
        {"Name + 'x' = 'Johnx'", None, 0, "true"},
        {"Name > 'J' and Name < 'K'", None, 0, "true"},
        {"Name = 'john'", None, 0, "false"},
        {"Born = '3/15/2024'", None, 0, "true"},
        {"Born > '1/1/2024' and Born < '12/31/2024'", None, 0, "true"},
        {"Name + 1 = 2", None, 0, "P:Could not convert variant of type (String) into type (Double)"},
        {"Count / 0 = 1", None, 0, "P:Floating point division by zero"},
        {"Missing = 1", None, 0, "P:Field 'Missing' not found"},
        // case-insensitive and partial compares
        {"Name = 'john'", CI, 0, "true"},
        {"Name <> 'john'", CI, 0, "false"},
        {"Name = 'Jo*'", None, 0, "true"},
        {"Name = 'Jo*'", None, 1, "false"},
        {"Name = 'Jo*'", CI, 1, "true"},
        {"Name = 'Jo*'", NoPartial, 0, "false"},
        {"Name = 'J*'", None, 0, "true"},
        {"Name = 'Jo*'", None, 2, "false"},
        {"Name = '\xC3\x84" "B'", CI, 3, "true"},  // the locale upper-cases every letter
        {"WName = '\xC3\xA4" "b'", CI, 1, "true"}, // wide-text constant
        {"WName = 'John'", None, 0, "true"},
        // like: masks with ? * [ ], a to z without regard to case; the trailing "*" stays in the mask
        {"Name like 'j?hn'", None, 0, "true"},
        {"Name like 'j?hn'", None, 1, "false"},
        {"Name like 'j*'", NoPartial, 1, "true"},
        {"Name like 'J*'", None, 1, "true"},
        {"Name like 'Jo*'", None, 0, "true"},
        {"Name like 'Jo*'", None, 3, "false"},
        {"Name like 'J*'", CI, 1, "true"},
        {"Name like '[i-k]*Y'", None, 1, "true"},
        {"Name like 'J*'", None, 2, "false"},
        {"Name like '[a-'", None, 0, "P:'[a-' is an invalid mask at (4)"},
        // in lists
        {"Count in (1, 2, 3)", None, 0, "true"},
        {"Count in (1, 2, 3)", None, 3, "true"},
        {"Count in (1, 2, 3)", None, 2, "false"},
        {"Count in (4)", None, 0, "false"},
        {"Count in (1)", None, 0, "true"},
        {"Name in ('x', 'John')", None, 0, "true"},
        {"Count not in (1, 2)", None, 3, "true"},
        // functions
        {"UPPER(Name) = '\xC3\xA4" "B'", None, 3, "true"}, // only a to z change
        {"lower(Name) = 'johnny'", None, 1, "true"},
        {"UPPER(Name) is null", None, 2, "true"},
        {"TRIM(' x ') = 'x' and TRIMLEFT(' x ') = 'x ' and TRIMRIGHT(' x ') = ' x'", None, 0, "true"},
        {"SUBSTRING('abcdef', 2, 3) = 'bcd'", None, 0, "true"},
        {"SUBSTRING('abcdef', 2) = 'bcdef'", None, 0, "true"},
        {"SUBSTRING('abcdef', 0, 2) = 'ab'", None, 0, "true"},
        {"SUBSTRING('abcdef', 9, 2) = ''", None, 0, "true"},
        {"SUBSTRING('\xC3\xA4\xC3\xB6\xC3\xBC', 2, 1) = '\xC3\xB6'", None, 0, "true"}, // characters, not bytes
        {"SUBSTRING(Name) is null", None, 2, "true"},
        {"SUBSTRING(Name, 1, 2) = ''", None, 2, "true"},
        {"YEAR(Born) = 2024 and MONTH(Born) = 3 and DAY(Born) = 15", None, 0, "true"},
        {"YEAR(Born) is null", None, 1, "true"},
        {"HOUR('1/2/2024 10:20:30') = 10 and MINUTE('1/2/2024 10:20:30') = 20", None, 0, "true"},
        {"SECOND('1/2/2024 10:20:30') = 30", None, 0, "true"},
        {"DATE(Born) = 45366", None, 0, "true"},
        {"DATE('15/03/2024', 'dd/mm/yyyy') = Born", None, 0, "true"},
        {"TIME('1/2/2024 12:00') = 0.5", None, 0, "true"},
        {"GETDATE() > Born", None, 0, "true"},
        {"DATE(Born) = 1", None, 1, "P:Could not convert variant of type (Null) into type (Date)"},
        {"DATE(Name, Amount) = 1", None, 1, "E:Invalid or missing parameter for function DATE"},
        {"foo(Name) = 1", None, 0, "E:Invalid function name foo"},
        {"UPPER() = 'A'", None, 0, "E:Invalid or missing parameter for function UPPER"},
    };
    // The streamed text names the failing expression and row.
    for (const auto& c : cases)
        EXPECT_EQ(Outcome(c.text, c.options, c.row), c.expected) << c.text << " on row " << c.row;
}

TEST_F(ExprEvalTest, AListHoldsAtMost51Items)
{
    // Builds "1, 2, ..., 51". Row 3 has Count 3, so any accepted list matches it, and the 52-item
    // list fails while its items are stored.
    std::string items = "1";
    for (int i = 2; i <= 51; ++i)
        items += ", " + std::to_string(i);
    EXPECT_EQ(Outcome("Count in (" + items + ")", None, 3), "true");
    EXPECT_EQ(Outcome("Count in (" + items + ", 52)", None, 3), "P:Variant or safe array index out of bounds");
}

// ---- Buffers written by hand -------------------------------------------------------

// Nodes and literals laid out by the test; references are node-area offsets.
struct Buffer {
    // Node area: each node is a 4-byte class, a 4-byte operator and then 2-byte operands.
    std::vector<std::uint8_t> nodes;
    // Literal area: the bytes that nodes point into by offset.
    std::vector<std::uint8_t> literals;

    // Writes the low `bytes` bytes of value, least significant first.
    static void Put(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    // Appends a node and returns its offset in the node area, which other nodes use as an operand
    // to refer to it. A node with k operands takes 8 + 2k bytes.
    std::uint16_t Node(std::uint32_t cls, std::uint32_t op, std::vector<std::uint16_t> operands)
    {
        const auto at = static_cast<std::uint16_t>(nodes.size());
        Put(nodes, cls, 4);
        Put(nodes, op, 4);
        for (std::uint16_t operand : operands)
            Put(nodes, operand, 2);
        return at;
    }
    // Appends raw bytes and returns their offset in the literal area.
    std::uint16_t Literal(const std::vector<std::uint8_t>& bytes)
    {
        const auto at = static_cast<std::uint16_t>(literals.size());
        literals.insert(literals.end(), bytes.begin(), bytes.end());
        return at;
    }
    // Text plus a terminating zero byte, so "ab" takes 3 bytes.
    static std::vector<std::uint8_t> Text(const std::string& text)
    {
        std::vector<std::uint8_t> bytes(text.begin(), text.end());
        bytes.push_back(0);
        return bytes;
    }
    // Lays out a 10-byte header of five 16-bit words, then the nodes, then the literals. The
    // second word is the total size, the fourth the node area's start (10) and the fifth the
    // literal area's start. For example, one 12-byte node and a 4-byte literal give a total of 26
    // and a literal start of 22.
    std::vector<std::uint8_t> Data() const
    {
        std::vector<std::uint8_t> out;
        const std::size_t total = 10 + nodes.size() + literals.size();
        Put(out, 2, 2);
        Put(out, total, 2);
        Put(out, 0xFFFF, 2);
        Put(out, 10, 2);
        Put(out, 10 + nodes.size(), 2);
        out.insert(out.end(), nodes.begin(), nodes.end());
        out.insert(out.end(), literals.begin(), literals.end());
        return out;
    }
};

// Copies the object bytes of value into a zeroed vector of `size` bytes. A larger size therefore
// pads with zeros, as the 8-byte uint32 case relies on.
template <typename T> std::vector<std::uint8_t> Bytes(T value, std::size_t size = sizeof(T))
{
    std::vector<std::uint8_t> bytes(size, 0);
    std::memcpy(bytes.data(), &value, sizeof(T));
    return bytes;
}

// root: class `cls`, operator `op`, over two constant texts.
std::vector<std::uint8_t> OverTwoTexts(std::uint32_t cls, std::uint32_t op)
{
    Buffer b;
    const bool compare = cls == 3;
    // The root must sit at offset 0, but its children's offsets are unknown until they are
    // appended, so its operands start as zeros and are patched below. With class 3 the root has
    // four operands, and the children go in the third and fourth.
    const std::uint16_t root = b.Node(cls, op, compare ? std::vector<std::uint16_t>{0, 0, 0, 0} : std::vector<std::uint16_t>{0, 0});
    (void)root;
    const std::uint16_t left = b.Node(5, 14, {1, 2, b.Literal(Buffer::Text("a"))});
    const std::uint16_t right = b.Node(5, 14, {1, 2, b.Literal(Buffer::Text("a"))});
    // Operands begin at byte 8 of a node, so bytes 12 and 14 are the third and fourth slots, and 8
    // and 10 the first two. Only the low byte is written, since the children lie at 16 and 30, or
    // at 12 and 26, all under 256.
    const std::size_t first = compare ? 12 : 8;
    b.nodes[first] = static_cast<std::uint8_t>(left);
    b.nodes[first + 2] = static_cast<std::uint8_t>(right);
    return b.Data();
}

TEST_F(ExprEvalTest, EveryMessageOfTheEvaluator)
{
    // Each call builds a root over two equal texts. An unsupported class and operator pair names
    // the operator, and an unknown class names the class.
    EXPECT_EQ(Outcome(OverTwoTexts(2, 33)), "E:Operator not supported (33).");
    EXPECT_EQ(Outcome(OverTwoTexts(3, 5)), "E:Operator not supported (5).");
    EXPECT_EQ(Outcome(OverTwoTexts(10, 3)), "E:Operator not supported (3).");
    EXPECT_EQ(Outcome(OverTwoTexts(11, 3)), "E:Operator not supported (3).");
    EXPECT_EQ(Outcome(OverTwoTexts(7, 3)), "E:iClass Out of range (7)");
    EXPECT_EQ(Outcome(OverTwoTexts(0x107, 3)), "E:iClass Out of range (7)"); // only the low byte counts
    // Bits above the low byte are ignored in the operator too, so this root works and the equal
    // texts give true.
    EXPECT_EQ(Outcome(OverTwoTexts(0x102, 0x103)), "true");

    Buffer field;
    // A single field node over the text Name, with an operator it does not accept.
    field.Node(4, 3, {0, field.Literal(Buffer::Text("Name"))});
    EXPECT_EQ(Outcome(field.Data()), "E:Unknown operator (3)");

    Buffer type;
    // A constant with an unknown type code; Literal supplies one zero byte so that literal offset
    // 0 exists.
    type.Node(5, 14, {99, 0, 0});
    type.Literal({0});
    EXPECT_EQ(Outcome(type.Data()), "E:Unknown fieldtype (99)");

    // A constant with another operator and a one-operand node with an unknown
    // operator yield nothing: the root is then false, not an error.
    Buffer nothing;
    nothing.Node(5, 3, {3, 4, nothing.Literal(Bytes<std::int32_t>(1))});
    EXPECT_EQ(Outcome(nothing.Data()), "false");
    Buffer unknownUnary;
    unknownUnary.Node(1, 99, {10});
    unknownUnary.Node(5, 14, {3, 4, unknownUnary.Literal(Bytes<std::int32_t>(1))});
    EXPECT_EQ(Outcome(unknownUnary.Data()), "false");
}

TEST_F(ExprEvalTest, UpperAndLowerNodesChangeOnlyAToZ)
{
    // The root at 0 compares the node at 12, which changes the case of the constant at 36, with
    // the expected constant at 22. The offsets follow from the sizes: the root takes 12 bytes, the
    // one-operand node 10 and the first constant 14. Only a to z change, so the leading two-byte
    // letter stays as it is.
    for (const auto& [op, text, expected] : {std::tuple{33u, "\xC3\xA4" "b", "\xC3\xA4" "B"}, std::tuple{34u, "\xC3\x84" "B", "\xC3\x84" "b"}}) {
        Buffer b;
        b.Node(2, 3, {12, 22});
        b.Node(1, op, {36});
        b.Node(5, 14, {1, 3, b.Literal(Buffer::Text(expected))});
        b.Node(5, 14, {1, 3, b.Literal(Buffer::Text(text))});
        EXPECT_EQ(Outcome(b.Data()), "true") << op;
    }
}

// Each constant type decodes to the value of a plain constant beside it.
TEST_F(ExprEvalTest, ConstantTypeCodes)
{
    const rtl::TDateTime day = rtl::EncodeDate(2024, 3, 15);
    // Codes 9 and 11 carry the date shifted by rtl::DateDelta, code 11 in milliseconds. Code 11
    // holds dayNumber * 86400000 plus 43200000.4 ms, which is noon plus 0.4 ms and still reads as
    // day + 0.5. Code 10's 43200000 ms is half a day.
    const double dayNumber = day + rtl::DateDelta;
    const rtl::TSQLTimeStamp stamp{2024, 3, 15, 12, 0, 0, 0};
    const std::array<std::uint8_t, 10> extended = db::DoubleToExtended(-2.5);
    const struct {
        std::uint16_t code;
        std::vector<std::uint8_t> data;
        double expected;
    } cases[] = {
        {2, Bytes<std::int16_t>(-2), -2},
        {4, Bytes<std::uint16_t>(65535), 65535},
        {3, Bytes<std::int32_t>(-3), -3},
        {14, Bytes<std::int32_t>(14), 14},
        {42, Bytes<std::uint32_t>(4000000000u, 8), 4000000000.0},
        {43, Bytes<std::int8_t>(-8, 2), -8},
        {44, Bytes<std::uint8_t>(200, 2), 200},
        {25, Bytes<std::int64_t>(-5000000000), -5000000000.0},
        {5, Bytes<std::uint16_t>(7), -1}, // nonzero is true, and true reads as -1
        {6, Bytes<double>(1.25), 1.25},
        {7, Bytes<double>(-1.25), -1.25},
        {51, Bytes<float>(0.5f), 0.5},
        {45, std::vector<std::uint8_t>(extended.begin(), extended.end()), -2.5},
        {8, {3, 0x81, 0x12, 0x50, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, -12.5},
        {37, {1, 0, 0x70, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 7},
        {9, Bytes<std::int32_t>(static_cast<std::int32_t>(dayNumber)), day},
        {10, Bytes<std::int32_t>(43200000), 0.5},
        {11, Bytes<double>(dayNumber * 86400000.0 + 43200000.4), day + 0.5},
        {36, Bytes(stamp), day + 0.5},
        {40, Bytes(stamp), day + 0.5},
    };
    for (const auto& c : cases) {
        Buffer b;
        b.Node(2, 3, {12, 26});
        // Each constant node takes its type code, the data size and the literal offset. The root
        // compares it with a code-6, 8-byte constant holding the expected double, at offset 26 (a
        // 12-byte root plus this 14-byte node).
        b.Node(5, 14, {c.code, static_cast<std::uint16_t>(c.data.size()), b.Literal(c.data)});
        b.Node(5, 14, {6, 8, b.Literal(Bytes<double>(c.expected))});
        EXPECT_EQ(Outcome(b.Data()), "true") << "code " << c.code;
    }
    // Text codes are checked against the same text under code 1; the size 3 counts the terminating
    // zero.
    for (std::uint16_t code : {1, 23, 41}) {
        Buffer b;
        b.Node(2, 3, {12, 26});
        b.Node(5, 14, {code, 3, b.Literal(Buffer::Text("ab"))});
        b.Node(5, 14, {1, 3, b.Literal(Buffer::Text("ab"))});
        EXPECT_EQ(Outcome(b.Data()), "true") << "code " << code;
    }
}

// Malformed buffers raise the filter error; none is read past its end (the
// sanitizer build checks that).
TEST_F(ExprEvalTest, MalformedBuffersGiveErrorsNotReadsOutside)
{
    std::unique_ptr<TqelExprParser> parser;
    // A filter covering like, in, a function, a wide text and a date, compiled into its buffer; it
    // is true on row 0.
    table.BuildFilterParser(parser,
                            "Name like 'J*' and Count in (1, 2) or UPPER(Name) = 'X' or WName = 'a' or Born > '1/1/2000'",
                            None);
    const std::vector<std::uint8_t> whole = parser->FilterData();
    EXPECT_EQ(Outcome(whole), "true");
    // Every strict prefix, from the empty buffer up, must be rejected with a filter error.
    for (std::size_t size = 0; size < whole.size(); ++size) {
        const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
        EXPECT_EQ(Outcome(cut).substr(0, 2), "E:") << size;
    }

    Buffer loop; // a node that is its own child
    // Node 0's only operand is 0, that is, itself.
    loop.Node(1, 9, {0});
    EXPECT_EQ(Outcome(loop.Data()), "E:Filter expression too complex to evaluate.");

    Buffer wide; // a shared child at every level: 2^40 visits if walked naively
    for (std::uint16_t level = 0; level < 40; ++level)
        wide.Node(2, 16, {static_cast<std::uint16_t>(12 * (level + 1)), static_cast<std::uint16_t>(12 * (level + 1))});
    wide.Node(5, 14, {3, 4, wide.Literal(Bytes<std::int32_t>(1))});
    EXPECT_EQ(Outcome(wide.Data()), "E:Filter expression too complex to evaluate.");

    Buffer unterminated;
    // Built without Text, so the name lacks its terminating zero and runs to the end of the
    // buffer.
    unterminated.Node(4, 13, {0, unterminated.Literal({'N', 'a', 'm', 'e'})});
    EXPECT_EQ(Outcome(unterminated.Data()).substr(0, 29), "E:Invalid filter data at offs");

    Buffer longWide; // a wide text claiming more bytes than there are
    longWide.Node(5, 14, {0x1007, 4, longWide.Literal({0xFF, 0x7F, 'a', 0})});
    EXPECT_EQ(Outcome(longWide.Data()).substr(0, 29), "E:Invalid filter data at offs");
}

TEST_F(ExprEvalTest, ParserSlots)
{
    std::unique_ptr<TqelExprParser> slot;
    // Blank or whitespace-only text builds no parser and leaves the slot empty.
    table.BuildFilterParser(slot, " \t\r\n ", None);
    EXPECT_EQ(slot, nullptr); // blank text: no filter
    table.BuildFilterParser(slot, "  Count = 1\n", None);
    ASSERT_NE(slot, nullptr);
    EXPECT_TRUE(table.EvaluateFilterParser(Row(0), *slot));
    EXPECT_FALSE(table.EvaluateFilterParser(Row(1), *slot));
    // A compile error still frees the slot's previous parser, as the next check shows.
    EXPECT_THROW(table.BuildFilterParser(slot, "Count =", None), db::EExprParserError);
    EXPECT_EQ(slot, nullptr); // the old parser went first
    table.BuildFilterParser(slot, "Count = 1", None);
    table.FreeFilterParser(slot);
    EXPECT_EQ(slot, nullptr);

    // The record the fields address comes back on every path.
    table.BuildFilterParser(slot, "Name + 1 = 2", None);
    table.SetOverrideActiveRecordBuffer(Row(3));
    EXPECT_THROW(table.EvaluateFilterParser(Row(0), *slot), rtl::EVariantTypeCastError);
    EXPECT_EQ(table.OverrideActiveRecordBuffer(), Row(3));
    table.SetOverrideActiveRecordBuffer(nullptr);
}

TEST_F(ExprEvalTest, CachedFieldsFollowTheTableThroughCloseAndReopen)
{
    std::unique_ptr<TqelExprParser> slot;
    // Built while Count was an integer field.
    table.BuildFilterParser(slot, "Count = 2", None);
    EXPECT_TRUE(table.EvaluateFilterParser(Row(1), *slot));
    // After reopening with Count as a string field, the same parser compares the text "2" with 2,
    // then sees the edited "3" on the next call. It follows the new field and its current value.
    table.Close();
    table.FieldDefs().Clear();
    table.FieldDefs().Add("Count", db::ftString, 5);
    table.Open();
    table.Append();
    table.FieldByName("Count")->SetAsString("2");
    table.Post();
    EXPECT_TRUE(table.EvaluateFilterParser(Row(0), *slot));
    table.Edit();
    table.FieldByName("Count")->SetAsString("3");
    table.Post();
    EXPECT_FALSE(table.EvaluateFilterParser(Row(0), *slot));
}

TEST_F(ExprEvalTest, AnIndexFilterUsesItsParser)
{
    TqelIndex& index = *table.CurIndex();
    std::unique_ptr<TqelExprParser> slot;
    table.BuildFilterParser(slot, "Count >= 2", None);
    // The index takes ownership of the parser, and AcceptRecord judges Count >= 2 on each record
    // without leaving an override behind.
    index.SetFilterParser(std::move(slot));
    EXPECT_FALSE(index.AcceptRecord(Row(0), false));
    EXPECT_TRUE(index.AcceptRecord(Row(1), false));
    EXPECT_EQ(table.OverrideActiveRecordBuffer(), nullptr);
    index.SetFilterParser(nullptr);
}

TEST_F(ExprEvalTest, AFilteredIndexTakesAFilterText)
{
    TqelIndex* index = table.AddFilteredIndex("Big", "Count", {}, "Count >= 2", {}, nullptr);
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->Count(), 2); // 2 and 3; the null count fails the comparison
    // A filter that does not compile throws, and no index named Bad is left registered.
    EXPECT_THROW(table.AddFilteredIndex("Bad", "Count", {}, "Count >=", {}, nullptr), db::EExprParserError);
    EXPECT_EQ(table.Indexes()->Get("Bad"), nullptr);
}

// Expressions of the shapes compiled into direct tests, and some that are
// not, judged on every record both ways: through the parser (compiled where
// it can be) and by the node walk alone. The two must agree, errors included.
TEST(CompiledFilterTest, CompiledTestsGiveTheWalksResults)
{
    using rtl::Variant;
    TqelMemTable table;
    table.FieldDefs().Add("I", db::ftInteger);
    table.FieldDefs().Add("L", db::ftLargeint);
    table.FieldDefs().Add("F", db::ftFloat);
    table.FieldDefs().Add("S", db::ftString, 30);
    table.Open();
    const Variant null = Variant::Null();
    // Edge values: a 2^40 Largeint, -0.0, NaN, an empty text, a text containing *, a long text and
    // an all-null row.
    const std::vector<std::vector<Variant>> rows{
        {Variant(5), Variant(std::int64_t{1} << 40), Variant(500.5), Variant("apple")},
        {Variant(-3), Variant(std::int64_t{-7}), Variant(-0.0), Variant("Apple pie with a long name")},
        {null, null, null, null},
        {Variant(500), Variant(std::int64_t{500}), Variant(std::nan("")), Variant("")},
        {Variant(0), Variant(std::int64_t{0}), Variant(500.0), Variant("a*b")},
    };
    for (const std::vector<Variant>& row : rows)
        table.AppendRecord(row);
    // The shapes include comparisons either way round, mixed integer and float, text against
    // number, like masks including an invalid one, null tests and connectives. There are also
    // forms such as functions, arithmetic and in lists.
    const char* expressions[] = {
        "I > 4", "I >= 500", "I < 0.5", "I = 500.0", "I <> 5", "4 < I", "L > 1000", "L = 500", "L <= -7",
        "F > 500", "F = 0", "F <> 500", "F >= 500.5", "500 < F", "F = I", "F < 'x'",
        "S = 'apple'", "S <> 'apple'", "S > 'Apple'", "S < ''", "S like 'A*'", "S like '*pie*'", "S like 'a?p*'",
        "S like '['", "S = 'A*'", "S = 5", "I is null", "S is not null", "not (I > 4)",
        "I > 4 and S like 'a*'", "I > 4 or F > 500", "not (S is null) and (L > 0 or F < 0)", "upper(S) = 'APPLE'",
        "I + 1 > 5", "S in ('apple', 'x')",
    };
    const TFilterOptions optionSets[] = {{}, {db::foCaseInsensitive}, {db::foNoPartialCompare}};
    // Turns a result or an rtl::Exception into a string, so an error on one path must match the
    // same message on the other.
    auto outcome = [](auto evaluate) -> std::string {
        try {
            return evaluate() ? "true" : "false";
        } catch (const rtl::Exception& error) {
            return "error: " + error.Message();
        }
    };
    // Each expression is compiled once per option set and then judged on all five rows.
    for (const TFilterOptions& options : optionSets) {
        for (const char* text : expressions) {
            std::unique_ptr<TqelExprParser> parser;
            table.BuildFilterParser(parser, text, options);
            for (int row = 0; row < table.RecordCount(); ++row) {
                SCOPED_TRACE(std::string(text) + " on row " + std::to_string(row));
                TqelRecord* record = table.CurIndex()->References()[row];
                const std::string compiled =
                    outcome([&] { return table.EvaluateFilterParser(record, *parser); });
                // The walk reads fields from the override record. Because outcome catches
                // rtl::Exception, the reset below is reached even when the walk throws.
                table.SetOverrideActiveRecordBuffer(record);
                const std::string walked = outcome([&] { return EvaluateExprData(table, parser->FilterData()); });
                table.SetOverrideActiveRecordBuffer(nullptr);
                EXPECT_EQ(compiled, walked);
            }
        }
    }
}

} // namespace
