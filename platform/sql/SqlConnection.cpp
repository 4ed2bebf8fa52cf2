// The driver-independent part of a connection: quoting names.

#include "platform/sql/SqlConnection.h"

#include "platform/rtl/SysUtils.h"
#include "platform/sql/SqlConsts.h"

namespace lark::sql {

std::string TSqlConnection::QuoteIdentifier(const std::string& name)
{
    // Rejects what cannot be quoted rather than quoting it.
    if (name.empty() || name.find('\0') != std::string::npos)
        db::DatabaseError(rtl::Format(msg::InvalidIdentifier, name));
    std::string quoted = "\"";
    for (const char c : name) {
        quoted += c;
        // Each double quote is doubled, so a"b becomes "a""b".
        if (c == '"')
            quoted += '"';
    }
    return quoted + '"';
}

std::string TSqlConnection::QuoteTable(const TSqlTable& table)
{
    // Without a schema only the name is quoted; otherwise the result is "s"."t".
    if (table.Schema.empty())
        return QuoteIdentifier(table.Name);
    return QuoteIdentifier(table.Schema) + "." + QuoteIdentifier(table.Name);
}

void TSqlConnection::CheckConnected() const
{
    if (!Connected())
        db::DatabaseError(msg::NotConnected, this);
}

} // namespace lark::sql
