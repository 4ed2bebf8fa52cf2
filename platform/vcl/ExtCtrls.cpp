/*
 * Builds a panel from a raised QFrame with a centred QLabel child that shows the caption. The
 * label is resized to cover the whole panel whenever the bounds change.
 */
#include "platform/vcl/ExtCtrls.h"

namespace lark::vcl {

TPanel::TPanel(rtl::TComponent* owner) : TWinControl(owner, new QFrame), label_(new QLabel(Widget()))
{
    auto* frame = static_cast<QFrame*>(Widget());
    frame->setObjectName("TPanel");
    frame->setFrameStyle(QFrame::Panel | QFrame::Raised);
    frame->setLineWidth(1);
    label_->setAlignment(Qt::AlignCenter);
    // Puts the label at the bottom of the frame's children, so controls placed on the panel draw
    // over it.
    label_->lower();
    SetBounds(0, 0, 185, 41);
}

void TPanel::CaptionChanged()
{
    label_->setText(QString::fromStdString(Caption()));
}

void TPanel::BoundsChanged()
{
    label_->setGeometry(0, 0, Width(), Height());
    TWinControl::BoundsChanged();
}

} // namespace lark::vcl
