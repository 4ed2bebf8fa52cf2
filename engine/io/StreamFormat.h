#pragma once
// TqelCustomStreamFormat: the protocol every save and load of a table follows.
//
// The base class decides the order of the steps and what the table goes
// through around them: controls disabled, the store's lock held, TableState
// mtstSave/mtstLoad, the filter left during a save, indexes off during a load,
// the cursor put back afterwards. A concrete format fills in the byte layout
// (WriteDefinitions, WriteRecords, ReadDefinitions, ReadRecords,
// MatchLoadField, usually ListLoadFieldIds) and works on FWorkStream only.
//
// Owns: the work stream while compression or decompression is in use, and the
// bookmark taken before a load. FOrigStream and FWorkStream are set only while
// a save or load runs, so one format object serves one save or load at a time.
//
// Failure: a failing step passes its error out after the finish step has put
// the table back (the finish step runs whenever the prepare step of a save
// succeeded, and always on a load); a failed save is not handed to
// OnCompress. A load that fails at any step, the index rebuild included,
// takes out the records it added: the table holds what it held before.
// Thread safety: as the table's; one save or load at a time.
//
// Values that do not fit, the rule of every format: a value that goes out
// through a format and comes back comes back equal, or the operation fails
// with a clear error where the value cannot be carried. A loaded text longer
// than its field (ftString, ftFixedChar and ftGuid count bytes of UTF-8, the
// wide strings UTF-16 units) or bytes longer than a byte field are refused
// with EMemTableError naming the field and the record, and the load adds
// nothing; only with TruncateLongValues set are they cut to the field (a
// text at a whole character). A text holding a zero character is refused
// for a string field, which would end at it, truncation or not; blobs and
// memos keep any bytes.

#include "engine/core/Enums.h"
#include "engine/core/Events.h"
#include "platform/db/DataSet.h"
#include "platform/rtl/Component.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/Variant.h"

#include <absl/functional/function_ref.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lark::rtl {
class TStringList;
}

namespace lark::engine {

class TqelCustomMemTable;
struct TqelRecord;

class TqelCustomStreamFormat : public rtl::TComponent {
public:
    explicit TqelCustomStreamFormat(rtl::TComponent* AOwner = nullptr);
    ~TqelCustomStreamFormat() override;
    std::string ClassName() const override { return "TqelCustomStreamFormat"; }
    // Copies the first fifteen flag sets of another format (not the display
    // width flags); anything else raises the platform's cannot-assign error.
    void Assign(const rtl::TPersistent& Source) override;

    // ---- Flag sets -----------------------------------------------------------
    TqelStreamFlagsData sfData() const { return FsfData; }
    void SetsfData(TqelStreamFlagsData Value) { FsfData = Value; }
    TqelStreamFlagsCalculated sfCalculated() const { return FsfCalculated; }
    void SetsfCalculated(TqelStreamFlagsCalculated Value) { FsfCalculated = Value; }
    TqelStreamFlagsLookup sfLookup() const { return FsfLookup; }
    void SetsfLookup(TqelStreamFlagsLookup Value) { FsfLookup = Value; }
    TqelStreamFlagsNonVisible sfNonVisible() const { return FsfNonVisible; }
    void SetsfNonVisible(TqelStreamFlagsNonVisible Value) { FsfNonVisible = Value; }
    TqelStreamFlagsBlobs sfBlobs() const { return FsfBlobs; }
    void SetsfBlobs(TqelStreamFlagsBlobs Value) { FsfBlobs = Value; }
    TqelStreamFlagsDef sfDef() const { return FsfDef; }
    void SetsfDef(TqelStreamFlagsDef Value) { FsfDef = Value; }
    TqelStreamFlagsIndexDef sfIndexDef() const { return FsfIndexDef; }
    void SetsfIndexDef(TqelStreamFlagsIndexDef Value) { FsfIndexDef = Value; }
    TqelStreamFlagsFiltered sfFiltered() const { return FsfFiltered; }
    void SetsfFiltered(TqelStreamFlagsFiltered Value) { FsfFiltered = Value; }
    TqelStreamFlagsIgnoreRange sfIgnoreRange() const { return FsfIgnoreRange; }
    void SetsfIgnoreRange(TqelStreamFlagsIgnoreRange Value) { FsfIgnoreRange = Value; }
    TqelStreamFlagsIgnoreMasterDetail sfIgnoreMasterDetail() const { return FsfIgnoreMasterDetail; }
    void SetsfIgnoreMasterDetail(TqelStreamFlagsIgnoreMasterDetail Value) { FsfIgnoreMasterDetail = Value; }
    TqelStreamFlagsDeltas sfDeltas() const { return FsfDeltas; }
    void SetsfDeltas(TqelStreamFlagsDeltas Value) { FsfDeltas = Value; }
    TqelStreamFlagsDontFilterDeltas sfDontFilterDeltas() const { return FsfDontFilterDeltas; }
    void SetsfDontFilterDeltas(TqelStreamFlagsDontFilterDeltas Value) { FsfDontFilterDeltas = Value; }
    TqelStreamFlagsAppend sfAppend() const { return FsfAppend; }
    void SetsfAppend(TqelStreamFlagsAppend Value) { FsfAppend = Value; }
    TqelStreamFlagsFieldKind sfFieldKind() const { return FsfFieldKind; }
    void SetsfFieldKind(TqelStreamFlagsFieldKind Value) { FsfFieldKind = Value; }
    TqelStreamFlagsFromStart sfFromStart() const { return FsfFromStart; }
    void SetsfFromStart(TqelStreamFlagsFromStart Value) { FsfFromStart = Value; }
    TqelStreamFlagsDisplayWidth sfDisplayWidth() const { return FsfDisplayWidth; }
    void SetsfDisplayWidth(TqelStreamFlagsDisplayWidth Value) { FsfDisplayWidth = Value; }

    // Whether a load cuts texts and bytes longer than their field instead of
    // refusing them (default false).
    bool TruncateLongValues() const { return FTruncateLongValues; }
    void SetTruncateLongValues(bool Value) { FTruncateLongValues = Value; }

    const rtl::TFormatSettings& FormatSettings() const { return FFormatSettings; }
    void SetFormatSettings(const rtl::TFormatSettings& Value) { FFormatSettings = Value; }

    // ---- Events ----------------------------------------------------------------
    rtl::TNotifyEvent OnBeforeSave;
    rtl::TNotifyEvent OnAfterSave;
    rtl::TNotifyEvent OnBeforeLoad;
    rtl::TNotifyEvent OnAfterLoad;
    TqelOnCompress OnCompress;
    TqelOnDeCompress OnDecompress;

    // Per field of the table: its index when it is written, else -1.
    std::vector<int> SaveFields;
    // Per field identifier of the input: the index of the receiving table
    // field, else -1.
    std::vector<int> LoadFields;
    // Per field identifier of the input: a display width read from it, else -1.
    std::vector<int> LoadFieldWidths;

    // The protocols; the table's SaveViaFormat and LoadViaFormat run them.
    void Save(TqelCustomMemTable& Table, rtl::TStream& Stream);
    void Load(TqelCustomMemTable& Table, rtl::TStream& Stream);

protected:
    // ---- Slots, in order ---------------------------------------------------------
    virtual std::string FormatVersion();
    virtual void SelectSaveFields(TqelCustomMemTable& Table);
    virtual void PrepareSave(TqelCustomMemTable& Table);
    virtual void WriteDefinitions(TqelCustomMemTable& Table);
    virtual void WriteRecords(TqelCustomMemTable& Table);
    virtual void RunSave(TqelCustomMemTable& Table);
    virtual void FinishSave(TqelCustomMemTable& Table);
    virtual void ListLoadFieldIds(TqelCustomMemTable& Table, rtl::TStringList& Ids, int Situation);
    virtual void SelectLoadFields(TqelCustomMemTable& Table, int Situation);
    virtual void MatchLoadField(TqelCustomMemTable& Table, const std::string& FieldId, int IdCount, int IdPosition,
                                int& FieldIndex, int Situation);
    virtual void PrepareLoad(TqelCustomMemTable& Table);
    virtual void ReadDefinitions(TqelCustomMemTable& Table);
    virtual void ReadRecords(TqelCustomMemTable& Table);
    virtual void RunLoad(TqelCustomMemTable& Table);
    virtual void FinishLoad(TqelCustomMemTable& Table);
    virtual void RestorePosition(TqelCustomMemTable& Table);
    virtual void RefreshAfterLoad(TqelCustomMemTable& Table);

    // ---- Helpers for concrete formats ----------------------------------------------
    // Calls Visit once for each record the save writes, in the order of the
    // table's current index, with every field of the table addressing that
    // record. Honours the filter still in force, OnSaveRecord and SaveLimit;
    // keeps SaveCount and SavedCompletely. Visit gets the stored record.
    // WithDeltas (a format that writes update states) adds, after them in
    // store order, the records deleted since the checkpoint that the view
    // would show but for their state; with sfSaveDontFilterDeltas every
    // changed record of the store the view leaves out.
    void ForEachRecordToSave(TqelCustomMemTable& Table, absl::FunctionRef<void(const TqelRecord&)> Visit,
                             bool WithDeltas = false);
    // Adds one record to the table: Fill gets the table's fields addressing a
    // new, empty record and writes them (through the fields, or SetBlobBytes).
    // Fill may hang older versions on the record (marked mtrfStored, head
    // included); they go with it when the record is refused or taken out.
    // OnLoadRecord may reject the record afterwards. Returns false, adding
    // nothing, once LoadLimit records have been loaded. Keeps LoadCount. With
    // KeepUpdateStatus the record keeps the update state Fill gave it (a
    // deleted one counts in DeletedCount); otherwise it enters the store as
    // any new record does.
    bool AppendLoadedRecord(TqelCustomMemTable& Table, absl::FunctionRef<void(TqelRecord&)> Fill,
                            bool KeepUpdateStatus = false);
    // Writes a blob field's bytes into the record being filled.
    static void SetBlobBytes(TqelCustomMemTable& Table, TqelRecord& Record, db::TField& Field,
                             const std::uint8_t* Data, std::size_t Size);
    // The fields of the table in the order SaveFields and LoadFields index them.
    static db::TField* TableField(TqelCustomMemTable& Table, int Index);
    // Whether the stream is at its end.
    bool AtEndOfWork() const { return FWorkStream->Position() >= FWorkStream->Size(); }
    // Whether the load replaces the table's records (they go when it succeeds).
    void SetReplaceRecords(bool Value) { FReplaceRecords = Value; }

    rtl::TStream* FOrigStream = nullptr;
    rtl::TStream* FWorkStream = nullptr;

private:
    friend class TqelCustomMemTable;

    // Leaving the table's view (filter, range and master/detail) for a save
    // and coming back to it.
    void LeaveTableView(TqelCustomMemTable& Table);
    void ReturnToTableView(TqelCustomMemTable& Table);
    // Whether the view the save walks (the current index and those it is
    // built on, their ranges and filters, and the table's filter in force)
    // takes the record, whatever its update state.
    static bool InTableView(TqelCustomMemTable& Table, TqelRecord* Record);
    // Takes out the records this load added; the store is as before the load.
    void RemoveLoadedRecords(TqelCustomMemTable& Table) noexcept;
    void DetachReplacedRecords(TqelCustomMemTable& Table) noexcept;
    void ReattachReplacedRecords(TqelCustomMemTable& Table) noexcept;
    void FreeReplacedRecords(TqelCustomMemTable& Table) noexcept;
    void ReleaseWorkStream();

    std::unique_ptr<rtl::TStream> FOwnWorkStream; // FWorkStream when it is not the caller's
    db::TBookmark FBookmark;
    bool FWasFiltered = false;
    bool FWasRangeActive = false;
    bool FWasMasterLinkUsed = false;
    bool FWasEnableIndexes = false;
    bool FWasPersistent = false;
    bool FReplaceRecords = false;
    bool FSaveBodyDone = false; // the save's body ran to its end: its output may be compressed
    int FDeletedCountBefore = 0;
    std::vector<TqelRecord*> FLoadedRecords;   // in the store; taken out if the load fails
    std::vector<TqelRecord*> FReplacedRecords; // in the store; taken out if a replacing load succeeds

    TqelStreamFlagsData FsfData{sfSaveData, sfLoadData};
    TqelStreamFlagsCalculated FsfCalculated;
    TqelStreamFlagsLookup FsfLookup;
    TqelStreamFlagsNonVisible FsfNonVisible{sfSaveNonVisible, sfLoadNonVisible};
    TqelStreamFlagsBlobs FsfBlobs{sfSaveBlobs, sfLoadBlobs};
    TqelStreamFlagsDef FsfDef{sfSaveDef, sfLoadDef};
    TqelStreamFlagsIndexDef FsfIndexDef{sfSaveIndexDef, sfLoadIndexDef};
    TqelStreamFlagsFiltered FsfFiltered{sfSaveFiltered};
    TqelStreamFlagsIgnoreRange FsfIgnoreRange{sfSaveIgnoreRange};
    TqelStreamFlagsIgnoreMasterDetail FsfIgnoreMasterDetail{sfSaveIgnoreMasterDetail};
    TqelStreamFlagsDeltas FsfDeltas;
    TqelStreamFlagsDontFilterDeltas FsfDontFilterDeltas;
    TqelStreamFlagsAppend FsfAppend;
    TqelStreamFlagsFieldKind FsfFieldKind{sfSaveFieldKind};
    TqelStreamFlagsFromStart FsfFromStart{sfLoadFromStart};
    TqelStreamFlagsDisplayWidth FsfDisplayWidth;
    rtl::TFormatSettings FFormatSettings;
    bool FTruncateLongValues = false;
};

// A memory stream's whole content as a variant array of bytes (bounds 0 to
// size - 1); unassigned when that fails.
void StreamToByteArray(rtl::TMemoryStream& Stream, rtl::Variant& V);
// Writes the elements of a variant byte array into the stream; anything but
// an array writes nothing.
void ByteArrayToStream(const rtl::Variant& V, rtl::TStream& Stream);

} // namespace lark::engine
