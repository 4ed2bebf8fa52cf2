// Planning: the index, positions and checks of a scan, and its cost.

#include "engine/sql/ModulePlan.h"

#include "engine/index/Index.h"

#include <algorithm>
#include <cmath>

namespace lark::engine::detail {

using namespace db;

// The columns whose slot holds the compared value itself: an integer SQL kind over an integer
// slot, or a real kind over a real slot. Only these become cursor checks.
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

// The text types whose slot bytes are the text itself, neither variable-length nor compressed, so
// a key slot can be compared against it.
bool IsInlineText(const TqelCommon& Store, const TField* Field)
{
    return (Field->DataType() == ftString || Field->DataType() == ftFixedChar) && !Store.IsVarLengthField(Field) &&
           !Store.IsCompressedField(Field);
}

namespace {

// Text ordered byte by byte, as SQLite's BINARY collation orders it.
bool IsByteOrdered(TqelifoOptions Options)
{
    // Every option that would change the comparison from plain bytes is refused, and so is
    // descending, since ranges are walked over ascending positions.
    return Options.Contains(mtifoIgnoreLocale) && !Options.Contains(mtifoCaseInsensitive) &&
           !Options.Contains(mtifoPartial) && !Options.Contains(mtifoIgnoreNonSpace) &&
           !Options.Contains(mtifoIgnoreKanatype) && !Options.Contains(mtifoIgnoreSymbols) &&
           !Options.Contains(mtifoIgnoreWidth) && !Options.Contains(mtifoDescending);
}

// Matches by name; -1 when the field has no SQL column.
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
    // Only constraints SQLite marked usable, with an operator this module compares.
    bool Usable(int c) const { return FInfo.aConstraint[c].usable != 0 && IsComparison(FInfo.aConstraint[c].op); }
    bool BinaryCollation(int c) const
    {
        // A constraint with no collation name counts as BINARY.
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

// Each usable comparison on a numeric column becomes a checked argument with no index field yet;
// IndexPlan later gives some of them a field. Filter reads Values[a] for Args[a], so argument
// positions must follow this order.
void TqelPlanner::AddChecks(TqelPlan& Plan) const
{
    for (int c = 0; c < FInfo.nConstraint; ++c) {
        const auto& constraint = FInfo.aConstraint[c];
        if (Usable(c) && constraint.iColumn >= 0 &&
            IsNumericColumn(FEntry.Columns()[static_cast<std::size_t>(constraint.iColumn)]))
            Plan.Args.push_back({constraint.iColumn, constraint.op, -1, true});
    }
}

// The ORDER BY terms must name consecutive index fields starting at EqCount, in one direction.
// Terms on fields fixed by an equality are skipped. A text equality may stop positioning early, so
// any non-numeric equality refuses. For example, with index (a, b, c), a = 5 and ORDER BY b, c,
// the order is Ascending.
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

// The equality prefix grows while each index field has a usable equality; text also needs BINARY
// collation. Each equal field divides the rows by 10. The next field may then take one lower and
// one upper bound, dividing by 8 for both or 3 for one. For example, 1000 rows, two equalities and
// a bound give 3.33 rows.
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
        // A numeric equality reuses its AddChecks argument by giving it this index field; a text
        // equality adds an unchecked argument.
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
                // Only the first constraint for each side is used. An equality here positions
                // nothing.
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
    // Equality on every primary field of a unique index leaves at most one row.
    const bool unique = Index.IndexOptions().Contains(mtcoUnique) && Plan.EqCount >= list.PrimaryCount();
    if (unique)
        Rows = 1;
    Rows = std::max(Rows, 1.0);
    OrderConsumed = ConsumesOrder(Index, Plan.EqCount, eqAllNumeric, Plan.Order);
    if (Plan.EqCount == 0 && !Plan.HasRange && !OrderConsumed)
        return false;
    // The cost is the search depth plus the rows walked.
    Cost = std::log2(count + 1) + Rows;
    return true;
}

TqelPlan TqelPlanner::Best(double& Cost, double& Rows, bool& OrderConsumed)
{
    TqelPlan best;
    AddChecks(best);
    const TqelCustomMemTable* table = FEntry.Table();
    const bool open = table != nullptr && table->Active();
    // A closed table gets a large row estimate, and the row-order plan is kept.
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

// Only operators of arguments with an index field reach here, so the default stands for LE.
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

} // namespace

TqelPlan ChoosePlan(const TqelSqlTableEntry& Entry, sqlite3_index_info& Info, double& Cost, double& Rows,
                    bool& OrderConsumed)
{
    return TqelPlanner(Entry, Info).Best(Cost, Rows, OrderConsumed);
}

// Names only the arguments that position the walk, for example "index I1 (a=? AND b>=?) ORDER BY
// ASC".
std::string DescribePlan(const TqelPlan& Plan, const TqelSqlTableEntry& Entry)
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

} // namespace lark::engine::detail
