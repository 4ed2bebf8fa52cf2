// The option words of field-name texts that name aggregate functions and
// extraction forms ("Price:SUM", "Born:DATE:N"), as the field-list parser
// asks the table for them.

#include "engine/core/MemTable.h"

#include <array>
#include <string_view>
#include <utility>

namespace lark::engine {

namespace {

// Pairs an aggregate name as written in field-name text with its option.
struct AggregateWord {
    std::string_view word;
    TqelifoOption option;
};

// In the order names are tested.
constexpr std::array<AggregateWord, 9> kAggregateWords{{
    {"SUM", mtifoAggSum},
    {"MIN", mtifoAggMin},
    {"MAX", mtifoAggMax},
    {"COUNT", mtifoAggCount},
    {"AVG", mtifoAggAvg},
    {"STDDEV", mtifoAggStdDev},
    {"USR1", mtifoAggUsr1},
    {"USR2", mtifoAggUsr2},
    {"USR3", mtifoAggUsr3},
}};

} // namespace

// Appends an underscore and the word of the first aggregate option found in table order. For
// example, "Price" with mtifoAggMax gives "Price_MAX". Options with no aggregate kind return the
// name unchanged.
std::string TqelCustomMemTable::GetAggregateFieldName(const std::string& AFieldName, TqelifoOptions AOptions)
{
    for (const AggregateWord& entry : kAggregateWords)
        if (AOptions.Contains(entry.option))
            return AFieldName + "_" + std::string(entry.word);
    return AFieldName;
}

// Exact, case-sensitive match: "SUM" gives {mtifoAggregate, mtifoAggSum}, while "sum" or an
// unknown word gives an empty set.
TqelifoOptions TqelCustomMemTable::GetAggregateFieldOption(const std::string& AAggregateFunction)
{
    for (const AggregateWord& entry : kAggregateWords)
        if (AAggregateFunction == entry.word)
            return TqelifoOptions{mtifoAggregate, entry.option};
    return {};
}

// Text before the first colon chooses the form and text after it is a flag. For example, "DATE:N"
// gives {mtifoExtract, mtifoAsDate, mtifoIgnoreNull}, and "N" alone gives {mtifoExtract,
// mtifoIgnoreNull}.
TqelifoOptions TqelCustomMemTable::GetExtractFieldOption(const std::string& AExtractOption)
{
    const std::size_t colon = AExtractOption.find(':');
    const std::string_view form = std::string_view(AExtractOption).substr(0, colon);
    const std::string_view flag =
        colon == std::string::npos ? std::string_view() : std::string_view(AExtractOption).substr(colon + 1);
    TqelifoOptions options;
    if (form == "DATE")
        options = {mtifoExtract, mtifoAsDate};
    else if (form == "TIME")
        options = {mtifoExtract, mtifoAsTime};
    else if (form == "DATETIME")
        options = {mtifoExtract, mtifoAsDateTime};
    else if (form == "N")
        options = {mtifoExtract, mtifoIgnoreNull};
    // An unknown form stays empty even with a ":N" flag.
    if (!options.Empty() && flag == "N")
        options.Include(mtifoIgnoreNull);
    return options;
}

} // namespace lark::engine
