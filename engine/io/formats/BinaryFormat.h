#pragma once
// TqelBinaryFormat: the native byte layout of a table, fast and exact.
//
// File (all numbers little-endian):
//   OFFSET  SIZE  DESCRIPTION
//   0       4     magic "LKTB"
//   4       2     format version (2; 1 is read as well); a newer version is
//                 refused
//   6       ...   blocks, up to and including the end block
// Block:
//   1   tag: 'D' field definitions, 'I' index definitions, 'C' columns,
//       'R' records, 'E' end of the table
//   4   payload length N (u32)
//   N   payload
//   4   CRC-32 (zlib) of the tag, the length and the payload
// A text is a u32 byte count and UTF-8 bytes.
// 'D' (with sfSaveDef): u32 count, then depth first per definition: name,
//   parent (i32 position in this list, -1 at the top, always before the
//   child), type u8, size i32, precision i32, attribute bits u8,
//   internally calculated u8.
// 'I' (with sfSaveIndexDef): u32 count, per index: name, fields, option bits
//   u8, descending fields, case-insensitive fields.
// 'C' (always): flags u8 (0x01: records carry their update status, 0x02:
//   and their older versions; both written with sfSaveDeltas), u32 count,
//   per column: full field name, type u8, size i32, field kind u8 (fkData
//   unless sfSaveFieldKind), and (version 2) i32 the top-level column it
//   belongs to, -1 for a top-level one. An ADT or array field is a column
//   without values, followed by the columns of the fields inside it.
// 'R' (one per batch of records): u32 count, per record: with flag 0x01 its
//   update status u8; then per column with values a presence byte (0 null,
//   1 value) and the value: integers i64, floats and date-times f64,
//   currency i64 (x 10000), boolean u8, texts as text, exact decimals
//   (BCD) as text with a '.' whatever the locale ("-12.3400"), other
//   decimals as their text, wide texts u32 unit count and UTF-16 units, bytes and blobs u32 count and
//   bytes, time stamps i16 year, u16 month, day, hour, minute, second, u32
//   milliseconds; with flag 0x02 a u32 count of older versions, newest
//   first, each an update status u8 and the values as above.
// 'E': empty. A table without its end block is truncated.
//
// With sfSaveDeltas a save also writes, after the records of the table's
// view, the records deleted since the checkpoint that the view would show
// but for their state, and with sfSaveDontFilterDeltas every changed record
// that the view (a kept filter or range) leaves out.
// Loading into a closed table with sfLoadDef takes the file's definitions
// (and index definitions with sfLoadIndexDef) and opens it; so does an open
// table that holds no records, with sfLoadDef and sfAutoLayoutDef, when its
// definitions differ from the file's (a failing load gives it its own back).
// A table holding records keeps its layout. Fields are matched
// by name, or by position with sfLoadByFieldNo; the fields inside an ADT or
// array field by their full names. With sfLoadDeltas the records keep their
// update states and older versions (taking the loading table's transaction
// level), so that the table resolves the same changes as the one saved;
// without it they load as new records, and those saved as deleted are left
// out. Any damage (bad magic, checksum, length, value) raises EMemTableError
// and the load adds nothing; so does a text or bytes value longer than its
// field, unless TruncateLongValues is set.

#include "engine/io/StreamFormat.h"
#include "engine/io/formats/FieldValues.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lark::engine {

class TqelByteReader;

class TqelBinaryFormat : public TqelCustomStreamFormat {
public:
    using TqelCustomStreamFormat::TqelCustomStreamFormat;
    std::string ClassName() const override { return "TqelBinaryFormat"; }

    static constexpr std::uint16_t kVersion = 2;

protected:
    void WriteDefinitions(TqelCustomMemTable& Table) override;
    void WriteRecords(TqelCustomMemTable& Table) override;
    void ListLoadFieldIds(TqelCustomMemTable& Table, rtl::TStringList& Ids, int Situation) override;
    void MatchLoadField(TqelCustomMemTable& Table, const std::string& FieldId, int IdCount, int IdPosition,
                        int& FieldIndex, int Situation) override;
    void ReadDefinitions(TqelCustomMemTable& Table) override;
    void ReadRecords(TqelCustomMemTable& Table) override;
    void RunLoad(TqelCustomMemTable& Table) override;
    void FinishLoad(TqelCustomMemTable& Table) override;

private:
    struct TColumn {
        std::string Name;
        db::TFieldType Type = db::ftUnknown;
        std::int32_t Size = 0;
        db::TFieldKind Kind = db::fkData;
        std::int32_t Top = -1;        // the top-level column it belongs to
        bool HasValues = true;        // false for ADT and array columns
        TqelValueKind Value = TqelValueKind::None; // loading: how its values are stored
        db::TField* Field = nullptr;  // saving: the field written
    };
    void WriteBlock(char Tag, const std::vector<std::uint8_t>& Payload);
    void AddSaveColumns(TqelCustomMemTable& Table, db::TField& Field);
    // Reads the next block; false at the end of the stream. A damaged or
    // short block raises.
    bool ReadBlock(char& Tag, std::vector<std::uint8_t>& Payload);
    void ReadFieldDefs(TqelCustomMemTable& Table, const std::vector<std::uint8_t>& Payload);
    void ReadIndexDefs(TqelCustomMemTable& Table, const std::vector<std::uint8_t>& Payload);
    void RestoreOwnLayout(TqelCustomMemTable& Table);
    void ReadColumns(const std::vector<std::uint8_t>& Payload, int Version);
    // Per column, the table field that receives its values, or nil.
    std::vector<db::TField*> LoadTargets(TqelCustomMemTable& Table) const;
    void ReadRecordBlock(TqelCustomMemTable& Table, const std::vector<std::uint8_t>& Payload);
    void ReadValues(TqelByteReader& In, TqelCustomMemTable& Table, TqelRecord* Record,
                    const std::vector<db::TField*>& Targets, bool Events);
    void ReadValue(TqelByteReader& In, TqelValueKind Kind, TqelCustomMemTable& Table, TqelRecord* Record,
                   db::TField* Target);
    void ReadVersions(TqelByteReader& In, TqelCustomMemTable& Table, TqelRecord* Record,
                      const std::vector<db::TField*>& Targets);

    std::vector<TColumn> FColumns;
    std::vector<int> FTopColumns; // the columns LoadFields indexes
    bool FColumnsHaveStatus = false;
    bool FColumnsHaveVersions = false;
    bool FLimitReached = false;
    bool FHavePending = false;
    char FPendingTag = 0;
    std::vector<std::uint8_t> FPendingPayload;
    std::string FText;
    std::int64_t FRecordNumber = 0; // of the record being read, counting from 1
    // A load that laid an open table out again (sfAutoLayoutDef) keeps the
    // table's own definitions until it has succeeded.
    bool FRelaidOut = false;
    bool FRestoreLayout = false;
    std::vector<std::uint8_t> FOwnFieldDefs;
    std::vector<std::uint8_t> FOwnIndexDefs;
};

} // namespace lark::engine
