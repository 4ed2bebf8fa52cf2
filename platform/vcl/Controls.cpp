/*
 * Wraps Qt widgets in a tree of controls: each TControl keeps its own bounds, alignment, anchors,
 * visibility, font and color and mirrors them onto its widget, while a TWinControl also keeps the
 * list of child controls and lays them out. SetParent registers a child in its parent's list and
 * moves the widget under the parent's widget. Bound, alignment and visibility changes ask the
 * parent to run AlignControls, which stacks aligned children and then moves anchored ones through
 * SetBoundsFromParent. While the tree is loading, anchor distances, tab order and layout are held
 * back until Loaded. Font changes flow down to children that keep ParentFont.
 */
#include "platform/vcl/Controls.h"

#include "platform/rtl/Exception.h"

#include <QPalette>

#include <algorithm>
#include <stdexcept>

namespace lark::vcl {

namespace {

// Sets a flag for the life of the object, whatever way the scope is left.
class FlagGuard {
public:
    // The previous value is restored rather than false, so nested guards on one flag leave it set
    // until the outermost one ends.
    explicit FlagGuard(bool& flag) : flag_(flag), old_(flag) { flag_ = true; }
    ~FlagGuard() { flag_ = old_; }
    FlagGuard(const FlagGuard&) = delete;
    FlagGuard& operator=(const FlagGuard&) = delete;

private:
    bool& flag_;
    bool old_;
};

} // namespace

// ---------------------------------------------------------------- TControl

TControl::TControl(rtl::TComponent* owner, QWidget* widget) : TComponent(owner), widget_(widget)
{
    // A change not made by CopyParentFont means the control now has a font of its own, so it stops
    // following its parent; CopyParentFont sets copyingFont_ so its own copy keeps ParentFont on.
    font_.OnChange = [this] {
        if (!copyingFont_)
            parentFont_ = false;
        FontChanged();
    };
    // The widget stays hidden until the control has a parent; SetParent then shows it according to
    // visible_.
    widget_->hide();
}

TControl::~TControl()
{
    // Leaves the parent's list first so the parent never holds a pointer to a destroyed control;
    // the control owns its widget and deletes it here.
    if (parent_)
        parent_->RemoveControl(this);
    delete widget_.data();
}

rtl::TComponent* TControl::GetParentComponent() const
{
    return parent_;
}

void TControl::SetParentComponent(rtl::TComponent* parent)
{
    // Only a TWinControl can be a parent; any other component is ignored.
    if (auto* control = dynamic_cast<TWinControl*>(parent))
        SetParent(control);
}

void TControl::SetParent(TWinControl* parent)
{
    if (parent == parent_)
        return;
    if (parent == this)
        throw rtl::EInvalidOperation("A control cannot be its own parent");
    // The control leaves the old parent's list before joining the new one, so it is never listed
    // in two parents.
    if (parent_)
        parent_->RemoveControl(this);
    parent_ = parent;
    if (!widget_)
        return;
    if (parent_) {
        parent_->InsertControl(this);
        // Qt hides a widget whose parent changes, so the geometry and the visibility are applied
        // again right after.
        widget_->setParent(parent_->Widget());
        ApplyBounds();
        widget_->setVisible(visible_);
        if (parentFont_)
            CopyParentFont();
        RequestAlign();
    } else {
        widget_->hide();
        widget_->setParent(nullptr);
    }
}

void TControl::SetBounds(int left, int top, int width, int height)
{
    if (left == left_ && top == top_ && width == width_ && height == height_)
        return;
    SetBoundsFromParent(left, top, width, height);
    // Outside loading, the distances to the parent's right and bottom edges are recorded at the
    // new position; after loading, Loaded records them once for all controls.
    if (!IsLoading())
        UpdateAnchorRules();
    if (align_ != alNone)
        RequestAlign();
}

void TControl::SetBoundsFromParent(int left, int top, int width, int height)
{
    // Used by the layout itself: unlike SetBounds it records no anchor distances and requests no
    // alignment, so AlignControls can place children without starting another layout. Negative
    // sizes become 0.
    left_ = left;
    top_ = top;
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    ApplyBounds();
    BoundsChanged();
}

void TControl::ApplyBounds()
{
    if (widget_)
        widget_->setGeometry(left_, top_, width_, height_);
}

void TControl::UpdateAnchorRules()
{
    if (!parent_)
        return;
    // The gap between the control's right edge and the parent's client area: client width 300,
    // left 10, width 100 gives 190.
    anchorRight_ = parent_->ClientWidth() - (left_ + width_);
    anchorBottom_ = parent_->ClientHeight() - (top_ + height_);
}

void TControl::RequestAlign()
{
    if (parent_)
        parent_->AlignControls();
}

void TControl::SetAlign(TAlign value)
{
    if (value == align_)
        return;
    align_ = value;
    RequestAlign();
}

void TControl::SetAnchors(TAnchors value)
{
    anchors_ = value;
    if (!IsLoading())
        UpdateAnchorRules();
}

void TControl::SetVisible(bool value)
{
    visible_ = value;
    // The widget is shown only while the control has a parent; the flag is kept either way, and
    // siblings are laid out again because a hidden control takes no space.
    if (widget_ && parent_)
        widget_->setVisible(value);
    RequestAlign();
}

void TControl::SetEnabled(bool value)
{
    enabled_ = value;
    if (widget_)
        widget_->setEnabled(value);
    EnabledChanged();
}

void TControl::SetCaption(const std::string& value)
{
    if (value == caption_)
        return;
    caption_ = value;
    CaptionChanged();
}

void TControl::SetHint(const std::string& value)
{
    hint_ = value;
    if (widget_)
        widget_->setToolTip(QString::fromStdString(value));
}

void TControl::SetParentFont(bool value)
{
    parentFont_ = value;
    if (value)
        CopyParentFont();
}

void TControl::CopyParentFont()
{
    if (!parent_)
        return;
    FlagGuard copying(copyingFont_);
    font_.Assign(*parent_->Font());
}

void TControl::FontChanged()
{
    if (!widget_)
        return;
    widget_->setFont(font_.ToQFont());
    // Colors carrying the clSystemColor bits leave the palette as it is; any other color sets all
    // three text roles.
    if ((font_.Color() & clSystemColor) != clSystemColor) {
        QPalette palette = widget_->palette();
        const QColor color = ToQColor(font_.Color());
        for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            palette.setColor(role, color);
        widget_->setPalette(palette);
    }
}

void TControl::SetColor(TColor value)
{
    if (value == color_)
        return;
    color_ = value;
    ColorChanged();
}

void TControl::ColorChanged()
{
    if (!widget_ || (color_ & clSystemColor) == clSystemColor)
        return;
    QPalette palette = widget_->palette();
    palette.setColor(QPalette::Window, ToQColor(color_));
    widget_->setPalette(palette);
    // Without auto-fill the Window role of the palette would not be painted.
    widget_->setAutoFillBackground(true);
}

void TControl::Loaded()
{
    TComponent::Loaded();
    UpdateAnchorRules();
    RequestAlign();
}

// ---------------------------------------------------------------- TWinControl

TWinControl::TWinControl(rtl::TComponent* owner, QWidget* widget) : TControl(owner, widget)
{
    // Children take no keyboard focus until SetTabStop turns it on.
    if (Widget())
        Widget()->setFocusPolicy(Qt::NoFocus);
}

TWinControl::~TWinControl()
{
    // Children outliving their parent get a null parent, so their destructors do not call
    // RemoveControl on this object.
    for (TControl* child : controls_)
        child->parent_ = nullptr;
    controls_.clear();
}

void TWinControl::InsertControl(TControl* control)
{
    controls_.push_back(control);
}

void TWinControl::RemoveControl(TControl* control)
{
    controls_.erase(std::remove(controls_.begin(), controls_.end(), control), controls_.end());
}

void TWinControl::SetTabOrder(int value)
{
    tabOrder_ = value;
    // The whole chain of siblings is rebuilt in the parent; during loading, Loaded rebuilds it
    // once.
    if (Parent() && !IsLoading())
        Parent()->UpdateTabOrders();
}

void TWinControl::SetTabStop(bool value)
{
    tabStop_ = value;
    if (Widget())
        Widget()->setFocusPolicy(value ? Qt::StrongFocus : Qt::NoFocus);
}

void TWinControl::UpdateTabOrders()
{
    std::vector<TWinControl*> chain;
    for (TControl* child : controls_)
        if (auto* win = dynamic_cast<TWinControl*>(child); win && win->Widget())
            chain.push_back(win);
    std::stable_sort(chain.begin(), chain.end(), [](TWinControl* a, TWinControl* b) {
        // The cast turns -1 into the largest unsigned value, so such controls come last; the
        // stable sort keeps list order among equal tab orders.
        const unsigned ta = static_cast<unsigned>(a->tabOrder_); // -1 sorts last
        const unsigned tb = static_cast<unsigned>(b->tabOrder_);
        return ta < tb;
    });
    // Qt links the widgets pairwise, so each call places one widget right after the one before it.
    for (std::size_t i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain[i - 1]->Widget(), chain[i]->Widget());
}

void TWinControl::Loaded()
{
    TControl::Loaded();
    UpdateTabOrders();
    AlignControls();
}

void TWinControl::BoundsChanged()
{
    AlignControls();
}

void TWinControl::FontChanged()
{
    TControl::FontChanged();
    // The copy runs through each child's font OnChange with copyingFont_ set, so the child keeps
    // ParentFont, and a child that is a TWinControl passes the font on to its own children.
    for (TControl* child : controls_)
        if (child->ParentFont())
            child->CopyParentFont();
}

void TWinControl::AlignControls()
{
    // Work is skipped while a layout is already running, during loading (Loaded aligns afterwards)
    // and during destruction.
    if (aligning_ || IsLoading() || IsDestroying())
        return;
    FlagGuard aligning(aligning_);
    int left = 0;
    int top = 0;
    int right = ClientWidth();
    int bottom = ClientHeight();

    // Gathers the visible children with one alignment and sorts them by their current position
    // (ties keep list order); each placement takes space from the free rectangle between left,
    // top, right and bottom.
    auto placeAll = [&](TAlign align, auto before, auto place) {
        std::vector<TControl*> group;
        for (TControl* child : controls_)
            if (child->align_ == align && child->visible_)
                group.push_back(child);
        std::stable_sort(group.begin(), group.end(), before);
        for (TControl* child : group)
            place(child);
    };
    // Bands are placed in the order top, bottom, left, right, client: in a 400x300 client with an
    // alTop child of height 50 and an alBottom child of height 30, an alLeft child gets top 50 and
    // height 220.
    placeAll(
        alTop, [](TControl* a, TControl* b) { return a->top_ < b->top_; },
        [&](TControl* c) {
            c->SetBoundsFromParent(left, top, right - left, c->height_);
            top += c->height_;
        });
    placeAll(
        alBottom, [](TControl* a, TControl* b) { return a->top_ + a->height_ > b->top_ + b->height_; },
        [&](TControl* c) {
            bottom -= c->height_;
            c->SetBoundsFromParent(left, bottom, right - left, c->height_);
        });
    placeAll(
        alLeft, [](TControl* a, TControl* b) { return a->left_ < b->left_; },
        [&](TControl* c) {
            c->SetBoundsFromParent(left, top, c->width_, bottom - top);
            left += c->width_;
        });
    placeAll(
        alRight, [](TControl* a, TControl* b) { return a->left_ + a->width_ > b->left_ + b->width_; },
        [&](TControl* c) {
            right -= c->width_;
            c->SetBoundsFromParent(right, top, c->width_, bottom - top);
        });
    // The comparator keeps list order; every alClient child receives the same remaining rectangle.
    placeAll(
        alClient, [](TControl*, TControl*) { return false; },
        [&](TControl* c) { c->SetBoundsFromParent(left, top, right - left, bottom - top); });

    for (TControl* c : controls_) {
        if (c->align_ != alNone || c->IsLoading())
            continue;
        int l = c->left_, t = c->top_, w = c->width_, h = c->height_;
        // Both side anchors stretch the width and right alone moves the control: with anchorRight_
        // 190, left 10, width 100 and a client width grown to 400, the width becomes 200, or
        // without akLeft the left becomes 110.
        if (c->anchors_.Contains(akRight)) {
            if (c->anchors_.Contains(akLeft))
                w = ClientWidth() - c->anchorRight_ - l;
            else
                l = ClientWidth() - c->anchorRight_ - w;
        }
        if (c->anchors_.Contains(akBottom)) {
            if (c->anchors_.Contains(akTop))
                h = ClientHeight() - c->anchorBottom_ - t;
            else
                t = ClientHeight() - c->anchorBottom_ - h;
        }
        // Only changed bounds are applied, so unmoved children do not re-run their own layouts.
        if (l != c->left_ || t != c->top_ || w != c->width_ || h != c->height_)
            c->SetBoundsFromParent(l, t, w, h);
    }
}

void TWinControl::GetChildren(const std::function<void(rtl::TComponent*)>& proc, rtl::TComponent* root) const
{
    // Yields the child controls owned by root before the base class adds its own children.
    for (TControl* child : controls_)
        if (child->Owner() == root)
            proc(child);
    TComponent::GetChildren(proc, root);
}

void RunGuarded(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::exception& error) {
        rtl::HandleApplicationException(error);
    } catch (...) {
        rtl::HandleApplicationException(std::runtime_error("Unknown exception"));
    }
}

} // namespace lark::vcl
