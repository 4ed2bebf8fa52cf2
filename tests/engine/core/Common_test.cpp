// The shared record store: record layout, slots and identifiers, locale
// identifiers and modified flags.

#include "tests/engine/core/TableFixture.h"

namespace lark::engine::test {
namespace {

// Bookmark areas and var-length slots each hold a pointer, so the expected sizes below depend on
// the platform's pointer size.
constexpr int kPointer = static_cast<int>(sizeof(void*));

// A table with the given definitions, laid out by opening it.
struct LaidOutTable {
    // Fields are named F1, F2 and so on in the given order. Nothing is laid out until Layout opens
    // the table.
    explicit LaidOutTable(TqelPerformance performance, std::vector<std::pair<db::TFieldType, int>> defs)
    {
        table.SetPerformance(performance);
        int n = 0;
        for (auto [type, size] : defs)
            table.FieldDefs().Add("F" + std::to_string(++n), type, size);
    }
    TqelCommon& Layout()
    {
        table.Open();
        return *table.Common();
    }
    // Both helpers take 1-based field numbers, while the store's calls are 0-based.
    int Offset(int fieldNo) { return table.Common()->GetFieldDataOffset(table.Fields()[fieldNo - 1]); }
    std::uint8_t Flags(int fieldNo) { return table.Common()->FieldFlags(fieldNo - 1); }

    TqelMemTable table;
};

TEST(RecordLayout, TwoStringFieldsInFastMode)
{
    // In Fast mode, a 10-character string takes 12 bytes and a 50-character string takes 52, so
    // the fixed data ends at 64. With no calculated fields and no var-length fields, each area
    // boundary and record size falls at 64 plus the bookmark area of 8 plus a pointer.
    LaidOutTable t(mtpfFast, {{db::ftString, 10}, {db::ftString, 50}});
    TqelCommon& store = t.Layout();
    EXPECT_EQ(t.Offset(1), 0);
    EXPECT_EQ(t.Offset(2), 12);
    EXPECT_EQ(store.StartCalculated(), 64);
    EXPECT_EQ(store.StartBookmarks(), 64);
    EXPECT_EQ(store.CalcRecordSize(), 0);
    EXPECT_EQ(store.BookmarkArraySize(), 8 + kPointer);
    EXPECT_EQ(store.StartVarLength(), 64 + 8 + kPointer);
    EXPECT_EQ(store.FixedRecordSize(), 64 + 8 + kPointer);
    EXPECT_EQ(store.DataRecordSize(), 64 + 8 + kPointer);
    EXPECT_EQ(store.VarLengthCount(), 0);
    EXPECT_EQ(store.TotalRecordSize(), store.DataRecordSize() + static_cast<int>(sizeof(TqelRecord)));
}

TEST(RecordLayout, TwoStringFieldsInBalancedMode)
{
    // In Balanced mode, the 50-character string becomes var-length. It moves after the bookmark
    // area into a slot of 1 byte plus a pointer.
    LaidOutTable t(mtpfBalanced, {{db::ftString, 10}, {db::ftString, 50}});
    TqelCommon& store = t.Layout();
    EXPECT_EQ(t.Offset(1), 0);
    EXPECT_EQ(store.StartBookmarks(), 12);
    EXPECT_EQ(store.StartVarLength(), 12 + 8 + kPointer);
    EXPECT_EQ(t.Offset(2), 12 + 8 + kPointer);
    EXPECT_EQ(store.VarLengthRecordSize(), 1 + kPointer);
    EXPECT_EQ(store.DataRecordSize(), 12 + 8 + kPointer + 1 + kPointer);
    EXPECT_EQ(t.Flags(2), qelFieldVarLength);
}

TEST(RecordLayout, VarLengthThresholdAndCompressionByMode)
{
    struct Case {
        TqelPerformance mode;
        int size;
        std::uint8_t flags;
    };
    // A string of up to 12 characters stays inline in every mode. At 13, Balanced makes it
    // var-length and Small also compresses it, while Fast keeps it inline.
    const Case cases[] = {
        {mtpfFast, 12, 0},         {mtpfFast, 13, 0},
        {mtpfBalanced, 12, 0},     {mtpfBalanced, 13, qelFieldVarLength},
        {mtpfSmall, 12, 0},        {mtpfSmall, 13, qelFieldVarLength | qelFieldCompressed},
    };
    for (const Case& c : cases) {
        LaidOutTable t(c.mode, {{db::ftString, c.size}});
        t.Layout();
        EXPECT_EQ(t.Flags(1), c.flags) << "mode " << int(c.mode) << " size " << c.size;
    }
}

TEST(RecordLayout, BlobFieldsAreVarLengthInEveryMode)
{
    // Memo and blob fields are var-length even in Fast mode. The integer takes 5 bytes, and each
    // var-length slot takes 1 byte plus a pointer.
    LaidOutTable t(mtpfFast, {{db::ftInteger, 0}, {db::ftMemo, 0}, {db::ftBlob, 0}});
    TqelCommon& store = t.Layout();
    EXPECT_EQ(store.FixedRecordSize(), store.StartVarLength());
    EXPECT_EQ(store.StartVarLength(), 5 + 8 + kPointer); // the integer slot, then the bookmark area
    EXPECT_EQ(t.Offset(2), store.StartVarLength());
    EXPECT_EQ(t.Offset(3), store.StartVarLength() + 1 + kPointer);
    EXPECT_EQ(store.VarLengthCount(), 2);
}

TEST(RecordLayout, OnSetupFieldCanKeepALongStringInline)
{
    LaidOutTable t(mtpfBalanced, {{db::ftString, 40}, {db::ftInteger, 0}});
    std::vector<std::string> asked;
    // The handler clears the var-length flag, so the 40-character string stays inline and takes 1
    // + 41 bytes. The integer then starts at 42 and no var-length field remains.
    t.table.OnSetupField = [&](db::TDataSet*, db::TField* field, std::uint8_t& flags) {
        asked.push_back(field->FieldName());
        flags &= static_cast<std::uint8_t>(~qelFieldVarLength);
    };
    TqelCommon& store = t.Layout();
    EXPECT_EQ(asked, std::vector<std::string>{"F1"}); // only fields the rule made var-length
    EXPECT_EQ(t.Offset(1), 0);
    EXPECT_EQ(t.Offset(2), 1 + 41);
    EXPECT_EQ(store.VarLengthCount(), 0);
}

TEST(RecordLayout, ErrorsNameTheProblem)
{
    TqelMemTable empty;
    try {
        // Laying out zero fields is refused. A type the store does not support is refused both by
        // a direct layout and by Open, and the failed Open leaves the table closed.
        empty.Common()->LayoutRecord(0);
        FAIL();
    } catch (const EMemTableError& error) {
        EXPECT_EQ(error.Message(), "There must be at least one field");
    }

    TqelMemTable table;
    table.FieldDefs().Add("Pic", db::ftCursor);
    for (const std::function<void()>& step : {std::function<void()>([&] { table.Common()->LayoutRecord(1); }),
                                              std::function<void()>([&] { table.Open(); })}) {
        try {
            step();
            FAIL();
        } catch (const EMemTableError& error) {
            EXPECT_EQ(error.Message(), "Fielddef Pic (Pic) Datatype 22 not supported.");
        }
    }
    EXPECT_FALSE(table.Active());
}

// Child fields of ADT and array fields have field numbers of their own; the
// store lays them out and carries their values like top-level fields.
class NestedFields : public ::testing::Test {
protected:
    void SetUp() override
    {
        table.SetPerformance(mtpfBalanced);
        db::TFieldDef* address = table.FieldDefs().Add("Address", db::ftADT);
        // Street (30 characters) and Name (50 characters) are both over the 12-character limit,
        // which is why the store counts two var-length fields.
        address->ChildDefs().Add("Street", db::ftString, 30); // var-length in this mode
        address->ChildDefs().Add("Zip", db::ftInteger);
        table.FieldDefs().Add("Name", db::ftString, 50); // var-length, after the nested fields
    }
    void AddArrayAndOpen()
    {
        db::TFieldDef* tags = table.FieldDefs().Add("Tags", db::ftArray, 2);
        tags->ChildDefs().Add("Tag", db::ftString, 4);
        table.Open();
    }
    db::TField* Field(const std::string& name) { return table.FieldByName(name); }

    TqelMemTable table;
};

TEST_F(NestedFields, ValuesAfterAndInsideNestedFieldsSurviveAPost)
{
    table.Open();
    const std::string street(30, 's');
    const std::string name(50, 'n');
    table.Append();
    Field("Address.Street")->SetAsString(street);
    Field("Address.Zip")->SetAsInteger(150);
    Field("Name")->SetAsString(name);
    const int nameIndex = Field("Name")->FieldNo() - 1;
    // The modified flag is set by assigning during the append and is cleared by Post.
    EXPECT_TRUE(table.GetModifiedFlags(nameIndex));
    table.Post();
    EXPECT_EQ(Field("Address.Street")->AsString(), street);
    EXPECT_EQ(Field("Address.Zip")->AsInteger(), 150);
    EXPECT_EQ(Field("Name")->AsString(), name);
    EXPECT_FALSE(table.GetModifiedFlags(nameIndex));

    table.Edit();
    // Shrinking a var-length value to a short one must read back exactly after the post.
    Field("Address.Street")->SetAsString("short");
    table.Post();
    EXPECT_EQ(Field("Address.Street")->AsString(), "short");
    EXPECT_EQ(table.Common()->VarLengthCount(), 2);
}

TEST_F(NestedFields, ATableWithAnArrayFieldOpens)
{
    AddArrayAndOpen();
    table.Append();
    Field("Tags[1]")->SetAsString("blue");
    table.Post();
    EXPECT_EQ(Field("Tags[1]")->AsString(), "blue");
    EXPECT_EQ(Field("Tags[1]")->FieldNo(), 7); // Address, Street, Zip, Name, Tags, Tags[0], Tags[1]
}

class StoreSlots : public TableTest {
protected:
    TqelCommon& store() { return *table.Common(); }
    // RecNo is 1-based in the current order, so positions shift after each delete.
    void DeleteRecNo(int recNo)
    {
        table.SetRecNo(recNo);
        table.Delete();
    }
    // Returns the record's slot and its unique number.
    std::pair<int, int> Ids()
    {
        return {table.RecordID(), table.UniqueRecordID()};
    }
};

TEST_F(StoreSlots, FreedSlotsAreReusedLastFirstWithFreshUniqueNumbers)
{
    // The five records take slots 0 to 4. Deleting position 2 frees slot 1 ("b"); position 3 is
    // then "d", which frees slot 3.
    AppendRows({"a", "b", "c", "d", "e"});
    DeleteRecNo(2); // slot 1
    DeleteRecNo(3); // "d", slot 3
    EXPECT_EQ(table.DeletedRecordsCount(), 2);
    // The slot freed last (3) is reused first, with the next unique number 5. Then slot 1 is
    // reused with unique number 6, leaving no free slots.
    AppendRow("f", 6);
    EXPECT_EQ(Ids(), std::make_pair(3, 5));
    AppendRow("g", 7);
    EXPECT_EQ(Ids(), std::make_pair(1, 6));
    EXPECT_EQ(table.DeletedRecordsCount(), 0);
    EXPECT_EQ(store().RecordCount(), 5);
}

TEST_F(StoreSlots, PackingRenumbersWithoutGapsAndLeavesTheCursorOnTheFirstRecord)
{
    // After deleting "a", position 2 is "c", so "b" and "d" remain and packing renumbers them as
    // slots 0 and 1. The next append gets slot 2.
    AppendRows({"a", "b", "c", "d"});
    DeleteRecNo(1);
    DeleteRecNo(2); // "c"
    table.Last();
    table.PackTable();
    EXPECT_EQ(table.RecNo(), 1);
    EXPECT_EQ(table.TableState(), mtstBrowse);
    EXPECT_EQ(store().RecordCount(), 2);
    for (int id = 0; id < 2; ++id)
        EXPECT_EQ(store().Records()[static_cast<std::size_t>(id)]->RecordID, id);
    EXPECT_EQ(Names(), (std::vector<std::string>{"b", "d"}));
    AppendRow("e", 5);
    EXPECT_EQ(table.RecordID(), 2);
}

TEST_F(StoreSlots, EmptyingRestartsCountersAndChangesTheDataIdentifier)
{
    // Emptying gives the store a new data identifier and restarts slot and unique numbering, so
    // the next record gets (0, 0).
    AppendRows({"a", "b"});
    const int dataID = store().DataID();
    table.EmptyTable();
    EXPECT_NE(store().DataID(), dataID);
    EXPECT_EQ(store().RecordCount(), 0);
    EXPECT_EQ(store().UniqueRecordID(), 0);
    EXPECT_EQ(table.RecordCount(), 0);
    AppendRow("c", 1);
    EXPECT_EQ(Ids(), std::make_pair(0, 0));
}

TEST(StoreSettings, LocaleIdentifierParts)
{
    TqelMemTable table;
    // The values traced here show the language in the low 10 bits, the sublanguage in the next 6
    // bits and the sort identifier from bit 16. For example, 1024 splits into language 0 and
    // sublanguage 1.
    EXPECT_EQ(table.LocaleID(), 1024);
    EXPECT_EQ(table.LanguageID(), 0);
    EXPECT_EQ(table.SubLanguageID(), 1);
    EXPECT_EQ(table.SortID(), 0);

    // 1033 is 0x409, so the language is 9 and the sublanguage 1. A sort identifier of 1 adds
    // 0x10000, which gives 66569 (0x10409). Each setter then replaces only its own part.
    table.SetLocaleID(1033);
    EXPECT_EQ(table.LanguageID(), 9);
    EXPECT_EQ(table.SubLanguageID(), 1);
    EXPECT_EQ(table.SortID(), 0);
    table.SetSortID(1);
    EXPECT_EQ(table.LocaleID(), 66569);
    table.SetLanguageID(7);
    EXPECT_EQ(table.LocaleID(), 0x10407);
    table.SetSubLanguageID(2);
    EXPECT_EQ(table.LocaleID(), 0x10807);
}

TEST(StoreSettings, AutoIncMinPullsTheCounterUp)
{
    TqelMemTable table;
    // The counter is set one below the minimum, giving 9 for a minimum of 10. A lower minimum does
    // not pull the counter back down.
    table.SetAutoIncMinValue(10);
    EXPECT_EQ(table.AutoIncValue(), 9);
    table.SetAutoIncMinValue(5); // the counter is already past it
    EXPECT_EQ(table.AutoIncValue(), 9);
}

TEST_F(TableTest, ModifiedFlagsOutsideTheFieldsRaiseRangeErrors)
{
    // The fixture table's flags are indexed 0 to 3, so -1 and 4 are out of range for both getting
    // and setting.
    for (int i : {-1, 4}) {
        try {
            table.GetModifiedFlags(i);
            FAIL() << i;
        } catch (const rtl::ERangeError& error) {
            EXPECT_EQ(error.Message(), "Out of range (" + std::to_string(i) + ")");
        }
        EXPECT_THROW(table.SetModifiedFlags(i, true), rtl::ERangeError);
    }
    table.SetModifiedFlags(3, true);
    EXPECT_TRUE(table.GetModifiedFlags(3));
    table.ClearModified();
    EXPECT_FALSE(table.GetModifiedFlags(3));
}

} // namespace
} // namespace lark::engine::test
