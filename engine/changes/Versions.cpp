// Access to the older versions of a record: counting and lengthening the
// chain, reading and writing fields and states of a version, and the update
// state of the record field access addresses.

#include "engine/core/MemTable.h"

#include "engine/qelMemResEng.h"
#include "platform/rtl/ScopeGuard.h"

#include <utility>

namespace lark::engine {

using namespace db;

TqelRecord* TqelCustomMemTable::VersionAddressedRecord()
{
    TqelRecord* record = Active() ? GetActiveRecord() : nullptr;
    if (record == nullptr)
        throw EMemTableError(std::string(SNoCurrentRecord));
    return record;
}

TqelRecord* TqelCustomMemTable::AddressedStoredRecord()
{
    TqelRecord* stored = FCommon->StoredRecord(VersionAddressedRecord()->RecordID);
    if (stored == nullptr)
        throw EMemTableError(std::string(SNoCurrentRecord));
    return stored;
}

// A record buffer's older versions are the stored record's, read from the
// store: the chain pointer copied into the buffer when it was filled may have
// been freed since by an undo, rollback or checkpoint.
TqelRecord* TqelCustomMemTable::OlderVersions(const TqelRecord* ARecord) const
{
    if ((ARecord->Flag & mtrfStored) == 0 && ARecord->RecordID >= 0)
        if (const TqelRecord* stored = FCommon->StoredRecord(ARecord->RecordID))
            return stored->PrevRecordVersion;
    return ARecord->PrevRecordVersion;
}

TqelRecord* TqelCustomMemTable::VersionOf(int Version)
{
    if (Version < 0)
        throw rtl::ERangeError(rtl::Format(SOutOfRange, Version));
    TqelRecord* record = VersionAddressedRecord();
    if (Version == 0)
        return record;
    TqelRecord* older = OlderVersions(record);
    if (older == nullptr)
        return record;
    for (int n = 1; n < Version && older->PrevRecordVersion != nullptr; ++n)
        older = older->PrevRecordVersion;
    return older;
}

int TqelCustomMemTable::GetVersionCount()
{
    TqelLockGuard guard(*FCommon);
    int count = 1;
    for (const TqelRecord* older = OlderVersions(VersionAddressedRecord()); older != nullptr;
         older = older->PrevRecordVersion)
        ++count;
    return count;
}

void TqelCustomMemTable::SetVersionCount(int ACount, bool ADuplicateActive)
{
    TqelLockGuard guard(*FCommon);
    TqelRecord* stored = AddressedStoredRecord();
    TqelRecord* oldest = stored;
    int count = 1;
    for (; oldest->PrevRecordVersion != nullptr; oldest = oldest->PrevRecordVersion)
        ++count;
    for (; count < ACount; ++count) {
        TqelRecord* version =
            ADuplicateActive ? FCommon->DuplicateRecord(stored, true) : FCommon->_InternalAllocRecord();
        version->PrevRecordVersion = nullptr;
        version->Flag = mtrfStored;
        oldest->PrevRecordVersion = version;
        oldest = version;
    }
}

rtl::Variant TqelCustomMemTable::GetVersionFieldData(TField* Field, int Version)
{
    TqelLockGuard guard(*FCommon);
    TqelRecord* version = VersionOf(Version);
    rtl::Restore<TqelRecord*> addressed(FOverrideActiveRecordBuffer, version);
    return Field->AsVariant();
}

rtl::Variant TqelCustomMemTable::SetVersionFieldData(TField* Field, int AVersion, const rtl::Variant& AValue)
{
    TqelLockGuard guard(*FCommon);
    TqelRecord* version = VersionOf(AVersion);
    rtl::Restore<TqelRecord*> addressed(FOverrideActiveRecordBuffer, version);
    rtl::Variant old = Field->AsVariant();
    Field->SetAsVariant(AValue);
    return old;
}

TUpdateStatus TqelCustomMemTable::GetVersionStatus(int Version)
{
    TqelLockGuard guard(*FCommon);
    return VersionOf(Version)->UpdateStatus;
}

TUpdateStatus TqelCustomMemTable::SetVersionStatus(int AVersion, TUpdateStatus AUpdateStatus)
{
    if (AVersion < 0)
        throw rtl::ERangeError(rtl::Format(SOutOfRange, AVersion));
    TqelLockGuard guard(*FCommon);
    TqelRecord* stored = AddressedStoredRecord();
    TqelRecord* version = stored;
    for (int n = 0; n < AVersion && version->PrevRecordVersion != nullptr; ++n)
        version = version->PrevRecordVersion;
    if (version == stored && stored->UpdateStatus != AUpdateStatus) {
        // The indexes list records by state: those whose listing of the
        // record changes take it out or in.
        const KeyRecord image(FCommon->DuplicateRecord(stored, true), KeyRecordDeleter{FCommon});
        image->UpdateStatus = AUpdateStatus;
        FCommon->ReflectToIndexes(nullptr, mtiuhEdit, stored, image.get(), -1, true);
    }
    return std::exchange(version->UpdateStatus, AUpdateStatus);
}

TUpdateStatus TqelCustomMemTable::UpdateStatus()
{
    if (!Active())
        return TDataSet::UpdateStatus();
    TqelLockGuard guard(*FCommon);
    const TqelRecord* record = GetActiveRecord();
    return record != nullptr ? record->UpdateStatus : TDataSet::UpdateStatus();
}

} // namespace lark::engine
