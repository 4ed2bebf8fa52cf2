// Ranges: an "__MT__RANGE_" index over the current index, bounded by the
// start and end keys (key buffers 1 and 2), to which the table switches; and
// deleting the records a range shows.

#include "engine/core/MemTable.h"

#include "engine/index/FieldList.h"
#include "engine/index/Index.h"
#include "engine/index/IndexNames.h"
#include "engine/qelMemResEng.h"

namespace lark::engine {

using namespace db;

namespace {

// Key buffers for the lower and upper range bounds; the detail index uses buffer 3.
constexpr int kRangeStartKey = 1;
constexpr int kRangeEndKey = 2;

} // namespace

// SetRangeStart and SetRangeEnd clear the key first, while the Edit forms keep the values set
// before.
void TqelCustomMemTable::SetRangeStart() { EditRangeKey(kRangeStartKey, true); }
void TqelCustomMemTable::SetRangeEnd() { EditRangeKey(kRangeEndKey, true); }
void TqelCustomMemTable::EditRangeStart() { EditRangeKey(kRangeStartKey, false); }
void TqelCustomMemTable::EditRangeEnd() { EditRangeKey(kRangeEndKey, false); }

void TqelCustomMemTable::EditRangeKey(int Buffer, bool Clear)
{
    CheckBrowseMode();
    // The key fields are those of the current index at the time of the call.
    FCurIndex->IndexFieldList().AssignTo(*FIndexList);
    SetState(dsSetKey);
    // The table stays in key-editing state until ApplyRange returns it to browsing.
    PrepareKeyBuffer(Buffer, Clear);
    DataEvent(deDataSetChange, 0);
}

void TqelCustomMemTable::ApplyRange()
{
    SetState(dsBrowse);
    BuildRangeIndex();
}

TqelMemTableCompareOptions TqelCustomMemTable::RangeIndexOptions() const
{
    // mtcoIgnoreNullKey is always set; mtcoExactRange is added only when FExactRange is.
    TqelMemTableCompareOptions options{mtcoIgnoreNullKey};
    if (FExactRange)
        options.Include(mtcoExactRange);
    return options;
}

void TqelCustomMemTable::BuildRangeIndex()
{
    // Only one range index exists at a time: a previous one is dropped first.
    if (FRangeIndex != nullptr)
        DropRangeIndex();
    auto index = std::make_unique<TqelIndex>(FCurIndex, std::string(qelRangeIndexName), this,
                                             FCurIndex->IndexFields(), RangeIndexOptions(), mtitSorted);
    UseRangeIndex(std::move(index));
}

void TqelCustomMemTable::UseRangeIndex(std::unique_ptr<TqelIndex> Index)
{
    // Bounds are set and the index rebuilt before it is added and made current.
    Index->SetRangeStartKey(FKeyBuffers[kRangeStartKey]);
    Index->SetRangeEndKey(FKeyBuffers[kRangeEndKey]);
    Index->Rebuild();
    FRangeIndex = FIndexes->AddIndex(std::move(Index));
    SwitchToIndex(FRangeIndex);
}

void TqelCustomMemTable::DropRangeIndex()
{
    if (FRangeIndex == nullptr)
        return;
    FIndexes->DeleteIndex(FRangeIndex);
    FRangeIndex = nullptr;
    if (Active())
        First();
}

void TqelCustomMemTable::CancelRange()
{
    if (FRangeIndex == nullptr)
        return;
    // The current record's ID is kept so the cursor can return to that record in the remaining
    // index. A negative ID sends the cursor to the first record.
    const int recordID = ActiveRecordID();
    DropRangeIndex();
    if (!Active())
        return;
    if (recordID < 0) {
        First();
        return;
    }
    int position = -1;
    FCurIndex->SearchRecordID(recordID, position);
    // When the record is not found, the old record number is kept.
    if (position >= 0)
        FRecNo = position;
    Resync({});
}

bool TqelCustomMemTable::RangeActive() const
{
    // Detected by the current index's name, so a range counts as active only while the range index
    // is current.
    return FCurIndex != nullptr && FCurIndex->Name() == qelRangeIndexName;
}

void TqelCustomMemTable::SetRange(const std::vector<rtl::Variant>& StartValues,
                                  const std::vector<rtl::Variant>& EndValues)
{
    CheckBrowseMode();
    if (FRangeIndex != nullptr)
        DropRangeIndex();
    FCurIndex->IndexFieldList().AssignTo(*FIndexList);
    // Each bound is edited in turn: all key fields are cleared, then the given values are assigned
    // by position. A short list leaves the remaining fields null; e.g. StartValues {5} over two
    // fields sets only the first.
    for (auto [buffer, values] : {std::pair{kRangeStartKey, &StartValues}, std::pair{kRangeEndKey, &EndValues}}) {
        EditRangeKey(buffer, true);
        for (int i = 0; i < FIndexList->Count(); ++i) {
            TField* field = FIndexList->Fields(i);
            field->Clear();
            if (i < static_cast<int>(values->size()))
                field->AssignValue((*values)[static_cast<std::size_t>(i)]);
        }
    }
    ApplyRange();
}

void TqelCustomMemTable::SetRange(const std::string& AFields, const std::vector<rtl::Variant>& StartValues,
                                  const std::vector<rtl::Variant>& EndValues)
{
    if (FRangeIndex != nullptr)
        DropRangeIndex();
    auto index = std::make_unique<TqelIndex>(FCurIndex, std::string(qelRangeIndexName), this, AFields,
                                             RangeIndexOptions(), mtitSorted);
    PrepareKeyBuffer(kRangeStartKey, true);
    PrepareKeyBuffer(kRangeEndKey, true);
    const TqelFieldList& fields = index->IndexFieldList();
    // Only the primary fields of AFields are filled, written straight into the key buffers, with
    // Null for each missing value. This form does not go through the key-editing state.
    for (int i = 0; i < fields.PrimaryCount(); ++i) {
        const auto at = static_cast<std::size_t>(i);
        PopulateField(FKeyBuffers[kRangeStartKey], fields.Fields(i),
                      at < StartValues.size() ? StartValues[at] : rtl::Variant::Null());
        PopulateField(FKeyBuffers[kRangeEndKey], fields.Fields(i),
                      at < EndValues.size() ? EndValues[at] : rtl::Variant::Null());
    }
    UseRangeIndex(std::move(index));
}

// Deletes from the first visible record until none is left, relying on Delete to move the cursor
// on. Returns the number of records deleted.
int TqelCustomMemTable::DeleteRecords()
{
    int count = 0;
    for (First(); !Eof(); ++count)
        Delete();
    return count;
}

int TqelCustomMemTable::DeleteRange(const std::string& AFields, const std::vector<rtl::Variant>& StartValues,
                                    const std::vector<rtl::Variant>& EndValues)
{
    SetRange(AFields, StartValues, EndValues);
    int count = 0;
    // After a failed delete the range is still cancelled, and any error from cancelling is
    // swallowed so the delete's exception propagates. Records deleted before the failure stay
    // deleted.
    try {
        count = DeleteRecords();
    } catch (...) {
        try {
            CancelRange();
        } catch (...) {
            // The failed delete is the error to report.
        }
        throw;
    }
    CancelRange();
    return count;
}

} // namespace lark::engine
