// Node buffers straight to the evaluator: a malformed buffer gives an error,
// never a read outside the buffer, a crash or a hang.
#include "FilterTable.h"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace lark;
    engine::TqelMemTable& table = fuzz::FilterTable();
    engine::TqelIndex& index = *table.CurIndex();
    // libFuzzer hands over an allocation of exactly `size` bytes, so the
    // sanitizer reports any read past the end.
    const std::span<const std::uint8_t> buffer(data, size);
    for (int i = 0; i < index.Count(); ++i) {
        table.SetOverrideActiveRecordBuffer(index.References()[i]);
        try {
            engine::EvaluateExprData(table, buffer);
        } catch (const rtl::Exception&) {
        }
        table.SetOverrideActiveRecordBuffer(nullptr);
    }
    return 0;
}
