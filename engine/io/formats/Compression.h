#pragma once
// An optional compression step for any stream format: zlib (deflate with a
// zlib header and checksum). UseZlibCompression assigns a format's OnCompress
// and OnDecompress; the compressed bytes are written at the caller's stream
// position, and decompression reads from the caller's position to its end.
// A damaged or short compressed stream raises EMemTableError.

#include "engine/io/StreamFormat.h"

namespace lark::engine {

void ZlibCompress(rtl::TStream& UnCompressed, rtl::TStream& Compressed, int Level = 6);
void ZlibDecompress(rtl::TStream& Compressed, rtl::TStream& DeCompressed);
void UseZlibCompression(TqelCustomStreamFormat& Format, int Level = 6);

} // namespace lark::engine
