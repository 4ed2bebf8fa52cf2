#pragma once
// How the module plans a scan of a memory table for SQLite: which index it
// walks, which constraints position the walk or are tested by the cursor,
// and whether the walk gives the ORDER BY.

#include "engine/sql/MemTableModule.h"

#include <sqlite3.h>

#include <string>
#include <vector>

namespace lark::engine::detail {

// True when the column's values are numbers read from the record's slot with
// the kind the engine compares them by, so that the cursor can test them and
// an index on them orders them as SQLite does.
bool IsNumericColumn(const TqelSqlColumn& Column);
// True for text kept in the record's slot as bytes (not out of line).
bool IsInlineText(const TqelCommon& Store, const db::TField* Field);

inline bool IsEquality(unsigned char Op) { return Op == SQLITE_INDEX_CONSTRAINT_EQ; }
inline bool IsLower(unsigned char Op) { return Op == SQLITE_INDEX_CONSTRAINT_GT || Op == SQLITE_INDEX_CONSTRAINT_GE; }
inline bool IsUpper(unsigned char Op) { return Op == SQLITE_INDEX_CONSTRAINT_LT || Op == SQLITE_INDEX_CONSTRAINT_LE; }
inline bool IsComparison(unsigned char Op) { return IsEquality(Op) || IsLower(Op) || IsUpper(Op); }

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

// The cheapest plan for the constraints and ORDER BY of Info, with its cost,
// its estimated rows and whether it gives the ORDER BY.
TqelPlan ChoosePlan(const TqelSqlTableEntry& Entry, sqlite3_index_info& Info, double& Cost, double& Rows,
                    bool& OrderConsumed);
// The plan as EXPLAIN QUERY PLAN shows it ("index ix_id (ID=?)").
std::string DescribePlan(const TqelPlan& Plan, const TqelSqlTableEntry& Entry);

} // namespace lark::engine::detail
