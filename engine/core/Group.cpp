// The store's attachment slots and the operations that act on every table of
// the group.

#include "engine/core/Common.h"

#include "engine/core/Errors.h"
#include "engine/core/MemTable.h"
#include "engine/index/Index.h"
#include "engine/index/IndexChecks.h"
#include "engine/qelMemResEng.h"
#include "platform/rtl/ScopeGuard.h"
#include "platform/rtl/SysUtils.h"

#include <absl/container/inlined_vector.h>

#include <exception>
#include <tuple>

namespace lark::engine {

namespace {

// Visits the tables in the slots in list order, skipping free slots. The
// list is copied first (onto the stack, for the usual few slots): closing a
// table may change the slots.
template <typename Visit> void ForEachTable(const std::vector<TqelCustomMemTable*>& slots, Visit visit)
{
    const absl::InlinedVector<TqelCustomMemTable*, 8> tables(slots.begin(), slots.end());
    for (TqelCustomMemTable* table : tables)
        if (table != nullptr)
            visit(*table);
}

void CheckAttachSlotCount(int Count)
{
    if (Count > qelMaxAttachCount)
        throw rtl::ERangeError(rtl::Format(STooManyAttachSlots, qelMaxAttachCount));
}

} // namespace

// Operations that reach only into the other tables' indexes ask whether a
// table's cursor is open, which changes under the lock, not whether the
// dataset is active, which its own thread changes.

void TqelCommon::AttachTable(TqelCustomMemTable* ATable)
{
    TqelLockGuard guard(*this);
    for (std::size_t i = 0; i < FAttachedTables.size(); ++i)
        if (FAttachedTables[i] == nullptr) {
            FAttachedTables[i] = ATable;
            ATable->FTableID = static_cast<int>(i);
            return;
        }
    if (!FAttachedTables.empty() && IsAnyTableActive())
        throw EMemTableError(std::string(STableMustBeClosed));
    CheckAttachSlotCount(static_cast<int>(FAttachedTables.size()) + 1);
    FAttachedTables.push_back(ATable);
    ATable->FTableID = static_cast<int>(FAttachedTables.size()) - 1;
    FAttachMaxCount = static_cast<int>(FAttachedTables.size());
}

void TqelCommon::DeAttachTable(TqelCustomMemTable* ATable)
{
    TqelLockGuard guard(*this);
    for (TqelCustomMemTable*& slot : FAttachedTables)
        if (slot == ATable)
            slot = nullptr;
}

void TqelCommon::DeAttachAllTables(TqelCustomMemTable* AExceptTable)
{
    TqelLockGuard guard(*this);
    ForEachTable(FAttachedTables, [&](TqelCustomMemTable& table) {
        if (&table != AExceptTable)
            table.SetAttachedTo(nullptr);
    });
}

int TqelCommon::AttachMaxCount() const
{
    TqelLockGuard guard(*this);
    return FAttachMaxCount;
}

void TqelCommon::SetAttachMaxCount(int Value)
{
    TqelLockGuard guard(*this);
    if (Value == FAttachMaxCount)
        return;
    if (Value <= 0)
        throw rtl::ERangeError(std::string(SInvalidArgument));
    CheckAttachSlotCount(Value);
    if (IsAnyTableActive())
        throw EMemTableError(std::string(STableMustBeClosed));
    // A table still in a slot that would disappear keeps its bookmark slot:
    // refuse rather than drop it from the group.
    for (std::size_t i = static_cast<std::size_t>(Value); i < FAttachedTables.size(); ++i)
        if (FAttachedTables[i] != nullptr)
            throw EMemTableError(std::string(SChildrenAttached));
    FAttachedTables.resize(static_cast<std::size_t>(Value), nullptr);
    FAttachMaxCount = Value;
}

int TqelCommon::AttachCount() const
{
    TqelLockGuard guard(*this);
    return static_cast<int>(std::count_if(FAttachedTables.begin(), FAttachedTables.end(),
                                          [](const TqelCustomMemTable* table) { return table != nullptr; }));
}

void TqelCommon::SetStandalone(bool Value)
{
    if (Value == FStandalone)
        return;
    {
        TqelLockGuard guard(*this);
        if (FAttachMaxCount > 1)
            throw EMemTableError(std::string(SChildrenAttached));
    }
    // Switched outside the lock: the guard above must leave what it entered.
    FStandalone = Value;
}

bool TqelCommon::IsAnyTableActive()
{
    TqelLockGuard guard(*this);
    for (TqelCustomMemTable* table : FAttachedTables)
        if (table != nullptr && table->Active())
            return true;
    return false;
}

void TqelCommon::CloseTables(TqelCustomMemTable* Caller)
{
    TqelLockGuard guard(*this);
    const std::vector<TqelCustomMemTable*> tables = FAttachedTables;
    for (auto it = tables.rbegin(); it != tables.rend(); ++it)
        if (*it != nullptr && *it != Caller)
            (*it)->Close();
}

void TqelCommon::RefreshTables(TqelCustomMemTable* Caller)
{
    TqelLockGuard guard(*this);
    ForEachTable(FAttachedTables, [&](TqelCustomMemTable& table) {
        if (&table != Caller && table.Active() && table.State() == db::dsBrowse)
            table.Refresh();
    });
}

void TqelCommon::ResyncTables()
{
    TqelLockGuard guard(*this);
    ForEachTable(FAttachedTables, [](TqelCustomMemTable& table) {
        if (table.Active())
            table.Resync({});
    });
}

void TqelCommon::EmptyTables()
{
    TqelLockGuard guard(*this);
    ForEachTable(FAttachedTables, [](TqelCustomMemTable& table) {
        if (table.Active())
            table.EmptyTableBuffers();
    });
    ClearRecords();
}

// Every table's indexes are built that can be; the first failure is passed
// on once all were tried.
void TqelCommon::RebuildIndexes()
{
    TqelLockGuard guard(*this);
    std::exception_ptr failure;
    ForEachTable(FAttachedTables, [&](TqelCustomMemTable& table) {
        try {
            if (table.IsOpen())
                table.Indexes()->ReBuildAll();
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    });
    if (failure)
        std::rethrow_exception(failure);
}

void TqelCommon::MarkIndexesDirty()
{
    TqelLockGuard guard(*this);
    ForEachTable(FAttachedTables, [](TqelCustomMemTable& table) {
        if (table.IsOpen())
            table.Indexes()->MarkAllDirty();
    });
}

void TqelCommon::ClearIndexes()
{
    TqelLockGuard guard(*this);
    ForEachTable(FAttachedTables, [](TqelCustomMemTable& table) {
        if (table.IsOpen())
            table.Indexes()->EmptyAll();
    });
}

void TqelCommon::UpdateIndexes()
{
    TqelLockGuard guard(*this);
    ForEachTable(FAttachedTables, [](TqelCustomMemTable& table) {
        if (table.Active())
            table.UpdateIndexes();
    });
}

void TqelCommon::ReflectToIndexes(TqelCustomMemTable* Caller, TqelIndexUpdateHow How, TqelRecord* OldRecord,
                                  TqelRecord* NewRecord, int RecordPos, bool DontVersion)
{
    TqelLockGuard guard(*this);
    // Every table's part is worked out before any index changes, so a filter
    // or comparison that raises leaves every table as it was.
    absl::InlinedVector<std::pair<TqelIndexes*, TqelIndexChanges>, 2> plans;
    ForEachTable(FAttachedTables, [&](TqelCustomMemTable& table) {
        if (!table.IsOpen())
            return;
        plans.emplace_back(std::piecewise_construct, std::forward_as_tuple(table.Indexes()), std::forward_as_tuple());
        table.Indexes()->PlanReflect(How, OldRecord, NewRecord, &table == Caller ? RecordPos : -1, DontVersion,
                                     plans.back().second);
    });
    for (auto& [indexes, changes] : plans)
        indexes->ApplyReflect(changes);
}

void TqelCommon::FreeReleasedRecords(const std::vector<TqelRecord*>& Released)
{
    if (Released.empty())
        return;
    TqelLockGuard guard(*this);
    rtl::ScopeExit free([&] {
        for (TqelRecord* record : Released)
            _InternalFreeRecord(record, true, true);
    });
    const TqelRecordSet released(Released.begin(), Released.end());
    try {
        ForEachTable(FAttachedTables, [&](TqelCustomMemTable& table) {
            if (table.IsOpen())
                table.Indexes()->DropReleased(released);
        });
    } catch (...) {
        ClearIndexes(); // no index may keep a freed record
        throw;
    }
}

void TqelCommon::FollowStates(absl::FunctionRef<TqelListingChange(const TqelIndex&)> ChangeOf)
{
    TqelLockGuard guard(*this);
    ForEachTable(FAttachedTables, [&](TqelCustomMemTable& table) {
        if (table.IsOpen())
            table.Indexes()->FollowStates(ChangeOf);
    });
}

void TqelCommon::CheckIndexOrders()
{
    ForEachTable(FAttachedTables, [](TqelCustomMemTable& table) {
        if (!table.IsOpen())
            return;
        for (int i = 0; i < table.Indexes()->Count(); ++i)
            CheckIndexOrder(*table.Indexes()->GetIndex(i));
    });
}

} // namespace lark::engine
