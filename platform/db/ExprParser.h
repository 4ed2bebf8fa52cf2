#pragma once
// TExprParser: reads a filter text and leaves it as one flat byte buffer,
// FilterData, that an evaluator walks record by record.
//
// Syntax (always the extended one), by binding from loosest to tightest:
//   or                                   left-associative
//   and                                  left-associative
//   not x                                prefix, nests
//   = <> < > <= >=, like, in (list),     one per operand pair (a = b = c is an error);
//   is null, is not null,                "not like" / "not in" negate the test
//   not like, not in
//   + -                                  left-associative
//   * / mod                              left-associative
//   -x                                   prefix
//   operands: numbers (123, 1.5, 2e3), 'text' ('' for a quote), field names
//   (Name, or [Any Name] in brackets), true/false (when no field has that
//   name), name(arguments) function calls, (expressions) in parentheses.
// Keywords and function names are matched without regard to case.
//
// A constant that meets a field (in a comparison, like, in, or arithmetic)
// is written with the type code the field-type map gives for that field's
// type, converted from the constant as written; a text meeting a wide-text
// field becomes a wide-text constant (code 4103). Codes that no evaluator
// decodes (blobs, bytes, GUIDs, object types) leave the constant in its own
// form: 3 (or 25, or 6) for whole numbers, 6 for reals, 1 for texts, 5 for
// true/false. A text that is no valid date meeting a date or time field is a
// parse error. Texts are never cut.
//
// Buffer layout (little-endian; offsets in bytes from the start):
//   OFFSET SIZE DESCRIPTION
//   0      2    format version, 2
//   2      2    total size of the buffer
//   4      2    node count, always FFFF
//   6      2    start of the node area, 10
//   8      2    start of the literal area (10 + size of the node area)
//   10     ...  node area (the root node first), then the literal area
// A node: class (4 bytes), operator (4 bytes), then 2-byte operands. Node
// references count from the start of the node area, literal references from
// the start of the literal area.
//   class 1  unary     child                             (is null, is not null, not, -x)
//   class 2  binary    left, right                       (comparisons, and, or, + - * / mod, like, in)
//   class 3  compare   case-insensitive flag, partial length, left, right
//   class 4  field     field number, literal: zero-terminated name
//   class 5  constant  type code, data size, literal: data
//   class 10 function  literal: zero-terminated name, argument list head (0 = none)
//   class 11 list item item, next item (0 = last)
// A compare node replaces a binary =, <> or like between a field and a text
// constant when the filter options ask for case-insensitivity, or when the
// text ends in "*" (and is at least 2 characters long) while partial compare
// is allowed; the "*" is then dropped and the partial length is the number
// of characters left.
//
// Errors: EExprParserError (an EDatabaseError) naming the position (1-based,
// in bytes) and what was expected there. Expressions nested deeper than 256
// levels, or whose buffer would exceed 65535 bytes, are refused.
//
// Immutable after construction.

#include "platform/db/DBTypes.h"

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace lark::db {

class TDataSet;

LARK_DECLARE_EXCEPTION(EExprParserError, EDatabaseError);

enum TNodeClass : std::uint32_t {
    nodeNULL,
    nodeUNARY,
    nodeBINARY,
    nodeCOMPARE,
    nodeFIELD,
    nodeCONST,
    nodeTUPLE,
    nodeCONTINUE,
    nodeUDF,
    nodeLIST,
    nodeFUNC,
    nodeLISTELEM,
};

enum TCANOperator : std::uint32_t {
    coNOTDEFINED,
    coISBLANK,
    coNOTBLANK,
    coEQ,
    coNE,
    coGT,
    coLT,
    coGE,
    coLE,
    coNOT,
    coAND,
    coOR,
    coTUPLE2,
    coFIELD2,
    coCONST2,
    coMINUS,
    coADD,
    coSUB,
    coMUL,
    coDIV,
    coMOD,
    coREM,
    coSUM,
    coCOUNT,
    coMIN,
    coMAX,
    coAVG,
    coCONT,
    coUDF2,
    coCONTINUE2,
    coLIKE,
    coIN,
    coLIST2,
    coUPPER,
    coLOWER,
    coFUNC2,
    coLISTELEM2,
    coASSIGN,
};

using TExprData = std::vector<std::uint8_t>;
// Type code of a constant per field type, ftUnknown .. ftSingle.
using TFieldMap = std::array<std::uint16_t, ftSingle + 1>;

inline constexpr std::uint16_t ExprFormatVersion = 2;
inline constexpr std::uint16_t ExprHeaderSize = 10;
// The type code of a wide-text constant: 2-byte length in bytes, then UTF-16.
inline constexpr std::uint16_t ExprWideTextType = 0x1007;

// The 10-byte extended real of the buffer (64-bit mantissa with its leading
// bit, 15-bit exponent biased by 16383, sign) to and from a double.
std::array<std::uint8_t, 10> DoubleToExtended(double value);
double ExtendedToDouble(const std::uint8_t* bytes);

class TExprParser {
public:
    TExprParser(TDataSet* DataSet, std::string_view Text, TFilterOptions FilterOptions, const TFieldMap& FieldMap);
    TExprParser(const TExprParser&) = delete;
    TExprParser& operator=(const TExprParser&) = delete;
    virtual ~TExprParser() = default;

    const TExprData& FilterData() const { return FFilterData; }
    int DataSize() const { return static_cast<int>(FFilterData.size()); }

private:
    TExprData FFilterData;
};

} // namespace lark::db
