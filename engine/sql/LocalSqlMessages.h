/*
 * Holds the texts that the SQL component and its virtual-table module raise. Each is a
 * printf-style pattern whose %s slots rtl::Format or sqlite3_mprintf fill with a table, field or
 * index name, or with a description of a refused value.
 */
#pragma once
// The texts the SQL component raises, in one place.

namespace lark::engine {

inline constexpr const char* SSqlNoTableName = "A table needs a name to be registered.";
inline constexpr const char* SSqlTableClosedAtRegistration = "Cannot register table '%s': the table is closed.";
inline constexpr const char* SSqlNameTaken = "A table named '%s' is registered already.";
inline constexpr const char* SSqlTableRegisteredAs = "The table is registered already as '%s'.";
inline constexpr const char* SSqlNotRegistered = "No table named '%s' is registered.";
inline constexpr const char* SSqlTableDestroyed = "Table '%s' no longer exists.";
inline constexpr const char* SSqlTableClosed = "Table '%s' is closed.";
inline constexpr const char* SSqlTableRestructured = "Table '%s' was restructured; register it again.";
inline constexpr const char* SSqlTableEditing = "Table '%s' has an unposted edit; post or cancel it first.";
inline constexpr const char* SSqlRecordGone = "The record no longer exists in table '%s'.";
// Raised when the record a statement targets exists but the table's own filter or range hides it.
// Writes are limited to what the table shows.
inline constexpr const char* SSqlRecordHidden =
    "The record is hidden by the filter or range of table '%s'; SQL changes only records the table shows.";
inline constexpr const char* SSqlRowIdFixed = "The rowid of a record of table '%s' cannot be set.";
// Takes two arguments: the field name, then what was refused, such as "a text" or a number.
inline constexpr const char* SSqlValueNotHeld = "Field '%s' cannot hold %s.";
inline constexpr const char* SSqlIndexGone = "Index '%s' of table '%s' changed while a statement used it.";

} // namespace lark::engine
