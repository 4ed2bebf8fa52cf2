// Model-based test: seeded random sequences of appends, edits, deletes,
// transactions, undos, checkpoints and mode switches, applied to a versioned
// table and to a plain reference model. After every step the visible records,
// their values, update states and version chains, the transaction level, the
// deleted count and the name index must agree with the model.
//
// The model keeps, per record, its values, state, the level its state was
// made at and its older states (newest first); transactions are a stack of
// whole snapshots, so a rollback restores the snapshot taken when the level
// began, whatever the table did in between.

#include "tests/engine/changes/VersionedTable.h"

#include <optional>
#include <random>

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
    int level = 0;
    int deletedCount = 0;
    TqelVersioningMode mode = mtvmAllSinceCheckPoint;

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
            records.erase(key);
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
        for (auto& [key, record] : records) {
            record.older.clear();
            record.current.status = markAsInserted ? db::usInserted : db::usUnmodified;
            record.current.level = std::min(record.current.level, 0);
        }
        deletedCount = 0;
    }

    std::vector<int> VisibleKeys() const
    {
        std::vector<int> keys;
        for (const auto& [key, record] : records)
            if (record.current.status != db::usDeleted)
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
    explicit ModelRun(unsigned seed) : random_(seed) { fixture_.Versioning(model_.mode); }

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

    std::string Step()
    {
        TqelMemTable& table = fixture_.table;
        const int choice = Pick(100);
        if (choice < 20 || model_.records.empty()) {
            const int key = nextKey_++;
            RowValues values = RandomValues();
            fixture_.Append(key, values);
            model_.records[key] = {{values, db::usInserted, model_.level}, {}};
            return "append " + std::to_string(key);
        }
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
                const int deletedCount = model_.deletedCount;
                model_ = snapshots_.back();
                snapshots_.pop_back();
                model_.deletedCount = deletedCount; // a rollback does not lower it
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
        std::sort(keys.begin(), keys.end());
        ASSERT_EQ(keys, model_.VisibleKeys());
        const std::map<int, TqelRecord*> stored = fixture_.StoredByKey();
        ASSERT_EQ(stored.size(), model_.records.size()) << "records in the store";
        for (const int key : model_.DeletedKeys()) {
            auto record = stored.find(key);
            ASSERT_NE(record, stored.end()) << "deleted record " << key << " left the store";
            EXPECT_EQ(record->second->UpdateStatus, db::usDeleted);
        }
        fixture_.ExpectNameIndexInStep();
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
