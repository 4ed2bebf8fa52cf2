#pragma once
// Tables for the save and load tests: one with a field of every stored type
// holding nulls, empty, long and non-ASCII texts and blobs, a comparison of
// two tables field by field, a stream that fails at its k-th write, and a
// probe of the store's lock from another thread.

#include "engine/qelMemTable.h"
#include "engine/io/StreamFormat.h"
#include "engine/io/formats/FieldValues.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace lark::engine::test {

struct TTypedField {
    const char* Name;
    db::TFieldType Type;
    int Size;
};

// Every type a table stores, except the object types (ADT, array).
inline const std::vector<TTypedField>& EveryStoredType()
{
    static const std::vector<TTypedField> fields = {
        {"Str", db::ftString, 40},        {"Small", db::ftSmallint, 0},    {"Int", db::ftInteger, 0},
        {"Word", db::ftWord, 0},          {"Bool", db::ftBoolean, 0},      {"Float", db::ftFloat, 0},
        {"Money", db::ftCurrency, 0},     {"Day", db::ftDate, 0},          {"Clock", db::ftTime, 0},
        {"Moment", db::ftDateTime, 0},    {"Fixed", db::ftBytes, 4},       {"Var", db::ftVarBytes, 8},
        {"ID", db::ftAutoInc, 0},         {"Blob", db::ftBlob, 0},         {"Memo", db::ftMemo, 0},
        {"Wide", db::ftWideString, 20},   {"Large", db::ftLargeint, 0},    {"Stamp", db::ftTimeStamp, 0},
        {"Char", db::ftFixedChar, 6},     {"WideMemo", db::ftWideMemo, 0}, {"LongWord", db::ftLongWord, 0},
        {"Short", db::ftShortint, 0},     {"Byte", db::ftByte, 0},         {"Ext", db::ftExtended, 0},
        {"Single", db::ftSingle, 0},      {"Bcd", db::ftBCD, 4},
    };
    return fields;
}

inline void DefineEveryType(TqelCustomMemTable& table)
{
    for (const TTypedField& field : EveryStoredType())
        table.FieldDefs().Add(field.Name, field.Type, field.Size);
}

// Three records: all values set (non-ASCII and long text, binary blob), all
// null, and empty texts with extreme numbers.
inline void FillEveryType(TqelCustomMemTable& table)
{
    const std::string longText(5000, 'x');
    table.Append();
    table.FieldByName("Str")->SetAsString("Grüße, \"quoted\", a,b\nline");
    table.FieldByName("Small")->SetAsInteger(-12345);
    table.FieldByName("Int")->SetAsInteger(2000000000);
    table.FieldByName("Word")->SetAsInteger(65535);
    table.FieldByName("Bool")->SetAsBoolean(true);
    table.FieldByName("Float")->SetAsFloat(3.141592653589793);
    table.FieldByName("Money")->SetAsCurrency(rtl::Currency{-123456789});
    table.FieldByName("Day")->SetAsDateTime(45000.0);
    table.FieldByName("Clock")->SetAsDateTime(0.5);
    table.FieldByName("Moment")->SetAsDateTime(45000.25);
    table.FieldByName("Fixed")->SetAsBytes({0, 1, 0xFE, 0xFF});
    table.FieldByName("Var")->SetAsBytes({9, 0, 8});
    table.FieldByName("Blob")->SetAsBytes({0, 0xFF, 'a', 0, '\n', ',', '"'});
    table.FieldByName("Memo")->SetAsString(longText + "\r\nend, \"é\"");
    table.FieldByName("Wide")->SetAsWideString(u"Ωmega 漢字");
    table.FieldByName("Large")->SetAsLargeInt(-9000000000000000000LL);
    table.FieldByName("Stamp")->SetAsSQLTimeStamp(db::TSQLTimeStamp{2026, 12, 16, 14, 30, 59, 123});
    table.FieldByName("Char")->SetAsString("ab");
    table.FieldByName("WideMemo")->SetAsWideString(u"wide memo ü");
    table.FieldByName("LongWord")->SetAsLargeInt(4000000000LL);
    table.FieldByName("Short")->SetAsInteger(-128);
    table.FieldByName("Byte")->SetAsInteger(255);
    table.FieldByName("Ext")->SetAsFloat(-1e300);
    table.FieldByName("Single")->SetAsFloat(0.5);
    table.FieldByName("Bcd")->SetAsString("12345.6789");
    table.Post();

    table.Append();
    table.Post();

    table.Append();
    table.FieldByName("Str")->SetAsString("");
    table.FieldByName("Int")->SetAsInteger(-2147483647 - 1);
    table.FieldByName("Float")->SetAsFloat(0.0);
    table.FieldByName("Bool")->SetAsBoolean(false);
    table.FieldByName("Memo")->SetAsString("");
    table.Post();
}

// The field's value as comparable text: bytes in base64, null as "<null>".
inline std::string ComparableValue(db::TField& field)
{
    if (field.IsNull())
        return "<null>";
    switch (ValueKindOf(field.DataType())) {
    case TqelValueKind::Bytes:
    case TqelValueKind::Blob: {
        const std::vector<std::uint8_t> bytes = field.AsBytes();
        return "b:" + EncodeBase64(bytes.data(), bytes.size());
    }
    case TqelValueKind::Float:
    case TqelValueKind::DateTime: {
        char text[64];
        std::snprintf(text, sizeof text, "%.17g", field.AsFloat());
        return text;
    }
    default:
        return field.AsString();
    }
}

// Every record of both tables in cursor order, field by field (by name) and
// by update status.
inline void ExpectSameRecords(TqelCustomMemTable& expected, TqelCustomMemTable& actual)
{
    ASSERT_EQ(expected.RecordCount(), actual.RecordCount());
    expected.First();
    actual.First();
    for (int r = 0; !expected.Eof(); ++r, expected.Next(), actual.Next()) {
        ASSERT_FALSE(actual.Eof());
        EXPECT_EQ(expected.UpdateStatus(), actual.UpdateStatus()) << "record " << r;
        for (int i = 0; i < expected.FieldCount(); ++i) {
            db::TField* field = expected.Fields()[i];
            db::TField* other = actual.FindField(field->FieldName());
            ASSERT_NE(other, nullptr) << field->FieldName();
            EXPECT_EQ(ComparableValue(*field), ComparableValue(*other)) << "record " << r << ", " << field->FieldName();
        }
    }
}

// A memory stream whose FailAt-th write (1-based) raises EWriteError.
class TFailingStream : public rtl::TMemoryStream {
public:
    explicit TFailingStream(int FailAt) : FFailAt(FailAt) {}
    std::int64_t Write(const void* buffer, std::int64_t count) override
    {
        if (++FWrites == FFailAt)
            throw rtl::EWriteError("disk full");
        return rtl::TMemoryStream::Write(buffer, count);
    }
    int Writes() const { return FWrites; }

private:
    int FFailAt;
    int FWrites = 0;
};

// Enters and leaves the store's lock of `table` from another thread.
inline std::future<void> ProbeStoreLock(TqelCustomMemTable& table)
{
    return std::async(std::launch::async, [&table] {
        table.Common()->Lock();
        table.Common()->Unlock();
    });
}

// Whether another thread can take the store's lock (within a second).
inline bool StoreLockIsFree(TqelCustomMemTable& table)
{
    return ProbeStoreLock(table).wait_for(std::chrono::seconds(1)) == std::future_status::ready;
}

} // namespace lark::engine::test
