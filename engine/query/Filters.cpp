// Record-level filtering: the status filter, the OnFilterRecord event and the
// filter expression, applied in that order to each record the cursor meets,
// and the switches that turn them on and off.

#include "engine/core/MemTable.h"

#include "engine/index/Index.h"
#include "engine/qelMemResEng.h"
#include "platform/rtl/ScopeGuard.h"

namespace lark::engine {

using namespace db;

void TqelCustomMemTable::UpdateIsFiltered()
{
    TqelLockGuard guard(*FCommon);
    FIsFiltered = !FStatusFilter.Empty() || FCommon->DeletedRecordCount() > 0 ||
                  (Filtered() && (!Filter().empty() || static_cast<bool>(OnFilterRecord())));
}

void TqelCustomMemTable::SetFiltered(bool Value)
{
    TDataSet::SetFiltered(Value);
    FilterChanged();
}

void TqelCustomMemTable::SetFilterText(const std::string& Value)
{
    TDataSet::SetFilterText(Value);
    FilterChanged();
}

void TqelCustomMemTable::SetOnFilterRecord(const TFilterRecordEvent& Handler)
{
    TDataSet::SetOnFilterRecord(Handler);
    FilterChanged();
}

void TqelCustomMemTable::FilterChanged()
{
    if (!Active()) {
        UpdateIsFiltered();
        return;
    }
    CheckBrowseMode();
    UpdateIsFiltered();
    First();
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
    if (accept && !Filter().empty())
        RaiseNotImplemented("Filter expressions");
    return accept;
}

bool TqelCustomMemTable::TestFilter(const std::string& AFilter, TFilterOptions)
{
    if (AFilter.empty() || !Active())
        return Active();
    RaiseNotImplemented("Filter expressions");
}

} // namespace lark::engine
