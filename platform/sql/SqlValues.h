#pragma once
// How values cross between field objects and SQL drivers: field types for
// declared column types, the ISO text forms of dates and times, and the
// conversion of one field's value to and from a TSqlValue. Shared by every
// driver and by the query dataset. Stateless functions.

#include "platform/db/Fields.h"
#include "platform/rtl/Types.h"
#include "platform/sql/SqlConnection.h"

#include <string>
#include <string_view>

namespace lark::sql {

// Sets column.DataType, Size and Precision from a declared type such as
// "VARCHAR(20)", "numeric(10,2)" or "INTEGER" (case-insensitive). A length
// counts characters, so a text column of n characters becomes a UTF-8 field
// of 4n bytes. Text without a length is a memo. Returns false (column
// unchanged) for an empty declaration.
bool ColumnTypeFromDeclaration(std::string_view declared, TSqlColumn& column);

// ISO forms: "2024-02-29", "13:45:00.250", "2024-02-29 13:45:00.250".
std::string SqlDateText(rtl::TDateTime value);
std::string SqlTimeText(rtl::TDateTime value);
std::string SqlDateTimeText(rtl::TDateTime value);
// Reads a date, a time or both, with optional fraction (cut to
// milliseconds) and time zone suffix ("Z", "+02", "-05:30"; the value is
// moved to UTC). False for anything else.
bool ParseSqlDateTime(std::string_view text, rtl::TDateTime& value);

// The value of `field` in the active record as a driver binds it.
TSqlValue ValueOfField(const db::TField& field);
// Writes a value from the database into `field`: by the field's type, with
// EDatabaseError naming `column` when the value cannot be converted or does
// not fit.
void AssignToField(db::TField& field, const TSqlValue& value, const std::string& column);
// A parameter value given as a variant (Null and Unassigned bind NULL).
TSqlValue ValueOfVariant(const rtl::Variant& value);

} // namespace lark::sql
