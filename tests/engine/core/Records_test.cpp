// Var-length blocks, wide-text buffers, record primitives of the store and
// the engine's exception family.

#include "tests/engine/core/TableFixture.h"

#include <functional>

namespace lark::engine::test {
namespace {

// The four bytes before the data hold the size, low byte first. For example, 300 is 0x012C, stored
// as 0x2C, 0x01, 0, 0, and 70000 is 0x011170, stored as 0x70, 0x11, 0x01, 0. The data bytes after
// the count start at zero.
TEST(VarLengthBlock, CountIsLittleEndianAndBytesStartZeroed)
{
    struct Case {
        std::int32_t size;
        std::array<std::uint8_t, 4> count;
    };
    for (const Case& c : {Case{0, {0, 0, 0, 0}}, Case{300, {0x2C, 0x01, 0, 0}}, Case{70000, {0x70, 0x11, 0x01, 0}}}) {
        TqelVarLength block = AllocVarLength(c.size);
        EXPECT_TRUE(std::equal(c.count.begin(), c.count.end(), block)) << c.size;
        EXPECT_EQ(VarLengthCount(block), c.size);
        EXPECT_TRUE(std::all_of(VarLengthBytes(block), VarLengthBytes(block) + c.size, [](auto b) { return b == 0; }));
        FreeVarLength(block);
    }
    // Freeing a null handle is accepted.
    FreeVarLength(nullptr);
}

// "Größe" is 5 UTF-16 units, or 10 bytes, so the 12-byte buffer also takes a two-byte zero at
// bytes 10 and 11. A 6-byte buffer holds only three units and gets no terminator, and reading
// stops at the buffer's end. An empty string writes nothing, and an empty buffer reads as empty
// text.
TEST(WideTextBuffer, RoundTripStopsAtTheFirstZeroAndNeverOverruns)
{
    std::array<std::uint8_t, 12> buffer{};
    buffer.fill(0xEE);
    WideTextToBuffer(u"Größe", buffer);
    std::u16string text;
    WideTextFromBuffer(buffer, text);
    EXPECT_EQ(text, u"Größe");
    EXPECT_EQ(buffer[10], 0);
    EXPECT_EQ(buffer[11], 0);

    std::array<std::uint8_t, 6> small{};
    small.fill(0xEE);
    WideTextToBuffer(u"abcdef", small); // room for three characters only
    WideTextFromBuffer(small, text);
    EXPECT_EQ(text, u"abc");

    std::array<std::uint8_t, 4> untouched{1, 2, 3, 4};
    WideTextToBuffer(u"", untouched);
    EXPECT_EQ(untouched, (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
    WideTextFromBuffer({}, text);
    EXPECT_TRUE(text.empty());
}

// Every engine exception can be caught as EDatabaseError. EMemTableDupKey is also an
// EMemTableError, and EMemTableInvalidRecord is both an EMemTableError and an EMemTableFatalError.
TEST(EngineErrors, EveryEngineErrorIsADatabaseError)
{
    const std::vector<std::function<void()>> throwers = {
        [] { throw EMemTableError("e"); },         [] { throw EMemTableFatalError("e"); },
        [] { throw EMemTableInvalidRecord("e"); }, [] { throw EMemTableDupKey("e"); },
        [] { throw EMemTableFilterError("e"); },   [] { throw EMemTableLocaleError("e"); },
        [] { throw EMemTableInvalidLocale("e"); },
    };
    for (const auto& thrower : throwers)
        EXPECT_THROW(thrower(), db::EDatabaseError);
    EXPECT_THROW(throw EMemTableDupKey("dup"), EMemTableError);
    EXPECT_THROW(throw EMemTableInvalidRecord("invalid"), EMemTableError);
    EXPECT_THROW(throw EMemTableInvalidRecord("invalid"), EMemTableFatalError);
}

// These tests work on records made directly by the store, outside the table's own buffers, and
// each test frees what it allocates.
class RecordPrimitives : public TableTest {
protected:
    TqelCommon& store() { return *table.Common(); }
    db::TField* notes() { return table.FieldByName("Notes"); }

    // Gives the record a var-length value in the memo's slot.
    void PutBlock(TqelRecord* record, std::string_view bytes, std::uint8_t indicator = qelIndValueAssigned)
    {
        std::uint8_t* slot = store().GetFieldPointer(record, notes());
        TqelVarLength block = AllocVarLength(static_cast<std::int32_t>(bytes.size()));
        std::memcpy(VarLengthBytes(block), bytes.data(), bytes.size());
        // Whatever block the slot held before is freed before the new handle replaces it.
        FreeVarLength(LoadVarLengthHandle(slot + 1));
        StoreVarLengthHandle(slot + 1, block);
        slot[0] = indicator;
    }
    TqelVarLength BlockOf(const TqelRecord* record)
    {
        return LoadVarLengthHandle(store().GetFieldPointer(record, notes()) + 1);
    }
    void Free(TqelRecord* record) { store()._InternalFreeRecord(record, true, true); }
};

// A new record has -1 for its RecordID, UniqueRecordID and RecordNo. Its data starts right after
// the TqelRecord header, and every field's indicator reads qelIndNull.
TEST_F(RecordPrimitives, FreshRecordReadsNullEverywhere)
{
    TqelRecord* record = store()._InternalAllocRecord();
    EXPECT_EQ(record->RecordID, -1);
    EXPECT_EQ(record->UniqueRecordID, -1);
    EXPECT_EQ(record->RecordNo, -1);
    EXPECT_EQ(record->Data, reinterpret_cast<std::uint8_t*>(record) + sizeof(TqelRecord));
    for (db::TField* field : table.Fields())
        EXPECT_EQ(*store().GetFieldPointer(record, field), qelIndNull) << field->FieldName();
    // Only the null indicators count as null: qelIndNullAssigned does, while qelIndValueAssigned
    // and qelIndUnassignedKey do not.
    EXPECT_TRUE(IndicatorIsNull(qelIndNullAssigned));
    EXPECT_FALSE(IndicatorIsNull(qelIndValueAssigned));
    EXPECT_FALSE(IndicatorIsNull(qelIndUnassignedKey));
    Free(record);
}

// A shallow duplicate copies the header and the indicator but not the block handle. A deep
// duplicate gets its own copy of the block holding the same bytes.
TEST_F(RecordPrimitives, DuplicateCopiesBlocksOnlyWhenAsked)
{
    TqelRecord* source = store()._InternalAllocRecord();
    source->Tag = 7;
    PutBlock(source, "memo");
    TqelRecord* shallow = store().DuplicateRecord(source, false);
    TqelRecord* deep = store().DuplicateRecord(source, true);
    EXPECT_EQ(shallow->Tag, 7);
    EXPECT_EQ(BlockOf(shallow), nullptr);
    EXPECT_EQ(*store().GetFieldPointer(shallow, notes()), qelIndValueAssigned);
    ASSERT_NE(BlockOf(deep), nullptr);
    EXPECT_NE(BlockOf(deep), BlockOf(source));
    EXPECT_EQ(std::string_view(reinterpret_cast<char*>(VarLengthBytes(BlockOf(deep))), 4), "memo");
    Free(source);
    Free(shallow);
    Free(deep);
}

// MoveRecordData hands the buffer's block to the stored record and empties the buffer's handle,
// and the stored record's old block does not survive.
TEST_F(RecordPrimitives, MoveRecordDataHandsBlocksOverAndDropsNulledOnes)
{
    TqelRecord* buffer = store()._InternalAllocRecord();
    TqelRecord* stored = store()._InternalAllocRecord();
    PutBlock(stored, "old");
    PutBlock(buffer, "new");
    TqelVarLength handed = BlockOf(buffer);
    store().MoveRecordData(buffer, stored);
    EXPECT_EQ(BlockOf(stored), handed);
    EXPECT_EQ(BlockOf(buffer), nullptr);

    // A buffer showing the stored value (no block, value indicator) keeps it.
    store().MoveRecordData(buffer, stored);
    EXPECT_EQ(BlockOf(stored), handed);

    // A buffer whose value was nulled frees the stored block.
    *store().GetFieldPointer(buffer, notes()) = qelIndNullAssigned;
    store().MoveRecordData(buffer, stored);
    EXPECT_EQ(BlockOf(stored), nullptr);
    EXPECT_EQ(*store().GetFieldPointer(stored, notes()), qelIndNullAssigned);
    Free(buffer);
    Free(stored);
}

// The three records are linked through PrevRecordVersion and all flagged mtrfStored. Freeing only
// the newest must also free the two older versions and their blocks.
TEST_F(RecordPrimitives, FreeingAStoredRecordFreesItsWholeVersionChain)
{
    TqelRecord* oldest = store()._InternalAllocRecord();
    PutBlock(oldest, "v1");
    oldest->Flag = mtrfStored;
    TqelRecord* middle = store().DuplicateRecord(oldest, true);
    middle->Flag = mtrfStored;
    middle->PrevRecordVersion = oldest;
    TqelRecord* current = store().DuplicateRecord(middle, true);
    current->Flag = mtrfStored;
    current->PrevRecordVersion = middle;
    Free(current); // LeakSanitizer reports anything left behind
}

TEST_F(RecordPrimitives, ClosingFreesAVersionChainOfAnyLength)
{
    // One older version per edit; freeing them must not take a stack frame each.
    table.SetVersioningMode(mtvmAllSinceCheckPoint);
    table.SetEnableVersioning(true);
    AppendRow("edited", 0);
    for (int i = 1; i <= 200000; ++i) {
        table.Edit();
        table.FieldByName("Count")->SetAsInteger(i);
        table.Post();
    }
    table.Close();
    EXPECT_EQ(store().RecordCount(), 0);
}

} // namespace
} // namespace lark::engine::test
