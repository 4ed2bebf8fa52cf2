/*
 * Evaluates a parsed filter's node buffer against the table's active record, by two routes that
 * must give the same answer. Evaluate first compiles the buffer once into CompiledNode tests that
 * read the record's bytes directly. These cover the common shapes: a field against a constant,
 * blank tests, NOT, AND and OR. When the shape is not covered, the table is closed, or a test says
 * Undecided, the Evaluator walk interprets every node through bounds-checked reads and raises
 * EMemTableFilterError on malformed data. A per-parser ExprCache keeps each node's field lookup,
 * decoded constant and mask between evaluations.
 */
#include "engine/query/ExprParser.h"

#include "engine/core/Common.h"
#include "engine/qelMemResEng.h"
#include "platform/db/Bcd.h"
#include "platform/db/Fields.h"
#include "platform/rtl/Mask.h"
#include "platform/rtl/ScopeGuard.h"
#include "platform/rtl/SysUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

namespace lark::engine {

using db::TCANOperator;
using rtl::Variant;

// Maps each field type to the expression type code passed to TExprParser; the constants Decode
// reads carry these codes. The map is built once, on first use, by the function-local static.
const db::TFieldMap& qelExprFieldMap()
{
    static const db::TFieldMap map = [] {
        db::TFieldMap m{}; // 0 for every type not listed
        auto set = [&m](std::initializer_list<db::TFieldType> types, std::uint16_t code) {
            // Types sharing a code are set in one call; a type listed twice would keep the later
            // code.
            for (db::TFieldType type : types)
                m[type] = code;
        };
        using namespace db;
        set({ftString, ftFixedChar, ftOraInterval}, 1);
        set({ftSmallint}, 2);
        set({ftInteger, ftAutoInc}, 3);
        set({ftWord}, 4);
        set({ftBoolean}, 5);
        set({ftFloat, ftCurrency}, 6);
        set({ftBCD}, 8);
        set({ftDate}, 9);
        set({ftTime}, 10);
        set({ftDateTime}, 11);
        set({ftBytes}, 12);
        set({ftVarBytes}, 13);
        set({ftBlob, ftMemo, ftGraphic, ftFmtMemo, ftParadoxOle, ftDBaseOle, ftTypedBinary, ftOraBlob, ftOraClob}, 15);
        set({ftWideString, ftFixedWideChar, ftWideMemo}, 24);
        set({ftLargeint}, 25);
        set({ftADT}, 26);
        set({ftArray}, 27);
        set({ftGuid}, 35);
        set({ftTimeStamp, ftOraTimeStamp}, 36);
        set({ftFMTBcd}, 37);
        set({ftLongWord}, 42);
        set({ftShortint}, 43);
        set({ftByte}, 44);
        set({ftExtended}, 45);
        set({ftSingle}, 51);
        // Every type not set keeps code 0, which CompiledConstant rejects and Decode reports as an
        // unknown field type.
        return m;
    }();
    return map;
}

namespace detail {

ExprCache::ExprCache() = default;
ExprCache::~ExprCache() = default;

// Gives the cache slot of one node, creating it on first use. For At(40) on an empty cache,
// slotOf_ grows to 41 entries of -1, slot 0 is created and slotOf_[40] becomes 0. Slots are held
// through unique_ptr, so a reference returned here stays valid when later calls grow slots_.
ExprCache::Slot& ExprCache::At(std::uint16_t reference)
{
    if (slotOf_.size() <= reference)
        slotOf_.resize(static_cast<std::size_t>(reference) + 1, -1);
    std::int32_t& index = slotOf_[reference];
    if (index < 0) {
        slots_.push_back(std::make_unique<Slot>());
        index = static_cast<std::int32_t>(slots_.size()) - 1;
    }
    return *slots_[static_cast<std::size_t>(index)];
}

} // namespace detail

namespace {

// Node throws SFilterTooComplex past either limit, and CompileNode gives up past MaxDepth. Visits
// are counted per Evaluator, and Evaluate builds a fresh one for each walk.
constexpr int MaxDepth = 512;
constexpr long MaxVisits = 1L << 20;
// The size of the array List builds (indexes 0 to 50), holding the first item and every following
// one.
constexpr int ListSlots = 51;

// Null and empty variants both count as a missing value in every operator below.
bool IsNullish(const Variant& value) { return value.IsNull() || value.IsEmpty(); }

[[noreturn]] void FilterError(std::string_view format, int number)
{
    throw EMemTableFilterError(rtl::Format(format, number));
}

[[noreturn]] void FilterError(std::string_view format, const std::string& text)
{
    throw EMemTableFilterError(rtl::Format(format, text));
}

// Keeps the first `count` code points as their bytes: FirstCharacters("héllo", 2) gives "hé",
// three bytes.
std::string FirstCharacters(const std::string& text, std::size_t count)
{
    std::size_t at = 0;
    for (std::size_t n = 0; n < count && at < text.size(); ++n)
        rtl::NextCodePoint(text, at);
    return text.substr(0, at);
}

// Characters [start, start + length) of a UTF-8 text, by code point.
std::string Characters(const std::string& text, std::int64_t start, std::int64_t length)
{
    // Start and length count code points; a start past the end gives an empty text and a length
    // past the end stops at the end.
    std::size_t from = 0;
    for (std::int64_t n = 0; n < start && from < text.size(); ++n)
        rtl::NextCodePoint(text, from);
    std::size_t to = from;
    for (std::int64_t n = 0; n < length && to < text.size(); ++n)
        rtl::NextCodePoint(text, to);
    return text.substr(from, to - from);
}

std::int64_t CharacterCount(const std::string& text)
{
    std::int64_t count = 0;
    for (std::size_t at = 0; at < text.size(); ++count)
        rtl::NextCodePoint(text, at);
    return count;
}

enum class Function { Upper, Lower, Trim, TrimLeft, TrimRight, Substring, GetDate, Year, Month, Day, Hour, Minute,
                      Second, Date, Time };

struct FunctionName {
    std::string_view name;
    Function function;
};

// Call upper-cases the written name and scans this table; a name not found raises
// SInvalidFunctionName.
constexpr FunctionName kFunctions[] = {
    {"UPPER", Function::Upper},   {"LOWER", Function::Lower},         {"TRIM", Function::Trim},
    {"TRIMLEFT", Function::TrimLeft}, {"TRIMRIGHT", Function::TrimRight}, {"SUBSTRING", Function::Substring},
    {"GETDATE", Function::GetDate}, {"YEAR", Function::Year},        {"MONTH", Function::Month},
    {"DAY", Function::Day},       {"HOUR", Function::Hour},           {"MINUTE", Function::Minute},
    {"SECOND", Function::Second}, {"DATE", Function::Date},           {"TIME", Function::Time},
};

// ---- Compiled filters ------------------------------------------------------------------
//
// The common shapes of a filter, compiled once into direct tests over a
// record's bytes: a whole-number or real data field against a number, a text
// field against a text (compared by bytes, or matched by a mask), is null,
// not, and, or. Each test gives the walk's result; where a record holds what
// only the walk can judge (a NaN, text kept outside the record), it says
// Undecided and the walk decides.

enum class Verdict { False, True, Undecided };

Verdict VerdictOf(bool value) { return value ? Verdict::True : Verdict::False; }

// How two values relate, as the variant comparison relates them.
enum class Relation { Less, Equal, Greater, Unordered };

// Unordered is reached only when no ordering holds, as for a NaN operand.
template <typename T> Relation Relate(T a, T b)
{
    if (a < b)
        return Relation::Less;
    if (b < a)
        return Relation::Greater;
    return a == b ? Relation::Equal : Relation::Unordered;
}

// An Unordered relation satisfies only coNE; any operator not listed is taken as coGE.
bool Holds(TCANOperator op, Relation relation)
{
    switch (op) {
    case db::coEQ: return relation == Relation::Equal;
    case db::coNE: return relation != Relation::Equal;
    case db::coLT: return relation == Relation::Less;
    case db::coGT: return relation == Relation::Greater;
    case db::coLE: return relation == Relation::Less || relation == Relation::Equal;
    default: return relation == Relation::Greater || relation == Relation::Equal; // coGE
    }
}

// The same comparison with its operands exchanged.
TCANOperator Mirrored(TCANOperator op)
{
    switch (op) {
    case db::coLT: return db::coGT;
    case db::coGT: return db::coLT;
    case db::coLE: return db::coGE;
    case db::coGE: return db::coLE;
    default: return op;
    }
}

bool IsComparison(TCANOperator op)
{
    return op == db::coEQ || op == db::coNE || op == db::coLT || op == db::coGT || op == db::coLE || op == db::coGE;
}

class CompiledNode {
public:
    virtual ~CompiledNode() = default;
    virtual Verdict Test(const TqelCommon& store, const TqelRecord& record) const = 0;
};
using CompiledPtr = std::unique_ptr<CompiledNode>;

template <typename T> T LoadValue(const std::uint8_t* at)
{
    T value;
    std::memcpy(&value, at, sizeof(T));
    return value;
}

class NumberTest final : public CompiledNode {
public:
    // real_ is set when the field is ftFloat or the constant is a double, and integer_ is filled
    // only otherwise. A ftInteger field holding 7 against the constant 7.5 with coLT is compared
    // as 7.0 < 7.5, which is True.
    NumberTest(const db::TField* field, TCANOperator op, const Variant& constant)
        : field_(field), op_(op), real_(field->DataType() == db::ftFloat || constant.VarType() == rtl::varDouble),
          integer_(real_ ? 0 : constant.AsInt64()), number_(constant.AsDouble())
    {
    }
    Verdict Test(const TqelCommon& store, const TqelRecord& record) const override
    {
        const std::uint8_t* slot = store.GetFieldPointer(&record, field_);
        // A null field fails every comparison, as Binary gives false when an operand is null.
        if (IndicatorIsNull(*slot))
            return Verdict::False;
        const std::uint8_t* value = slot + 1;
        if (field_->DataType() == db::ftFloat)
            return VerdictOf(Holds(op_, Relate(LoadValue<double>(value), number_)));
        // CompiledField admits only ftInteger, ftLargeint and ftFloat here, so every non-ftInteger
        // whole number is read as 64 bits.
        const std::int64_t whole = field_->DataType() == db::ftInteger ? LoadValue<std::int32_t>(value)
                                                                       : LoadValue<std::int64_t>(value);
        if (real_)
            return VerdictOf(Holds(op_, Relate(static_cast<double>(whole), number_)));
        return VerdictOf(Holds(op_, Relate(whole, integer_)));
    }

private:
    const db::TField* field_;
    TCANOperator op_;
    bool real_; // compared as reals
    std::int64_t integer_;
    double number_;
};

// The text of a text field in a record; nothing when the record keeps it
// outside (an edit buffer's unchanged text).
std::optional<std::string_view> RecordText(const TqelCommon& store, const TqelRecord& record,
                                           const db::TField& field, bool& isNull)
{
    // isNull is set before any text is taken, so callers test it only after the text is found
    // present.
    const std::uint8_t* slot = store.GetFieldPointer(&record, &field);
    isNull = IndicatorIsNull(*slot);
    if (isNull)
        return std::string_view();
    const char* text = reinterpret_cast<const char*>(slot + 1);
    std::size_t room = static_cast<std::size_t>(field.DataSize());
    // A var-length field stores a handle after the indicator; a nil handle means the text lives
    // elsewhere, and the caller must leave the record to the walk.
    if ((store.FieldFlags(field.FieldNo() - 1) & qelFieldVarLength) != 0) {
        const TqelVarLength block = LoadVarLengthHandle(slot + 1);
        if (block == nullptr)
            return std::nullopt;
        text = reinterpret_cast<const char*>(VarLengthBytes(block));
        // A negative byte count is taken as 0. strnlen below stops the text at its first zero
        // byte, but never past the field's size or the block's count.
        room = static_cast<std::size_t>(std::max(VarLengthCount(block), 0));
    }
    return std::string_view(text, ::strnlen(text, room));
}

class TextTest final : public CompiledNode {
public:
    // A comparison by bytes, or (mask) a match of the mask.
    TextTest(const db::TField* field, TCANOperator op, std::string constant, bool mask)
        : field_(field), op_(op), constant_(std::move(constant))
    {
        // The mask is built once here from the constant; the walk's Like rebuilds it only when the
        // mask text changes.
        if (mask)
            mask_ = std::make_unique<rtl::TMask>(constant_);
    }
    Verdict Test(const TqelCommon& store, const TqelRecord& record) const override
    {
        bool isNull = false;
        const std::optional<std::string_view> text = RecordText(store, record, *field_, isNull);
        // Undecided comes before the null check: a text kept outside the record can't be judged
        // here.
        if (!text)
            return Verdict::Undecided;
        if (isNull)
            return Verdict::False;
        if (mask_ != nullptr)
            return VerdictOf(mask_->Matches(*text));
        // Byte-wise comparison; this matches the walk only because CompileComparison builds a
        // TextTest only for a text constant against an ftString field.
        const int order = text->compare(constant_);
        return VerdictOf(Holds(op_, order < 0 ? Relation::Less : order > 0 ? Relation::Greater : Relation::Equal));
    }

private:
    const db::TField* field_;
    TCANOperator op_;
    std::string constant_;
    std::unique_ptr<rtl::TMask> mask_;
};

class NullTest final : public CompiledNode {
public:
    NullTest(const db::TField* field, bool wantsNull) : field_(field), wantsNull_(wantsNull) {}
    Verdict Test(const TqelCommon& store, const TqelRecord& record) const override
    {
        // True when the slot's nullness matches what the operator asks: null for coISBLANK, not
        // null for coNOTBLANK.
        return VerdictOf(IndicatorIsNull(*store.GetFieldPointer(&record, field_)) == wantsNull_);
    }

private:
    const db::TField* field_;
    bool wantsNull_;
};

class NotTest final : public CompiledNode {
public:
    explicit NotTest(CompiledPtr child) : child_(std::move(child)) {}
    Verdict Test(const TqelCommon& store, const TqelRecord& record) const override
    {
        const Verdict verdict = child_->Test(store, record);
        // Undecided passes through unchanged; only a decided verdict is inverted.
        return verdict == Verdict::Undecided ? verdict : VerdictOf(verdict == Verdict::False);
    }

private:
    CompiledPtr child_;
};

// And and or: the walk computes both sides, and so does this, so that a
// side the walk must decide is never skipped.
class LogicTest final : public CompiledNode {
public:
    LogicTest(CompiledPtr left, CompiledPtr right, bool isAnd)
        : left_(std::move(left)), right_(std::move(right)), isAnd_(isAnd)
    {
    }
    Verdict Test(const TqelCommon& store, const TqelRecord& record) const override
    {
        const Verdict left = left_->Test(store, record);
        const Verdict right = right_->Test(store, record);
        if (left == Verdict::Undecided || right == Verdict::Undecided)
            return Verdict::Undecided;
        const bool a = left == Verdict::True;
        const bool b = right == Verdict::True;
        return VerdictOf(isAnd_ ? a && b : a || b);
    }

private:
    CompiledPtr left_;
    CompiledPtr right_;
    bool isAnd_;
};

} // namespace

namespace detail {

// A compiled filter with the field objects it reads, valid while the table
// keeps them at the same positions.
class CompiledFilter {
public:
    CompiledFilter(CompiledPtr root, std::vector<std::pair<const db::TField*, int>> fields)
        : root_(std::move(root)), fields_(std::move(fields))
    {
    }
    // The compiled tests hold field pointers. They stay usable only while every recorded field is
    // still at its recorded index; an index of -1, from a field not found, never passes. When this
    // fails, Evaluate compiles again.
    bool Current(const TqelCustomMemTable& table) const
    {
        const db::TFields& fields = table.Fields();
        return std::all_of(fields_.begin(), fields_.end(), [&](const std::pair<const db::TField*, int>& entry) {
            return entry.second >= 0 && entry.second < fields.Count() && fields[entry.second] == entry.first;
        });
    }
    Verdict Test(const TqelCommon& store, const TqelRecord& record) const { return root_->Test(store, record); }

private:
    CompiledPtr root_;
    std::vector<std::pair<const db::TField*, int>> fields_;
};

} // namespace detail

namespace {

// One walk over a node buffer. Every read goes through the checked readers.
class Evaluator {
public:
    Evaluator(TqelCustomMemTable& table, std::span<const std::uint8_t> data, detail::ExprCache& cache)
        : table_(table), data_(data), cache_(cache)
    {
    }

    bool Run()
    {
        // The header's 16-bit value at offset 8 is where the literal area starts; every literal
        // reference is relative to it.
        literalStart_ = U16(8);
        // The store's lock is held for the whole walk, so the record bytes read directly can't
        // change under it.
        const TqelLockGuard lock(*table_.Common());
        const TqelRecord* record = table_.IsOpen() ? table_.GetActiveRecord() : nullptr;
        // With no record (a closed table or a buffer without data), every field is read through
        // its field object.
        record_ = record != nullptr && record->Data != nullptr ? record : nullptr;
        return Node(0, 0).AsBoolean();
    }

    // The buffer compiled to direct tests, or nothing when some node is of a
    // shape the tests do not cover (or the buffer is malformed: the walk
    // then reports it).
    std::unique_ptr<detail::CompiledFilter> Compile()
    {
        try {
            literalStart_ = U16(8);
            CompiledPtr root = CompileNode(0, 0);
            if (root == nullptr)
                return nullptr;
            // compiledFields_ is moved into the filter, so each Evaluator compiles at most once.
            return std::make_unique<detail::CompiledFilter>(std::move(root), std::move(compiledFields_));
        } catch (const std::exception&) {
            return nullptr;
        }
    }

private:
    // ---- Checked reading ----------------------------------------------------------

    [[noreturn]] static void Invalid(std::size_t offset) { FilterError(SInvalidFilterData, static_cast<int>(offset)); }

    std::uint16_t U16(std::size_t offset) const
    {
        if (offset + 2 > data_.size())
            Invalid(offset);
        // Values are little-endian in the buffer: bytes 0x34 0x12 give 0x1234.
        return static_cast<std::uint16_t>(data_[offset] | (data_[offset + 1] << 8));
    }

    std::uint32_t U32(std::size_t offset) const
    {
        if (offset + 4 > data_.size())
            Invalid(offset);
        std::uint32_t value = 0;
        for (int i = 3; i >= 0; --i)
            value = (value << 8) | data_[offset + static_cast<std::size_t>(i)];
        return value;
    }

    // `size` bytes at a literal reference.
    const std::uint8_t* Literal(std::uint16_t reference, std::size_t size) const
    {
        const std::size_t at = static_cast<std::size_t>(literalStart_) + reference;
        // The second test also rejects a zero-sized read at the very end of the buffer.
        if (at + size > data_.size() || at >= data_.size())
            Invalid(at);
        return data_.data() + at;
    }

    std::string LiteralText(std::uint16_t reference) const
    {
        const std::uint8_t* start = Literal(reference, 1);
        const std::size_t room = static_cast<std::size_t>(data_.data() + data_.size() - start);
        // A text literal must end in a zero byte inside the buffer; one running to the end is
        // invalid data.
        const void* end = std::memchr(start, 0, room);
        if (end == nullptr)
            Invalid(static_cast<std::size_t>(start - data_.data()));
        return std::string(reinterpret_cast<const char*>(start), static_cast<const std::uint8_t*>(end) - start);
    }

    template <typename T> T LiteralValue(std::uint16_t reference) const
    {
        const std::uint8_t* bytes = Literal(reference, sizeof(T));
        T value;
        std::memcpy(&value, bytes, sizeof(T)); // the build targets little-endian machines only
        return value;
    }

    // Node references count from the end of the buffer header. A node's operands are 16-bit values
    // from byte 8 on: Operand(r, 2) reads at ExprHeaderSize + r + 12.
    static std::size_t NodeAt(std::uint16_t reference) { return db::ExprHeaderSize + std::size_t{reference}; }
    std::uint16_t Operand(std::uint16_t reference, int n) const { return U16(NodeAt(reference) + 8 + 2 * n); }

    // ---- Compiling --------------------------------------------------------------

    int NodeClass(std::uint16_t reference) const { return static_cast<int>(U32(NodeAt(reference)) & 0xFF); }
    TCANOperator NodeOperator(std::uint16_t reference) const
    {
        return static_cast<TCANOperator>(U32(NodeAt(reference) + 4) & 0xFF);
    }

    CompiledPtr CompileNode(std::uint16_t reference, int depth)
    {
        if (depth > MaxDepth)
            return nullptr;
        // The operator is read before the class is known; for any class not handled below it goes
        // unused.
        const TCANOperator op = NodeOperator(reference);
        switch (NodeClass(reference)) {
        case db::nodeUNARY: {
            const std::uint16_t child = Operand(reference, 0);
            // A blank test compiles only over a field that can be read directly; any other operand
            // leaves the whole filter to the walk.
            if (op == db::coISBLANK || op == db::coNOTBLANK) {
                const db::TField* field = CompiledField(child);
                return field == nullptr ? nullptr : std::make_unique<NullTest>(field, op == db::coISBLANK);
            }
            // NotTest reads its child's verdict as a Boolean, so the child must be a node that
            // never yields null.
            if (op != db::coNOT || !IsCondition(child))
                return nullptr;
            CompiledPtr inner = CompileNode(child, depth + 1);
            return inner == nullptr ? nullptr : std::make_unique<NotTest>(std::move(inner));
        }
        case db::nodeBINARY: {
            const std::uint16_t left = Operand(reference, 0);
            const std::uint16_t right = Operand(reference, 1);
            if (op == db::coAND || op == db::coOR) {
                if (!IsCondition(left) || !IsCondition(right))
                    return nullptr;
                CompiledPtr a = CompileNode(left, depth + 1);
                // The right side is compiled only when the left one succeeded; one uncovered side
                // makes the whole node uncovered.
                CompiledPtr b = a == nullptr ? nullptr : CompileNode(right, depth + 1);
                return b == nullptr ? nullptr : std::make_unique<LogicTest>(std::move(a), std::move(b), op == db::coAND);
            }
            if (IsComparison(op))
                return CompileComparison(left, right, op);
            if (op == db::coLIKE)
                return CompileMask(left, right, false);
            return nullptr;
        }
        case db::nodeCOMPARE: {
            // A nonzero first operand asks for a case-insensitive comparison, which TextTest does
            // not do.
            if (Operand(reference, 0) != 0)
                return nullptr; // case-insensitive
            // A positive second operand is a prefix length. LIKE then gets a trailing "*", and
            // equality over a prefix is left to the walk.
            const bool partial = Operand(reference, 1) > 0;
            const std::uint16_t left = Operand(reference, 2);
            const std::uint16_t right = Operand(reference, 3);
            if (op == db::coLIKE)
                return CompileMask(left, right, partial);
            if ((op != db::coEQ && op != db::coNE) || partial)
                return nullptr;
            // textOnly keeps a case-sensitive COMPARE node from becoming a numeric test, which the
            // walk would judge on the values' texts.
            return CompileComparison(left, right, op, true);
        }
        default:
            return nullptr;
        }
    }

    // A node whose value is a Boolean that is never null.
    bool IsCondition(std::uint16_t reference) const
    {
        // Used by NOT, AND and OR so that their compiled forms never meet a null operand, which
        // the walk handles differently.
        const int cls = NodeClass(reference);
        const TCANOperator op = NodeOperator(reference);
        if (cls == db::nodeCOMPARE)
            return true;
        if (cls == db::nodeUNARY)
            return op == db::coISBLANK || op == db::coNOTBLANK || op == db::coNOT;
        return cls == db::nodeBINARY && (IsComparison(op) || op == db::coAND || op == db::coOR || op == db::coLIKE);
    }

    CompiledPtr CompileComparison(std::uint16_t left, std::uint16_t right, TCANOperator op, bool textOnly = false)
    {
        // The field-first order is tried first; when it fails, both operands are read again the
        // other way round and the operator is mirrored.
        const db::TField* field = CompiledField(left);
        std::optional<Variant> constant = CompiledConstant(right);
        if (field == nullptr || !constant) {
            field = CompiledField(right);
            constant = CompiledConstant(left);
            op = Mirrored(op);
        }
        if (field == nullptr || !constant)
            return nullptr;
        // Only a variable-width ftString field reaches here as text, because DirectlyReadable
        // excludes fixed-char and compressed fields.
        const bool textField = field->DataType() == db::ftString;
        if (textField && constant->VarType() == rtl::varString)
            return std::make_unique<TextTest>(field, op, constant->AsString(), false);
        // A Boolean or text constant against a numeric field, and any numeric constant against a
        // text field, stay with the walk.
        const bool number = constant->VarType() != rtl::varString && constant->VarType() != rtl::varBoolean;
        if (textOnly || textField || !number)
            return nullptr;
        return std::make_unique<NumberTest>(field, op, *constant);
    }

    CompiledPtr CompileMask(std::uint16_t left, std::uint16_t right, bool partial)
    {
        const db::TField* field = CompiledField(left);
        const std::optional<Variant> constant = CompiledConstant(right);
        if (field == nullptr || field->DataType() != db::ftString || !constant || constant->VarType() != rtl::varString)
            return nullptr;
        // A partial prefix becomes the mask's trailing "*", as in the walk's Compare.
        return std::make_unique<TextTest>(field, db::coLIKE, partial ? constant->AsString() + "*" : constant->AsString(),
                                          true);
    }

    // The field of a field node, when its value can be read from the record.
    const db::TField* CompiledField(std::uint16_t reference)
    {
        // The field's name is a text literal referenced by operand 1.
        if (NodeClass(reference) != db::nodeFIELD || NodeOperator(reference) != db::coFIELD2)
            return nullptr;
        // FindField gives nothing for an unknown name, and the walk then reports the field through
        // FieldByName.
        db::TField* field = table_.FindField(LiteralText(Operand(reference, 1)));
        if (field == nullptr || !DirectlyReadable(*field))
            return nullptr;
        // Each field is recorded with its index for CompiledFilter::Current, even when a later
        // check turns the comparison down.
        compiledFields_.emplace_back(field, table_.Fields().IndexOf(field));
        return field;
    }

    // The value of a constant node of a whole-number, real or text type.
    std::optional<Variant> CompiledConstant(std::uint16_t reference) const
    {
        // The type code is operand 0 and the literal reference is operand 2; codes not listed,
        // such as Boolean, dates and BCD, are decoded only by the walk.
        if (NodeClass(reference) != db::nodeCONST || NodeOperator(reference) != db::coCONST2)
            return std::nullopt;
        switch (Operand(reference, 0)) {
        case 1: case 23: case 41:                            // text
        case 2: case 4: case 3: case 14: case 42: case 43: case 44: case 25: // whole numbers
        case 6: case 7: case 51:                             // reals
            return Decode(Operand(reference, 0), Operand(reference, 2));
        default:
            return std::nullopt;
        }
    }

    // ---- Nodes ------------------------------------------------------------------

    Variant Node(std::uint16_t reference, int depth)
    {
        // Both limits stop deep or huge node graphs, including references that loop back to an
        // earlier node.
        if (depth > MaxDepth || ++visits_ > MaxVisits)
            throw EMemTableFilterError(std::string(SFilterTooComplex));
        const std::size_t at = NodeAt(reference);
        const int cls = static_cast<int>(U32(at) & 0xFF);
        const auto op = static_cast<TCANOperator>(U32(at + 4) & 0xFF);
        switch (cls) {
        // Class is the low byte of the node's first 32-bit value, and the operator the low byte of
        // its second.
        case db::nodeUNARY: return Unary(reference, op, depth);
        case db::nodeBINARY: return Binary(reference, op, depth);
        case db::nodeCOMPARE: return Compare(reference, op, depth);
        case db::nodeFIELD: return Field(reference, op);
        case db::nodeCONST: return Constant(reference, op);
        case db::nodeFUNC: return Call(reference, op, depth);
        case db::nodeLISTELEM: return List(reference, op, depth);
        default: FilterError(SNodeClassOutOfRange, cls);
        }
    }

    Variant Unary(std::uint16_t reference, TCANOperator op, int depth)
    {
        // The child is evaluated before the operator is checked, so a malformed child raises its
        // error for any operator.
        const Variant child = Node(Operand(reference, 0), depth + 1);
        switch (op) {
        case db::coISBLANK: return Variant(IsNullish(child));
        case db::coNOTBLANK: return Variant(!IsNullish(child));
        case db::coNOT: return IsNullish(child) ? Variant::Null() : Variant::Not(child);
        case db::coMINUS: return IsNullish(child) ? Variant::Null() : -child;
        case db::coUPPER: return IsNullish(child) ? Variant::Null() : Variant(rtl::UpperCase(child.AsString()));
        case db::coLOWER: return IsNullish(child) ? Variant::Null() : Variant(rtl::LowerCase(child.AsString()));
        // An operator not listed gives an empty variant, which later operators treat as null.
        default: return Variant();
        }
    }

    Variant Binary(std::uint16_t reference, TCANOperator op, int depth)
    {
        // Both operands are always evaluated. Any null one makes every comparison and AND or OR
        // false, so X OR Y is false when either side is null. Arithmetic then gives null.
        const Variant left = Node(Operand(reference, 0), depth + 1);
        const Variant right = Node(Operand(reference, 1), depth + 1);
        const bool anyNull = IsNullish(left) || IsNullish(right);
        switch (op) {
        case db::coEQ: return Variant(!anyNull && left == right);
        case db::coNE: return Variant(!anyNull && left != right);
        case db::coGT: return Variant(!anyNull && left > right);
        case db::coLT: return Variant(!anyNull && left < right);
        case db::coGE: return Variant(!anyNull && left >= right);
        case db::coLE: return Variant(!anyNull && left <= right);
        case db::coAND: return Variant(!anyNull && Variant::And(left, right).AsBoolean());
        case db::coOR: return Variant(!anyNull && Variant::Or(left, right).AsBoolean());
        case db::coADD: return anyNull ? Variant::Null() : left + right;
        case db::coSUB: return anyNull ? Variant::Null() : left - right;
        case db::coMUL: return anyNull ? Variant::Null() : left * right;
        case db::coDIV: return anyNull ? Variant::Null() : left / right;
        case db::coMOD:
        case db::coREM: return anyNull ? Variant::Null() : Variant::Mod(left, right);
        case db::coLIKE: return Variant(!anyNull && Like(reference, left.AsString(), right.AsString()));
        case db::coIN: return Variant(!anyNull && In(left, right));
        default: FilterError(SOperatorNotSupported, static_cast<int>(op));
        }
    }

    static bool In(const Variant& left, const Variant& list)
    {
        // A single value, such as a one-item list that List turned into text, is compared
        // directly. An array is searched until its first empty slot, because List leaves unused
        // slots empty.
        if (!list.IsArray())
            return left == list;
        for (int i = list.ArrayLowBound(); i <= list.ArrayHighBound() && !list[i].IsEmpty(); ++i)
            if (left == list[i])
                return true;
        return false;
    }

    bool Like(std::uint16_t reference, const std::string& text, const std::string& mask)
    {
        // A mask is cached per node and rebuilt only when the mask text differs, as it may from
        // record to record when the mask comes from a field.
        detail::ExprCache::Slot& slot = cache_.At(reference);
        if (slot.mask == nullptr || slot.maskText != mask) {
            slot.mask = std::make_unique<rtl::TMask>(mask);
            slot.maskText = mask;
        }
        return slot.mask->Matches(text);
    }

    Variant Compare(std::uint16_t reference, TCANOperator op, int depth)
    {
        const std::uint16_t caseInsensitive = Operand(reference, 0);
        const std::uint16_t partial = Operand(reference, 1);
        const Variant left = Node(Operand(reference, 2), depth + 1);
        const Variant right = Node(Operand(reference, 3), depth + 1);
        // A null operand gives false for coNE as well as coEQ.
        if (IsNullish(left) || IsNullish(right))
            return Variant(false);
        std::string a = left.AsString();
        std::string b = right.AsString();
        if (op == db::coLIKE)
            return Variant(Like(reference, a, partial > 0 ? b + "*" : b));
        if (op != db::coEQ && op != db::coNE)
            FilterError(SOperatorNotSupported, static_cast<int>(op));
        // Only the value 1 upper-cases both sides; the comparison is then on the upper-cased
        // texts.
        if (caseInsensitive == 1) {
            a = rtl::AnsiUpperCase(a);
            b = rtl::AnsiUpperCase(b);
        }
        // Equality over a prefix: with partial 3, "Smithers" and "Smi" both become "Smi" and
        // compare equal.
        if (partial > 0) {
            a = FirstCharacters(a, partial);
            b = FirstCharacters(b, partial);
        }
        return Variant((a == b) == (op == db::coEQ));
    }

    Variant Field(std::uint16_t reference, TCANOperator op)
    {
        if (op != db::coFIELD2)
            FilterError(SUnknownOperator, static_cast<int>(op));
        detail::ExprCache::Slot& slot = cache_.At(reference);
        const db::TFields& fields = table_.Fields();
        // The cached field is reused only while it still sits at its cached index in the table's
        // fields; otherwise the name is looked up again.
        const bool current = slot.field != nullptr && slot.fieldIndex >= 0 && slot.fieldIndex < fields.Count() &&
                             fields[slot.fieldIndex] == slot.field;
        if (!current) {
            db::TField* field = table_.FieldByName(LiteralText(Operand(reference, 1)));
            slot.field = field;
            slot.fieldIndex = fields.IndexOf(field);
            slot.direct = DirectlyReadable(*field);
        }
        // A direct read that finds the text kept elsewhere falls back to the field object.
        if (slot.direct && record_ != nullptr)
            if (std::optional<Variant> value = ReadDirectly(*slot.field))
                return std::move(*value);
        return slot.field->AsVariant();
    }

    // Data fields whose value the record's bytes give as their field object
    // gives it: whole numbers, reals and variable-width text.
    bool DirectlyReadable(const db::TField& field) const
    {
        // FieldNo must be at least 1 because FieldNo - 1 indexes the store's field flags; a field
        // of another dataset would not address this table's records.
        if (field.FieldKind() != db::fkData || field.FieldNo() < 1 || field.DataSet() != &table_)
            return false;
        switch (field.DataType()) {
        case db::ftInteger:
        case db::ftLargeint:
        case db::ftFloat:
            return true;
        case db::ftString:
            return !static_cast<const db::TStringField&>(field).FixedChar() &&
                   (table_.Common()->FieldFlags(field.FieldNo() - 1) & qelFieldCompressed) == 0;
        default:
            return false;
        }
    }

    // Nothing when the record keeps the value elsewhere (an edit buffer's
    // text that is still the stored record's).
    std::optional<Variant> ReadDirectly(const db::TField& field) const
    {
        const TqelCommon& store = *table_.Common();
        const std::uint8_t* slot = store.GetFieldPointer(record_, &field);
        // Null is decided by the slot's indicator byte; the value bytes follow it, unaligned.
        if (IndicatorIsNull(*slot))
            return Variant::Null();
        const std::uint8_t* value = slot + 1;
        switch (field.DataType()) {
        case db::ftInteger: return Variant(LoadValue<std::int32_t>(value));
        case db::ftLargeint: return Variant(LoadValue<std::int64_t>(value));
        case db::ftFloat: return Variant(LoadValue<double>(value));
        default: break;
        }
        bool isNull = false;
        const std::optional<std::string_view> text = RecordText(store, *record_, field, isNull);
        if (!text)
            return std::nullopt;
        return Variant(std::string(*text));
    }

    Variant Constant(std::uint16_t reference, TCANOperator op)
    {
        if (op != db::coCONST2)
            return Variant();
        detail::ExprCache::Slot& slot = cache_.At(reference);
        // The constant is decoded on its node's first visit and served from the cache afterwards.
        if (!slot.hasConstant) {
            slot.constant = Decode(Operand(reference, 0), Operand(reference, 2));
            slot.hasConstant = true;
        }
        return slot.constant;
    }

    Variant Decode(std::uint16_t code, std::uint16_t literal) const
    {
        switch (code) {
        case 1:
        case 23:
        case 41: return Variant(LiteralText(literal));
        case db::ExprWideTextType: {
            // A wide text literal starts with its 16-bit byte count and is followed by UTF-16
            // units. A count of 6 gives three characters, from 8 bytes of buffer; an odd count
            // drops its last byte.
            const std::uint16_t bytes = LiteralValue<std::uint16_t>(literal);
            const std::uint8_t* units = Literal(literal, 2 + std::size_t{bytes});
            std::u16string text(bytes / 2, u'\0');
            std::memcpy(text.data(), units + 2, text.size() * 2);
            return Variant(std::move(text));
        }
        case 2: return Variant(LiteralValue<std::int16_t>(literal));
        case 4: return Variant(LiteralValue<std::uint16_t>(literal));
        case 3:
        case 14: return Variant(LiteralValue<std::int32_t>(literal));
        case 42: return Variant(LiteralValue<std::uint32_t>(literal));
        case 43: return Variant(LiteralValue<std::int8_t>(literal));
        case 44: return Variant(LiteralValue<std::uint8_t>(literal));
        case 25: return Variant(LiteralValue<std::int64_t>(literal));
        case 5: return Variant(LiteralValue<std::uint16_t>(literal) != 0);
        case 6:
        case 7: return Variant(LiteralValue<double>(literal));
        case 51: return Variant(static_cast<double>(LiteralValue<float>(literal)));
        case 45: return Variant(db::ExtendedToDouble(Literal(literal, 10)));
        case 8:
        case 37: return Variant(DecodeBcd(literal));
        // The literal is a 32-bit day number, shifted by DateDelta into the TDateTime scale.
        case 9: return Variant::FromDateTime(LiteralValue<std::int32_t>(literal) - double{rtl::DateDelta});
        // Milliseconds since midnight as a fraction of a day: 43200000 gives 0.5.
        case 10: return Variant::FromDateTime(LiteralValue<std::int32_t>(literal) / double{rtl::MSecsPerDay});
        case 11: {
            // The milliseconds are rounded, then bounded below 9e15 so the conversion to 64 bits
            // can't overflow; the negated test also rejects a NaN.
            const double msecs = std::round(LiteralValue<double>(literal));
            if (!(std::fabs(msecs) < 9.0e15))
                Invalid(static_cast<std::size_t>(literalStart_) + literal);
            return Variant::FromDateTime(
                rtl::TimeStampToDateTime(rtl::MSecsToTimeStamp(static_cast<std::int64_t>(msecs))));
        }
        case 36:
        case 40: {
            const std::uint8_t* bytes = Literal(literal, sizeof(rtl::TSQLTimeStamp));
            rtl::TSQLTimeStamp stamp;
            std::memcpy(&stamp, bytes, sizeof stamp);
            return Variant::FromSQLTimeStamp(stamp);
        }
        default: FilterError(SUnknownFieldType, static_cast<int>(code));
        }
    }

    rtl::Currency DecodeBcd(std::uint16_t literal) const
    {
        // The buffer holds the precision, the sign-and-places byte and 32 digits.
        const std::uint8_t* bytes = Literal(literal, 18);
        db::TBcd bcd;
        bcd.Precision = bytes[0];
        bcd.SignSpecialPlaces = bytes[1];
        std::memcpy(bcd.Fraction, bytes + 2, 16);
        rtl::Currency value;
        // A BCD value that Currency can't hold is reported as invalid filter data.
        if (!db::BCDToCurr(bcd, value))
            Invalid(static_cast<std::size_t>(literalStart_) + literal);
        return value;
    }

    // ---- Lists and functions -------------------------------------------------------

    Variant List(std::uint16_t reference, TCANOperator op, int depth)
    {
        // A list is a chain of element nodes: operand 0 is the item and operand 1 the next
        // element, with 0 ending the chain.
        if (op != db::coLISTELEM2)
            FilterError(SOperatorNotSupported, static_cast<int>(op));
        const Variant item = Node(Operand(reference, 0), depth + 1);
        const std::uint16_t next = Operand(reference, 1);
        // The last element gives its item as text, so in (1, 2, 3) the walk yields [1, 2, "3"]
        // with the last item converted.
        if (next == 0)
            return IsNullish(item) ? Variant::Null() : Variant(item.AsString());
        Variant list = Variant::CreateArray(0, ListSlots - 1);
        list[0] = item;
        const Variant rest = Node(next, depth + 1);
        // A following element that gave one value, the chain's end, takes slot 1.
        if (!rest.IsArray()) {
            list[1] = rest;
            return list;
        }
        // The rest's items are copied up to its first empty slot, shifted by one to follow this
        // item.
        for (int i = rest.ArrayLowBound(); i <= rest.ArrayHighBound() && !rest[i].IsEmpty(); ++i)
            list[i - rest.ArrayLowBound() + 1] = rest[i];
        return list;
    }

    Variant Call(std::uint16_t reference, TCANOperator op, int depth)
    {
        if (op != db::coFUNC2)
            FilterError(SOperatorNotSupported, static_cast<int>(op));
        // The function's name is a text literal referenced by operand 0; an unknown name is
        // reported as written.
        const std::string written = LiteralText(Operand(reference, 0));
        const std::string name = rtl::UpperCase(written);
        const FunctionName* known = nullptr;
        for (const FunctionName& entry : kFunctions)
            if (entry.name == name)
                known = &entry;
        if (known == nullptr)
            FilterError(SInvalidFunctionName, written);
        // GETDATE takes no argument. Every other function needs an argument node in operand 1 and
        // reports a missing one as an invalid parameter.
        if (known->function == Function::GetDate)
            return Variant::FromDateTime(rtl::Now());
        const std::uint16_t arguments = Operand(reference, 1);
        if (arguments == 0)
            FilterError(SInvalidFunctionParameter, name);
        const Variant argument = Node(arguments, depth + 1);
        return Apply(known->function, name, argument);
    }

    static std::string TextArgument(const Variant& value, const std::string& name)
    {
        try {
            return value.AsString();
        } catch (const rtl::EVariantError&) {
            FilterError(SInvalidFunctionParameter, name);
        }
    }

    Variant Apply(Function function, const std::string& name, const Variant& x)
    {
        // An argument list is never null, so DATE, TIME and SUBSTRING receive their list even when
        // its first item is null.
        const bool null = IsNullish(x) && !x.IsArray();
        switch (function) {
        case Function::Upper: return null ? Variant::Null() : Variant(rtl::UpperCase(x.AsString()));
        case Function::Lower: return null ? Variant::Null() : Variant(rtl::LowerCase(x.AsString()));
        case Function::Trim: return null ? Variant::Null() : Variant(rtl::Trim(x.AsString()));
        case Function::TrimLeft: return null ? Variant::Null() : Variant(rtl::TrimLeft(x.AsString()));
        case Function::TrimRight: return null ? Variant::Null() : Variant(rtl::TrimRight(x.AsString()));
        case Function::Substring: return null ? Variant::Null() : Substring(x, name);
        case Function::Year:
        case Function::Month:
        case Function::Day: {
            if (null)
                return Variant::Null();
            int year = 0, month = 0, day = 0;
            rtl::DecodeDate(x.AsDateTime(), year, month, day);
            const int part = function == Function::Year ? year : function == Function::Month ? month : day;
            // Date and time parts are returned as 16-bit unsigned variants.
            return Variant(static_cast<std::uint16_t>(part));
        }
        case Function::Hour:
        case Function::Minute:
        case Function::Second: {
            if (null)
                return Variant::Null();
            int hour = 0, minute = 0, second = 0, msec = 0;
            rtl::DecodeTime(x.AsDateTime(), hour, minute, second, msec);
            const int part = function == Function::Hour ? hour : function == Function::Minute ? minute : second;
            return Variant(static_cast<std::uint16_t>(part));
        }
        case Function::Date:
        case Function::Time: return DateOrTime(function, name, x);
        case Function::GetDate: break;
        }
        // Reached only by GetDate, which gives the current time as Call does.
        return Variant::FromDateTime(rtl::Now());
    }

    Variant DateOrTime(Function function, const std::string& name, const Variant& x)
    {
        // Two arguments parse text by the given format. The table's format settings are used with
        // only the short date or short time format replaced.
        if (x.IsArray()) {
            const std::string text = TextArgument(x[x.ArrayLowBound()], name);
            const std::string format = TextArgument(x[x.ArrayLowBound() + 1], name);
            rtl::TFormatSettings settings = table_.FormatSettings();
            if (function == Function::Date) {
                settings.ShortDateFormat = format;
                return Variant::FromDateTime(rtl::StrToDate(text, settings));
            }
            settings.ShortTimeFormat = format;
            return Variant::FromDateTime(rtl::StrToTime(text, settings));
        }
        // One argument splits a TDateTime: 45000.75 gives DATE 45000 and TIME 0.75.
        const rtl::TDateTime value = x.AsDateTime();
        const double days = std::trunc(value);
        if (function == Function::Date) {
            // A day count outside the 32-bit range raises a variant overflow error rather than
            // converting.
            if (!(std::fabs(days) < 2147483648.0))
                throw rtl::EVariantOverflowError("Arithmetic overflow in variant operation");
            return Variant(static_cast<std::int32_t>(days));
        }
        return Variant(value - days);
    }

    static Variant Substring(const Variant& x, const std::string& name)
    {
        const bool many = x.IsArray();
        const Variant& source = many ? x[x.ArrayLowBound()] : x;
        const Variant startValue = many ? x[x.ArrayLowBound() + 1] : Variant();
        const Variant lengthValue = many ? x[x.ArrayLowBound() + 2] : Variant();
        // A null source text is taken as empty rather than making the result null.
        const std::string text = source.IsNull() ? std::string() : TextArgument(source, name);
        std::int64_t start = startValue.AsInteger();
        std::int64_t length = lengthValue.AsInteger();
        // With no length, a start argument holding a comma supplies the length from after the
        // comma; otherwise the rest of the text is taken.
        if (length == 0) {
            const std::string second = startValue.IsNull() ? std::string() : startValue.AsString();
            const std::size_t comma = second.find(',');
            length = comma == std::string::npos ? CharacterCount(text) : rtl::StrToInt(second.substr(comma + 1));
        }
        // The start is 1-based and clamped to 1: "abcdef" from 2 for 3 gives "bcd", while start 0
        // reads from the first character.
        if (start < 1)
            start = 1;
        if (length <= 0)
            return Variant(std::string());
        return Variant(Characters(text, start - 1, length));
    }

    TqelCustomMemTable& table_;
    std::span<const std::uint8_t> data_;
    detail::ExprCache& cache_;
    const TqelRecord* record_ = nullptr; // the record the fields address
    // Fields read by the compiled tests, with their index in the table at compile time, for
    // CompiledFilter::Current.
    std::vector<std::pair<const db::TField*, int>> compiledFields_;
    // The start of the literal area, read from the header by Run and by Compile before any literal
    // is touched.
    std::uint16_t literalStart_ = 0;
    long visits_ = 0;
};

} // namespace

TqelExprParser::TqelExprParser(TqelCustomMemTable* DataSet, std::string_view Text, db::TFilterOptions Options)
    : db::TExprParser(DataSet, Text, Options, qelExprFieldMap()), FDataset(DataSet)
{
}

TqelExprParser::~TqelExprParser() = default;

bool TqelExprParser::Evaluate()
{
    // Compiling is tried once. It is repeated only when a compiled filter's fields have moved, and
    // a failed compile is not retried.
    if (!FCompileTried || (FCompiled != nullptr && !FCompiled->Current(*FDataset))) {
        FCompiled = Evaluator(*FDataset, FilterData(), FCache).Compile();
        FCompileTried = true;
    }
    if (FCompiled != nullptr) {
        const TqelCommon& store = *FDataset->Common();
        // The lock is held only for the compiled test and is released before the walk, which takes
        // it again itself.
        const TqelLockGuard lock(store);
        const TqelRecord* record = FDataset->IsOpen() ? FDataset->GetActiveRecord() : nullptr;
        if (record != nullptr && record->Data != nullptr) {
            const Verdict verdict = FCompiled->Test(store, *record);
            if (verdict != Verdict::Undecided)
                return verdict == Verdict::True;
        }
    }
    // The walk shares the parser's cache, so field lookups, constants and masks carry over to the
    // next evaluation.
    return Evaluator(*FDataset, FilterData(), FCache).Run();
}

bool EvaluateExprData(TqelCustomMemTable& DataSet, std::span<const std::uint8_t> Data)
{
    // A one-off evaluation: a fresh cache, nothing compiled, nothing kept.
    detail::ExprCache cache;
    return Evaluator(DataSet, Data, cache).Run();
}

// ---- Parser slots of a table ---------------------------------------------------------

void TqelCustomMemTable::FreeFilterParser(std::unique_ptr<TqelExprParser>& Slot) { Slot.reset(); }

void TqelCustomMemTable::BuildFilterParser(std::unique_ptr<TqelExprParser>& Slot, const std::string& Filter,
                                           db::TFilterOptions Options)
{
    // The old parser is released first, so a blank filter leaves the slot empty.
    FreeFilterParser(Slot);
    const std::string text = rtl::Trim(Filter);
    if (!text.empty())
        Slot = std::make_unique<TqelExprParser>(this, text, Options);
}

bool TqelCustomMemTable::EvaluateFilterParser(TqelRecord* ARecord, TqelExprParser& AParser)
{
    // FOverrideActiveRecordBuffer points at ARecord for the span of this evaluation, and the
    // Restore object resets it when the scope ends.
    const rtl::Restore<TqelRecord*> addressed(FOverrideActiveRecordBuffer, ARecord);
    return AParser.Evaluate();
}

} // namespace lark::engine
