#pragma once
// How values cross between field objects and SQL drivers: field types for
// declared column types, the ISO text forms of dates and times, and the
// conversion of one field's value to and from a TSqlValue. Shared by every
// driver and by the query dataset. Stateless functions.

#include "platform/db/Fields.h"
#include "platform/rtl/Types.h"
#include "platform/sql/SqlConnection.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace lark::sql {

// Sets column.DataType, Size and Precision from an SQLite column's declared
// type such as "VARCHAR(20)", "numeric(10,2)" or "INTEGER" (case-insensitive).
// Every integer type is 64-bit, as SQLite stores it. A length
// counts characters, so a text column of n characters becomes a UTF-8 field
// of 4n bytes. Text without a length is a memo. Returns false (column
// unchanged) for an empty declaration.
bool ColumnTypeFromDeclaration(std::string_view declared, TSqlColumn& column);

// Numbers as text that reads the same under every locale: integers in
// decimal, reals in the shortest form that reads back as the same double
// ("Infinity", "-Infinity" and "NaN" for the special values), currency with
// its four places ("-12.3400").
std::string NumberText(std::int64_t value);
std::string NumberText(std::uint64_t value);
std::string NumberText(double value);
std::string CurrencyText(rtl::Currency value);

// ISO forms: "2024-02-29", "13:45:00.250", "2024-02-29 13:45:00.250".
std::string SqlDateText(rtl::TDateTime value);
std::string SqlTimeText(rtl::TDateTime value);
std::string SqlDateTimeText(rtl::TDateTime value);

enum class TDateTimeText : std::uint8_t { Valid, Invalid, TooPrecise };
// Reads a date, a time or both, with an optional fraction of a second and
// time zone suffix ("Z", "+02", "-05:30"; the moment is moved to UTC, a time
// alone wraps within its day). A fraction with a non-zero digit beyond the
// milliseconds is TooPrecise: a date-time holds milliseconds.
TDateTimeText ParseSqlDateTime(std::string_view text, rtl::TDateTime& value);

// Where a value from the database belongs, for error messages: the result
// column and the row (1-based) of the result.
struct TSqlValuePlace {
    std::string Column;
    int Row = 0;
};

// The value of `field` in the active record as a driver binds it.
TSqlValue ValueOfField(const db::TField& field);
// Writes a value from the database into `field` by the field's type. A value
// the field cannot hold unchanged (a real with a fraction in an integer
// field, an integer beyond the field's range or a real's exact range, text
// longer than the field, a zero character in fixed-size text, time finer
// than milliseconds) raises EDatabaseError naming the place; nothing is
// rounded or cut.
void AssignToField(db::TField& field, const TSqlValue& value, const TSqlValuePlace& place);
// A parameter value given as a variant (Null and Unassigned bind NULL),
// bound exactly: integers as integers (an unsigned one beyond the signed
// range as its decimal text), currency as its decimal text.
TSqlValue ValueOfVariant(const rtl::Variant& value);

} // namespace lark::sql
