#pragma once
// The module's reading cursor: the walk over one index (or the row order)
// between positions found by the index's own search, the exact tests of the
// numeric constraints, and the values read straight from stored records.
//
// A cursor holds its table's store lock from xOpen to xClose, so the records
// it walks stay put; it never moves the table's own cursor.

#include "engine/sql/ModulePlan.h"

#include "engine/index/Index.h"

#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace lark::engine::detail {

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

// How xColumn reads one column.
struct TqelColumnRead {
    db::TField* Field = nullptr;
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
    // Puts Position on the first place of the segment at SegmentIndex.
    void StartSegment();
    TqelCheck& CheckOf(int Column);
    // The first position whose record is at or after (After: after) the key.
    int Boundary(TqelIndex& Index, bool After, bool* Found = nullptr);
    void ClearKey(const TqelFieldList& List);
    bool SetKeyNumber(const TqelFieldList& List, int p, const TqelCheck& Check, bool Upper);
    // False when the text cannot position (not a text value); Empty when no
    // record can hold it.
    bool SetKeyText(const TqelFieldList& List, int p, sqlite3_value* Value, bool& Empty);
    // Sets the key's leading fields from the plan's equalities; returns how
    // many it set (fewer when a text value cannot position). Empty: no
    // record can match.
    int KeyEqualities(const TqelFieldList& List, const TqelPlan& Plan, sqlite3_value** Values, bool& Empty);
    // The positions [From, To) of the range on index field p, after the
    // equal leading fields.
    void RangeWindow(TqelIndex& Index, const TqelPlan& Plan, sqlite3_value** Values, int p, int& From, int& To);
    void NumericRange(TqelIndex& Index, TqelCheck& Check, int p, int& From, int& To);
    // The walk over [From, To) in the plan's order.
    void AddSegments(TqelIndex& Index, const TqelPlan& Plan, int From, int To);
    void WalkIndex(TqelIndex& Index, const TqelPlan& Plan, sqlite3_value** Values);
};

// The values a slot of that number kind can hold.
void DomainOf(NumberKind Kind, std::int64_t& Lo, std::int64_t& Hi);
// Gives SQLite the value of the cursor's current record in that column.
void ResultValue(sqlite3_context* Context, const TqelCursor& Cursor, const TqelColumnRead& Read,
                 const TqelSqlColumn& Column);

} // namespace lark::engine::detail
