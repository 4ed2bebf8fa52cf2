#pragma once
// A small versioned table for the change-tracking tests: a 20-character name,
// an integer key the tests assign, and a memo (stored out of line, so that
// versions copy and free var-length blocks), with a sorted index on the name
// that upkeep must keep in step.

#include "engine/index/Index.h"
#include "engine/qelMemTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lark::engine::test {

struct RowValues {
    std::string name;
    std::string notes; // empty for a null memo
    bool operator==(const RowValues&) const = default;
};

class VersionedTable {
public:
    VersionedTable()
    {
        table.FieldDefs().Add("Name", db::ftString, 20);
        table.FieldDefs().Add("Key", db::ftInteger);
        table.FieldDefs().Add("Notes", db::ftMemo);
        table.Open();
        byName = table.Indexes()->AddIndex(std::make_unique<TqelIndex>(
            table.Indexes()->RowOrderIndex(), "ByName", &table, "Name", TqelMemTableCompareOptions{}, mtitSorted));
        byName->Rebuild();
    }

    void Versioning(TqelVersioningMode mode)
    {
        table.SetEnableVersioning(true);
        table.SetVersioningMode(mode);
    }

    void Append(int key, const RowValues& values)
    {
        table.Append();
        table.FieldByName("Key")->SetAsInteger(key);
        Write(values);
        table.Post();
    }

    // Moves the cursor to the visible record with this key; false when none.
    bool Go(int key)
    {
        for (table.First(); !table.Eof(); table.Next())
            if (table.FieldByName("Key")->AsInteger() == key)
                return true;
        return false;
    }

    void Edit(int key, const RowValues& values)
    {
        ASSERT_TRUE(Go(key)) << key;
        table.Edit();
        Write(values);
        table.Post();
    }

    // An edit posted without a field written.
    void EditNothing(int key)
    {
        ASSERT_TRUE(Go(key)) << key;
        table.Edit();
        table.Post();
    }

    // Inserts a record at the cursor, before the visible record `before`.
    void InsertBefore(int before, int key, const RowValues& values)
    {
        ASSERT_TRUE(Go(before)) << before;
        table.Insert();
        table.FieldByName("Key")->SetAsInteger(key);
        Write(values);
        table.Post();
    }

    void Delete(int key)
    {
        ASSERT_TRUE(Go(key)) << key;
        table.Delete();
    }

    RowValues Current()
    {
        return {table.FieldByName("Name")->AsString(), table.FieldByName("Notes")->AsString()};
    }

    std::string Name(int key) { return Go(key) ? table.FieldByName("Name")->AsString() : "<none>"; }

    // The stored records by key, deleted ones included.
    std::map<int, TqelRecord*> StoredByKey()
    {
        TqelCommon& store = *table.Common();
        db::TField* field = table.FieldByName("Key");
        std::map<int, TqelRecord*> records;
        for (TqelRecord* record : store.Records()) {
            if (record == nullptr)
                continue;
            std::int32_t key;
            std::memcpy(&key, store.GetFieldPointer(record, field) + 1, sizeof key);
            records[key] = record;
        }
        return records;
    }

    TqelRecord* Stored(int key)
    {
        std::map<int, TqelRecord*> records = StoredByKey();
        auto found = records.find(key);
        return found != records.end() ? found->second : nullptr;
    }

    // The keys of the visible records in row order.
    std::vector<int> Keys()
    {
        std::vector<int> keys;
        for (table.First(); !table.Eof(); table.Next())
            keys.push_back(table.FieldByName("Key")->AsInteger());
        return keys;
    }

    // The name index lists exactly the visible records, in name order.
    void ExpectNameIndexInStep()
    {
        std::vector<TqelRecord*> listed = byName->References().ToVector();
        std::vector<TqelRecord*> visible = table.Indexes()->RowOrderIndex()->References().ToVector();
        std::sort(listed.begin(), listed.end());
        std::sort(visible.begin(), visible.end());
        EXPECT_EQ(listed, visible);
        db::TField* field = table.FieldByName("Name");
        TqelCommon& store = *table.Common();
        auto text = [&](const TqelRecord* record) {
            return std::string(reinterpret_cast<const char*>(store.GetFieldPointer(record, field) + 1));
        };
        const auto& references = byName->References();
        for (int i = 1; i < references.Count(); ++i)
            EXPECT_LE(text(references[i - 1]), text(references[i])) << "name index out of order at " << i;
    }

    // Every index but the row order holds what a fresh index of the same
    // definition holds once built: the same records, with equal keys in the
    // same places (records of equal keys may stand in another order).
    void ExpectIndexesEqualRebuilds()
    {
        TqelIndexes& indexes = *table.Indexes();
        for (int i = 0; i < indexes.Count(); ++i) {
            TqelIndex& index = *indexes.GetIndex(i);
            if (&index == indexes.RowOrderIndex() || index.IsDirty())
                continue;
            SCOPED_TRACE("index " + index.Name());
            auto fresh = std::make_unique<TqelIndex>(index.Base(), "fresh", &table, index.IndexFields(),
                                                     index.IndexOptions(), index.IndexType());
            fresh->SetUpdateStatus(index.UpdateStatus());
            fresh->SetFilterFunc(index.FilterFunc());
            fresh->SetFilterParser(index.FilterParser());
            fresh->SetIsFiltered(index.IsFiltered());
            fresh->Rebuild();
            std::vector<TqelRecord*> kept = index.References().ToVector();
            std::vector<TqelRecord*> built = fresh->References().ToVector();
            ASSERT_EQ(kept.size(), built.size());
            for (std::size_t p = 0; p < kept.size(); ++p)
                ASSERT_EQ(index.CompareRecords(index.IndexFieldList(), kept[p], built[p], false), 0)
                    << "keys differ at " << p;
            std::sort(kept.begin(), kept.end());
            std::sort(built.begin(), built.end());
            EXPECT_EQ(kept, built);
        }
    }

    TqelMemTable table;
    TqelIndex* byName = nullptr;

private:
    void Write(const RowValues& values)
    {
        table.FieldByName("Name")->SetAsString(values.name);
        if (values.notes.empty())
            table.FieldByName("Notes")->Clear();
        else
            table.FieldByName("Notes")->SetAsString(values.notes);
    }
};

} // namespace lark::engine::test
