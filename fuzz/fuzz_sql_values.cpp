// Values a database hands back, into a field of every type through the SQL
// query dataset: the SQLite driver's typed values (integer, real, text,
// blob), the PostgreSQL driver's text forms of its built-in types, and any
// text as a declared column type or a date-time. A value either lands in its
// field or raises a clear error; a value that landed goes out as the driver
// would bind it and, read back, lands unchanged.
//
// Input: byte 0 picks the field type, byte 1 the form of the value (and for
// PostgreSQL the type), the rest is the value.

#include "platform/sql/PgConnection.h"
#include "platform/sql/SqlQuery.h"
#include "platform/sql/SqlValues.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

namespace {

using namespace lark;
using sql::TSqlValue;

// A connection whose every query returns one column of a chosen type and
// one row holding a chosen value.
class TOneValueConnection : public sql::TSqlConnection {
public:
    bool Connected() const override { return true; }
    void Open() override {}
    void Close() override {}
    int Run(const std::string&, const sql::TSqlValues&, sql::TSqlRowSink* sink) override
    {
        sink->Columns(Columns());
        sink->Row({Value});
        return 1;
    }
    sql::TSqlColumns Describe(const std::string&, const sql::TSqlValues&) override { return Columns(); }
    std::vector<std::string> PrimaryKey(const sql::TSqlTable&) override { return {}; }
    std::string Placeholder(int n) const override { return "?" + std::to_string(n); }
    bool InTransaction() const override { return false; }

    sql::TSqlColumn Column;
    TSqlValue Value;

private:
    sql::TSqlColumns Columns() const { return {Column}; }
};

struct TFieldKind {
    db::TFieldType Type;
    int Size;
    int Precision;
};

constexpr TFieldKind kFields[] = {
    {db::ftString, 16, 0},  {db::ftFixedChar, 8, 0}, {db::ftWideString, 8, 0}, {db::ftGuid, 38, 0},
    {db::ftMemo, 0, 0},     {db::ftWideMemo, 0, 0},  {db::ftSmallint, 0, 0},   {db::ftInteger, 0, 0},
    {db::ftWord, 0, 0},     {db::ftShortint, 0, 0},  {db::ftByte, 0, 0},       {db::ftLongWord, 0, 0},
    {db::ftLargeint, 0, 0}, {db::ftAutoInc, 0, 0},   {db::ftBoolean, 0, 0},    {db::ftFloat, 0, 0},
    {db::ftSingle, 0, 0},   {db::ftCurrency, 0, 0},  {db::ftFMTBcd, 2, 10},    {db::ftBCD, 4, 18},
    {db::ftDate, 0, 0},     {db::ftTime, 0, 0},      {db::ftDateTime, 0, 0},   {db::ftTimeStamp, 0, 0},
    {db::ftBytes, 8, 0},    {db::ftVarBytes, 8, 0},  {db::ftBlob, 0, 0},
};

// Object identifiers of the PostgreSQL types the driver reads specially.
constexpr unsigned kPgTypes[] = {16, 17, 20, 21, 23, 26, 700, 701, 25, 1082, 1083, 1114, 1184, 1266, 1700};

template <typename T> T Load(std::string_view bytes)
{
    T value{};
    std::memcpy(&value, bytes.data(), std::min(sizeof value, bytes.size()));
    return value;
}

// The value in `form` from the driver side; false when the driver itself
// refuses the bytes (a PostgreSQL text not of its type's form).
bool DriverValue(std::uint8_t form, std::string_view bytes, TSqlValue& value)
{
    switch (form % 5) {
    case 0: value = TSqlValue::OfInteger(Load<std::int64_t>(bytes)); return true;
    case 1: value = TSqlValue::OfFloat(Load<double>(bytes)); return true;
    case 2: value = TSqlValue::OfText(std::string(bytes)); return true;
    case 3: value = TSqlValue::OfBlob(std::string(bytes)); return true;
    default:
        try {
            value = sql::TPgConnection::ValueFromText(kPgTypes[(form / 5) % std::size(kPgTypes)], bytes);
            return true;
        } catch (const db::EDBEngineError&) {
            return false;
        }
    }
}

bool SameValue(const TSqlValue& a, const TSqlValue& b)
{
    if (a.Kind != b.Kind)
        return false;
    switch (a.Kind) {
    case TSqlValue::Null: return true;
    case TSqlValue::Integer: return a.Int == b.Int;
    case TSqlValue::Float: return (std::isnan(a.Real) && std::isnan(b.Real)) || std::memcmp(&a.Real, &b.Real, sizeof a.Real) == 0;
    default: return a.Bytes == b.Bytes;
    }
}

// Opens a one-value query and returns its field's value as the driver
// binds it; false when the dataset refused the value with an error.
bool ReadBack(TOneValueConnection& connection, const TSqlValue& value, TSqlValue& bound)
{
    connection.Value = value;
    sql::TSqlQuery query;
    query.SetConnection(&connection);
    query.SetSQL("SELECT v");
    try {
        query.Open();
    } catch (const rtl::Exception&) {
        return false;
    }
    bound = sql::ValueOfField(*query.FieldByName("v"));
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);

    rtl::TDateTime moment = 0;
    if (sql::ParseSqlDateTime(bytes, moment) == sql::TDateTimeText::Valid)
        (void)sql::SqlDateTimeText(moment);
    sql::TSqlColumn declared;
    sql::ColumnTypeFromDeclaration(bytes, declared);

    TSqlValue value;
    if (!DriverValue(data[1], bytes, value))
        return 0;
    const TFieldKind& kind = kFields[data[0] % std::size(kFields)];
    TOneValueConnection connection;
    connection.Column = sql::TSqlColumn{"v", kind.Type, kind.Size, kind.Precision, {}, {}};
    TSqlValue first;
    if (!ReadBack(connection, value, first))
        return 0;
    TSqlValue second;
    if (!ReadBack(connection, first, second) || !SameValue(first, second))
        __builtin_trap(); // a value the dataset gave out does not read back as itself
    return 0;
}
