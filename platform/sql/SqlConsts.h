/*
 * Keeps the message texts raised by the SQL drivers and datasets. The %d and %s arguments are
 * filled in the order the placeholders appear. A text without placeholders is raised as it stands.
 */
#pragma once
// Message texts of the SQL datasets, in one place. Texts with %s or %d are
// formatted with rtl::Format before they are raised.

namespace lark::sql::msg {

inline constexpr const char* NotConnected = "The connection is not open";
inline constexpr const char* NoConnection = "The query has no connection";
// Bind passes the expected count first, then the count given. So two values for a one-parameter
// statement read "takes 1 parameters, 2 given".
inline constexpr const char* ParamCount = "The statement takes %d parameters, %d given";
inline constexpr const char* OneStatement = "Only one statement can be run at a time";
inline constexpr const char* InvalidIdentifier = "'%s' is not a valid identifier";
inline constexpr const char* NoUpdateTable = "The query's result does not come from one table; set UpdateTable";
inline constexpr const char* NoKeyFields = "No key fields are known for table '%s'; set KeyFields";
inline constexpr const char* KeyFieldNotInTable = "Key field '%s' is not a column of table '%s'";
inline constexpr const char* RowNotFound = "The record was not found in table '%s'; it was changed or deleted meanwhile";
inline constexpr const char* RowNotUnique = "The key of table '%s' matches %d records";
// Takes four values in order: the value's text, the column name, the row number and the target
// type.
inline constexpr const char* CannotConvert = "Value '%s' of column '%s' in row %d cannot be converted to %s";
inline constexpr const char* ValueTooLong = "Value of column '%s' in row %d is longer than its field allows (%d)";
inline constexpr const char* ZeroInText = "Value of column '%s' in row %d holds a zero character, which its field cannot keep";
inline constexpr const char* TooPrecise = "Value '%s' of column '%s' in row %d is more precise than its field keeps (milliseconds)";

} // namespace lark::sql::msg
