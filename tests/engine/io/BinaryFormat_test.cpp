// The native binary format: exact round trips, definitions taken by a closed
// table, and a clear error (adding nothing) for every damaged input.

#include "engine/io/formats/BinaryFormat.h"

#include "IoFixture.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace lark::engine::test {
namespace {

// Each test gets a fresh source table and format. The source is defined while closed, opened, and
// then filled with the records the tests read back: three records, with "Int" and "Str" among the
// fields.
class BinaryFormatTest : public ::testing::Test {
protected:
    // Fields are added before Open and records only after it, because the definitions are fixed
    // when the table opens.
    void SetUp() override
    {
        DefineEveryType(source);
        source.Open();
        FillEveryType(source);
    }

    // Saves the whole source through the shared format on every call. Changes made to the source
    // or format in between (limits, record events, flags) therefore show in the bytes. The bytes
    // are returned as a copy so tests can cut or alter them before loading.
    std::vector<std::uint8_t> Saved()
    {
        rtl::TMemoryStream stream;
        source.SaveToStreamViaFormat(stream, &format);
        return {stream.Memory(), stream.Memory() + stream.Size()};
    }

    // Static, so it can load into any table with any format. The bytes go into a new memory
    // stream, and the table reads that stream through the format.
    static void Load(TqelCustomMemTable& table, TqelCustomStreamFormat& format, const std::vector<std::uint8_t>& bytes)
    {
        rtl::TMemoryStream stream;
        stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
        table.LoadFromStreamViaFormat(stream, &format);
    }

    // The table every Saved call writes out.
    TqelMemTable source;
    // Used for both saving and loading. Tests change its flags between steps.
    TqelBinaryFormat format;
};

// The copy starts closed, so the load must create the field definitions from the file. Three
// records were read, and with no load limit set the load counts as complete.
TEST_F(BinaryFormatTest, ClosedTableTakesDefinitionsAndEveryValue)
{
    const std::vector<std::uint8_t> bytes = Saved();
    TqelMemTable copy;
    Load(copy, format, bytes);
    ASSERT_TRUE(copy.Active());
    EXPECT_EQ(copy.FieldDefs().Count(), source.FieldDefs().Count());
    ExpectSameRecords(source, copy);
    EXPECT_EQ(copy.LoadCount(), 3);
    EXPECT_TRUE(copy.LoadedCompletely());
}

// The target keeps its own field order and types; values are matched by field name. "Unknown" has
// no counterpart in the file, so it stays null. The text value carries non-ASCII letters, quotes,
// commas and a newline through the format unchanged.
TEST_F(BinaryFormatTest, OpenTableMatchesFieldsByNameInItsOwnOrder)
{
    const std::vector<std::uint8_t> bytes = Saved();
    TqelMemTable target;
    target.FieldDefs().Add("Int", db::ftLargeint);
    target.FieldDefs().Add("Str", db::ftString, 40);
    target.FieldDefs().Add("Unknown", db::ftInteger);
    target.Open();
    Load(target, format, bytes);
    ASSERT_EQ(target.RecordCount(), 3);
    target.First();
    EXPECT_EQ(target.FieldByName("Int")->AsLargeInt(), 2000000000);
    EXPECT_EQ(target.FieldByName("Str")->AsString(), "Grüße, \"quoted\", a,b\nline");
    EXPECT_TRUE(target.FieldByName("Unknown")->IsNull());
}

// Two records are appended out of key order under a unique index. The copy must get the index
// definition, including its options, not just the rows.
TEST_F(BinaryFormatTest, IndexDefinitionsTravelWithTheTable)
{
    TqelMemTable indexed;
    indexed.FieldDefs().Add("Key", db::ftInteger);
    auto* def = indexed.IndexDefs().AddIndexDef();
    def->SetName("ByKey");
    def->SetFields("Key");
    def->SetOptions(db::TIndexOptions{db::ixUnique});
    indexed.Open();
    indexed.AppendRecord({rtl::Variant(2)});
    indexed.AppendRecord({rtl::Variant(1)});
    rtl::TMemoryStream stream;
    indexed.SaveToStreamViaFormat(stream, &format);

    TqelMemTable copy;
    copy.LoadFromStreamViaFormat(stream, &format);
    ASSERT_EQ(copy.IndexDefs().Count(), 1);
    EXPECT_EQ(copy.IndexDefs().Items(0)->Fields(), "Key");
    EXPECT_TRUE(copy.IndexDefs().Items(0)->Options().Contains(db::ixUnique));
    EXPECT_EQ(copy.RecordCount(), 2);
}

// With sfAutoLayoutDef, an open table that holds no records takes the file's layout in place of
// its own two fields. The cases below show when it keeps its own layout instead.
TEST_F(BinaryFormatTest, AutoLayoutGivesAnEmptyOpenTableTheFileLayout)
{
    const std::vector<std::uint8_t> bytes = Saved();
    // Builds an open table with "Int", which the file also has, and "Own". The table optionally
    // holds one record of its own.
    auto openTable = [](TqelMemTable& table, bool withRecord) {
        table.FieldDefs().Add("Int", db::ftInteger);
        table.FieldDefs().Add("Own", db::ftString, 5);
        table.Open();
        if (withRecord)
            table.AppendRecord({rtl::Variant(1), rtl::Variant("mine")});
    };
    // Both flags are needed for the empty table to be relaid.
    format.SetsfDef({sfLoadDef, sfAutoLayoutDef});
    TqelMemTable empty;
    openTable(empty, false);
    Load(empty, format, bytes);
    EXPECT_EQ(empty.FieldDefs().Count(), source.FieldDefs().Count());
    ExpectSameRecords(source, empty);

    // One case: the table's starting content, the flags, how many bytes of the file to feed it,
    // and how many records must result.
    struct TCase {
        const char* What;
        bool WithRecord;
        TqelStreamFlagsDef Flags;
        std::size_t Length;
        int Records;
    };
    // With a record already held, the layout stays and 1 + 3 = 4 records result. Without the flag,
    // the layout stays and the 3 file records load. With input one byte short, the load throws,
    // and the table keeps its own layout with 0 records.
    for (const TCase& c : {TCase{"holding records", true, {sfLoadDef, sfAutoLayoutDef}, bytes.size(), 4},
                           TCase{"without the flag", false, {sfLoadDef}, bytes.size(), 3},
                           TCase{"failing load", false, {sfLoadDef, sfAutoLayoutDef}, bytes.size() - 1, 0}}) {
        // Set before the table is built, so each case loads with its own flags.
        format.SetsfDef(c.Flags);
        TqelMemTable own;
        openTable(own, c.WithRecord);
        // The first c.Length bytes of the file; only the last case is shorter than the whole file.
        const std::vector<std::uint8_t> input(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(c.Length));
        // Only the cut input is expected to throw.
        if (c.Length < bytes.size())
            EXPECT_THROW(Load(own, format, input), EMemTableError);
        else
            Load(own, format, input);
        // In every case, even after the throw, the table is still open with its own two fields and
        // "Own" keeps its type.
        ASSERT_TRUE(own.Active()) << c.What;
        ASSERT_EQ(own.FieldCount(), 2) << c.What;
        EXPECT_EQ(own.FieldByName("Own")->DataType(), db::ftString) << c.What;
        EXPECT_EQ(own.RecordCount(), c.Records) << c.What;
    }
}

// One target is reused for every prefix length from 0 to size - 1. Any state left by one failed
// load would therefore show up in the next iteration. Each failure must leave no records, the
// browse state, enabled controls and enabled indexes.
TEST_F(BinaryFormatTest, EveryTruncationIsAClearErrorThatAddsNothing)
{
    const std::vector<std::uint8_t> bytes = Saved();
    TqelMemTable target;
    DefineEveryType(target);
    target.Open();
    for (std::size_t length = 0; length < bytes.size(); ++length) {
        const std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_THROW(Load(target, format, cut), EMemTableError) << "length " << length;
        ASSERT_EQ(target.RecordCount(), 0) << "length " << length;
        ASSERT_EQ(target.TableState(), mtstBrowse);
        ASSERT_FALSE(target.ControlsDisabled());
        ASSERT_TRUE(target.EnableIndexes());
    }
}

// Damages every seventh byte by XOR with 0x5A. That always changes the byte, since the mask is
// nonzero. Each damaged copy loads into a fresh open table, which must stay empty after the error.
TEST_F(BinaryFormatTest, EveryFlippedByteIsRefused)
{
    const std::vector<std::uint8_t> bytes = Saved();
    for (std::size_t at = 0; at < bytes.size(); at += 7) {
        std::vector<std::uint8_t> damaged = bytes;
        damaged[at] ^= 0x5A;
        TqelMemTable target;
        DefineEveryType(target);
        target.Open();
        EXPECT_THROW(Load(target, format, damaged), EMemTableError) << "byte " << at;
        EXPECT_EQ(target.RecordCount(), 0);
    }
}

// Byte 4 of the file carries the format version, and the error message names both the file's
// version and the one this program reads.
TEST_F(BinaryFormatTest, NewerVersionAndForeignBytesAreNamed)
{
    std::vector<std::uint8_t> newer = Saved();
    newer[4] = 3;
    TqelMemTable target;
    try {
        Load(target, format, newer);
        FAIL() << "loaded a newer version";
    } catch (const EMemTableError& error) {
        EXPECT_EQ(std::string(error.what()), "Table file version 3 is newer than this program reads (2).");
    }
    // Bytes that begin with the ZIP local-header signature are refused with the generic message,
    // not the version message.
    try {
        Load(target, format, {'P', 'K', 3, 4, 0, 0, 0});
        FAIL() << "loaded foreign bytes";
    } catch (const EMemTableError& error) {
        EXPECT_EQ(std::string(error.what()), "Not a table file of this format.");
    }
}

// A load limit of 2 stops after two of the three records and marks the load as incomplete.
TEST_F(BinaryFormatTest, LimitsCountsAndRecordEvents)
{
    const std::vector<std::uint8_t> bytes = Saved();
    TqelMemTable target;
    target.SetLoadLimit(2);
    Load(target, format, bytes);
    EXPECT_EQ(target.RecordCount(), 2);
    EXPECT_EQ(target.LoadCount(), 2);
    EXPECT_FALSE(target.LoadedCompletely());

    // The save limit is set on the source, so only one record is written. It is reset to -1 so the
    // later Saved calls in this test write every record.
    source.SetSaveLimit(1);
    TqelMemTable limited;
    Load(limited, format, Saved());
    EXPECT_EQ(limited.RecordCount(), 1);
    EXPECT_FALSE(source.SavedCompletely());
    source.SetSaveLimit(-1);

    // Records with a null "Str" are never written. Of those that are written, the loader keeps
    // only records whose "Str" is empty text.
    source.OnSaveRecord = [](db::TDataSet* dataSet, bool& accept) {
        accept = !dataSet->FieldByName("Str")->IsNull();
    };
    TqelMemTable filtered;
    filtered.OnLoadRecord = [](db::TDataSet* dataSet, bool& accept) {
        accept = dataSet->FieldByName("Str")->AsString().empty();
    };
    Load(filtered, format, Saved());
    ASSERT_EQ(filtered.RecordCount(), 1);
    filtered.First();
    // Written as -2147483647 - 1 because the literal 2147483648 does not fit an int. This is the
    // lowest 32-bit value, so the extreme round trips exactly.
    EXPECT_EQ(filtered.FieldByName("Int")->AsInteger(), -2147483647 - 1);
}

// Writes down every change a delta resolution reports: its state, the current
// values and the values at the checkpoint.
class TChangeList : public TqelCustomDeltaHandler {
public:
    // One entry per resolved record, in the order resolution calls the handlers.
    std::vector<std::string> Changes;

    // All four handlers only note the state, and they leave the boolean untouched.
    void ResolveInsert(bool&, db::TUpdateStatus& State) override { Note(State); }
    void ResolveDelete(bool&, db::TUpdateStatus& State) override { Note(State); }
    void ResolveModify(bool&, db::TUpdateStatus& State) override { Note(State); }
    void ResolveUnmodified(bool&, db::TUpdateStatus& State) override { Note(State); }

private:
    // The entry is the numeric state followed by "|current<-original" for each field. The tests
    // read a leading '0' as an unchanged record.
    void Note(db::TUpdateStatus State)
    {
        std::string change = std::to_string(State);
        for (int i = 0; i < FieldCount(); ++i)
            change += "|" + Text(GetValues(i)) + "<-" + Text(GetOrigValues(i));
        Changes.push_back(change);
    }
    // Null is spelled out so it cannot be confused with empty text.
    static std::string Text(const rtl::Variant& value) { return value.IsNull() ? "<null>" : value.AsString(); }
};

// Sorted so that two tables compare equal regardless of the order in which resolution visits their
// records.
std::vector<std::string> ResolvedChanges(TqelCustomMemTable& table)
{
    TChangeList changes;
    changes.SetDataSet(&table);
    changes.Resolve();
    std::sort(changes.Changes.begin(), changes.Changes.end());
    return changes.Changes;
}

// A versioned table after a checkpoint, then edits, deletes and nested
// transactions: every kind of history delta resolution reads.
class BinaryDeltasTest : public ::testing::Test {
protected:
    // Keys 1 to 5 are the checkpoint base, each with 300 notes letters starting from 'b'. After
    // the checkpoint: 1 is edited, 2 deleted, 7 inserted and edited twice, and 8 inserted then
    // deleted. Inside the transactions, 3 is edited twice, the edit of 5 is rolled back, 6 is
    // inserted and 4 is deleted.
    void SetUp() override
    {
        Define(source);
        source.Open();
        source.SetEnableVersioning(true);
        source.SetVersioningMode(mtvmAllSinceCheckPoint);
        for (int key = 1; key <= 5; ++key)
            Append(key, "n" + std::to_string(key), std::string(300, static_cast<char>('a' + key)));
        source.CheckPoint(false, false);

        Edit(1, "one");
        Delete(2);
        Append(7, "seven", "");
        Edit(7, "seven'");
        Edit(7, "seven''");
        Append(8, "eight", "gone");
        Delete(8);
        source.StartTransaction();
        Edit(3, "three");
        source.StartTransaction();
        Edit(5, "five");
        source.Rollback();
        source.StartTransaction();
        Edit(3, "three'");
        Append(6, "six", "new");
        Delete(4);
        source.Commit(); // level 1 stays open while the table is saved
        // Every test saves and loads the history unless it clears these flags.
        format.SetsfDeltas({sfSaveDeltas, sfLoadDeltas});
    }

    // Static so the targets that must be open with the same layout can use it too.
    static void Define(TqelCustomMemTable& table)
    {
        table.FieldDefs().Add("Key", db::ftInteger);
        table.FieldDefs().Add("Name", db::ftString, 20);
        table.FieldDefs().Add("Notes", db::ftMemo);
    }
    // Empty notes leave the memo null rather than setting empty text; key 7 starts this way.
    void Append(int key, const std::string& name, const std::string& notes)
    {
        source.Append();
        source.FieldByName("Key")->SetAsInteger(key);
        source.FieldByName("Name")->SetAsString(name);
        if (!notes.empty())
            source.FieldByName("Notes")->SetAsString(notes);
        source.Post();
    }
    // A failed ASSERT here returns only from this helper. The caller then goes on, acting on
    // whatever record is current.
    void Go(int key)
    {
        ASSERT_TRUE(source.Locate("Key", rtl::Variant(key), {})) << key;
    }
    // Both Name and Notes change, so each edit alters a fixed-size field and a memo field.
    void Edit(int key, const std::string& name)
    {
        Go(key);
        source.Edit();
        source.FieldByName("Name")->SetAsString(name);
        source.FieldByName("Notes")->SetAsString(name + " notes");
        source.Post();
    }
    void Delete(int key)
    {
        Go(key);
        source.Delete();
    }

    // Every record of the store with its chain of older versions (state and
    // values of each), sorted: what delta resolution reads of a table.
    static std::vector<std::string> History(TqelCustomMemTable& table)
    {
        std::vector<std::string> records;
        // Pointing the table's override buffer at one version makes Fields read that version's
        // values.
        auto image = [&](TqelRecord* state) {
            table.SetOverrideActiveRecordBuffer(state);
            std::string text = std::to_string(state->UpdateStatus);
            for (int i = 0; i < table.FieldCount(); ++i)
                text += "|" + ComparableValue(*table.Fields()[i]);
            return text;
        };
        for (TqelRecord* record : table.Common()->Records()) {
            // Empty slots in the store's record list are skipped.
            if (record == nullptr)
                continue;
            std::string chain;
            // Walks from the newest version back through PrevRecordVersion to the oldest.
            for (TqelRecord* state = record; state != nullptr; state = state->PrevRecordVersion)
                chain += image(state) + " <- ";
            records.push_back(chain);
        }
        // Cleared so the table reads its active record again.
        table.SetOverrideActiveRecordBuffer(nullptr);
        std::sort(records.begin(), records.end());
        return records;
    }

    std::vector<std::uint8_t> Saved()
    {
        rtl::TMemoryStream stream;
        source.SaveToStreamViaFormat(stream, &format);
        return {stream.Memory(), stream.Memory() + stream.Size()};
    }
    void Load(TqelCustomMemTable& table, const std::vector<std::uint8_t>& bytes)
    {
        rtl::TMemoryStream stream;
        stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
        table.LoadFromStreamViaFormat(stream, &format);
    }

    TqelMemTable source;
    TqelBinaryFormat format;
};

// All eight keys are still in the store, including the deleted ones, because versioning keeps
// them.
TEST_F(BinaryDeltasTest, ReloadedTableHoldsTheSameStatesAndVersions)
{
    const std::vector<std::string> history = History(source);
    ASSERT_EQ(history.size(), 8u);
    TqelMemTable copy;
    Load(copy, Saved());
    ExpectSameRecords(source, copy);
    EXPECT_EQ(History(copy), history);
    EXPECT_EQ(copy.DeletedCount(), source.DeletedCount());
    const std::vector<std::string> changes = ResolvedChanges(source);
    EXPECT_EQ(ResolvedChanges(copy), changes);
    // Only records whose state digit is not '0' are counted.
    EXPECT_EQ(std::count_if(changes.begin(), changes.end(), [](const std::string& c) { return c[0] != '0'; }), 6)
        << "1 and 3 modified, 2 and 4 deleted, 6 and 7 inserted";

    // The reloaded history works: old values are readable, and a rollback of
    // a transaction opened after the load leaves the loaded changes alone.
    copy.SetEnableVersioning(true);
    copy.SetVersioningMode(mtvmAllSinceCheckPoint);
    ASSERT_TRUE(copy.Locate("Key", rtl::Variant(3), {}));
    EXPECT_EQ(copy.UpdateStatus(), db::usModified);
    // Key 3 has three versions, the checkpoint value "n3" among them, so the loaded chain is
    // usable for reading.
    EXPECT_EQ(copy.GetVersionCount(), 3);
    EXPECT_EQ(copy.GetVersionFieldData(copy.FieldByName("Name"), 2).AsString(), "n3");
    // The rollback may undo only this later edit; the loaded history must come back exactly.
    copy.StartTransaction();
    copy.Edit();
    copy.FieldByName("Name")->SetAsString("later");
    copy.Post();
    copy.Rollback();
    EXPECT_EQ(History(copy), history);

    // A checkpoint of the copy keeps what a checkpoint of the source keeps.
    source.CheckPoint(false, false);
    copy.CheckPoint(false, false);
    EXPECT_EQ(History(copy), History(source));
    // 2 and 4 are deleted, and 8, which was both inserted and deleted after the checkpoint, leaves
    // nothing.
    EXPECT_EQ(copy.RecordCount(), 5); // 1, 3, 5, 6, 7
}

TEST_F(BinaryDeltasTest, WithoutLoadDeltasTheCurrentStateLoads)
{
    const std::vector<std::uint8_t> bytes = Saved();
    format.SetsfDeltas({});
    TqelMemTable copy;
    Load(copy, bytes);
    // The deltas are in the file, but without sfLoadDeltas only the current records load.
    ASSERT_EQ(copy.RecordCount(), source.RecordCount()); // the deleted records stay out
    for (const std::string& record : History(copy)) {
        // Each record loads unchanged with a single version. The first separator is also the last,
        // so each chain holds one entry.
        EXPECT_EQ(record.rfind("0|", 0), 0u) << record;
        EXPECT_EQ(record.find(" <- ") + 4, record.size()) << "no older versions: " << record;
    }
    EXPECT_EQ(copy.DeletedCount(), 0);
}

// The file is written without deltas but read with sfLoadDeltas into a versioned open table. Every
// record then counts as inserted.
TEST_F(BinaryDeltasTest, AFileWithoutDeltasLoadsAsNewRecords)
{
    format.SetsfDeltas({});
    const std::vector<std::uint8_t> bytes = Saved();
    format.SetsfDeltas({sfLoadDeltas});
    TqelMemTable copy;
    Define(copy);
    copy.Open();
    copy.SetEnableVersioning(true);
    Load(copy, bytes);
    ASSERT_EQ(copy.RecordCount(), source.RecordCount());
    for (copy.First(); !copy.Eof(); copy.Next())
        EXPECT_EQ(copy.UpdateStatus(), db::usInserted);
}

TEST_F(BinaryDeltasTest, FilteredSaveKeepsChangesOnlyWhenAsked)
{
    // The filter keeps odd keys only.
    source.SetOnFilterRecord([](db::TDataSet& dataSet, bool& accept) {
        accept = dataSet.FieldByName("Key")->AsInteger() % 2 == 1;
    });
    source.SetFiltered(true);
    format.SetsfFiltered({});
    struct TCase {
        bool DontFilterDeltas;
        std::vector<int> Keys; // every record of the reloaded store
    };
    // Without sfSaveDontFilterDeltas, the odd keys in the store (1, 3, 5, 7) survive. With it, all
    // eight keys, the deleted ones included, are written.
    for (const TCase& c : {TCase{false, {1, 3, 5, 7}}, TCase{true, {1, 2, 3, 4, 5, 6, 7, 8}}}) {
        format.SetsfDontFilterDeltas(c.DontFilterDeltas ? TqelStreamFlagsDontFilterDeltas{sfSaveDontFilterDeltas}
                                                        : TqelStreamFlagsDontFilterDeltas{});
        TqelMemTable copy;
        Load(copy, Saved());
        std::vector<int> keys;
        for (TqelRecord* record : copy.Common()->Records()) {
            copy.SetOverrideActiveRecordBuffer(record);
            keys.push_back(copy.FieldByName("Key")->AsInteger());
        }
        copy.SetOverrideActiveRecordBuffer(nullptr);
        std::sort(keys.begin(), keys.end());
        EXPECT_EQ(keys, c.Keys) << "sfSaveDontFilterDeltas " << c.DontFilterDeltas;
    }
    // Saving leaves the source's filter switched on.
    EXPECT_TRUE(source.Filtered());
}

TEST_F(BinaryDeltasTest, DamagedHistoryIsRefusedAndFreed)
{
    const std::vector<std::uint8_t> bytes = Saved();
    TqelMemTable target;
    Define(target);
    target.Open();
    // Tries every third prefix against one reused target. No live record and no deleted count may
    // remain after any failure.
    for (std::size_t length = 0; length < bytes.size(); length += 3) {
        const std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_THROW(Load(target, cut), EMemTableError) << "length " << length;
        ASSERT_EQ(target.Common()->RecordCount() - target.Common()->DeletedRecordCount(), 0);
        ASSERT_EQ(target.DeletedCount(), 0);
    }
}

// The table file's bytes with every block's checksum made right again.
void RepairChecksums(std::vector<std::uint8_t>& bytes)
{
    // The layout is read as a 6-byte header, then blocks of a type byte, a 4-byte length, the
    // payload and a CRC-32 over type, length and payload, stored lowest byte first. At least 9
    // bytes are needed for a block with an empty payload. For example, a block at 6 with length 10
    // has its checksum at 21 to 24, and the next block starts at 25.
    for (std::size_t at = 6; at + 9 <= bytes.size();) {
        std::uint32_t length = 0;
        std::memcpy(&length, &bytes[at + 1], 4);
        const uLong crc = crc32(crc32(0L, Z_NULL, 0), &bytes[at], static_cast<uInt>(5 + length));
        for (std::size_t i = 0; i < 4; ++i)
            bytes[at + 5 + length + i] = static_cast<std::uint8_t>(crc >> (8 * i));
        at += 5 + length + 4;
    }
}

TEST_F(BinaryFormatTest, ARecordCountBeyondTheBlockIsRefused)
{
    std::vector<std::uint8_t> bytes = Saved();
    // Skips whole blocks until one of type 'R' is found.
    std::size_t at = 6; // the first records block
    while (bytes[at] != 'R') {
        std::uint32_t length = 0;
        std::memcpy(&length, &bytes[at + 1], 4);
        at += 5 + length + 4;
    }
    for (const std::uint32_t count : {4097u, 1u << 30}) {
        // The count is the first 4 bytes of that block's payload.
        std::memcpy(&bytes[at + 5], &count, 4);
        // With the checksums made right, the count check must be what refuses the file, not the
        // checksum check.
        RepairChecksums(bytes);
        TqelMemTable target;
        DefineEveryType(target);
        target.Open();
        try {
            Load(target, format, bytes);
            ADD_FAILURE() << "loaded " << count << " records";
        } catch (const EMemTableError& error) {
            EXPECT_EQ(error.Message(), "Table file is damaged (record count).");
        }
        EXPECT_EQ(target.RecordCount(), 0);
    }
}

// ADT and array fields travel with the values of the fields inside them.
TEST(BinaryNestedFields, ChildValuesRoundTrip)
{
    // Address is an ADT with two children, and Tags is an array of two short strings. The second
    // record sets only Name, so every child there stays null.
    TqelMemTable table;
    db::TFieldDef* address = table.FieldDefs().Add("Address", db::ftADT);
    address->ChildDefs().Add("Street", db::ftString, 30);
    address->ChildDefs().Add("Zip", db::ftInteger);
    table.FieldDefs().Add("Name", db::ftString, 20);
    db::TFieldDef* tags = table.FieldDefs().Add("Tags", db::ftArray, 2);
    tags->ChildDefs().Add("Tag", db::ftString, 8);
    table.Open();
    table.Append();
    table.FieldByName("Address.Street")->SetAsString("Hauptstraße 1");
    table.FieldByName("Address.Zip")->SetAsInteger(10115);
    table.FieldByName("Name")->SetAsString("Ada");
    table.FieldByName("Tags[1]")->SetAsString("blue");
    table.Post();
    table.Append();
    table.FieldByName("Name")->SetAsString("Nobody");
    table.Post();

    TqelBinaryFormat format;
    rtl::TMemoryStream stream;
    table.SaveToStreamViaFormat(stream, &format);
    TqelMemTable copy;
    copy.LoadFromStreamViaFormat(stream, &format);
    ASSERT_EQ(copy.RecordCount(), 2);
    copy.First();
    EXPECT_EQ(copy.FieldByName("Address.Street")->AsString(), "Hauptstraße 1");
    EXPECT_EQ(copy.FieldByName("Address.Zip")->AsInteger(), 10115);
    EXPECT_EQ(copy.FieldByName("Name")->AsString(), "Ada");
    EXPECT_TRUE(copy.FieldByName("Tags[0]")->IsNull());
    EXPECT_EQ(copy.FieldByName("Tags[1]")->AsString(), "blue");
    copy.Next();
    EXPECT_TRUE(copy.FieldByName("Address.Zip")->IsNull());

    // A file cannot make a closed table define a huge number of fields.
    std::vector<std::uint8_t> bytes(stream.Memory(), stream.Memory() + stream.Size());
    // The entry for "Tags" is its 4-byte name length and name, followed by four 0xFF bytes marking
    // a top-level field.
    const std::vector<std::uint8_t> tagsEntry = {4, 0, 0, 0, 'T', 'a', 'g', 's', 0xFF, 0xFF, 0xFF, 0xFF}; // top level
    auto entry = std::search(bytes.begin(), bytes.end(), tagsEntry.begin(), tagsEntry.end());
    ASSERT_NE(entry, bytes.end());
    // One byte past the matched pattern is the 4-byte array size this loop overwrites.
    const std::size_t sizeAt = static_cast<std::size_t>(entry - bytes.begin()) + tagsEntry.size() + 1;
    // Both sizes must be refused with the field-count message before the closed target ever opens.
    for (const std::int32_t size : {2048, 1 << 30}) {
        std::memcpy(&bytes[sizeAt], &size, 4);
        RepairChecksums(bytes);
        rtl::TMemoryStream huge;
        huge.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
        TqelMemTable target;
        try {
            target.LoadFromStreamViaFormat(huge, &format);
            ADD_FAILURE() << "loaded an array of " << size;
        } catch (const EMemTableError& error) {
            EXPECT_EQ(error.Message(), "Table file defines more than 4096 fields.");
        }
        EXPECT_FALSE(target.Active());
    }

    // An open table without the ADT field takes the top-level fields it has.
    TqelMemTable flat;
    flat.FieldDefs().Add("Name", db::ftString, 20);
    // The field name matches but the type does not, so the ADT's values are not loaded into it.
    flat.FieldDefs().Add("Address", db::ftInteger); // same name, not an ADT: left empty
    flat.Open();
    flat.LoadFromStreamViaFormat(stream, &format);
    ASSERT_EQ(flat.RecordCount(), 2);
    flat.First();
    EXPECT_EQ(flat.FieldByName("Name")->AsString(), "Ada");
    EXPECT_TRUE(flat.FieldByName("Address")->IsNull());
}

} // namespace
} // namespace lark::engine::test
