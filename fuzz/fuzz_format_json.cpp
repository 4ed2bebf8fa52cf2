// Fuzzes the Json format's decoder with arbitrary files.
#include "engine/io/formats/JsonFormat.h"
#include "fuzz/FormatDecoderFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    lark::fuzz::FuzzFormatDecoder<lark::engine::TqelJsonFormat>(data, size);
    return 0;
}
