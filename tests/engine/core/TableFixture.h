#pragma once
// A small table for the core tests: a 20-character name, an integer count,
// an auto-increment id and a memo, with helpers to fill and read it.

#include "tests/engine/IndexChecks.h"
#include "engine/index/Index.h"
#include "engine/qelMemTable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lark::engine::test {

inline void DefineFixtureFields(TqelCustomMemTable& table)
{
    table.FieldDefs().Add("Name", db::ftString, 20);
    table.FieldDefs().Add("Count", db::ftInteger);
    table.FieldDefs().Add("ID", db::ftAutoInc);
    table.FieldDefs().Add("Notes", db::ftMemo);
}

class TableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DefineFixtureFields(table);
        table.Open();
    }

    void AppendRow(const std::string& name, int count)
    {
        table.Append();
        table.FieldByName("Name")->SetAsString(name);
        table.FieldByName("Count")->SetAsInteger(count);
        table.Post();
    }

    void AppendRows(const std::vector<std::string>& names)
    {
        int count = 0;
        for (const std::string& name : names)
            AppendRow(name, ++count);
    }

    // The names in cursor order, walking from the first record.
    std::vector<std::string> Names()
    {
        std::vector<std::string> names;
        for (table.First(); !table.Eof(); table.Next())
            names.push_back(table.FieldByName("Name")->AsString());
        return names;
    }

    // A field's values in the order of one of the table's indexes.
    std::vector<std::string> IndexValues(const std::string& indexName, const std::string& fieldName = "Name")
    {
        std::vector<std::string> values;
        for (TqelRecord* record : table.Indexes()->Get(indexName)->References()) {
            table.SetOverrideActiveRecordBuffer(record);
            values.push_back(table.FieldByName(fieldName)->AsString());
        }
        table.SetOverrideActiveRecordBuffer(nullptr);
        return values;
    }

    TqelMemTable table;
};

} // namespace lark::engine::test
