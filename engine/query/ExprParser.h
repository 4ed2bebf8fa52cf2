#pragma once
// Filter expressions of a memory table: the parser object a parser slot
// holds, and the evaluator that walks its node buffer (layout in
// platform/db/ExprParser.h) against one record at a time.
//
// TqelExprParser parses once, in its constructor, with the engine's
// field-type map; Evaluate then answers for the record that the table's field
// objects address (EvaluateFilterParser points them at a stored record).
// Field nodes are resolved to field objects and constants decoded the first
// time they are met and reused while the table keeps those field objects;
// results are those of looking everything up anew. Expressions made only of
// comparisons of number and text fields with constants, masks, is null, not,
// and and or are also compiled into direct tests over the record's bytes,
// which give the same results without building a variant per node.
//
// Evaluation rules, in short: a comparison, like, in, and, or with a null
// (or unassigned) operand is false; arithmetic with one is null; "is null"
// tests for both. A compare node upper-cases both texts by the locale when
// its flag is set and compares only the first "partial length" characters;
// for like, a partial length stands for the trailing "*" the parser took off,
// so 'A*' keeps matching every text that begins with A. The root's value
// converts to a Boolean by the variant rule (unassigned is false, null
// raises the variant conversion error).
//
// Errors: EMemTableFilterError with the engine's filter messages; the
// platform's own errors (field not found, variant conversion, mask, division
// by zero) pass through unchanged. Every offset the evaluator follows is
// checked against the buffer: a malformed buffer raises "Invalid filter data
// at offset %d", one nested deeper than 512 levels or asking for more than a
// million node visits "Filter expression too complex to evaluate.".
//
// Thread safety: one evaluation at a time per parser (the table's own rule).

#include "engine/core/MemTable.h"
#include "platform/db/ExprParser.h"
#include "platform/rtl/Variant.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace lark::rtl {
class TMask;
class TStringList;
}

namespace lark::engine {

// The type code the parser writes for a constant meeting a field of each type.
const db::TFieldMap& qelExprFieldMap();

namespace detail {

// What an evaluation keeps for the next one, by node reference.
class ExprCache {
public:
    ExprCache();
    ~ExprCache();
    ExprCache(const ExprCache&) = delete;
    ExprCache& operator=(const ExprCache&) = delete;

    struct Slot {
        db::TField* field = nullptr; // a field node's field object
        int fieldIndex = -1;         // its position in the table's fields, -1 when not top-level
        bool direct = false;         // its value is read from the record's bytes
        bool hasConstant = false;
        rtl::Variant constant;
        std::string maskText; // a like node's last mask
        std::unique_ptr<rtl::TMask> mask;
    };
    Slot& At(std::uint16_t reference);

private:
    std::vector<std::int32_t> slotOf_; // by node reference, -1 = none yet
    std::vector<std::unique_ptr<Slot>> slots_;
};

class CompiledFilter;

} // namespace detail

class TqelExprParser : public db::TExprParser {
public:
    // Raises the parser's EExprParserError for a text that does not parse.
    TqelExprParser(TqelCustomMemTable* DataSet, std::string_view Text, db::TFilterOptions Options);
    ~TqelExprParser() override;

    bool Evaluate();
    TqelCustomMemTable* DataSet() const { return FDataset; }

private:
    TqelCustomMemTable* FDataset; // not owned
    detail::ExprCache FCache;
    // The expression compiled to direct tests when its shape allows, built
    // on the first evaluation and again when the table's fields change.
    std::unique_ptr<detail::CompiledFilter> FCompiled;
    bool FCompileTried = false;
};

// Evaluates an arbitrary node buffer against the record the table's fields
// address, as TqelExprParser::Evaluate does with its own.
bool EvaluateExprData(TqelCustomMemTable& DataSet, std::span<const std::uint8_t> Data);

// A variant that travels as the object of a string-list line.
class TqelVariantObject {
public:
    explicit TqelVariantObject(const rtl::Variant& AValue) : FValue(AValue) {}
    const rtl::Variant& Value() const { return FValue; }
    void SetValue(const rtl::Variant& AValue) { FValue = AValue; }

private:
    rtl::Variant FValue;
};

// Deletes the TqelVariantObject of every line (Extract's lines carry them
// when asked) and leaves the lines without objects.
void FreeVariantObjects(rtl::TStringList& AStringList);

} // namespace lark::engine
