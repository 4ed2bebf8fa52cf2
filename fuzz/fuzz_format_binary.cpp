// Fuzzes the Binary format's decoder with arbitrary files, read as the current
// state and again with the update states and older versions they carry. Each
// input is read as it is and once more with its block checksums made right,
// so that mutations reach the decoding behind the checksum test.
#include "engine/io/formats/BinaryFormat.h"
#include "fuzz/FormatDecoderFuzz.h"

#include <zlib.h>

#include <vector>

namespace {

using lark::engine::TqelBinaryFormat;

// The input with the CRC-32 of every whole block recomputed (header, blocks
// of tag, length, payload and checksum; see BinaryFormat.h).
std::vector<std::uint8_t> WithRightChecksums(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t> bytes(data, data + size);
    std::size_t at = 6;
    while (at + 5 <= bytes.size()) {
        const std::size_t length = static_cast<std::size_t>(bytes[at + 1]) | (static_cast<std::size_t>(bytes[at + 2]) << 8) |
                                   (static_cast<std::size_t>(bytes[at + 3]) << 16) |
                                   (static_cast<std::size_t>(bytes[at + 4]) << 24);
        if (length > bytes.size() - at - 5 || bytes.size() - at - 5 - length < 4)
            break;
        const uLong crc = crc32(crc32(0L, Z_NULL, 0), bytes.data() + at, static_cast<uInt>(5 + length));
        for (std::size_t i = 0; i < 4; ++i)
            bytes[at + 5 + length + i] = static_cast<std::uint8_t>(crc >> (8 * i));
        at += 5 + length + 4;
    }
    return bytes;
}

void Decode(const std::uint8_t* data, std::size_t size)
{
    lark::fuzz::FuzzFormatDecoder<TqelBinaryFormat>(data, size);
    lark::fuzz::FuzzFormatDecoder<TqelBinaryFormat>(data, size, [](TqelBinaryFormat& format) {
        format.SetsfDeltas({lark::engine::sfLoadDeltas});
        format.SetsfDef({lark::engine::sfLoadDef, lark::engine::sfAutoLayoutDef});
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Decode(data, size);
    const std::vector<std::uint8_t> repaired = WithRightChecksums(data, size);
    Decode(repaired.data(), repaired.size());
    return 0;
}
