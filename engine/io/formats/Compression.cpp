// zlib compression and decompression between streams.

#include "engine/io/formats/Compression.h"

#include "engine/core/Errors.h"
#include "engine/qelMemResEng.h"

#include <array>
#include <zlib.h>

namespace lark::engine {

namespace {

// Both functions put one input and one output buffer of this size on the stack, so each call holds
// 128 KiB of buffers.
constexpr std::size_t kChunk = 64 * 1024;

// Puts the name of the damaged part into the format-damaged message and throws it as
// EMemTableError.
[[noreturn]] void RaiseCompressed(const char* What)
{
    throw EMemTableError(rtl::Format(SFormatDamaged, What));
}

} // namespace

void ZlibCompress(rtl::TStream& UnCompressed, rtl::TStream& Compressed, int Level)
{
    z_stream z{};
    // Any failure of deflateInit, whatever its cause, reaches the caller as std::bad_alloc.
    if (deflateInit(&z, Level) != Z_OK)
        throw std::bad_alloc();
    // The guard frees zlib's state on every exit, including when the streams' Read or WriteBuffer
    // throws in the middle of the loop.
    struct End {
        z_stream& z;
        ~End() { deflateEnd(&z); }
    } end{z};
    // Compression always starts at the beginning of the uncompressed stream, whatever its position
    // was.
    UnCompressed.SetPosition(0);
    std::array<std::uint8_t, kChunk> in{};
    std::array<std::uint8_t, kChunk> out{};
    int flush = Z_NO_FLUSH;
    do {
        const std::int64_t got = UnCompressed.Read(in.data(), static_cast<std::int64_t>(in.size()));
        // A read of zero bytes ends the input: that pass calls deflate with Z_FINISH, which writes
        // the pending output and the trailer, and then the outer loop stops.
        flush = got == 0 ? Z_FINISH : Z_NO_FLUSH;
        z.next_in = in.data();
        z.avail_in = static_cast<uInt>(got);
        // A completely filled output buffer means deflate may hold more output, so it is called
        // again; a partly filled one means this input is used up.
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            deflate(&z, flush);
            Compressed.WriteBuffer(out.data(), static_cast<std::int64_t>(out.size() - z.avail_out));
        } while (z.avail_out == 0);
    } while (flush != Z_FINISH);
}

void ZlibDecompress(rtl::TStream& Compressed, rtl::TStream& DeCompressed, std::int64_t MaxSize)
{
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        throw std::bad_alloc();
    struct End {
        z_stream& z;
        ~End() { inflateEnd(&z); }
    } end{z};
    std::array<std::uint8_t, kChunk> in{};
    std::array<std::uint8_t, kChunk> out{};
    int result = Z_OK;
    std::int64_t total = 0;
    while (result != Z_STREAM_END) {
        const std::int64_t got = Compressed.Read(in.data(), static_cast<std::int64_t>(in.size()));
        // The input ran out before Z_STREAM_END, so the compressed data is cut short.
        if (got == 0)
            throw EMemTableError(std::string(SFormatTruncated));
        z.next_in = in.data();
        z.avail_in = static_cast<uInt>(got);
        while (z.avail_in > 0 && result != Z_STREAM_END) {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            result = inflate(&z, Z_NO_FLUSH);
            // Z_BUF_ERROR is not fatal here: it only means inflate could make no progress with
            // these buffers, which is handled below.
            if (result == Z_NEED_DICT || result == Z_DATA_ERROR || result == Z_MEM_ERROR || result == Z_STREAM_ERROR)
                RaiseCompressed("compressed data");
            const auto produced = static_cast<std::int64_t>(out.size() - z.avail_out);
            total += produced;
            // The bound is checked before the chunk is written, so no more than MaxSize bytes
            // reach DeCompressed. With MaxSize 100, a total of 90 so far and 20 new bytes, the
            // total becomes 110 and the call throws with only 90 bytes written.
            if (total > MaxSize)
                throw EMemTableError(rtl::Format(SDecompressedTooLarge, std::to_string(MaxSize)));
            DeCompressed.WriteBuffer(out.data(), produced);
            // No progress while output space is left means inflate needs more input, so the next
            // chunk is read.
            if (result == Z_BUF_ERROR && z.avail_out != 0)
                break;
        }
    }
    // Bytes after the compressed table belong to whatever follows it.
    Compressed.Seek(-static_cast<std::int64_t>(z.avail_in), rtl::TSeekOrigin::soCurrent);
}

// Both closures capture their setting by value and ignore the table argument.
void UseZlibCompression(TqelCustomStreamFormat& Format, int Level, std::int64_t MaxSize)
{
    Format.OnCompress = [Level](TqelCustomMemTable*, rtl::TStream* UnCompressed, rtl::TStream* Compressed) {
        ZlibCompress(*UnCompressed, *Compressed, Level);
    };
    Format.OnDecompress = [MaxSize](TqelCustomMemTable*, rtl::TStream* Compressed, rtl::TStream* DeCompressed) {
        ZlibDecompress(*Compressed, *DeCompressed, MaxSize);
    };
}

} // namespace lark::engine
