// Record-level filtering: the status filter, the OnFilterRecord event and the
// filter expression, applied in that order to each record the cursor meets,
// and the switches that turn them on and off.

#include "engine/core/MemTable.h"

#include "engine/index/Index.h"
#include "engine/query/ExprParser.h"
#include "engine/qelMemResEng.h"
#include "platform/rtl/ScopeGuard.h"

namespace lark::engine {

using namespace db;

void TqelCustomMemTable::UpdateIsFiltered()
{
    // Free slots in the store hide nothing: counting them here would only
    // make every count and move of the cursor test each record.
    TqelLockGuard guard(*FCommon);
    FIsFiltered = !FStatusFilter.Empty() || (Filtered() && (FFilterParser != nullptr || static_cast<bool>(OnFilterRecord())));
}

void TqelCustomMemTable::SetFiltered(bool Value)
{
    if (Value == Filtered())
        return;
    if (!Active()) {
        TDataSet::SetFiltered(Value);
        return;
    }
    CheckBrowseMode();
    TDataSet::SetFiltered(Value);
    if (Value && FFilterParser == nullptr && !Filter().empty()) {
        // A text that no longer parses leaves the filter off.
        rtl::ScopeExit unfilter([&] { TDataSet::SetFiltered(false); });
        SetFilterText(Filter());
        unfilter.Dismiss();
        UpdateIsFiltered();
        return;
    }
    UpdateIsFiltered();
    ClearBuffers();
    Refresh();
    First();
}

// The text is parsed before anything changes: a text that does not parse
// raises and leaves the table filtering as it did.
void TqelCustomMemTable::SetFilterText(const std::string& Value)
{
    if (!Active()) {
        TDataSet::SetFilterText(Value);
        FreeFilterParser(FFilterParser);
        return;
    }
    CheckBrowseMode();
    std::unique_ptr<TqelExprParser> parser;
    BuildFilterParser(parser, Value, FilterOptions());
    TDataSet::SetFilterText(Value);
    FFilterParser = std::move(parser);
    UpdateIsFiltered();
    if (Filtered()) {
        ClearBuffers();
        First();
        Refresh();
    }
}

void TqelCustomMemTable::SetOnFilterRecord(const TFilterRecordEvent& Handler)
{
    TDataSet::SetOnFilterRecord(Handler);
    if (Active()) {
        CheckBrowseMode();
        UpdateIsFiltered();
        First();
        return;
    }
    UpdateIsFiltered();
}

void TqelCustomMemTable::SetStatusFilter(TUpdateStatusSet Value)
{
    if (Active()) {
        CheckBrowseMode();
        UpdateCursorPos();
    }
    if (Value == FStatusFilter)
        return;
    FStatusFilter = Value;
    UpdateIsFiltered();
    if (Active())
        Refresh();
}

void TqelCustomMemTable::DoOnFilterRecord(TDataSet* DataSet, bool& Accept)
{
    if (!EventsDisabled() && OnFilterRecord())
        OnFilterRecord()(*DataSet, Accept);
}

bool TqelCustomMemTable::FilterRecord(TqelRecord* ARecord, bool ForceUseFilter)
{
    if (!ForceUseFilter && !FIsFiltered)
        return true;
    if (!FStatusFilter.Empty() && !FStatusFilter.Contains(ARecord->UpdateStatus))
        return false;
    const bool useFilter = ForceUseFilter || Filtered();
    if (!useFilter && !FRecalcOnIndex)
        return true;
    rtl::Restore<TqelRecord*> addressed(FOverrideActiveRecordBuffer, ARecord);
    const TDataSetState saved = SetTempState(dsFilter);
    rtl::ScopeExit restore([&] { RestoreState(saved); });
    if (FRecalcOnIndex) {
        auto buffer = reinterpret_cast<TRecordBuffer>(ARecord);
        ClearCalcFields(buffer);
        GetCalcFields(buffer);
    }
    bool accept = true;
    if (!useFilter)
        return accept;
    DoOnFilterRecord(this, accept);
    if (accept && FFilterParser != nullptr)
        accept = EvaluateFilterParser(ARecord, *FFilterParser);
    return accept;
}

bool TqelCustomMemTable::TestFilter(const std::string& AFilter, TFilterOptions AFilterOptions)
{
    if (AFilter.empty() || !Active())
        return Active();
    std::unique_ptr<TqelExprParser> parser;
    BuildFilterParser(parser, AFilter, AFilterOptions);
    if (parser == nullptr)
        return true;
    return EvaluateFilterParser(GetActiveRecord(), *parser);
}

} // namespace lark::engine
