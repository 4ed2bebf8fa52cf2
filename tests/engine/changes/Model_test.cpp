// Model-based test: seeded random sequences of appends, inserts at the
// cursor, edits (some posting nothing), deletes, row moves, record copies,
// states set by hand, transactions, undos, checkpoints and mode switches,
// applied to a versioned table and to a plain reference model. After every
// step the visible records in row order, their values, update states and
// version chains, the transaction level and the deleted count must agree
// with the model, and every index (sorted, unique, descending, filtered, by
// update state) must hold what a fresh build of it holds.
//
// The model keeps, per record, its values, state, the level its state was
// made at and its older states (newest first); transactions are a stack of
// whole snapshots, so a rollback restores the snapshot taken when the level
// began, whatever the table did in between. The row order is kept as one
// list of every record, deleted ones included where they stood: a rollback
// or undo brings a deleted record back to its place there. A deleted record
// keeps the row key it had; an insert or move among the records still
// listed may spread theirs, so once one happened the deleted records are
// compared by presence only.

#include "tests/engine/changes/VersionedTable.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <random>
#include <set>

namespace lark::engine::test {
namespace {

using db::TUpdateStatus;

struct ModelState {
    RowValues values;
    TUpdateStatus status = db::usUnmodified;
    int level = 0;
};

struct ModelRecord {
    ModelState current;
    std::vector<ModelState> older; // newest first
};

struct Model {
    std::map<int, ModelRecord> records;
    std::vector<int> order; // every record in row order, deleted ones where they stood
    std::set<int> loose;    // records whose place in the row order is not known exactly
    int level = 0;
    int deletedCount = 0;
    TqelVersioningMode mode = mtvmAllSinceCheckPoint;

    bool Visible(int key) const { return records.at(key).current.status != db::usDeleted; }

    // Index into `order` of the visible record at visible position p, or
    // order.size() for the end.
    std::size_t OrderIndexOfVisible(std::size_t p) const
    {
        std::size_t seen = 0;
        for (std::size_t i = 0; i < order.size(); ++i)
            if (Visible(order[i]) && seen++ == p)
                return i;
        return order.size();
    }

    // Puts key into the row order before the visible record at visible
    // position p (at the end when p is past the last). Making room for its
    // row key may spread the keys of the records around it, so every deleted
    // record loses its exact place.
    void Place(int key, std::size_t p)
    {
        for (const int other : order)
            if (!Visible(other))
                loose.insert(other);
        order.insert(order.begin() + static_cast<std::ptrdiff_t>(OrderIndexOfVisible(p)), key);
    }

    void Forget(int key)
    {
        records.erase(key);
        std::erase(order, key);
        loose.erase(key);
    }

    // Keeps only the records the model holds (after a rollback or checkpoint).
    void TrimOrder()
    {
        std::erase_if(order, [this](int key) { return !records.contains(key); });
        std::erase_if(loose, [this](int key) { return !records.contains(key); });
    }

    // The record's former state becomes its newest older version.
    void KeepVersion(ModelRecord& record, bool always)
    {
        if (always || record.older.empty())
            record.older.insert(record.older.begin(), record.current);
    }

    void Edit(ModelRecord& record, const RowValues& values)
    {
        KeepVersion(record, mode == mtvmAllSinceCheckPoint);
        if (level > record.older.front().level || record.current.status == db::usUnmodified)
            record.current.status = db::usModified;
        record.current.values = values;
        record.current.level = level;
    }

    void Delete(ModelRecord& record)
    {
        KeepVersion(record, true);
        record.current.status = db::usDeleted;
        record.current.level = level;
        ++deletedCount;
    }

    void Undo(int key)
    {
        ModelRecord& record = records.at(key);
        switch (record.current.status) {
        case db::usUnmodified:
            return;
        case db::usInserted:
            Forget(key);
            return;
        default:
            if (record.older.empty())
                return;
            record.current = record.older.front();
            record.older.erase(record.older.begin());
        }
    }

    void Commit()
    {
        for (auto& [key, record] : records) {
            if (record.current.level == level)
                --record.current.level;
            for (ModelState& state : record.older)
                if (state.level == level)
                    --state.level;
        }
        --level;
    }

    void CheckPoint(bool markAsInserted)
    {
        std::erase_if(records, [](const auto& entry) { return entry.second.current.status == db::usDeleted; });
        TrimOrder();
        for (auto& [key, record] : records) {
            record.older.clear();
            record.current.status = markAsInserted ? db::usInserted : db::usUnmodified;
            record.current.level = std::min(record.current.level, 0);
        }
        deletedCount = 0;
    }

    // The visible records in row order.
    std::vector<int> VisibleKeys() const
    {
        std::vector<int> keys;
        for (const int key : order)
            if (Visible(key))
                keys.push_back(key);
        return keys;
    }

    std::vector<int> DeletedKeys() const
    {
        std::vector<int> keys;
        for (const auto& [key, record] : records)
            if (record.current.status == db::usDeleted)
                keys.push_back(key);
        return keys;
    }
};

class ModelRun {
public:
    explicit ModelRun(unsigned seed) : random_(seed)
    {
        fixture_.Versioning(model_.mode);
        TqelMemTable& table = fixture_.table;
        TqelIndexes& indexes = *table.Indexes();
        auto add = [&](const char* name, const char* fields, TqelMemTableCompareOptions options) {
            TqelIndex* index = indexes.AddIndex(
                std::make_unique<TqelIndex>(indexes.RowOrderIndex(), name, &table, fields, options, mtitSorted));
            index->Rebuild();
            return index;
        };
        add("UniqueKey", "Key", {mtcoUnique});
        add("NameDescending", "Name", {mtcoDescending});
        TqelIndex* withNotes = add("WithNotes", "Name;Key", {});
        withNotes->SetFilterFunc([](db::TDataSet* dataSet, TqelIndex*, bool& accept) {
            accept = !dataSet->FieldByName("Notes")->IsNull();
        });
        withNotes->Rebuild();
        TqelIndex* changed = add("Changed", "Name", {});
        changed->SetUpdateStatus({db::usModified, db::usInserted});
        changed->Rebuild();
        TqelIndex* deleted = add("Deleted", "Key", {});
        deleted->SetUpdateStatus({db::usDeleted});
        deleted->Rebuild();
    }

    void Run(int steps)
    {
        for (int step = 0; step < steps; ++step) {
            const std::string done = Step();
            SCOPED_TRACE("step " + std::to_string(step) + ": " + done);
            Compare();
            if (::testing::Test::HasFailure())
                return;
        }
    }

private:
    int Pick(int bound) { return static_cast<int>(random_() % static_cast<unsigned>(bound)); }

    RowValues RandomValues()
    {
        static const char* const names[] = {"ash", "birch", "cedar", "elm", "fir", "oak", "pine", "yew"};
        RowValues values{names[Pick(8)], ""};
        if (Pick(3) != 0)
            values.notes = "note " + std::to_string(Pick(1000));
        return values;
    }

    std::optional<int> RandomVisible()
    {
        std::vector<int> keys = model_.VisibleKeys();
        if (keys.empty())
            return std::nullopt;
        return keys[static_cast<std::size_t>(Pick(static_cast<int>(keys.size())))];
    }

    // Undo is not itself a change of the open transaction: a rollback brings
    // back the state from when the level began only for records changed within
    // it. Records are undone at level 0, or when their last change was made
    // inside the innermost level.
    bool MayUndo(int key) const
    {
        const ModelRecord& record = model_.records.at(key);
        return model_.level == 0 || record.current.level == model_.level;
    }

    // Row moves, copies, inserts at the cursor, edits that post nothing and
    // states set by hand.
    std::string RowOrderStep()
    {
        TqelMemTable& table = fixture_.table;
        const std::vector<int> visible = model_.VisibleKeys();
        const int count = static_cast<int>(visible.size());
        switch (Pick(5)) {
        case 0: {
            const int source = 1 + Pick(count);
            const int destination = 1 + Pick(count);
            const bool moved = table.MoveRecord(source, destination);
            EXPECT_EQ(moved, source != destination);
            if (moved) {
                const int key = visible[static_cast<std::size_t>(source - 1)];
                std::erase(model_.order, key);
                model_.loose.erase(key);
                model_.Place(key, static_cast<std::size_t>(destination - 1));
            }
            return "move " + std::to_string(source) + " to " + std::to_string(destination);
        }
        case 1: {
            // Every copy repeats a key of the unique index: refused, nothing changes.
            const int source = 1 + Pick(count);
            const int destination = 1 + Pick(count);
            if (source == destination)
                EXPECT_FALSE(table.CopyRecord(source, destination));
            else
                EXPECT_THROW(table.CopyRecord(source, destination), EMemTableDupKey);
            return "copy refused";
        }
        case 2: {
            const int before = visible[static_cast<std::size_t>(Pick(count))];
            const int key = nextKey_++;
            const RowValues values = RandomValues();
            fixture_.InsertBefore(before, key, values);
            const auto at = static_cast<std::size_t>(std::find(visible.begin(), visible.end(), before) - visible.begin());
            model_.records[key] = {{values, db::usInserted, model_.level}, {}};
            model_.Place(key, at);
            return "insert " + std::to_string(key) + " before " + std::to_string(before);
        }
        case 3: {
            const int key = visible[static_cast<std::size_t>(Pick(count))];
            fixture_.EditNothing(key);
            return "edit posting nothing " + std::to_string(key);
        }
        default: {
            // A state set by hand outside transactions, where a rollback
            // cannot meet it.
            if (model_.level != 0)
                return "set state: inside a transaction";
            const int key = visible[static_cast<std::size_t>(Pick(count))];
            static const db::TUpdateStatus states[] = {db::usUnmodified, db::usModified, db::usInserted,
                                                       db::usDeleted};
            const db::TUpdateStatus status = states[Pick(4)];
            if (!fixture_.Go(key)) {
                ADD_FAILURE() << "record " << key << " not found";
                return "set state: cursor lost";
            }
            EXPECT_EQ(table.SetVersionStatus(0, status), model_.records.at(key).current.status);
            model_.records.at(key).current.status = status;
            return "set state of " + std::to_string(key) + " to " + std::to_string(static_cast<int>(status));
        }
        }
    }

    std::string Step()
    {
        TqelMemTable& table = fixture_.table;
        const int choice = Pick(110);
        if (choice < 20 || model_.VisibleKeys().empty()) {
            const int key = nextKey_++;
            RowValues values = RandomValues();
            fixture_.Append(key, values);
            model_.records[key] = {{values, db::usInserted, model_.level}, {}};
            model_.order.push_back(key);
            return "append " + std::to_string(key);
        }
        if (choice >= 100)
            return RowOrderStep();
        if (choice < 45) {
            std::optional<int> key = RandomVisible();
            if (!key)
                return "edit: nothing visible";
            RowValues values = RandomValues();
            fixture_.Edit(*key, values);
            model_.Edit(model_.records.at(*key), values);
            return "edit " + std::to_string(*key);
        }
        if (choice < 55) {
            std::optional<int> key = RandomVisible();
            if (!key)
                return "delete: nothing visible";
            fixture_.Delete(*key);
            model_.Delete(model_.records.at(*key));
            return "delete " + std::to_string(*key);
        }
        if (choice < 63) {
            if (model_.mode != mtvmAllSinceCheckPoint) {
                EXPECT_THROW(table.StartTransaction(), EMemTableError);
                return "start transaction refused";
            }
            table.StartTransaction();
            snapshots_.push_back(model_);
            ++model_.level;
            return "start transaction";
        }
        if (choice < 69) {
            table.Commit();
            if (model_.level > 0) {
                snapshots_.pop_back();
                model_.Commit();
            }
            return "commit";
        }
        if (choice < 75) {
            table.Rollback();
            if (model_.level > 0) {
                // The row order stays as it is: records of the level leave
                // it, and deleted ones come back where they stood.
                const int deletedCount = model_.deletedCount;
                std::vector<int> order = std::move(model_.order);
                std::set<int> loose = std::move(model_.loose);
                model_ = snapshots_.back();
                snapshots_.pop_back();
                model_.deletedCount = deletedCount; // a rollback does not lower it
                model_.order = std::move(order);
                model_.loose = std::move(loose);
                model_.TrimOrder();
            }
            return "rollback";
        }
        if (choice < 83) {
            std::optional<int> key = RandomVisible();
            if (!key || !MayUndo(*key))
                return "undo: nothing to undo";
            if (!fixture_.Go(*key)) {
                ADD_FAILURE() << "record " << *key << " not found";
                return "undo: cursor lost";
            }
            table.Undo();
            model_.Undo(*key);
            return "undo " + std::to_string(*key);
        }
        if (choice < 88) {
            std::vector<int> deleted = model_.DeletedKeys();
            if (deleted.empty())
                return "undo delete: none deleted";
            const int key = deleted[static_cast<std::size_t>(Pick(static_cast<int>(deleted.size())))];
            if (!MayUndo(key))
                return "undo delete: outside the level";
            // A deleted record is not visible: field access is pointed at it.
            table.SetOverrideActiveRecordBuffer(fixture_.Stored(key));
            table.Undo();
            table.SetOverrideActiveRecordBuffer(nullptr);
            model_.Undo(key);
            return "undo delete " + std::to_string(key);
        }
        if (choice < 94) {
            const bool mark = Pick(3) == 0;
            table.CheckPoint(false, mark);
            model_.CheckPoint(mark);
            for (Model& snapshot : snapshots_)
                snapshot = model_; // nothing rolls back past a checkpoint
            for (std::size_t i = 0; i < snapshots_.size(); ++i)
                snapshots_[i].level = static_cast<int>(i);
            return mark ? "checkpoint marking inserted" : "checkpoint";
        }
        if (model_.level == 0) {
            model_.mode = model_.mode == mtvmAllSinceCheckPoint ? mtvm1SinceCheckPoint : mtvmAllSinceCheckPoint;
            table.SetVersioningMode(model_.mode);
            return "switch versioning mode";
        }
        return "mode switch skipped inside a transaction";
    }

    void Compare()
    {
        TqelMemTable& table = fixture_.table;
        ASSERT_EQ(table.TransactionLevel(), model_.level);
        ASSERT_EQ(table.DeletedCount(), model_.deletedCount);
        db::TField* name = table.FieldByName("Name");
        std::vector<int> keys;
        for (table.First(); !table.Eof(); table.Next()) {
            const int key = table.FieldByName("Key")->AsInteger();
            keys.push_back(key);
            auto expected = model_.records.find(key);
            ASSERT_NE(expected, model_.records.end()) << "record " << key << " should not be visible";
            SCOPED_TRACE("record " + std::to_string(key));
            const ModelRecord& record = expected->second;
            EXPECT_EQ(fixture_.Current(), record.current.values);
            EXPECT_EQ(table.UpdateStatus(), record.current.status);
            ASSERT_EQ(table.GetVersionCount(), 1 + static_cast<int>(record.older.size()));
            if (!record.older.empty()) {
                EXPECT_EQ(table.GetVersionFieldData(name, 99).AsString(), record.older.back().values.name);
            }
        }
        std::vector<int> expected = model_.VisibleKeys();
        ASSERT_EQ(std::set<int>(keys.begin(), keys.end()), std::set<int>(expected.begin(), expected.end()));
        const auto placed = [this](int key) { return !model_.loose.contains(key); };
        std::vector<int> placedKeys;
        std::copy_if(keys.begin(), keys.end(), std::back_inserter(placedKeys), placed);
        std::erase_if(expected, [&](int key) { return !placed(key); });
        ASSERT_EQ(placedKeys, expected) << "row order";
        const std::map<int, TqelRecord*> stored = fixture_.StoredByKey();
        ASSERT_EQ(stored.size(), model_.records.size()) << "records in the store";
        for (const int key : model_.DeletedKeys()) {
            auto record = stored.find(key);
            ASSERT_NE(record, stored.end()) << "deleted record " << key << " left the store";
            EXPECT_EQ(record->second->UpdateStatus, db::usDeleted);
        }
        fixture_.ExpectNameIndexInStep();
        fixture_.ExpectIndexesEqualRebuilds();
    }

    std::mt19937 random_;
    VersionedTable fixture_;
    Model model_;
    std::vector<Model> snapshots_;
    int nextKey_ = 0;
};

class VersioningModel : public ::testing::TestWithParam<unsigned> {};

TEST_P(VersioningModel, TableFollowsTheReferenceModel)
{
    ModelRun(GetParam()).Run(3000);
}

INSTANTIATE_TEST_SUITE_P(Seeds, VersioningModel, ::testing::Values(1u, 7u, 42u, 2024u, 31337u));

} // namespace
} // namespace lark::engine::test
