// TqelMemTable in a form description: reading the stored table opens it with
// its field definitions, and writing leaves out what equals a declared default.

#include "engine/qelMemTable.h"
#include "platform/rtl/FormText.h"
#include "platform/rtl/Properties.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// A stored form is outside input: a count or size beyond what the engine can
// honour is refused with a clear error before anything is sized by it.
TEST(MemTableForm, StoredCountsBeyondTheEnginesBoundsAreRefused)
{
    RegisterOnce();
    struct Case {
        std::string properties;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"    AttachMaxCount = 211111111\n", "A table can have at most 1024 attachment slots."},
        {"    Active = True\n    DesignActivation = True\n    FieldDefs = <\n      item\n        Name = 'A'\n"
         "        DataType = ftArray\n        Size = 1000000000\n      end>\n",
         "Fielddef A: size 1000000000 is above the largest a table can hold (65536)."},
    };
    for (const Case& c : cases) {
        TestForm form;
        const std::string text = "object TestForm: TTestForm\n  object T: TqelMemTable\n" + c.properties + "  end\nend\n";
        try {
            rtl::ReadForm(form, text);
            ADD_FAILURE() << c.properties;
        } catch (const rtl::Exception& error) {
            EXPECT_NE(error.Message().find(c.message), std::string::npos) << error.Message();
        }
    }
}

} // namespace
} // namespace lark::engine::test
