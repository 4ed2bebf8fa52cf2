// TqelMemTable in a form description: reading the stored table opens it with
// its field definitions, and writing leaves out what equals a declared default.

#include "engine/qelMemTable.h"
#include "platform/rtl/FormText.h"
#include "platform/rtl/Properties.h"

#include <gtest/gtest.h>

namespace lark::engine::test {
namespace {

class TestForm : public rtl::TComponent {
public:
    using rtl::TComponent::TComponent;
    std::string ClassName() const override { return "TTestForm"; }
};

constexpr std::string_view kForm = R"(object TestForm: TTestForm
  object qelMemTable1: TqelMemTable
    Active = True
    DesignActivation = True
    FieldDefs = <
      item
        Name = 'HideShow'
        DataType = ftString
        Size = 10
      end
      item
        Name = 'Desc'
        DataType = ftString
        Size = 50
      end>
    ProgressFlags = [mtpcLoad, mtpcSave, mtpcCopy]
    Version = '1.0.0.0'
    LocaleID = 1024
  end
end
)";

void RegisterOnce()
{
    static const bool registered = [] {
        RegisterMemTableClass();
        if (!rtl::FindClass("TFieldDef"))
            rtl::RegisterClass<db::TFieldDef>("TFieldDef", "TCollectionItem")
                .Text("Name", &db::TFieldDef::Name, &db::TFieldDef::SetName)
                .Enumeration("DataType", &db::TFieldDef::DataType, &db::TFieldDef::SetDataType,
                             {"ftUnknown", "ftString"})
                .Integer("Size", &db::TFieldDef::Size, &db::TFieldDef::SetSize);
        rtl::RegisterClass<TestForm>("TTestForm", "TComponent");
        return true;
    }();
    (void)registered;
}

TEST(MemTableForm, AStoredActiveTableOpensWithItsDefinitions)
{
    RegisterOnce();
    TestForm form;
    rtl::ReadForm(form, kForm);
    auto* table = dynamic_cast<TqelMemTable*>(form.FindComponent("qelMemTable1"));
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(table->Active());
    ASSERT_EQ(table->FieldCount(), 2);
    EXPECT_EQ(table->Fields()[1]->FieldName(), "Desc");
    EXPECT_EQ(table->Fields()[1]->Size(), 50);
    EXPECT_EQ(table->RecordCount(), 0);

    const std::string written = rtl::WriteForm(form);
    EXPECT_NE(written.find("Active = True"), std::string::npos);
    EXPECT_NE(written.find("DesignActivation = True"), std::string::npos); // no declared default
    EXPECT_EQ(written.find("Performance"), std::string::npos);           // equal to its default
    EXPECT_EQ(written.find("EnableIndexes"), std::string::npos);
}

} // namespace
} // namespace lark::engine::test
