// Fuzzes the Binary format's decoder with arbitrary files, read as the current
// state and again with the update states and older versions they carry.
#include "engine/io/formats/BinaryFormat.h"
#include "fuzz/FormatDecoderFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using lark::engine::TqelBinaryFormat;
    lark::fuzz::FuzzFormatDecoder<TqelBinaryFormat>(data, size);
    lark::fuzz::FuzzFormatDecoder<TqelBinaryFormat>(data, size, [](TqelBinaryFormat& format) {
        format.SetsfDeltas({lark::engine::sfLoadDeltas});
    });
    return 0;
}
