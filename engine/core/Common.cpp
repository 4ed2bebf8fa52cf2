// The shared record store: layout, slots and identifiers, settings and the
// operations that act on every table of the group.

#include "engine/core/Common.h"

#include "engine/core/Errors.h"
#include "engine/core/MemTable.h"
#include "engine/qelMemResEng.h"
#include "platform/rtl/Random.h"
#include "platform/rtl/SysUtils.h"

#include <algorithm>

namespace lark::engine {

using namespace db;

// The only data types a field definition may have; CheckFieldDefSupported refuses any other with
// the definition's name, display name and the type's number.
const TFieldTypes qelSupportedFieldTypes = {
    ftString,   ftSmallint,  ftInteger,    ftWord,     ftBoolean,   ftFloat,      ftCurrency,  ftBCD,
    ftDate,     ftTime,      ftDateTime,   ftBytes,    ftVarBytes,  ftAutoInc,    ftBlob,      ftMemo,
    ftGraphic,  ftFmtMemo,   ftParadoxOle, ftDBaseOle, ftTypedBinary, ftFixedChar, ftWideString, ftLargeint,
    ftADT,      ftArray,     ftOraBlob,    ftOraClob,  ftGuid,      ftTimeStamp,  ftFMTBcd,    ftFixedWideChar,
    ftWideMemo, ftOraTimeStamp, ftOraInterval, ftLongWord, ftShortint, ftByte,     ftExtended,  ftSingle,
};
// These string and byte types become var-length only when GetFieldIsVarLength sees a size above
// qelVarLengthThreshold and the performance setting is not mtpfFast.
const TFieldTypes qelVarLengthCandidateTypes = {ftString, ftBytes, ftVarBytes, ftFixedChar, ftWideString};
// Blob types are always var-length, whatever their size or the performance setting, and
// LayoutFieldDef never passes them to OnSetupField.
const TFieldTypes qelBlobFieldTypes = {ftBlob,     ftMemo,        ftGraphic, ftFmtMemo, ftParadoxOle,
                                       ftDBaseOle, ftTypedBinary, ftOraBlob, ftOraClob, ftWideMemo};
const TFieldTypes qelStringFieldTypes = {ftString, ftMemo,          ftFmtMemo,  ftFixedChar,  ftWideString,
                                         ftOraClob, ftGuid, ftFixedWideChar, ftWideMemo, ftOraInterval};
const TFieldTypes qelIndexableFieldTypes = {
    ftString,   ftSmallint, ftInteger,    ftWord,     ftBoolean,    ftFloat,        ftCurrency,    ftBCD,
    ftDate,     ftTime,     ftDateTime,   ftBytes,    ftVarBytes,   ftAutoInc,      ftMemo,        ftFmtMemo,
    ftFixedChar, ftWideString, ftLargeint, ftADT,     ftArray,      ftGuid,         ftTimeStamp,   ftFMTBcd,
    ftFixedWideChar, ftWideMemo, ftOraTimeStamp, ftOraInterval, ftLongWord, ftShortint, ftByte, ftExtended,
    ftSingle,
};

namespace {

// EnsureFieldArrays grows the per-field arrays 20 entries past the index it needs, so a layout
// does not resize them for each field: with empty arrays, n = 0 gives 20 entries.
constexpr int kFieldArrayStep = 20;
// CheckUniqueCounter refuses a record once the counter reaches this value, so the last number
// handed out is 2147483645, the counter stops at 2147483646 and its increment never overflows an
// int.
constexpr int kMaxUniqueRecordID = 2147483646;
constexpr int kDataIDRange = 1073741824;
// SetLocaleID splits this into sort 0, language 0 and sublanguage 1, and RecomputeLocaleID builds
// the same value back from those parts.
constexpr int kDefaultLocaleID = 0x0400;

} // namespace

// The data id is drawn to differ from FDataID's initial value. The pool gets a block size before
// any layout, and LayoutRecord sets it again from the computed total.
TqelCommon::TqelCommon(TqelCustomMemTable* AOwner) : FOwner(AOwner)
{
    FDataID = NewDataID();
    SetLocaleID(kDefaultLocaleID);
    FRecordPool.SetBlockSize(static_cast<std::size_t>(FTotalRecordSize));
}

// Every other attached table is closed, the most recently attached first. An error from one goes
// to the application's handler so the rest still close. Only then are the tables detached and the
// stored records freed.
TqelCommon::~TqelCommon()
{
    for (auto it = FAttachedTables.rbegin(); it != FAttachedTables.rend(); ++it) {
        if (*it == nullptr || *it == FOwner)
            continue;
        try {
            (*it)->Close();
        } catch (const std::exception& error) {
            rtl::HandleApplicationException(error);
        }
    }
    DeAttachAllTables(FOwner);
    for (TqelRecord* record : FRecords)
        _InternalFreeRecord(record, true, true);
}

// In standalone mode nothing is locked and no owner is recorded. The owner id is set on the first
// entry only. Nested guards (LayoutRecord holds the lock while ClearModifiedFlags takes it again)
// need FLock to let its owning thread enter again.
void TqelCommon::Lock()
{
    if (FStandalone)
        return;
    FLock.lock();
    if (FLockEntries++ == 0)
        FLockOwner.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

// A thread with no entries returns without touching FLock. This includes every thread in
// standalone mode, where Lock recorded no owner and a default thread id matches no running thread.
// The owner is cleared before the last unlock, so the next locker finds it empty.
void TqelCommon::Unlock()
{
    // Only the thread that made the entries can see its own id here.
    if (FLockOwner.load(std::memory_order_relaxed) != std::this_thread::get_id())
        return;
    if (--FLockEntries == 0)
        FLockOwner.store(std::thread::id(), std::memory_order_relaxed);
    FLock.unlock();
}

void TqelCommon::LeaveThreadProtected()
{
    // The depth drops by one but never below zero. A failed compare-exchange reloads depth, and
    // the loop retries with the fresh value or stops at zero.
    int depth = FThreadProtected.load(std::memory_order_relaxed);
    while (depth > 0 && !FThreadProtected.compare_exchange_weak(depth, depth - 1, std::memory_order_relaxed)) {
    }
}

// --- layout -------------------------------------------------------------------

int TqelCommon::GetFieldSize(TFieldType FieldType, int Size)
{
    // The bytes a value takes in place, not counting the indicator byte that layout and the limit
    // check add before it. ftString of size 10 gives 11, a slot of 12. Types returning 0 (blobs,
    // ADT, arrays) add only the indicator byte.
    switch (FieldType) {
    case ftString:
    case ftFixedChar:
        return Size + 1;
    case ftSmallint:
    case ftWord:
    case ftBoolean:
        return 2;
    case ftInteger:
    case ftDate:
    case ftTime:
    case ftAutoInc:
    case ftLongWord:
    case ftShortint:
    case ftByte:
        return 4;
    case ftFloat:
    case ftCurrency:
    case ftDateTime:
    case ftLargeint:
    case ftSingle:
        return 8;
    case ftBCD:
    case ftFMTBcd:
        return 34;
    case ftBytes:
        return Size;
    case ftVarBytes:
        return Size + 2;
    case ftWideString:
    case ftFixedWideChar:
        return 2 * Size + 4;
    case ftGuid:
        return 39;
    case ftTimeStamp:
    case ftOraTimeStamp:
        return 16;
    case ftOraInterval:
        return 21;
    case ftExtended:
        return 10;
    default:
        return 0;
    }
}

// For example, an ftString above the threshold is var-length under any setting but mtpfFast and
// fixed under mtpfFast, while an ftMemo is var-length always.
bool TqelCommon::GetFieldIsVarLength(TFieldType FieldType, int Size) const
{
    if (qelVarLengthCandidateTypes.Contains(FieldType) && Size > qelVarLengthThreshold && FPerformance != mtpfFast)
        return true;
    return qelBlobFieldTypes.Contains(FieldType);
}

// Both arrays grow together only when n is not yet a valid index, and the new entries start at 0.
void TqelCommon::EnsureFieldArrays(int n)
{
    if (n >= static_cast<int>(FFieldOfs.size())) {
        FFieldOfs.resize(static_cast<std::size_t>(n + kFieldArrayStep), 0);
        FFieldFlags.resize(static_cast<std::size_t>(n + kFieldArrayStep), 0);
    }
}

namespace {

void CheckFieldDefSupported(const TFieldDef& Def)
{
    if (!qelSupportedFieldTypes.Contains(Def.DataType()))
        throw EMemTableError(std::string(SFieldDefPrefix) + Def.Name() + " (" + Def.DisplayName() + ")" +
                             rtl::Format(SDataTypeNotSupported, static_cast<int>(Def.DataType())));
}

// What one table can hold. Definitions come from outside (a stored form) as
// often as from code, so they are checked against these before any field
// object or record is sized by them.
constexpr int kMaxFieldSize = 1 << 20;            // characters or bytes of one value
constexpr std::int64_t kMaxFields = 1 << 16;      // fields, array elements counted
constexpr std::int64_t kMaxRecordBytes = 1 << 28; // every value of a record held in place

// Checks the definitions, each standing for `repeats` fields (the elements of
// the arrays around it), and adds them to the running totals.
void CheckDefinitions(TFieldDefs& Defs, std::int64_t repeats, std::int64_t& fields, std::int64_t& bytes)
{
    // Worked example: a top-level ftArray of size 3 holding one ftInteger child counts fields 1
    // and bytes 1 for the array, then fields 4 and bytes 16 after its child is counted three times
    // at 1 + 4 bytes each.
    for (int i = 0; i < Defs.Count(); ++i) {
        TFieldDef& def = *Defs.Items(i);
        CheckFieldDefSupported(def);
        const bool array = def.DataType() == ftArray;
        const int sizeLimit = array ? static_cast<int>(kMaxFields) : kMaxFieldSize;
        // The size is capped before GetFieldSize uses it, so its int arithmetic stays small. An
        // array's size is its element count and is held to the field limit instead.
        if (def.Size() > sizeLimit)
            throw EMemTableError(std::string(SFieldDefPrefix) + def.Name() +
                                 rtl::Format(SFieldSizeTooLarge, def.Size(), sizeLimit));
        fields += repeats;
        if (fields > kMaxFields)
            throw EMemTableError(rtl::Format(STooManyFields, static_cast<int>(kMaxFields)));
        bytes += repeats * (1 + TqelCommon::GetFieldSize(def.DataType(), def.Size()));
        if (bytes > kMaxRecordBytes)
            throw EMemTableError(rtl::Format(SRecordTooLarge, static_cast<int>(kMaxRecordBytes)));
        if (def.HasChildDefs())
            CheckDefinitions(def.ChildDefs(), array ? repeats * def.Size() : repeats, fields, bytes);
    }
}

} // namespace

void TqelCommon::CheckFieldDefLimits(TFieldDefs& Defs)
{
    std::int64_t fields = 0;
    std::int64_t bytes = 0;
    CheckDefinitions(Defs, 1, fields, bytes);
}

void TqelCommon::CheckFieldDefsSupported(const TFieldDefList& Definitions)
{
    for (int i = 0; i < Definitions.Count(); ++i)
        CheckFieldDefSupported(*Definitions.FieldDefs(i));
}

// This is a linear search of the owner's field objects by FieldNo; it returns nullptr when no
// field object has that number.
TField* TqelCommon::OwnerFieldOfNumber(int FieldNo) const
{
    for (TField* field : FOwner->FieldList())
        if (field->FieldNo() == FieldNo)
            return field;
    return nullptr;
}

// n is the zero-based position in the flat list, so the field object is FieldNo n + 1. Fixed
// fields take consecutive offsets, each one byte longer than the value. Var-length fields get -1
// here and receive a slot offset in LayoutRecord.
void TqelCommon::LayoutFieldDef(const TFieldDef& Def, int n)
{
    EnsureFieldArrays(n);
    CheckFieldDefSupported(Def);
    std::uint8_t& flags = FFieldFlags[static_cast<std::size_t>(n)];
    if (GetFieldIsVarLength(Def.DataType(), Def.Size())) {
        flags |= qelFieldVarLength;
        if (!qelBlobFieldTypes.Contains(Def.DataType()) && FOwner->OnSetupField)
            FOwner->OnSetupField(FOwner, OwnerFieldOfNumber(n + 1), flags);
    }
    // The flag byte is read again here, after OnSetupField has been handed it.
    if ((flags & qelFieldVarLength) != 0) {
        FFieldOfs[static_cast<std::size_t>(n)] = -1;
    } else {
        FFieldOfs[static_cast<std::size_t>(n)] = FFixedRecordSize;
        FFixedRecordSize += 1 + GetFieldSize(Def.DataType(), Def.Size());
    }
}

// The record is laid out as fixed fields, then calculated fields, then one bookmark per attachable
// table, then the var-length slots, with the TqelRecord header counted on top. For example,
// ftInteger (5) and ftString 10 (12) give 17 fixed bytes. With 8 calculated bytes, bookmarks start
// at 25 and the slots at 25 plus the bookmark array.
void TqelCommon::LayoutRecord(int AFieldCount)
{
    if (FOwner->FieldDefs().Count() == 0)
        throw EMemTableError(std::string(SAtLeastOneField));
    // The framework's flat list numbers the fields (FieldNo - 1 is the
    // position in it), so the layout follows the same list.
    const TFieldDefList& definitions = FOwner->FieldDefList();
    TqelLockGuard guard(*this);
    FBookmarkArraySize = FAttachMaxCount * qelBookmarkSize;
    FFixedRecordSize = 0;
    FFieldCount = AFieldCount;
    // Flags from an earlier layout, such as var-length or compressed, would otherwise carry over,
    // since EnsureFieldArrays only grows the array.
    std::fill(FFieldFlags.begin(), FFieldFlags.end(), std::uint8_t{0});
    const int n = definitions.Count();
    for (int i = 0; i < n; ++i)
        LayoutFieldDef(*definitions.FieldDefs(i), i);

    FStartCalculated = FFixedRecordSize;
    FCalcRecordSize = FOwner->__CalcFieldsSize();
    FStartBookmarks = FStartCalculated + FCalcRecordSize;
    FStartVarLength = FStartBookmarks + FBookmarkArraySize;
    FVarLengthCount = 0;
    for (int i = 0; i < n; ++i) {
        std::uint8_t& flags = FFieldFlags[static_cast<std::size_t>(i)];
        if ((flags & qelFieldVarLength) == 0)
            continue;
        if (FPerformance == mtpfSmall)
            flags |= qelFieldCompressed;
        FFieldOfs[static_cast<std::size_t>(i)] = FStartVarLength + FVarLengthCount * qelVarLengthSlotSize;
        ++FVarLengthCount;
    }
    FVarLengthRecordSize = FVarLengthCount * qelVarLengthSlotSize;
    // From here on, the fixed size covers everything up to the var-length slots, calculated fields
    // and bookmarks included.
    FFixedRecordSize = FStartVarLength;
    FDataRecordSize = FStartVarLength + FVarLengthRecordSize;
    FTotalRecordSize = FDataRecordSize + static_cast<int>(sizeof(TqelRecord));
    // Records allocated after this point get blocks of the new total size.
    FRecordPool.SetBlockSize(static_cast<std::size_t>(FTotalRecordSize));
    FIsDataModified = false;
    ClearModifiedFlags();
}

// --- compression hooks ----------------------------------------------------------

const std::uint8_t* TqelCommon::CompressFieldBuffer(const TField* Field, const std::uint8_t* Buffer, int& Size) const
{
    // Size is cut to the bytes up to and including the value's terminator, and the buffer itself
    // is returned. ftString "ab" with Size 11 becomes 3, and without a zero byte Size is
    // unchanged. For the wide types, "ab" with Size 24 counts 2 characters and becomes 6. Other
    // types keep their Size.
    switch (Field->DataType()) {
    case ftString:
    case ftFixedChar: {
        const auto* end = static_cast<const std::uint8_t*>(std::memchr(Buffer, 0, static_cast<std::size_t>(Size)));
        const int length = end == nullptr ? Size : static_cast<int>(end - Buffer) + 1;
        Size = std::min(Size, length);
        break;
    }
    case ftWideString:
    case ftFixedWideChar: {
        int chars = 0;
        while (2 * chars + 1 < Size && (Buffer[2 * chars] != 0 || Buffer[2 * chars + 1] != 0))
            ++chars;
        Size = std::min(Size, 2 * chars + 2);
        break;
    }
    default:
        break;
    }
    return Buffer;
}

// The buffer and Size are passed through unchanged.
const std::uint8_t* TqelCommon::DecompressFieldBuffer(const TField*, const std::uint8_t* Buffer, int&) const
{
    return Buffer;
}

// --- slots and identifiers --------------------------------------------------------

void TqelCommon::PrepareAppend()
{
    // This runs the same counter check and slot reservation that AppendRecord repeats, so a
    // refusal shows before the caller builds the record.
    TqelLockGuard guard(*this);
    CheckUniqueCounter();
    ReserveSlot();
}

// The vector grows only when no freed slot can be reused and it is full, doubling with a minimum
// of 16. This happens before any id is assigned, so a failed allocation leaves the record out of
// the store and the counters unchanged.
void TqelCommon::ReserveSlot()
{
    if (FDeletedRecords.empty() && FRecords.size() == FRecords.capacity())
        FRecords.reserve(std::max<std::size_t>(16, 2 * FRecords.capacity()));
}

void TqelCommon::CheckUniqueCounter() const
{
    // The number the next record would take must leave the counter in range;
    // the record is refused before it enters the store.
    if (FUniqueRecordID >= kMaxUniqueRecordID)
        throw EMemTableFatalError(std::string(SBookmarkCounterOutOfRange));
}

void TqelCommon::AppendRecord(TqelRecord* ARecord)
{
    TqelLockGuard guard(*this);
    CheckUniqueCounter();
    ReserveSlot(); // nothing below allocates
    // A new slot takes FRecordID, which matches the vector's size after a pack or clear. A reused
    // slot takes the most recently freed id. Either way the unique number is always fresh, so a
    // record in a reused slot is told apart from the one that left it.
    if (FDeletedRecords.empty()) {
        ARecord->RecordID = FRecordID++;
        ARecord->UniqueRecordID = FUniqueRecordID++;
        ARecord->Flag |= mtrfStored;
        FRecords.push_back(ARecord);
    } else {
        ARecord->RecordID = FDeletedRecords.back();
        FDeletedRecords.pop_back();
        ARecord->UniqueRecordID = FUniqueRecordID++;
        FRecords[static_cast<std::size_t>(ARecord->RecordID)] = ARecord;
        ARecord->Flag |= mtrfStored;
    }
    if (FEnableVersioning)
        ARecord->UpdateStatus = usInserted;
}

// The slot is emptied and its id kept for reuse, but the record is not freed. A second call for
// the same record finds the slot no longer holding it and returns, so an id is never queued twice.
void TqelCommon::DeleteRecord(TqelRecord* ARecord)
{
    TqelLockGuard guard(*this);
    if (ARecord->RecordID < 0 || ARecord->RecordID >= RecordCount() ||
        FRecords[static_cast<std::size_t>(ARecord->RecordID)] != ARecord)
        return; // not in the store: nothing to free
    FDeletedRecords.push_back(ARecord->RecordID);
    FRecords[static_cast<std::size_t>(ARecord->RecordID)] = nullptr;
}

// The null slots are removed and the rest renumbered by position, while unique numbers stay as
// they were. For example, [A, null, B] becomes [A, B]: B's RecordID goes from 2 to 1 and FRecordID
// becomes 2.
void TqelCommon::PackRecords()
{
    TqelLockGuard guard(*this);
    std::erase(FRecords, nullptr);
    for (std::size_t i = 0; i < FRecords.size(); ++i)
        FRecords[i]->RecordID = static_cast<std::int32_t>(i);
    FDeletedRecords.clear();
    FRecordID = RecordCount();
}

// This frees every record, restarts both counters at 0 and draws a data id different from the
// previous one.
void TqelCommon::ClearRecords()
{
    TqelLockGuard guard(*this);
    for (TqelRecord* record : FRecords)
        _InternalFreeRecord(record, true, true);
    FRecords.clear();
    FDeletedRecords.clear();
    FRecordID = 0;
    FUniqueRecordID = 0;
    FDataID = NewDataID();
}

// Returns nullptr for an id out of range or for a slot emptied by DeleteRecord.
TqelRecord* TqelCommon::StoredRecord(int id) const
{
    if (id < 0 || id >= RecordCount())
        return nullptr;
    return FRecords[static_cast<std::size_t>(id)];
}

bool TqelCommon::HoldsRecord(const TqelRecord* record) const
{
    // Pool ownership is checked first, so RecordID is read only from memory the pool handed out.
    if (record == nullptr || !FRecordPool.Owns(record))
        return false;
    const std::int32_t id = record->RecordID;
    return id >= 0 && id < RecordCount() && FRecords[static_cast<std::size_t>(id)] == record;
}

// The draw repeats until it differs from the current FDataID, so every call changes the data id.
int TqelCommon::NewDataID()
{
    int id;
    do
        id = rtl::Random(kDataIDRange + 1);
    while (id == FDataID);
    return id;
}

void TqelCommon::SetRecordID(int Value)
{
    TqelLockGuard guard(*this);
    FRecordID = Value;
}

void TqelCommon::SetUniqueRecordID(int Value)
{
    TqelLockGuard guard(*this);
    FUniqueRecordID = Value;
}

void TqelCommon::SetDeletedCount(int Value)
{
    TqelLockGuard guard(*this);
    FDeletedCount = Value;
}

int TqelCommon::Capacity() const
{
    TqelLockGuard guard(*this);
    return static_cast<int>(FRecords.capacity());
}

void TqelCommon::SetCapacity(int Value)
{
    TqelLockGuard guard(*this);
    FCapacity = Value;
}

void TqelCommon::SetAutoIncMin(int Value)
{
    TqelLockGuard guard(*this);
    FAutoIncMin = Value;
    // A maximum below the new minimum is moved to just under it: a minimum of 10 with a maximum of
    // 5 leaves the maximum at 9.
    if (FAutoIncMax < Value)
        FAutoIncMax = Value - 1;
}

void TqelCommon::SetAutoIncMax(int Value)
{
    TqelLockGuard guard(*this);
    FAutoIncMax = Value;
}

void TqelCommon::SetPerformance(TqelPerformance Value)
{
    TqelLockGuard guard(*this);
    FPerformance = Value;
}

// --- locale ---------------------------------------------------------------------

int TqelCommon::LocaleID() const
{
    TqelLockGuard guard(*this);
    return FLocaleID;
}

void TqelCommon::SetLocaleID(int Value)
{
    TqelLockGuard guard(*this);
    FLocaleID = Value;
    // Bits 16 to 19 hold the sort id, bits 0 to 7 the language and bits 10 to 15 the sublanguage;
    // bits 8 and 9 are dropped.
    FSortID = (Value >> 16) & 0xF;
    FLanguageID = Value & 0xFF;
    FSubLanguageID = (Value >> 10) & 0x3F;
}

void TqelCommon::RecomputeLocaleID()
{
    // This runs under the lock its setter already holds. The language and sublanguage are masked
    // to 16 bits and the sort id shifted above them.
    FLocaleID = (((FSubLanguageID << 10) | FLanguageID) & 0xFFFF) | (FSortID << 16);
}

int TqelCommon::LanguageID() const
{
    TqelLockGuard guard(*this);
    return FLanguageID;
}

void TqelCommon::SetLanguageID(int Value)
{
    TqelLockGuard guard(*this);
    FLanguageID = Value;
    RecomputeLocaleID();
}

int TqelCommon::SubLanguageID() const
{
    TqelLockGuard guard(*this);
    return FSubLanguageID;
}

void TqelCommon::SetSubLanguageID(int Value)
{
    TqelLockGuard guard(*this);
    FSubLanguageID = Value;
    RecomputeLocaleID();
}

int TqelCommon::SortID() const
{
    TqelLockGuard guard(*this);
    return FSortID;
}

void TqelCommon::SetSortID(int Value)
{
    TqelLockGuard guard(*this);
    FSortID = Value;
    RecomputeLocaleID();
}

// --- modified flags --------------------------------------------------------------

bool TqelCommon::IsDataModified() const
{
    TqelLockGuard guard(*this);
    return FIsDataModified;
}

void TqelCommon::SetIsDataModified(bool Value)
{
    TqelLockGuard guard(*this);
    FIsDataModified = Value;
}

bool TqelCommon::GetModifiedFlag(int i) const
{
    TqelLockGuard guard(*this);
    // The valid range is the field count from the last LayoutRecord, not the array's size, which
    // runs up to 20 entries longer.
    if (i < 0 || i >= FFieldCount)
        throw rtl::ERangeError(rtl::Format(SOutOfRange, i));
    return (FFieldFlags[static_cast<std::size_t>(i)] & qelFieldModified) != 0;
}

void TqelCommon::SetModifiedFlag(int i, bool Value)
{
    TqelLockGuard guard(*this);
    if (i < 0 || i >= FFieldCount)
        throw rtl::ERangeError(rtl::Format(SOutOfRange, i));
    auto& flags = FFieldFlags[static_cast<std::size_t>(i)];
    flags = Value ? (flags | qelFieldModified) : (flags & ~qelFieldModified);
}

void TqelCommon::ClearModifiedFlags()
{
    TqelLockGuard guard(*this);
    for (auto& flags : FFieldFlags)
        flags &= static_cast<std::uint8_t>(~qelFieldModified);
}

bool TqelCommon::GetRecordFieldModifiedBit(const TqelRecord* ARecord, const TField* Field) const
{
    TqelLockGuard guard(*this);
    // The indicator byte at the start of the field's slot carries the written bit. A field without
    // a slot reads as false, and setting its bit does nothing.
    const std::uint8_t* slot = GetFieldPointer(ARecord, Field);
    return slot != nullptr && (slot[0] & qelIndWritten) != 0;
}

void TqelCommon::SetRecordFieldModifiedBit(TqelRecord* ARecord, const TField* Field, bool Value)
{
    TqelLockGuard guard(*this);
    std::uint8_t* slot = GetFieldPointer(ARecord, Field);
    if (slot == nullptr)
        return;
    slot[0] = Value ? (slot[0] | qelIndWritten) : (slot[0] & ~qelIndWritten);
}

// --- versioning settings -----------------------------------------------------------

void TqelCommon::SetVersioningMode(TqelVersioningMode Value)
{
    TqelLockGuard guard(*this);
    FVersioningMode = Value;
}

void TqelCommon::SetEnableVersioning(bool Value)
{
    TqelLockGuard guard(*this);
    FEnableVersioning = Value;
}

} // namespace lark::engine
