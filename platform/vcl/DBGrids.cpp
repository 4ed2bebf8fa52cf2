#include "platform/vcl/DBGrids.h"

#include "platform/rtl/ScopeGuard.h"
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
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QValidator>

#include <algorithm>

namespace lark::vcl {

namespace {

bool IsEditing(const db::TDataSet* dataset)
{
    return dataset && (dataset->State() == db::dsEdit || dataset->State() == db::dsInsert);
}

// Text fields whose Size counts bytes of UTF-8.
bool IsByteText(const db::TField* field)
{
    return field->DataType() == db::ftString || field->DataType() == db::ftFixedChar;
}

// Text fields whose Size counts UTF-16 units, as QLineEdit counts.
bool IsWideText(const db::TField* field)
{
    return field->DataType() == db::ftWideString || field->DataType() == db::ftFixedWideChar;
}

int Utf8Size(QStringView text)
{
    int bytes = 0;
    for (const char32_t c : text.toUcs4())
        bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    return bytes;
}

// Keeps a line editor's text within `limit` bytes of UTF-8. An edit that
// would not fit keeps as much of the text it inserts (typed or pasted, cut
// between characters) as fits, so the editor shows exactly what the field
// stores; nothing else of the text changes.
class Utf8LimitValidator : public QValidator {
public:
    Utf8LimitValidator(QLineEdit& editor, int limit) : QValidator(&editor), limit_(limit), accepted_(editor.text())
    {
        QObject::connect(&editor, &QLineEdit::textChanged, this, [this](const QString& text) { accepted_ = text; });
    }

    State validate(QString& input, int& pos) const override
    {
        if (Utf8Size(input) <= limit_)
            return Acceptable;
        // The edit replaced the middle of the accepted text by `inserted`.
        const qsizetype common = std::min(input.size(), accepted_.size());
        qsizetype prefix = 0;
        while (prefix < common && input[prefix] == accepted_[prefix])
            ++prefix;
        qsizetype suffix = 0;
        while (suffix < common - prefix && input[input.size() - 1 - suffix] == accepted_[accepted_.size() - 1 - suffix])
            ++suffix;
        prefix = std::min(prefix, input.size() - suffix);
        while (prefix > 0 && input[prefix].isLowSurrogate())
            --prefix; // never between the halves of a surrogate pair
        while (suffix > 0 && input[input.size() - suffix].isLowSurrogate())
            --suffix;
        const QString inserted = input.mid(prefix, input.size() - prefix - suffix);
        int room = limit_ - Utf8Size(QStringView(input).left(prefix)) - Utf8Size(QStringView(input).right(suffix));
        qsizetype kept = 0;
        while (kept < inserted.size()) {
            const qsizetype width = inserted[kept].isHighSurrogate() && kept + 1 < inserted.size() ? 2 : 1;
            const int bytes = Utf8Size(QStringView(inserted).mid(kept, width));
            if (bytes > room)
                break;
            room -= bytes;
            kept += width;
        }
        if (room < 0)
            return Invalid;
        input = input.left(prefix) + inserted.left(kept) + input.right(suffix);
        pos = static_cast<int>(prefix + kept);
        return Acceptable;
    }

private:
    int limit_;
    QString accepted_; // the editor's text before the edit being validated
};

// Limits a cell editor to what `field` can store.
void LimitEditor(QLineEdit& editor, const db::TField* field)
{
    if (!field || field->Size() <= 0)
        return;
    if (IsByteText(field))
        editor.setValidator(new Utf8LimitValidator(editor, field->Size()));
    else if (IsWideText(field))
        editor.setMaxLength(field->Size());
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
        QWidget* editor = nullptr;
        if (!column.pickList.empty()) {
            auto* combo = new QComboBox(parent);
            combo->setEditable(true);
            combo->setInsertPolicy(QComboBox::NoInsert);
            for (const std::string& item : column.pickList)
                combo->addItem(QString::fromStdString(item));
            LimitEditor(*combo->lineEdit(), field);
            editor = combo;
        } else {
            auto* line = new QLineEdit(parent);
            line->setFrame(false);
            LimitEditor(*line, field);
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
            combo->lineEdit()->selectAll(); // typing replaces, as in a plain text cell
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
        setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
        connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int top) {
            if (attached_ && !settingRecordBar_)
                RunGuarded([&] { grid_.ScrollRecords(top); });
        });
    }

    // The view is made before the grid around it, which it must not reach
    // until the grid's constructor has finished and calls Attach.
    void Attach() { attached_ = true; }

    // The vertical scroll bar stands for the dataset's records, not for the
    // rows of the model (which are only the rows in view): its value is the
    // index of the record in the top row.
    void SetRecordBar(int top, int maximum, int page)
    {
        FlagScope setting(settingRecordBar_);
        recordBarTop_ = top;
        verticalScrollBar()->setRange(0, maximum);
        verticalScrollBar()->setPageStep(page);
        verticalScrollBar()->setValue(top);
    }

    // The record bar's value as the grid last set it (the base resets the
    // bar when the rows change).
    int RecordBarTop() const { return recordBarTop_; }

    using QTableView::edit;

    // Scrolls sideways only: the rows in view are the dataset's to scroll.
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override
    {
        {
            FlagScope setting(settingRecordBar_);
            QTableView::scrollTo(index, hint);
        }
        UpdateRecordBar();
    }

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
        if (hint == QAbstractItemDelegate::EditNextItem || hint == QAbstractItemDelegate::EditPreviousItem) {
            // Tab in an editor: the editor has committed; move as Tab does in the grid.
            QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
            RunGuarded([&] { MoveColumn(hint == QAbstractItemDelegate::EditNextItem); });
            return;
        }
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
            RunGuarded([&] { grid_.SelectRow(index.row()); });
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
            if (event->modifiers() & Qt::ControlModifier) {
                event->accept(); // Ctrl+Tab leaves the grid at once
                LeaveGrid(event->key() == Qt::Key_Tab && !(event->modifiers() & Qt::ShiftModifier));
                return;
            }
            action = [this, forward = event->key() == Qt::Key_Tab] { MoveColumn(forward); };
            break;
        default:
            if (StartsRecord(*event))
                RunGuarded([this] { grid_.NextOrAppend(); }); // the new row's cell then takes the key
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

    // The rows in view never scroll inside the view (the dataset scrolls
    // them); the base's vertical settings are replaced by the record bar.
    void scrollContentsBy(int dx, int) override { QTableView::scrollContentsBy(dx, 0); }

    void updateGeometries() override
    {
        {
            FlagScope setting(settingRecordBar_);
            QTableView::updateGeometries();
        }
        UpdateRecordBar();
    }

private:
    // A printable key typed into an empty grid starts a record, as Down does.
    bool StartsRecord(const QKeyEvent& event) const
    {
        const bool printable = !event.text().isEmpty() && event.text().at(0).isPrint() &&
                               !(event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
        return printable && model()->rowCount() == 0 && grid_.link_->Active() && !grid_.ReadOnly() &&
               grid_.CanEditCell(grid_.selectedIndex_);
    }

    // Tab moves to the next column, and from the last column to the first
    // column of the next record; past the grid's last cell (or before its
    // first) it moves the focus to the next (previous) control.
    void MoveColumn(bool forward)
    {
        const int columns = static_cast<int>(grid_.shown_.size());
        int column = grid_.selectedIndex_ + (forward ? 1 : -1);
        if (columns == 0 || ((column >= columns || column < 0) && !grid_.StepRecord(forward))) {
            LeaveGrid(forward);
            return;
        }
        if (column >= columns)
            column = 0;
        else if (column < 0)
            column = columns - 1;
        grid_.SetSelectedIndex(column);
    }

    void LeaveGrid(bool forward) { QAbstractScrollArea::focusNextPrevChild(forward); }

    void UpdateRecordBar()
    {
        if (attached_)
            RunGuarded([this] { grid_.UpdateRecordBar(); });
    }

    TDBGrid& grid_;
    bool attached_ = false;
    bool settingRecordBar_ = false;
    int recordBarTop_ = 0;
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
    view_->Attach();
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
    // A column without a width of its own shows its field's display width,
    // that many digit widths of the grid's font, and at least its title.
    // The cell's text margins as the style lays them out, the grid line and a
    // pixel for the text layout's rounding.
    const int padding = 2 * (view_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view_) + 1) + 2;
    const QFontMetrics titleMetrics(titleFont_.ToQFont());
    for (std::size_t i = 0; i < shown_.size(); ++i) {
        int width = shown_[i].width;
        if (width <= 0) {
            db::TField* field = dataset ? dataset->FindField(shown_[i].fieldName) : nullptr;
            const int chars = std::clamp(field ? field->DisplayWidth() : 10, 1, 255);
            width = std::max(metrics.horizontalAdvance(QString(chars, u'0')),
                             titleMetrics.horizontalAdvance(QString::fromStdString(shown_[i].title))) +
                    padding;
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
    UpdateRecordBar();
}

void TDBGrid::UpdateRecordBar()
{
    if (IsDestroying() || !Widget())
        return;
    db::TDataSet* dataset = link_->Active() ? DataSet() : nullptr;
    int top = 0;
    int maximum = 0;
    // Without sequence numbers (a filtered dataset) the position is unknown.
    if (dataset && dataset->IsSequenced() && !dataset->IsEmpty()) {
        maximum = std::max(dataset->RecordCount() - link_->BufferCount(), 0);
        const int first = TopRecordIndex();
        top = first >= 0 ? std::clamp(first, 0, maximum) : view_->RecordBarTop();
    }
    view_->SetRecordBar(top, maximum, link_->BufferCount());
}

// Worked out from the current row's record number or, for a new row (which
// has none), from a neighbour's: the rows above a new row show the records
// before it, the rows below it the records after it.
int TDBGrid::TopRecordIndex()
{
    db::TDataSet* dataset = DataSet();
    const int active = link_->ActiveRecord();
    if (const int recNo = dataset->RecNo(); recNo > 0)
        return recNo - 1 - active;
    for (const int row : {active - 1, active + 1}) {
        if (row < 0 || row >= link_->RecordCount())
            continue;
        const ActiveRecordScope scope(*link_, row);
        if (const int recNo = dataset->RecNo(); recNo > 0)
            return recNo - 1 - std::min(row, active);
    }
    return -1;
}

// Brings the record of index `top` to the top row. The current record stays
// where it is while it remains in view, else it moves to the nearest row
// that is (so it never scrolls out of sight).
void TDBGrid::ScrollRecords(int top)
{
    db::TDataSet* dataset = link_->Active() ? DataSet() : nullptr;
    if (!dataset || !dataset->IsSequenced())
        return;
    dataset->CheckBrowseMode();
    const int recNo = dataset->RecNo();
    const int rows = link_->BufferCount();
    if (recNo <= 0) {
        UpdateRecordBar();
        return;
    }
    const int current = recNo - 1;
    const int first = current - link_->ActiveRecord();
    top = std::clamp(top, 0, std::max(dataset->RecordCount() - rows, 0));
    if (top == first) {
        UpdateRecordBar();
        return;
    }
    // Standing on the window's far edge moves the window there; then back.
    const int edge = top > first ? top + rows - 1 : top;
    const int stay = std::clamp(current, top, top + rows - 1);
    dataset->DisableControls(); // the controls hear one change, at the end
    const rtl::ScopeExit enable([dataset] { dataset->EnableControls(); });
    dataset->MoveBy(edge - current);
    dataset->MoveBy(stay - edge);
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
    // The dataset fills a larger window, or drops the rows a smaller one
    // cannot hold, without an event to its links: the rows follow here.
    if (model_->rowCount() != (link_->Active() ? link_->RecordCount() : 0))
        Refresh();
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

db::TBookmark TDBGrid::RowBookmark(int row)
{
    const ActiveRecordScope scope(*link_, row);
    return DataSet()->GetBookmark();
}

void TDBGrid::GoToRecord(const db::TBookmark& bookmark)
{
    for (int row = 0; row < link_->RecordCount(); ++row) {
        if (RowBookmark(row) == bookmark) {
            DataSet()->MoveBy(row - link_->ActiveRecord());
            return;
        }
    }
    DataSet()->GotoBookmark(bookmark);
}

// The record is taken by its bookmark before the pending record is posted or
// discarded, since either may shift the rows.
void TDBGrid::SelectRow(int row)
{
    db::TDataSet* dataset = DataSet();
    if (!dataset)
        return;
    const db::TBookmark target = RowBookmark(row);
    if (target.empty()) { // a dataset without bookmarks
        MoveRows(row - link_->ActiveRecord());
        return;
    }
    dataset->CheckBrowseMode();
    GoToRecord(target);
}

void TDBGrid::NextOrAppend()
{
    db::TDataSet* dataset = DataSet();
    if (!dataset)
        return;
    if (IsEditing(dataset))
        dataset->UpdateRecord(); // text still in the editor counts as a change
    if (dataset->State() == db::dsInsert && !dataset->Modified()) {
        dataset->Cancel(); // an untouched new row is discarded, never posted
        return;
    }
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

bool TDBGrid::StepRecord(bool forward)
{
    db::TDataSet* dataset = DataSet();
    if (!dataset || dataset->IsEmpty())
        return false;
    if (IsEditing(dataset))
        dataset->UpdateRecord();
    if (dataset->State() == db::dsInsert && !dataset->Modified())
        return StepFromNewRow(forward);
    return dataset->MoveBy(forward ? 1 : -1) != 0;
}

bool TDBGrid::StepFromNewRow(bool forward)
{
    db::TDataSet* dataset = DataSet();
    const int above = link_->ActiveRecord() - 1;
    const db::TBookmark before = forward || above < 0 ? db::TBookmark() : RowBookmark(above);
    dataset->Cancel(); // an untouched new row is discarded, never posted
    if (!before.empty()) {
        GoToRecord(before);
        return true;
    }
    return dataset->MoveBy(forward ? 1 : -1) != 0;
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
    db::TDataSet* dataset = DataSet();
    if (!IsEditing(dataset))
        return;
    if (dataset->State() == db::dsInsert && !dataset->Modified())
        dataset->Cancel(); // an untouched new row is discarded, never posted
    else
        dataset->Post();
}

} // namespace lark::vcl
