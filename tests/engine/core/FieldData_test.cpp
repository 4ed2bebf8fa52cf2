// Field values: nulls and assigned nulls, fixed and var-length values,
// compressed fields, caller buffers, the editing and read-only checks, and
// blob streams in each mode.

#include "tests/engine/core/TableFixture.h"

namespace lark::engine::test {
namespace {

class FieldDataTest : public TableTest {
protected:
    db::TField* Field(const std::string& name) { return table.FieldByName(name); }
    const std::uint8_t* Slot(const std::string& name)
    {
        return table.Common()->GetFieldPointer(table.GetActiveRecord(), Field(name));
    }
    std::string Memo() { return Field("Notes")->AsString(); }

    std::unique_ptr<rtl::TStream> Blob(db::TBlobStreamMode mode)
    {
        return table.CreateBlobStream(Field("Notes"), mode);
    }
    static std::string ReadAll(rtl::TStream& stream)
    {
        std::string text(static_cast<std::size_t>(stream.Size()), '\0');
        stream.SetPosition(0);
        stream.Read(text.data(), stream.Size());
        return text;
    }
    void TearDown() override
    {
        table.OnCompressBlobStream = nullptr;
        table.OnDecompressBlobStream = nullptr;
    }
};

TEST_F(FieldDataTest, NeverWrittenAndAssignedNullAreBothNull)
{
    // A freshly appended record reads null in every field, and the indicator byte at the front of
    // the slot holds qelIndNull; Clear then reports null through the same IsNull but writes the
    // separate qelIndNullAssigned indicator.
    table.Append();
    EXPECT_TRUE(Field("Name")->IsNull());
    EXPECT_EQ(Slot("Name")[0], qelIndNull);
    Field("Name")->Clear();
    EXPECT_TRUE(Field("Name")->IsNull());
    EXPECT_EQ(Slot("Name")[0], qelIndNullAssigned);
    // The Clear sets GetModifiedFlags(0) and marks Name, and only Name, as modified in the record;
    // Count, never touched, stays unmarked.
    EXPECT_TRUE(table.GetModifiedFlags(0));
    EXPECT_TRUE(table.GetRecordFieldModified(Field("Name"), false));
    EXPECT_FALSE(table.GetRecordFieldModified(Field("Count"), false));
    table.Post();
    EXPECT_FALSE(table.GetModifiedFlags(0)); // cleared by posting
    // Posting resets GetModifiedFlags(0), but the per-record mark for Name survives the post.
    EXPECT_TRUE(table.GetRecordFieldModified(Field("Name"), false)); // the record keeps its mark
}

// Clear changes only the indicator byte, so the four bytes after it still hold 77; a later
// assignment overwrites them and reads back normally.
TEST_F(FieldDataTest, NullKeepsTheOldBytesOfAFixedField)
{
    table.Append();
    Field("Count")->SetAsInteger(77);
    Field("Count")->Clear();
    std::int32_t bytes;
    // The value starts one byte into the slot, right after the indicator.
    std::memcpy(&bytes, Slot("Count") + 1, sizeof bytes);
    EXPECT_EQ(bytes, 77);
    EXPECT_TRUE(Field("Count")->IsNull());
    Field("Count")->SetAsInteger(5);
    EXPECT_EQ(Field("Count")->AsInteger(), 5);
}

// GetFieldData copies at most the caller's length, so a 3-byte buffer gets "abc" from "abcdef". An
// empty span only asks whether a value is present: true for the set Name, false for the null
// Notes.
TEST_F(FieldDataTest, CallerBuffersGetAtMostTheirLength)
{
    AppendRow("abcdef", 1);
    std::array<std::uint8_t, 3> shortBuffer{};
    EXPECT_TRUE(table.GetFieldData(Field("Name"), shortBuffer));
    EXPECT_EQ(std::string(shortBuffer.begin(), shortBuffer.end()), "abc");
    EXPECT_TRUE(table.GetFieldData(Field("Name"), {}));      // presence only
    EXPECT_FALSE(table.GetFieldData(Field("Notes"), {}));    // a null blob
    // Edit is reached through the field's dataset, which is the fixture table itself, so the memo
    // can be assigned.
    Field("Name")->DataSet()->Edit();
    Field("Notes")->SetAsString("memo");
    std::array<std::uint8_t, 8> blobBytes{};
    // For a blob that holds a value the call returns true but copies nothing, and the buffer stays
    // all zero.
    EXPECT_TRUE(table.GetFieldData(Field("Notes"), blobBytes));
    EXPECT_EQ(blobBytes, (std::array<std::uint8_t, 8>{})); // blobs are read through streams only
    table.Cancel();
}

// In mtpfSmall a string is held out of line in a var-length block sized to its content: "abc"
// takes 4 bytes, the three characters and a terminating zero, not the 50 the definition allows.
TEST(FieldDataSmall, CompressedTextStoresOnlyItsUsedLength)
{
    TqelMemTable table;
    table.SetPerformance(mtpfSmall);
    table.FieldDefs().Add("Text", db::ftString, 50);
    table.Open();
    table.Append();
    table.FieldByName("Text")->SetAsString("abc");
    table.Post();
    const TqelRecord* stored = table.Common()->StoredRecord(0);
    const std::uint8_t* slot = table.Common()->GetFieldPointer(stored, table.FieldByName("Text"));
    // The slot keeps the block's handle after its indicator byte.
    ASSERT_NE(LoadVarLengthHandle(slot + 1), nullptr);
    EXPECT_EQ(VarLengthCount(LoadVarLengthHandle(slot + 1)), 4);

    // 51 bytes is the defined size of 50 plus one for the terminator. Every byte is prefilled, so
    // a byte left unchanged after the copy shows it was not written.
    std::array<std::uint8_t, 51> value;
    value.fill(0xEE);
    EXPECT_TRUE(table.GetFieldData(table.FieldByName("Text"), value));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(value.data()), 4), std::string("abc\0", 4));
    // Only the 4 stored bytes are copied, so index 4 keeps the prefilled value.
    EXPECT_EQ(value[4], 0xEE); // only the stored bytes are copied
    EXPECT_EQ(table.FieldByName("Text")->AsString(), "abc");
}

// The table's OnCompressField and OnDecompressField hooks stand between the record buffer and the
// stored form.
TEST(FieldDataSmall, CompressionHooksOfTheTableAreUsed)
{
    TqelMemTable table;
    table.SetPerformance(mtpfSmall);
    table.FieldDefs().Add("Text", db::ftString, 20);
    static const std::uint8_t kStored[] = {'z', 0};
    int compressed = 0;
    int decompressed = 0;
    table.OnCompressField = [&](db::TDataSet* dataset, db::TField*, const std::uint8_t*, int& size,
                                const std::uint8_t*& result) {
        EXPECT_EQ(dataset, &table);
        ++compressed;
        // The compress hook ignores the input and hands back two fixed bytes, so whatever was
        // assigned is stored as "z" and a zero.
        size = 2;
        result = kStored;
    };
    table.OnDecompressField = [&](db::TDataSet*, db::TField*, const std::uint8_t* buffer, int& size,
                                  const std::uint8_t*& result) {
        ++decompressed;
        EXPECT_EQ(size, 2);
        // The decompress hook receives the 2 stored bytes and returns them unchanged, so reading
        // gives "z" rather than "anything".
        result = buffer;
    };
    table.Open();
    table.Append();
    table.FieldByName("Text")->SetAsString("anything");
    table.Post();
    EXPECT_EQ(table.FieldByName("Text")->AsString(), "z");
    // Compression runs once, at the Post. Decompression runs at least once, and the count depends
    // on how many reads take place.
    EXPECT_EQ(compressed, 1);
    EXPECT_GE(decompressed, 1);
    // Closing before clearing the hooks keeps the lambdas, which capture locals of this test, from
    // being called after their use here.
    table.Close();
    table.OnCompressField = nullptr;
    table.OnDecompressField = nullptr;
}

// The error for writing outside edit mode is prefixed with the table's name. A bmWrite blob stream
// is refused in the same state, while a bmRead stream can still be made.
TEST_F(FieldDataTest, WritingOutsideEditingNamesTheTable)
{
    table.SetName("qelMemTable1");
    AppendRow("a", 1);
    try {
        Field("Name")->SetAsString("b");
        FAIL();
    } catch (const db::EDatabaseError& error) {
        EXPECT_EQ(error.Message(), "qelMemTable1: Dataset is not in edit mode.");
    }
    EXPECT_THROW(Blob(db::bmWrite), db::EDatabaseError);
    EXPECT_NO_THROW(Blob(db::bmRead));
}

// The read-only error names the field by its display label, "Counter", not by its field name.
// SetIgnoreReadOnly(true) on the table lets both the field assignment and a bmWrite blob stream
// through.
TEST_F(FieldDataTest, ReadOnlyFieldsRefuseWritesUnlessIgnored)
{
    AppendRow("a", 1);
    Field("Count")->SetReadOnly(true);
    Field("Count")->SetDisplayLabel("Counter");
    table.Edit();
    try {
        Field("Count")->SetAsInteger(2);
        FAIL();
    } catch (const db::EDatabaseError& error) {
        EXPECT_EQ(error.Message(), "Field Counter is read only");
    }
    Field("Notes")->SetReadOnly(true);
    EXPECT_THROW(Blob(db::bmWrite), db::EDatabaseError);
    table.SetIgnoreReadOnly(true);
    Field("Count")->SetAsInteger(2);
    EXPECT_NO_THROW(Blob(db::bmWrite));
    table.Post();
    EXPECT_EQ(Field("Count")->AsInteger(), 2);
}

// A rejected value leaves the field as it was, fixed or out of line: still
// null (so Required still refuses the post), or still holding its old value.
TEST(FieldValidation, ARejectedValueLeavesTheFieldAsItWas)
{
    TqelMemTable table;
    table.SetPerformance(mtpfBalanced);
    table.FieldDefs().Add("Code", db::ftInteger, 0, true);
    table.FieldDefs().Add("Text", db::ftString, 30, true); // out of line in this mode
    table.Open();
    const auto reject = [](db::TField&) { throw db::EDatabaseError("rejected"); };
    // The same steps run for Code, held in the fixed record area, and for Text, which the comment
    // above says is held out of line in mtpfBalanced.
    for (const char* name : {"Code", "Text"}) {
        SCOPED_TRACE(name);
        db::TField* field = table.FieldByName(name);
        table.Append();
        field->OnValidate = reject;
        // The OnValidate handler throws, so the value "7" never reaches the field.
        EXPECT_THROW(field->SetAsString("7"), db::EDatabaseError);
        field->OnValidate = nullptr;
        EXPECT_TRUE(field->IsNull());
        EXPECT_EQ(field->AsString(), "");
        // Filling the other required field means the Post below can fail only because this field
        // is still null.
        table.FieldByName(std::string(name) == "Code" ? "Text" : "Code")->SetAsString("1");
        // The refused Post leaves the table in insert state, so the next assignment still goes to
        // the same appended record.
        EXPECT_THROW(table.Post(), db::EDatabaseError); // the field is required
        field->SetAsString("5");
        field->OnValidate = reject;
        // A second rejected value must leave the accepted "5" in place, not a half-written "6".
        EXPECT_THROW(field->SetAsString("6"), db::EDatabaseError);
        field->OnValidate = nullptr;
        EXPECT_EQ(field->AsString(), "5");
        // Both required fields now hold values, so this Post succeeds. The loop's second pass then
        // appends a new record.
        table.Post();
        EXPECT_EQ(field->AsString(), "5");
    }
}

// Each bmWrite stream below is a temporary, so it is destroyed at the end of its statement, and
// its content is written back to the field at that point, before any Post.
TEST_F(FieldDataTest, BlobStreamsInEachMode)
{
    table.Append();
    // The memo already reads "hello" while the record is still being appended.
    Blob(db::bmWrite)->Write("hello", 5);
    EXPECT_EQ(Memo(), "hello");
    table.Post();
    EXPECT_EQ(Memo(), "hello");

    table.Edit();
    {
        // A bmReadWrite stream starts with the posted value. The appended text is written back
        // when the stream leaves the block, giving "hello world".
        auto stream = Blob(db::bmReadWrite);
        EXPECT_EQ(ReadAll(*stream), "hello"); // loaded from the stored record
        stream->Seek(0, rtl::TSeekOrigin::soEnd);
        stream->Write(" world", 6);
    }
    EXPECT_EQ(Memo(), "hello world");
    table.Post();

    table.Edit();
    {
        auto stream = Blob(db::bmRead);
        // Bytes written to a bmRead stream are not written back.
        stream->Write("ignored", 7);
    }
    EXPECT_EQ(Memo(), "hello world"); // a read stream never writes back

    // Clearing Modified first shows that the next step alone sets it again.
    static_cast<db::TBlobField*>(Field("Notes"))->SetModified(false);
    // Opening a bmWrite stream and releasing it unwritten leaves the memo null and marks the field
    // as modified. The Post then stores that null.
    Blob(db::bmWrite); // released without writing
    EXPECT_TRUE(Field("Notes")->IsNull());
    EXPECT_TRUE(static_cast<db::TBlobField*>(Field("Notes"))->Modified());
    table.Post();
    EXPECT_TRUE(Field("Notes")->IsNull());

    table.Edit();
    // A bmReadWrite stream over a null value, closed without writing, keeps the value null with
    // the qelIndNullAssigned indicator.
    Blob(db::bmReadWrite); // empty value, nothing written: stays null
    EXPECT_TRUE(Field("Notes")->IsNull());
    EXPECT_EQ(Slot("Notes")[0], qelIndNullAssigned);
    table.Cancel();
}

// The compress event stores the bytes reversed, and the decompress event reverses them again. The
// stored block therefore holds "cba", while reads through the field give back "abc".
TEST_F(FieldDataTest, BlobStreamCompressionEventsWrapTheStoredBytes)
{
    table.OnCompressBlobStream = [](TqelCustomMemTable*, rtl::TStream* plain, rtl::TStream* packed) {
        const std::string text = ReadAll(*plain);
        const std::string reversed(text.rbegin(), text.rend());
        packed->Write(reversed.data(), static_cast<std::int64_t>(reversed.size()));
    };
    table.OnDecompressBlobStream = [](TqelCustomMemTable*, rtl::TStream* packed, rtl::TStream* plain) {
        const std::string text = ReadAll(*packed);
        const std::string reversed(text.rbegin(), text.rend());
        plain->Write(reversed.data(), static_cast<std::int64_t>(reversed.size()));
    };
    table.Append();
    Blob(db::bmWrite)->Write("abc", 3);
    table.Post();
    // The stored record, not the edit buffer, is inspected, so this shows what was actually kept.
    const std::uint8_t* slot = table.Common()->GetFieldPointer(table.Common()->StoredRecord(0), Field("Notes"));
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(VarLengthBytes(LoadVarLengthHandle(slot + 1))), 3),
              "cba");
    EXPECT_EQ(Memo(), "abc");
}

// Name is a string field, so asking for a blob stream on it throws EInvalidCast.
TEST_F(FieldDataTest, BlobStreamOfANonBlobFieldIsAnInvalidCast)
{
    EXPECT_THROW(table.CreateBlobStream(Field("Name"), db::bmRead), rtl::EInvalidCast);
}

// Cancel frees the block made for "discarded" and brings back the posted memo. GetModifiedFlags(3)
// is clear again afterwards.
TEST_F(FieldDataTest, CancelReleasesUnpostedVarLengthValues)
{
    table.Append();
    Field("Notes")->SetAsString("posted");
    table.Post();
    table.Edit();
    Field("Notes")->SetAsString("discarded");
    table.Cancel(); // LeakSanitizer would report the discarded block
    EXPECT_EQ(Memo(), "posted");
    EXPECT_FALSE(table.GetModifiedFlags(3));
}

} // namespace
} // namespace lark::engine::test
