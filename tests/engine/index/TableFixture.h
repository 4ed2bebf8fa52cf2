#pragma once
// A small open table whose records the tests write straight into the store,
// so that indexes are exercised without the cursor and editing code.

#include "tests/engine/IndexChecks.h"
#include "engine/core/Common.h"
#include "engine/core/MemTable.h"
#include "engine/index/FieldList.h"
#include "engine/index/Index.h"
#include "platform/rtl/SysUtils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace lark::engine::testing {

// A field value: absent (null), text, integer or float.
using Value = std::variant<std::monostate, std::string, int, double>;
inline const Value Null{};

struct FieldSpec {
    std::string name;
    db::TFieldType type;
    int size = 0;
};

class TableFixture {
public:
    explicit TableFixture(std::vector<FieldSpec> fields = DefaultFields(), TqelPerformance performance = mtpfFast)
    {
        for (const FieldSpec& spec : fields)
            table.FieldDefs().Add(spec.name, spec.type, spec.size);
        table.SetPerformance(performance);
        table.Open();
    }
    ~TableFixture()
    {
        for (TqelRecord* key : keys_)
            Store()._InternalFreeRecord(key, true, false);
    }

    // Name (text 20), City (text 20), Age (integer), Score (float).
    static std::vector<FieldSpec> DefaultFields()
    {
        return {{"Name", db::ftString, 20}, {"City", db::ftString, 20}, {"Age", db::ftInteger}, {"Score", db::ftFloat}};
    }

    TqelCommon& Store() { return *table.Common(); }
    db::TField* Field(const std::string& name) { return table.FieldByName(name); }

    // Writes values into the leading fields of a record, in field order.
    void Fill(TqelRecord* record, const std::vector<Value>& values)
    {
        for (std::size_t i = 0; i < values.size(); ++i)
            Write(record, table.Fields()[static_cast<int>(i)], values[i]);
    }

    void Write(TqelRecord* record, db::TField* field, const Value& value)
    {
        std::uint8_t* slot = Store().GetFieldPointer(record, field);
        bool varLength = Store().IsVarLengthField(field);
        if (varLength) {
            FreeVarLength(LoadVarLengthHandle(slot + 1));
            StoreVarLengthHandle(slot + 1, nullptr);
        }
        if (std::holds_alternative<std::monostate>(value)) {
            slot[0] = qelIndNullAssigned;
            return;
        }
        slot[0] = qelIndValueAssigned;
        std::vector<std::uint8_t> bytes = Encode(field, value);
        if (varLength) {
            TqelVarLength block = AllocVarLength(static_cast<std::int32_t>(bytes.size()));
            std::memcpy(VarLengthBytes(block), bytes.data(), bytes.size());
            StoreVarLengthHandle(slot + 1, block);
        } else {
            std::memcpy(slot + 1, bytes.data(), bytes.size());
        }
    }

    // Marks a key field as taking no part in comparisons.
    void Unassign(TqelRecord* record, db::TField* field) { Store().GetFieldPointer(record, field)[0] = qelIndUnassignedKey; }

    // A record placed in the store and reflected into every index, as
    // posting an appended record does.
    TqelRecord* Append(const std::vector<Value>& values)
    {
        TqelRecord* record = Store()._InternalAllocRecord();
        Fill(record, values);
        Store().AppendRecord(record);
        Store().ReflectToIndexes(&table, mtiuhAppend, nullptr, record, -1, false);
        return record;
    }

    // A record inserted as posting an insert does: into the row order at
    // position recordPos - 1 when the row-order index is current.
    TqelRecord* Insert(const std::vector<Value>& values, int recordPos = -1)
    {
        TqelRecord* record = Store()._InternalAllocRecord();
        Fill(record, values);
        Store().AppendRecord(record);
        Store().ReflectToIndexes(&table, mtiuhInsert, nullptr, record, recordPos, false);
        return record;
    }

    // Changes leading fields of a stored record as posting an edit does: the
    // indexes see the edited image first, then the stored record takes it.
    void Edit(TqelRecord* stored, const std::vector<Value>& values, int recordPos = -1)
    {
        TqelRecord* image = Key();
        Store().CopyRecordContents(stored, image);
        Fill(image, values);
        if (image->UpdateStatus != db::usInserted) // as a post without versioning marks it
            image->UpdateStatus = db::usModified;
        Store().ReflectToIndexes(&table, mtiuhEdit, stored, image, recordPos, false);
        Fill(stored, values);
        stored->UpdateStatus = image->UpdateStatus;
    }

    // Takes a record out of every index and out of the store.
    void Delete(TqelRecord* stored, bool dontVersion = false)
    {
        Store().ReflectToIndexes(&table, mtiuhDelete, stored, nullptr, -1, dontVersion);
        Store().DeleteRecord(stored);
        Store()._InternalFreeRecord(stored, true, true);
    }

    // A record placed in the store only (indexes learn of it on rebuild).
    TqelRecord* Place(const std::vector<Value>& values)
    {
        TqelRecord* record = Store()._InternalAllocRecord();
        Fill(record, values);
        Store().AppendRecord(record);
        return record;
    }

    // A key record owned by the fixture; every field starts null.
    TqelRecord* Key(const std::vector<Value>& values = {})
    {
        TqelRecord* key = Store()._InternalAllocRecord();
        keys_.push_back(key);
        Fill(key, values);
        return key;
    }

    TqelFieldList& List(const std::string& names)
    {
        lists_.push_back(std::make_unique<TqelFieldList>());
        lists_.back()->Build(&table, names, false);
        return *lists_.back();
    }

    TqelIndex* AddIndex(const std::string& name, const std::string& fields, TqelMemTableCompareOptions options = {},
                        TqelIndexType type = mtitSorted)
    {
        TqelIndex* index = table.Indexes()->AddIndex(
            std::make_unique<TqelIndex>(table.Indexes()->RowOrderIndex(), name, &table, fields, options, type));
        index->Rebuild();
        return index;
    }

    // Text of the first field of every record in index order.
    std::vector<std::string> Names(const TqelIndex& index, const std::string& field = "Name")
    {
        std::vector<std::string> names;
        db::TField* f = Field(field);
        for (TqelRecord* record : index.References())
            names.push_back(ReadText(record, f));
        return names;
    }

    std::string ReadText(const TqelRecord* record, db::TField* field)
    {
        const std::uint8_t* slot = Store().GetFieldPointer(record, field);
        if (IndicatorIsNull(slot[0]))
            return "<null>";
        const std::uint8_t* bytes = slot + 1;
        if (Store().IsVarLengthField(field)) {
            TqelVarLength block = LoadVarLengthHandle(slot + 1);
            return std::string(reinterpret_cast<const char*>(VarLengthBytes(block)));
        }
        return std::string(reinterpret_cast<const char*>(bytes));
    }

    db::TDataSet* DataSet() { return &table; }

    TqelMemTable table;

private:
    static std::vector<std::uint8_t> Encode(db::TField* field, const Value& value)
    {
        std::vector<std::uint8_t> bytes;
        auto put = [&bytes](const void* data, std::size_t size) {
            const auto* begin = static_cast<const std::uint8_t*>(data);
            bytes.insert(bytes.end(), begin, begin + size);
        };
        switch (field->DataType()) {
        case db::ftString:
        case db::ftFixedChar: {
            const std::string& text = std::get<std::string>(value);
            put(text.c_str(), text.size() + 1);
            break;
        }
        case db::ftWideString: {
            std::u16string text = rtl::Utf8ToUtf16(std::get<std::string>(value));
            put(text.c_str(), 2 * (text.size() + 1));
            break;
        }
        case db::ftInteger: {
            std::int32_t number = std::get<int>(value);
            put(&number, sizeof number);
            break;
        }
        case db::ftFloat: {
            double number = std::holds_alternative<int>(value) ? std::get<int>(value) : std::get<double>(value);
            put(&number, sizeof number);
            break;
        }
        default:
            ADD_FAILURE() << "the fixture writes no values of type " << static_cast<int>(field->DataType());
        }
        return bytes;
    }

    std::vector<TqelRecord*> keys_;
    std::vector<std::unique_ptr<TqelFieldList>> lists_;
};

} // namespace lark::engine::testing
