#pragma once
// TDBGrid: a data-aware grid showing the records of a data source's dataset,
// one row per record of the dataset's buffer window, with persistent
// columns (TColumn) or, without them, one column per visible field.
//
// The grid reaches its dataset only through its data link and the dataset's
// generic operations. The Qt model holds the rows in view (the link's
// buffer window); the vertical scroll bar and the wheel scroll the dataset's
// records through them, the current record kept in view.
//
// Keys: Up/Down move a record (Down past the last record appends),
// PageUp/PageDown a page, Ctrl+Home/Ctrl+End to the first/last record;
// typing or F2 starts editing the current cell (typing replaces its text;
// typing into an empty grid starts a new record), Esc cancels the record's
// changes, Enter or leaving the row posts them; Insert inserts, Ctrl+Delete
// deletes after a confirmation. A new row left untouched is discarded, never
// posted. Tab and Shift+Tab move between cells, past the last (first)
// column to the next (previous) record, and leave the grid past its last
// (first) cell; Ctrl+Tab leaves it at once. A click makes the record under
// the pointer current.
// Text editors stop taking input where the field's size would be exceeded
// (UTF-8 bytes for 8-bit text fields), so the shown text is the stored one;
// a column with a pick list edits through a drop-down list in which other
// text may still be typed. The row header shows the current row and whether
// it is being edited or inserted.
//
// Every dataset call made for a user action runs under RunGuarded: an error
// is shown by the application's exception handler and the grid goes on.
// Owns its columns, its Qt model, view and editor delegate.
// Not thread-safe: the GUI thread only.

#include "platform/db/DataSource.h"
#include "platform/rtl/Collection.h"
#include "platform/vcl/Controls.h"

#include <QTableView>

#include <memory>
#include <string>
#include <vector>

namespace lark::vcl {

class TDBGrid;
class TColumn;

class TColumnTitle : public rtl::TPersistent {
public:
    explicit TColumnTitle(TColumn& column) : column_(column) {}
    std::string ClassName() const override { return "TColumnTitle"; }
    // The column's title; empty means the field's display name.
    const std::string& Caption() const { return caption_; }
    void SetCaption(const std::string& value);
    void Assign(const rtl::TPersistent& source) override;

private:
    TColumn& column_;
    std::string caption_;
};

class TColumn : public rtl::TCollectionItem {
public:
    TColumn();
    std::string ClassName() const override { return "TColumn"; }
    std::string DisplayName() const override { return fieldName_.empty() ? ClassName() : fieldName_; }

    const std::string& FieldName() const { return fieldName_; }
    void SetFieldName(const std::string& value);
    TColumnTitle* Title() const { return title_.get(); }
    const std::vector<std::string>& PickList() const { return pickList_; }
    void SetPickList(const std::vector<std::string>& value);
    bool Visible() const { return visible_; }
    void SetVisible(bool value);
    bool Expanded() const { return expanded_; }
    void SetExpanded(bool value) { expanded_ = value; }
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool value);
    // Pixels; 0 means sized from the field.
    int Width() const { return width_; }
    void SetWidth(int value);

    // The grid's dataset field of this name, or nullptr.
    db::TField* Field() const;
    TDBGrid* Grid() const;
    // The title to show: the caption, or the field's display name.
    std::string TitleText() const;

    void Assign(const rtl::TPersistent& source) override;

private:
    friend class TColumnTitle;
    void Touch() { Changed(false); }

    std::string fieldName_;
    std::unique_ptr<TColumnTitle> title_;
    std::vector<std::string> pickList_;
    bool visible_ = true;
    bool expanded_ = true;
    bool readOnly_ = false;
    int width_ = 0;
};

class TDBGridColumns : public rtl::TCollection {
public:
    explicit TDBGridColumns(TDBGrid& grid);
    ~TDBGridColumns() override;
    std::string ClassName() const override { return "TDBGridColumns"; }
    TColumn* Items(int index) const { return static_cast<TColumn*>(TCollection::Items(index)); }
    TColumn* Add() { return static_cast<TColumn*>(TCollection::Add()); }
    TDBGrid& Grid() const { return grid_; }

protected:
    void Update(rtl::TCollectionItem* item) override;

private:
    TDBGrid& grid_;
};

class TDBGrid : public TWinControl {
public:
    explicit TDBGrid(rtl::TComponent* owner);
    ~TDBGrid() override;
    std::string ClassName() const override { return "TDBGrid"; }

    db::TDataSource* DataSource() const;
    void SetDataSource(db::TDataSource* value);
    TDBGridColumns* Columns() const { return columns_.get(); }
    TFont* TitleFont() const { return &titleFont_; }
    bool ReadOnly() const;
    void SetReadOnly(bool value);

    // The column index (among the shown columns) of the current cell.
    int SelectedIndex() const { return selectedIndex_; }
    void SetSelectedIndex(int value);
    db::TField* SelectedField() const;
    // Whether a cell editor is open.
    bool EditorMode() const;
    void SetEditorMode(bool value);

    // The Qt view (for inspection and tests) and the open cell editor, if any.
    QTableView* View() const;
    QWidget* InplaceEditor() const;

    // Rebuilds the shown columns (after a change of columns or fields).
    void LayoutChanged();

protected:
    void BoundsChanged() override;
    void Loaded() override;
    void Notification(rtl::TComponent* component, rtl::TOperation operation) override;

private:
    class GridLink;
    class GridModel;
    class GridView;
    class GridDelegate;
    friend class GridLink;
    friend class GridModel;
    friend class GridView;
    friend class GridDelegate;

    struct ShownColumn {
        std::string fieldName;
        std::string title;
        std::vector<std::string> pickList;
        bool readOnly = false;
        int width = 0;
    };

    void Refresh();
    void RecordChanged();
    void UpdateRecordBar();
    // The index of the record in the top row; -1 when no row tells.
    int TopRecordIndex();
    void ScrollRecords(int top);
    void SyncCurrentCell();
    void ReleaseEditor();
    void UpdateBufferCount();
    void ApplyTitleFont();
    db::TDataSet* DataSet() const;
    db::TField* FieldOf(int column) const;
    bool CanEditCell(int column) const;

    // User actions (keys and clicks).
    void MoveRows(int distance);
    // Makes the record shown in `row` current, whatever a pending record
    // does to the rows when it is posted or discarded.
    void SelectRow(int row);
    // The bookmark of the record shown in `row`; empty for a new row.
    db::TBookmark RowBookmark(int row);
    // Makes the bookmark's record current: within the rows in view where it
    // is shown there, else by going to it.
    void GoToRecord(const db::TBookmark& bookmark);
    void NextOrAppend();
    void PriorOrCancelAppend();
    // Tab's step to the next or prior record; false at the grid's end.
    bool StepRecord(bool forward);
    // Tab's step from an untouched new row, which is discarded: forward as
    // from the record it was inserted before, back to the row above it.
    bool StepFromNewRow(bool forward);
    void InsertRecord();
    void DeleteRecord();
    void CancelRecord();
    void PostRecord();
    void CommitEditor();

    std::unique_ptr<GridLink> link_;
    std::unique_ptr<TDBGridColumns> columns_;
    mutable TFont titleFont_;
    std::vector<ShownColumn> shown_;
    int selectedIndex_ = 0;
    bool syncing_ = false;
    GridView* view_;
    GridModel* model_;
    GridDelegate* delegate_;
};

} // namespace lark::vcl
