// GroupBy and Distinct: one destination record per group of equal group
// values, with the aggregates of the group.

#include "engine/core/Common.h"
#include "engine/index/FieldList.h"
#include "engine/index/Index.h"
#include "engine/index/KeyPrefix.h"
#include "engine/qelMemResEng.h"
#include "engine/query/Aggregation.h"
#include "platform/db/Fields.h"
#include "platform/rtl/ScopeGuard.h"
#include "platform/rtl/SysUtils.h"

namespace lark::engine {

namespace {

// The destination must be a TqelCustomMemTable other than the source; anything else, null
// included, raises an invalid-argument error.
TqelCustomMemTable& DestinationTable(db::TDataSet* ADestDataset, const TqelCustomMemTable* source)
{
    auto* destination = dynamic_cast<TqelCustomMemTable*>(ADestDataset);
    if (destination == nullptr || destination == source)
        throw EMemTableError(std::string(SInvalidArgument));
    return *destination;
}

// The type of a destination field: reals for averages, deviations and user
// functions, whole numbers for counts, the source's type otherwise.
db::TFieldType AggregateFieldType(TqelifoOptions options, db::TFieldType sourceType)
{
    // Example: an average over an integer field yields ftFloat, and a count over a string field
    // yields ftInteger; a sum or a minimum keeps the source type.
    if (options.Contains(mtifoAggAvg) || options.Contains(mtifoAggStdDev) || options.Contains(mtifoAggUsr1) ||
        options.Contains(mtifoAggUsr2) || options.Contains(mtifoAggUsr3))
        return db::ftFloat;
    if (options.Contains(mtifoAggCount))
        return db::ftInteger;
    return sourceType;
}

} // namespace

// Looks for an existing index that can serve as the group index: same field names ignoring case,
// covering the whole store, ordered, and comparing the fields as the group list does. Returns null
// when none qualifies.
TqelIndex* TqelCustomMemTable::IndexGroupingAs(const TqelFieldList& AGroupList) const
{
    const std::string names = AGroupList.GetAsString();
    for (int i = 0; i < FIndexes->Count(); ++i) {
        TqelIndex* index = FIndexes->GetIndex(i);
        if (rtl::SameText(index->IndexFields(), names) && index->IsFullScope() && index->IsOrdered() &&
            index->IndexFieldList().ComparesAs(AGroupList))
            return index;
    }
    return nullptr;
}

void TqelCustomMemTable::GroupBy(db::TDataSet* ADestDataset, const std::string& AGroupFields,
                                 const std::string& AAggregateFields)
{
    TqelCustomMemTable& destination = DestinationTable(ADestDataset, this);
    TqelFieldList groupList;
    groupList.Build(this, AGroupFields, false);
    TqelFieldList sourceList;
    sourceList.Build(this, AAggregateFields, false);
    // The destination is emptied and given one field definition per aggregate entry, named by
    // GetAggregateFieldName, before it is created and opened.
    destination.Reset();
    for (int p = 0; p < sourceList.Count(); ++p) {
        const db::TField& field = *sourceList.Fields(p);
        const TqelifoOptions options = sourceList.Options(p);
        const db::TFieldType type = AggregateFieldType(options, field.DataType());
        destination.FieldDefs().Add(destination.GetAggregateFieldName(field.FieldName(), options), type,
                                    type == field.DataType() ? field.Size() : 0, false);
    }
    destination.CreateTable();
    destination.Open();
    TqelFieldList destinationList;
    // The destination list is built from the same text as sourceList, so entry p of both lists is
    // the same aggregate entry. copyGroupValues and the states rely on that alignment.
    destinationList.Build(&destination, AAggregateFields, true);
    GroupBy(&destination, &groupList, &sourceList, &destinationList);
}

void TqelCustomMemTable::GroupBy(db::TDataSet* ADestDataset, TqelFieldList* ASourceGroupFieldList,
                                 TqelFieldList* ASourceAggregateFieldList, TqelFieldList* ADestAggregateFieldList)
{
    TqelCustomMemTable& destination = DestinationTable(ADestDataset, this);
    const TqelFieldList& group = *ASourceGroupFieldList;
    const TqelFieldList& source = *ASourceAggregateFieldList;
    const TqelFieldList& target = *ADestAggregateFieldList;
    // Every non-aggregate entry must be one of the group fields; otherwise SFieldNotGrouped is
    // raised before anything is written.
    for (int p = 0; p < source.Count(); ++p)
        if (!source.Options(p).Contains(mtifoAggregate) && group.IndexOf(source.Fields(p)) < 0)
            throw rtl::Exception(std::string(SFieldNotGrouped));
    // One state per source entry, indexed by the entry's position.
    std::vector<detail::AggregateState> states = detail::MakeStates(source);
    DropGroupIndex();
    // Without aggregate entries there is no destination field to fill: the
    // destination stays empty.
    if (source.Count() == 0)
        return;
    CheckActive();
    // The group index is chosen, built and walked under the store's lock, so
    // that no other table of the store changes it in between.
    const TqelLockGuard lock(*FCommon);
    // An existing index is reused only when the current index itself covers the whole store. It is
    // then marked not owned, so dropping the group index leaves it in place; otherwise a new index
    // is built over the group fields.
    if (TqelIndex* existing = FCurIndex->IsFullScope() ? IndexGroupingAs(group) : nullptr) {
        FGroupIndex = existing;
        FGroupIndexOwned = false;
    } else {
        BuildGroupIndex(group.GetAsString());
    }

    // Field access addresses the walk's record, the group's first.
    auto copyGroupValues = [&] {
        for (int p = 0; p < target.Count(); ++p)
            if (!target.Options(p).Contains(mtifoAggregate))
                target.Fields(p)->SetAsVariant(source.Fields(p)->AsVariant());
    };
    auto writeAggregates = [&] {
        for (int p = 0; p < target.Count(); ++p)
            if (target.Options(p).Contains(mtifoAggregate))
                states[static_cast<std::size_t>(p)].WriteTo(*target.Fields(p));
    };
    auto startGroup = [&] {
        for (detail::AggregateState& state : states)
            state.Reset();
        destination.Append();
        copyGroupValues();
    };

    // Whether a record belongs to the group that groupFirst opened: decided
    // by the abbreviated keys where they tell, else by the comparison.
    const TqelKeyPrefix abbreviation(*FCommon, group);
    TqelRecord* groupFirst = nullptr;
    TqelKeyPrefix::Value firstPrefix;
    bool firstHasPrefix = false;
    auto openGroup = [&](TqelRecord* record) {
        groupFirst = record;
        // firstHasPrefix is false when prefixes are unusable or the first record has none, and
        // then inGroup always compares records in full.
        firstHasPrefix = abbreviation.Usable() && abbreviation.Of(record, firstPrefix);
    };
    auto inGroup = [&](TqelRecord* record) {
        TqelKeyPrefix::Value prefix;
        if (firstHasPrefix && abbreviation.Of(record, prefix)) {
            // Different prefix bytes settle that the record starts a different group. Equal bytes
            // settle the same group only when both prefixes are complete; otherwise the records
            // are compared over all group fields.
            if (!prefix.SameBytes(firstPrefix))
                return false;
            if (prefix.complete && firstPrefix.complete)
                return true;
        }
        return FCommon->CompareRecords(group, group.Count(), groupFirst, record, false, false, false, 0) == 0;
    };

    try {
        // The group index keeps equal group values adjacent, so a group ends at the first record
        // that is not inGroup. The pending destination record then gets its aggregates and is
        // posted, and a new one is appended.
        WalkRecords(*FGroupIndex, [&](TqelRecord& record) {
            if (groupFirst == nullptr) {
                openGroup(&record);
                startGroup();
            } else if (!inGroup(&record)) {
                openGroup(&record);
                writeAggregates();
                destination.Post();
                startGroup();
            }
            for (int p = 0; p < source.Count(); ++p)
                states[static_cast<std::size_t>(p)].Accumulate(record, *source.Fields(p), this,
                                                               destination.OnUserAggregate);
        });
        // The last group is still in insert state after the walk and is posted here; an empty
        // source leaves nothing in insert state.
        if (destination.State() == db::dsInsert) {
            writeAggregates();
            destination.Post();
        }
    } catch (...) {
        // On failure the unposted group is cancelled; groups already posted stay in the
        // destination.
        if (destination.State() == db::dsInsert)
            destination.Cancel();
        throw;
    }
}

std::unique_ptr<TqelCustomMemTable> TqelCustomMemTable::GroupBy(const std::string& AGroupFields,
                                                                const std::string& AAggregateFields)
{
    // The caller owns the new table.
    auto destination = std::make_unique<TqelMemTable>();
    GroupBy(destination.get(), AGroupFields, AAggregateFields);
    return destination;
}

void TqelCustomMemTable::Distinct(db::TDataSet* ADestDataset, const std::string& ADistinctFields)
{
    // Each distinct field is both a group field and a plain aggregate entry, so the group check
    // passes and the destination gets one record per distinct combination of values.
    GroupBy(ADestDataset, ADistinctFields, ADistinctFields);
}

std::unique_ptr<TqelCustomMemTable> TqelCustomMemTable::Distinct(const std::string& ADistinctFields)
{
    return GroupBy(ADistinctFields, ADistinctFields);
}

} // namespace lark::engine
