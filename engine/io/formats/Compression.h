#pragma once
// An optional compression step for any stream format: zlib (deflate with a
// zlib header and checksum). UseZlibCompression assigns a format's OnCompress
// and OnDecompress; the compressed bytes are written at the caller's stream
// position, and decompression reads from the caller's position to its end.
// A damaged or short compressed stream raises EMemTableError.
//
// A zlib stream does not declare how large it becomes, and a few kilobytes
// can expand to gigabytes: decompression stops with EMemTableError
// ("Decompressed table is larger than ... bytes.") as soon as its output
// passes MaxSize, before that output is held in memory.

#include "engine/io/StreamFormat.h"

namespace lark::engine {

// The default bound of a decompressed table (1 GiB).
inline constexpr std::int64_t kMaxDecompressedSize = std::int64_t{1} << 30;

void ZlibCompress(rtl::TStream& UnCompressed, rtl::TStream& Compressed, int Level = 6);
void ZlibDecompress(rtl::TStream& Compressed, rtl::TStream& DeCompressed,
                    std::int64_t MaxSize = kMaxDecompressedSize);
void UseZlibCompression(TqelCustomStreamFormat& Format, int Level = 6,
                        std::int64_t MaxSize = kMaxDecompressedSize);

} // namespace lark::engine
