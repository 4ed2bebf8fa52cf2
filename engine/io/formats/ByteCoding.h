/*
 * TqelByteWriter appends fixed-width little-endian integers, bit-copied doubles and
 * u32-length-prefixed strings to a growing vector, which the caller takes through Bytes and
 * empties with Clear before reuse. TqelByteReader walks a borrowed buffer with a position, and
 * every read goes through Raw, which calls Need before the position moves. Each writer method has
 * a reader counterpart that reads the same byte layout back.
 */
#pragma once
// Little-endian writing into and bounded reading from byte buffers, for the
// binary format. The reader never reads past its buffer: a value that does not
// fit raises EMemTableError with the format's "damaged" text.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace lark::engine {

class TqelByteWriter {
public:
    std::vector<std::uint8_t>& Bytes() { return FBytes; }
    void Clear() { FBytes.clear(); }
    void U8(std::uint8_t Value) { FBytes.push_back(Value); }
    void U16(std::uint16_t Value) { Put(Value, 2); }
    void U32(std::uint32_t Value) { Put(Value, 4); }
    void U64(std::uint64_t Value) { Put(Value, 8); }
    // Signed values go out as their two's-complement bit pattern, so I32(-1) writes FF FF FF FF.
    void I32(std::int32_t Value) { Put(static_cast<std::uint32_t>(Value), 4); }
    void I64(std::int64_t Value) { Put(static_cast<std::uint64_t>(Value), 8); }
    // The bits are copied unchanged, so -0.0 and NaN keep their exact pattern.
    void F64(double Value)
    {
        std::uint64_t bits;
        std::memcpy(&bits, &Value, sizeof bits);
        U64(bits);
    }
    void Raw(const void* Data, std::size_t Size)
    {
        const auto* bytes = static_cast<const std::uint8_t*>(Data);
        FBytes.insert(FBytes.end(), bytes, bytes + Size);
    }
    // u32 length, then the bytes.
    void Str(const std::string& Text)
    {
        // The count is of bytes, not characters, so a UTF-8 text counts each multi-byte character
        // in full.
        U32(static_cast<std::uint32_t>(Text.size()));
        Raw(Text.data(), Text.size());
    }

private:
    // Lowest byte first: Put(0x0102, 2) appends 02, then 01.
    void Put(std::uint64_t Value, int Count)
    {
        for (int i = 0; i < Count; ++i)
            FBytes.push_back(static_cast<std::uint8_t>(Value >> (8 * i)));
    }
    std::vector<std::uint8_t> FBytes;
};

class TqelByteReader {
public:
    // The reader does not own Data, so the buffer must outlive it and every pointer Raw returned.
    TqelByteReader(const std::uint8_t* Data, std::size_t Size) : FData(Data), FSize(Size) {}
    bool AtEnd() const { return FPos == FSize; }
    std::size_t Remaining() const { return FSize - FPos; }
    std::uint8_t U8() { return static_cast<std::uint8_t>(Get(1)); }
    std::uint16_t U16() { return static_cast<std::uint16_t>(Get(2)); }
    std::uint32_t U32() { return static_cast<std::uint32_t>(Get(4)); }
    std::uint64_t U64() { return Get(8); }
    // The u32 bits are reinterpreted as signed, so FF FF FF FF reads back as -1, matching the
    // writer's I32.
    std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
    std::int64_t I64() { return static_cast<std::int64_t>(U64()); }
    double F64()
    {
        const std::uint64_t bits = U64();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    const std::uint8_t* Raw(std::size_t Size)
    {
        Need(Size);
        const std::uint8_t* at = FData + FPos;
        FPos += Size;
        return at;
    }
    std::string Str()
    {
        // A count larger than what remains makes Raw raise before any bytes are copied.
        const std::uint32_t size = U32();
        const std::uint8_t* at = Raw(size);
        return std::string(reinterpret_cast<const char*>(at), size);
    }

private:
    void Need(std::size_t Count) const;
    std::uint64_t Get(int Count)
    {
        const std::uint8_t* at = Raw(static_cast<std::size_t>(Count));
        std::uint64_t value = 0;
        for (int i = 0; i < Count; ++i)
            value |= static_cast<std::uint64_t>(at[i]) << (8 * i);
        return value;
    }
    const std::uint8_t* FData;
    std::size_t FSize;
    std::size_t FPos = 0;
};

} // namespace lark::engine
