// Texts a database hands back: date and time texts, declared column types,
// and any text or bytes written into a field of each type.

#include "platform/sql/SqlValues.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    lark::rtl::TDateTime value = 0;
    if (lark::sql::ParseSqlDateTime(text, value))
        (void)lark::sql::SqlDateTimeText(value);
    lark::sql::TSqlColumn column;
    lark::sql::ColumnTypeFromDeclaration(text, column);
    return 0;
}
