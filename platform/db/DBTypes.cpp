/*
 * Gives field types their display names, raises database errors and walks ';'-separated field
 * lists. DatabaseError prefixes a component's name when it has one, and ExtractFieldName is driven
 * by the caller through a position it advances.
 */
#include "platform/db/DBTypes.h"

#include "platform/rtl/Component.h"
#include "platform/rtl/SysUtils.h"

#include <array>

namespace lark::db {

std::string FieldTypeName(TFieldType type)
{
    // Sized ftSingle + 1, one name per ordinal in enum order.
    static constexpr std::array<const char*, ftSingle + 1> names = {
        "Unknown",     "String",      "SmallInt",    "Integer",     "Word",          "Boolean",   "Float",
        "Currency",    "BCD",         "Date",        "Time",        "DateTime",      "Bytes",     "VarBytes",
        "AutoInc",     "Blob",        "Memo",        "Graphic",     "FmtMemo",       "ParadoxOle", "DBaseOle",
        "TypedBinary", "Cursor",      "FixedChar",   "WideString",  "Largeint",      "ADT",       "Array",
        "Reference",   "DataSet",     "OraBlob",     "OraClob",     "Variant",       "Interface", "IDispatch",
        "Guid",        "TimeStamp",   "FMTBcd",      "FixedWideChar", "WideMemo",    "OraTimeStamp",
        "OraInterval", "LongWord",    "Shortint",    "Byte",        "Extended",      "Connection", "Params",
        "Stream",      "TimeStampOffset", "Object",  "Single",
    };
    const auto index = static_cast<std::size_t>(type);
    // Ordinals beyond the table fall back to "Unknown".
    return index < names.size() ? names[index] : "Unknown";
}

void DatabaseError(std::string_view message, const rtl::TComponent* component)
{
    // An unnamed component adds no prefix.
    if (component != nullptr && !component->Name().empty())
        throw EDatabaseError(component->Name() + ": " + std::string(message));
    throw EDatabaseError(std::string(message));
}

std::string ExtractFieldName(std::string_view fields, std::size_t& pos)
{
    if (pos >= fields.size()) {
        pos = fields.size();
        return std::string();
    }
    std::size_t end = fields.find(';', pos);
    if (end == std::string_view::npos)
        end = fields.size();
    std::string name = rtl::Trim(fields.substr(pos, end - pos));
    // "A; B" from pos 0 gives "A" with pos 2, then "B" with pos 4, the end; "A;;B" yields an empty
    // middle name before the list ends.
    pos = end < fields.size() ? end + 1 : end;
    return name;
}

} // namespace lark::db
