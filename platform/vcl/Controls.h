#pragma once
// TControl and TWinControl: components that show on screen through a Qt
// widget, with the position, size, alignment and anchoring forms store.
//
// Ownership: a control owns its widget (destroyed with the control unless a
// parent widget destroyed it first). Its owner (the form) owns the control;
// its parent only shows it. A TWinControl keeps the list of its child
// controls, which detach themselves when destroyed.
//
// Geometry: Left/Top/Width/Height are the truth; the widget follows them.
// A parent places its children on every resize: alTop/alBottom/alLeft/
// alRight children in that order along the edges, then alClient children in
// what remains, then the anchored children. A child anchored right (or
// bottom) keeps its distance to that edge, measured when it was loaded or
// last placed by hand; anchored on both sides it stretches.
//
// Loading: while csLoading is set nothing is placed; Loaded takes the anchor
// distances and asks the parent to place its children.
// Not thread-safe: the GUI thread only.

#include "platform/rtl/Component.h"
#include "platform/rtl/Set.h"
#include "platform/vcl/Graphics.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

namespace lark::vcl {

class TWinControl;

enum TAlign : std::uint8_t { alNone, alTop, alBottom, alLeft, alRight, alClient, alCustom };
enum TAnchorKind : std::uint8_t { akLeft, akTop, akRight, akBottom };
using TAnchors = rtl::TSet<TAnchorKind>;

class TControl : public rtl::TComponent {
public:
    // `widget` becomes the control's (owned); derived classes pass their own kind.
    TControl(rtl::TComponent* owner, QWidget* widget);
    ~TControl() override;
    std::string ClassName() const override { return "TControl"; }

    QWidget* Widget() const { return widget_; }

    TWinControl* Parent() const { return parent_; }
    virtual void SetParent(TWinControl* parent);
    bool HasParent() const override { return true; }
    rtl::TComponent* GetParentComponent() const override;
    void SetParentComponent(rtl::TComponent* parent) override;

    int Left() const { return left_; }
    int Top() const { return top_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    void SetLeft(int value) { SetBounds(value, top_, width_, height_); }
    void SetTop(int value) { SetBounds(left_, value, width_, height_); }
    void SetWidth(int value) { SetBounds(left_, top_, value, height_); }
    void SetHeight(int value) { SetBounds(left_, top_, width_, value); }
    void SetBounds(int left, int top, int width, int height);
    virtual int ClientWidth() const { return width_; }
    virtual int ClientHeight() const { return height_; }

    TAlign Align() const { return align_; }
    void SetAlign(TAlign value);
    TAnchors Anchors() const { return anchors_; }
    void SetAnchors(TAnchors value);

    bool Visible() const { return visible_; }
    void SetVisible(bool value);
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool value);
    const std::string& Caption() const { return caption_; }
    void SetCaption(const std::string& value);
    const std::string& Hint() const { return hint_; }
    void SetHint(const std::string& value);

    TFont* Font() const { return &font_; }
    // True: the control shows its parent's font and follows its changes.
    bool ParentFont() const { return parentFont_; }
    void SetParentFont(bool value);
    TColor Color() const { return color_; }
    void SetColor(TColor value);

protected:
    void Loaded() override;
    virtual void CaptionChanged() {}
    virtual void EnabledChanged() {}
    virtual void FontChanged();
    virtual void ColorChanged();
    // The bounds changed (by hand or by the parent's placing).
    virtual void BoundsChanged() {}
    void ApplyBounds();
    void RequestAlign();

private:
    friend class TWinControl;
    void SetBoundsFromParent(int left, int top, int width, int height);
    void UpdateAnchorRules();
    void CopyParentFont();

    QPointer<QWidget> widget_;
    TWinControl* parent_ = nullptr;
    int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
    int anchorRight_ = 0, anchorBottom_ = 0; // distances to the parent's right and bottom edges
    TAlign align_ = alNone;
    TAnchors anchors_{akLeft, akTop};
    bool visible_ = true;
    bool enabled_ = true;
    std::string caption_;
    std::string hint_;
    mutable TFont font_;
    bool parentFont_ = true;
    bool copyingFont_ = false;
    TColor color_ = clBtnFace;
};

class TWinControl : public TControl {
public:
    TWinControl(rtl::TComponent* owner, QWidget* widget);
    ~TWinControl() override;
    std::string ClassName() const override { return "TWinControl"; }

    int ControlCount() const { return static_cast<int>(controls_.size()); }
    TControl* Controls(int index) const { return controls_.at(static_cast<std::size_t>(index)); }

    // Position in the parent's tab chain; -1 until assigned.
    int TabOrder() const { return tabOrder_; }
    void SetTabOrder(int value);
    bool TabStop() const { return tabStop_; }
    void SetTabStop(bool value);

    // Places the children (see the contract in this header).
    void AlignControls();
    void GetChildren(const std::function<void(rtl::TComponent*)>& proc, rtl::TComponent* root) const override;

protected:
    void Loaded() override;
    void BoundsChanged() override;
    void FontChanged() override;
    void UpdateTabOrders();

private:
    friend class TControl;
    void InsertControl(TControl* control);
    void RemoveControl(TControl* control);

    std::vector<TControl*> controls_; // not owned
    int tabOrder_ = -1;
    bool tabStop_ = false;
    bool aligning_ = false;
};

// Runs `action`; an exception goes to the application's exception handler
// (a message box) instead of unwinding through Qt's event handling.
void RunGuarded(const std::function<void()>& action);

} // namespace lark::vcl
