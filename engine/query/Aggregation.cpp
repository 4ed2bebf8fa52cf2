// Aggregates over the records of the current index (Aggregate) and the
// per-entry state the grouping pass shares with it.

#include "engine/query/Aggregation.h"

#include "engine/core/Common.h"
#include "engine/index/FieldList.h"
#include "engine/index/Index.h"
#include "platform/db/Fields.h"
#include "platform/rtl/ScopeGuard.h"
#include "platform/rtl/SysUtils.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace lark::engine {

namespace detail {

namespace {

// NaN marks an accumulator that has taken no value yet. HasValue tests for it, and Result gives
// null while it stays.
constexpr double NoValue = std::numeric_limits<double>::quiet_NaN();

// The user function number handed to OnUserAggregate is the first of USR1, USR2 and USR3 found in
// the options, or 0 when none is set.
int UserFunction(TqelifoOptions options)
{
    if (options.Contains(mtifoAggUsr1))
        return 1;
    if (options.Contains(mtifoAggUsr2))
        return 2;
    if (options.Contains(mtifoAggUsr3))
        return 3;
    return 0;
}

// The fixed-size numeric types whose record bytes give the field's AsFloat.
db::TFieldType DirectType(const db::TField* field, bool isText)
{
    using namespace db;
    // Text fields, non-data fields and fields without a record slot (FieldNo below 1) are read
    // through their field object; only data fields of the listed numeric types are read from the
    // record bytes.
    if (isText || field->FieldKind() != fkData || field->FieldNo() < 1)
        return ftUnknown;
    switch (field->DataType()) {
    case ftSmallint:
    case ftWord:
    case ftInteger:
    case ftAutoInc:
    case ftShortint:
    case ftByte:
    case ftLongWord:
    case ftLargeint:
    case ftFloat:
        return field->DataType();
    default:
        return ftUnknown;
    }
}

template <typename T>
double LoadAs(const std::uint8_t* at)
{
    T value;
    std::memcpy(&value, at, sizeof value);
    return static_cast<double>(value);
}

// Widens the value bytes just after a slot's indicator to a double according to the field type,
// using memcpy because slots are not aligned.
double ReadNumber(const std::uint8_t* at, db::TFieldType type)
{
    using namespace db;
    switch (type) {
    case ftSmallint:
        return LoadAs<std::int16_t>(at);
    case ftWord:
        return LoadAs<std::uint16_t>(at);
    case ftLongWord:
        return LoadAs<std::uint32_t>(at);
    case ftLargeint:
        return LoadAs<std::int64_t>(at);
    case ftFloat:
        return LoadAs<double>(at);
    default:
        return LoadAs<std::int32_t>(at);
    }
}

} // namespace

AggregateState::AggregateState(TqelifoOptions options, const db::TField* field, int fieldOffset)
    : FOptions(options), FIsText(qelStringFieldTypes.Contains(field->DataType())),
      FDirectType(DirectType(field, FIsText)), FOffset(fieldOffset)
{
    // Reset sets the accumulator to NaN, so a new state reports null until a value arrives.
    Reset();
}

void AggregateState::Reset()
{
    FCount = 0;
    FAccumulator = NoValue;
    FCompensation = 0;
    FText.clear();
    FMean = 0;
}

void AggregateState::Accumulate(const TqelRecord& record, const db::TField& field, db::TDataSet* dataSet,
                                const TqelOnUserAggregate& onUser)
{
    // Direct path: the slot's indicator byte decides nullness, so the field object is not
    // consulted. Each non-null value goes through AddNumber, which also counts it.
    if (FDirectType != db::ftUnknown) {
        const std::uint8_t* slot = record.Data + FOffset;
        if (!IndicatorIsNull(*slot))
            AddNumber(ReadNumber(slot + 1, FDirectType), dataSet, onUser);
        return;
    }
    if (field.IsNull())
        return;
    // MIN and MAX of a text field keep the text itself. Every numeric word, and a user function
    // that has a handler, needs the value as a double.
    const bool minOrMax = FOptions.Contains(mtifoAggMin) || FOptions.Contains(mtifoAggMax);
    if (FIsText && minOrMax)
        AddText(field.AsString());
    else if (minOrMax || FOptions.Contains(mtifoAggSum) || FOptions.Contains(mtifoAggAvg) ||
             FOptions.Contains(mtifoAggStdDev) || (UserFunction(FOptions) != 0 && onUser))
        AddNumber(field.AsFloat(), dataSet, onUser);
    else
        ++FCount; // a count, or a group value: the value itself is not needed
}

void AggregateState::AddText(const std::string& text)
{
    const bool min = FOptions.Contains(mtifoAggMin);
    const int order = rtl::CompareStr(text, FText);
    // The first value is always taken, because FCount is 0. After that a value replaces the kept
    // text only when it sorts strictly before it for MIN or strictly after it for MAX, so ties
    // keep the earliest.
    if ((min && (FCount == 0 || order < 0)) || (!min && (FCount == 0 || order > 0)))
        FText = text;
    ++FCount;
}

void AggregateState::AddNumber(double value, db::TDataSet* dataSet, const TqelOnUserAggregate& onUser)
{
    // The branches are tried in this order; a state whose options name none of them, such as
    // COUNT, only counts.
    if (FOptions.Contains(mtifoAggSum) || FOptions.Contains(mtifoAggAvg)) {
        AddCompensated(value);
    } else if (FOptions.Contains(mtifoAggMin) || FOptions.Contains(mtifoAggMax)) {
        const bool min = FOptions.Contains(mtifoAggMin);
        if (!HasValue() || (min ? value < FAccumulator : value > FAccumulator))
            FAccumulator = value;
    } else if (FOptions.Contains(mtifoAggStdDev)) {
        if (!HasValue()) {
            FAccumulator = 0;
            FMean = value;
        } else {
            const double previous = FMean;
            // FCount still holds the number of earlier values, so FCount + 1 is the new count. For
            // 2 then 4: first the mean is 2 and the sum of squares 0. Then the mean is 2 + 2 / 2 =
            // 3 and the sum 0 + 2 x 1 = 2, and Result gives sqrt(2 / 1).
            FMean = previous + (value - previous) / (FCount + 1);
            FAccumulator += (value - previous) * (value - FMean);
        }
    } else if (const int user = UserFunction(FOptions); user != 0 && onUser) {
        // The handler gets the dataset, the function number, the count of earlier values, the
        // value and the accumulator.
        onUser(dataSet, user, FCount, value, FAccumulator);
    }
    ++FCount;
}

// Neumaier's form of compensated summation: the low-order bits that each
// addition loses are kept apart and added back at the end.
void AggregateState::AddCompensated(double value)
{
    if (!HasValue()) {
        FAccumulator = value;
        return;
    }
    const double sum = FAccumulator + value;
    // The larger operand keeps its low bits in the rounded sum, so the lost error is taken from
    // the smaller one. With 1e16, 1 and 1, each addition of 1 rounds away, the compensation
    // collects 1 each time, and Result gives 1e16 + 2.
    if (std::fabs(FAccumulator) >= std::fabs(value))
        FCompensation += (FAccumulator - sum) + value;
    else
        FCompensation += (value - sum) + FAccumulator;
    FAccumulator = sum;
}

rtl::Variant AggregateState::Result() const
{
    // Null for an entry without an aggregate word, such as a group field. COUNT is checked next,
    // so it gives a count, 0 over no records, even for a text field.
    if (!FOptions.Contains(mtifoAggregate))
        return rtl::Variant::Null();
    if (FOptions.Contains(mtifoAggCount))
        return rtl::Variant(static_cast<std::int32_t>(FCount));
    if (FIsText)
        return FCount > 0 ? rtl::Variant(FText) : rtl::Variant::Null();
    if (!HasValue())
        return rtl::Variant::Null();
    const double total = FAccumulator + FCompensation;
    if (FOptions.Contains(mtifoAggAvg))
        return FCount > 0 ? rtl::Variant(total / FCount) : rtl::Variant::Null();
    if (FOptions.Contains(mtifoAggStdDev))
        return rtl::Variant(FCount > 1 ? std::sqrt(FAccumulator / (FCount - 1)) : 0.0);
    return rtl::Variant(total);
}

void AggregateState::WriteTo(db::TField& destination) const
{
    const rtl::Variant value = Result();
    if (value.IsNull())
        destination.Clear();
    else if (FOptions.Contains(mtifoAggCount))
        destination.SetAsInteger(value.AsInteger());
    else if (FIsText)
        destination.SetAsString(value.AsString());
    else
        destination.SetAsFloat(value.AsDouble());
}

std::vector<AggregateState> MakeStates(const TqelFieldList& list)
{
    std::vector<AggregateState> states;
    states.reserve(static_cast<std::size_t>(list.Count()));
    // One state per list entry, in list order, so states[p] pairs with the list's entry p in
    // Aggregate.
    for (int p = 0; p < list.Count(); ++p)
        states.emplace_back(list.Options(p), list.Fields(p), list.FieldOfs(p));
    return states;
}

} // namespace detail

rtl::Variant TqelCustomMemTable::Aggregate(const std::string& AAggregateFields)
{
    TqelFieldList list;
    list.Build(this, AAggregateFields, false);
    // An empty field list gives null before CheckActive, so nothing about the dataset is checked
    // for it.
    if (list.Count() == 0)
        return rtl::Variant::Null();
    CheckActive();
    std::vector<detail::AggregateState> states = detail::MakeStates(list);
    // Each record of the current index feeds every entry in turn, each with its own field object.
    WalkRecords(*FCurIndex, [&](TqelRecord& record) {
        for (int p = 0; p < list.Count(); ++p)
            states[static_cast<std::size_t>(p)].Accumulate(record, *list.Fields(p), this, OnUserAggregate);
    });
    // One entry gives its value alone; several give a variant array indexed 0 to n - 1 in list
    // order.
    if (states.size() == 1)
        return states.front().Result();
    rtl::Variant values = rtl::Variant::CreateArray(0, static_cast<int>(states.size()) - 1);
    for (std::size_t p = 0; p < states.size(); ++p)
        values[static_cast<int>(p)] = states[p].Result();
    return values;
}

} // namespace lark::engine
