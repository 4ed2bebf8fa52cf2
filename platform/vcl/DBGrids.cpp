#include "platform/vcl/DBGrids.h"

#include "platform/vcl/DBCtrls.h"
#include "platform/vcl/Forms.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QStyledItemDelegate>

#include <algorithm>

namespace lark::vcl {

namespace {

bool IsEditing(const db::TDataSet* dataset)
{
    return dataset && (dataset->State() == db::dsEdit || dataset->State() == db::dsInsert);
}

bool IsTextField(const db::TField* field)
{
    switch (field->DataType()) {
    case db::ftString:
    case db::ftFixedChar:
    case db::ftWideString:
    case db::ftFixedWideChar:
        return true;
    default:
        return false;
    }
}

// Points the link's active record at another row of its window for the
// life of the object, so that field reads see that row.
class ActiveRecordScope {
public:
    ActiveRecordScope(db::TDataLink& link, int row) : link_(link), old_(link.ActiveRecord())
    {
        link_.SetActiveRecord(row);
    }
    ~ActiveRecordScope() { link_.SetActiveRecord(old_); }
    ActiveRecordScope(const ActiveRecordScope&) = delete;
    ActiveRecordScope& operator=(const ActiveRecordScope&) = delete;

private:
    db::TDataLink& link_;
    int old_;
};

class FlagScope {
public:
    explicit FlagScope(bool& flag) : flag_(flag), old_(flag) { flag_ = true; }
    ~FlagScope() { flag_ = old_; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& flag_;
    bool old_;
};

const char* const kDeleteQuestion = "Delete record?";

} // namespace

// ---------------------------------------------------------------- columns

void TColumnTitle::SetCaption(const std::string& value)
{
    if (value == caption_)
        return;
    caption_ = value;
    column_.Touch();
}

void TColumnTitle::Assign(const rtl::TPersistent& source)
{
    if (auto* other = dynamic_cast<const TColumnTitle*>(&source)) {
        SetCaption(other->caption_);
        return;
    }
    TPersistent::Assign(source);
}

TColumn::TColumn() : title_(std::make_unique<TColumnTitle>(*this)) {}

void TColumn::SetFieldName(const std::string& value)
{
    fieldName_ = value;
    Changed(false);
}

void TColumn::SetPickList(const std::vector<std::string>& value)
{
    pickList_ = value;
    Changed(false);
}

void TColumn::SetVisible(bool value)
{
    visible_ = value;
    Changed(false);
}

void TColumn::SetReadOnly(bool value)
{
    readOnly_ = value;
    Changed(false);
}

void TColumn::SetWidth(int value)
{
    width_ = std::max(value, 0);
    Changed(false);
}

TDBGrid* TColumn::Grid() const
{
    auto* columns = dynamic_cast<TDBGridColumns*>(Collection());
    return columns ? &columns->Grid() : nullptr;
}

db::TField* TColumn::Field() const
{
    TDBGrid* grid = Grid();
    db::TDataSet* dataset = grid && grid->DataSource() ? grid->DataSource()->DataSet() : nullptr;
    return dataset && !fieldName_.empty() ? dataset->FindField(fieldName_) : nullptr;
}

std::string TColumn::TitleText() const
{
    if (!title_->Caption().empty())
        return title_->Caption();
    if (db::TField* field = Field())
        return field->DisplayName();
    return fieldName_;
}

void TColumn::Assign(const rtl::TPersistent& source)
{
    auto* other = dynamic_cast<const TColumn*>(&source);
    if (!other) {
        TCollectionItem::Assign(source);
        return;
    }
    fieldName_ = other->fieldName_;
    title_->Assign(*other->title_);
    pickList_ = other->pickList_;
    visible_ = other->visible_;
    expanded_ = other->expanded_;
    readOnly_ = other->readOnly_;
    width_ = other->width_;
    Changed(false);
}

TDBGridColumns::TDBGridColumns(TDBGrid& grid) : TCollection(&grid, FactoryFor<TColumn>()), grid_(grid) {}

TDBGridColumns::~TDBGridColumns()
{
    BeginUpdate();
    Clear();
}

void TDBGridColumns::Update(rtl::TCollectionItem*)
{
    grid_.LayoutChanged();
}

// ---------------------------------------------------------------- Qt side

class TDBGrid::GridLink : public db::TDataLink {
public:
    explicit GridLink(TDBGrid& grid) : grid_(grid) {}

protected:
    void ActiveChanged() override { grid_.LayoutChanged(); }
    void DataSetChanged() override { grid_.Refresh(); }
    void DataSetScrolled(int) override { grid_.Refresh(); }
    void LayoutChanged() override { grid_.LayoutChanged(); }
    void EditingChanged() override { grid_.RecordChanged(); }
    void RecordChanged(db::TField*) override { grid_.RecordChanged(); }
    void UpdateData() override { grid_.CommitEditor(); }

private:
    TDBGrid& grid_;
};

class TDBGrid::GridModel : public QAbstractTableModel {
public:
    GridModel(TDBGrid& grid, QObject* parent) : QAbstractTableModel(parent), grid_(grid) {}

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : rows_; }
    int columnCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(grid_.shown_.size());
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || !checkIndex(index) || (role != Qt::DisplayRole && role != Qt::EditRole))
            return {};
        try {
            db::TField* field = grid_.FieldOf(index.column());
            if (!field || index.row() >= grid_.link_->RecordCount())
                return {};
            ActiveRecordScope scope(*grid_.link_, index.row());
            return QString::fromStdString(role == Qt::EditRole ? field->Text() : field->DisplayText());
        } catch (const std::exception&) {
            return {}; // a row that cannot be read paints empty; painting must not raise
        }
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation == Qt::Horizontal) {
            if (role == Qt::DisplayRole && section >= 0 && section < columnCount())
                return QString::fromStdString(grid_.shown_[static_cast<std::size_t>(section)].title);
            if (role == Qt::FontRole)
                return grid_.titleFont_.ToQFont();
            return {};
        }
        if (role == Qt::TextAlignmentRole)
            return int(Qt::AlignCenter);
        if (role != Qt::DisplayRole || section != grid_.link_->ActiveRecord() || !grid_.link_->Active())
            return {};
        switch (grid_.DataSet()->State()) {
        case db::dsEdit:
            return QStringLiteral("I");
        case db::dsInsert:
            return QStringLiteral("*");
        default:
            return QStringLiteral("\u25B6");
        }
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        if (!index.isValid() || !checkIndex(index))
            return Qt::NoItemFlags;
        Qt::ItemFlags result = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        if (grid_.CanEditCell(index.column()))
            result |= Qt::ItemIsEditable;
        return result;
    }

    bool setData(const QModelIndex& index, const QVariant& value, int role) override
    {
        if (!index.isValid() || !checkIndex(index) || role != Qt::EditRole)
            return false;
        bool stored = false;
        RunGuarded([&] {
            db::TDataSet* dataset = grid_.DataSet();
            db::TField* field = grid_.FieldOf(index.column());
            if (!IsEditing(dataset) || !field || index.row() != grid_.link_->ActiveRecord())
                return;
            const std::string text = value.toString().toStdString();
            if (field->Text() != text)
                field->SetText(text);
            stored = true;
        });
        return stored;
    }

    // Takes the row count from the link and tells the view everything changed.
    void Reset()
    {
        beginResetModel();
        rows_ = grid_.link_->Active() ? grid_.link_->RecordCount() : 0;
        endResetModel();
    }

    void RowChanged(int row)
    {
        if (row < 0 || row >= rows_ || columnCount() == 0)
            return;
        emit dataChanged(index(row, 0), index(row, columnCount() - 1));
        emit headerDataChanged(Qt::Vertical, 0, rows_ - 1);
    }

private:
    TDBGrid& grid_;
    int rows_ = 0;
};

class TDBGrid::GridDelegate : public QStyledItemDelegate {
public:
    GridDelegate(TDBGrid& grid, QObject* parent) : QStyledItemDelegate(parent), grid_(grid) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        const ShownColumn& column = grid_.shown_.at(static_cast<std::size_t>(index.column()));
        db::TField* field = grid_.FieldOf(index.column());
        const int maxLength = field && IsTextField(field) && field->Size() > 0 ? field->Size() : 0;
        QWidget* editor = nullptr;
        if (!column.pickList.empty()) {
            auto* combo = new QComboBox(parent);
            combo->setEditable(true);
            combo->setInsertPolicy(QComboBox::NoInsert);
            for (const std::string& item : column.pickList)
                combo->addItem(QString::fromStdString(item));
            if (maxLength > 0)
                combo->lineEdit()->setMaxLength(maxLength);
            editor = combo;
        } else {
            auto* line = new QLineEdit(parent);
            line->setFrame(false);
            if (maxLength > 0)
                line->setMaxLength(maxLength);
            editor = line;
        }
        editor_ = editor;
        editorIndex_ = index;
        return editor;
    }

    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        const QString text = index.data(Qt::EditRole).toString();
        if (auto* combo = qobject_cast<QComboBox*>(editor)) {
            combo->setCurrentIndex(combo->findText(text));
            combo->setEditText(text);
        } else if (auto* line = qobject_cast<QLineEdit*>(editor)) {
            line->setText(text);
        }
    }

    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override
    {
        model->setData(index, EditorText(editor), Qt::EditRole);
    }

    static QString EditorText(QWidget* editor)
    {
        if (auto* combo = qobject_cast<QComboBox*>(editor))
            return combo->currentText();
        if (auto* line = qobject_cast<QLineEdit*>(editor))
            return line->text();
        return {};
    }

    QWidget* OpenEditor() const { return editor_; }
    // The view closed or dropped the editor; it is no longer ours to commit.
    void Forget()
    {
        editor_ = nullptr;
        editorIndex_ = QPersistentModelIndex();
    }
    QModelIndex OpenEditorIndex() const { return editorIndex_; }

private:
    TDBGrid& grid_;
    mutable QPointer<QWidget> editor_;
    mutable QPersistentModelIndex editorIndex_;
};

class TDBGrid::GridView : public QTableView {
public:
    explicit GridView(TDBGrid& grid) : grid_(grid)
    {
        setEditTriggers(QAbstractItemView::AnyKeyPressed | QAbstractItemView::EditKeyPressed |
                        QAbstractItemView::DoubleClicked);
        setSelectionMode(QAbstractItemView::SingleSelection);
        setSelectionBehavior(QAbstractItemView::SelectItems);
        setTabKeyNavigation(true);
        setWordWrap(false);
        verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        verticalHeader()->setFixedWidth(14);
        horizontalHeader()->setHighlightSections(false);
        setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    }

    using QTableView::edit;

    void CloseOpenEditor(QAbstractItemDelegate::EndEditHint hint)
    {
        if (QWidget* editor = grid_.delegate_->OpenEditor()) {
            grid_.delegate_->Forget();
            QTableView::closeEditor(editor, hint);
        }
    }

    int VisibleRows() const
    {
        const int rowHeight = std::max(verticalHeader()->defaultSectionSize(), 1);
        return std::max(viewport()->height() / rowHeight, 1);
    }

protected:
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override
    {
        const bool wantsEditor = trigger == AllEditTriggers || (trigger & editTriggers()) != 0;
        if (!index.isValid() || !wantsEditor || state() == EditingState || grid_.syncing_ ||
            !(model()->flags(index) & Qt::ItemIsEditable))
            return QTableView::edit(index, trigger, event);
        bool editing = false;
        RunGuarded([&] { editing = grid_.link_->Edit(); });
        if (!editing)
            return false;
        const QModelIndex target = model()->index(grid_.link_->ActiveRecord(), index.column());
        return QTableView::edit(target, trigger, event);
    }

    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override
    {
        if (editor == grid_.delegate_->OpenEditor())
            grid_.delegate_->Forget();
        QTableView::closeEditor(editor, hint);
        if (hint == QAbstractItemDelegate::SubmitModelCache)
            RunGuarded([&] { grid_.PostRecord(); });
        else if (hint == QAbstractItemDelegate::RevertModelCache)
            RunGuarded([&] { grid_.CancelRecord(); });
    }

    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override
    {
        QTableView::currentChanged(current, previous);
        if (grid_.syncing_ || !current.isValid())
            return;
        grid_.selectedIndex_ = current.column();
        if (current.row() != grid_.link_->ActiveRecord())
            QMetaObject::invokeMethod(this, [this] { grid_.SyncCurrentCell(); }, Qt::QueuedConnection);
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        const QModelIndex index = indexAt(event->position().toPoint());
        if (index.isValid() && index.row() != grid_.link_->ActiveRecord()) {
            setFocus(Qt::MouseFocusReason);
            grid_.selectedIndex_ = index.column();
            RunGuarded([&] { grid_.MoveRows(index.row() - grid_.link_->ActiveRecord()); });
            grid_.SyncCurrentCell();
            return;
        }
        QTableView::mousePressEvent(event);
    }

    void keyPressEvent(QKeyEvent* event) override
    {
        const auto mods = event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
        const bool plain = mods == Qt::NoModifier;
        const bool ctrl = mods == Qt::ControlModifier;
        std::function<void()> action;
        switch (event->key()) {
        case Qt::Key_Up:
            if (plain)
                action = [this] { grid_.PriorOrCancelAppend(); };
            break;
        case Qt::Key_Down:
            if (plain)
                action = [this] { grid_.NextOrAppend(); };
            break;
        case Qt::Key_PageUp:
            if (plain)
                action = [this] { grid_.MoveRows(-VisibleRows()); };
            break;
        case Qt::Key_PageDown:
            if (plain)
                action = [this] { grid_.MoveRows(VisibleRows()); };
            break;
        case Qt::Key_Home:
            if (ctrl)
                action = [this] { grid_.DataSet()->First(); };
            break;
        case Qt::Key_End:
            if (ctrl)
                action = [this] { grid_.DataSet()->Last(); };
            break;
        case Qt::Key_Insert:
            if (plain)
                action = [this] { grid_.InsertRecord(); };
            break;
        case Qt::Key_Delete:
            if (ctrl)
                action = [this] { grid_.DeleteRecord(); };
            break;
        case Qt::Key_Escape:
            action = [this] { grid_.CancelRecord(); };
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (state() == EditingState) {
                event->accept(); // the editor's own Enter commits and posts (closeEditor)
                return;
            }
            action = [this] { grid_.PostRecord(); };
            break;
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            action = [this, forward = event->key() == Qt::Key_Tab] { MoveColumn(forward); };
            break;
        default:
            break;
        }
        if (!action) {
            QTableView::keyPressEvent(event);
            return;
        }
        event->accept();
        if (grid_.link_->Active())
            RunGuarded(action);
    }

    // Qt also calls this when a focused editor is hidden by a reset; only a
    // real Tab may move the cell.
    bool focusNextPrevChild(bool next) override
    {
        if (grid_.syncing_)
            return true;
        return QTableView::focusNextPrevChild(next);
    }

    void resizeEvent(QResizeEvent* event) override
    {
        QTableView::resizeEvent(event);
        RunGuarded([this] { grid_.UpdateBufferCount(); });
    }

private:
    // Tab moves to the next column, and from the last column to the first
    // column of the next record.
    void MoveColumn(bool forward)
    {
        const int columns = static_cast<int>(grid_.shown_.size());
        if (columns == 0)
            return;
        int column = grid_.selectedIndex_ + (forward ? 1 : -1);
        if (column >= columns) {
            grid_.NextOrAppend();
            column = 0;
        } else if (column < 0) {
            grid_.PriorOrCancelAppend();
            column = columns - 1;
        }
        grid_.SetSelectedIndex(column);
    }

    TDBGrid& grid_;
};

// ---------------------------------------------------------------- TDBGrid

TDBGrid::TDBGrid(rtl::TComponent* owner)
    : TWinControl(owner, new GridView(*this)), link_(std::make_unique<GridLink>(*this)),
      columns_(std::make_unique<TDBGridColumns>(*this))
{
    view_ = static_cast<GridView*>(Widget());
    model_ = new GridModel(*this, view_);
    delegate_ = new GridDelegate(*this, view_);
    view_->setModel(model_);
    view_->setItemDelegate(delegate_);
    titleFont_.OnChange = [this] { ApplyTitleFont(); };
    SetTabStop(true);
    SetBounds(0, 0, 320, 120);
}

TDBGrid::~TDBGrid()
{
    Destroying();
    link_->SetDataSource(nullptr);
}

db::TDataSource* TDBGrid::DataSource() const
{
    return link_->DataSource();
}

void TDBGrid::SetDataSource(db::TDataSource* value)
{
    if (ConnectDataSource(*this, *link_, value))
        LayoutChanged();
}

void TDBGrid::Notification(rtl::TComponent* component, rtl::TOperation operation)
{
    TWinControl::Notification(component, operation);
    if (operation == rtl::TOperation::opRemove && link_ && component == link_->DataSource())
        SetDataSource(nullptr);
}

bool TDBGrid::ReadOnly() const
{
    return link_->ReadOnly();
}

void TDBGrid::SetReadOnly(bool value)
{
    link_->SetReadOnly(value);
}

db::TDataSet* TDBGrid::DataSet() const
{
    return link_->DataSet();
}

QTableView* TDBGrid::View() const
{
    return Widget() ? view_ : nullptr;
}

QWidget* TDBGrid::InplaceEditor() const
{
    return Widget() ? delegate_->OpenEditor() : nullptr;
}

bool TDBGrid::EditorMode() const
{
    return Widget() && delegate_->OpenEditor() != nullptr;
}

void TDBGrid::SetEditorMode(bool value)
{
    if (value == EditorMode() || !Widget())
        return;
    if (value) {
        view_->edit(view_->currentIndex());
    } else {
        CommitEditor();
        view_->CloseOpenEditor(QAbstractItemDelegate::NoHint);
    }
}

void TDBGrid::SetSelectedIndex(int value)
{
    const int columns = static_cast<int>(shown_.size());
    selectedIndex_ = columns == 0 ? 0 : std::clamp(value, 0, columns - 1);
    SyncCurrentCell();
}

db::TField* TDBGrid::SelectedField() const
{
    return FieldOf(selectedIndex_);
}

db::TField* TDBGrid::FieldOf(int column) const
{
    db::TDataSet* dataset = DataSet();
    if (!dataset || column < 0 || column >= static_cast<int>(shown_.size()))
        return nullptr;
    return dataset->FindField(shown_[static_cast<std::size_t>(column)].fieldName);
}

bool TDBGrid::CanEditCell(int column) const
{
    if (ReadOnly() || !link_->Active() || column < 0 || column >= static_cast<int>(shown_.size()))
        return false;
    db::TField* field = FieldOf(column);
    return field && field->CanModify() && !shown_[static_cast<std::size_t>(column)].readOnly;
}

// The view may be gone before the grid when a parent widget took it along;
// every path that touches it checks Widget() (which follows the view's life).
void TDBGrid::LayoutChanged()
{
    if (IsLoading() || IsDestroying() || !Widget())
        return;
    shown_.clear();
    db::TDataSet* dataset = link_->Active() ? DataSet() : nullptr;
    if (columns_->Count() > 0) {
        for (int i = 0; i < columns_->Count(); ++i) {
            const TColumn* column = columns_->Items(i);
            if (column->Visible())
                shown_.push_back({column->FieldName(), column->TitleText(), column->PickList(), column->ReadOnly(),
                                  column->Width()});
        }
    } else if (dataset) {
        for (int i = 0; i < dataset->FieldCount(); ++i) {
            db::TField* field = dataset->Fields()[i];
            if (field->Visible())
                shown_.push_back({field->FieldName(), field->DisplayName(), {}, false, 0});
        }
    }
    {
        FlagScope syncing(syncing_);
        ReleaseEditor();
        model_->Reset();
    }
    const QFontMetrics metrics(view_->font());
    view_->verticalHeader()->setMinimumSectionSize(1);
    view_->verticalHeader()->setDefaultSectionSize(metrics.height() + 6);
    for (std::size_t i = 0; i < shown_.size(); ++i) {
        int width = shown_[i].width;
        if (width <= 0) {
            db::TField* field = dataset ? dataset->FindField(shown_[i].fieldName) : nullptr;
            const int chars = field ? std::clamp(field->DisplayWidth(), 4, 64) : 10;
            width = std::max(chars * metrics.averageCharWidth(),
                             QFontMetrics(titleFont_.ToQFont()).horizontalAdvance(QString::fromStdString(shown_[i].title))) +
                    8;
        }
        view_->setColumnWidth(static_cast<int>(i), width);
    }
    UpdateBufferCount();
    Refresh();
}

void TDBGrid::Refresh()
{
    if (IsDestroying() || !Widget())
        return;
    FlagScope syncing(syncing_);
    ReleaseEditor();
    model_->Reset();
    SyncCurrentCell();
}

void TDBGrid::RecordChanged()
{
    if (IsDestroying() || !Widget())
        return;
    if (model_->rowCount() != (link_->Active() ? link_->RecordCount() : 0)) {
        Refresh();
        return;
    }
    model_->RowChanged(link_->ActiveRecord());
}

void TDBGrid::ReleaseEditor()
{
    QWidget* editor = delegate_->OpenEditor();
    if (editor && editor->isAncestorOf(QApplication::focusWidget()))
        view_->setFocus(Qt::OtherFocusReason);
    if (editor == QApplication::focusWidget())
        view_->setFocus(Qt::OtherFocusReason);
    delegate_->Forget(); // a reset drops the editor without committing it
}

void TDBGrid::SyncCurrentCell()
{
    if (!Widget())
        return;
    FlagScope syncing(syncing_);
    const int rows = model_->rowCount();
    const int columns = model_->columnCount();
    if (rows == 0 || columns == 0) {
        view_->setCurrentIndex({});
        return;
    }
    const QModelIndex current =
        model_->index(std::clamp(link_->ActiveRecord(), 0, rows - 1), std::clamp(selectedIndex_, 0, columns - 1));
    view_->setCurrentIndex(current);
    view_->scrollTo(current);
}

void TDBGrid::UpdateBufferCount()
{
    if (IsLoading() || IsDestroying() || !Widget())
        return;
    link_->SetBufferCount(view_->VisibleRows());
}

void TDBGrid::ApplyTitleFont()
{
    if (!Widget())
        return;
    view_->horizontalHeader()->setFont(titleFont_.ToQFont());
    emit model_->headerDataChanged(Qt::Horizontal, 0, std::max(model_->columnCount() - 1, 0));
}

void TDBGrid::BoundsChanged()
{
    TWinControl::BoundsChanged();
    UpdateBufferCount();
}

void TDBGrid::Loaded()
{
    TWinControl::Loaded();
    LayoutChanged();
}

void TDBGrid::CommitEditor()
{
    if (!Widget())
        return;
    QWidget* editor = delegate_->OpenEditor();
    const QModelIndex index = delegate_->OpenEditorIndex();
    if (editor && index.isValid() && IsEditing(DataSet()))
        delegate_->setModelData(editor, model_, index);
}

void TDBGrid::MoveRows(int distance)
{
    if (DataSet())
        DataSet()->MoveBy(distance);
}

void TDBGrid::NextOrAppend()
{
    db::TDataSet* dataset = DataSet();
    if (!dataset)
        return;
    if (IsEditing(dataset))
        dataset->UpdateRecord(); // text still in the editor counts as a change
    if (dataset->State() == db::dsInsert && !dataset->Modified())
        return; // an untouched new record: nothing to leave for
    dataset->Next();
    if (dataset->Eof() && !ReadOnly() && dataset->CanModify())
        dataset->Append();
}

void TDBGrid::PriorOrCancelAppend()
{
    db::TDataSet* dataset = DataSet();
    if (!dataset)
        return;
    if (IsEditing(dataset))
        dataset->UpdateRecord();
    if (dataset->State() == db::dsInsert && !dataset->Modified())
        dataset->Cancel();
    else
        dataset->Prior();
}

void TDBGrid::InsertRecord()
{
    if (DataSet() && !ReadOnly())
        DataSet()->Insert();
}

void TDBGrid::DeleteRecord()
{
    db::TDataSet* dataset = DataSet();
    if (!dataset || ReadOnly() || dataset->IsEmpty())
        return;
    if (ConfirmMessage(kDeleteQuestion))
        dataset->Delete();
}

void TDBGrid::CancelRecord()
{
    if (Widget())
        view_->CloseOpenEditor(QAbstractItemDelegate::NoHint);
    if (IsEditing(DataSet()))
        DataSet()->Cancel();
}

void TDBGrid::PostRecord()
{
    if (IsEditing(DataSet()))
        DataSet()->Post();
}

} // namespace lark::vcl
