// The native binary format: exact round trips, definitions taken by a closed
// table, and a clear error (adding nothing) for every damaged input.

#include "engine/io/formats/BinaryFormat.h"

#include "IoFixture.h"

namespace lark::engine::test {
namespace {

class BinaryFormatTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DefineEveryType(source);
        source.Open();
        FillEveryType(source);
    }

    std::vector<std::uint8_t> Saved()
    {
        rtl::TMemoryStream stream;
        source.SaveToStreamViaFormat(stream, &format);
        return {stream.Memory(), stream.Memory() + stream.Size()};
    }

    static void Load(TqelCustomMemTable& table, TqelCustomStreamFormat& format, const std::vector<std::uint8_t>& bytes)
    {
        rtl::TMemoryStream stream;
        stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
        table.LoadFromStreamViaFormat(stream, &format);
    }

    TqelMemTable source;
    TqelBinaryFormat format;
};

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

TEST_F(BinaryFormatTest, NewerVersionAndForeignBytesAreNamed)
{
    std::vector<std::uint8_t> newer = Saved();
    newer[4] = 2;
    TqelMemTable target;
    try {
        Load(target, format, newer);
        FAIL() << "loaded a newer version";
    } catch (const EMemTableError& error) {
        EXPECT_EQ(std::string(error.what()), "Table file version 2 is newer than this program reads (1).");
    }
    try {
        Load(target, format, {'P', 'K', 3, 4, 0, 0, 0});
        FAIL() << "loaded foreign bytes";
    } catch (const EMemTableError& error) {
        EXPECT_EQ(std::string(error.what()), "Not a table file of this format.");
    }
}

TEST_F(BinaryFormatTest, LimitsCountsAndRecordEvents)
{
    const std::vector<std::uint8_t> bytes = Saved();
    TqelMemTable target;
    target.SetLoadLimit(2);
    Load(target, format, bytes);
    EXPECT_EQ(target.RecordCount(), 2);
    EXPECT_EQ(target.LoadCount(), 2);
    EXPECT_FALSE(target.LoadedCompletely());

    source.SetSaveLimit(1);
    TqelMemTable limited;
    Load(limited, format, Saved());
    EXPECT_EQ(limited.RecordCount(), 1);
    EXPECT_FALSE(source.SavedCompletely());
    source.SetSaveLimit(-1);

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
    EXPECT_EQ(filtered.FieldByName("Int")->AsInteger(), -2147483647 - 1);
}

TEST_F(BinaryFormatTest, UpdateStatusTravelsWithDeltas)
{
    source.First();
    source.Edit();
    source.FieldByName("Int")->SetAsInteger(7);
    source.Post();
    format.SetsfDeltas({sfSaveDeltas, sfLoadDeltas});
    TqelMemTable copy;
    Load(copy, format, Saved());
    ExpectSameRecords(source, copy);
}

} // namespace
} // namespace lark::engine::test
