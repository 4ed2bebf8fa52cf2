// The table's records stored in its form description ("Data") and read back
// when the form is read; a closed table stores none and opens cleanly.

#include "engine/io/formats/BinaryFormat.h"
#include "engine/io/formats/Registration.h"
#include "platform/rtl/FormText.h"
#include "platform/rtl/Properties.h"

#include "IoFixture.h"

namespace lark::engine::test {
namespace {

// ClassName returns the same name the class is registered under in RegisterOnce, which is what the
// form text names it by.
class DataForm : public rtl::TComponent {
public:
    using rtl::TComponent::TComponent;
    std::string ClassName() const override { return "TDataForm"; }
};

// A function-local static runs its lambda once per process, so every test can call this without
// registering a class twice.
void RegisterOnce()
{
    static const bool registered = [] {
        RegisterMemTableClass();
        RegisterStreamFormatClasses();
        // TFieldDef is registered only if nothing has registered it yet. Its DataType enumeration
        // lists only ftUnknown through ftInteger, which covers the ftString and ftInteger fields
        // used here.
        if (!rtl::FindClass("TFieldDef"))
            rtl::RegisterClass<db::TFieldDef>("TFieldDef", "TCollectionItem")
                .Text("Name", &db::TFieldDef::Name, &db::TFieldDef::SetName)
                .Enumeration("DataType", &db::TFieldDef::DataType, &db::TFieldDef::SetDataType,
                             {"ftUnknown", "ftString", "ftSmallint", "ftInteger"})
                .Integer("Size", &db::TFieldDef::Size, &db::TFieldDef::SetSize);
        rtl::RegisterClass<DataForm>("TDataForm", "TComponent");
        return true;
    }();
    (void)registered;
}

// The form is passed as owner to both the format and the table. The table stores its records on
// the form through the binary format. With open false, the table is closed before the form is
// written.
std::string WrittenForm(bool open)
{
    DataForm form;
    form.SetName("DataForm1");
    auto* format = new TqelBinaryFormat(&form);
    format->SetName("Format1");
    auto* table = new TqelMemTable(&form);
    table->SetName("Table1");
    table->FieldDefs().Add("Key", db::ftInteger);
    table->FieldDefs().Add("Name", db::ftString, 10);
    table->SetFormFormat(format);
    table->SetStoreDataOnForm(true);
    table->Open();
    table->AppendRecord({rtl::Variant(1), rtl::Variant("one")});
    table->AppendRecord({rtl::Variant(2), rtl::Variant("two")});
    if (!open)
        table->Close();
    return rtl::WriteForm(form);
}

// "Data = {" shows the records were written into the form text. After ReadForm the table is active
// again with both records, and "two" is the last of them.
TEST(FormData, RecordsTravelInTheFormDescription)
{
    RegisterOnce();
    const std::string text = WrittenForm(true);
    EXPECT_NE(text.find("Data = {"), std::string::npos);
    DataForm form;
    rtl::ReadForm(form, text);
    auto* table = dynamic_cast<TqelMemTable*>(form.FindComponent("Table1"));
    ASSERT_NE(table, nullptr);
    ASSERT_TRUE(table->Active());
    ASSERT_EQ(table->RecordCount(), 2);
    table->Last();
    EXPECT_EQ(table->FieldByName("Name")->AsString(), "two");
}

// A closed table writes no Data property. After reading, the table must be opened by hand, and it
// then holds zero records.
TEST(FormData, ClosedTableStoresNoDataAndOpensEmpty)
{
    RegisterOnce();
    const std::string text = WrittenForm(false);
    EXPECT_EQ(text.find("Data = "), std::string::npos);
    DataForm form;
    rtl::ReadForm(form, text);
    auto* table = dynamic_cast<TqelMemTable*>(form.FindComponent("Table1"));
    ASSERT_NE(table, nullptr);
    table->Open();
    EXPECT_EQ(table->RecordCount(), 0);
}

} // namespace
} // namespace lark::engine::test
