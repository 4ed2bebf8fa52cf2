// The shared body of the format decoders' fuzz targets. A decoder takes files
// from anywhere: any input either loads or raises an error, and a failed load
// leaves the table as it was. Each input goes into a closed table (which takes
// the definitions it finds) and into an open one with fields of its own, read
// by a format that Configure has set up.
#pragma once

#include "engine/qelMemTable.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace lark::fuzz {

template <typename Format, typename Configure>
void LoadInto(engine::TqelMemTable& table, const std::uint8_t* data, std::size_t size, Configure configure)
{
    Format format;
    configure(format);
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

template <typename Format, typename Configure = void (*)(Format&)>
void FuzzFormatDecoder(const std::uint8_t* data, std::size_t size, Configure configure = [](Format&) {})
{
    {
        engine::TqelMemTable closed;
        LoadInto<Format>(closed, data, size, configure);
    }
    engine::TqelMemTable open;
    open.FieldDefs().Add("Key", db::ftInteger);
    open.FieldDefs().Add("Name", db::ftString, 20);
    open.FieldDefs().Add("Notes", db::ftMemo);
    open.FieldDefs().Add("Wide", db::ftWideString, 10);
    open.Open();
    LoadInto<Format>(open, data, size, configure);
}

} // namespace lark::fuzz
