/*
 * Pins down DBTypes' fixed values and two helpers: field type ordinals and names,
 * ExtractFieldName's splitting of a semicolon list through a moving position, and the
 * component-name prefix that DatabaseError adds.
 */
#include "platform/db/DBTypes.h"
#include "platform/rtl/Component.h"

#include <gtest/gtest.h>

namespace lark::db {
namespace {

TEST(DBTypes, FieldTypeOrdinalsAreThoseOfStoredFormats)
{
    // Ordinals are fixed numbers that stored formats depend on, so reordering the enum would
    // change their meaning.
    EXPECT_EQ(ftMemo, 16);
    EXPECT_EQ(ftCursor, 22);
    EXPECT_EQ(ftWideString, 24);
    EXPECT_EQ(ftGuid, 35);
    EXPECT_EQ(ftSingle, 51);
    EXPECT_EQ(FieldTypeName(ftMemo), "Memo");
    EXPECT_EQ(FieldTypeName(ftSingle), "Single");
    EXPECT_EQ(bfCurrent, 0);
    // TUpdateStatus must stay one byte wide.
    EXPECT_EQ(sizeof(TUpdateStatus), 1u);
}

TEST(DBTypes, ExtractFieldNameSplitsOnSemicolons)
{
    const std::string list = " First ;Second;;Third";
    std::size_t pos = 0;
    std::vector<std::string> names;
    // Each call advances pos past the next semicolon; names are trimmed, and the empty entry
    // between two semicolons is kept.
    while (pos < list.size())
        names.push_back(ExtractFieldName(list, pos));
    EXPECT_EQ(names, (std::vector<std::string>{"First", "Second", "", "Third"}));
    // Once at the end, a call returns empty and leaves pos where it is.
    EXPECT_EQ(ExtractFieldName(list, pos), "");
    EXPECT_EQ(pos, list.size());
}

TEST(DBTypes, DatabaseErrorNamesItsComponent)
{
    rtl::TComponent named;
    named.SetName("Table1");
    rtl::TComponent anonymous;
    try {
        // A named component prefixes the message with its name and a colon; an unnamed one adds
        // nothing.
        DatabaseError("Boom", &named);
    } catch (const EDatabaseError& error) {
        EXPECT_EQ(error.Message(), "Table1: Boom");
    }
    try {
        DatabaseError("Boom", &anonymous);
    } catch (const EDatabaseError& error) {
        EXPECT_EQ(error.Message(), "Boom");
    }
}

} // namespace
} // namespace lark::db
