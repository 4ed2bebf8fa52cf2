#pragma once
// TPanel: a raised container whose caption is shown in its middle.
// Not thread-safe: the GUI thread only.

#include "platform/vcl/Controls.h"

#include <QFrame>
#include <QLabel>

namespace lark::vcl {

class TPanel : public TWinControl {
public:
    explicit TPanel(rtl::TComponent* owner);
    std::string ClassName() const override { return "TPanel"; }

    // The label that shows the caption (for inspection).
    const QLabel* CaptionLabel() const { return label_; }

protected:
    void CaptionChanged() override;
    void BoundsChanged() override;

private:
    QLabel* label_;
};

} // namespace lark::vcl
