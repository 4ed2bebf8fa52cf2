// The PostgreSQL driver's reading of the server's text forms, without a
// server: every form of a value the datasets take, and text that is not of
// its type's form.

#include "platform/sql/PgConnection.h"
#include "tests/platform/db/ScopedLocale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

namespace lark::sql::testing {
namespace {

// Object identifiers of the server's built-in types.
constexpr unsigned kBool = 16, kBytea = 17, kInt2 = 21, kInt8 = 20, kOid = 26, kFloat8 = 701, kText = 25;

TEST(PgConnection, ValuesFromTheServersTextForms)
{
    const lark::testing::ScopedLocale german(lark::testing::kGermanLocale);
    LARK_REQUIRE_LOCALE(german, lark::testing::kGermanLocale);
    EXPECT_EQ(TPgConnection::ValueFromText(kBool, "t").Int, 1);
    EXPECT_EQ(TPgConnection::ValueFromText(kInt8, "-9223372036854775808").Int, INT64_MIN);
    EXPECT_EQ(TPgConnection::ValueFromText(kOid, "4294967295").Int, 4294967295);
    EXPECT_EQ(TPgConnection::ValueFromText(kFloat8, "2.5").Real, 2.5) << "the same under a decimal comma";
    EXPECT_EQ(TPgConnection::ValueFromText(kFloat8, "-Infinity").Real, -HUGE_VAL);
    EXPECT_TRUE(std::isnan(TPgConnection::ValueFromText(kFloat8, "NaN").Real));
    EXPECT_EQ(TPgConnection::ValueFromText(kFloat8, "4.9406564584124654e-324").Real, 5e-324);
    EXPECT_EQ(TPgConnection::ValueFromText(kBytea, "\\x00ff").Bytes, std::string("\0\xFF", 2));
    EXPECT_EQ(TPgConnection::ValueFromText(kBytea, "\\x").Kind, TSqlValue::Blob);
    const TSqlValue text = TPgConnection::ValueFromText(kText, "");
    EXPECT_EQ(text.Kind, TSqlValue::Text) << "empty text is a value";

    struct Bad {
        unsigned type;
        const char* text;
    };
    for (const Bad& bad : {Bad{kBool, "x"}, Bad{kInt2, "2,5"}, Bad{kInt8, "9223372036854775808"}, Bad{kInt8, ""},
                           Bad{kFloat8, "2,5"}, Bad{kFloat8, "1e999"}, Bad{kBytea, "\\x0"}, Bad{kBytea, "\\x0g"},
                           Bad{kBytea, "00"}})
        EXPECT_THROW(TPgConnection::ValueFromText(bad.type, bad.text), db::EDBEngineError) << bad.text;
}

} // namespace
} // namespace lark::sql::testing
