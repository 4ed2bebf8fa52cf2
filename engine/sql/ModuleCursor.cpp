// The reading cursor: constraint bounds, positioning and the walk.

#include "engine/sql/ModuleCursor.h"

#include "engine/sql/LocalSqlMessages.h"
#include "platform/rtl/ScopeGuard.h"
#include "platform/rtl/SysUtils.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace lark::engine::detail {

using namespace db;

namespace {

// Widens the slot value of each integer kind to int64. A Boolean is stored as an int16 and reads
// as 1 for any nonzero value, so it compares as SQLite's 0/1. Real and None fall to the default
// and give 0; callers send reals through LoadValue<double> instead.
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

} // namespace

// Gives the values a slot of that kind can hold, so bounds can be tested and clamped before they
// are narrowed into a key. For example, UInt16 gives [0, 65535] and Boolean gives [0, 1]. Int64,
// Real and None all get the full int64 range.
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

namespace {

// Stores Value narrowed by static_cast to the slot's width, so an out-of-range value would wrap.
// SetKeyNumber clamps to DomainOf first for this reason. Boolean shares the int16 layout that
// ReadInteger reads. Only Real uses the double argument, and callers pass 0 for the unused one.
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

} // namespace

// Intersects the inclusive range [Lo, Hi] with one comparison. Strict operators become inclusive
// by moving one step: x > 5 raises Lo to 6. Operators not listed leave the range as it is. Apply
// detects crossed bounds afterwards.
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
        // Value + 1 would overflow here, and no int64 is greater than kMax, so the constraint can
        // match nothing.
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
    // 2^63 is the first double above every int64. Any double at or above it fails =, > and >=
    // against every row and passes < and <=, so those upper bounds are dropped. The check below
    // mirrors this for values under -2^63, which itself is int64 min.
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
    // Values in range are folded into integer bounds. For 2.5: x > 2.5 gives GT 2, so Lo = 3. x >=
    // 2.5 gives GE 3. x < 2.5 gives LT 3, so Hi = 2. x <= 2.5 gives LE 2. x = 2.5 matches no
    // integer.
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
        // The cast to int64 is only defined below 2^63. No integer is at or above that, so >=
        // there keeps nothing and < keeps everything.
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

// Keeps the tightest real bound on each side. When two bounds have the same value, the open one
// wins because it is stricter: x >= 3 then x > 3 leaves RealLo = 3 open. An equality sets both
// sides closed. A NaN compares false everywhere here and changes nothing.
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
    // An integer compared with a real column becomes a double, so it can join the real bounds.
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
    // A comparison with NULL is never true, so no row can pass.
    case SQLITE_NULL:
        Empty = true;
        break;
    // A number is less than any text or blob, so only an upper-bound operator holds for every
    // non-null row; any other operator holds for none.
    default:
        // Texts and blobs sort after every number.
        if (!IsUpper(Op))
            Empty = true;
        break;
    }
    // Bounds that have crossed leave no value. For example, integer x > 5 AND x < 6 gives Lo 6 >
    // Hi 5. Real bounds that meet with an open side also leave nothing: x > 1.0 AND x <= 1.0.
    if (IsInteger() ? Lo > Hi : (RealLo > RealHi || (RealLo == RealHi && (RealLoOpen || RealHiOpen))))
        Empty = true;
}

// Each slot is an indicator byte followed by the value. A null fails because every comparison with
// NULL is false. Integer bounds are already inclusive; real bounds honour their openness.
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

// Keeps one check per column, so all constraints on a column intersect into it. A new check takes
// its offset from Reads and its kind from the column's data type. emplace_back can move the
// vector, which is why Filter takes the ActiveChecks pointers only after every check exists.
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

// Searches for the current Key. With After, a found last match is stepped over so the result is
// the first position past the run. The clamp keeps the result a usable end position within [0,
// Count()].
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

// Marks every index field of the key unassigned, so values from an earlier Filter cannot narrow
// this search.
void TqelCursor::ClearKey(const TqelFieldList& List)
{
    for (int p = 0; p < List.Count(); ++p)
        Key->Data[List.FieldOfs(p)] = qelIndUnassignedKey;
}

// Writes the check's lower (or with Upper, its upper) bound into key field p. It returns false
// when the range misses the slot's domain entirely. For example, x > 70000 on a UInt16 column
// gives Lo 70001 > 65535, so no stored value can pass. Otherwise the bound is clamped: x <= 100000
// on an Int16 column writes 32767.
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

// A non-text value returns false, and the caller stops positioning at this field. Sizes are read
// after sqlite3_value_text, so they count that text's bytes.
bool TqelCursor::SetKeyText(const TqelFieldList& List, int p, sqlite3_value* Value, bool& Empty)
{
    if (sqlite3_value_type(Value) != SQLITE_TEXT)
        return false;
    const auto* text = sqlite3_value_text(Value);
    const int size = sqlite3_value_bytes(Value);
    const TField* field = List.Fields(p);
    // Inline text ends at its first zero byte, so a longer text, or one holding a zero byte,
    // matches no stored value.
    if (size > field->Size() || std::memchr(text, 0, static_cast<std::size_t>(size)) != nullptr) {
        Empty = true;
        return true;
    }
    std::uint8_t* slot = Key->Data + List.FieldOfs(p);
    // Clears the value bytes before the copy so the key carries the same zero padding as a stored
    // shorter text.
    std::memset(slot + 1, 0, static_cast<std::size_t>(field->Size()) + 1);
    std::memcpy(slot + 1, text, static_cast<std::size_t>(size));
    slot[0] = qelIndValueAssigned;
    return true;
}

// Fills leading key fields one at a time while an equality exists for that index field; if several
// match, the last one wins. A numeric equality must narrow its check to one value that fits the
// slot, otherwise nothing matches. It then becomes Covered, so Advance skips it. A text that
// cannot position stops the loop early. For example, EqCount 2 with a blob for field 1 returns 1.
int TqelCursor::KeyEqualities(const TqelFieldList& List, const TqelPlan& Plan, sqlite3_value** Values, bool& Empty)
{
    int positioned = 0;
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
            if (!check.SingleValue() || !SetKeyNumber(List, positioned, check, false)) {
                Empty = true;
                break;
            }
            check.Covered = true;
        } else if (!SetKeyText(List, positioned, value, Empty) || Empty) {
            break;
        }
    }
    return positioned;
}

// hasLo and hasHi tell whether a bound moved off its default. Integer checks keep RealLoOpen and
// RealHiOpen false, since ApplyInteger folds strictness into Lo and Hi. The lower boundary is
// therefore the first at or after Lo, and the upper one the first after Hi. An open real bound
// swaps to exclude equal keys.
void TqelCursor::NumericRange(TqelIndex& Index, TqelCheck& Check, int p, int& From, int& To)
{
    const TqelFieldList& list = Index.IndexFieldList();
    const bool hasLo =
        Check.IsInteger() ? Check.Lo != std::numeric_limits<std::int64_t>::min() : Check.RealLo != -HUGE_VAL;
    const bool hasHi =
        Check.IsInteger() ? Check.Hi != std::numeric_limits<std::int64_t>::max() : Check.RealHi != HUGE_VAL;
    // Both bounds are tried before any search, so a bound outside the slot's domain empties the
    // window. For example, x >= 40000 on an Int16 column. The upper write overwrites the lower,
    // which is why each is written again just before its own search.
    if ((hasLo && !SetKeyNumber(list, p, Check, false)) || (hasHi && !SetKeyNumber(list, p, Check, true))) {
        To = From; // no value of the field's type lies within
        return;
    }
    if (hasLo && SetKeyNumber(list, p, Check, false))
        From = Boundary(Index, Check.RealLoOpen);
    if (hasHi && SetKeyNumber(list, p, Check, true))
        To = Boundary(Index, !Check.RealHiOpen);
    // With mtifoIgnoreNull or no bound, the check stays uncovered, so Advance still tests every
    // row.
    if (!(hasLo || hasHi) || list.Options(p).Contains(mtifoIgnoreNull))
        return;
    // The side without a bound stops at the nulls, which no comparison passes.
    const bool nullsFirst = list.Options(p).Contains(mtifoNullFirst);
    // Nulls sit at one end of the index: last, unless mtifoNullFirst. The side with no bound is
    // capped at the null run's edge, found by searching a null key.
    Key->Data[list.FieldOfs(p)] = qelIndNullAssigned;
    if (!hasHi && !nullsFirst)
        To = std::min(To, Boundary(Index, false));
    if (!hasLo && nullsFirst)
        From = std::max(From, Boundary(Index, true));
    Check.Covered = true;
}

void TqelCursor::RangeWindow(TqelIndex& Index, const TqelPlan& Plan, sqlite3_value** Values, int p, int& From,
                             int& To)
{
    const TqelFieldList& list = Index.IndexFieldList();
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
    // Without a bound on a side, the walk stops at the end of the run of the
    // leading fields' values (or of the index).
    Key->Data[list.FieldOfs(p)] = qelIndUnassignedKey;
    // With p > 0, the key's assigned leading fields find their run; with p == 0, the whole index
    // is the run.
    From = p > 0 ? Boundary(Index, false) : 0;
    To = p > 0 ? Boundary(Index, true) : Index.Count();
    // A numeric column has one check holding both sides, so either argument leads to it.
    if ((lower != nullptr && lower->Checked) || (upper != nullptr && upper->Checked)) {
        NumericRange(Index, CheckOf((lower != nullptr ? lower : upper)->Column), p, From, To);
    } else {
        // A text too long for the field bounds nothing here; SQLite checks
        // every text constraint again.
        bool none = false;
        // Text bounds choose the side of equal keys. GT starts after equal keys and GE at them; LE
        // ends after equal keys and LT at them. For example, name >= 'b' AND name < 'd' spans from
        // the first 'b' to the first 'd'.
        if (lower != nullptr && SetKeyText(list, p, lowerValue, none) && !none)
            From = Boundary(Index, lower->Op == SQLITE_INDEX_CONSTRAINT_GT);
        none = false;
        if (upper != nullptr && SetKeyText(list, p, upperValue, none) && !none)
            To = Boundary(Index, upper->Op == SQLITE_INDEX_CONSTRAINT_LE);
    }
    // Field p goes back to unassigned so the key again holds only the leading equalities, which
    // AddSegments' null search relies on.
    Key->Data[list.FieldOfs(p)] = qelIndUnassignedKey;
}

// The order field is EqCount. ConsumesOrder sets an order only when all equalities are numeric, so
// KeyEqualities assigned every earlier field or emptied the window.
void TqelCursor::AddSegments(TqelIndex& Index, const TqelPlan& Plan, int From, int To)
{
    if (Plan.Order == TqelOrder::None) {
        Segments.push_back({From, To, false});
        return;
    }
    // SQLite puts nulls first in ascending order; the index keeps them last
    // unless told otherwise.
    const TqelFieldList& list = Index.IndexFieldList();
    const int p = Plan.EqCount;
    int nullStart = To;
    // Fields after p are unassigned so the null key finds the start of the whole null run. The
    // clamp keeps it inside the window.
    if (!list.Options(p).Contains(mtifoNullFirst)) {
        for (int q = p + 1; q < list.Count(); ++q)
            Key->Data[list.FieldOfs(q)] = qelIndUnassignedKey;
        Key->Data[list.FieldOfs(p)] = qelIndNullAssigned;
        nullStart = std::clamp(Boundary(Index, false), From, To);
        Key->Data[list.FieldOfs(p)] = qelIndUnassignedKey;
    }
    // For example, with window [10, 50) and nulls from 45, ascending walks 45..49 then 10..44.
    // Descending walks 44 down to 10, then the nulls. With mtifoNullFirst, nullStart is To:
    // ascending walks [From, To) forward, and descending walks it backward, which puts the front
    // nulls last.
    if (Plan.Order == TqelOrder::Ascending) {
        Segments.push_back({nullStart, To, false});
        Segments.push_back({From, nullStart, false});
    } else {
        Segments.push_back({From, nullStart, true});
        Segments.push_back({nullStart, To, false});
    }
}

// References switches to this index's record list, so positions name records. Without equality or
// range positioning, the window stays the whole index.
void TqelCursor::WalkIndex(TqelIndex& Index, const TqelPlan& Plan, sqlite3_value** Values)
{
    const TqelFieldList& list = Index.IndexFieldList();
    References = &Index.References();
    ClearKey(list);
    bool empty = false;
    const int positioned = KeyEqualities(list, Plan, Values, empty);
    int from = 0;
    int to = Index.Count();
    if (empty) {
        to = 0;
    } else if (positioned == Plan.EqCount && Plan.HasRange) {
        RangeWindow(Index, Plan, Values, positioned, from, to);
    } else if (positioned > 0) {
        bool found = false;
        // When too few text equalities could position, HasRange is ignored and only the run of the
        // positioned fields bounds the walk.
        from = Boundary(Index, false, &found);
        // A unique key holds one record at most: one search finds the run.
        const bool unique = Index.IndexOptions().Contains(mtcoUnique) && positioned >= list.PrimaryCount();
        to = unique ? from + (found ? 1 : 0) : Boundary(Index, true);
    }
    // The max keeps an empty window from becoming an inverted one. For example, an Empty equality
    // gives [0, 0).
    AddSegments(Index, Plan, from, std::max(from, to));
}

// The walk state is reset first. Every checked constraint is then folded into its column's check.
// If any check leaves no value, the function returns with no segments and Current null, so no row
// is produced.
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
    // The index is looked up by name once per plan number. An empty name means the row order.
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
    // Pointers are taken only now, when Checks will no longer grow and Covered is final.
    for (const TqelCheck& check : Checks)
        if (!check.Covered)
            ActiveChecks.push_back(&check);
    StartSegment();
    Advance();
}

// A backward segment starts at To - 1. Past the last segment, Position is left as it is.
void TqelCursor::StartSegment()
{
    if (SegmentIndex < Segments.size())
        Position = Segments[SegmentIndex].Backward ? Segments[SegmentIndex].To - 1 : Segments[SegmentIndex].From;
}

// When a segment ends, the walk moves to the next one; when all are done, Current stays null.
// Position steps before the tests, so the next call resumes after the returned record. Records are
// prefetched eight places ahead in the walk's direction, inside the segment, and only once values
// are read. With no active checks, all_of holds and every record is returned.
void TqelCursor::Advance()
{
    constexpr int kPrefetchDistance = 8;
    Current = nullptr;
    while (SegmentIndex < Segments.size()) {
        const TqelSegment& segment = Segments[SegmentIndex];
        if (segment.Backward ? Position < segment.From : Position >= segment.To) {
            ++SegmentIndex;
            StartSegment();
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

// Cursor.Current must be set. Fixed slots are read directly: null, real, integer, then inline text
// up to TextSize or its first zero byte. SQLITE_TRANSIENT makes SQLite copy, because the record
// and the local string and vector do not outlive the call.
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
    // The field getters read the table's active record buffer. The override points them at the
    // cursor's record, and the previous override comes back on leaving the scope.
    TqelRecord* saved = table.OverrideActiveRecordBuffer();
    table.SetOverrideActiveRecordBuffer(record);
    rtl::ScopeExit restore([&table, saved] { table.SetOverrideActiveRecordBuffer(saved); });
    TField& field = *Read.Field;
    switch (Column.Kind) {
    case TqelSqlKind::Integer:
        // A Boolean field becomes 0 or 1, since SQLite has no boolean type.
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

} // namespace lark::engine::detail
