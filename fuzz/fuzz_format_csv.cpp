// Fuzzes the Csv format's decoder with arbitrary files.
#include "engine/io/formats/CsvFormat.h"
#include "fuzz/FormatDecoderFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    lark::fuzz::FuzzFormatDecoder<lark::engine::TqelCsvFormat>(data, size);
    return 0;
}
