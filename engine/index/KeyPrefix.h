#pragma once
// Abbreviated keys: the first bytes of an order-preserving encoding of a
// record's key over a field list, so that most comparisons of a sort are
// decided by comparing two integers instead of reading two records.
//
// The encoding concatenates, field by field, a marker byte that places a null
// before or after every value (as the field's options place it), then the
// value: integers big-endian with the sign flipped, reals by their bit
// pattern (-0 as 0), text ignoring the locale by its bytes (upper-cased for a
// case-insensitive field), locale-aware text by its ICU sort key, each text
// followed by a zero byte; a descending field's value bytes are inverted.
// Every field's encoding ends where it ends (no encoding is a proper prefix of
// another), so two prefixes that differ order their records exactly as the
// full comparison does. Equal prefixes decide nothing unless both are
// complete (every field fitted), in which case the keys are equal.
//
// A field list is abbreviated only when every field is of a kind above and
// no handler replaces the comparison; a record whose key cannot be encoded
// (a NaN, which equals everything, or a value the store keeps compressed)
// makes Of return false, and the caller then sorts by the full comparison.

#include "engine/core/Enums.h"
#include "engine/index/FieldList.h"
#include "platform/db/DB.h"

#include <cstdint>
#include <vector>

namespace lark::rtl {
class Collator;
}

namespace lark::engine {

class TqelCommon;
struct TqelRecord;

class TqelKeyPrefix {
public:
    struct Value {
        std::uint64_t high = 0; // bytes 0..7, big-endian
        std::uint64_t low = 0;  // bytes 8..15
        bool complete = false;  // every field of the list is in the prefix

        bool operator<(const Value& other) const
        {
            return high != other.high ? high < other.high : low < other.low;
        }
        bool SameBytes(const Value& other) const { return high == other.high && low == other.low; }
    };

    // Resolves each field's encoding (and collator) once; raises
    // EMemTableInvalidLocale when a locale-aware field's locale is rejected.
    TqelKeyPrefix(const TqelCommon& store, const TqelFieldList& fields);

    bool Usable() const { return usable_; }
    // Whether every key's whole encoding fits in the first eight bytes, so
    // that comparing `high` alone orders any two records exactly as the full
    // comparison does, ties included.
    bool DecidedByHigh() const { return usable_ && width_ <= 8; }
    bool Of(const TqelRecord* record, Value& prefix) const;

private:
    enum class Kind { Number, Bytes, UpperBytes, Collated };
    struct Field {
        Kind kind;
        detail::NumberKind number; // of a Number
        int offset;    // of the field's slot in the record's data
        int size;      // of a fixed value in its slot
        bool varLength;
        bool nullsLast;
        bool descending;
        const rtl::Collator* collator = nullptr;
    };

    bool Add(const TqelCommon& store, const TqelFieldList& fields, int p);

    std::vector<Field> fields_;
    bool usable_ = false;
    int width_ = 0; // the longest encoding of a key in bytes; unbounded with text

};

} // namespace lark::engine
