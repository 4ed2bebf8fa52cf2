/*
 * Keeps a process-wide registry of named style sheets that always starts with the built-in style
 * and an empty sheet. RegisterResourceStyles fills it from Qt resources, and SetStyle applies the
 * chosen sheet to the whole QApplication and records it as active. Names are looked up without
 * regard to ASCII case.
 */
#include "platform/vcl/Themes.h"

#include "platform/rtl/Exception.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <cctype>
#include <map>

namespace lark::vcl {

namespace {

// Orders names ignoring ASCII case, so "windows" and "Windows" are the same key.
struct CaseInsensitiveLess {
    bool operator()(const std::string& a, const std::string& b) const
    {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
        });
    }
};

struct Styles {
    // The built-in style maps to an empty sheet, so selecting it clears any applied sheet.
    std::map<std::string, std::string, CaseInsensitiveLess> sheets{{TStyleManager::kSystemStyle, ""}};
    std::string active = TStyleManager::kSystemStyle;
};

Styles& Registry()
{
    static Styles styles;
    return styles;
}

EStyleNotFound NotFound(const std::string& name)
{
    return EStyleNotFound("Style '" + name + "' not found");
}

} // namespace

void TStyleManager::RegisterStyle(const std::string& name, const std::string& styleSheet)
{
    // Registering a name again in other letter case replaces the sheet, but the map keeps the
    // key's first spelling.
    Registry().sheets[name] = styleSheet;
}

void TStyleManager::RegisterResourceStyles()
{
    // Captures the display name from a leading comment, trimmed of surrounding spaces.
    static const QRegularExpression header(R"(^\s*/\*\s*Style:\s*(.+?)\s*\*/)");
    const QDir dir(":/styles");
    for (const QString& file : dir.entryList({"*.qss"}, QDir::Files)) {
        QFile resource(dir.filePath(file));
        if (!resource.open(QIODevice::ReadOnly))
            continue;
        const QString sheet = QString::fromUtf8(resource.readAll());
        const QRegularExpressionMatch match = header.match(sheet);
        // Without that header, the name is the file name without its last suffix. For example
        // "dark.blue.qss" gives "dark.blue".
        const QString name = match.hasMatch() ? match.captured(1) : QFileInfo(file).completeBaseName();
        RegisterStyle(name.toStdString(), sheet.toStdString());
    }
}

std::vector<std::string> TStyleManager::StyleNames()
{
    std::vector<std::string> names;
    // Names come out sorted case-insensitively, as the map orders them.
    for (const auto& [name, sheet] : Registry().sheets)
        names.push_back(name);
    return names;
}

bool TStyleManager::IsValidStyle(const std::string& name)
{
    return Registry().sheets.count(name) != 0;
}

const std::string& TStyleManager::ActiveStyleName()
{
    return Registry().active;
}

bool TStyleManager::TrySetStyle(const std::string& name, bool showErrorMessage)
{
    try {
        SetStyle(name);
        return true;
    } catch (const EStyleNotFound& error) {
        if (showErrorMessage)
            rtl::HandleApplicationException(error);
        return false;
    }
}

void TStyleManager::SetStyle(const std::string& name)
{
    Styles& styles = Registry();
    const auto found = styles.sheets.find(name);
    if (found == styles.sheets.end())
        throw NotFound(name);
    // The key's own spelling is compared, so asking for the active style in different case returns
    // without re-applying it.
    if (found->first == styles.active)
        return;
    styles.active = found->first;
    // With no QApplication, only the active name changes and the sheet is not applied.
    if (auto* app = qobject_cast<QApplication*>(QApplication::instance()))
        app->setStyleSheet(QString::fromStdString(found->second));
}

} // namespace lark::vcl
