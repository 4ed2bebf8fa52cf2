// TqelIndex: construction, loading, sorting, range and filter tests, searches.

#include "engine/index/Index.h"
#include "engine/index/IndexChecks.h"

#include "engine/core/Common.h"
#include "engine/core/Errors.h"
#include "engine/core/MemTable.h"
#include "engine/index/KeyPrefix.h"
#include "engine/qelMemResEng.h"
#include "engine/query/ExprParser.h"
#include "platform/rtl/SysUtils.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace lark::engine {

namespace {

// Reports the start and end of a long operation and sets the table's state
// for its duration; the end is reported on every path.
class ProgressScope {
public:
    ProgressScope(TqelCustomMemTable& table, TqelProgressCode code, TqelState state) : table_(table), code_(code)
    {
        table_.Progress(0, code_);
        table_.SetTableState(state);
    }
    // The final report still sees the table in the scope's state.
    ~ProgressScope()
    {
        try {
            table_.Progress(100, code_);
        } catch (const std::exception& error) {
            rtl::HandleApplicationException(error);
        }
        table_.SetTableState(mtstBrowse);
    }
    ProgressScope(const ProgressScope&) = delete;
    ProgressScope& operator=(const ProgressScope&) = delete;

private:
    TqelCustomMemTable& table_;
    TqelProgressCode code_;
};

// Points the table's field access at a record for a scope.
class OverrideScope {
public:
    OverrideScope(TqelCustomMemTable& table, TqelRecord* record)
        : table_(table), saved_(table.OverrideActiveRecordBuffer())
    {
        table_.SetOverrideActiveRecordBuffer(record);
    }
    ~OverrideScope() { table_.SetOverrideActiveRecordBuffer(saved_); }
    OverrideScope(const OverrideScope&) = delete;
    OverrideScope& operator=(const OverrideScope&) = delete;

private:
    TqelCustomMemTable& table_;
    TqelRecord* saved_;
};

bool StoreHoldsRecords(const TqelCommon& store) { return store.RecordCount() > store.DeletedRecordCount(); }

// Per-field options an index option gives every field of the index.
constexpr std::pair<TqelMemTableCompareOption, TqelifoOption> FieldOptionsOfIndexOptions[] = {
    {mtcoDescending, mtifoDescending},     {mtcoCaseInsensitive, mtifoCaseInsensitive},
    {mtcoPartialKey, mtifoPartial},        {mtcoIgnoreLocale, mtifoIgnoreLocale},
    {mtcoIgnoreNullKey, mtifoIgnoreNull},  {mtcoNullFirst, mtifoNullFirst},
};

} // namespace

TqelMemTableCompareOptions IndexOptionsToCompareOptions(db::TIndexOptions Options)
{
    TqelMemTableCompareOptions result;
    if (Options.Contains(db::ixUnique))
        result.Include(mtcoUnique);
    if (Options.Contains(db::ixDescending))
        result.Include(mtcoDescending);
    if (Options.Contains(db::ixCaseInsensitive))
        result.Include(mtcoCaseInsensitive);
    if (Options.Contains(db::ixNonMaintained))
        result.Include(mtcoNonMaintained);
    return result;
}

db::TIndexOptions CompareOptionsToIndexOptions(TqelMemTableCompareOptions Options)
{
    db::TIndexOptions result;
    if (Options.Contains(mtcoUnique))
        result.Include(db::ixUnique);
    if (Options.Contains(mtcoDescending))
        result.Include(db::ixDescending);
    if (Options.Contains(mtcoCaseInsensitive))
        result.Include(db::ixCaseInsensitive);
    if (Options.Contains(mtcoNonMaintained))
        result.Include(db::ixNonMaintained);
    return result;
}

void TqelIndex::RecordDeleter::operator()(TqelRecord* record) const
{
    if (record != nullptr && store != nullptr)
        store->_InternalFreeRecord(record, true, true);
}

// ---- Construction and destruction ---------------------------------------------

TqelIndex::TqelIndex(TqelIndex* ABase, std::string Name, TqelCustomMemTable* ADataSet, std::string_view Fields,
                     TqelMemTableCompareOptions Options, TqelIndexType IndexType)
    : FDependantIndexes(std::make_unique<TqelIndexes>(nullptr)),
      FName(std::move(Name)),
      FDataSet(ADataSet),
      FIndexFields(Fields),
      FIndexFieldList(std::make_unique<TqelFieldList>()),
      FIndexOptions(Options),
      FRangeStartKey(nullptr, RecordDeleter{ADataSet->Common()}),
      FRangeEndKey(nullptr, RecordDeleter{ADataSet->Common()}),
      FType(IndexType)
{
    bool holdsRecords = StoreHoldsRecords(*FDataSet->Common());
    FSorted = !holdsRecords && IndexType == mtitSorted;
    FDirty = holdsRecords;
    Construct(ABase, Fields, true);
}

TqelIndex::TqelIndex(TqelIndex* ABase, const db::TIndexDef& IndexDef, TqelCustomMemTable* ADataSet)
    : FDependantIndexes(std::make_unique<TqelIndexes>(nullptr)),
      FName(IndexDef.Name()),
      FDataSet(ADataSet),
      FIndexFields(IndexDef.Fields()),
      FIndexFieldList(std::make_unique<TqelFieldList>()),
      FIndexOptions(IndexOptionsToCompareOptions(IndexDef.Options())),
      FRangeStartKey(nullptr, RecordDeleter{ADataSet->Common()}),
      FRangeEndKey(nullptr, RecordDeleter{ADataSet->Common()}),
      FType(mtitSorted)
{
    bool holdsRecords = StoreHoldsRecords(*FDataSet->Common());
    FSorted = !holdsRecords;
    FDirty = holdsRecords;
    Construct(ABase, FIndexFields, false);
}

void TqelIndex::Construct(TqelIndex* ABase, std::string_view Fields, bool AppendBaseFields)
{
    FIndexFieldList->Build(FDataSet, Fields, false);
    for (int p = 0; p < FIndexFieldList->Count(); ++p) {
        db::TFieldType type = FIndexFieldList->Fields(p)->DataType();
        if (!qelIndexableFieldTypes.Contains(type))
            throw EMemTableError(std::string(SIndexCreatePrefix) +
                                 rtl::Format(SDataTypeNotSupported, static_cast<int>(type)));
    }
    for (auto [indexOption, fieldOption] : FieldOptionsOfIndexOptions) {
        if (FIndexOptions.Contains(indexOption))
            FIndexFieldList->SetOptions(FDataSet, fieldOption, Fields);
    }
    if (ABase != nullptr && AppendBaseFields)
        FIndexFieldList->DefineAdditionalOrderFields(FDataSet, ABase->IndexFieldList());
    if (IsOrdered())
        KeepKeys(nullptr); // made clean over an empty store: keys from the first record on
    if (ABase == nullptr)
        return;
    // Last step: joining the base's dependants cannot fail, so a failed
    // construction leaves the index registered nowhere.
    FBaseIndex = ABase;
    ABase->DependantIndexes().AddIndex(std::unique_ptr<TqelIndex>(this));
}

TqelIndex::~TqelIndex()
{
    FBeingFreed = true;
    // While the table destroys its index set there is no table side to tell.
    if (TqelIndexes* set = FDataSet->Indexes()) {
        try {
            FDataSet->IndexFreed(this);
        } catch (const std::exception& error) {
            rtl::HandleApplicationException(error);
        }
        set->RemoveIndex(this);
    }
    if (FBaseIndex != nullptr)
        FBaseIndex->DependantIndexes().RemoveIndex(this);
    FDependantIndexes->Clear();
    FDependantIndexes.reset();
    Clear();
}

// ---- Properties -----------------------------------------------------------------

void TqelIndex::SetRangeKey(OwnedRecord& Slot, const TqelRecord* Value)
{
    Slot.reset();
    if (Value != nullptr)
        Slot.reset(FDataSet->Common()->DuplicateRecord(Value, true));
    FIsRange = FRangeStartKey != nullptr || FRangeEndKey != nullptr;
}

void TqelIndex::SetRangeStartKey(const TqelRecord* Value) { SetRangeKey(FRangeStartKey, Value); }
void TqelIndex::SetRangeEndKey(const TqelRecord* Value) { SetRangeKey(FRangeEndKey, Value); }

void TqelIndex::SetEnabled(bool Value)
{
    FEnabled = Value;
    if (Value && FDirty)
        Rebuild();
}

bool TqelIndex::IsDependingOn(const TqelIndex* AIndex) const
{
    if (AIndex == this)
        return true;
    // The root of the chain (an index without a base) is not compared.
    for (const TqelIndex* index = FBaseIndex; index != nullptr && index->FBaseIndex != nullptr;
         index = index->FBaseIndex) {
        if (index == AIndex)
            return true;
    }
    return false;
}

// ---- Comparison, range and filters -----------------------------------------------

int TqelIndex::CompareRecords(const TqelFieldList& FieldList, const TqelRecord* KeyRecord,
                              const TqelRecord* ARecord, bool PrimaryOnly, bool TieBreak, bool Partial,
                              bool NullsUnequal) const
{
    int n = PrimaryOnly ? FieldList.PrimaryCount() : FieldList.Count();
    int result = FDataSet->Common()->CompareRecords(FieldList, n, KeyRecord, ARecord, false, Partial, NullsUnequal, 0);
    if (result != 0 || !TieBreak)
        return result;
    return CompareTies(FieldList, KeyRecord, ARecord);
}

int TqelIndex::CompareTies(const TqelFieldList& FieldList, const TqelRecord* KeyRecord, const TqelRecord* ARecord)
{
    int result = 0;
    bool keyPlaced = KeyRecord->RecordNo >= 0;
    bool recordPlaced = ARecord->RecordNo >= 0;
    if (!keyPlaced && !recordPlaced)
        result = (KeyRecord->RecordID > ARecord->RecordID) - (KeyRecord->RecordID < ARecord->RecordID);
    else if (keyPlaced != recordPlaced)
        result = keyPlaced ? 1 : -1;
    if (FieldList.Count() > 0 && FieldList.Options(0).Contains(mtifoDescending))
        result = -result;
    return result;
}

bool TqelIndex::AcceptRecord(TqelRecord* ARecord, bool CheckRange)
{
    if (CheckRange && FIsRange) {
        bool exact = FIndexOptions.Contains(mtcoExactRange);
        const TqelCommon& store = *FDataSet->Common();
        int primary = FIndexFieldList->PrimaryCount();
        if (FRangeStartKey != nullptr &&
            store.CompareRecords(*FIndexFieldList, primary, FRangeStartKey.get(), ARecord, false, false, false,
                                 exact ? 2 : 0) > 0)
            return false;
        if (FRangeEndKey != nullptr &&
            store.CompareRecords(*FIndexFieldList, primary, FRangeEndKey.get(), ARecord, false, false, false,
                                 exact ? 1 : 0) < 0)
            return false;
    }
    if (!FIsFiltered && !FFilterFunc && !FDataSet->OnFilterIndex && FFilterParser == nullptr)
        return true;
    OverrideScope current(*FDataSet, ARecord);
    bool accept = true;
    if (FFilterFunc)
        FFilterFunc(FDataSet, this, accept);
    if (accept && FDataSet->OnFilterIndex)
        FDataSet->OnFilterIndex(FDataSet, this, accept);
    if (accept && FFilterParser != nullptr)
        accept = FDataSet->EvaluateFilterParser(ARecord, *FFilterParser);
    return accept;
}

bool TqelIndex::ListsStatus(db::TUpdateStatus Status) const
{
    return FUpdateStatus.Contains(Status) && (Status != db::usDeleted || FDataSet->Common()->EnableVersioning());
}

// ---- Loading, sorting and rebuilding -------------------------------------------------

void TqelIndex::Clear()
{
    FReferences.Clear();
    FRowKeys.clear();
    DropKeys();
    FSorted = FRowOrder;
    FDirty = true;
}

void TqelIndex::Load()
{
    Clear();
    FSorted = false;
    FDirty = true;
    const TqelCommon& store = *FDataSet->Common();
    TqelLockGuard lock(store);

    bool checkRange = true;
    auto take = [&](TqelRecord* record) {
        if (record != nullptr && ListsStatus(record->UpdateStatus) && AcceptRecord(record, checkRange))
            FReferences.Add(record);
    };

    // A base that does not list every state this index lists cannot be its
    // source: the store is, or a rebuild would miss records upkeep takes in.
    if (FBaseIndex == nullptr || !FUpdateStatus.IsSubsetOf(FBaseIndex->UpdateStatus())) {
        const TqelRecordSlots& records = store.Records();
        FReferences.Reserve(FIsFiltered ? 100 : static_cast<int>(records.size()));
        for (std::size_t i = 0; i < records.size(); ++i)
            take(records[i]);
        KeyRows();
        return;
    }

    TqelIndex& base = *FBaseIndex;
    int lo = 0;
    int hi = base.Count() - 1;
    if (FIsRange && base.IsOrdered() && base.IndexFieldList().StartsWith(*FIndexFieldList, true, true)) {
        bool startLocated = false;
        bool endLocated = false;
        int position = -1;
        bool found = false;
        // A bound no record holds still narrows: the search's place for it
        // parts the records below it from the rest. Only bounds found
        // exactly let the records between go untested, and never in an exact
        // range, which bounds each field on its own: the window between its
        // bounds holds every record in range, and others beside them.
        if (FRangeStartKey != nullptr) {
            base.Search(FIndexFieldList.get(), FRangeStartKey.get(), mtstFirst, true, false, position, found);
            if (position >= 0) {
                lo = position;
                startLocated = found;
            }
        }
        if (FRangeEndKey != nullptr) {
            base.Search(FIndexFieldList.get(), FRangeEndKey.get(), mtstLast, true, false, position, found);
            if (position >= 0) {
                hi = found ? position : position - 1;
                endLocated = found;
            }
        }
        checkRange = FIndexOptions.Contains(mtcoExactRange) ||
                     !((FRangeStartKey == nullptr || startLocated) && (FRangeEndKey == nullptr || endLocated));
    }
    FReferences.Reserve(FIsFiltered ? 100 : hi - lo + 1);
    for (int i = lo; i <= hi; ++i)
        take(base.References()[i]);
}

void TqelIndex::ReSort()
{
    if (FType == mtitNonSorted) {
        if (FRowOrder)
            FSorted = true;
        return;
    }
    ProgressScope progress(*FDataSet, mtpcSort, mtstSort);
    TqelLockGuard lock(*FDataSet->Common());
    std::vector<TqelRecord*> items = FReferences.ToVector();
    int count = static_cast<int>(items.size());
    std::vector<std::uint64_t> keys;
    SortByKey(items, keys);
    FReferences.Assign(items);
    KeepKeys(keys.size() == items.size() ? &keys : nullptr);
    FSorted = true;
    if (!FIndexOptions.Contains(mtcoUnique))
        return;
    for (int i = 1; i < count; ++i) {
        const TqelRecord* record = items[static_cast<std::size_t>(i)];
        const TqelRecord* before = items[static_cast<std::size_t>(i - 1)];
        if (CompareRecords(*FIndexFieldList, record, before, true, false, false, true) == 0)
            throw EMemTableDupKey(FName + std::string(SIndexNameSeparator) + std::string(SDuplicateIndexValue));
    }
}

void TqelIndex::Rebuild()
{
    const TqelLockGuard lock(*FDataSet->Common());
    if (FDataSet->Active() || FDataSet->IsOpen()) {
        Load();
        if (Count() > 0)
            ReSort();
        if (!KeysKept())
            KeepKeys(nullptr);
    }
    FSorted = FType == mtitSorted;
    FDirty = false;
    CheckIndexOrder(*this);
    if (FDataSet->CurIndex() == this && FDataSet->CursorPos() >= Count())
        FDataSet->SetCursorPos(Count() - 1);
}

// ---- Keys beside the references ----------------------------------------------------

void TqelIndex::KeepKeys(std::vector<std::uint64_t>* Keys)
{
    DropKeys();
    if (FType != mtitSorted || FRowOrder)
        return;
    try {
        auto encoder = std::make_unique<TqelKeyPrefix>(*FDataSet->Common(), *FIndexFieldList);
        if (!encoder->Usable())
            return;
        if (Keys != nullptr) {
            FReferences.KeepKeys(*Keys);
        } else {
            std::vector<std::uint64_t> made;
            made.reserve(static_cast<std::size_t>(Count()));
            for (const TqelRecord* record : FReferences) {
                TqelKeyPrefix::Value key;
                if (!encoder->Of(record, key))
                    return;
                made.push_back(key.high);
            }
            FReferences.KeepKeys(made);
        }
        FKeyEncoder = std::move(encoder);
    } catch (const std::exception&) {
        DropKeys(); // the keys only speed searches up: the index stands without them
    }
}

void TqelIndex::DropKeys()
{
    FKeyEncoder.reset();
    FReferences.DropKeys();
}

bool TqelIndex::KeyOf(const TqelRecord* Image, std::uint64_t& Key) const
{
    try {
        TqelKeyPrefix::Value key;
        if (Image == nullptr || !FKeyEncoder->Of(Image, key))
            return false;
        Key = key.high;
        return true;
    } catch (const std::exception&) {
        return false; // the caller drops the keys: they are not needed to place a record
    }
}

int TqelIndex::PlaceReference(int Position, TqelRecord* ARecord, const TqelRecord* Image)
{
    Position = std::clamp(Position, 0, Count());
    std::uint64_t key = 0;
    if (KeysKept() && !KeyOf(Image, key))
        DropKeys();
    FReferences.Insert(Position, ARecord, key);
    return Position;
}

TqelRecord* TqelIndex::RemoveReference(int Position)
{
    return FReferences.Delete(Position);
}

bool TqelIndex::NarrowByKeys(const TqelFieldList& FieldList, bool PrimaryOnly, const TqelRecord* KeyRecord, int& Lo,
                             int& Hi, int& AboveResult)
{
    if (!KeysKept() || (&FieldList != FIndexFieldList.get() && !FieldList.ComparesAs(*FIndexFieldList)) ||
        (PrimaryOnly && FieldList.PrimaryCount() != FieldList.Count()))
        return false;
    TqelKeyPrefix::Value key;
    if (!FKeyEncoder->Of(KeyRecord, key))
        return false;
    const int first = FReferences.LowerBound(Lo, Hi + 1, key.high);
    // Runs of equal key bytes are short as a rule: gallop to the run's end.
    int end = first;
    for (int step = 1; end <= Hi && FReferences.KeyAt(end) == key.high; step *= 2)
        end = first + step;
    end = FReferences.PartitionPoint(std::max(first, (end - first) / 2 + first), std::min(end, Hi + 1),
                                     [&](std::uint64_t k) { return k <= key.high; });
    if (FKeyEncoder->DecidedByHigh()) {
        AboveResult = end <= Hi ? -1 : 0;
        Lo = first;
        Hi = end - 1;
        return true;
    }
    // The index is in order under the full comparison, so the two neighbours
    // of the window vouch for everything beyond them.
    if (first > Lo && CompareRecords(FieldList, KeyRecord, FReferences[first - 1], PrimaryOnly) <= 0) {
        DropKeys();
        return false;
    }
    AboveResult = 0;
    if (end <= Hi) {
        AboveResult = CompareRecords(FieldList, KeyRecord, FReferences[end], PrimaryOnly);
        if (AboveResult >= 0) {
            DropKeys();
            return false;
        }
    }
    Lo = first;
    Hi = end - 1;
    return true;
}

void TqelIndex::RebuildDepending()
{
    FDependantIndexes->ReBuildAll();
}

void TqelIndex::KeepOnly(absl::FunctionRef<bool(TqelRecord*)> Keep)
{
    const bool keyed = FReferences.KeysKept();
    std::vector<TqelRecord*> kept;
    std::vector<std::uint64_t> keys;
    kept.reserve(static_cast<std::size_t>(Count()));
    int position = 0;
    for (TqelRecord* record : FReferences) {
        if (Keep(record)) {
            kept.push_back(record);
            if (keyed)
                keys.push_back(FReferences.KeyAt(position));
        }
        ++position;
    }
    if (kept.size() == static_cast<std::size_t>(Count()))
        return;
    FReferences.Assign(kept);
    if (keyed)
        FReferences.KeepKeys(keys);
}

void TqelIndex::DropReleased(const TqelRecordSet& Released)
{
    if (Released.empty())
        return;
    KeepOnly([&Released](TqelRecord* record) { return !Released.contains(record); });
    for (const TqelRecord* record : Released)
        FRowKeys.erase(record);
}

void TqelIndex::FollowStates(TqelListingChange Change)
{
    if (FDirty || Change == TqelListingChange::None)
        return;
    if (Change == TqelListingChange::Adds && !FRowOrder) {
        Rebuild();
        return;
    }
    KeepOnly([this](TqelRecord* record) { return Lists(record); });
    if (Change == TqelListingChange::Adds)
        TakeBackByRowKeys();
}

void TqelIndex::TakeBackByRowKeys()
{
    const TqelRecordSet listed(FReferences.begin(), FReferences.end());
    std::vector<TqelRecord*> back;
    for (TqelRecord* record : FDataSet->Common()->Records())
        if (record != nullptr && !listed.contains(record) && Lists(record))
            back.push_back(record);
    if (back.empty())
        return;
    const auto byKey = [this](const TqelRecord* a, const TqelRecord* b) { return RowKeyOf(a) < RowKeyOf(b); };
    std::stable_sort(back.begin(), back.end(), byKey);
    std::vector<TqelRecord*> merged;
    merged.reserve(static_cast<std::size_t>(Count()) + back.size());
    auto next = back.begin();
    for (TqelRecord* record : FReferences) {
        for (; next != back.end() && !byKey(record, *next); ++next)
            merged.push_back(*next);
        merged.push_back(record);
    }
    merged.insert(merged.end(), next, back.end());
    FReferences.Assign(merged);
}

bool TqelIndex::Greater(const TqelRecord* A, const TqelRecord* B) const
{
    return CompareRecords(*FIndexFieldList, A, B, false, true) > 0;
}

namespace {

struct KeyedRecord {
    TqelKeyPrefix::Value prefix;
    TqelRecord* record;
    std::size_t position; // in the list before sorting
};

std::uint8_t PrefixByte(const TqelKeyPrefix::Value& prefix, int d)
{
    const std::uint64_t word = d < 8 ? prefix.high : prefix.low;
    return static_cast<std::uint8_t>(word >> (56 - 8 * (d % 8)));
}

// A stable least-significant-byte-first radix sort by the prefixes, one pass
// per byte that differs between them. Declines (false, list untouched) when
// more than a few bytes differ: comparing then costs less than moving.
bool RadixSortByPrefix(std::vector<KeyedRecord>& items)
{
    constexpr int bytes = 16;
    constexpr std::size_t maxPasses = 4;
    std::array<std::array<std::uint32_t, 256>, bytes> counts{};
    for (const KeyedRecord& item : items)
        for (int d = 0; d < bytes; ++d)
            ++counts[static_cast<std::size_t>(d)][PrefixByte(item.prefix, d)];
    std::vector<int> passes;
    for (int d = bytes - 1; d >= 0; --d) {
        const auto& count = counts[static_cast<std::size_t>(d)];
        if (std::find(count.begin(), count.end(), items.size()) == count.end())
            passes.push_back(d);
    }
    if (passes.size() > maxPasses)
        return false;
    std::vector<KeyedRecord> buffer(items.size());
    for (int d : passes) {
        std::array<std::uint32_t, 256>& count = counts[static_cast<std::size_t>(d)];
        std::uint32_t offset = 0;
        for (std::uint32_t& slot : count)
            offset += std::exchange(slot, offset);
        for (const KeyedRecord& item : items)
            buffer[count[PrefixByte(item.prefix, d)]++] = item;
        items.swap(buffer);
    }
    return true;
}

} // namespace

// Sorts by abbreviated keys where the field list has them: a record's prefix
// orders it against every record with a different prefix, the full
// comparison decides between equal prefixes that are not complete, and equal
// keys keep the order they came in. Without prefixes for every record the
// comparison sort orders the whole list.
void TqelIndex::SortByKey(std::vector<TqelRecord*>& Items, std::vector<std::uint64_t>& Keys) const
{
    Keys.clear();
    if (Items.size() < 2)
        return;
    const TqelKeyPrefix abbreviation(*FDataSet->Common(), *FIndexFieldList);
    std::vector<KeyedRecord> keyed;
    bool anyUnplaced = false; // only then can the tie rule order equal keys
    if (abbreviation.Usable()) {
        keyed.reserve(Items.size());
        for (std::size_t i = 0; i < Items.size(); ++i) {
            KeyedRecord entry{{}, Items[i], i};
            if (!abbreviation.Of(Items[i], entry.prefix)) {
                keyed.clear();
                break;
            }
            anyUnplaced = anyUnplaced || Items[i]->RecordNo < 0;
            keyed.push_back(entry);
        }
    }
    if (keyed.empty()) {
        SortRange(Items, 0, static_cast<int>(Items.size()) - 1);
        return;
    }
    // Between equal prefixes: the full comparison (with its tie rule) unless
    // both keys are complete, when only the tie rule can tell them apart.
    const auto compareEqualPrefixes = [this, anyUnplaced](const KeyedRecord& a, const KeyedRecord& b) {
        if (a.prefix.complete && b.prefix.complete)
            return anyUnplaced ? CompareTies(*FIndexFieldList, a.record, b.record) : 0;
        return CompareRecords(*FIndexFieldList, a.record, b.record, false, true);
    };
    if (RadixSortByPrefix(keyed)) {
        for (std::size_t lo = 0; lo < keyed.size();) {
            std::size_t hi = lo + 1;
            bool complete = keyed[lo].prefix.complete;
            while (hi < keyed.size() && keyed[hi].prefix.SameBytes(keyed[lo].prefix))
                complete = complete && keyed[hi++].prefix.complete;
            if (complete && !anyUnplaced) { // equal keys, already in the order they came
                lo = hi;
                continue;
            }
            const auto first = keyed.begin() + static_cast<std::ptrdiff_t>(lo);
            const auto last = keyed.begin() + static_cast<std::ptrdiff_t>(hi);
            const auto ordered = [&](const KeyedRecord& a, const KeyedRecord& b) {
                return compareEqualPrefixes(a, b) < 0;
            };
            if (!std::is_sorted(first, last, ordered))
                std::stable_sort(first, last, ordered);
            lo = hi;
        }
    } else {
        std::sort(keyed.begin(), keyed.end(), [&](const KeyedRecord& a, const KeyedRecord& b) {
            if (!a.prefix.SameBytes(b.prefix))
                return a.prefix < b.prefix;
            if (const int order = compareEqualPrefixes(a, b); order != 0)
                return order < 0;
            return a.position < b.position;
        });
    }
    Keys.resize(keyed.size());
    for (std::size_t i = 0; i < keyed.size(); ++i) {
        Items[i] = keyed[i].record;
        Keys[i] = keyed[i].prefix.high;
    }
}

void TqelIndex::SortRange(std::vector<TqelRecord*>& Items, int Lo, int Hi) const
{
    QuickSort(Items, Lo, Hi);
    InsertionSort(Items, Lo, Hi);
}

// Median-of-three quicksort that leaves ranges of at most five entries to the
// final insertion sort. Every scan is bounded by the other index, so an
// inconsistent comparison (a NaN equals everything) cannot run off the range;
// recursing into the smaller part keeps the stack depth logarithmic.
void TqelIndex::QuickSort(std::vector<TqelRecord*>& Items, int Lo, int Hi) const
{
    auto at = [&Items](int i) -> TqelRecord*& { return Items[static_cast<std::size_t>(i)]; };
    while (Hi - Lo > 4) {
        int mid = (Lo + Hi) / 2;
        if (Greater(at(Lo), at(mid)))
            std::swap(at(Lo), at(mid));
        if (Greater(at(Lo), at(Hi)))
            std::swap(at(Lo), at(Hi));
        if (Greater(at(mid), at(Hi)))
            std::swap(at(mid), at(Hi));
        std::swap(at(mid), at(Hi - 1));
        const TqelRecord* pivot = at(Hi - 1);
        int i = Lo;
        int j = Hi - 1;
        for (;;) {
            ++i;
            --j;
            while (j >= i && Greater(pivot, at(i)))
                ++i;
            while (i <= j && Greater(at(j), pivot))
                --j;
            if (i >= j)
                break;
            std::swap(at(i), at(j));
        }
        std::swap(at(i), at(Hi - 1));
        if (j - Lo < Hi - (i + 1)) {
            QuickSort(Items, Lo, j);
            Lo = i + 1;
        } else {
            QuickSort(Items, i + 1, Hi);
            Hi = j;
        }
    }
}

void TqelIndex::InsertionSort(std::vector<TqelRecord*>& Items, int Lo, int Hi) const
{
    for (int i = Lo + 1; i <= Hi; ++i) {
        TqelRecord* item = Items[static_cast<std::size_t>(i)];
        int j = i;
        while (j > Lo && Greater(Items[static_cast<std::size_t>(j - 1)], item)) {
            Items[static_cast<std::size_t>(j)] = Items[static_cast<std::size_t>(j - 1)];
            --j;
        }
        Items[static_cast<std::size_t>(j)] = item;
    }
}

// ---- Searching ----------------------------------------------------------------------

int TqelIndex::Search(const TqelFieldList* FieldList, const TqelRecord* KeyRecord, TqelSearchType SearchType,
                      bool PrimaryOnly, bool RespectFilter, int& Index, bool& Found)
{
    Index = -1;
    Found = false;
    const TqelFieldList& list = FieldList != nullptr ? *FieldList : *FIndexFieldList;
    ProgressScope progress(*FDataSet, mtpcSearch, mtstSearch);
    TqelLockGuard lock(*FDataSet->Common());
    if (Count() == 0)
        return 0;
    if (FSorted && !FRowOrder)
        return BinarySearch(list, 0, Count() - 1, KeyRecord, SearchType, PrimaryOnly, RespectFilter, Index, Found);
    return SequentialSearch(list, 0, Count() - 1, KeyRecord, SearchType, PrimaryOnly, RespectFilter, false, Index,
                            Found);
}

int TqelIndex::BinarySearch(const TqelFieldList& FieldList, int Lo, int Hi, const TqelRecord* KeyRecord,
                            TqelSearchType SearchType, bool PrimaryOnly, bool RespectFilter, int& Index, bool& Found)
{
    Found = false;
    int result = 0;
    int aboveResult = 0;
    const int listLo = Lo;
    const int listHi = Hi;
    const bool narrowed = NarrowByKeys(FieldList, PrimaryOnly, KeyRecord, Lo, Hi, aboveResult);
    const int windowLo = Lo;
    const int windowHi = Hi;
    while (Lo <= Hi) {
        int mid = (Lo + Hi) / 2;
        result = CompareRecords(FieldList, KeyRecord, FReferences[mid], PrimaryOnly);
        if (result < 0) {
            Hi = mid - 1;
        } else if (result > 0) {
            Lo = mid + 1;
        } else {
            // The walk over the equal run may pass it by one record (when the
            // filter hides the whole run): the window's neighbour.
            if (SearchType == mtstFirst || SearchType == mtstNearestBefore) {
                Lo = FindFirstEqual(FieldList, KeyRecord, PrimaryOnly, Lo, mid);
                if (narrowed)
                    Hi = std::min(windowHi + 1, listHi);
            } else {
                Hi = FindLastEqual(FieldList, KeyRecord, PrimaryOnly, mid, Hi);
                if (narrowed)
                    Lo = std::max(windowLo - 1, listLo);
            }
            break;
        }
    }
    if (Lo > Hi) {
        Index = Lo;
        Found = false;
        // The comparison that placed the key: with the record above the
        // window when the key belongs at its end. An empty window at the end
        // of the list made no comparison: the key is above every record.
        if (narrowed && Lo == windowHi + 1) {
            if (aboveResult != 0)
                result = aboveResult;
            else if (windowLo > windowHi)
                result = 1;
        }
        return result;
    }
    return SequentialSearch(FieldList, Lo, Hi, KeyRecord, SearchType, PrimaryOnly, RespectFilter, true, Index, Found);
}

// The start of the run of keys equal to KeyRecord that contains Mid: the
// position after the last record below the key in [Lo, Mid], or Lo. Gallops
// down from Mid, then halves, so a long run costs O(log run) comparisons.
int TqelIndex::FindFirstEqual(const TqelFieldList& FieldList, const TqelRecord* KeyRecord, bool PrimaryOnly,
                              int Lo, int Mid) const
{
    auto below = [&](int i) { return CompareRecords(FieldList, KeyRecord, FReferences[i], PrimaryOnly) > 0; };
    int equal = Mid; // known not below the key
    int step = 1;
    int probe = Mid - 1;
    while (probe >= Lo && !below(probe)) {
        equal = probe;
        step *= 2;
        probe = Mid - step;
    }
    if (probe < Lo) {
        if (Lo >= equal || !below(Lo))
            return Lo;
        probe = Lo;
    }
    // below(probe) and !below(equal): the boundary lies between them.
    while (equal - probe > 1) {
        int middle = probe + (equal - probe) / 2;
        if (below(middle))
            probe = middle;
        else
            equal = middle;
    }
    return equal;
}

// The end of the run of keys equal to KeyRecord that contains Mid: the
// position before the first record above the key in [Mid, Hi], or Hi.
int TqelIndex::FindLastEqual(const TqelFieldList& FieldList, const TqelRecord* KeyRecord, bool PrimaryOnly, int Mid,
                             int Hi) const
{
    auto above = [&](int i) { return CompareRecords(FieldList, KeyRecord, FReferences[i], PrimaryOnly) < 0; };
    int equal = Mid;
    int step = 1;
    int probe = Mid + 1;
    while (probe <= Hi && !above(probe)) {
        equal = probe;
        step *= 2;
        probe = Mid + step;
    }
    if (probe > Hi) {
        if (Hi <= equal || !above(Hi))
            return Hi;
        probe = Hi;
    }
    while (probe - equal > 1) {
        int middle = equal + (probe - equal) / 2;
        if (above(middle))
            probe = middle;
        else
            equal = middle;
    }
    return equal;
}

void TqelIndex::RecalcIfNeeded(TqelRecord* ARecord) const
{
    if (!FDataSet->RecalcOnIndex())
        return;
    auto buffer = reinterpret_cast<db::TRecordBuffer>(ARecord);
    FDataSet->__ClearCalcFields(buffer);
    FDataSet->__GetCalcFields(buffer);
}

void TqelIndex::ReportSearchProgress(int Position, int Lo, int Hi) const
{
    if (Position % 100 == 0)
        FDataSet->Progress(static_cast<int>(static_cast<long long>(Position - Lo) * 100 / (Hi - Lo + 1)), mtpcSearch);
}

int TqelIndex::SequentialSearch(const TqelFieldList& FieldList, int Lo, int Hi, const TqelRecord* KeyRecord,
                                TqelSearchType SearchType, bool PrimaryOnly, bool RespectFilter, bool StopEarly,
                                int& Index, bool& Found)
{
    Index = -1;
    Found = false;
    bool nearest = SearchType == mtstNearestBefore || SearchType == mtstNearestAfter;
    bool backwards = SearchType == mtstLast || SearchType == mtstNearestAfter;
    bool ordered = IsOrdered();
    bool filtered = RespectFilter && FDataSet->IsFiltered();
    int result = 0;
    for (int step = 0; step <= Hi - Lo; ++step) {
        int i = backwards ? Hi - step : Lo + step;
        ReportSearchProgress(i, Lo, Hi);
        TqelRecord* record = FReferences[i];
        RecalcIfNeeded(record);
        result = CompareRecords(FieldList, KeyRecord, record, PrimaryOnly, false, nearest);
        if (result == 0 && filtered && !FDataSet->FilterRecord(record, false))
            continue;
        bool hit = result == 0 || (nearest && (backwards ? result > 0 : result < 0));
        bool passed = backwards ? (result > 0 && ordered) : (result < 0 && StopEarly);
        if (hit || passed) {
            Found = hit;
            Index = i;
            return result;
        }
    }
    Index = backwards ? Lo : Hi;
    return result;
}

int TqelIndex::SearchRecordID(int RecordID, int& Index)
{
    TqelLockGuard lock(*FDataSet->Common());
    Index = -1;
    if (FRowOrder) {
        Index = BinarySearchRecordID(RecordID, false);
        if (Index < 0)
            Index = BinarySearchRecordID(RecordID, true);
    }
    if (Index < 0)
        Index = SequentialSearchRecordID(0, Count() - 1, RecordID);
    return Index;
}

// ---- Row keys -------------------------------------------------------------------------

namespace {

constexpr std::uint64_t kMaxRowKey = std::numeric_limits<std::uint64_t>::max();
// The gap between the keys of records appended or spread at an end.
constexpr std::uint64_t kRowKeyStep = std::uint64_t{1} << 32;

// The gap a spread over a window of 2^level records must leave for it to be
// worth it: wide for small windows, narrower for large ones, so that repeated
// inserts at one place spread ever larger windows and spreading every record
// is rare.
std::uint64_t NeededRowKeyGap(int level)
{
    return level >= 31 ? 2 : std::uint64_t{1} << (32 - level);
}

} // namespace

bool TqelIndex::KeysInRecords() const
{
    return FDataSet->Common()->Owner() == FDataSet;
}

std::uint64_t TqelIndex::RowKeyOf(const TqelRecord* ARecord) const
{
    if (KeysInRecords())
        return ARecord->RowKey;
    const auto found = FRowKeys.find(ARecord);
    return found != FRowKeys.end() ? found->second : 0;
}

void TqelIndex::SpreadRowKeys(int First, int Last, std::uint64_t Start, std::uint64_t Step)
{
    const bool inRecords = KeysInRecords();
    std::uint64_t key = Start;
    for (int i = First; i <= Last; ++i) {
        key += Step;
        if (inRecords)
            FReferences[i]->RowKey = key;
        else
            FRowKeys[FReferences[i]] = key;
    }
}

void TqelIndex::KeyRows(int Position)
{
    if (!FRowOrder || Count() == 0)
        return;
    if (Position < 0)
        FRowKeys.clear(); // every record listed gets a key again
    const int last = Count() - 1;
    for (int level = Position < 0 ? 31 : 0;; ++level) {
        const int width = level >= 31 ? Count() : 1 << level;
        const int first = Position < 0 ? 0 : std::max(0, Position - width / 2);
        const int end = std::min(last, first + width - 1);
        const auto slots = static_cast<std::uint64_t>(end - first + 2);
        const std::uint64_t below = first > 0 ? RowKeyOf(FReferences[first - 1]) : 0;
        const std::uint64_t above = end < last ? RowKeyOf(FReferences[end + 1]) : kMaxRowKey;
        std::uint64_t start = below;
        std::uint64_t step = above > below ? (above - below) / slots : 0;
        if (first == 0 && end == last) {
            // Every record: from the middle of the key space, room at both ends.
            step = std::min(kMaxRowKey / 2 / slots, kRowKeyStep);
            start = kMaxRowKey / 4;
        } else if (end == last) {
            step = std::min(step, kRowKeyStep); // room for later appends
        } else if (first == 0) {
            step = std::min(step, kRowKeyStep); // and for records put first
            start = above - slots * step;
        }
        if (step >= NeededRowKeyGap(level) || (first == 0 && end == last)) {
            SpreadRowKeys(first, end, start, step);
            return;
        }
    }
}

int TqelIndex::RowKeyPlace(const TqelRecord* ARecord) const
{
    const std::uint64_t key = RowKeyOf(ARecord);
    int lo = 0;
    int hi = Count();
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (RowKeyOf(FReferences[mid]) < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

int TqelIndex::RowKeyPosition(const TqelRecord* ARecord) const
{
    if (!FRowOrder || ARecord == nullptr)
        return -1;
    const TqelRecord* stored = FDataSet->Common()->StoredRecord(ARecord->RecordID);
    if (stored == nullptr)
        return -1;
    const std::uint64_t key = RowKeyOf(stored);
    for (int i = RowKeyPlace(stored); i < Count() && RowKeyOf(FReferences[i]) == key; ++i)
        if (FReferences[i] == stored)
            return i;
    return -1;
}

int TqelIndex::BinarySearchRecordID(int RecordID, bool Descending) const
{
    int lo = 0;
    int hi = Count() - 1;
    while (lo <= hi) {
        int mid = (lo + hi + 1) / 2;
        long long difference = static_cast<long long>(RecordID) - FReferences[mid]->RecordID;
        if (difference == 0)
            return mid;
        if (Descending)
            difference = -difference;
        if (difference < 0)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return -1;
}

int TqelIndex::SequentialSearchRecordID(int Lo, int Hi, int RecordID) const
{
    for (int i = Lo; i <= Hi; ++i) {
        ReportSearchProgress(i, Lo, Hi);
        if (FReferences[i]->RecordID == RecordID)
            return i;
    }
    return -1;
}

int TqelIndex::SearchRecord(const TqelRecord* KeyRecord, int& Index, bool PrimaryOnly, bool RespectFilter)
{
    FDataSet->Progress(0, mtpcSearch);
    TqelLockGuard lock(*FDataSet->Common());
    Index = -1;
    if (Count() == 0)
        return 0;
    if (FRowOrder) {
        Index = RowKeyPosition(KeyRecord);
        if (Index < 0)
            SearchRecordID(KeyRecord->RecordID, Index);
        return 0;
    }
    int start = 0;
    if (FSorted && Count() > 5) {
        int position = -1;
        bool found = false;
        BinarySearch(*FIndexFieldList, 0, Count() - 1, KeyRecord, mtstFirst, PrimaryOnly, RespectFilter, position,
                     found);
        if (found && position >= 0)
            start = position;
    }
    // From the first equal key on, the stored record is looked for by its
    // address: the run of equal keys costs a read of the list, not of every
    // record in it.
    if (const TqelRecord* stored = FDataSet->Common()->StoredRecord(KeyRecord->RecordID)) {
        Index = FReferences.IndexOf(const_cast<TqelRecord*>(stored), start);
        return 0;
    }
    Index = SequentialSearchRecordID(start, Count() - 1, KeyRecord->RecordID);
    return 0;
}

} // namespace lark::engine
