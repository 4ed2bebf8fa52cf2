#pragma once
// TDBNavigator: a bar of buttons that move through and edit the records of a
// data source's dataset. Each button is enabled only when its action applies
// to the dataset's state and position: First/Prior away from the first
// record, Next/Last away from the end, Insert on a modifiable dataset, Delete
// on a non-empty one, Edit while browsing a record, Post and Cancel while
// editing, Refresh while browsing. With ConfirmDelete, Delete asks first.
//
// Actions run the dataset's generic operations under RunGuarded. Tab reaches
// each enabled button in turn; Space presses the focused one.
// Owns its buttons; refers to its data source (not owned).
// Not thread-safe: the GUI thread only.

#include "platform/db/DataSource.h"
#include "platform/rtl/Set.h"
#include "platform/vcl/Controls.h"

#include <QToolButton>

#include <array>
#include <functional>
#include <memory>
#include <string>

namespace lark::vcl {

// Points a data-aware control's link at `source` and keeps the control's free
// notification on the source in step, so the control drops a source that is
// destroyed. Returns false when the link already uses `source`.
bool ConnectDataSource(rtl::TComponent& control, db::TDataLink& link, db::TDataSource* source);

enum TNavigateBtn : std::uint8_t { nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbDelete, nbEdit, nbPost, nbCancel, nbRefresh };
using TNavButtonSet = rtl::TSet<TNavigateBtn>;
inline constexpr int kNavigatorButtons = 10;

class TDBNavigator : public TWinControl {
public:
    explicit TDBNavigator(rtl::TComponent* owner);
    ~TDBNavigator() override;
    std::string ClassName() const override { return "TDBNavigator"; }

    static TNavButtonSet AllButtons();

    db::TDataSource* DataSource() const;
    void SetDataSource(db::TDataSource* value);
    TNavButtonSet VisibleButtons() const { return visibleButtons_; }
    void SetVisibleButtons(TNavButtonSet value);
    bool ConfirmDelete() const { return confirmDelete_; }
    void SetConfirmDelete(bool value) { confirmDelete_ = value; }

    // Performs a button's action as a click does (exceptions propagate).
    void BtnClick(TNavigateBtn button);
    // The button widget; nullptr once the navigator's widget is gone.
    QToolButton* Button(TNavigateBtn button) const { return Widget() ? buttons_[button] : nullptr; }

    // Runs after a button's action.
    std::function<void(TDBNavigator&, TNavigateBtn)> OnClick;

protected:
    void BoundsChanged() override;
    void EnabledChanged() override { UpdateButtons(); }
    void Notification(rtl::TComponent* component, rtl::TOperation operation) override;

private:
    class Link;
    void UpdateButtons();
    void LayoutButtons();

    std::unique_ptr<Link> link_;
    std::array<QToolButton*, kNavigatorButtons> buttons_{};
    TNavButtonSet visibleButtons_;
    bool confirmDelete_ = true;
};

} // namespace lark::vcl
