// The save and load protocol around any format: the table's state on every
// path, filters left and restored, where a save writes, compression, and the
// load that adds nothing when it fails.

#include "engine/io/formats/BinaryFormat.h"
#include "engine/io/formats/Compression.h"
#include "platform/db/DataSource.h"
#include "platform/rtl/StringList.h"

#include "IoFixture.h"

#include <cstdio>
#include <filesystem>

namespace lark::engine::test {
namespace {

// A format that reads no field identifiers at all.
class TNoFieldsFormat : public TqelBinaryFormat {
protected:
    // Clearing the list leaves the load no field identifiers, so it cannot count fields and must
    // fail.
    void ListLoadFieldIds(TqelCustomMemTable&, rtl::TStringList& Ids, int) override { Ids.Clear(); }
};

class StreamFormatTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        table.FieldDefs().Add("Key", db::ftInteger);
        table.FieldDefs().Add("Name", db::ftString, 20);
        table.Open();
        for (int key = 1; key <= 5; ++key)
            table.AppendRecord({rtl::Variant(key), rtl::Variant("n" + std::to_string(key))});
    }

    void ExpectTableReleased()
    {
        EXPECT_EQ(table.TableState(), mtstBrowse);
        EXPECT_FALSE(table.ControlsDisabled());
        EXPECT_TRUE(table.EnableIndexes());
        EXPECT_FALSE(table.IgnoreReadOnly());
        EXPECT_TRUE(StoreLockIsFree(table));
    }

    std::vector<int> Keys(TqelCustomMemTable& t)
    {
        std::vector<int> keys;
        for (t.First(); !t.Eof(); t.Next())
            keys.push_back(t.FieldByName("Key")->AsInteger());
        return keys;
    }

    TqelMemTable table;
    TqelBinaryFormat format;
};

TEST_F(StreamFormatTest, MissingFormatOrFieldsAreNamed)
{
    rtl::TMemoryStream stream;
    // Returns the what() text of an EMemTableError, or "no error" when nothing is thrown. Any
    // other exception type escapes and fails the test.
    auto message = [](auto action) {
        try {
            action();
        } catch (const EMemTableError& error) {
            return std::string(error.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(message([&] { table.SaveToStreamViaFormat(stream, nullptr); }), "No format specified.");
    EXPECT_EQ(message([&] { table.LoadFromStreamViaFormat(stream, nullptr); }), "No format specified.");
    EXPECT_EQ(message([&] { table.SaveToStream(stream); }), "No format specified.");
    const std::string file = ::testing::TempDir() + "lark_no_format.bin";
    // The file is removed first, so the exists check shows that the failing save created no file.
    std::remove(file.c_str());
    EXPECT_EQ(message([&] { table.SaveToFileViaFormat(file, nullptr); }), "No format specified.");
    EXPECT_FALSE(std::filesystem::exists(file));

    // A valid stream is saved first, so the load failure comes from noFields alone.
    table.SaveToStreamViaFormat(stream, &format);
    TNoFieldsFormat noFields;
    EXPECT_EQ(message([&] { table.LoadFromStreamViaFormat(stream, &noFields); }),
              "Couldnt determine field count for load.");
    // The failed load leaves the 5 records and the table's state as they were.
    EXPECT_EQ(table.RecordCount(), 5);
    ExpectTableReleased();
}

TEST_F(StreamFormatTest, FilteredTableIsSavedWholeUnlessAsked)
{
    // The filter accepts odd keys only, so the table shows 1, 3 and 5.
    table.SetOnFilterRecord([](db::TDataSet& dataSet, bool& accept) {
        accept = dataSet.FieldByName("Key")->AsInteger() % 2 == 1;
    });
    table.SetFiltered(true);
    struct TCase {
        bool SaveFiltered;
        std::vector<int> Expected;
    };
    // With sfSaveFiltered in the flags the copy gets all five keys. With empty flags it gets only
    // the visible 1, 3 and 5.
    for (const TCase& c : {TCase{true, {1, 2, 3, 4, 5}}, TCase{false, {1, 3, 5}}}) {
        format.SetsfFiltered(c.SaveFiltered ? TqelStreamFlagsFiltered{sfSaveFiltered} : TqelStreamFlagsFiltered{});
        rtl::TMemoryStream stream;
        table.SaveToStreamViaFormat(stream, &format);
        // Either way the source is still filtered after the save and still shows only odd keys.
        EXPECT_TRUE(table.Filtered());
        EXPECT_EQ(Keys(table), (std::vector<int>{1, 3, 5}));
        TqelMemTable copy;
        copy.LoadFromStreamViaFormat(stream, &format);
        EXPECT_EQ(Keys(copy), c.Expected);
    }
}

TEST_F(StreamFormatTest, RangedTableIsSavedWholeAndStaysRanged)
{
    // The range keeps keys 2 to 3. With sfSaveIgnoreRange the copy gets all five, otherwise only 2
    // and 3.
    table.SetRange("Key", {rtl::Variant(2)}, {rtl::Variant(3)});
    ASSERT_EQ(Keys(table), (std::vector<int>{2, 3}));
    for (bool ignoreRange : {true, false}) {
        format.SetsfIgnoreRange(ignoreRange ? TqelStreamFlagsIgnoreRange{sfSaveIgnoreRange}
                                            : TqelStreamFlagsIgnoreRange{});
        rtl::TMemoryStream stream;
        table.SaveToStreamViaFormat(stream, &format);
        EXPECT_TRUE(table.RangeActive());
        EXPECT_EQ(Keys(table), (std::vector<int>{2, 3}));
        TqelMemTable copy;
        copy.LoadFromStreamViaFormat(stream, &format);
        EXPECT_EQ(Keys(copy), ignoreRange ? (std::vector<int>{1, 2, 3, 4, 5}) : (std::vector<int>{2, 3}));
    }
}

TEST_F(StreamFormatTest, DetailTableIsSavedWholeAndStaysOnItsMaster)
{
    TqelMemTable master;
    master.FieldDefs().Add("Key", db::ftInteger);
    master.Open();
    // The master's single key, 2, makes the detail show only its record with key 2.
    master.AppendRecord({rtl::Variant(2)});
    db::TDataSource source;
    source.SetDataSet(&master);
    table.SetDetailFields("Key");
    table.SetMasterFields("Key");
    table.SetMasterSource(&source);
    ASSERT_EQ(Keys(table), (std::vector<int>{2}));
    struct TCase {
        bool IgnoreMasterDetail;
        bool WithRange;
        std::vector<int> Saved;
    };
    // The third case sets a range before saving. That range must still be active afterwards, while
    // the first two cases leave none.
    for (const TCase& c : {TCase{true, false, {1, 2, 3, 4, 5}}, TCase{false, false, {2}},
                           TCase{true, true, {1, 2, 3, 4, 5}}}) {
        if (c.WithRange)
            table.SetRange("Key", {rtl::Variant(2)}, {rtl::Variant(2)});
        format.SetsfIgnoreMasterDetail(c.IgnoreMasterDetail
                                           ? TqelStreamFlagsIgnoreMasterDetail{sfSaveIgnoreMasterDetail}
                                           : TqelStreamFlagsIgnoreMasterDetail{});
        rtl::TMemoryStream stream;
        table.SaveToStreamViaFormat(stream, &format);
        EXPECT_TRUE(table.IsMasterDetailActive());
        EXPECT_EQ(table.RangeActive(), c.WithRange);
        EXPECT_EQ(Keys(table), (std::vector<int>{2}));
        TqelMemTable copy;
        copy.LoadFromStreamViaFormat(stream, &format);
        EXPECT_EQ(Keys(copy), c.Saved);
    }
    // Changing the master's key to 4 and cancelling the range left by the third case shows the
    // detail still follows the master.
    master.Edit();
    master.FieldByName("Key")->SetAsInteger(4);
    master.Post();
    table.CancelRange();
    EXPECT_EQ(Keys(table), (std::vector<int>{4})); // still following its master
    // The data source is a local and is destroyed at the end of this test, before the fixture's
    // table. Detaching here keeps the table from holding it.
    table.SetMasterSource(nullptr);
}

TEST_F(StreamFormatTest, AppendInsertAndTruncatePlaceTheOutput)
{
    rtl::TMemoryStream stream;
    // The 4-byte header marks the part of the stream a save must leave alone.
    stream.WriteBuffer("HEAD", 4);
    format.SetsfAppend({sfSaveAppend});
    table.SaveToStreamViaFormat(stream, &format);
    // one is the byte length of a single save. Two appended saves make the stream 4 + 2 × one.
    const std::int64_t one = stream.Size() - 4;
    table.SaveToStreamViaFormat(stream, &format);
    EXPECT_EQ(stream.Size(), 4 + 2 * one);

    // Two tables one after the other: each load reads one.
    TqelMemTable copy;
    copy.FieldDefs().Add("Key", db::ftInteger);
    copy.Open();
    // Empty FromStart flags make each load start at the current position. Position 4 skips the
    // header, and the second load starts where the first stopped, giving 5 + 5 = 10 records.
    format.SetsfFromStart({});
    stream.SetPosition(4);
    copy.LoadFromStreamViaFormat(stream, &format);
    copy.LoadFromStreamViaFormat(stream, &format);
    EXPECT_EQ(copy.RecordCount(), 10);

    // Inserting at position 4 leaves the size at 4 + 2 × one and keeps the header intact.
    format.SetsfAppend({sfSaveInsert});
    stream.SetPosition(4);
    table.SaveToStreamViaFormat(stream, &format);
    EXPECT_EQ(stream.Size(), 4 + 2 * one);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.Memory()), 4), "HEAD");

    // With no placement flag the save replaces the whole stream, so its size becomes one and the
    // header is gone.
    format.SetsfAppend({});
    table.SaveToStreamViaFormat(stream, &format);
    EXPECT_EQ(stream.Size(), one);
}

TEST_F(StreamFormatTest, CompressionWrapsTheOutputWhereTheFlagsSay)
{
    // Compressed output follows the same placement flags: appended after the header, and two
    // tables read back one after the other.
    UseZlibCompression(format);
    rtl::TMemoryStream stream;
    stream.WriteBuffer("HEAD", 4);
    format.SetsfAppend({sfSaveAppend});
    table.SaveToStreamViaFormat(stream, &format);
    table.SaveToStreamViaFormat(stream, &format);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.Memory()), 4), "HEAD");

    TqelMemTable copy;
    format.SetsfFromStart({});
    stream.SetPosition(4);
    copy.LoadFromStreamViaFormat(stream, &format);
    copy.LoadFromStreamViaFormat(stream, &format);
    EXPECT_EQ(copy.RecordCount(), 10);

    format.SetsfAppend({});
    table.SaveToStreamViaFormat(stream, &format);
    // With sfLoadFromStart the load reads from offset 0 even though the position is at the end.
    format.SetsfFromStart({sfLoadFromStart});
    stream.SetPosition(stream.Size());
    TqelMemTable fresh;
    fresh.LoadFromStreamViaFormat(stream, &format);
    EXPECT_EQ(Keys(fresh), Keys(table));

    rtl::TMemoryStream garbage;
    // Data that is not zlib makes the load throw, and fresh keeps its 5 records.
    garbage.WriteBuffer("not zlib at all", 15);
    EXPECT_THROW(fresh.LoadFromStreamViaFormat(garbage, &format), EMemTableError);
    EXPECT_EQ(fresh.RecordCount(), 5);
}

TEST_F(StreamFormatTest, FailedSaveIsNotCompressedIntoTheCallersStream)
{
    int compressions = 0;
    // A pass-through compressor that only counts how often it is called.
    format.OnCompress = [&](TqelCustomMemTable*, rtl::TStream* UnCompressed, rtl::TStream* Compressed) {
        ++compressions;
        Compressed->CopyFrom(*UnCompressed, 0);
    };
    int saved = 0;
    table.OnSaveRecord = [&](db::TDataSet*, bool&) {
        // The third record saved throws, partway through the body.
        if (++saved == 3)
            throw rtl::EWriteError("disk full");
    };
    rtl::TMemoryStream stream;
    EXPECT_THROW(table.SaveToStreamViaFormat(stream, &format), rtl::EWriteError);
    // The failed save reached no compression and wrote nothing into the caller's stream.
    EXPECT_EQ(compressions, 0);
    EXPECT_EQ(stream.Size(), 0);
    ExpectTableReleased();

    table.OnSaveRecord = nullptr;
    table.SaveToStreamViaFormat(stream, &format);
    EXPECT_EQ(compressions, 1);
    EXPECT_GT(stream.Size(), 0);
}

TEST_F(StreamFormatTest, DecompressionStopsAtItsBound)
{
    // 16 MiB of zeros compress to some 16 KiB.
    rtl::TMemoryStream zeros;
    // 16 × 1 MiB of zeros, so the data is highly compressible.
    const std::vector<std::uint8_t> chunk(1 << 20, 0);
    for (int i = 0; i < 16; ++i)
        zeros.WriteBuffer(chunk.data(), static_cast<std::int64_t>(chunk.size()));
    rtl::TMemoryStream bomb;
    ZlibCompress(zeros, bomb);
    ASSERT_LT(bomb.Size(), 1 << 20);

    // 1 << 20 is 1048576, the number in the expected message.
    constexpr std::int64_t bound = 1 << 20;
    bomb.SetPosition(0);
    rtl::TMemoryStream out;
    try {
        ZlibDecompress(bomb, out, bound);
        FAIL() << "no error";
    } catch (const EMemTableError& e) {
        EXPECT_EQ(e.Message(), "Decompressed table is larger than 1048576 bytes.");
    }
    // Output may be partly written before the error, but never beyond the bound.
    EXPECT_LE(out.Size(), bound);

    UseZlibCompression(format, 6, bound);
    // Loading the oversized stream through a format with the same bound throws and leaves the 5
    // records.
    EXPECT_THROW(table.LoadFromStreamViaFormat(bomb, &format), EMemTableError);
    EXPECT_EQ(table.RecordCount(), 5);
    // A table within the bound still loads.
    rtl::TMemoryStream small;
    table.SaveToStreamViaFormat(small, &format);
    TqelMemTable copy;
    copy.LoadFromStreamViaFormat(small, &format);
    EXPECT_EQ(copy.RecordCount(), 5);
}

TEST_F(StreamFormatTest, SaveFailingAtEveryWriteReleasesTheTable)
{
    table.SetOnFilterRecord([](db::TDataSet&, bool& accept) { accept = true; });
    table.SetFiltered(true);
    // k rises until a save completes. EXPECT_GT(k, 3) requires that k = 1, 2 and 3 all made the
    // save throw. After each failure the filter must still be on and the table released.
    for (int k = 1;; ++k) {
        TFailingStream stream(k);
        try {
            table.SaveToStreamViaFormat(stream, &format);
            EXPECT_GT(k, 3);
            break;
        } catch (const rtl::EWriteError&) {
        }
        EXPECT_TRUE(table.Filtered());
        ExpectTableReleased();
    }
}

TEST_F(StreamFormatTest, FailingFirstStepReleasesTheTable)
{
    // Throwing at progress 0 fails both save and load before any record is written or read.
    table.OnProgress = [](db::TDataSet*, int percentage, TqelProgressCode code) {
        if (percentage == 0 && (code == mtpcSave || code == mtpcLoad))
            throw rtl::EInvalidOperation("refused");
    };
    rtl::TMemoryStream stream;
    EXPECT_THROW(table.SaveToStreamViaFormat(stream, &format), rtl::EInvalidOperation);
    ExpectTableReleased();
    EXPECT_THROW(table.LoadFromStreamViaFormat(stream, &format), rtl::EInvalidOperation);
    ExpectTableReleased();
    EXPECT_EQ(table.RecordCount(), 5);
}

TEST_F(StreamFormatTest, LoadBreakingAUniqueIndexAddsNothing)
{
    // A unique index on Key, holding 3, which the saved keys 1 to 5 collide with.
    TqelMemTable unique;
    unique.FieldDefs().Add("Key", db::ftInteger);
    auto* def = unique.IndexDefs().AddIndexDef();
    def->SetName("Unique");
    def->SetFields("Key");
    def->SetOptions(db::TIndexOptions{db::ixUnique});
    unique.Open();
    unique.AppendRecord({rtl::Variant(3)});
    rtl::TMemoryStream stream;
    table.SaveToStreamViaFormat(stream, &format);
    // The collision on 3 rejects the whole load: keys 1 and 2, which come before it, are not added
    // either.
    EXPECT_THROW(unique.LoadFromStreamViaFormat(stream, &format), EMemTableDupKey);
    EXPECT_EQ(Keys(unique), std::vector<int>{3});
    EXPECT_EQ(unique.TableState(), mtstBrowse);
    EXPECT_FALSE(unique.ControlsDisabled());
    EXPECT_TRUE(unique.EnableIndexes());
    // The index still works after the failed load: 4 is accepted and a second 3 is refused.
    unique.AppendRecord({rtl::Variant(4)});
    EXPECT_THROW(unique.AppendRecord({rtl::Variant(3)}), EMemTableDupKey);
}

TEST_F(StreamFormatTest, AutoRepositionReturnsToTheCurrentRecord)
{
    rtl::TMemoryStream stream;
    table.SaveToStreamViaFormat(stream, &format);
    table.SetAutoReposition(true);
    // First, Next, Next leave the current record on key 3.
    table.First();
    table.Next();
    table.Next();
    table.LoadFromStreamViaFormat(stream, &format);
    EXPECT_EQ(table.FieldByName("Key")->AsInteger(), 3);
    table.SetAutoReposition(false);
    // Without AutoReposition the table ends on the first record after the load.
    table.LoadFromStreamViaFormat(stream, &format);
    EXPECT_EQ(table.RecNo(), 1);
}

TEST_F(StreamFormatTest, EventsAndProgressBracketTheBody)
{
    std::vector<std::string> seen;
    table.OnProgress = [&](db::TDataSet*, int percentage, TqelProgressCode code) {
        seen.push_back((code == mtpcSave ? "save " : "load ") + std::to_string(percentage));
    };
    table.OnSave = [&](db::TDataSet*, TqelMemTableStorageType type, rtl::TStream*) {
        seen.push_back(type == mtstStream ? "OnSave stream" : "OnSave other");
    };
    format.OnBeforeSave = [&](rtl::TComponent*) { seen.push_back("before save"); };
    format.OnAfterSave = [&](rtl::TComponent*) { seen.push_back("after save"); };
    format.OnBeforeLoad = [&](rtl::TComponent*) { seen.push_back("before load"); };
    format.OnAfterLoad = [&](rtl::TComponent*) { seen.push_back("after load"); };
    rtl::TMemoryStream stream;
    table.SaveToStreamViaFormat(stream, &format);
    table.LoadFromStreamViaFormat(stream, &format);
    // OnSave comes before progress 0, and the format's before and after events fall between
    // progress 0 and 100 for both save and load.
    EXPECT_EQ(seen, (std::vector<std::string>{"OnSave stream", "save 0", "before save", "after save", "save 100",
                                              "load 0", "before load", "after load", "load 100"}));
}

TEST_F(StreamFormatTest, AssignCopiesFlagsButNotDisplayWidth)
{
    TqelBinaryFormat other;
    other.SetsfAppend({sfSaveAppend});
    other.SetsfDeltas({sfSaveDeltas});
    other.SetsfDisplayWidth({sfLoadDetermineWidth});
    format.Assign(other);
    EXPECT_TRUE(format.sfAppend().Contains(sfSaveAppend));
    EXPECT_TRUE(format.sfDeltas().Contains(sfSaveDeltas));
    // The append and deltas flags are copied, but the display-width flags are left empty.
    EXPECT_TRUE(format.sfDisplayWidth().Empty());
}

TEST_F(StreamFormatTest, TableForgetsAFreedFormat)
{
    auto owned = std::make_unique<TqelBinaryFormat>();
    table.SetDefaultFormat(owned.get());
    table.SetAllDataFormat(owned.get());
    // Freeing the format clears both of the table's references to it.
    owned.reset();
    EXPECT_EQ(table.DefaultFormat(), nullptr);
    EXPECT_EQ(table.AllDataFormat(), nullptr);
}

} // namespace
} // namespace lark::engine::test
