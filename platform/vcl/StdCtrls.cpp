/*
 * Wraps a QPushButton whose clicked signal runs Click under RunGuarded. Click calls the bound
 * OnClick code when one is set.
 */
#include "platform/vcl/StdCtrls.h"

namespace lark::vcl {

TButton::TButton(rtl::TComponent* owner) : TWinControl(owner, new QPushButton), button_(static_cast<QPushButton*>(Widget()))
{
    SetTabStop(true);
    SetBounds(0, 0, 75, 25);
    QObject::connect(button_, &QPushButton::clicked, [this] { RunGuarded([this] { Click(); }); });
}

void TButton::Click()
{
    if (onClick_.Code)
        onClick_.Code(this);
}

void TButton::CaptionChanged()
{
    button_->setText(QString::fromStdString(Caption()));
}

} // namespace lark::vcl
