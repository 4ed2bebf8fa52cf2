/*
 * Tests field and index definitions on a VectorDataSet. TFieldDefs numbers, finds and refuses
 * entries, and the flat definition list names nested and array children. Opening builds field
 * objects from the definitions, including nested object fields, and checks persistent fields
 * against them. TIndexDefs looks up indexes by name and by fields. CountingDataSet counts calls to
 * InternalInitFieldDefs to show that FieldDefs().Update builds the definitions only once.
 */
#include "platform/db/DB.h"
#include "tests/platform/db/VectorDataSet.h"

#include <gtest/gtest.h>

namespace lark::db {
namespace {

using testing::VectorDataSet;

TEST(FieldDefs, AddNumbersDefinitionsAndRefusesDuplicates)
{
    VectorDataSet data;
    data.SetName("T");
    TFieldDefs& defs = data.FieldDefs();
    // The fourth argument marks A as required, which also shows up as faRequired in its
    // attributes.
    defs.Add("A", ftString, 10, true);
    defs.Add("B", ftInteger);
    EXPECT_EQ(defs.Count(), 2);
    // FieldNo counts from 1 in Add order, so the second definition is number 2.
    EXPECT_EQ(defs.Items(1)->FieldNo(), 2);
    // Find matches names without regard to case, so "a" finds A.
    EXPECT_TRUE(defs.Find("a")->Required());
    EXPECT_TRUE(defs.Find("a")->Attributes().Contains(faRequired));
    try {
        // The duplicate check also ignores case, and the message is prefixed with the dataset name
        // "T".
        defs.Add("b", ftFloat);
        FAIL();
    } catch (const EDatabaseError& error) {
        EXPECT_EQ(error.Message(), "T: Duplicate field name 'b'");
    }
    // A negative size is refused; Find throws for an unknown name, while IndexOf returns -1.
    EXPECT_THROW(defs.Add("C", ftString, -1), EDatabaseError);
    EXPECT_THROW(defs.Find("Z"), EDatabaseError);
    EXPECT_EQ(defs.IndexOf("Z"), -1);
}

TEST(FieldDefs, FlatListNamesChildrenUnderTheirParent)
{
    VectorDataSet data;
    TFieldDef* address = data.FieldDefs().Add("Address", ftADT);
    address->ChildDefs().Add("City", ftString, 20);
    TFieldDef* unnamed = data.FieldDefs().Add("Hidden", ftADT);
    unnamed->SetAttributes({faUnNamed});
    unnamed->ChildDefs().Add("Zip", ftString, 5);
    EXPECT_EQ(address->ChildDefs().Items(0)->ParentDef(), address);
    // The list holds Address, Address.City, Hidden and Zip: children are prefixed with their
    // parent's name unless the parent is marked faUnNamed.
    TFieldDefList& list = data.FieldDefList();
    ASSERT_EQ(list.Count(), 4);
    EXPECT_EQ(list.Strings(1), "Address.City");
    EXPECT_EQ(list.Strings(3), "Zip");
    EXPECT_EQ(list.Find("address.city"), address->ChildDefs().Items(0));
    data.FieldDefs().Add("Later", ftInteger); // a change rebuilds the list
    EXPECT_EQ(data.FieldDefList().Count(), 5);
}

TEST(FieldDefs, ArraysExpandIntoElementEntries)
{
    VectorDataSet data;
    // An array of size 2 expands into two element entries, each followed by the element's children
    // under an indexed name.
    TFieldDef* lines = data.FieldDefs().Add("Lines", ftArray, 2);
    TFieldDef* line = lines->ChildDefs().Add("Line", ftADT);
    line->ChildDefs().Add("Qty", ftInteger);
    data.FieldDefs().Add("After", ftInteger);
    std::vector<std::string> names;
    for (int i = 0; i < data.FieldDefList().Count(); ++i)
        names.push_back(data.FieldDefList().Strings(i));
    EXPECT_EQ(names, (std::vector<std::string>{"Lines", "Lines[0]", "Lines[0].Qty", "Lines[1]", "Lines[1].Qty",
                                               "After"}));
    // Entry 3, Lines[1], maps back to the single Line definition that both elements share.
    EXPECT_EQ(data.FieldDefList().FieldDefs(3), line);
}

TEST(FieldDefs, ObjectFieldsHoldChildFieldsUnderTheirFullNames)
{
    VectorDataSet data;
    TFieldDef* address = data.FieldDefs().Add("Address", ftADT);
    address->ChildDefs().Add("City", ftString, 10);
    address->ChildDefs().Add("Zip", ftInteger);
    TFieldDef* tags = data.FieldDefs().Add("Tags", ftArray, 2);
    tags->ChildDefs().Add("Tag", ftString, 4);
    data.FieldDefs().Add("Id", ftInteger);
    data.Open();
    EXPECT_EQ(data.FieldCount(), 3); // top level only
    // The full list has seven fields: Address, Address.City, Address.Zip, Tags, Tags[0], Tags[1]
    // and Id. FieldNo follows this order, giving City 2, Tags[1] 6 and Id 7.
    EXPECT_EQ(data.FieldList().size(), 7u);
    TField* city = data.FieldByName("address.city");
    EXPECT_EQ(city->FullName(), "Address.City");
    EXPECT_EQ(city->ParentField(), data.FieldByName("Address"));
    EXPECT_EQ(city->FieldNo(), 2);
    EXPECT_EQ(data.FieldByName("Tags[1]")->FieldNo(), 6);
    EXPECT_EQ(data.FieldByName("Id")->FieldNo(), 7);
    // Tags is a TArrayField reached through its TObjectField base; with no record yet it reads as
    // null.
    auto* object = static_cast<TObjectField*>(data.FieldByName("Tags"));
    EXPECT_EQ(object->ClassName(), "TArrayField");
    EXPECT_TRUE(object->IsNull());
    data.Append();
    city->SetAsString("Oslo");
    data.FieldByName("Address.Zip")->SetAsInteger(150);
    // Setting the array as a variant fills its element fields, so Tags[1] reads "b" after the
    // post.
    object->SetAsVariant(rtl::Variant::ArrayOf({rtl::Variant("a"), rtl::Variant("b")}));
    data.Post();
    // An object field reads as its children's values in parentheses, separated by commas.
    EXPECT_EQ(data.FieldByName("Address")->AsString(), "(Oslo, 150)");
    EXPECT_EQ(data.FieldByName("Tags[1]")->AsString(), "b");
    EXPECT_EQ(object->AsVariant()[0].AsString(), "a");
    data.Close();
    // Closing frees the fields built from the definitions, so none remain.
    EXPECT_EQ(data.FieldCount(), 0);
}

TEST(FieldDefs, CreateFieldMakesTheTypesFieldClass)
{
    VectorDataSet data;
    data.FieldDefs().Add("S", ftString, 7);
    TFieldDef* bcd = data.FieldDefs().Add("N", ftBCD, 2);
    // The BCD definition's precision and size carry over to its field.
    bcd->SetPrecision(10);
    data.FieldDefs().Add("M", ftFmtMemo);
    TFieldDef* ro = data.FieldDefs().Add("R", ftInteger);
    ro->SetAttributes({faReadonly});
    data.Open();
    EXPECT_EQ(data.FieldByName("S")->Size(), 7);
    auto* number = dynamic_cast<TBCDField*>(data.FieldByName("N"));
    ASSERT_NE(number, nullptr);
    EXPECT_EQ(number->Precision(), 10);
    EXPECT_EQ(number->Size(), 2);
    EXPECT_EQ(static_cast<TBlobField*>(data.FieldByName("M"))->BlobType(), ftFmtMemo);
    EXPECT_TRUE(data.FieldByName("R")->ReadOnly());
    data.Close();

    VectorDataSet unsupported;
    unsupported.FieldDefs().Add("C", ftCursor);
    try {
        // An unsupported type aborts Open, and the dataset stays inactive.
        unsupported.Open();
        FAIL();
    } catch (const EDatabaseError& error) {
        EXPECT_EQ(error.Message(), "Field 'C': fields of type Cursor are not supported");
    }
    EXPECT_FALSE(unsupported.Active());
    // None of these types has a field class, so CreateFieldForType returns null.
    for (const TFieldType type : {ftUnknown, ftReference, ftDataSet, ftVariant, ftInterface, ftIDispatch,
                                  ftConnection, ftParams, ftStream, ftTimeStampOffset, ftObject})
        EXPECT_EQ(CreateFieldForType(type), nullptr) << FieldTypeName(type);
}

TEST(FieldDefs, PersistentFieldMustMatchItsDefinition)
{
    VectorDataSet data;
    data.FieldDefs().Add("A", ftString, 5);
    TIntegerField wrong;
    wrong.SetFieldName("A");
    // A field attached before Open is persistent: Open uses it instead of creating one and checks
    // its class against the definition.
    wrong.SetDataSet(&data);
    try {
        data.Open();
        FAIL();
    } catch (const EDatabaseError& error) {
        EXPECT_EQ(error.Message(), "Type mismatch for field 'A', expecting: Integer actual: String");
    }
    // The mismatch is caught before any record buffer is allocated.
    EXPECT_EQ(data.allocatedBuffers, 0);
    wrong.SetFieldName("Missing");
    // A persistent field that names no definition also makes Open fail.
    EXPECT_THROW(data.Open(), EDatabaseError);
    EXPECT_EQ(data.FieldCount(), 1); // the persistent field stays
}

TEST(IndexDefs, FindByNameAndByFields)
{
    VectorDataSet data;
    TIndexDefs& defs = data.IndexDefs();
    defs.Add("ByName", "Name", {ixCaseInsensitive});
    defs.Add("ByCity", "City;Name", {ixUnique, ixDescending});
    // Index names clash regardless of case.
    EXPECT_THROW(defs.Add("byname", "X", {}), EDatabaseError);
    defs.Add("", "Unnamed", {}); // names may be empty, and repeat
    defs.Add("", "Unnamed2", {});
    EXPECT_EQ(defs.Find("BYCITY")->Options(), (TIndexOptions{ixUnique, ixDescending}));
    EXPECT_THROW(defs.Find("Nope"), EDatabaseError);
    // FindIndexForFields matches the whole field list without regard to case. "City" alone matches
    // no index; with the second argument true it matches ByCity, whose list starts with City.
    EXPECT_EQ(defs.FindIndexForFields("name"), defs.Items(0));
    EXPECT_EQ(defs.FindIndexForFields("City"), nullptr);
    EXPECT_EQ(defs.FindIndexForFields("City", true), defs.Items(1));
    // Assign copies the definitions into another index list of the same dataset.
    TIndexDefs copy(&data);
    copy.Assign(defs);
    EXPECT_EQ(copy.Items(1)->Fields(), "City;Name");
}

// FieldDefs.Update builds the definitions of a closed dataset once.
class CountingDataSet : public VectorDataSet {
public:
    int initCalls = 0;

protected:
    void InternalInitFieldDefs() override
    {
        // The count lets the test see that two Update calls run this only once.
        ++initCalls;
        FieldDefs().Add("Built", ftInteger);
    }
};

TEST(FieldDefs, UpdateAsksTheDatasetOnce)
{
    CountingDataSet data;
    data.FieldDefs().Update();
    data.FieldDefs().Update();
    EXPECT_EQ(data.initCalls, 1);
    EXPECT_EQ(data.FieldDefs().Count(), 1);
}

} // namespace
} // namespace lark::db
