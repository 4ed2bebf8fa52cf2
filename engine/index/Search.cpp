// Finding records by value: the key search protocol over the current index
// (SetKey, GotoKey, FindKey ...), and the value searches through the best
// index (Locate, Lookup, LookupByIndex), which fill a key record of their own
// from variants.

#include "engine/core/MemTable.h"

#include "engine/index/FieldList.h"
#include "engine/index/Index.h"
#include "engine/qelMemResEng.h"
#include "platform/db/Bcd.h"
#include "platform/rtl/ScopeGuard.h"
#include "platform/rtl/SysUtils.h"

#include <cstring>
#include <vector>

namespace lark::engine {

using namespace db;

namespace {

// The first `limit` characters of UTF-8 text, never splitting a character.
std::size_t Utf8Prefix(const std::string& text, int limit)
{
    std::size_t end = 0;
    for (int count = 0; end < text.size() && count < limit; ++count) {
        ++end;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            ++end;
    }
    return end;
}

// Dimensions of a key value: 0 for a plain value, else what the array says,
// where an array that holds arrays counts as one of more dimensions.
int DimensionCount(const rtl::Variant& value)
{
    if (!value.IsArray())
        return 0;
    const int dimensions = value.ArrayDimCount();
    if (dimensions != 1)
        return dimensions;
    for (int i = value.ArrayLowBound(); i <= value.ArrayHighBound(); ++i)
        if (value[i].IsArray())
            return 2;
    return 1;
}

void CheckDimensions(const rtl::Variant& values)
{
    if (DimensionCount(values) > 1)
        throw EMemTableError(std::string(SValuesDimensionCount));
}

template <typename T> std::vector<std::uint8_t> BytesOf(T value)
{
    std::vector<std::uint8_t> bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

bool IsDateTimeNumber(const rtl::Variant& value)
{
    const rtl::TVarType type = value.VarType();
    return type == rtl::varInteger || type == rtl::varSingle || type == rtl::varDouble || type == rtl::varDate;
}

} // namespace

// --- key buffers --------------------------------------------------------------------------

void TqelCustomMemTable::PrepareKeyBuffer(int N, bool Clear)
{
    // Allocating and resetting a record read the store's field flags, which
    // posts through other tables change.
    const TqelLockGuard lock(*FCommon);
    // A reference to the slot, so a record allocated here is stored back into FKeyBuffers; the
    // searches in this file use buffer 0.
    TqelRecord*& key = FKeyBuffers[static_cast<std::size_t>(N)];
    if (key == nullptr) {
        key = FCommon->_InternalAllocRecord();
        // A fresh record is always reset, whatever the caller asked for.
        Clear = true;
    }
    // FKeyRecord is the record SearchKey hands to the index search.
    FKeyRecord = key;
    if (!Clear)
        return;
    // The var-length blocks the old key values hold are released first, while the record still
    // refers to them; the reset follows.
    FCommon->ReleaseVarLengths(key);
    FCommon->ResetRecord(key);
}

void TqelCustomMemTable::KeyRecordDeleter::operator()(TqelRecord* Record) const
{
    store->_InternalFreeRecord(Record, true, false);
}

TqelCustomMemTable::KeyRecord TqelCustomMemTable::NewKeyRecord()
{
    // The KeyRecord owns the new record and frees it through FCommon when it goes out of scope,
    // also when PopulateRecord or the search throws.
    return KeyRecord(FCommon->_InternalAllocRecord(), KeyRecordDeleter{FCommon});
}

// --- the key search protocol --------------------------------------------------------------

void TqelCustomMemTable::SetKey()
{
    // SetKey starts from an empty buffer 0; EditKey keeps the values already there, so a caller
    // can change one key field and search again.
    CheckBrowseMode();
    PrepareKeyBuffer(0, true);
    SetState(dsSetKey);
    DataEvent(deDataSetChange, 0);
}

void TqelCustomMemTable::EditKey()
{
    CheckBrowseMode();
    PrepareKeyBuffer(0, false);
    SetState(dsSetKey);
    DataEvent(deDataSetChange, 0);
}

bool TqelCustomMemTable::GotoKey()
{
    // GotoKey needs an exact match; GotoNearest accepts the position the index reports even
    // without one.
    return SearchKey(mtstFirst);
}

bool TqelCustomMemTable::GotoNearest()
{
    return SearchKey(mtstNearestAfter);
}

bool TqelCustomMemTable::SearchKey(TqelSearchType SearchType)
{
    CheckBrowseMode();
    // Without a key buffer there is nothing to search for: the cursor stays put and Found is left
    // as it was.
    if (FKeyBuffers[0] == nullptr)
        return false;
    // The search and the move to what it found are one step for the other
    // tables of the store.
    const TqelLockGuard lock(*FCommon);
    CursorPosChanged();
    // With Clear false this only points FKeyRecord back at buffer 0.
    PrepareKeyBuffer(0, false);
    bool result = false;
    DisableControls();
    // Runs on every exit, the early return at Last and exceptions included: controls come back and
    // Found records the result.
    rtl::ScopeExit finish([&] {
        EnableControls();
        SetFound(result);
    });
    // Key fields nobody wrote take no part: a key on the leading fields of
    // the index finds the records that begin with it.
    // The key buffer itself keeps them unwritten, for EditKey.
    const TqelFieldList& fields = SearchType == mtstFirst ? FCurIndex->IndexFieldList() : *FIndexList;
    // Null key slots are marked unassigned only for the search. Since unmark is declared after
    // finish, it runs first.
    std::vector<std::uint8_t*> unwritten;
    for (int p = 0; p < fields.PrimaryCount(); ++p) {
        std::uint8_t* slot = FCommon->GetFieldPointer(FKeyRecord, fields.Fields(p));
        if (slot != nullptr && slot[0] == qelIndNull) {
            slot[0] = qelIndUnassignedKey;
            unwritten.push_back(slot);
        }
    }
    rtl::ScopeExit unmark([&] {
        for (std::uint8_t* slot : unwritten)
            slot[0] = qelIndNull;
    });
    int position = -1;
    bool found = false;
    FCurIndex->Search(&fields, FKeyRecord, SearchType, true, true, position, found);
    // For example, if the index reports position 2 and found false, GotoNearest still moves to
    // position 2 and returns true, while GotoKey returns false and stays put.
    if (SearchType == mtstFirst ? found : position >= 0) {
        result = true;
        // A position equal to CurIndexCount means the key sorts after every record.
        if (position >= CurIndexCount()) {
            Last(); // past every record: the end of the data
            return result;
        }
        // FRecNo is set before Resync, which rebuilds the buffers around it.
        FRecNo = position;
        Resync({});
        DoAfterScroll();
    }
    return result;
}

bool TqelCustomMemTable::FindKey(const std::vector<rtl::Variant>& KeyValues)
{
    CheckBrowseMode();
    // Thrown before any key buffer is touched.
    if (FIndexFieldNames.empty())
        throw EMemTableError(std::string(SAtLeastOneField));
    AssignKeyValues(KeyValues);
    return GotoKey();
}

void TqelCustomMemTable::FindNearest(const std::vector<rtl::Variant>& KeyValues)
{
    CheckBrowseMode();
    AssignKeyValues(KeyValues);
    // The result is dropped, but SearchKey has already set Found.
    GotoNearest();
}

void TqelCustomMemTable::AssignKeyValues(const std::vector<rtl::Variant>& KeyValues)
{
    // Clearing first leaves fields past the given values null, and SearchKey then leaves them out.
    // For example, with an index on two fields, one value searches on the leading field only.
    PrepareKeyBuffer(0, true);
    const TDataSetState saved = SetTempState(dsSetKey);
    // The previous state comes back even if an AssignValue throws.
    rtl::ScopeExit restore([&] { RestoreState(saved); });
    // FIndexList is refreshed from the current index each call; it is the list the nearest search
    // uses.
    FCurIndex->IndexFieldList().AssignTo(*FIndexList);
    // Values beyond the index field count are ignored: three values for two fields assign two.
    const int n = std::min(static_cast<int>(KeyValues.size()), FIndexList->Count());
    for (int i = 0; i < n; ++i)
        FIndexList->Fields(i)->AssignValue(KeyValues[static_cast<std::size_t>(i)]);
}

// --- filling a key record from values ---------------------------------------------------------

void TqelCustomMemTable::PopulateRecord(TqelRecord* ARecord, const std::string& AFieldNames,
                                        const rtl::Variant& AValues)
{
    TqelFieldList list;
    list.Build(this, AFieldNames, false);
    // The checks come in a fixed order: too many dimensions, then a plain value with several
    // fields, then no field at all.
    const int dimensions = DimensionCount(AValues);
    if (dimensions > 1)
        throw EMemTableError(std::string(SValuesDimensionCount));
    if (dimensions == 0 && list.Count() > 1)
        throw EMemTableError(std::string(SMoreFieldsThanValues));
    if (list.Count() == 0)
        throw EMemTableError(std::string(SAtLeastOneField));
    if (dimensions == 0) {
        PopulateField(ARecord, list.Fields(0), AValues);
        return;
    }
    // Values pair with fields by offset from the array's low bound, which need not be 0.
    const int low = AValues.ArrayLowBound();
    for (int i = 0; i < list.Count(); ++i)
        PopulateField(ARecord, list.Fields(i), AValues[low + i]);
}

std::vector<std::uint8_t> TqelCustomMemTable::KeyValueBytes(TField* AField, const rtl::Variant& AValue, int Size)
{
    // Converts one value into the bytes the field's slot holds; Size caps the string results.
    const TFieldType type = AField->DataType();
    switch (type) {
    case ftString:
    case ftFixedChar:
    case ftGuid:
    case ftOraInterval: {
        std::string text = AValue.AsString();
        if (AField->Transliterate())
            text = Translate(text, false);
        // The text is cut to the field's Size in characters, never splitting a UTF-8 character,
        // and a nul byte is added. For example, Size 2 and "héllo" give "hé", three bytes plus the
        // nul, and at most Size of those bytes are kept.
        text.resize(Utf8Prefix(text, AField->Size()));
        std::vector<std::uint8_t> bytes(text.begin(), text.end());
        bytes.push_back(0);
        bytes.resize(std::min(static_cast<int>(bytes.size()), Size));
        return bytes;
    }
    case ftSmallint:
    case ftWord:
        // Smallint and word values are stored as 16 bits.
        return BytesOf(static_cast<std::int16_t>(AValue.AsInteger()));
    case ftInteger:
    case ftAutoInc:
    case ftShortint:
    case ftByte:
        return BytesOf(AValue.AsInteger());
    case ftLongWord:
        return BytesOf(static_cast<std::uint32_t>(AValue.AsInt64()));
    case ftLargeint:
        return BytesOf(AValue.AsInt64());
    case ftBoolean:
        // A boolean is stored as a 16-bit 1 or 0.
        return BytesOf(static_cast<std::int16_t>(AValue.AsBoolean() ? 1 : 0));
    case ftFloat:
    case ftCurrency:
    case ftSingle:
        // Float, currency and single values are all stored as doubles.
        return BytesOf(AValue.AsDouble());
    case ftExtended: {
        // Ten bytes for the 80-bit extended format.
        std::vector<std::uint8_t> bytes(10);
        DoubleToExtended80(AValue.AsDouble(), bytes.data());
        return bytes;
    }
    case ftBCD: {
        TBcd bcd{};
        CurrToBCD(AValue.AsCurrency(), bcd, 32, 4);
        return BytesOf(bcd);
    }
    case ftDate:
    case ftTime:
    case ftDateTime: {
        // Numeric variants are taken as a date-time as they are; anything else is parsed from its
        // string form. A date keeps the stamp's date part, a time its time part, and a date-time
        // its milliseconds as a double.
        const rtl::TDateTime value = IsDateTimeNumber(AValue) ? AValue.AsDouble() : rtl::StrToDateTime(AValue.AsString());
        const rtl::TTimeStamp stamp = rtl::DateTimeToTimeStamp(value);
        if (type == ftDate)
            return BytesOf(stamp.Date);
        if (type == ftTime)
            return BytesOf(stamp.Time);
        return BytesOf(static_cast<double>(rtl::TimeStampToMSecs(stamp)));
    }
    case ftWideString:
    case ftFixedWideChar: {
        std::u16string text = AValue.AsWideString();
        // Cut to the field's Size in UTF-16 units; a negative Size counts as 0.
        text.resize(std::min(text.size(), static_cast<std::size_t>(std::max(AField->Size(), 0))));
        // Two bytes per unit, low byte first, plus four zero bytes, capped at Size. For example,
        // "ab" gives 'a',0,'b',0,0,0,0,0 when Size allows eight bytes.
        std::vector<std::uint8_t> bytes(std::min(2 * static_cast<int>(text.size()) + 4, Size), 0);
        for (std::size_t i = 0; i < text.size() && 2 * i + 1 < bytes.size(); ++i) {
            bytes[2 * i] = static_cast<std::uint8_t>(text[i] & 0xFF);
            bytes[2 * i + 1] = static_cast<std::uint8_t>(text[i] >> 8);
        }
        return bytes;
    }
    case ftTimeStamp:
    case ftOraTimeStamp:
        return BytesOf(VarToSQLTimeStamp(AValue));
    default:
        // The message carries the field type as a number.
        throw EMemTableError(std::string(SPopulateFieldPrefix) +
                             rtl::Format(SDataTypeNotSupported, static_cast<int>(type)));
    }
}

void TqelCustomMemTable::PopulateField(TqelRecord* ARecord, TField* AField, const rtl::Variant& AValue)
{
    TqelLockGuard guard(*FCommon);
    std::uint8_t* slot = FCommon->GetFieldPointer(ARecord, AField);
    // A field with no slot in the record is skipped silently.
    if (slot == nullptr)
        return;
    const int size = TqelCommon::GetFieldSize(AField->DataType(), AField->Size());
    // Only fields with a positive FieldNo are treated as stored: only they can be var-length or
    // get the modified flag.
    const bool stored = AField->FieldNo() > 0;
    const bool varLength = stored && FCommon->IsVarLengthField(AField);
    if (AValue.IsEmpty() || AValue.IsNull()) {
        if (varLength) {
            FreeVarLength(LoadVarLengthHandle(slot + 1));
            StoreVarLengthHandle(slot + 1, nullptr);
        } else {
            std::memset(slot + 1, 0, static_cast<std::size_t>(size));
        }
        // Empty marks the field like a key field nobody wrote. Null marks it as an assigned null.
        slot[0] = AValue.IsEmpty() ? qelIndUnassignedKey : qelIndNullAssigned;
        return;
    }
    // Converted before anything changes, so a value that does not convert
    // leaves the record as it was.
    std::vector<std::uint8_t> bytes = KeyValueBytes(AField, AValue, size);
    if (varLength) {
        int count = static_cast<int>(bytes.size());
        const std::uint8_t* data = bytes.data();
        // Compression goes through the owner's OnCompressField when it is set, else through the
        // store's own buffer compression.
        if (FCommon->IsCompressedField(AField)) {
            const TqelCustomMemTable* owner = FCommon->Owner();
            if (owner != nullptr && owner->OnCompressField) {
                const std::uint8_t* result = data;
                owner->OnCompressField(this, AField, data, count, result);
                data = result;
            } else {
                data = FCommon->CompressFieldBuffer(AField, data, count);
            }
        }
        TqelVarLength block = AllocVarLength(std::max(count, 0));
        if (count > 0 && data != nullptr)
            std::memcpy(VarLengthBytes(block), data, static_cast<std::size_t>(count));
        // The old block is freed only after the new one is allocated and filled.
        FreeVarLength(LoadVarLengthHandle(slot + 1));
        StoreVarLengthHandle(slot + 1, block);
    } else {
        // Zeroing the whole slot first leaves zero padding after values shorter than the slot.
        std::memset(slot + 1, 0, static_cast<std::size_t>(size));
        std::memcpy(slot + 1, bytes.data(), std::min(bytes.size(), static_cast<std::size_t>(size)));
    }
    slot[0] = qelIndValueAssigned;
    if (stored && AField->FieldNo() <= FCommon->FieldCount())
        FCommon->SetModifiedFlag(AField->FieldNo() - 1, true);
}

// --- value searches -----------------------------------------------------------------------------

int TqelCustomMemTable::LocateRecord(const std::string& KeyFields, const rtl::Variant& KeyValues,
                                     TLocateOptions Options)
{
    // Returns the position the store's index search reports, or -1 when there is no exact match.
    CheckDimensions(KeyValues);
    CheckBrowseMode();
    CursorPosChanged();
    TqelFieldList fields;
    fields.Build(this, KeyFields, false);
    // The options act both as locate options of the list and as per-field index options.
    fields.SetLocateOptions(Options);
    if (Options.Contains(loCaseInsensitive))
        fields.SetOptions(this, mtifoCaseInsensitive, KeyFields);
    if (Options.Contains(loPartialKey))
        fields.SetOptions(this, mtifoPartial, KeyFields);
    KeyRecord key = NewKeyRecord();
    PopulateRecord(key.get(), KeyFields, KeyValues);
    int position = -1;
    bool found = false;
    // The position counts only when found is set.
    FIndexes->Search(fields, key.get(), mtstFirst, true, true, FAutoAddIndexes, position, found);
    return found ? position : -1;
}

bool TqelCustomMemTable::Locate(const std::string& KeyFields, const rtl::Variant& KeyValues, TLocateOptions Options)
{
    // Fires even when nothing is found.
    DoBeforeScroll();
    {
        // The search and the move to what it found are one step for the
        // other tables of the store; the application's event comes after.
        const TqelLockGuard lock(*FCommon);
        const int position = LocateRecord(KeyFields, KeyValues, Options);
        // Found is set before the early return, so a failed Locate clears it.
        SetFound(position >= 0);
        if (position < 0)
            return false;
        FRecNo = position;
        Resync({rmExact, rmCenter});
    }
    // Fired after the lock is released.
    DoAfterScroll();
    return true;
}

rtl::Variant TqelCustomMemTable::Lookup(const std::string& KeyFields, const rtl::Variant& KeyValues,
                                        const std::string& ResultFields)
{
    // Same as the overload below, with no locate options.
    return Lookup(KeyFields, KeyValues, ResultFields, {});
}

rtl::Variant TqelCustomMemTable::Lookup(const std::string& KeyFields, const rtl::Variant& KeyValues,
                                        const std::string& ResultFields, TLocateOptions Options)
{
    // The record found is read before another table of the store can change it.
    const TqelLockGuard lock(*FCommon);
    const int position = LocateRecord(KeyFields, KeyValues, Options);
    SetFound(position >= 0);
    if (position < 0)
        return rtl::Variant::Null();
    // The record is read without moving the cursor: FRecNo is not changed.
    return ResultValues(CurIndexRecord(position), ResultFields);
}

rtl::Variant TqelCustomMemTable::LookupByIndex(const std::string& IndexName, const rtl::Variant& KeyValues,
                                               const std::string& ResultFields, bool RespFilter)
{
    TqelIndex* index = FIndexes->Get(IndexName);
    // An unknown index name gives Null and leaves Found as it was.
    if (index == nullptr)
        return rtl::Variant::Null();
    CheckDimensions(KeyValues);
    CheckBrowseMode();
    const TqelLockGuard lock(*FCommon);
    CursorPosChanged();
    TqelFieldList fields;
    fields.Build(this, index->IndexFields(), false);
    KeyRecord key = NewKeyRecord();
    PopulateRecord(key.get(), index->IndexFields(), KeyValues);
    int position = -1;
    bool found = false;
    const int result = index->Search(&fields, key.get(), mtstFirst, true, RespFilter, position, found);
    // A match needs found set, Search returning 0 and a position of 0 or more. The position
    // indexes the references of this index, not those of the current one.
    found = found && result == 0 && position >= 0;
    SetFound(found);
    if (!found)
        return rtl::Variant::Null();
    return ResultValues(index->References()[position], ResultFields);
}

rtl::Variant TqelCustomMemTable::ResultValues(TqelRecord* ARecord, const std::string& ResultFields)
{
    // While the fields are read, FOverrideActiveRecordBuffer points at ARecord and the state is
    // dsCalcFields. Both come back on exit, the state first because restore is declared later.
    rtl::Restore<TqelRecord*> addressed(FOverrideActiveRecordBuffer, ARecord);
    const TDataSetState saved = SetTempState(dsCalcFields);
    rtl::ScopeExit restore([&] { RestoreState(saved); });
    // Calculated fields of ARecord are filled first, so FieldValues can return them too.
    CalculateFields(reinterpret_cast<TRecordBuffer>(ARecord));
    return FieldValues(ResultFields);
}

} // namespace lark::engine
