// Abbreviated keys over a field list.

#include "engine/index/KeyPrefix.h"

#include "engine/core/Common.h"
#include "engine/core/MemTable.h"
#include "engine/index/FieldList.h"
#include "platform/rtl/Collation.h"
#include "platform/rtl/SysUtils.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>

namespace lark::engine {

namespace {

// The prefix's length in bytes, split by Result into the two 64-bit words of TqelKeyPrefix::Value;
// a field encoding that runs past it is cut there.
constexpr int PrefixBytes = 16;

// Fills the prefix bytes left to right; a value that does not fit is cut and
// leaves the prefix incomplete.
class PrefixWriter {
public:
    int Room() const { return PrefixBytes - used_; }
    bool Full() const { return used_ == PrefixBytes; }
    std::uint8_t* At() { return bytes_.data() + used_; }
    void Advance(int count) { used_ += count; }

    void Byte(std::uint8_t value)
    {
        // Bytes past the prefix are dropped, so a cut value keeps the bytes that fit and the
        // callers learn of the cut from their own checks.
        if (used_ < PrefixBytes)
            bytes_[static_cast<std::size_t>(used_++)] = value;
    }
    // The low `width` bytes of value, most significant first; false when cut.
    bool BigEndian(std::uint64_t value, int width)
    {
        // A value wider than the room left goes byte by byte so that Byte drops the rest: width 4
        // with 2 bytes of room writes the two most significant bytes and reports the cut.
        if (width > Room()) {
            for (int shift = 8 * (width - 1); shift >= 0; shift -= 8)
                Byte(static_cast<std::uint8_t>(value >> shift));
            return false;
        }
        // One store of the value's bytes in memory order; the zero bytes
        // after them land in the slack, where nothing has been written yet.
        const std::uint64_t stored = ToBigEndian(value << (8 * (8 - width)));
        std::memcpy(At(), &stored, sizeof stored);
        Advance(width);
        return true;
    }
    // Complements bytes from `from` on, so a larger value sorts first; Of passes the position
    // after the null marker, which stays as it is.
    void Invert(int from)
    {
        for (int i = from; i < used_; ++i)
            bytes_[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(~bytes_[static_cast<std::size_t>(i)]);
    }
    int Used() const { return used_; }

    // Reading each half as a big-endian integer makes integer comparison of high, then low, order
    // prefixes as a byte-by-byte comparison of the 16 bytes; unwritten bytes stay zero.
    TqelKeyPrefix::Value Result(bool complete) const
    {
        TqelKeyPrefix::Value value;
        std::uint64_t word = 0;
        std::memcpy(&word, bytes_.data(), sizeof word);
        value.high = ToBigEndian(word);
        std::memcpy(&word, bytes_.data() + 8, sizeof word);
        value.low = ToBigEndian(word);
        value.complete = complete;
        return value;
    }

private:
    // Swaps between the processor's byte order and big-endian.
    static std::uint64_t ToBigEndian(std::uint64_t word)
    {
        return std::endian::native == std::endian::big ? word : __builtin_bswap64(word);
    }

    // The prefix, then slack for a whole-word store at its last byte.
    std::array<std::uint8_t, PrefixBytes + 8> bytes_{};
    int used_ = 0;
};

// Text bytes followed by a zero byte (texts hold no zero bytes); false when cut.
bool WriteText(PrefixWriter& out, const char* text, std::size_t length, bool upper)
{
    for (std::size_t i = 0; i < length; ++i) {
        // Checked before each byte: a text cut at the prefix's end returns false and gets no
        // terminator.
        if (out.Full())
            return false;
        const char c = upper ? rtl::UpperAscii(text[i]) : text[i];
        out.Byte(static_cast<std::uint8_t>(c));
    }
    // Without room for the terminator the text counts as cut, since a longer text with the same
    // first bytes would look the same.
    if (out.Full())
        return false;
    out.Byte(0);
    return true;
}

// A sort key's first bytes followed by a zero byte when the whole key fitted.
bool WriteSortKey(PrefixWriter& out, const rtl::Collator& collator, const char* text, std::size_t length)
{
    const int room = out.Room();
    // The collator writes at most `room` bytes at the next free byte; a count that reaches `room`
    // is taken as a key that may go on, so no terminator follows.
    const int written = collator.SortKeyPrefix(text, length, out.At(), room);
    out.Advance(written);
    if (written >= room)
        return false;
    out.Byte(0);
    return true;
}

// Maps a double to an unsigned integer in the same order: a negative one has every bit inverted,
// so a larger magnitude sorts lower, and a non-negative one gets the sign bit set, above every
// negative; 1.0 (0x3FF0...) becomes 0xBFF0... and -1.0 becomes 0x400F....
std::uint64_t RealBits(double value)
{
    // Assigning 0 turns -0 into +0, so both encode as 0x8000000000000000.
    if (value == 0)
        value = 0; // -0 equals 0
    const auto bits = std::bit_cast<std::uint64_t>(value);
    return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

// Bytes of a number's encoding.
int NumberWidth(detail::NumberKind kind)
{
    using detail::NumberKind;
    // The widths must match the bits NumberBits produces, since BigEndian writes only this many
    // low bytes.
    switch (kind) {
    case NumberKind::Boolean:
        return 1;
    case NumberKind::Int16:
    case NumberKind::UInt16:
        return 2;
    case NumberKind::Int32:
    case NumberKind::UInt32:
        return 4;
    default:
        return 8;
    }
}

// A number's order-preserving bits, in its NumberWidth low bytes: integers
// with the sign flipped, reals by their bit pattern. False for a NaN, which
// equals everything and so has no place.
bool NumberBits(detail::NumberKind kind, const std::uint8_t* value, std::uint64_t& bits)
{
    using detail::LoadValue;
    using detail::NumberKind;
    switch (kind) {
    case NumberKind::Int16:
        // Flipping the sign bit turns two's-complement order into unsigned order: -1 (0xFFFF)
        // becomes 0x7FFF and 0 becomes 0x8000.
        bits = static_cast<std::uint16_t>(LoadValue<std::int16_t>(value)) ^ 0x8000u;
        return true;
    case NumberKind::UInt16:
        bits = LoadValue<std::uint16_t>(value);
        return true;
    case NumberKind::Int32:
        bits = static_cast<std::uint32_t>(LoadValue<std::int32_t>(value)) ^ 0x80000000u;
        return true;
    case NumberKind::UInt32:
        bits = LoadValue<std::uint32_t>(value);
        return true;
    case NumberKind::Int64:
        bits = static_cast<std::uint64_t>(LoadValue<std::int64_t>(value)) ^ (std::uint64_t{1} << 63);
        return true;
    case NumberKind::Boolean:
        // Any nonzero 16-bit value becomes 1, so every true value encodes alike.
        bits = LoadValue<std::int16_t>(value) != 0 ? 1 : 0;
        return true;
    case NumberKind::Real: {
        const double real = LoadValue<double>(value);
        if (std::isnan(real))
            return false;
        bits = RealBits(real);
        return true;
    }
    case NumberKind::None:
        break;
    }
    return false;
}

} // namespace

TqelKeyPrefix::TqelKeyPrefix(const TqelCommon& store, const TqelFieldList& fields)
{
    const TqelCustomMemTable* owner = store.Owner();
    // With no fields, or with an OnCompareFields handler on the owning table, usable_ stays false
    // and Of is not meant to be used.
    if (fields.Count() == 0 || (owner != nullptr && owner->OnCompareFields))
        return;
    // The first field Add refuses leaves usable_ false for the whole list.
    for (int p = 0; p < fields.Count(); ++p)
        if (!Add(store, fields, p))
            return;
    usable_ = true;
}

bool TqelKeyPrefix::Add(const TqelCommon& store, const TqelFieldList& fields, int p)
{
    using namespace db;
    const TqelifoOptions options = fields.Options(p);
    if (options.Contains(mtifoPartial) || options.Contains(mtifoIgnoreNull) || fields.FieldNo(p) < 1)
        return false;
    const TField* field = fields.Fields(p);
    // Field numbers start at 1 and the flags are indexed from 0.
    const std::uint8_t flags = store.FieldFlags(fields.FieldNo(p) - 1);
    if ((flags & qelFieldCompressed) != 0)
        return false;
    Field entry{};
    entry.offset = fields.FieldOfs(p);
    entry.size = TqelCommon::GetFieldSize(field->DataType(), field->Size());
    entry.varLength = (flags & qelFieldVarLength) != 0;
    entry.descending = options.Contains(mtifoDescending);
    // Ascending without mtifoNullFirst gives nullsLast true, so the null marker 2 sorts after the
    // value marker 1; descending without it gives marker 0, since the marker is never inverted.
    entry.nullsLast = options.Contains(mtifoNullFirst) == entry.descending;
    const detail::NumberKind number = detail::NumberKindOf(field->DataType());
    switch (field->DataType()) {
    case ftString:
    case ftMemo:
    case ftFixedChar:
    case ftGuid:
    case ftOraInterval:
        if (options.Contains(mtifoIgnoreLocale)) {
            entry.kind = options.Contains(mtifoCaseInsensitive) ? Kind::UpperBytes : Kind::Bytes;
        } else {
            entry.kind = Kind::Collated;
            entry.collator = &fields.CollatorOf(p).Get(store.LocaleID(), options);
            // A collator that cannot produce sort keys makes the whole list unabbreviated.
            if (!entry.collator->HasSortKeys())
                return false;
        }
        break;
    default:
        // Other fields must be fixed-length numbers of a known kind.
        if (number == detail::NumberKind::None || entry.varLength)
            return false;
        entry.kind = Kind::Number;
        entry.number = number;
        break;
    }
    fields_.push_back(entry);
    // The null marker, then the value.
    width_ += 1 + (entry.kind == Kind::Number ? NumberWidth(number) : PrefixBytes);
    return true;
}

bool TqelKeyPrefix::Of(const TqelRecord* record, Value& prefix) const
{
    PrefixWriter out;
    for (const Field& field : fields_) {
        const std::uint8_t* slot = record->Data + field.offset;
        // The slot's first byte is an indicator; an unassigned value cannot be encoded, so Of
        // fails.
        if ((*slot & qelIndNotAssigned) != 0)
            return false;
        if (IndicatorIsNull(*slot)) {
            // A null writes only its marker; when that marker fills the prefix, it is complete
            // only if this is the last field.
            out.Byte(field.nullsLast ? 2 : 0);
            if (out.Full()) {
                prefix = out.Result(&field == &fields_.back());
                return true;
            }
            continue;
        }
        out.Byte(1);
        // Starts the inversion after the marker, so nulls keep their place in descending fields.
        const int from = out.Used();
        const std::uint8_t* value = slot + 1;
        bool whole = true;
        switch (field.kind) {
        case Kind::Number: {
            std::uint64_t bits = 0;
            if (!NumberBits(field.number, value, bits))
                return false;
            whole = out.BigEndian(bits, NumberWidth(field.number));
            break;
        }
        case Kind::Bytes:
        case Kind::UpperBytes:
        case Kind::Collated: {
            const char* text = reinterpret_cast<const char*>(value);
            std::size_t length = 0;
            if (field.varLength) {
                const TqelVarLength block = LoadVarLengthHandle(value);
                if (block == nullptr)
                    return false;
                text = reinterpret_cast<const char*>(VarLengthBytes(block));
                // The text ends at its first zero byte or after the block's count, a negative
                // count reading as empty.
                length = ::strnlen(text, static_cast<std::size_t>(std::max(VarLengthCount(block), 0)));
            } else {
                length = ::strnlen(text, static_cast<std::size_t>(std::max(field.size, 0)));
            }
            whole = field.kind == Kind::Collated ? WriteSortKey(out, *field.collator, text, length)
                                                 : WriteText(out, text, length, field.kind == Kind::UpperBytes);
            break;
        }
        }
        if (field.descending)
            out.Invert(from);
        if (!whole || out.Full()) {
            // A cut value or a full prefix ends the encoding; it is complete only when the value
            // fitted whole and no field follows.
            prefix = out.Result(whole && &field == &fields_.back());
            return true;
        }
    }
    // Every field fitted with room to spare; the unused bytes stay zero.
    prefix = out.Result(true);
    return true;
}

} // namespace lark::engine
