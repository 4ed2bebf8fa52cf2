/*
 * Implements the navigator bar. The constructor builds one tool button per action, each with a
 * painted glyph, a hint and an object name, and routes its click through RunGuarded to BtnClick. A
 * private link subclass sends the dataset's active, data and editing changes to UpdateButtons,
 * which works out every button's enabled state again from the dataset's state and position.
 * LayoutButtons shares the control's width among the visible buttons on each bounds change.
 * ConnectDataSource keeps the free notification in step with the link's source, so that
 * Notification can drop a source that is destroyed.
 */
#include "platform/vcl/DBCtrls.h"

#include "platform/vcl/Forms.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace lark::vcl {

namespace {

// Both tables are indexed by TNavigateBtn, so their entries must stay in the enum's order.
const char* const kHints[kNavigatorButtons] = {"First record", "Prior record", "Next record", "Last record",
                                               "Insert record", "Delete record", "Edit record", "Post edit",
                                               "Cancel edit",  "Refresh data"};
const char* const kObjectNames[kNavigatorButtons] = {"First", "Prior", "Next",  "Last",   "Insert",
                                                     "Delete", "Edit", "Post", "Cancel", "Refresh"};

// Draws a button's glyph on a 16x16 canvas in the given colour.
QIcon Glyph(TNavigateBtn button)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink(32, 32, 32);
    p.setBrush(ink);
    p.setPen(Qt::NoPen);
    // Fills with whatever brush is current, so a case that clears the brush must set it again
    // before calling this.
    auto triangle = [&](QPointF a, QPointF b, QPointF c) { p.drawPolygon(QPolygonF({a, b, c})); };
    switch (button) {
    case nbFirst:
        p.drawRect(QRectF(3, 3, 2, 10));
        triangle({12, 3}, {12, 13}, {6, 8});
        break;
    case nbPrior:
        triangle({11, 3}, {11, 13}, {5, 8});
        break;
    case nbNext:
        triangle({5, 3}, {5, 13}, {11, 8});
        break;
    case nbLast:
        triangle({4, 3}, {4, 13}, {10, 8});
        p.drawRect(QRectF(11, 3, 2, 10));
        break;
    case nbInsert:
        p.drawRect(QRectF(7, 3, 2, 10));
        p.drawRect(QRectF(3, 7, 10, 2));
        break;
    case nbDelete:
        p.drawRect(QRectF(3, 7, 10, 2));
        break;
    case nbEdit:
        triangle({3, 11}, {13, 11}, {8, 5});
        break;
    // Post is stroked with a wide pen; the brush is cleared so the open polyline is not filled as
    // a polygon.
    case nbPost: {
        QPen pen(ink, 2.2);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF({{3, 8}, {7, 12}, {13, 4}}));
        break;
    }
    case nbCancel: {
        QPen pen(ink, 2.2);
        p.setPen(pen);
        p.drawLine(QPointF(4, 4), QPointF(12, 12));
        p.drawLine(QPointF(12, 4), QPointF(4, 12));
        break;
    }
    case nbRefresh: {
        QPen pen(ink, 2);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // Qt measures arcs in sixteenths of a degree: the arc starts at 60° and spans 280°, which
        // leaves an 80° gap on the right where the arrowhead drawn below sits.
        p.drawArc(QRectF(3, 3, 10, 10), 60 * 16, 280 * 16);
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        triangle({9, 1}, {13, 4}, {9, 7});
        break;
    }
    }
    return QIcon(pixmap);
}

} // namespace

bool ConnectDataSource(rtl::TComponent& control, db::TDataLink& link, db::TDataSource* source)
{
    // Also true when both are null; the false result lets callers skip redundant button or layout
    // updates.
    if (source == link.DataSource())
        return false;
    // The old source's notification is removed first; otherwise its later destruction would still
    // reach this control.
    if (link.DataSource())
        control.RemoveFreeNotification(link.DataSource());
    link.SetDataSource(source);
    if (source)
        control.FreeNotification(source);
    return true;
}

class TDBNavigator::Link : public db::TDataLink {
public:
    explicit Link(TDBNavigator& navigator) : navigator_(navigator) {}

protected:
    void ActiveChanged() override { navigator_.UpdateButtons(); }
    void DataSetChanged() override { navigator_.UpdateButtons(); }
    void EditingChanged() override { navigator_.UpdateButtons(); }

private:
    TDBNavigator& navigator_;
};

TNavButtonSet TDBNavigator::AllButtons()
{
    return {nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbDelete, nbEdit, nbPost, nbCancel, nbRefresh};
}

TDBNavigator::TDBNavigator(rtl::TComponent* owner)
    : TWinControl(owner, new QWidget), link_(std::make_unique<Link>(*this)), visibleButtons_(AllButtons())
{
    Widget()->setObjectName("TDBNavigator");
    for (int i = 0; i < kNavigatorButtons; ++i) {
        const auto which = static_cast<TNavigateBtn>(i);
        auto* button = new QToolButton(Widget());
        button->setObjectName(kObjectNames[i]);
        button->setIcon(Glyph(which));
        button->setToolTip(kHints[i]);
        button->setFocusPolicy(Qt::TabFocus); // reachable with Tab, pressed with Space
        button->setAutoRaise(false);
        // `which` is captured by value for each button. RunGuarded stops an exception from the
        // dataset at the click handler, while BtnClick called directly lets it propagate.
        QObject::connect(button, &QToolButton::clicked, [this, which] { RunGuarded([&] { BtnClick(which); }); });
        buttons_[which] = button;
    }
    // Sets the default size; BoundsChanged then lays out the buttons, which must already be in
    // buttons_.
    SetBounds(0, 0, 240, 25);
    UpdateButtons();
}

TDBNavigator::~TDBNavigator()
{
    // Destroying is marked before the link is detached, so the change notifications that detaching
    // triggers reach UpdateButtons only to return early.
    Destroying();
    link_->SetDataSource(nullptr);
}

db::TDataSource* TDBNavigator::DataSource() const
{
    return link_->DataSource();
}

void TDBNavigator::SetDataSource(db::TDataSource* value)
{
    if (ConnectDataSource(*this, *link_, value))
        UpdateButtons();
}

void TDBNavigator::Notification(rtl::TComponent* component, rtl::TOperation operation)
{
    TWinControl::Notification(component, operation);
    // Drops a source that is being freed, so the link never keeps a pointer to a destroyed source.
    if (operation == rtl::TOperation::opRemove && link_ && component == link_->DataSource())
        SetDataSource(nullptr);
}

void TDBNavigator::SetVisibleButtons(TNavButtonSet value)
{
    visibleButtons_ = value;
    LayoutButtons();
}

void TDBNavigator::BoundsChanged()
{
    TWinControl::BoundsChanged();
    LayoutButtons();
}

// The buttons live inside the widget; when a parent widget took it along
// there is nothing left to lay out or enable.
void TDBNavigator::LayoutButtons()
{
    if (!Widget())
        return;
    int count = 0;
    for (int i = 0; i < kNavigatorButtons; ++i)
        if (visibleButtons_.Contains(static_cast<TNavigateBtn>(i)))
            ++count;
    if (count == 0)
        return;
    // Example: a width of 243 with 10 visible buttons gives 24 each and a remainder of 3. The
    // first three visible buttons get 25 and the rest 24, and x ends at exactly 243.
    const int width = Width() / count;
    int extra = Width() - width * count; // spread the remainder over the first buttons
    int x = 0;
    for (int i = 0; i < kNavigatorButtons; ++i) {
        QToolButton* button = buttons_[i];
        const bool visible = visibleButtons_.Contains(static_cast<TNavigateBtn>(i));
        button->setVisible(visible);
        if (!visible)
            continue;
        // extra keeps counting below zero after the remainder is used up; only the test against
        // zero matters.
        const int w = width + (extra-- > 0 ? 1 : 0);
        button->setGeometry(x, 0, w, Height());
        x += w;
    }
}

void TDBNavigator::UpdateButtons()
{
    if (!Widget() || IsDestroying())
        return;
    // An inactive link counts as having no dataset, and a disabled navigator counts as inactive,
    // so every button is then disabled.
    db::TDataSet* dataset = link_->Active() ? link_->DataSet() : nullptr;
    const bool active = dataset != nullptr && Enabled();
    const bool editing = active && link_->Editing();
    const bool canModify = active && !link_->ReadOnly() && dataset->CanModify();
    // Taken as empty when inactive, so Delete and Edit stay disabled without touching a dataset.
    const bool empty = !active || dataset->IsEmpty();
    const bool up = active && !dataset->Bof();
    const bool down = active && !dataset->Eof();
    // Listed in enum order, one entry per button, because the loop below indexes this array and
    // buttons_ together.
    const bool enabled[kNavigatorButtons] = {
        up,                                             // nbFirst
        up,                                             // nbPrior
        down,                                           // nbNext
        down,                                           // nbLast
        canModify,                                      // nbInsert
        canModify && !empty,                            // nbDelete
        canModify && !editing && !empty,                // nbEdit
        canModify && editing,                           // nbPost
        canModify && editing,                           // nbCancel
        active && !editing,                             // nbRefresh
    };
    for (int i = 0; i < kNavigatorButtons; ++i)
        buttons_[i]->setEnabled(enabled[i]);
}

void TDBNavigator::BtnClick(TNavigateBtn button)
{
    // Uses the dataset even when the link is inactive; without one the click does nothing and
    // OnClick is not called.
    db::TDataSet* dataset = link_->DataSet();
    if (!dataset)
        return;
    switch (button) {
    case nbFirst:
        dataset->First();
        break;
    case nbPrior:
        dataset->Prior();
        break;
    case nbNext:
        dataset->Next();
        break;
    case nbLast:
        dataset->Last();
        break;
    case nbInsert:
        dataset->Insert();
        break;
    case nbDelete:
        // With confirmDelete_ off, the record is deleted without asking.
        if (!confirmDelete_ || ConfirmMessage("Delete record?"))
            dataset->Delete();
        break;
    case nbEdit:
        dataset->Edit();
        break;
    case nbPost:
        dataset->Post();
        break;
    case nbCancel:
        dataset->Cancel();
        break;
    case nbRefresh:
        dataset->Refresh();
        break;
    }
    // Reached only when the action returned normally; an exception from the dataset skips OnClick.
    if (OnClick)
        OnClick(*this, button);
}

} // namespace lark::vcl
