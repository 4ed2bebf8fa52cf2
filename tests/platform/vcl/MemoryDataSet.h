#pragma once
// A small dataset for the widget tests: text fields only, records in a
// vector, the cursor an index into it. It follows the framework's protocol
// closely enough for grids and navigators to work on it, and it can be told
// to fail a post (to show how widgets report errors).

#include "platform/db/DataSet.h"

#include <optional>
#include <string>
#include <vector>

namespace lark::vcl::test {

class TMemoryDataSet : public db::TDataSet {
public:
    struct Column {
        std::string Name;
        int Size;
    };
    using Row = std::vector<std::optional<std::string>>;

    TMemoryDataSet(rtl::TComponent* owner, std::vector<Column> columns);
    ~TMemoryDataSet() override;
    std::string ClassName() const override { return "TMemoryDataSet"; }

    const std::vector<Row>& Rows() const { return rows_; }
    void AddRow(const Row& row); // while closed, or open in browse mode
    // The next post raises EDatabaseError with this message.
    void FailNextPost(const std::string& message) { failPost_ = message; }

    bool GetFieldData(db::TField* field, db::TValueBuffer buffer) override;
    void SetFieldData(db::TField* field, db::TConstValueBuffer buffer) override;

protected:
    db::TRecordBuffer AllocRecordBuffer() override;
    void FreeRecordBuffer(db::TRecordBuffer& buffer) override;
    std::uint16_t GetRecordSize() override;
    db::TGetResult GetRecord(db::TRecordBuffer buffer, db::TGetMode mode, bool doCheck) override;
    void InternalOpen() override;
    void InternalClose() override;
    bool IsCursorOpen() override { return open_; }
    void InternalInitFieldDefs() override;
    void InternalFirst() override { cursor_ = -1; }
    void InternalLast() override { cursor_ = static_cast<int>(rows_.size()); }
    void InternalSetToRecord(db::TRecordBuffer buffer) override;
    void InternalGotoBookmark(const db::TBookmark& bookmark) override;
    int GetRecNo() override;
    int GetRecordCount() override { return static_cast<int>(rows_.size()); }
    void InternalInitRecord(db::TRecordBuffer buffer) override;
    void InternalPost() override;
    void InternalDelete() override;
    void InternalAddRecord(db::TRecordBuffer buffer, bool append) override;
    void GetBookmarkData(db::TRecordBuffer buffer, std::uint8_t* data) override;
    void SetBookmarkData(db::TRecordBuffer buffer, const std::uint8_t* data) override;
    db::TBookmarkFlag GetBookmarkFlag(db::TRecordBuffer buffer) override;
    void SetBookmarkFlag(db::TRecordBuffer buffer, db::TBookmarkFlag flag) override;

private:
    struct Header {
        std::int32_t id;
        db::TBookmarkFlag flag;
    };
    int SlotOffset(int fieldIndex) const;
    int IndexOfId(std::int32_t id) const;
    void FillBuffer(db::TRecordBuffer buffer, int index) const;
    Row RowFromBuffer(db::TRecordBuffer buffer) const;

    std::vector<Column> columns_;
    std::vector<Row> rows_;
    std::vector<std::int32_t> ids_;
    std::int32_t nextId_ = 1;
    int cursor_ = -1;
    bool open_ = false;
    std::string failPost_;
};

} // namespace lark::vcl::test
