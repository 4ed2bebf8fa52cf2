// The virtual-table module: planning over the table's indexes, the reading
// cursor, and writes through the table.

#include "engine/sql/MemTableModule.h"

#include "engine/index/Index.h"
#include "engine/sql/LocalSqlMessages.h"
#include "platform/rtl/ScopeGuard.h"
#include "platform/rtl/SysUtils.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace lark::engine::detail {

using namespace db;

namespace {

constexpr const char* kModuleName = "larkspan_memtable";

// ---- How a column's values are compared -------------------------------------------

// True when the column's values are numbers read from the record's slot with
// the kind the engine compares them by, so that the cursor can test them and
// an index on them orders them as SQLite does.
bool IsNumericColumn(const TqelSqlColumn& Column)
{
    // A date-time's slot holds the framework's native form, not the value.
    if (Column.DataType == ftDateTime)
        return false;
    const NumberKind kind = NumberKindOf(Column.DataType);
    if (Column.Kind == TqelSqlKind::Integer)
        return kind != NumberKind::None && kind != NumberKind::Real;
    return Column.Kind == TqelSqlKind::Real && kind == NumberKind::Real;
}

// True for text kept in the record's slot as bytes (not out of line).
bool IsInlineText(const TqelCommon& Store, const TField* Field)
{
    return (Field->DataType() == ftString || Field->DataType() == ftFixedChar) && !Store.IsVarLengthField(Field) &&
           !Store.IsCompressedField(Field);
}

// Text ordered byte by byte, as SQLite's BINARY collation orders it.
bool IsByteOrdered(TqelifoOptions Options)
{
    return Options.Contains(mtifoIgnoreLocale) && !Options.Contains(mtifoCaseInsensitive) &&
           !Options.Contains(mtifoPartial) && !Options.Contains(mtifoIgnoreNonSpace) &&
           !Options.Contains(mtifoIgnoreKanatype) && !Options.Contains(mtifoIgnoreSymbols) &&
           !Options.Contains(mtifoIgnoreWidth) && !Options.Contains(mtifoDescending);
}

bool IsEquality(unsigned char Op) { return Op == SQLITE_INDEX_CONSTRAINT_EQ; }
bool IsLower(unsigned char Op) { return Op == SQLITE_INDEX_CONSTRAINT_GT || Op == SQLITE_INDEX_CONSTRAINT_GE; }
bool IsUpper(unsigned char Op) { return Op == SQLITE_INDEX_CONSTRAINT_LT || Op == SQLITE_INDEX_CONSTRAINT_LE; }
bool IsComparison(unsigned char Op) { return IsEquality(Op) || IsLower(Op) || IsUpper(Op); }

// ---- Plans ------------------------------------------------------------------------

enum class TqelOrder : std::uint8_t { None, Ascending, Descending };

// One constraint value xFilter receives.
struct TqelPlanArg {
    int Column = 0;
    unsigned char Op = 0;
    int IndexField = -1; // the index field it positions on, -1 none
    bool Checked = false; // tested by the cursor (SQLite omits it)
    bool operator==(const TqelPlanArg&) const = default;
};

struct TqelPlan {
    std::string IndexName; // empty: the row order
    int EqCount = 0;       // leading index fields with an equality
    bool HasRange = false; // the next field takes a range
    TqelOrder Order = TqelOrder::None;
    std::vector<TqelPlanArg> Args;
    bool operator==(const TqelPlan&) const = default;
};

struct TqelVTab : sqlite3_vtab {
    TqelSqlTableEntry* Entry = nullptr;
    std::vector<TqelPlan> Plans; // numbered by idxNum
};

void SetError(sqlite3_vtab* VTab, const char* Message)
{
    sqlite3_free(VTab->zErrMsg);
    VTab->zErrMsg = sqlite3_mprintf("%s", Message);
}

// Runs Body; an exception becomes the virtual table's error.
template <typename Body> int Guarded(sqlite3_vtab* VTab, Body body)
{
    try {
        body();
        return SQLITE_OK;
    } catch (const std::bad_alloc&) {
        return SQLITE_NOMEM;
    } catch (const std::exception& error) {
        SetError(VTab, error.what());
        return SQLITE_ERROR;
    }
}

int ColumnOfField(const std::vector<TqelSqlColumn>& Columns, const TField* Field)
{
    for (std::size_t i = 0; i < Columns.size(); ++i)
        if (Columns[i].Name == Field->FieldName())
            return static_cast<int>(i);
    return -1;
}

// Planning state for one xBestIndex call.
class TqelPlanner {
public:
    TqelPlanner(const TqelSqlTableEntry& Entry, sqlite3_index_info& Info) : FEntry(Entry), FInfo(Info) {}

    TqelPlan Best(double& Cost, double& Rows, bool& OrderConsumed);

private:
    bool Usable(int c) const { return FInfo.aConstraint[c].usable != 0 && IsComparison(FInfo.aConstraint[c].op); }
    bool BinaryCollation(int c) const
    {
        const char* name = sqlite3_vtab_collation(&FInfo, c);
        return name == nullptr || sqlite3_stricmp(name, "BINARY") == 0;
    }
    // The numeric constraints, tested by the cursor whatever the plan.
    void AddChecks(TqelPlan& Plan) const;
    // A plan over the index, or false when it helps nothing.
    bool IndexPlan(const TqelIndex& Index, TqelPlan& Plan, double& Cost, double& Rows, bool& OrderConsumed) const;
    bool ConsumesOrder(const TqelIndex& Index, int EqCount, bool EqAllNumeric, TqelOrder& Order) const;

    const TqelSqlTableEntry& FEntry;
    sqlite3_index_info& FInfo;
};

void TqelPlanner::AddChecks(TqelPlan& Plan) const
{
    for (int c = 0; c < FInfo.nConstraint; ++c) {
        const auto& constraint = FInfo.aConstraint[c];
        if (Usable(c) && constraint.iColumn >= 0 &&
            IsNumericColumn(FEntry.Columns()[static_cast<std::size_t>(constraint.iColumn)]))
            Plan.Args.push_back({constraint.iColumn, constraint.op, -1, true});
    }
}

bool TqelPlanner::ConsumesOrder(const TqelIndex& Index, int EqCount, bool EqAllNumeric, TqelOrder& Order) const
{
    const TqelFieldList& list = Index.IndexFieldList();
    if (FInfo.nOrderBy == 0 || !EqAllNumeric)
        return false;
    const TqelCommon& store = *FEntry.Table()->Common();
    int next = EqCount; // the index field the next ORDER BY term must name
    bool first = true;
    for (int t = 0; t < FInfo.nOrderBy; ++t) {
        const auto& term = FInfo.aOrderBy[t];
        const TqelOrder direction = term.desc ? TqelOrder::Descending : TqelOrder::Ascending;
        int p = -1;
        for (int q = 0; q < list.Count(); ++q)
            if (term.iColumn >= 0 && ColumnOfField(FEntry.Columns(), list.Fields(q)) == term.iColumn)
                p = q;
        if (p >= 0 && p < EqCount)
            continue; // one value only
        if (p != next || (!first && direction != Order))
            return false;
        const TqelifoOptions options = list.Options(p);
        const TqelSqlColumn& column = FEntry.Columns()[static_cast<std::size_t>(term.iColumn)];
        const bool ordered = IsNumericColumn(column) ? !options.Contains(mtifoDescending)
                                                     : IsInlineText(store, list.Fields(p)) && IsByteOrdered(options);
        if (!ordered || options.Contains(mtifoIgnoreNull))
            return false;
        // Nulls are moved to the front of the first ordered field only.
        if (!first && !list.Fields(p)->Required() && !options.Contains(mtifoNullFirst))
            return false;
        Order = direction;
        first = false;
        ++next;
    }
    return !first;
}

bool TqelPlanner::IndexPlan(const TqelIndex& Index, TqelPlan& Plan, double& Cost, double& Rows,
                            bool& OrderConsumed) const
{
    const TqelFieldList& list = Index.IndexFieldList();
    const TqelCommon& store = *FEntry.Table()->Common();
    const double count = std::max(1, Index.Count());
    Plan.IndexName = Index.Name();
    AddChecks(Plan);
    Rows = count;
    bool eqAllNumeric = true;
    int p = 0;
    for (; p < list.Count(); ++p) {
        const int column = ColumnOfField(FEntry.Columns(), list.Fields(p));
        if (column < 0)
            break;
        const bool numeric = IsNumericColumn(FEntry.Columns()[static_cast<std::size_t>(column)]);
        const bool text = !numeric && IsInlineText(store, list.Fields(p));
        int eq = -1;
        for (int c = 0; c < FInfo.nConstraint && eq < 0; ++c)
            if (Usable(c) && FInfo.aConstraint[c].iColumn == column && IsEquality(FInfo.aConstraint[c].op) &&
                (numeric || (text && BinaryCollation(c))))
                eq = c;
        if (eq < 0)
            break;
        eqAllNumeric = eqAllNumeric && numeric;
        if (numeric) {
            for (TqelPlanArg& arg : Plan.Args)
                if (arg.Column == column && IsEquality(arg.Op) && arg.IndexField < 0) {
                    arg.IndexField = p;
                    break;
                }
        } else {
            Plan.Args.push_back({column, FInfo.aConstraint[eq].op, p, false});
        }
        Rows /= 10;
    }
    Plan.EqCount = p;
    if (p < list.Count()) {
        const int column = ColumnOfField(FEntry.Columns(), list.Fields(p));
        const TqelifoOptions options = list.Options(p);
        const bool numeric = column >= 0 && IsNumericColumn(FEntry.Columns()[static_cast<std::size_t>(column)]);
        const bool text = column >= 0 && !numeric && IsInlineText(store, list.Fields(p)) && IsByteOrdered(options);
        if ((numeric && !options.Contains(mtifoDescending)) || text) {
            bool lower = false;
            bool upper = false;
            for (int c = 0; c < FInfo.nConstraint; ++c) {
                const auto& constraint = FInfo.aConstraint[c];
                if (!Usable(c) || constraint.iColumn != column || (text && !BinaryCollation(c)))
                    continue;
                bool& side = IsLower(constraint.op) ? lower : upper;
                if (IsEquality(constraint.op) || side)
                    continue;
                side = true;
                if (text)
                    Plan.Args.push_back({column, constraint.op, p, false});
                else
                    for (TqelPlanArg& arg : Plan.Args)
                        if (arg.Column == column && arg.Op == constraint.op && arg.IndexField < 0) {
                            arg.IndexField = p;
                            break;
                        }
            }
            Plan.HasRange = lower || upper;
            Rows /= (lower && upper) ? 8 : (lower || upper) ? 3 : 1;
        }
    }
    const bool unique = Index.IndexOptions().Contains(mtcoUnique) && Plan.EqCount >= list.PrimaryCount();
    if (unique)
        Rows = 1;
    Rows = std::max(Rows, 1.0);
    OrderConsumed = ConsumesOrder(Index, Plan.EqCount, eqAllNumeric, Plan.Order);
    if (Plan.EqCount == 0 && !Plan.HasRange && !OrderConsumed)
        return false;
    Cost = std::log2(count + 1) + Rows;
    return true;
}

TqelPlan TqelPlanner::Best(double& Cost, double& Rows, bool& OrderConsumed)
{
    TqelPlan best;
    AddChecks(best);
    const TqelCustomMemTable* table = FEntry.Table();
    const bool open = table != nullptr && table->Active();
    const double count = open ? std::max(1, table->Indexes()->RowOrderIndex()->Count()) : 1e9;
    Rows = count;
    Cost = count * 2;
    OrderConsumed = false;
    if (!open)
        return best;
    TqelIndexes& indexes = *table->Indexes();
    for (int i = 0; i < indexes.Count(); ++i) {
        const TqelIndex& index = *indexes.GetIndex(i);
        if (!IsPlannableIndex(index))
            continue;
        TqelPlan plan;
        double cost = 0;
        double rows = 0;
        bool consumed = false;
        if (!IndexPlan(index, plan, cost, rows, consumed))
            continue;
        // Walking an index in order saves SQLite a sort.
        const double sortSaved = consumed ? rows * std::log2(rows + 1) : 0;
        const double bestSortSaved = OrderConsumed ? Rows * std::log2(Rows + 1) : 0;
        if (cost - sortSaved < Cost - bestSortSaved) {
            best = std::move(plan);
            Cost = cost;
            Rows = rows;
            OrderConsumed = consumed;
        }
    }
    return best;
}

const char* OperatorText(unsigned char Op)
{
    switch (Op) {
    case SQLITE_INDEX_CONSTRAINT_EQ:
        return "=";
    case SQLITE_INDEX_CONSTRAINT_GT:
        return ">";
    case SQLITE_INDEX_CONSTRAINT_GE:
        return ">=";
    case SQLITE_INDEX_CONSTRAINT_LT:
        return "<";
    default:
        return "<=";
    }
}

std::string Describe(const TqelPlan& Plan, const TqelSqlTableEntry& Entry)
{
    std::string text = Plan.IndexName.empty() ? std::string("row order") : "index " + Plan.IndexName;
    std::string terms;
    for (const TqelPlanArg& arg : Plan.Args) {
        if (arg.IndexField < 0)
            continue;
        if (!terms.empty())
            terms += " AND ";
        terms += Entry.Columns()[static_cast<std::size_t>(arg.Column)].Name + OperatorText(arg.Op) + "?";
    }
    if (!terms.empty())
        text += " (" + terms + ")";
    if (Plan.Order != TqelOrder::None)
        text += Plan.Order == TqelOrder::Ascending ? " ORDER BY ASC" : " ORDER BY DESC";
    return text;
}

// ---- Bounds of numeric constraints ----------------------------------------------

// The values a numeric column may take after the constraints on it; a row
// passes when its value is not null and lies within.
struct TqelCheck {
    int Column = 0;
    int Offset = 0;
    NumberKind Kind = NumberKind::None;
    bool Empty = false;
    std::int64_t Lo = std::numeric_limits<std::int64_t>::min();
    std::int64_t Hi = std::numeric_limits<std::int64_t>::max();
    double RealLo = -HUGE_VAL;
    double RealHi = HUGE_VAL;
    bool RealLoOpen = false;
    bool RealHiOpen = false;
    bool Covered = false; // the walk's positions already hold exactly the rows that pass

    bool IsInteger() const { return Kind != NumberKind::Real; }
    void Apply(unsigned char Op, sqlite3_value* Value);
    bool Passes(const TqelRecord* Record) const;
    // The single value an equality leaves (false when none).
    bool SingleValue() const { return !Empty && (IsInteger() ? Lo == Hi : RealLo == RealHi); }

private:
    void ApplyInteger(unsigned char Op, std::int64_t Value);
    void ApplyReal(unsigned char Op, double Value);
    void ApplyRealToInteger(unsigned char Op, double Value);
};

std::int64_t ReadInteger(NumberKind Kind, const std::uint8_t* At)
{
    switch (Kind) {
    case NumberKind::Int16:
        return LoadValue<std::int16_t>(At);
    case NumberKind::UInt16:
        return LoadValue<std::uint16_t>(At);
    case NumberKind::Int32:
        return LoadValue<std::int32_t>(At);
    case NumberKind::UInt32:
        return LoadValue<std::uint32_t>(At);
    case NumberKind::Int64:
        return LoadValue<std::int64_t>(At);
    case NumberKind::Boolean:
        return LoadValue<std::int16_t>(At) != 0 ? 1 : 0;
    default:
        return 0;
    }
}

// The values the slot of that kind can hold.
void DomainOf(NumberKind Kind, std::int64_t& Lo, std::int64_t& Hi)
{
    switch (Kind) {
    case NumberKind::Int16:
        Lo = std::numeric_limits<std::int16_t>::min();
        Hi = std::numeric_limits<std::int16_t>::max();
        return;
    case NumberKind::UInt16:
        Lo = 0;
        Hi = std::numeric_limits<std::uint16_t>::max();
        return;
    case NumberKind::Int32:
        Lo = std::numeric_limits<std::int32_t>::min();
        Hi = std::numeric_limits<std::int32_t>::max();
        return;
    case NumberKind::UInt32:
        Lo = 0;
        Hi = std::numeric_limits<std::uint32_t>::max();
        return;
    case NumberKind::Boolean:
        Lo = 0;
        Hi = 1;
        return;
    default:
        Lo = std::numeric_limits<std::int64_t>::min();
        Hi = std::numeric_limits<std::int64_t>::max();
        return;
    }
}

void WriteNumber(NumberKind Kind, std::uint8_t* At, std::int64_t Value, double Real)
{
    switch (Kind) {
    case NumberKind::Int16:
    case NumberKind::Boolean: {
        const auto v = static_cast<std::int16_t>(Value);
        std::memcpy(At, &v, sizeof v);
        return;
    }
    case NumberKind::UInt16: {
        const auto v = static_cast<std::uint16_t>(Value);
        std::memcpy(At, &v, sizeof v);
        return;
    }
    case NumberKind::Int32: {
        const auto v = static_cast<std::int32_t>(Value);
        std::memcpy(At, &v, sizeof v);
        return;
    }
    case NumberKind::UInt32: {
        const auto v = static_cast<std::uint32_t>(Value);
        std::memcpy(At, &v, sizeof v);
        return;
    }
    case NumberKind::Int64:
        std::memcpy(At, &Value, sizeof Value);
        return;
    case NumberKind::Real:
        std::memcpy(At, &Real, sizeof Real);
        return;
    case NumberKind::None:
        return;
    }
}

void TqelCheck::ApplyInteger(unsigned char Op, std::int64_t Value)
{
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    switch (Op) {
    case SQLITE_INDEX_CONSTRAINT_EQ:
        Lo = std::max(Lo, Value);
        Hi = std::min(Hi, Value);
        break;
    case SQLITE_INDEX_CONSTRAINT_GT:
        if (Value == kMax)
            Empty = true;
        else
            Lo = std::max(Lo, Value + 1);
        break;
    case SQLITE_INDEX_CONSTRAINT_GE:
        Lo = std::max(Lo, Value);
        break;
    case SQLITE_INDEX_CONSTRAINT_LT:
        if (Value == kMin)
            Empty = true;
        else
            Hi = std::min(Hi, Value - 1);
        break;
    case SQLITE_INDEX_CONSTRAINT_LE:
        Hi = std::min(Hi, Value);
        break;
    default:
        break;
    }
}

// An integer column against a real: the integer bounds that give the same
// rows as SQLite's exact comparison of integers with reals.
void TqelCheck::ApplyRealToInteger(unsigned char Op, double Value)
{
    constexpr double kTwo63 = 9223372036854775808.0;
    if (Value >= kTwo63) {
        if (Op == SQLITE_INDEX_CONSTRAINT_EQ || IsLower(Op))
            Empty = true;
        return;
    }
    if (Value < -kTwo63) {
        if (Op == SQLITE_INDEX_CONSTRAINT_EQ || IsUpper(Op))
            Empty = true;
        return;
    }
    const double down = std::floor(Value);
    const double up = std::ceil(Value);
    switch (Op) {
    case SQLITE_INDEX_CONSTRAINT_EQ:
        if (down != up) {
            Empty = true;
            return;
        }
        ApplyInteger(Op, static_cast<std::int64_t>(down));
        return;
    case SQLITE_INDEX_CONSTRAINT_GT:
        ApplyInteger(SQLITE_INDEX_CONSTRAINT_GT, static_cast<std::int64_t>(down));
        return;
    case SQLITE_INDEX_CONSTRAINT_GE:
        if (up >= kTwo63)
            Empty = true;
        else
            ApplyInteger(SQLITE_INDEX_CONSTRAINT_GE, static_cast<std::int64_t>(up));
        return;
    case SQLITE_INDEX_CONSTRAINT_LT:
        if (up >= kTwo63)
            return;
        ApplyInteger(SQLITE_INDEX_CONSTRAINT_LT, static_cast<std::int64_t>(up));
        return;
    case SQLITE_INDEX_CONSTRAINT_LE:
        ApplyInteger(SQLITE_INDEX_CONSTRAINT_LE, static_cast<std::int64_t>(down));
        return;
    default:
        return;
    }
}

void TqelCheck::ApplyReal(unsigned char Op, double Value)
{
    const bool raisesLo = Op == SQLITE_INDEX_CONSTRAINT_EQ || IsLower(Op);
    const bool lowersHi = Op == SQLITE_INDEX_CONSTRAINT_EQ || IsUpper(Op);
    if (raisesLo) {
        const bool open = Op == SQLITE_INDEX_CONSTRAINT_GT;
        if (Value > RealLo || (Value == RealLo && open)) {
            RealLo = Value;
            RealLoOpen = open;
        }
    }
    if (lowersHi) {
        const bool open = Op == SQLITE_INDEX_CONSTRAINT_LT;
        if (Value < RealHi || (Value == RealHi && open)) {
            RealHi = Value;
            RealHiOpen = open;
        }
    }
}

void TqelCheck::Apply(unsigned char Op, sqlite3_value* Value)
{
    // The column's numeric affinity is applied to the value, as SQLite does
    // when it compares a number column with a text.
    switch (sqlite3_value_numeric_type(Value)) {
    case SQLITE_INTEGER:
        if (IsInteger())
            ApplyInteger(Op, sqlite3_value_int64(Value));
        else
            ApplyReal(Op, static_cast<double>(sqlite3_value_int64(Value)));
        break;
    case SQLITE_FLOAT:
        if (IsInteger())
            ApplyRealToInteger(Op, sqlite3_value_double(Value));
        else
            ApplyReal(Op, sqlite3_value_double(Value));
        break;
    case SQLITE_NULL:
        Empty = true;
        break;
    default:
        // Texts and blobs sort after every number.
        if (!IsUpper(Op))
            Empty = true;
        break;
    }
    if (IsInteger() ? Lo > Hi : (RealLo > RealHi || (RealLo == RealHi && (RealLoOpen || RealHiOpen))))
        Empty = true;
}

bool TqelCheck::Passes(const TqelRecord* Record) const
{
    const std::uint8_t* slot = Record->Data + Offset;
    if (IndicatorIsNull(slot[0]))
        return false;
    if (IsInteger()) {
        const std::int64_t value = ReadInteger(Kind, slot + 1);
        return value >= Lo && value <= Hi;
    }
    const double value = LoadValue<double>(slot + 1);
    return (RealLoOpen ? value > RealLo : value >= RealLo) && (RealHiOpen ? value < RealHi : value <= RealHi);
}

// ---- The cursor ------------------------------------------------------------------

// How xColumn reads one column.
struct TqelColumnRead {
    TField* Field = nullptr;
    int Offset = 0;
    NumberKind Number = NumberKind::None; // read from the slot when not None
    bool InlineText = false;              // bytes in the slot, up to a zero byte
    int TextSize = 0;
};

// A part of the walk over the index positions [From, To).
struct TqelSegment {
    int From = 0;
    int To = 0;
    bool Backward = false;
};

struct TqelCursor : sqlite3_vtab_cursor {
    TqelSqlTableEntry* Entry = nullptr;
    TqelCustomMemTable* Table = nullptr;
    TqelCommon* Store = nullptr;
    std::unique_ptr<TqelLockGuard> Lock;
    std::vector<TqelColumnRead> Reads;
    TqelRecord* Key = nullptr; // owned, from the store
    const TqelReferenceList* References = nullptr;
    std::vector<TqelSegment> Segments;
    std::size_t SegmentIndex = 0;
    int Position = 0;
    std::vector<TqelCheck> Checks;
    std::vector<const TqelCheck*> ActiveChecks; // the checks not Covered
    // Set once a value was read: the walk then loads records ahead of time
    // (a count alone never touches them).
    bool ReadsRecords = false;
    TqelRecord* Current = nullptr;
    // The index of the plan last filtered on, looked up once per cursor.
    int CachedPlanNo = -1;
    TqelIndex* CachedIndex = nullptr;

    ~TqelCursor()
    {
        if (Key != nullptr)
            Store->_InternalFreeRecord(Key, false, false);
    }

    void Filter(int PlanNo, const TqelPlan& Plan, sqlite3_value** Values);
    void Advance();

private:
    TqelCheck& CheckOf(int Column);
    // The first position whose record is at or after (After: after) the key.
    int Boundary(TqelIndex& Index, bool After, bool* Found = nullptr);
    void ClearKey(const TqelFieldList& List);
    bool SetKeyNumber(const TqelFieldList& List, int p, const TqelCheck& Check, bool Upper);
    // False when the text cannot position (not a text value); Empty when no
    // record can hold it.
    bool SetKeyText(const TqelFieldList& List, int p, sqlite3_value* Value, bool& Empty);
    void WalkIndex(TqelIndex& Index, const TqelPlan& Plan, sqlite3_value** Values);
};

TqelCheck& TqelCursor::CheckOf(int Column)
{
    for (TqelCheck& check : Checks)
        if (check.Column == Column)
            return check;
    TqelCheck check;
    check.Column = Column;
    check.Offset = Reads[static_cast<std::size_t>(Column)].Offset;
    check.Kind = NumberKindOf(Entry->Columns()[static_cast<std::size_t>(Column)].DataType);
    return Checks.emplace_back(check);
}

int TqelCursor::Boundary(TqelIndex& Index, bool After, bool* Found)
{
    int position = 0;
    bool found = false;
    Index.Search(nullptr, Key, After ? mtstLast : mtstFirst, false, false, position, found);
    if (Found != nullptr)
        *Found = found;
    if (found && After)
        ++position;
    return std::clamp(position, 0, Index.Count());
}

void TqelCursor::ClearKey(const TqelFieldList& List)
{
    for (int p = 0; p < List.Count(); ++p)
        Key->Data[List.FieldOfs(p)] = qelIndUnassignedKey;
}

bool TqelCursor::SetKeyNumber(const TqelFieldList& List, int p, const TqelCheck& Check, bool Upper)
{
    std::uint8_t* slot = Key->Data + List.FieldOfs(p);
    if (Check.IsInteger()) {
        std::int64_t lo = 0;
        std::int64_t hi = 0;
        DomainOf(Check.Kind, lo, hi);
        if (Check.Lo > hi || Check.Hi < lo)
            return false;
        WriteNumber(Check.Kind, slot + 1, std::clamp(Upper ? Check.Hi : Check.Lo, lo, hi), 0);
    } else {
        WriteNumber(Check.Kind, slot + 1, 0, Upper ? Check.RealHi : Check.RealLo);
    }
    slot[0] = qelIndValueAssigned;
    return true;
}

bool TqelCursor::SetKeyText(const TqelFieldList& List, int p, sqlite3_value* Value, bool& Empty)
{
    if (sqlite3_value_type(Value) != SQLITE_TEXT)
        return false;
    const auto* text = sqlite3_value_text(Value);
    const int size = sqlite3_value_bytes(Value);
    const TField* field = List.Fields(p);
    if (size > field->Size() || std::memchr(text, 0, static_cast<std::size_t>(size)) != nullptr) {
        Empty = true;
        return true;
    }
    std::uint8_t* slot = Key->Data + List.FieldOfs(p);
    std::memset(slot + 1, 0, static_cast<std::size_t>(field->Size()) + 1);
    std::memcpy(slot + 1, text, static_cast<std::size_t>(size));
    slot[0] = qelIndValueAssigned;
    return true;
}

void TqelCursor::WalkIndex(TqelIndex& Index, const TqelPlan& Plan, sqlite3_value** Values)
{
    const TqelFieldList& list = Index.IndexFieldList();
    References = &Index.References();
    ClearKey(list);
    bool empty = false;
    int positioned = 0; // leading fields set in the key
    for (; positioned < Plan.EqCount; ++positioned) {
        const TqelPlanArg* eq = nullptr;
        sqlite3_value* value = nullptr;
        for (std::size_t a = 0; a < Plan.Args.size(); ++a)
            if (Plan.Args[a].IndexField == positioned && IsEquality(Plan.Args[a].Op)) {
                eq = &Plan.Args[a];
                value = Values[a];
            }
        if (eq == nullptr)
            break;
        if (eq->Checked) {
            TqelCheck& check = CheckOf(eq->Column);
            if (!check.SingleValue() || !SetKeyNumber(list, positioned, check, false)) {
                empty = true;
                break;
            }
            check.Covered = true;
        } else if (!SetKeyText(list, positioned, value, empty) || empty) {
            break;
        }
    }
    int from = 0;
    int to = Index.Count();
    if (empty) {
        to = 0;
    } else if (positioned == Plan.EqCount && Plan.HasRange) {
        const int p = positioned;
        const TqelPlanArg* lower = nullptr;
        const TqelPlanArg* upper = nullptr;
        sqlite3_value* lowerValue = nullptr;
        sqlite3_value* upperValue = nullptr;
        for (std::size_t a = 0; a < Plan.Args.size(); ++a) {
            if (Plan.Args[a].IndexField != p)
                continue;
            if (IsLower(Plan.Args[a].Op)) {
                lower = &Plan.Args[a];
                lowerValue = Values[a];
            } else if (IsUpper(Plan.Args[a].Op)) {
                upper = &Plan.Args[a];
                upperValue = Values[a];
            }
        }
        std::uint8_t& indicator = Key->Data[list.FieldOfs(p)];
        // Without a bound on this side, the walk stops at the run of the
        // leading fields' values (or the index's end).
        const int eqFrom = positioned > 0 ? (indicator = qelIndUnassignedKey, Boundary(Index, false)) : 0;
        const int eqTo = positioned > 0 ? Boundary(Index, true) : Index.Count();
        from = eqFrom;
        to = eqTo;
        if ((lower != nullptr && lower->Checked) || (upper != nullptr && upper->Checked)) {
            TqelCheck& check = CheckOf((lower != nullptr ? lower : upper)->Column);
            const bool hasLo = check.IsInteger() ? check.Lo != std::numeric_limits<std::int64_t>::min()
                                                 : check.RealLo != -HUGE_VAL;
            const bool hasHi = check.IsInteger() ? check.Hi != std::numeric_limits<std::int64_t>::max()
                                                 : check.RealHi != HUGE_VAL;
            if ((hasLo && !SetKeyNumber(list, p, check, false)) || (hasHi && !SetKeyNumber(list, p, check, true))) {
                to = from;
            } else {
                if (hasLo && SetKeyNumber(list, p, check, false))
                    from = Boundary(Index, check.RealLoOpen);
                if (hasHi && SetKeyNumber(list, p, check, true))
                    to = Boundary(Index, !check.RealHiOpen);
                // The side without a bound stops at the nulls, which no
                // comparison passes.
                const bool nullsFirst = list.Options(p).Contains(mtifoNullFirst);
                if ((hasLo || hasHi) && !list.Options(p).Contains(mtifoIgnoreNull)) {
                    indicator = qelIndNullAssigned;
                    if (!hasHi && !nullsFirst)
                        to = std::min(to, Boundary(Index, false));
                    if (!hasLo && nullsFirst)
                        from = std::max(from, Boundary(Index, true));
                    check.Covered = true;
                }
            }
        } else {
            bool none = false;
            // A text too long for the field bounds nothing here; SQLite
            // checks every text constraint again.
            if (lower != nullptr && SetKeyText(list, p, lowerValue, none) && !none)
                from = Boundary(Index, lower->Op == SQLITE_INDEX_CONSTRAINT_GT);
            none = false;
            if (upper != nullptr && SetKeyText(list, p, upperValue, none) && !none)
                to = Boundary(Index, upper->Op == SQLITE_INDEX_CONSTRAINT_LE);
        }
        Key->Data[list.FieldOfs(p)] = qelIndUnassignedKey;
    } else if (positioned > 0) {
        bool found = false;
        from = Boundary(Index, false, &found);
        // A unique key holds one record at most: one search finds the run.
        const bool unique = Index.IndexOptions().Contains(mtcoUnique) && positioned >= list.PrimaryCount();
        to = unique ? from + (found ? 1 : 0) : Boundary(Index, true);
    }
    to = std::max(from, to);
    if (Plan.Order == TqelOrder::None) {
        Segments.push_back({from, to, false});
        return;
    }
    // SQLite puts nulls first in ascending order; the index keeps them last
    // unless told otherwise.
    const int p = Plan.EqCount;
    int nullStart = to;
    if (!list.Options(p).Contains(mtifoNullFirst)) {
        for (int q = p + 1; q < list.Count(); ++q)
            Key->Data[list.FieldOfs(q)] = qelIndUnassignedKey;
        Key->Data[list.FieldOfs(p)] = qelIndNullAssigned;
        nullStart = std::clamp(Boundary(Index, false), from, to);
        Key->Data[list.FieldOfs(p)] = qelIndUnassignedKey;
    }
    if (Plan.Order == TqelOrder::Ascending) {
        Segments.push_back({nullStart, to, false});
        Segments.push_back({from, nullStart, false});
    } else {
        Segments.push_back({from, nullStart, true});
        Segments.push_back({nullStart, to, false});
    }
}

void TqelCursor::Filter(int PlanNo, const TqelPlan& Plan, sqlite3_value** Values)
{
    Segments.clear();
    Checks.clear();
    ActiveChecks.clear();
    SegmentIndex = 0;
    Current = nullptr;
    for (std::size_t a = 0; a < Plan.Args.size(); ++a)
        if (Plan.Args[a].Checked)
            CheckOf(Plan.Args[a].Column).Apply(Plan.Args[a].Op, Values[a]);
    for (const TqelCheck& check : Checks)
        if (check.Empty)
            return;
    if (PlanNo != CachedPlanNo) {
        CachedPlanNo = PlanNo;
        CachedIndex = Plan.IndexName.empty() ? nullptr : Table->IndexByName(Plan.IndexName);
    }
    TqelIndex* index = CachedIndex;
    if (index != nullptr && IsPlannableIndex(*index)) {
        WalkIndex(*index, Plan, Values);
    } else if (Plan.Order != TqelOrder::None) {
        throw EMemTableError(rtl::Format(SSqlIndexGone, Plan.IndexName, Entry->Name()));
    } else {
        // Every constraint is checked by SQLite or the cursor: the row
        // order gives the same rows.
        const TqelIndex& rows = *Table->Indexes()->RowOrderIndex();
        References = &rows.References();
        Segments.push_back({0, rows.Count(), false});
    }
    for (const TqelCheck& check : Checks)
        if (!check.Covered)
            ActiveChecks.push_back(&check);
    if (!Segments.empty())
        Position = Segments[0].Backward ? Segments[0].To - 1 : Segments[0].From;
    Advance();
}

void TqelCursor::Advance()
{
    constexpr int kPrefetchDistance = 8;
    Current = nullptr;
    while (SegmentIndex < Segments.size()) {
        const TqelSegment& segment = Segments[SegmentIndex];
        if (segment.Backward ? Position < segment.From : Position >= segment.To) {
            if (++SegmentIndex < Segments.size())
                Position = Segments[SegmentIndex].Backward ? Segments[SegmentIndex].To - 1 : Segments[SegmentIndex].From;
            continue;
        }
        TqelRecord* record = (*References)[Position];
        if (ReadsRecords) {
            const int ahead = segment.Backward ? Position - kPrefetchDistance : Position + kPrefetchDistance;
            if (ahead >= segment.From && ahead < segment.To)
                Store->PrefetchRecord((*References)[ahead]);
        }
        Position += segment.Backward ? -1 : 1;
        if (std::all_of(ActiveChecks.begin(), ActiveChecks.end(),
                        [record](const TqelCheck* c) { return c->Passes(record); })) {
            Current = record;
            return;
        }
    }
}

// ---- Values --------------------------------------------------------------------------

void ResultValue(sqlite3_context* Context, const TqelCursor& Cursor, const TqelColumnRead& Read,
                 const TqelSqlColumn& Column)
{
    TqelRecord* record = Cursor.Current;
    const std::uint8_t* slot = record->Data + Read.Offset;
    if (IndicatorIsNull(slot[0])) {
        sqlite3_result_null(Context);
        return;
    }
    if (Read.Number == NumberKind::Real) {
        sqlite3_result_double(Context, LoadValue<double>(slot + 1));
        return;
    }
    if (Read.Number != NumberKind::None) {
        sqlite3_result_int64(Context, ReadInteger(Read.Number, slot + 1));
        return;
    }
    if (Read.InlineText) {
        const auto* text = reinterpret_cast<const char*>(slot + 1);
        sqlite3_result_text(Context, text, static_cast<int>(strnlen(text, static_cast<std::size_t>(Read.TextSize))),
                            SQLITE_TRANSIENT);
        return;
    }
    // Other types are read through the field, addressing the stored record.
    TqelCustomMemTable& table = *Cursor.Table;
    TqelRecord* saved = table.OverrideActiveRecordBuffer();
    table.SetOverrideActiveRecordBuffer(record);
    rtl::ScopeExit restore([&table, saved] { table.SetOverrideActiveRecordBuffer(saved); });
    TField& field = *Read.Field;
    switch (Column.Kind) {
    case TqelSqlKind::Integer:
        sqlite3_result_int64(Context, field.DataType() == ftBoolean ? (field.AsBoolean() ? 1 : 0) : field.AsLargeInt());
        return;
    case TqelSqlKind::Real:
        sqlite3_result_double(Context, field.AsFloat());
        return;
    case TqelSqlKind::Text: {
        const std::string text = field.AsString();
        sqlite3_result_text64(Context, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        return;
    }
    case TqelSqlKind::Blob: {
        const std::vector<std::uint8_t> bytes = field.AsBytes();
        sqlite3_result_blob64(Context, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
        return;
    }
    }
}

const char* StorageClassName(int Type)
{
    switch (Type) {
    case SQLITE_INTEGER:
        return "an integer";
    case SQLITE_FLOAT:
        return "a real";
    case SQLITE_TEXT:
        return "a text";
    case SQLITE_BLOB:
        return "a blob";
    default:
        return "a null";
    }
}

// UTF-16 code units of UTF-8 text.
std::size_t Utf16Length(const unsigned char* Text, std::size_t Size)
{
    std::size_t units = 0;
    for (std::size_t i = 0; i < Size; ++i)
        if ((Text[i] & 0xC0) != 0x80)
            units += Text[i] >= 0xF0 ? 2 : 1;
    return units;
}

// Writes an SQL value into a field being edited; a value the field cannot
// hold exactly raises, leaving the field as it was.
void AssignValue(TField& Field, const TqelSqlColumn& Column, sqlite3_value* Value)
{
    const int type = sqlite3_value_type(Value);
    if (type == SQLITE_NULL) {
        Field.Clear();
        return;
    }
    const auto refuse = [&](int storageClass) {
        throw EMemTableError(rtl::Format(SSqlValueNotHeld, Column.Name, StorageClassName(storageClass)));
    };
    switch (Column.Kind) {
    case TqelSqlKind::Integer: {
        const int numeric = sqlite3_value_numeric_type(Value);
        std::int64_t integer = 0;
        if (numeric == SQLITE_INTEGER) {
            integer = sqlite3_value_int64(Value);
        } else if (numeric == SQLITE_FLOAT) {
            const double real = sqlite3_value_double(Value);
            if (real != std::floor(real) || real < -9223372036854775808.0 || real >= 9223372036854775808.0)
                refuse(numeric);
            integer = static_cast<std::int64_t>(real);
        } else {
            refuse(numeric);
        }
        std::int64_t lo = 0;
        std::int64_t hi = 0;
        DomainOf(NumberKindOf(Column.DataType), lo, hi);
        if (Column.DataType == ftShortint) {
            lo = -128;
            hi = 127;
        } else if (Column.DataType == ftByte) {
            lo = 0;
            hi = 255;
        }
        if (integer < lo || integer > hi)
            throw EMemTableError(rtl::Format(SSqlValueNotHeld, Column.Name, std::to_string(integer)));
        if (Column.DataType == ftBoolean)
            Field.SetAsBoolean(integer != 0);
        else
            Field.SetAsLargeInt(integer);
        return;
    }
    case TqelSqlKind::Real: {
        const int numeric = sqlite3_value_numeric_type(Value);
        if (numeric != SQLITE_INTEGER && numeric != SQLITE_FLOAT)
            refuse(numeric);
        Field.SetAsFloat(sqlite3_value_double(Value));
        return;
    }
    case TqelSqlKind::Text: {
        if (type == SQLITE_BLOB)
            refuse(type);
        const unsigned char* text = sqlite3_value_text(Value);
        const auto size = static_cast<std::size_t>(sqlite3_value_bytes(Value));
        const bool wide = Column.DataType == ftWideString || Column.DataType == ftFixedWideChar;
        const bool sized = wide || Column.DataType == ftString || Column.DataType == ftFixedChar;
        if (sized && (wide ? Utf16Length(text, size) : size) > static_cast<std::size_t>(Column.Size))
            throw EMemTableError(rtl::Format(SSqlValueNotHeld, Column.Name,
                                             "a text of " + std::to_string(size) + " bytes"));
        Field.SetAsString(std::string(reinterpret_cast<const char*>(text), size));
        return;
    }
    case TqelSqlKind::Blob: {
        if (type != SQLITE_BLOB && type != SQLITE_TEXT)
            refuse(type);
        const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_value_blob(Value));
        const auto size = static_cast<std::size_t>(sqlite3_value_bytes(Value));
        const bool fixed = Column.DataType == ftBytes;
        if ((fixed && size != static_cast<std::size_t>(Column.Size)) ||
            (Column.DataType == ftVarBytes && size > static_cast<std::size_t>(Column.Size)))
            throw EMemTableError(rtl::Format(SSqlValueNotHeld, Column.Name,
                                             "a blob of " + std::to_string(size) + " bytes"));
        Field.SetAsBytes(std::vector<std::uint8_t>(bytes, bytes + size));
        return;
    }
    }
}

// ---- The module's callbacks ---------------------------------------------------------

using TqelEntries = std::vector<std::unique_ptr<TqelSqlTableEntry>>;

TqelVTab* VTabOf(sqlite3_vtab* VTab) { return static_cast<TqelVTab*>(VTab); }
TqelCursor* CursorOf(sqlite3_vtab_cursor* Cursor) { return static_cast<TqelCursor*>(Cursor); }

int Connect(sqlite3* Database, void* Aux, int Argc, const char* const* Argv, sqlite3_vtab** VTab, char** Error)
{
    const auto& entries = *static_cast<const TqelEntries*>(Aux);
    TqelSqlTableEntry* entry = nullptr;
    for (const auto& candidate : entries)
        if (Argc > 2 && sqlite3_stricmp(candidate->Name().c_str(), Argv[2]) == 0)
            entry = candidate.get();
    if (entry == nullptr) {
        *Error = sqlite3_mprintf(SSqlNotRegistered, Argc > 2 ? Argv[2] : "");
        return SQLITE_ERROR;
    }
    const int result = sqlite3_declare_vtab(Database, entry->Declaration().c_str());
    if (result != SQLITE_OK)
        return result;
    auto* vtab = new (std::nothrow) TqelVTab();
    if (vtab == nullptr)
        return SQLITE_NOMEM;
    vtab->Entry = entry;
    *VTab = vtab;
    return SQLITE_OK;
}

int Disconnect(sqlite3_vtab* VTab)
{
    delete VTabOf(VTab);
    return SQLITE_OK;
}

int BestIndex(sqlite3_vtab* VTab, sqlite3_index_info* Info)
{
    return Guarded(VTab, [&] {
        TqelVTab& vtab = *VTabOf(VTab);
        TqelPlanner planner(*vtab.Entry, *Info);
        double cost = 0;
        double rows = 0;
        bool consumed = false;
        TqelPlan plan = planner.Best(cost, rows, consumed);
        // Each plan argument is one constraint of Info, in order.
        int argument = 0;
        std::vector<bool> taken(static_cast<std::size_t>(Info->nConstraint), false);
        for (const TqelPlanArg& arg : plan.Args) {
            for (int c = 0; c < Info->nConstraint; ++c) {
                const auto& constraint = Info->aConstraint[c];
                if (taken[static_cast<std::size_t>(c)] || !constraint.usable || constraint.iColumn != arg.Column ||
                    constraint.op != arg.Op)
                    continue;
                taken[static_cast<std::size_t>(c)] = true;
                Info->aConstraintUsage[c].argvIndex = ++argument;
                Info->aConstraintUsage[c].omit = arg.Checked ? 1 : 0;
                break;
            }
        }
        auto found = std::find(vtab.Plans.begin(), vtab.Plans.end(), plan);
        if (found == vtab.Plans.end())
            found = vtab.Plans.insert(vtab.Plans.end(), plan);
        Info->idxNum = static_cast<int>(found - vtab.Plans.begin());
        Info->idxStr = sqlite3_mprintf("%s", Describe(plan, *vtab.Entry).c_str());
        Info->needToFreeIdxStr = 1;
        Info->orderByConsumed = consumed ? 1 : 0;
        Info->estimatedCost = cost;
        Info->estimatedRows = static_cast<sqlite3_int64>(rows);
    });
}

int Open(sqlite3_vtab* VTab, sqlite3_vtab_cursor** Cursor)
{
    return Guarded(VTab, [&] {
        TqelSqlTableEntry& entry = *VTabOf(VTab)->Entry;
        const std::vector<TField*> fields = entry.BindFields();
        auto cursor = std::make_unique<TqelCursor>();
        cursor->Entry = &entry;
        cursor->Table = entry.Table();
        cursor->Store = cursor->Table->Common();
        cursor->Lock = std::make_unique<TqelLockGuard>(*cursor->Store);
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const TqelSqlColumn& column = entry.Columns()[i];
            TqelColumnRead read;
            read.Field = fields[i];
            read.Offset = cursor->Store->GetFieldDataOffset(fields[i]);
            if (IsNumericColumn(column))
                read.Number = NumberKindOf(column.DataType);
            read.InlineText = IsInlineText(*cursor->Store, fields[i]);
            read.TextSize = fields[i]->Size();
            cursor->Reads.push_back(read);
        }
        cursor->Key = cursor->Store->_InternalAllocRecord();
        cursor->Store->ResetRecord(cursor->Key);
        *Cursor = cursor.release();
    });
}

int Close(sqlite3_vtab_cursor* Cursor)
{
    delete CursorOf(Cursor);
    return SQLITE_OK;
}

int Filter(sqlite3_vtab_cursor* Cursor, int IdxNum, const char*, int, sqlite3_value** Values)
{
    return Guarded(Cursor->pVtab, [&] {
        TqelCursor& cursor = *CursorOf(Cursor);
        const TqelVTab& vtab = *VTabOf(Cursor->pVtab);
        // A table that went away since xOpen raises its error here.
        if (cursor.Entry->Table() != cursor.Table || !cursor.Table->Active())
            cursor.Entry->BindFields();
        cursor.Filter(IdxNum, vtab.Plans.at(static_cast<std::size_t>(IdxNum)), Values);
    });
}

int Next(sqlite3_vtab_cursor* Cursor)
{
    CursorOf(Cursor)->Advance();
    return SQLITE_OK;
}

int Eof(sqlite3_vtab_cursor* Cursor) { return CursorOf(Cursor)->Current == nullptr ? 1 : 0; }

int Column(sqlite3_vtab_cursor* Cursor, sqlite3_context* Context, int N)
{
    // An UPDATE asks for the columns it leaves as they are this way.
    if (sqlite3_vtab_nochange(Context))
        return SQLITE_OK;
    return Guarded(Cursor->pVtab, [&] {
        TqelCursor& cursor = *CursorOf(Cursor);
        cursor.ReadsRecords = true;
        ResultValue(Context, cursor, cursor.Reads[static_cast<std::size_t>(N)],
                    cursor.Entry->Columns()[static_cast<std::size_t>(N)]);
    });
}

int Rowid(sqlite3_vtab_cursor* Cursor, sqlite3_int64* RowId)
{
    *RowId = RowIdOf(CursorOf(Cursor)->Current);
    return SQLITE_OK;
}

void AssignColumns(TqelSqlTableEntry& Entry, const std::vector<TField*>& Fields, sqlite3_value** Values,
                   bool SkipNulls)
{
    for (std::size_t i = 0; i < Fields.size(); ++i) {
        sqlite3_value* value = Values[i];
        if (sqlite3_value_nochange(value) || (SkipNulls && sqlite3_value_type(value) == SQLITE_NULL))
            continue;
        AssignValue(*Fields[i], Entry.Columns()[i], value);
    }
}

// Tells whether a change of a record kept its former state as the newest
// older version (versioning on, and the mode and record allowing it), so
// that the store's undo restores it exactly. An inserted record never
// counts: undoing would drop it.
class TChangeWitness {
public:
    TChangeWitness(const TqelSqlTableEntry& Entry, std::int64_t RowId)
        : FEntry(Entry), FRowId(RowId), FDepth(Entry.VersionDepth(RowId)),
          FWasInserted(Entry.StoredRecordOf(RowId)->UpdateStatus == usInserted)
    {
    }
    bool KeptVersion() const { return !FWasInserted && FDepth >= 0 && FEntry.VersionDepth(FRowId) == FDepth + 1; }

private:
    const TqelSqlTableEntry& FEntry;
    std::int64_t FRowId;
    int FDepth;
    bool FWasInserted;
};

int Update(sqlite3_vtab* VTab, int Argc, sqlite3_value** Argv, sqlite3_int64* RowId)
{
    return Guarded(VTab, [&] {
        TqelSqlTableEntry& entry = *VTabOf(VTab)->Entry;
        const std::vector<TField*> fields = entry.BindFields();
        entry.BeginWrites();
        TqelCustomMemTable& table = *entry.Table();
        // A change that fails leaves the table browsing, as it was.
        rtl::ScopeExit cancel([&table] {
            if (table.State() == dsEdit || table.State() == dsInsert)
                table.Cancel();
        });
        if (Argc == 1) {
            const std::int64_t rowId = sqlite3_value_int64(Argv[0]);
            const TChangeWitness witness(entry, rowId);
            entry.GotoRow(rowId);
            std::vector<rtl::Variant> values = entry.CurrentValues(fields);
            table.Delete();
            entry.Log({TqelSqlUndoStep::Deleted, rowId, std::move(values), witness.KeptVersion()});
        } else if (sqlite3_value_type(Argv[0]) == SQLITE_NULL) {
            if (sqlite3_value_type(Argv[1]) != SQLITE_NULL)
                throw EMemTableError(rtl::Format(SSqlRowIdFixed, entry.Name()));
            table.Append();
            // A null leaves the field to the table: its default or auto-increment.
            AssignColumns(entry, fields, Argv + 2, true);
            table.Post();
            const std::int64_t rowId = (static_cast<std::int64_t>(table.UniqueRecordID()) << 32) |
                                       static_cast<std::uint32_t>(table.RecordID());
            entry.Log({TqelSqlUndoStep::Inserted, rowId, {}});
            *RowId = rowId;
        } else {
            const std::int64_t rowId = sqlite3_value_int64(Argv[0]);
            if (sqlite3_value_type(Argv[1]) != SQLITE_INTEGER || sqlite3_value_int64(Argv[1]) != rowId)
                throw EMemTableError(rtl::Format(SSqlRowIdFixed, entry.Name()));
            const TChangeWitness witness(entry, rowId);
            entry.GotoRow(rowId);
            std::vector<rtl::Variant> values = entry.CurrentValues(fields);
            table.Edit();
            AssignColumns(entry, fields, Argv + 2, false);
            table.Post();
            entry.Log({TqelSqlUndoStep::Edited, rowId, std::move(values), witness.KeptVersion()});
        }
    });
}

int Begin(sqlite3_vtab* VTab)
{
    return Guarded(VTab, [&] { VTabOf(VTab)->Entry->BeginWrites(); });
}

int Sync(sqlite3_vtab*) { return SQLITE_OK; }

int Commit(sqlite3_vtab* VTab)
{
    VTabOf(VTab)->Entry->FinishWrites();
    return SQLITE_OK;
}

int Rollback(sqlite3_vtab* VTab)
{
    TqelSqlTableEntry& entry = *VTabOf(VTab)->Entry;
    const int result = Guarded(VTab, [&] { entry.UndoTo(0); });
    entry.FinishWrites();
    return result;
}

int Savepoint(sqlite3_vtab* VTab, int N)
{
    VTabOf(VTab)->Entry->Savepoint(N);
    return SQLITE_OK;
}

int Release(sqlite3_vtab* VTab, int N)
{
    VTabOf(VTab)->Entry->Release(N);
    return SQLITE_OK;
}

int RollbackTo(sqlite3_vtab* VTab, int N)
{
    return Guarded(VTab, [&] { VTabOf(VTab)->Entry->RollbackTo(N); });
}

sqlite3_module MakeModule()
{
    sqlite3_module module{};
    module.iVersion = 2;
    module.xCreate = Connect;
    module.xConnect = Connect;
    module.xBestIndex = BestIndex;
    module.xDisconnect = Disconnect;
    module.xDestroy = Disconnect;
    module.xOpen = Open;
    module.xClose = Close;
    module.xFilter = Filter;
    module.xNext = Next;
    module.xEof = Eof;
    module.xColumn = Column;
    module.xRowid = Rowid;
    module.xUpdate = Update;
    module.xBegin = Begin;
    module.xSync = Sync;
    module.xCommit = Commit;
    module.xRollback = Rollback;
    module.xSavepoint = Savepoint;
    module.xRelease = Release;
    module.xRollbackTo = RollbackTo;
    return module;
}

const sqlite3_module kModule = MakeModule();

} // namespace

bool IsPlannableIndex(const TqelIndex& AIndex)
{
    const TqelCustomMemTable* table = AIndex.Dataset();
    const TqelIndex* rows = table->Indexes()->RowOrderIndex();
    const TqelCustomMemTable* owner = table->Common()->Owner();
    return !AIndex.IsRowOrder() && AIndex.IndexType() == mtitSorted && AIndex.IsOrdered() && AIndex.IsFullScope() &&
           AIndex.Enabled() && AIndex.FilterParser() == nullptr && !AIndex.FilterFunc() && rows != nullptr &&
           AIndex.UpdateStatus() == rows->UpdateStatus() && AIndex.Count() == rows->Count() &&
           !(owner != nullptr && owner->OnCompareFields);
}

void RegisterMemTableModule(sqlite3* ADatabase, const std::vector<std::unique_ptr<TqelSqlTableEntry>>* AEntries)
{
    const int result =
        sqlite3_create_module_v2(ADatabase, kModuleName, &kModule, const_cast<TqelEntries*>(AEntries), nullptr);
    if (result != SQLITE_OK)
        throw EMemTableError(sqlite3_errmsg(ADatabase));
}

} // namespace lark::engine::detail
