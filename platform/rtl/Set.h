#pragma once
// TSet<E>: a set over an enumeration, bit n standing for ordinal n, as the
// Pascal-style sets the design uses. Enumerations of up to 64 values.

#include <cstdint>
#include <initializer_list>
#include <type_traits>

namespace lark::rtl {

template <typename E>
class TSet {
    static_assert(std::is_enum_v<E>, "TSet is a set over an enumeration");

public:
    using Bits = std::uint64_t;

    constexpr TSet() = default;
    constexpr TSet(std::initializer_list<E> items)
    {
        for (E item : items)
            bits_ |= Bit(item);
    }

    static constexpr TSet FromBits(Bits bits)
    {
        TSet set;
        set.bits_ = bits;
        return set;
    }
    constexpr Bits ToBits() const { return bits_; }

    constexpr bool Contains(E item) const { return (bits_ & Bit(item)) != 0; }
    constexpr bool Empty() const { return bits_ == 0; }
    constexpr TSet& Include(E item)
    {
        bits_ |= Bit(item);
        return *this;
    }
    constexpr TSet& Exclude(E item)
    {
        bits_ &= ~Bit(item);
        return *this;
    }

    constexpr TSet operator|(TSet other) const { return FromBits(bits_ | other.bits_); }
    constexpr TSet operator&(TSet other) const { return FromBits(bits_ & other.bits_); }
    constexpr TSet operator-(TSet other) const { return FromBits(bits_ & ~other.bits_); }
    constexpr TSet& operator|=(TSet other)
    {
        bits_ |= other.bits_;
        return *this;
    }
    constexpr TSet& operator&=(TSet other)
    {
        bits_ &= other.bits_;
        return *this;
    }
    constexpr TSet& operator-=(TSet other)
    {
        bits_ &= ~other.bits_;
        return *this;
    }
    constexpr bool operator==(const TSet&) const = default;
    // True when every member of this set is in `other` (Pascal's <=).
    constexpr bool IsSubsetOf(TSet other) const { return (bits_ & ~other.bits_) == 0; }

private:
    static constexpr Bits Bit(E item) { return Bits{1} << static_cast<unsigned>(item); }

    Bits bits_ = 0;
};

} // namespace lark::rtl
