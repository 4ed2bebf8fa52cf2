#pragma once
// Colours and fonts as forms store them, and their Qt equivalents.
//
// TColor is 0x00BBGGRR for a plain colour; 0xFF0000nn names the system
// colour nn (clBtnFace, clWindowText ...), resolved from the application's
// palette when used.

#include "platform/rtl/Persistent.h"
#include "platform/rtl/Set.h"

#include <QColor>
#include <QFont>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace lark::vcl {

using TColor = std::int32_t;

inline constexpr TColor clSystemColor = static_cast<TColor>(0xFF000000);
inline constexpr TColor clWindow = clSystemColor | 5;
inline constexpr TColor clWindowText = clSystemColor | 8;
inline constexpr TColor clBtnFace = clSystemColor | 15;
inline constexpr TColor clBtnText = clSystemColor | 18;
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clWhite = 0xFFFFFF;

// The colour names a form description uses, for the property registry.
const std::vector<std::pair<std::string, std::int64_t>>& ColorIdents();
QColor ToQColor(TColor color);

enum TFontStyle : std::uint8_t { fsBold, fsItalic, fsUnderline, fsStrikeOut };
using TFontStyles = rtl::TSet<TFontStyle>;

inline constexpr int DEFAULT_CHARSET = 1;

// A font description. Height below 0 is the character height in pixels (as
// forms store it), above 0 the cell height. OnChange runs after every change.
class TFont : public rtl::TPersistent {
public:
    std::string ClassName() const override { return "TFont"; }

    const std::string& Name() const { return name_; }
    void SetName(const std::string& value);
    int Height() const { return height_; }
    void SetHeight(int value);
    TColor Color() const { return color_; }
    void SetColor(TColor value);
    int Charset() const { return charset_; }
    void SetCharset(int value);
    TFontStyles Style() const { return style_; }
    void SetStyle(TFontStyles value);

    void Assign(const rtl::TPersistent& source) override;
    bool operator==(const TFont& other) const;

    QFont ToQFont() const;

    std::function<void()> OnChange;

private:
    void Changed();

    std::string name_ = "Tahoma";
    int height_ = -11;
    TColor color_ = clWindowText;
    int charset_ = DEFAULT_CHARSET;
    TFontStyles style_;
};

} // namespace lark::vcl
