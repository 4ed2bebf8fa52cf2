// TqelCommon::CompareRecords: two records over a field list, with the null
// rules, per-field options and the stop modes.

#include "engine/core/Common.h"
#include "engine/core/Errors.h"
#include "engine/core/MemTable.h"
#include "engine/index/FieldList.h"
#include "engine/qelMemResEng.h"

#include <cstring>
#include <vector>

namespace lark::engine {

namespace {

// The value bytes of one field of one record and how many there are.
struct FieldValue {
    const std::uint8_t* bytes = nullptr;
    int count = 0;      // what the field's comparison reads
    int eventCount = 0; // what an OnCompareFields handler is told
};

// Stop rule of CompareRecords by mode.
bool StopsAt(std::uint8_t AMode, int result, bool FullCompare)
{
    switch (AMode) {
    case 0:
        return result != 0 || !FullCompare;
    case 1:
        return result < 0;
    case 2:
        return result > 0;
    case 3:
        return result <= 0;
    case 4:
        return result >= 0;
    default:
        return result != 0;
    }
}

// The null rule: a null is greater than every value unless nulls come first;
// descending reverses it as it reverses values.
int NullResult(bool keyIsNull, bool recordIsNull, TqelifoOptions options, bool ANullsUnequal)
{
    bool nullFirst = options.Contains(mtifoNullFirst);
    bool descending = options.Contains(mtifoDescending);
    int valueAgainstNull = (nullFirst != descending) ? 1 : -1;
    if (keyIsNull && recordIsNull)
        return ANullsUnequal ? valueAgainstNull : 0;
    return keyIsNull ? -valueAgainstNull : valueAgainstNull;
}

class RecordComparer {
public:
    RecordComparer(const TqelCommon& store, TqelCustomMemTable* owner) : store_(store), owner_(owner) {}

    // The bytes of a field that holds a value in ARecord. Var-length values
    // come from the record's block, or from the stored record with the same
    // RecordID when the image carries none; compressed ones are decompressed.
    FieldValue Read(const TqelRecord* ARecord, const std::uint8_t* slot, db::TField* field, int fieldNo,
                    std::vector<std::uint8_t>* keep)
    {
        FieldValue value;
        int flags = fieldNo >= 1 ? store_.FieldFlags(fieldNo - 1) : 0;
        if ((flags & qelFieldVarLength) == 0) {
            value.bytes = slot + 1;
            value.count = store_.GetFieldSize(field->DataType(), field->Size());
            value.eventCount = field->Size();
            return value;
        }
        TqelVarLength block = LoadVarLengthHandle(slot + 1);
        if (block == nullptr) {
            const TqelRecord* stored = ARecord->RecordID < 0 ? nullptr : store_.StoredRecord(ARecord->RecordID);
            if (stored == nullptr)
                throw EMemTableInvalidRecord(std::string(SInvalidRecord));
            block = LoadVarLengthHandle(stored->Data + (slot - ARecord->Data) + 1);
        }
        if (block != nullptr) {
            value.bytes = VarLengthBytes(block);
            value.count = lark::engine::VarLengthCount(block);
        }
        if ((flags & qelFieldCompressed) != 0)
            Decompress(field, value, keep);
        value.eventCount = value.count;
        return value;
    }

private:
    void Decompress(db::TField* field, FieldValue& value, std::vector<std::uint8_t>* keep)
    {
        int size = value.count;
        const std::uint8_t* result = value.bytes;
        if (owner_ != nullptr && owner_->OnDecompressField)
            owner_->OnDecompressField(owner_, field, value.bytes, size, result);
        else
            result = store_.DecompressFieldBuffer(field, value.bytes, size);
        if (keep != nullptr && result != nullptr && size > 0) {
            // A handler may reuse one buffer for every call: the key's bytes
            // must survive decompressing the record's.
            keep->assign(result, result + size);
            result = keep->data();
        }
        value.bytes = result;
        value.count = result == nullptr ? 0 : size;
    }

    const TqelCommon& store_;
    TqelCustomMemTable* owner_;
};

} // namespace

int TqelCommon::CompareRecords(const TqelFieldList& AFieldList, int AMaxFields, const TqelRecord* AKeyRecord,
                               const TqelRecord* ARecord, bool AIgnoreNullKey, bool APartial, bool ANullsUnequal,
                               std::uint8_t AMode) const
{
    if (AKeyRecord == nullptr || ARecord == nullptr)
        return 0;
    int n = AFieldList.Count();
    if (AMaxFields > 0 && AMaxFields < n)
        n = AMaxFields;
    RecordComparer comparer(*this, FOwner);
    std::vector<std::uint8_t> keyCopy;
    const bool handled = FOwner != nullptr && FOwner->OnCompareFields;
    bool FullCompare = true;
    int result = 0;
    for (int p = 0; p < n; ++p) {
        TqelifoOptions options = AFieldList.Options(p);
        if (AMode != 0)
            options.Exclude(mtifoDescending);
        if (APartial)
            options.Include(mtifoPartial);
        const std::uint8_t* keySlot = AKeyRecord->Data + AFieldList.FieldOfs(p);
        const std::uint8_t* recordSlot = ARecord->Data + AFieldList.FieldOfs(p);
        bool keyIsNull = IndicatorIsNull(*keySlot);
        bool recordIsNull = IndicatorIsNull(*recordSlot);
        if (keyIsNull && (AIgnoreNullKey || options.Contains(mtifoIgnoreNull)))
            continue;
        if ((*keySlot & qelIndNotAssigned) != 0)
            continue;
        const detail::NumberKind number = AFieldList.NumberKindOf(p);
        if (keyIsNull || recordIsNull) {
            result = NullResult(keyIsNull, recordIsNull, options, ANullsUnequal);
        } else if (number != detail::NumberKind::None && !handled) {
            // Numbers are never var-length: both values sit in their slots.
            result = detail::CompareNumbers(number, keySlot + 1, recordSlot + 1);
            if (options.Contains(mtifoDescending))
                result = -result;
            FullCompare = true;
        } else {
            db::TField* field = AFieldList.Fields(p);
            int fieldNo = AFieldList.FieldNo(p);
            FieldValue key = comparer.Read(AKeyRecord, keySlot, field, fieldNo, &keyCopy);
            FieldValue value = comparer.Read(ARecord, recordSlot, field, fieldNo, nullptr);
            if (handled) {
                result = 0;
                FOwner->OnCompareFields(FOwner, field, key.bytes, value.bytes, field->DataType(), field->Size(),
                                        key.eventCount, value.eventCount, options, FullCompare, result);
            } else {
                result = detail::CompareFieldValues(key.bytes, value.bytes, field->DataType(), field->Size(),
                                                    key.count, value.count, FLocaleID, options, FullCompare,
                                                    AFieldList.CollatorOf(p));
            }
        }
        if (StopsAt(AMode, result, FullCompare))
            return result;
    }
    return result;
}

} // namespace lark::engine
