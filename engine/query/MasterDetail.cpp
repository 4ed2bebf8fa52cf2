// Master/detail: a detail table follows the current record of a master data
// source through an "__MT__DETAIL_" index over its detail fields, bounded on
// both sides by the master's linking values (key buffer 3).

#include "engine/core/MemTable.h"

#include "engine/index/FieldList.h"
#include "engine/index/Index.h"
#include "engine/index/IndexNames.h"
#include "engine/qelMemResEng.h"

#include <algorithm>

namespace lark::engine {

using namespace db;

namespace {

// Key buffer that serves as both the start and the end bound of the detail index.
constexpr int kDetailKey = 3;

// Accepts no record: the detail index of a master that shows no record.
void RejectEvery(TDataSet*, TqelIndex*, bool& Accept)
{
    Accept = false;
}

} // namespace

// In edit state, the detail moves only when a linking field changes. Key editing on the master is
// ignored, and other states take the default handling.
void TqelMasterDataLink::RecordChanged(TField* Field)
{
    if (!OnMasterChange || DataSource() == nullptr)
        return;
    switch (DataSource()->State()) {
    case dsEdit: {
        // The detail follows an edited master as soon as a linking field
        // changes, before the master posts.
        const std::vector<TField*>& linking = Fields();
        if (Field != nullptr && Detail() != nullptr && Detail()->Active() &&
            std::find(linking.begin(), linking.end(), Field) != linking.end())
            OnMasterChange();
        return;
    }
    case dsSetKey:
        return;
    default:
        TMasterDataLink::RecordChanged(Field);
    }
}

TDataSource* TqelCustomMemTable::MasterSource() const
{
    return FMasterLink->DataSource();
}

void TqelCustomMemTable::SetMasterSource(TDataSource* Value)
{
    if (Value == MasterSource())
        return;
    // A source that leads back to this table is refused before the link changes.
    if (Value != nullptr && IsLinkedTo(Value))
        DatabaseError(std::string(SSelfReferencingMasterDetail), this);
    FMasterLink->SetDataSource(Value);
    // When the table is inactive, the new source is only stored.
    if (!Active())
        return;
    BuildDetailIndexList();
    MasterChanged();
}

void TqelCustomMemTable::SetMasterFields(const std::string& Value)
{
    FMasterFields = Value;
    FMasterLink->SetFieldNames(Value);
    if (!Active())
        return;
    BuildDetailIndexList();
    MasterChanged();
}

void TqelCustomMemTable::SetDetailFields(const std::string& Value)
{
    FDetailFields = Value;
    FMasterDetailRelationChanged = true;
    if (!Active())
        return;
    BuildDetailIndexList();
    MasterChanged();
}

bool TqelCustomMemTable::IsMasterDetailActive() const
{
    // Detail filtering needs the link to be in use, a master source with field names, and either
    // detail fields or index fields to pair with them.
    return FMasterLinkUsed && FMasterLink->DataSource() != nullptr && !FMasterLink->FieldNames().empty() &&
           (FDetailIndexList->Count() > 0 || FIndexList->Count() > 0);
}

void TqelCustomMemTable::BuildDetailIndexList()
{
    // Without detail fields the list is empty, and MasterChanged pairs the master fields with
    // FIndexList instead.
    if (FDetailFields.empty())
        FDetailIndexList->Clear();
    else
        FDetailIndexList->Build(this, FDetailFields, false);
}

void TqelCustomMemTable::MasterChanged()
{
    if (!Active())
        return;
    const std::vector<TField*>& masterFields = FMasterLink->Fields();
    const TqelFieldList& linked = FDetailIndexList->Count() > 0 ? *FDetailIndexList : *FIndexList;
    // Fields are paired by position up to the shorter list: 3 master fields and 2 detail fields
    // give k = 2. With k = 0 the detail index is dropped.
    const int k = std::min(static_cast<int>(masterFields.size()), linked.Count());
    if (k == 0) {
        DropDetailIndex();
        return;
    }
    TqelRecord*& key = FKeyBuffers[kDetailKey];
    // The buffer is allocated once and reused by later master changes.
    if (key == nullptr)
        key = FCommon->_InternalAllocRecord();
    // Linked fields beyond position k get an empty value in the key.
    for (int i = 0; i < linked.Count(); ++i)
        PopulateField(key, linked.Fields(i),
                      i < k ? masterFields[static_cast<std::size_t>(i)]->AsVariant() : rtl::Variant());
    // A master without a current record has no details to show.
    TDataSet* master = FMasterLink->DataSet();
    // The flag makes ApplyDetailIndex install RejectEvery, so a missing, closed or empty master
    // shows no details.
    FDetailShowsNone = master == nullptr || !master->Active() || master->IsEmpty();
    ApplyDetailIndex();
    Refresh();
    First();
}

void TqelCustomMemTable::ApplyDetailIndex()
{
    // A changed detail-field text needs a new index over the new fields.
    if (FMasterDetailRelationChanged)
        DropDetailIndex();
    bool created = false;
    if (FDetailIndex == nullptr) {
        const std::string fields =
            FDetailIndexList->Count() > 0 ? FDetailFields : FCurIndex->IndexFields();
        FDetailIndex = FIndexes->AddIndex(std::make_unique<TqelIndex>(
            FCurIndex, std::string(qelDetailIndexName), this, fields, TqelMemTableCompareOptions{}, mtitSorted));
        FMasterDetailRelationChanged = false;
        created = true;
    }
    FDetailIndex->SetFilterFunc(FDetailShowsNone ? TqelOnFilterIndex(RejectEvery) : TqelOnFilterIndex());
    // Using one buffer as both bounds restricts the index to records whose linked fields equal the
    // master's values.
    FDetailIndex->SetRangeStartKey(FKeyBuffers[kDetailKey]);
    FDetailIndex->SetRangeEndKey(FKeyBuffers[kDetailKey]);
    FDetailIndex->Rebuild();
    FDetailIndex->RebuildDepending();
    // A new index becomes the current one; an existing one is rebuilt and the cursor only
    // resynchronized.
    if (created)
        SwitchToIndex(FDetailIndex);
    else
        Resync({});
}

void TqelCustomMemTable::DropDetailIndex()
{
    if (FDetailIndex == nullptr)
        return;
    FIndexes->DeleteIndex(FDetailIndex);
    FDetailIndex = nullptr;
    if (Active())
        First();
}

// Recomputes whether filtering applies, then returns an active table to its first record.
void TqelCustomMemTable::MasterDisabled()
{
    UpdateIsFiltered();
    if (Active())
        First();
}

} // namespace lark::engine
