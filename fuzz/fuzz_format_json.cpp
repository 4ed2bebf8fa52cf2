// The JSON decoder takes documents from anywhere: any input either
// loads or raises an error, and a failed load leaves the table as it was.
#include "engine/io/formats/JsonFormat.h"
#include "engine/qelMemTable.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace lark;

namespace {

void LoadInto(engine::TqelMemTable& table, const std::uint8_t* data, std::size_t size)
{
    engine::TqelJsonFormat format;
    rtl::TMemoryStream stream;
    stream.WriteBuffer(data, static_cast<std::int64_t>(size));
    const int before = table.Active() ? table.RecordCount() : 0;
    try {
        table.LoadFromStreamViaFormat(stream, &format);
    } catch (const std::exception&) {
        if (table.Active() && table.RecordCount() != before)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    {
        engine::TqelMemTable closed; // takes the definitions it finds
        LoadInto(closed, data, size);
    }
    engine::TqelMemTable open;
    open.FieldDefs().Add("Key", db::ftInteger);
    open.FieldDefs().Add("Name", db::ftString, 20);
    open.FieldDefs().Add("Notes", db::ftMemo);
    open.FieldDefs().Add("Wide", db::ftWideString, 10);
    open.Open();
    LoadInto(open, data, size);
    return 0;
}
