// The native binary format: blocks with checksums, definitions, columns and
// records in batches.

#include "engine/io/formats/BinaryFormat.h"

#include "engine/core/MemTable.h"
#include "engine/io/formats/ByteCoding.h"
#include "engine/io/formats/FieldValues.h"
#include "engine/qelMemResEng.h"
#include "platform/rtl/ScopeGuard.h"
#include "platform/rtl/StringList.h"

#include <zlib.h>

#include <algorithm>

namespace lark::engine {

using namespace db;

namespace {

// The six bytes that open a file are these four and a 16-bit version. ReadDefinitions refuses
// input that does not start with them as not recognized, or as truncated when it is empty.
constexpr char kMagic[4] = {'L', 'K', 'T', 'B'};
constexpr char kFieldDefsTag = 'D';
constexpr char kIndexDefsTag = 'I';
constexpr char kColumnsTag = 'C';
constexpr char kRecordsTag = 'R';
constexpr char kEndTag = 'E';
// A save flushes a records block when it reaches this many records. ReadRecordBlock refuses a
// block that claims more.
constexpr int kRecordsPerBlock = 4096;
// More fields than a table file may define (beyond what databases allow for
// one table).
constexpr int kMaxFields = 4096;
// Bits of the column block's first byte. A save sets both or neither. ReadColumns refuses any
// other bit, and refuses versions without status, because version records are written after a
// status byte.
constexpr std::uint8_t kStatusFlag = 0x01;
constexpr std::uint8_t kVersionsFlag = 0x02;
// CheckedType accepts only type bytes up to this one.
constexpr std::uint8_t kLastFieldType = ftSingle;

// Raises SFormatDamaged, naming the part of the input that was wrong.
[[noreturn]] void RaiseDamaged(const std::string& What)
{
    throw EMemTableError(rtl::Format(SFormatDamaged, What));
}

// zlib's CRC-32 over the five head bytes (tag, then the length low byte first), followed by the
// payload. A block whose tag or length byte was altered therefore fails the check even when its
// payload is intact. WriteBlock and ReadBlock both call this.
std::uint32_t BlockChecksum(char Tag, std::uint32_t Length, const std::vector<std::uint8_t>& Payload)
{
    std::uint8_t head[5] = {static_cast<std::uint8_t>(Tag), static_cast<std::uint8_t>(Length),
                            static_cast<std::uint8_t>(Length >> 8), static_cast<std::uint8_t>(Length >> 16),
                            static_cast<std::uint8_t>(Length >> 24)};
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, head, sizeof head);
    // An empty payload adds nothing, so the end block's checksum covers its head only.
    if (!Payload.empty())
        crc = crc32(crc, Payload.data(), static_cast<uInt>(Payload.size()));
    return static_cast<std::uint32_t>(crc);
}

// ADT and array fields carry no value of their own. Their columns have HasValues false, and only
// the fields inside them carry bytes per record.
bool IsGroupType(TFieldType Type)
{
    return Type == ftADT || Type == ftArray;
}

// Refuses a type byte above kLastFieldType before the cast, so the enum never holds a value the
// switches do not know.
TFieldType CheckedType(std::uint8_t Value)
{
    if (Value > kLastFieldType)
        RaiseDamaged("field type");
    return static_cast<TFieldType>(Value);
}

// The encoding is chosen by ValueKindOf and must match ReadValue case for case. Integers go as
// 64-bit, floats and date-times as 64-bit floats, currency as its scaled integer, booleans as one
// byte. Texts go through Str, which ReadValue reads back as a 32-bit length followed by the bytes.
void WriteValue(TqelByteWriter& Out, TField& Field)
{
    switch (ValueKindOf(Field.DataType())) {
    case TqelValueKind::Integer:
        Out.I64(Field.AsLargeInt());
        break;
    case TqelValueKind::Float:
        Out.F64(Field.AsFloat());
        break;
    case TqelValueKind::Currency:
        Out.I64(Field.AsCurrency().Scaled);
        break;
    case TqelValueKind::Boolean:
        Out.U8(Field.AsBoolean() ? 1 : 0);
        break;
    case TqelValueKind::DateTime:
        Out.F64(Field.AsDateTime());
        break;
    case TqelValueKind::Text:
        Out.Str(Field.AsString());
        break;
    case TqelValueKind::Decimal:
        // Decimals go as text, so no precision is lost to a float. ReadValue hands that text to
        // LoadDecimal.
        Out.Str(DecimalText(Field));
        break;
    case TqelValueKind::WideText: {
        const std::u16string text = Field.AsWideString();
        // The count is in UTF-16 units, not bytes. For example, u"abc" writes 3, then six bytes.
        Out.U32(static_cast<std::uint32_t>(text.size()));
        for (char16_t unit : text)
            Out.U16(static_cast<std::uint16_t>(unit));
        break;
    }
    case TqelValueKind::Bytes:
    case TqelValueKind::Blob: {
        const std::vector<std::uint8_t> bytes = Field.AsBytes();
        Out.U32(static_cast<std::uint32_t>(bytes.size()));
        Out.Raw(bytes.data(), bytes.size());
        break;
    }
    case TqelValueKind::TimeStamp: {
        const TSQLTimeStamp stamp = Field.AsSQLTimeStamp();
        // The year is written as its 16-bit pattern. ReadValue casts it back to a signed 16-bit
        // value, so a negative year comes back unchanged.
        Out.U16(static_cast<std::uint16_t>(stamp.Year));
        for (std::uint16_t part : {stamp.Month, stamp.Day, stamp.Hour, stamp.Minute, stamp.Second})
            Out.U16(part);
        Out.U32(stamp.Fractions);
        break;
    }
    // WriteRecords only asks for value-bearing columns, so nothing needs writing here.
    case TqelValueKind::None:
        break;
    }
}

// The 'D' payload of the definitions.
std::vector<std::uint8_t> FieldDefsPayload(TFieldDefs& Defs)
{
    // Depth first without recursion: each entry names its parent's position.
    struct TPending {
        // The definition, and the output position of its parent entry (-1 for a top-level
        // definition).
        TFieldDef* Def;
        std::int32_t Parent;
    };
    std::vector<TPending> pending;
    // Pushed in reverse so that pop_back yields them in order. For top-level A (children A1, A2)
    // and B, the output is A(-1), A1(0), A2(0), B(-1). Every parent therefore comes before its
    // children, which ReadFieldDefs requires.
    for (int i = Defs.Count() - 1; i >= 0; --i)
        pending.push_back({Defs.Items(i), -1});
    std::uint32_t count = 0;
    TqelByteWriter body;
    while (!pending.empty()) {
        const TPending entry = pending.back();
        pending.pop_back();
        const TFieldDef& def = *entry.Def;
        body.Str(def.Name());
        body.I32(entry.Parent);
        body.U8(def.DataType());
        body.I32(def.Size());
        body.I32(def.Precision());
        // The attributes travel as the low eight bits of ToBits. ReadFieldDefs turns them back
        // with FromBits.
        body.U8(static_cast<std::uint8_t>(def.Attributes().ToBits()));
        body.U8(def.InternalCalcField() ? 1 : 0);
        // The position this entry takes in the output, which its children record as their parent.
        const auto self = static_cast<std::int32_t>(count++);
        if (def.HasChildDefs())
            for (int c = entry.Def->ChildDefs().Count() - 1; c >= 0; --c)
                pending.push_back({entry.Def->ChildDefs().Items(c), self});
    }
    // The count is known only after the walk, so the body is built first and copied in behind it.
    TqelByteWriter defs;
    defs.U32(count);
    defs.Raw(body.Bytes().data(), body.Bytes().size());
    return std::move(defs.Bytes());
}

// The 'I' payload of the index definitions.
std::vector<std::uint8_t> IndexDefsPayload(TIndexDefs& Defs)
{
    // Count, then per index: name, fields, an options byte, descending fields and case-insensitive
    // fields. ReadIndexDefs reads them back in exactly this order.
    TqelByteWriter indexes;
    indexes.U32(static_cast<std::uint32_t>(Defs.Count()));
    for (int i = 0; i < Defs.Count(); ++i) {
        const TIndexDef& def = *Defs.Items(i);
        indexes.Str(def.Name());
        indexes.Str(def.Fields());
        indexes.U8(static_cast<std::uint8_t>(def.Options().ToBits()));
        indexes.Str(def.DescFields());
        indexes.Str(def.CaseInsFields());
    }
    return std::move(indexes.Bytes());
}

// True when the store holds no records, or only deleted ones. ReadDefinitions allows an open table
// to take the input's layout only then.
bool StoreIsEmpty(TqelCustomMemTable& Table)
{
    return Table.Common()->RecordCount() == Table.Common()->DeletedRecordCount();
}

} // namespace

// Three writes: head, payload, checksum. The payload write is skipped when it is empty, so the end
// block is nine bytes: its tag, a zero length and the CRC.
void TqelBinaryFormat::WriteBlock(char Tag, const std::vector<std::uint8_t>& Payload)
{
    TqelByteWriter head;
    head.U8(static_cast<std::uint8_t>(Tag));
    head.U32(static_cast<std::uint32_t>(Payload.size()));
    TqelByteWriter tail;
    tail.U32(BlockChecksum(Tag, static_cast<std::uint32_t>(Payload.size()), Payload));
    FWorkStream->WriteBuffer(head.Bytes().data(), static_cast<std::int64_t>(head.Bytes().size()));
    if (!Payload.empty())
        FWorkStream->WriteBuffer(Payload.data(), static_cast<std::int64_t>(Payload.size()));
    FWorkStream->WriteBuffer(tail.Bytes().data(), static_cast<std::int64_t>(tail.Bytes().size()));
}

// ---- Saving ------------------------------------------------------------------------------

void TqelBinaryFormat::WriteDefinitions(TqelCustomMemTable& Table)
{
    // Exactly six bytes; ReadDefinitions reads this header as one piece.
    TqelByteWriter header;
    header.Raw(kMagic, sizeof kMagic);
    header.U16(kVersion);
    FWorkStream->WriteBuffer(header.Bytes().data(), static_cast<std::int64_t>(header.Bytes().size()));

    // Without a D block a load keeps the table's own definitions. Only a closed table, or an empty
    // one relaid out, reads them.
    if (sfDef().Contains(sfSaveDef))
        WriteBlock(kFieldDefsTag, FieldDefsPayload(Table.FieldDefs()));
    if (sfIndexDef().Contains(sfSaveIndexDef))
        WriteBlock(kIndexDefsTag, IndexDefsPayload(Table.IndexDefs()));
    // The columns are rebuilt on each save from the fields the base class selected.
    FColumns.clear();
    std::vector<int> selected;
    // Only fields that hold a value kind, or are ADT or array fields, are kept. SaveFields is then
    // cleared to -1 and refilled for those, so afterwards it names exactly the fields the file
    // holds.
    for (int index : SaveFields)
        if (TField* field = TableField(Table, index))
            if (ValueKindOf(field->DataType()) != TqelValueKind::None || IsGroupType(field->DataType()))
                selected.push_back(index);
    SaveFields.assign(SaveFields.size(), -1);
    for (int index : selected) {
        SaveFields[static_cast<std::size_t>(index)] = index;
        AddSaveColumns(Table, *Table.Fields()[index]);
    }
    // With deltas each record carries its update status and its older versions, and the column
    // flags say so.
    const bool deltas = sfDeltas().Contains(sfSaveDeltas);
    TqelByteWriter columns;
    columns.U8(deltas ? kStatusFlag | kVersionsFlag : 0);
    columns.U32(static_cast<std::uint32_t>(FColumns.size()));
    for (const TColumn& column : FColumns) {
        columns.Str(column.Name);
        columns.U8(column.Type);
        columns.I32(column.Size);
        columns.U8(column.Kind);
        // The position of the owning top-level column, or -1.
        columns.I32(column.Top);
    }
    WriteBlock(kColumnsTag, columns.Bytes());
}

// A column for the field and, for an ADT or array field, one for every field
// inside it (parents before their children).
void TqelBinaryFormat::AddSaveColumns(TqelCustomMemTable& Table, TField& Field)
{
    // The position the field's own column takes. Its inner columns name this position as their
    // owner.
    const auto top = static_cast<std::int32_t>(FColumns.size());
    auto add = [&](TField& field, std::int32_t owner) {
        TColumn column;
        column.Name = field.FullName();
        column.Type = field.DataType();
        column.Size = field.Size();
        // The field kind is written only with sfSaveFieldKind; otherwise every column claims
        // fkData.
        column.Kind = sfFieldKind().Contains(sfSaveFieldKind) ? field.FieldKind() : fkData;
        column.Top = owner;
        column.HasValues = !IsGroupType(field.DataType());
        column.Field = &field;
        FColumns.push_back(std::move(column));
    };
    add(Field, -1);
    if (!IsGroupType(Field.DataType()))
        return;
    // Climbs each field of the table to its outermost parent and adds every inner field of Field,
    // at any depth, with the top column as owner. Deeper nesting is flattened to one level,
    // matching ReadColumns, which refuses an owner that has an owner itself.
    for (TField* inner : Table.FieldList()) {
        TField* ancestor = inner->ParentField();
        while (ancestor != nullptr && ancestor->ParentField() != nullptr)
            ancestor = ancestor->ParentField();
        if (ancestor == &Field &&
            (ValueKindOf(inner->DataType()) != TqelValueKind::None || IsGroupType(inner->DataType())))
            add(*inner, top);
    }
}

void TqelBinaryFormat::WriteRecords(TqelCustomMemTable& Table)
{
    // Fields of the value-bearing columns in column order. This is the order ReadValues reads, as
    // it skips the same ADT and array columns.
    std::vector<TField*> fields;
    for (const TColumn& column : FColumns)
        if (column.HasValues)
            fields.push_back(column.Field);
    const bool deltas = sfDeltas().Contains(sfSaveDeltas);
    TqelByteWriter batch;
    std::uint32_t inBatch = 0;
    // Each batch starts with four placeholder bytes (written at the first record). Flush
    // overwrites them with the record count, low byte first; for example, 4096 gives 00 10 00 00.
    // It then writes the block and starts an empty batch.
    auto flush = [&] {
        std::vector<std::uint8_t>& bytes = batch.Bytes();
        for (int i = 0; i < 4; ++i)
            bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(inBatch >> (8 * i));
        WriteBlock(kRecordsTag, bytes);
        batch.Clear();
        inBatch = 0;
    };
    // Per field, a presence byte: 0 for null, or 1 followed by the value. OnSaveField fires only
    // for the record itself, not for its older versions.
    auto writeValues = [&](bool events) {
        for (TField* field : fields) {
            if (events && Table.OnSaveField && !Table.EventsDisabled())
                Table.OnSaveField(&Table, field->FieldNo(), field);
            if (field->IsNull()) {
                batch.U8(0);
                continue;
            }
            batch.U8(1);
            WriteValue(batch, *field);
        }
    };
    ForEachRecordToSave(
        Table,
        [&](const TqelRecord& record) {
            if (inBatch == 0)
                batch.U32(0);
            if (deltas)
                batch.U8(record.UpdateStatus);
            writeValues(true);
            if (deltas) {
                // The number of older versions, then each one as a status byte and its values,
                // newest first along PrevRecordVersion.
                std::uint32_t count = 0;
                for (const TqelRecord* version = record.PrevRecordVersion; version != nullptr;
                     version = version->PrevRecordVersion)
                    ++count;
                batch.U32(count);
                // Points the table's fields at each version in turn through the override buffer.
                // The scope guard puts the previous override back even when writing throws.
                TqelRecord* const current = Table.OverrideActiveRecordBuffer();
                rtl::ScopeExit back([&] { Table.SetOverrideActiveRecordBuffer(current); });
                for (TqelRecord* version = record.PrevRecordVersion; version != nullptr;
                     version = version->PrevRecordVersion) {
                    batch.U8(version->UpdateStatus);
                    Table.SetOverrideActiveRecordBuffer(version);
                    writeValues(false);
                }
            }
            // A full batch goes out at once. The partial one is flushed after the walk, so a table
            // with no records to save writes no R block at all.
            if (++inBatch == kRecordsPerBlock)
                flush();
        },
        deltas);
    if (inBatch > 0)
        flush();
    // The end block marks a complete file; ReadRecords reports truncation when it never comes.
    WriteBlock(kEndTag, {});
}

// ---- Loading -----------------------------------------------------------------------------

bool TqelBinaryFormat::ReadBlock(char& Tag, std::vector<std::uint8_t>& Payload)
{
    // False only when not one byte of a head is left. A partial head is truncation.
    std::uint8_t head[5];
    const std::int64_t got = FWorkStream->Read(head, sizeof head);
    if (got == 0)
        return false;
    if (got != static_cast<std::int64_t>(sizeof head))
        throw EMemTableError(std::string(SFormatTruncated));
    Tag = static_cast<char>(head[0]);
    const std::uint32_t length = static_cast<std::uint32_t>(head[1]) | (static_cast<std::uint32_t>(head[2]) << 8) |
                                 (static_cast<std::uint32_t>(head[3]) << 16) |
                                 (static_cast<std::uint32_t>(head[4]) << 24);
    // Checked before resizing, so a damaged length cannot make the reader allocate more than the
    // stream holds. The 4 covers the checksum. For example, a length of 100 with 50 bytes left is
    // refused.
    if (static_cast<std::int64_t>(length) + 4 > FWorkStream->Size() - FWorkStream->Position())
        throw EMemTableError(std::string(SFormatTruncated));
    Payload.resize(length);
    FWorkStream->ReadBuffer(Payload.data(), length);
    std::uint8_t stored[4];
    FWorkStream->ReadBuffer(stored, sizeof stored);
    const std::uint32_t checksum = static_cast<std::uint32_t>(stored[0]) | (static_cast<std::uint32_t>(stored[1]) << 8) |
                                   (static_cast<std::uint32_t>(stored[2]) << 16) |
                                   (static_cast<std::uint32_t>(stored[3]) << 24);
    // Any altered byte in tag, length or payload lands here.
    if (checksum != BlockChecksum(Tag, length, Payload))
        throw EMemTableError(std::string(SFormatChecksum));
    return true;
}

void TqelBinaryFormat::ReadDefinitions(TqelCustomMemTable& Table)
{
    // Resets what a previous load may have left behind.
    FColumns.clear();
    FHavePending = false;
    FRecordNumber = 0;
    std::uint8_t header[6];
    const std::int64_t got = FWorkStream->Read(header, sizeof header);
    // Fewer than four bytes, or a wrong magic, fails. Empty input counts as truncated, anything
    // else as not recognized.
    if (got < static_cast<std::int64_t>(sizeof kMagic) || std::memcmp(header, kMagic, sizeof kMagic) != 0)
        throw EMemTableError(std::string(got == 0 ? SFormatTruncated : SFormatNotRecognized));
    if (got != static_cast<std::int64_t>(sizeof header))
        throw EMemTableError(std::string(SFormatTruncated));
    // The version, low byte first. Version 1 columns carry no owner (see ReadColumns); 0 and
    // anything newer than kVersion are refused.
    const int version = header[4] | (header[5] << 8);
    if (version > kVersion)
        throw EMemTableError(rtl::Format(SFormatNewerVersion, version, static_cast<int>(kVersion)));
    if (version == 0)
        RaiseDamaged("version");

    // A closed table with sfLoadDef takes the input's definitions. An open one may do so only with
    // sfAutoLayoutDef and an empty store, and then only when the input's D payload differs byte
    // for byte from what its own definitions would write.
    bool takeDefinitions = !Table.Active() && sfDef().Contains(sfLoadDef);
    const bool relayout = Table.Active() && sfDef().Contains(sfLoadDef) && sfDef().Contains(sfAutoLayoutDef) &&
                          StoreIsEmpty(Table);
    char tag = 0;
    std::vector<std::uint8_t> payload;
    for (;;) {
        if (!ReadBlock(tag, payload))
            throw EMemTableError(std::string(SFormatTruncated));
        if (tag == kFieldDefsTag) {
            if (!takeDefinitions && relayout && payload != FieldDefsPayload(Table.FieldDefs())) {
                // An empty open table takes the input's layout; a failing
                // load gives it its own back.
                FOwnFieldDefs = FieldDefsPayload(Table.FieldDefs());
                FOwnIndexDefs = IndexDefsPayload(Table.IndexDefs());
                FRelaidOut = true;
                Table.Close();
                takeDefinitions = true;
            }
            if (takeDefinitions)
                ReadFieldDefs(Table, payload);
        } else if (tag == kIndexDefsTag) {
            if (takeDefinitions && sfIndexDef().Contains(sfLoadIndexDef))
                ReadIndexDefs(Table, payload);
        } else if (tag == kColumnsTag) {
            ReadColumns(payload, version);
        } else if (tag == kRecordsTag || tag == kEndTag) {
            FHavePending = true;
            FPendingTag = tag;
            FPendingPayload = std::move(payload);
            break;
        } else {
            RaiseDamaged("block tag");
        }
    }
    // Opens a table that was closed, or closed for the relayout, with whatever definitions it now
    // holds.
    if (!Table.Active())
        Table.Open();
}

// Marks a layout for restoring only when the base load throws after a relayout. FinishLoad, which
// runs after a failed load too, then restores it after the base class has taken the loaded records
// out.
void TqelBinaryFormat::RunLoad(TqelCustomMemTable& Table)
{
    FRelaidOut = false;
    FRestoreLayout = false;
    try {
        TqelCustomStreamFormat::RunLoad(Table);
    } catch (...) {
        FRestoreLayout = FRelaidOut;
        throw;
    }
}

// A failed load has taken its records out by now; a table it laid out again
// gets its own definitions back.
void TqelBinaryFormat::FinishLoad(TqelCustomMemTable& Table)
{
    // When the finish step itself throws, a relaid-out table gets its own layout back whether or
    // not the load succeeded.
    try {
        TqelCustomStreamFormat::FinishLoad(Table);
    } catch (...) {
        if (FRelaidOut)
            RestoreOwnLayout(Table);
        throw;
    }
    if (FRestoreLayout)
        RestoreOwnLayout(Table);
}

// Clears both marks first, so the layout is restored at most once. It then reopens the table with
// its saved field and index definitions.
void TqelBinaryFormat::RestoreOwnLayout(TqelCustomMemTable& Table)
{
    FRelaidOut = false;
    FRestoreLayout = false;
    Table.Close();
    ReadFieldDefs(Table, FOwnFieldDefs);
    ReadIndexDefs(Table, FOwnIndexDefs);
    Table.Open();
}

// Replaces the table's field definitions. Each entry must name an earlier entry or -1 as its
// parent, which is the depth-first order FieldDefsPayload writes.
void TqelBinaryFormat::ReadFieldDefs(TqelCustomMemTable& Table, const std::vector<std::uint8_t>& Payload)
{
    TqelByteReader in(Payload.data(), Payload.size());
    const std::uint32_t count = in.U32();
    Table.FieldDefs().Clear();
    std::vector<TFieldDef*> defs;
    // Fields each definition stands for (an array's element definitions
    // once per element), so that a few bytes cannot define a huge table.
    std::vector<std::int64_t> copies;
    // Counts the fields the definitions expand to. For example, an array of size 10 holding an ADT
    // with 3 children counts 10 + 10 + 3×10 = 50 against kMaxFields.
    std::int64_t fields = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string name = in.Str();
        const std::int32_t parent = in.I32();
        const TFieldType type = CheckedType(in.U8());
        const std::int32_t size = in.I32();
        const std::int32_t precision = in.I32();
        const std::uint8_t attributes = in.U8();
        const bool internalCalc = in.U8() != 0;
        if (parent < -1 || parent >= static_cast<std::int32_t>(defs.size()))
            RaiseDamaged("field definition parent");
        std::int64_t each = 1;
        if (parent >= 0) {
            const TFieldDef& owner = *defs[static_cast<std::size_t>(parent)];
            each = copies[static_cast<std::size_t>(parent)] *
                   (owner.DataType() == ftArray ? std::max(owner.Size(), 1) : 1);
        }
        // The addition is skipped once one entry alone is too many. With each at most 4096 and
        // size a 32-bit value, the product stays within 64 bits.
        if (each <= kMaxFields)
            fields += each * (type == ftArray ? std::max<std::int64_t>(size, 1) : 1);
        if (each > kMaxFields || fields > kMaxFields)
            throw EMemTableError(rtl::Format(SFormatTooManyFields, kMaxFields));
        copies.push_back(each);
        TFieldDefs& owner =
            parent < 0 ? Table.FieldDefs() : defs[static_cast<std::size_t>(parent)]->ChildDefs();
        TFieldDef* def = owner.AddFieldDef();
        def->SetName(name);
        def->SetDataType(type);
        def->SetSize(size);
        def->SetPrecision(precision);
        def->SetAttributes(TFieldAttributes::FromBits(attributes));
        def->SetInternalCalcField(internalCalc);
        defs.push_back(def);
    }
    // Trailing bytes in the payload mean a damaged block.
    if (!in.AtEnd())
        RaiseDamaged("field definitions");
}

// Replaces the table's index definitions, reading what IndexDefsPayload writes.
void TqelBinaryFormat::ReadIndexDefs(TqelCustomMemTable& Table, const std::vector<std::uint8_t>& Payload)
{
    TqelByteReader in(Payload.data(), Payload.size());
    const std::uint32_t count = in.U32();
    Table.IndexDefs().Clear();
    for (std::uint32_t i = 0; i < count; ++i) {
        TIndexDef* def = Table.IndexDefs().AddIndexDef();
        def->SetName(in.Str());
        def->SetFields(in.Str());
        def->SetOptions(TIndexOptions::FromBits(in.U8()));
        def->SetDescFields(in.Str());
        def->SetCaseInsFields(in.Str());
    }
    if (!in.AtEnd())
        RaiseDamaged("index definitions");
}

// Owners must be earlier columns that are top-level themselves, so a file never nests deeper than
// AddSaveColumns writes. A value-bearing column must have a value kind.
void TqelBinaryFormat::ReadColumns(const std::vector<std::uint8_t>& Payload, int Version)
{
    TqelByteReader in(Payload.data(), Payload.size());
    const std::uint8_t flags = in.U8();
    if ((flags & ~(kStatusFlag | kVersionsFlag)) != 0 || ((flags & kVersionsFlag) != 0 && (flags & kStatusFlag) == 0))
        RaiseDamaged("column flags");
    FColumnsHaveStatus = (flags & kStatusFlag) != 0;
    FColumnsHaveVersions = (flags & kVersionsFlag) != 0;
    const std::uint32_t count = in.U32();
    FColumns.clear();
    FTopColumns.clear();
    for (std::uint32_t i = 0; i < count; ++i) {
        TColumn column;
        column.Name = in.Str();
        column.Type = CheckedType(in.U8());
        column.Size = in.I32();
        const std::uint8_t kind = in.U8();
        if (kind > fkAggregate)
            RaiseDamaged("field kind");
        column.Kind = static_cast<TFieldKind>(kind);
        // Version 1 columns have no owner field; all of them are top-level.
        column.Top = Version >= 2 ? in.I32() : -1;
        if (column.Top < -1 || column.Top >= static_cast<std::int32_t>(i) ||
            (column.Top >= 0 && FColumns[static_cast<std::size_t>(column.Top)].Top != -1))
            RaiseDamaged("column owner");
        column.HasValues = !IsGroupType(column.Type);
        column.Value = ValueKindOf(column.Type);
        if (column.HasValues && column.Value == TqelValueKind::None)
            RaiseDamaged("column type");
        if (column.Top < 0)
            FTopColumns.push_back(static_cast<int>(i));
        FColumns.push_back(std::move(column));
    }
    if (!in.AtEnd())
        RaiseDamaged("columns");
}

// Outside situation 0 the ids are the top-level column names in file order, so LoadFields[k]
// matches FTopColumns[k] in LoadTargets.
void TqelBinaryFormat::ListLoadFieldIds(TqelCustomMemTable& Table, rtl::TStringList& Ids, int Situation)
{
    if (Situation == 0) {
        TqelCustomStreamFormat::ListLoadFieldIds(Table, Ids, Situation);
        return;
    }
    Ids.Clear();
    for (int column : FTopColumns)
        Ids.Add(FColumns[static_cast<std::size_t>(column)].Name);
}

// With sfLoadByFieldNo an id matches the table field at the same position, else the field of that
// name. FieldIndex is -1 when there is none.
void TqelBinaryFormat::MatchLoadField(TqelCustomMemTable& Table, const std::string& FieldId, int, int IdPosition,
                                      int& FieldIndex, int)
{
    if (sfDef().Contains(sfLoadByFieldNo)) {
        FieldIndex = IdPosition < Table.FieldCount() ? IdPosition : -1;
        return;
    }
    const TField* field = Table.FindField(FieldId);
    FieldIndex = field != nullptr ? field->Index() : -1;
}

// Starts from the block ReadDefinitions kept. It stops at the end block, or as soon as LoadLimit
// is reached, leaving later blocks unread. A stream that ends before E is truncated.
void TqelBinaryFormat::ReadRecords(TqelCustomMemTable& Table)
{
    char tag = FPendingTag;
    std::vector<std::uint8_t> payload = std::move(FPendingPayload);
    bool have = FHavePending;
    FHavePending = false;
    FLimitReached = false;
    for (;;) {
        if (!have)
            throw EMemTableError(std::string(SFormatTruncated));
        if (tag == kEndTag)
            return;
        if (tag != kRecordsTag)
            RaiseDamaged("block tag");
        ReadRecordBlock(Table, payload);
        if (FLimitReached)
            return;
        have = ReadBlock(tag, payload);
    }
}

// Per column, the table field to write, or null to read and drop the value. Top-level columns go
// through LoadFields. An inner column is matched by full name, and only when that field lies
// inside the field its top column landed in.
std::vector<TField*> TqelBinaryFormat::LoadTargets(TqelCustomMemTable& Table) const
{
    // A value lands only in a field that holds values of its own, and an
    // ADT or array column only in a field of that kind.
    auto fits = [](const TColumn& column, TField* field) {
        return field != nullptr && IsGroupType(field->DataType()) == !column.HasValues &&
               (!column.HasValues || ValueKindOf(field->DataType()) != TqelValueKind::None);
    };
    std::vector<TField*> targets(FColumns.size(), nullptr);
    for (std::size_t k = 0; k < FTopColumns.size() && k < LoadFields.size(); ++k) {
        const auto column = static_cast<std::size_t>(FTopColumns[k]);
        TField* field = TableField(Table, LoadFields[k]);
        if (fits(FColumns[column], field))
            targets[column] = field;
    }
    for (std::size_t j = 0; j < FColumns.size(); ++j) {
        const TColumn& column = FColumns[j];
        if (column.Top < 0 || targets[static_cast<std::size_t>(column.Top)] == nullptr)
            continue;
        TField* field = Table.FindField(column.Name);
        TField* top = field;
        while (top != nullptr && top->ParentField() != nullptr)
            top = top->ParentField();
        if (top == targets[static_cast<std::size_t>(column.Top)] && top != field && fits(column, field))
            targets[j] = field;
    }
    return targets;
}

void TqelBinaryFormat::ReadRecordBlock(TqelCustomMemTable& Table, const std::vector<std::uint8_t>& Payload)
{
    TqelByteReader in(Payload.data(), Payload.size());
    const std::uint32_t count = in.U32();
    // Every record takes at least a byte, and a block holds no more records
    // than a save puts in one: a few bytes cannot stand for millions of
    // records.
    std::size_t leastBytes = (FColumnsHaveStatus ? 1 : 0) + (FColumnsHaveVersions ? 4 : 0);
    for (const TColumn& column : FColumns)
        leastBytes += column.HasValues ? 1 : 0;
    if (count > static_cast<std::uint32_t>(kRecordsPerBlock) || count * std::max<std::size_t>(leastBytes, 1) > in.Remaining())
        RaiseDamaged("record count");
    // Update states are kept only with sfLoadDeltas and only when the file carries them.
    const bool keepStatus = sfDeltas().Contains(sfLoadDeltas) && FColumnsHaveStatus;
    const std::vector<TField*> targets = LoadTargets(Table);
    // All-null targets, used to read past values without writing them.
    const std::vector<TField*> none(FColumns.size(), nullptr);
    for (std::uint32_t r = 0; r < count; ++r) {
        // Counts every record read, across blocks and including dropped ones; the load-value
        // errors name the record by it.
        ++FRecordNumber;
        TUpdateStatus status = usUnmodified;
        if (FColumnsHaveStatus) {
            const std::uint8_t value = in.U8();
            if (value > usDeleted)
                RaiseDamaged("update status");
            status = static_cast<TUpdateStatus>(value);
        }
        // Its values and versions are still read, so that the reader stays on the next record.
        if (status == usDeleted && !keepStatus) {
            // Without its history a deleted record is no record at all.
            ReadValues(in, Table, nullptr, none, false);
            if (FColumnsHaveVersions)
                ReadVersions(in, Table, nullptr, none);
            continue;
        }
        // Fill reads the values into the new record. Older versions are hung on it only when
        // states are kept; otherwise they are read past.
        const bool added = AppendLoadedRecord(
            Table,
            [&](TqelRecord& record) {
                if (keepStatus)
                    record.UpdateStatus = status;
                ReadValues(in, Table, &record, targets, true);
                if (FColumnsHaveVersions)
                    ReadVersions(in, Table, keepStatus ? &record : nullptr, keepStatus ? targets : none);
            },
            keepStatus);
        // LoadLimit reached: the rest of the block stays unread, so the trailing-byte check is
        // skipped.
        if (!added) {
            FLimitReached = true;
            return;
        }
    }
    if (!in.AtEnd())
        RaiseDamaged("records");
}

// Per value column, a presence byte of 0 or 1, then the value when present. OnLoadField fires for
// each column that has a target, null or not, and never for versions.
void TqelBinaryFormat::ReadValues(TqelByteReader& In, TqelCustomMemTable& Table, TqelRecord* Record,
                                  const std::vector<TField*>& Targets, bool Events)
{
    const bool events = Events && Table.OnLoadField && !Table.EventsDisabled();
    for (std::size_t j = 0; j < FColumns.size(); ++j) {
        if (!FColumns[j].HasValues)
            continue;
        const std::uint8_t present = In.U8();
        if (present > 1)
            RaiseDamaged("null marker");
        if (present == 1)
            ReadValue(In, FColumns[j].Value, Table, Record, Targets[j]);
        if (events && Targets[j] != nullptr)
            Table.OnLoadField(&Table, Targets[j]->FieldNo(), Targets[j]);
    }
}

// The older versions of Record, newest first; each hangs at the end of the
// chain before its values are read, so that a failure frees it with the
// record. A nil Record reads past them.
void TqelBinaryFormat::ReadVersions(TqelByteReader& In, TqelCustomMemTable& Table, TqelRecord* Record,
                                    const std::vector<TField*>& Targets)
{
    // Every version takes at least its status byte, so a count above the bytes left cannot be
    // true.
    const std::uint32_t count = In.U32();
    if (count > In.Remaining())
        throw EMemTableError(std::string(SFormatTruncated));
    TqelCommon& common = *Table.Common();
    TqelRecord* const current = Table.OverrideActiveRecordBuffer();
    rtl::ScopeExit back([&] { Table.SetOverrideActiveRecordBuffer(current); });
    TqelRecord* last = Record;
    for (std::uint32_t v = 0; v < count; ++v) {
        const std::uint8_t status = In.U8();
        if (status > usDeleted)
            RaiseDamaged("update status");
        TqelRecord* version = nullptr;
        // Each version is allocated, marked mtrfStored and linked behind the previous one before
        // its values are read. A later failure therefore frees it with the record. The table's
        // fields then write into it through the override buffer.
        if (last != nullptr) {
            version = common._InternalAllocRecord();
            version->Flag |= mtrfStored;
            version->UpdateStatus = static_cast<TUpdateStatus>(status);
            version->TransactionLevel = common.TransactionLevel();
            last->Flag |= mtrfStored;
            last->PrevRecordVersion = version;
            last = version;
            Table.SetOverrideActiveRecordBuffer(version);
        }
        ReadValues(In, Table, version, Targets, false);
    }
}

// Reads each value in full, whatever the target, so the reader stays aligned. It writes only when
// a target is given, and a target is only given together with a record.
void TqelBinaryFormat::ReadValue(TqelByteReader& In, TqelValueKind Kind, TqelCustomMemTable& Table,
                                 TqelRecord* Record, TField* Target)
{
    switch (Kind) {
    case TqelValueKind::Integer: {
        const std::int64_t value = In.I64();
        if (Target != nullptr)
            Target->SetAsLargeInt(value);
        break;
    }
    case TqelValueKind::Float:
    case TqelValueKind::DateTime: {
        const double value = In.F64();
        if (Target != nullptr) {
            if (Kind == TqelValueKind::DateTime)
                Target->SetAsDateTime(value);
            else
                Target->SetAsFloat(value);
        }
        break;
    }
    case TqelValueKind::Currency: {
        const rtl::Currency value{In.I64()};
        if (Target != nullptr)
            Target->SetAsCurrency(value);
        break;
    }
    case TqelValueKind::Boolean: {
        const std::uint8_t value = In.U8();
        if (value > 1)
            RaiseDamaged("boolean");
        if (Target != nullptr)
            Target->SetAsBoolean(value != 0);
        break;
    }
    case TqelValueKind::Text:
    case TqelValueKind::Decimal: {
        const std::uint32_t size = In.U32();
        const std::uint8_t* text = In.Raw(size);
        if (Target != nullptr) {
            // One buffer is reused for every text read.
            FText.assign(reinterpret_cast<const char*>(text), size); // one buffer for every text read
            if (ValueKindOf(Target->DataType()) == TqelValueKind::Decimal)
                LoadDecimal(*Target, FText);
            else
                LoadText(*Target, FText, FRecordNumber, TruncateLongValues());
        }
        break;
    }
    case TqelValueKind::WideText: {
        const std::uint32_t units = In.U32();
        // Checked before allocating: each unit takes two bytes. For example, 10 bytes left allow
        // at most 5 units.
        if (units > In.Remaining() / 2)
            throw EMemTableError(std::string(SFormatTruncated));
        std::u16string value(units, u'\0');
        for (char16_t& unit : value)
            unit = static_cast<char16_t>(In.U16());
        if (Target != nullptr)
            LoadWideText(*Target, value, FRecordNumber, TruncateLongValues());
        break;
    }
    case TqelValueKind::Bytes:
    case TqelValueKind::Blob: {
        const std::uint32_t size = In.U32();
        const std::uint8_t* bytes = In.Raw(size);
        if (Target == nullptr)
            break;
        // Blob targets take the bytes into the record through SetBlobBytes. Other byte fields go
        // through LoadBytes, which refuses or cuts values longer than the field.
        if (ValueKindOf(Target->DataType()) == TqelValueKind::Blob)
            SetBlobBytes(Table, *Record, *Target, bytes, size);
        else
            LoadBytes(*Target, std::vector<std::uint8_t>(bytes, bytes + size), FRecordNumber, TruncateLongValues());
        break;
    }
    case TqelValueKind::TimeStamp: {
        TSQLTimeStamp stamp;
        stamp.Year = static_cast<std::int16_t>(In.U16());
        stamp.Month = In.U16();
        stamp.Day = In.U16();
        stamp.Hour = In.U16();
        stamp.Minute = In.U16();
        stamp.Second = In.U16();
        stamp.Fractions = In.U32();
        if (Target != nullptr)
            Target->SetAsSQLTimeStamp(stamp);
        break;
    }
    case TqelValueKind::None:
        // ReadColumns refuses value columns of no kind, so only damaged input reaches this case.
        RaiseDamaged("column type");
    }
}

// Compares against the bytes remaining instead of adding to the position, so a huge Count cannot
// wrap the sum.
void TqelByteReader::Need(std::size_t Count) const
{
    if (Count > FSize - FPos)
        throw EMemTableError(std::string(SFormatTruncated));
}

} // namespace lark::engine
