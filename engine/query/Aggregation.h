#pragma once
// The running state of one aggregate entry ("Amount:SUM"), shared by
// Aggregate and the grouping pass.
//
// Null values are skipped; every other value counts. SUM and AVG add with
// compensation (Neumaier), so that a million values lose no more than a
// careful sum would; STDDEV runs Welford's method (sample deviation); MIN and
// MAX of texts compare by character code. A text entry over no values gives
// null, as numbers do. USR1..USR3 hand each value to the table's
// OnUserAggregate with the accumulator.
//
// A numeric data field of fixed size is read straight from the record's
// bytes (the value its field object would give); every other entry reads
// through its field object, which must address the same record.

#include "engine/core/Events.h"
#include "engine/core/MemTable.h"

#include <string>
#include <vector>

namespace lark::engine::detail {

class AggregateState {
public:
    // fieldOffset: the field's slot in the store's records (TqelFieldList::FieldOfs).
    AggregateState(TqelifoOptions options, const db::TField* field, int fieldOffset);

    void Reset();
    void Accumulate(const TqelRecord& record, const db::TField& field, db::TDataSet* dataSet,
                    const TqelOnUserAggregate& onUser);
    // The entry's value: null for an entry without an aggregate word.
    rtl::Variant Result() const;
    // Writes Result() into a destination field (null clears it).
    void WriteTo(db::TField& destination) const;

private:
    bool HasValue() const { return FAccumulator == FAccumulator; } // NaN: no value yet
    void AddNumber(double value, db::TDataSet* dataSet, const TqelOnUserAggregate& onUser);
    void AddText(const std::string& text);
    void AddCompensated(double value);

    TqelifoOptions FOptions;
    bool FIsText = false;
    db::TFieldType FDirectType = db::ftUnknown; // ftUnknown: read through the field object
    int FOffset = 0;
    int FCount = 0;
    double FAccumulator = 0;
    double FCompensation = 0;
    std::string FText;
    double FMean = 0;
};

std::vector<AggregateState> MakeStates(const TqelFieldList& list);

} // namespace lark::engine::detail
