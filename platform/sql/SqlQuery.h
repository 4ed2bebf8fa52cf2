#pragma once
// TSqlQuery: a dataset over the result of one SELECT on a TSqlConnection,
// with the whole browse and edit protocol. Opening runs the query with its
// Params bound and keeps every row of the result in memory (a slice of the
// database to work on); field definitions come from the result's columns.
//
// Changes go back one statement per post or delete, keyed on KeyFields
// (default: the primary key of UpdateTable), inside a transaction or
// savepoint so a statement that touches other than exactly one row is
// undone and raised: an edit sends an UPDATE of the changed columns, an
// insert an INSERT of the assigned ones, both with RETURNING so the row
// holds what the database stored (generated keys, defaults). UpdateTable
// defaults to the one table all key columns come from. Values are bound as
// parameters; names are quoted identifiers.
//
// A value is never changed on its way in: one its field cannot hold as it is
// (text longer than the field, a real with a fraction in an integer column,
// time finer than milliseconds) fails the open or the write with an error
// naming the column and row. Empty text and empty bytes are values, not null.
//
// Record buffer: a header, then one slot per field with a definition
// (indicator byte 0 null / 1 value, then the field's DataSize bytes; blob
// fields keep only the indicator, their bytes live beside the buffer), then
// the calculated area. A stored row packs the same values: the indicator,
// then fixed-size values as they are, texts and blobs as a 4-byte length
// and their bytes. Bookmark: the row's id (4 bytes) and the row's position
// when the bookmark was taken (4 bytes, a hint).
//
// Owns: its rows and record buffers. The connection is not owned and must
// outlive the open dataset. Not thread-safe.

#include "platform/db/DB.h"
#include "platform/sql/SqlConnection.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lark::sql {

class TSqlQuery : public db::TDataSet {
public:
    explicit TSqlQuery(rtl::TComponent* owner = nullptr);
    ~TSqlQuery() override;
    std::string ClassName() const override { return "TSqlQuery"; }

    // Settings; each needs a closed dataset.
    TSqlConnection* Connection() const { return FConnection; }
    void SetConnection(TSqlConnection* value);
    const std::string& SQL() const { return FSQL; }
    void SetSQL(const std::string& value);
    // Values for the statement's placeholders, in order.
    const std::vector<rtl::Variant>& Params() const { return FParams; }
    void SetParams(std::vector<rtl::Variant> value);
    // The table changes are written to; empty: the table of the key columns.
    const std::string& UpdateTable() const { return FUpdateTable; }
    void SetUpdateTable(const std::string& value);
    // ';'-separated fields that identify a row; empty: the primary key.
    const std::string& KeyFields() const { return FKeyFields; }
    void SetKeyFields(const std::string& value);
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool value) { FReadOnly = value; }

    // ---- The framework's protocol (public part) ------------------------------
    void SetRecNo(int value) override;
    bool BookmarkValid(const db::TBookmark& bookmark) override;
    int CompareBookmarks(const db::TBookmark& bookmark1, const db::TBookmark& bookmark2) override;
    bool GetFieldData(db::TField* field, db::TValueBuffer buffer) override;
    void SetFieldData(db::TField* field, db::TConstValueBuffer buffer) override;
    std::unique_ptr<rtl::TStream> CreateBlobStream(db::TField* field, db::TBlobStreamMode mode) override;

protected:
    db::TRecordBuffer AllocRecordBuffer() override;
    void FreeRecordBuffer(db::TRecordBuffer& buffer) override;
    // The framework's record size is 16-bit; a row of wide text columns can
    // be larger, so buffers are sized and copied by RecordBufferSize, and
    // GetRecordSize saturates.
    std::uint16_t GetRecordSize() override;
    db::TGetResult GetRecord(db::TRecordBuffer buffer, db::TGetMode mode, bool doCheck) override;
    void InternalOpen() override;
    void InternalClose() override;
    bool IsCursorOpen() override { return FIsOpen; }
    void InternalInitFieldDefs() override;
    void InternalFirst() override { FCursor = -1; }
    void InternalLast() override { FCursor = RowCount(); }
    void InternalSetToRecord(db::TRecordBuffer buffer) override;
    void InternalGotoBookmark(const db::TBookmark& bookmark) override;
    int GetRecNo() override;
    int GetRecordCount() override;
    bool GetCanModify() override { return !FReadOnly; }
    void InternalInitRecord(db::TRecordBuffer buffer) override;
    void InternalPost() override;
    void InternalAddRecord(db::TRecordBuffer buffer, bool append) override;
    void InternalDelete() override;
    void GetBookmarkData(db::TRecordBuffer buffer, std::uint8_t* data) override;
    void SetBookmarkData(db::TRecordBuffer buffer, const std::uint8_t* data) override;
    db::TBookmarkFlag GetBookmarkFlag(db::TRecordBuffer buffer) override;
    void SetBookmarkFlag(db::TRecordBuffer buffer, db::TBookmarkFlag flag) override;
    void ClearCalcFields(db::TRecordBuffer buffer) override;

private:
    friend class TSqlBlobStream;
    friend class TResultLoader;

    struct TRow {
        std::int32_t Id;
        std::string Data;
    };
    enum class TSlotKind : std::uint8_t { Fixed, Text8, Text16, Blob };
    // Where a result column's value lives in a record buffer.
    struct TSlot {
        db::TField* Field = nullptr; // nullptr: the column has no field
        TSlotKind Kind = TSlotKind::Fixed;
        int Offset = 0;
        int Size = 0; // bytes after the indicator
    };
    using TBlobs = std::vector<std::string>; // per column

    int RowCount() const { return static_cast<int>(FRows.size()); }
    std::size_t RecordBufferSize() const;
    TSqlValues ParamValues() const;
    void BuildFieldDefs(const TSqlColumns& columns);
    void LayoutSlots();
    void AddFetchedRow(const TSqlValues& values);
    // Reads and writes a row in its packed form.
    void Unpack(const std::string& data, db::TRecordBuffer buffer);
    std::string Pack(db::TRecordBuffer buffer);
    int IndexOfBookmark(const db::TBookmark& bookmark) const;
    db::TRecordBuffer StateBuffer();
    std::uint8_t* Slot(const db::TField* field);
    TBlobs& BlobsOf(db::TRecordBuffer buffer) { return FBuffers.at(buffer).Blobs; }
    // Copies a record image with its blobs.
    void CopyBuffer(db::TRecordBuffer from, db::TRecordBuffer to);
    void FreeScratchBuffers();

    // Writing back.
    void ResolveTarget();
    // Values of the given fields in the record image `buffer`.
    TSqlValues ValuesIn(db::TRecordBuffer buffer, const std::vector<const TSlot*>& slots);
    std::string KeyCondition(db::TRecordBuffer original, TSqlValues& params);
    std::string Assignments(const std::vector<const TSlot*>& slots, TSqlValues& params) const;
    std::string ReturningList() const;
    // Runs one write with RETURNING; the returned row overwrites the
    // updatable columns of `buffer`, the record at position `row`. Raises
    // unless exactly one row changed.
    void RunWrite(const std::string& sql, const TSqlValues& params, db::TRecordBuffer buffer, int row, bool returns);
    bool ValuesDiffer(const TSlot& slot, db::TRecordBuffer a, db::TRecordBuffer b);

    TSqlConnection* FConnection = nullptr;
    std::string FSQL;
    std::vector<rtl::Variant> FParams;
    std::string FUpdateTable;
    std::string FKeyFields;
    bool FReadOnly = false;

    TSqlColumns FColumns;
    std::vector<TSlot> FSlots;   // per result column
    int FDataSize = 0;
    std::vector<TRow> FRows;
    std::int32_t FNextId = 1;
    int FCursor = -1;
    bool FIsOpen = false;
    struct TBuffer {
        std::unique_ptr<std::uint8_t[]> Memory;
        TBlobs Blobs;
    };
    std::map<const std::uint8_t*, TBuffer> FBuffers; // every record buffer
    // Buffers of the dataset's own: a fetched row is built in FRowScratch, a
    // row's stored values are read from FOriginal, a write's returned values
    // are put together in FWriteScratch.
    db::TRecordBuffer FRowScratch = nullptr;
    db::TRecordBuffer FOriginal = nullptr;
    db::TRecordBuffer FWriteScratch = nullptr;
    // Set while values from the database are written into it through the
    // field objects (no state checks, validation or notifications).
    db::TRecordBuffer FFillBuffer = nullptr;
    // A record image field reads address instead of the state's buffer.
    db::TRecordBuffer FReadBuffer = nullptr;

    // Resolved at the first write.
    bool FTargetResolved = false;
    TSqlTable FTarget;
    std::vector<const TSlot*> FKeySlots;
    std::vector<const TSlot*> FWritableSlots; // columns of the target table
};

} // namespace lark::sql
