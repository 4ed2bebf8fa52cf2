#pragma once
// TButton: a push button with a caption and an OnClick handler.
// Not thread-safe: the GUI thread only.

#include "platform/rtl/Properties.h"
#include "platform/vcl/Controls.h"

#include <QPushButton>

namespace lark::vcl {

class TButton : public TWinControl {
public:
    explicit TButton(rtl::TComponent* owner);
    std::string ClassName() const override { return "TButton"; }

    // Runs OnClick as a click of the button does (exceptions propagate).
    void Click();

    const rtl::TMethodBinding& OnClickBinding() const { return onClick_; }
    void SetOnClickBinding(const rtl::TMethodBinding& binding) { onClick_ = binding; }
    void SetOnClick(rtl::TNotifyEvent handler) { onClick_ = {"", std::move(handler)}; }

protected:
    void CaptionChanged() override;

private:
    QPushButton* button_;
    rtl::TMethodBinding onClick_;
};

} // namespace lark::vcl
