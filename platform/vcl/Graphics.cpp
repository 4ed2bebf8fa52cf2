/*
 * Converts form colours and fonts to Qt. ToQColor resolves system colours from the application
 * palette at call time and unpacks plain colours from BGR order. TFont setters and Assign call
 * OnChange only when a value actually changes, and ToQFont turns the stored height and styles into
 * a QFont.
 */
#include "platform/vcl/Graphics.h"

#include <QApplication>
#include <QPalette>

namespace lark::vcl {

const std::vector<std::pair<std::string, std::int64_t>>& ColorIdents()
{
    static const std::vector<std::pair<std::string, std::int64_t>> idents = {
        {"clBlack", clBlack},     {"clWhite", clWhite},         {"clWindow", clWindow},
        {"clWindowText", clWindowText}, {"clBtnFace", clBtnFace}, {"clBtnText", clBtnText},
    };
    return idents;
}

QColor ToQColor(TColor color)
{
    // Any value with the whole top byte set is a system colour. For example clBtnFace is
    // 0xFF00000F.
    if ((color & clSystemColor) == clSystemColor) {
        const QPalette palette = QApplication::palette();
        switch (color) {
        case clWindow:
            return palette.color(QPalette::Base);
        case clWindowText:
            return palette.color(QPalette::WindowText);
        case clBtnText:
            return palette.color(QPalette::ButtonText);
        // clBtnFace, and any system colour not listed, uses the palette's Window role.
        default:
            return palette.color(QPalette::Window);
        }
    }
    const auto rgb = static_cast<std::uint32_t>(color);
    // The red byte is the lowest. For example 0x00336699 gives red 0x99, green 0x66 and blue 0x33.
    return QColor(static_cast<int>(rgb & 0xFF), static_cast<int>((rgb >> 8) & 0xFF), static_cast<int>((rgb >> 16) & 0xFF));
}

void TFont::SetName(const std::string& value)
{
    if (value != name_) {
        name_ = value;
        Changed();
    }
}

void TFont::SetHeight(int value)
{
    if (value != height_) {
        height_ = value;
        Changed();
    }
}

void TFont::SetColor(TColor value)
{
    if (value != color_) {
        color_ = value;
        Changed();
    }
}

void TFont::SetCharset(int value)
{
    if (value != charset_) {
        charset_ = value;
        Changed();
    }
}

void TFont::SetStyle(TFontStyles value)
{
    if (!(value == style_)) {
        style_ = value;
        Changed();
    }
}

void TFont::Assign(const rtl::TPersistent& source)
{
    const auto* other = dynamic_cast<const TFont*>(&source);
    if (!other) {
        TPersistent::Assign(source);
        return;
    }
    // Assigning an equal font changes nothing and does not call OnChange.
    if (*other == *this)
        return;
    name_ = other->name_;
    height_ = other->height_;
    color_ = other->color_;
    charset_ = other->charset_;
    style_ = other->style_;
    Changed();
}

bool TFont::operator==(const TFont& other) const
{
    return name_ == other.name_ && height_ == other.height_ && color_ == other.color_ &&
           charset_ == other.charset_ && style_ == other.style_;
}

QFont TFont::ToQFont() const
{
    QFont font(QString::fromStdString(name_));
    // A cell height (positive) includes the internal leading, roughly a fifth.
    const int pixels = height_ < 0 ? -height_ : height_ * 4 / 5;
    if (pixels > 0)
        font.setPixelSize(pixels);
    font.setBold(style_.Contains(fsBold));
    font.setItalic(style_.Contains(fsItalic));
    font.setUnderline(style_.Contains(fsUnderline));
    font.setStrikeOut(style_.Contains(fsStrikeOut));
    return font;
}

void TFont::Changed()
{
    if (OnChange)
        OnChange();
}

} // namespace lark::vcl
