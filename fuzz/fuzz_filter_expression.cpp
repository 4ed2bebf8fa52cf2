// Filter texts come from users: any text either fails to parse with the
// parser's error or evaluates against every record to true, false or an
// error the platform or the engine raises; nothing else may happen.
#include "FilterTable.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace lark;
    if (size == 0)
        return 0;
    engine::TqelMemTable& table = fuzz::FilterTable();
    db::TFilterOptions options;
    if (data[0] & 1)
        options.Include(db::foCaseInsensitive);
    if (data[0] & 2)
        options.Include(db::foNoPartialCompare);
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::unique_ptr<engine::TqelExprParser> parser;
    try {
        table.BuildFilterParser(parser, text, options);
    } catch (const rtl::Exception&) {
        return 0;
    }
    if (parser == nullptr)
        return 0;
    engine::TqelIndex& index = *table.CurIndex();
    for (int i = 0; i < index.Count(); ++i) {
        try {
            table.EvaluateFilterParser(index.References()[i], *parser);
        } catch (const rtl::Exception&) {
        }
    }
    return 0;
}
