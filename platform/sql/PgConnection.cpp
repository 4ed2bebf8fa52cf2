// The PostgreSQL driver.

#include "platform/sql/PgConnection.h"

#include "platform/db/DBConsts.h"
#include "platform/rtl/SysUtils.h"
#include "platform/sql/SqlConsts.h"
#include "platform/sql/SqlValues.h"

#include <libpq-fe.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <memory>

namespace lark::sql {

namespace {

// Type identifiers of the server's built-in types.
enum : Oid {
    kBool = 16, kBytea = 17, kChar = 18, kName = 19, kInt8 = 20, kInt2 = 21, kInt4 = 23, kOid = 26,
    kFloat4 = 700, kFloat8 = 701, kBpChar = 1042, kVarChar = 1043, kDate = 1082, kTime = 1083,
    kTimestamp = 1114, kTimestampTz = 1184, kTimeTz = 1266, kNumeric = 1700, kUuid = 2950,
};

struct ResultDeleter {
    void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

std::string ErrorOf(const PGresult* result, PGconn* handle)
{
    if (result != nullptr)
        if (const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY))
            return primary;
    std::string message = PQerrorMessage(handle);
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    return message;
}

bool Succeeded(const PGresult* result)
{
    const ExecStatusType status = PQresultStatus(result);
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_SINGLE_TUPLE;
}

// The parameters in libpq's form; the strings live in `texts`.
struct Params {
    explicit Params(const TSqlValues& values)
    {
        const std::size_t n = values.size();
        texts.resize(n);
        pointers.resize(n);
        lengths.resize(n);
        formats.resize(n);
        types.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            const TSqlValue& value = values[i];
            switch (value.Kind) {
            case TSqlValue::Null:
                pointers[i] = nullptr;
                continue;
            case TSqlValue::Integer:
                texts[i] = NumberText(value.Int);
                break;
            case TSqlValue::Float:
                texts[i] = NumberText(value.Real);
                break;
            case TSqlValue::Text:
                texts[i] = value.Bytes;
                break;
            case TSqlValue::Blob:
                texts[i] = value.Bytes;
                formats[i] = 1;
                types[i] = kBytea;
                break;
            }
            pointers[i] = texts[i].data();
            lengths[i] = static_cast<int>(texts[i].size());
        }
    }
    int Count() const { return static_cast<int>(texts.size()); }
    std::vector<std::string> texts;
    std::vector<const char*> pointers;
    std::vector<int> lengths;
    std::vector<int> formats;
    std::vector<Oid> types;
};

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string DecodeBytea(std::string_view text)
{
    // Accepts only the hex form that Open selects with bytea_output: a "\x" prefix followed by an
    // even number of hex digits, so an odd total length means a dangling digit. "\x" alone decodes
    // to an empty string.
    if (text.size() < 2 || text[0] != '\\' || text[1] != 'x' || text.size() % 2 != 0)
        throw db::EDBEngineError("bytea value not in hex form");
    std::string bytes;
    bytes.reserve((text.size() - 2) / 2);
    for (std::size_t i = 2; i + 1 < text.size(); i += 2) {
        const int high = HexValue(text[i]);
        const int low = HexValue(text[i + 1]);
        if (high < 0 || low < 0)
            throw db::EDBEngineError("bytea value not in hex form");
        // Each pair of digits becomes one byte; for example "0a" gives 0*16+10 = 10 and "ff" gives
        // 15*16+15 = 255.
        bytes.push_back(static_cast<char>(high * 16 + low));
    }
    return bytes;
}

[[noreturn]] void NotOfItsType(std::string_view text)
{
    // Only the first 40 characters of the text go into the message, so a long value cannot bloat
    // the exception.
    throw db::EDBEngineError("The server sent '" + std::string(text.substr(0, 40)) + "', which is not of its column's type");
}

template <typename T> T ParseNumber(std::string_view text)
{
    T number{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // A parse that stops early, as with "12abc", is rejected as well as an outright failure. For
    // an unsigned T a leading '-' fails, and so does a value outside T's range.
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        NotOfItsType(text);
    return number;
}

// A real4 is read as the float it is, so its shortest text ("3.4028235e+38")
// gives the same value as a double.
template <typename T> double ParseReal(std::string_view text)
{
    // The server spells out NaN and the infinities in these forms, and they are mapped here before
    // from_chars sees them.
    if (text == "NaN")
        return std::nan("");
    if (text == "Infinity")
        return HUGE_VAL;
    if (text == "-Infinity")
        return -HUGE_VAL;
    return ParseNumber<T>(text);
}

// A SQL NULL becomes a default TSqlValue. Any other cell is handed to ValueFromText by its
// column's type identifier, with the length libpq reports.
void ReadValue(const PGresult* result, int row, int column, TSqlValue& value)
{
    if (PQgetisnull(result, row, column)) {
        value = TSqlValue{};
        return;
    }
    const std::string_view text(PQgetvalue(result, row, column),
                                static_cast<std::size_t>(PQgetlength(result, row, column)));
    value = TPgConnection::ValueFromText(PQftype(result, column), text);
}

void SetColumnType(Oid type, int modifier, TSqlColumn& column)
{
    // The modifier carries 4 more than the declared size, and -1 means no modifier, giving -1
    // here. For varchar(20) the server reports 24, so length is 20.
    const int length = modifier >= 4 ? modifier - 4 : -1;
    switch (type) {
    case kBool: column.DataType = db::ftBoolean; break;
    case kInt2: column.DataType = db::ftSmallint; break;
    case kInt4: column.DataType = db::ftInteger; break;
    case kInt8:
    case kOid: column.DataType = db::ftLargeint; break;
    case kFloat4:
    case kFloat8: column.DataType = db::ftFloat; break;
    case kNumeric:
        column.DataType = db::ftFMTBcd;
        // Numeric packs precision in the high 16 bits and scale in the low 16. numeric(10,2) gives
        // length (10<<16)|2, so Precision 10 and Size 2. Without a modifier the defaults are 64
        // and 20.
        column.Precision = length >= 0 ? (length >> 16) & 0xFFFF : 64;
        column.Size = length >= 0 ? length & 0xFFFF : 20;
        break;
    case kChar: column.DataType = db::ftString; column.Size = 4; break;
    case kName: column.DataType = db::ftString; column.Size = 64; break;
    case kUuid: column.DataType = db::ftString; column.Size = 36; break;
    case kBpChar:
    case kVarChar:
        if (length > 0) {
            column.DataType = db::ftString;
            // Size is reserved at 4 bytes per character for UTF-8 and capped at 0x7FFF.
            // varchar(20) gets 80. An unsized varchar or bpchar becomes a memo.
            column.Size = std::min(length * 4, 0x7FFF);
        } else {
            column.DataType = db::ftMemo;
        }
        break;
    case kDate: column.DataType = db::ftDate; break;
    case kTime:
    case kTimeTz: column.DataType = db::ftTime; break;
    case kTimestamp:
    case kTimestampTz: column.DataType = db::ftDateTime; break;
    case kBytea: column.DataType = db::ftBlob; break;
    // Any type not listed, including ones the driver does not know, is exposed as memo text,
    // matching ValueFromText, which returns such values as text.
    default: column.DataType = db::ftMemo; break;
    }
}

// Collects the rows of a catalog look-up.
struct Rows : TSqlRowSink {
    void Columns(const TSqlColumns&) override {}
    bool WantsColumns() const override { return false; }
    // Each row is copied, because Run reuses one TSqlValues buffer for every row.
    void Row(const TSqlValues& values) override { List.push_back(values); }
    // Catalog lookups take no column description, so passing a Rows to Run never triggers Describe
    // and cannot recurse.
    std::vector<TSqlValues> List;
};

} // namespace

TSqlValue TPgConnection::ValueFromText(unsigned type, std::string_view text)
{
    switch (type) {
    case kBool:
        // Only the server's "t" and "f" spellings are accepted. They become the integers 1 and 0,
        // not a separate Boolean kind.
        if (text != "t" && text != "f")
            NotOfItsType(text);
        return TSqlValue::OfInteger(text == "t" ? 1 : 0);
    case kInt2:
    case kInt4:
    case kInt8:
        return TSqlValue::OfInteger(ParseNumber<std::int64_t>(text));
    case kOid:
        // Read as unsigned 32-bit so identifiers above the int32 range still parse, then widened
        // into the 64-bit integer.
        return TSqlValue::OfInteger(ParseNumber<std::uint32_t>(text));
    case kFloat4:
        return TSqlValue::OfFloat(ParseReal<float>(text));
    case kFloat8:
        return TSqlValue::OfFloat(ParseReal<double>(text));
    case kBytea:
        return TSqlValue::OfBlob(DecodeBytea(text));
    default:
        return TSqlValue::OfText(std::string(text));
    }
}

TPgConnection::~TPgConnection()
{
    Close();
}

void TPgConnection::SetConnectionString(const std::string& value)
{
    // The connection string cannot change while a session is open.
    if (Connected())
        db::DatabaseError(db::msg::DataSetOpen, this);
    FConnectionString = value;
}

void TPgConnection::Open()
{
    if (Connected())
        return;
    // libpq returns a null handle only when it cannot allocate one. Other failures come back as a
    // handle with a bad status, and that handle must still be finished.
    PGconn* handle = PQconnectdb(FConnectionString.c_str());
    if (handle == nullptr)
        throw db::EDBEngineError("out of memory");
    if (PQstatus(handle) != CONNECTION_OK) {
        const std::string message = ErrorOf(nullptr, handle);
        PQfinish(handle);
        throw db::EDBEngineError(message);
    }
    // These settings fix the text forms the parsers rely on. They are ISO dates in UTC, UTF-8
    // text, hex bytea for DecodeBytea, and float text exact enough to round-trip.
    const Result setup(PQexec(handle, "SET DateStyle TO ISO; SET TimeZone TO 'UTC'; SET client_encoding TO 'UTF8'; "
                                      "SET bytea_output TO hex; SET extra_float_digits TO 3"));
    if (!Succeeded(setup.get())) {
        const std::string message = ErrorOf(setup.get(), handle);
        PQfinish(handle);
        throw db::EDBEngineError(message);
    }
    // The server's notices are not errors and nothing is logged.
    PQsetNoticeProcessor(handle, [](void*, const char*) {}, nullptr);
    FHandle = handle;
    // Cached table layouts are keyed by server identifiers and are dropped on every new session.
    FTables.clear();
}

void TPgConnection::Close()
{
    if (FHandle == nullptr)
        return;
    PQfinish(FHandle);
    FHandle = nullptr;
    // Clearing here means a later Open never sees layouts from an older session.
    FTables.clear();
}

TSqlColumns TPgConnection::Describe(const std::string& sql, const TSqlValues& params)
{
    CheckConnected();
    const Params values(params);
    // The statement is prepared unnamed, which replaces any earlier unnamed statement on this
    // session. Parameter types come from Params, so only blobs are fixed as bytea and the server
    // infers the rest.
    const Result prepared(PQprepare(FHandle, "", sql.c_str(), values.Count(), values.types.data()));
    if (!Succeeded(prepared.get()))
        throw db::EDBEngineError(ErrorOf(prepared.get(), FHandle));
    const Result description(PQdescribePrepared(FHandle, ""));
    if (!Succeeded(description.get()))
        throw db::EDBEngineError(ErrorOf(description.get(), FHandle));
    const int expected = PQnparams(description.get());
    if (expected != values.Count())
        db::DatabaseError(rtl::Format(msg::ParamCount, expected, values.Count()));
    TSqlColumns columns(static_cast<std::size_t>(PQnfields(description.get())));
    std::vector<std::pair<Oid, int>> origins;
    for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
        TSqlColumn& column = columns[static_cast<std::size_t>(i)];
        column.Name = PQfname(description.get(), i);
        SetColumnType(PQftype(description.get(), i), PQfmod(description.get(), i), column);
        // Origins are collected first and resolved in a second pass. PQftable gives InvalidOid and
        // PQftablecol gives 0 for computed columns, and those keep no table or base name.
        origins.emplace_back(PQftable(description.get(), i), PQftablecol(description.get(), i));
    }
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (origins[i].first == InvalidOid || origins[i].second <= 0)
            continue;
        const TTableInfo& info = TableInfo(origins[i].first);
        const auto base = info.Columns.find(origins[i].second);
        // A column missing from the catalog rows, for example one dropped since, is left without a
        // base name rather than failing.
        if (base == info.Columns.end())
            continue;
        columns[i].Table = info.Table;
        columns[i].BaseName = base->second;
    }
    return columns;
}

const TPgConnection::TTableInfo& TPgConnection::TableInfo(unsigned oid)
{
    // A layout is looked up once per table identifier per session. A table with no rows in the
    // catalog is still cached, with an empty column map.
    if (const auto known = FTables.find(oid); known != FTables.end())
        return known->second;
    Rows rows;
    Run("SELECT n.nspname, c.relname, a.attnum, a.attname FROM pg_catalog.pg_class c "
        "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
        "JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid "
        "WHERE c.oid = $1 AND a.attnum > 0 AND NOT a.attisdropped",
        {TSqlValue::OfInteger(oid)}, &rows);
    TTableInfo info;
    for (const TSqlValues& row : rows.List) {
        info.Table = TSqlTable{row[0].Bytes, row[1].Bytes};
        info.Columns[static_cast<int>(row[2].Int)] = row[3].Bytes;
    }
    // The stored entry is returned by reference from FTables, so the caller reads it in place.
    return FTables[oid] = std::move(info);
}

int TPgConnection::Run(const std::string& sql, const TSqlValues& params, TSqlRowSink* sink)
{
    CheckConnected();
    if (sink != nullptr && sink->WantsColumns()) {
        // Describing costs an extra prepare and describe round trip, and it happens only for sinks
        // that ask for columns. Statements with no result columns send no Columns call.
        const TSqlColumns columns = Describe(sql, params);
        if (!columns.empty())
            sink->Columns(columns);
    }
    const Params values(params);
    // A null entry in pointers sends SQL NULL. Format 0 is text and 1 is binary, used only for
    // blobs. The final 0 asks for results as text, which ValueFromText parses.
    if (!PQsendQueryParams(FHandle, sql.c_str(), values.Count(), values.types.data(), values.pointers.data(),
                           values.lengths.data(), values.formats.data(), 0))
        throw db::EDBEngineError(ErrorOf(nullptr, FHandle));
    // Single-row mode must be set right after sending. Each row then arrives as its own
    // PGRES_SINGLE_TUPLE result, followed by an empty PGRES_TUPLES_OK.
    PQsetSingleRowMode(FHandle);
    // Every result is read to the end, also after an error, so the session
    // is ready for the next statement.
    std::string serverError;
    // The first exception from the sink is held rather than thrown, so the remaining results are
    // still drained. Later rows are counted but no longer delivered.
    std::exception_ptr sinkError;
    int rows = 0;
    TSqlValues row;
    while (PGresult* raw = PQgetResult(FHandle)) {
        const Result result(raw);
        switch (PQresultStatus(raw)) {
        case PGRES_SINGLE_TUPLE:
            ++rows;
            if (sink == nullptr || sinkError)
                break;
            // The row buffer is reused across results and only resized, so sinks must copy what
            // they keep.
            row.resize(static_cast<std::size_t>(PQnfields(raw)));
            for (int i = 0; i < static_cast<int>(row.size()); ++i)
                ReadValue(raw, 0, i, row[static_cast<std::size_t>(i)]);
            try {
                sink->Row(row);
            } catch (...) {
                sinkError = std::current_exception();
            }
            break;
        case PGRES_TUPLES_OK:
            break;
        case PGRES_COMMAND_OK:
            // For commands, the count is the affected-row text from the server. It is empty for
            // commands that report none, and atoi then gives 0.
            rows = std::atoi(PQcmdTuples(raw));
            break;
        default:
            // Only the first failing result's message is kept. Draining continues so the session
            // can accept the next statement.
            if (serverError.empty())
                serverError = ErrorOf(raw, FHandle);
            break;
        }
    }
    // The server error wins over a lost connection, and both win over an exception from the sink.
    if (!serverError.empty())
        throw db::EDBEngineError(serverError);
    if (PQstatus(FHandle) != CONNECTION_OK)
        throw db::EDBEngineError(ErrorOf(nullptr, FHandle));
    if (sinkError)
        std::rethrow_exception(sinkError);
    // This is the number of rows streamed for a query, or the affected-row count for a command.
    return rows;
}

std::vector<std::string> TPgConnection::PrimaryKey(const TSqlTable& table)
{
    Rows rows;
    // The quoted name is cast with regclass, so a missing table raises a server error. Ordering by
    // position in indkey gives the key's declared column order. A table without a primary key
    // yields an empty list.
    Run("SELECT a.attname FROM pg_catalog.pg_index i "
        "JOIN pg_catalog.pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = ANY(i.indkey) "
        "WHERE i.indrelid = $1::regclass AND i.indisprimary "
        "ORDER BY array_position(i.indkey::int2[], a.attnum)",
        {TSqlValue::OfText(QuoteTable(table))}, &rows);
    std::vector<std::string> names;
    for (const TSqlValues& row : rows.List)
        names.push_back(row[0].Bytes);
    return names;
}

bool TPgConnection::InTransaction() const
{
    if (FHandle == nullptr)
        return false;
    const PGTransactionStatusType status = PQtransactionStatus(FHandle);
    // A transaction that has failed still counts as open, because it must be ended before the
    // session accepts new work.
    return status == PQTRANS_INTRANS || status == PQTRANS_INERROR;
}

} // namespace lark::sql
