#pragma once
// Locale-aware text comparison on ICU, standing in for the operating system's
// comparison by numeric locale identifier.
//
// A Collator compares texts for one (locale identifier, options) pair. Get
// resolves and opens it once per process; the returned object lives until the
// process ends, so callers resolve it once (per index, field list, filter) and
// keep the reference. Compare on a shared Collator is thread-safe and, for
// Latin text, does not allocate.
//
// Locale identifiers: 0 / LOCALE_USER_DEFAULT / LOCALE_SYSTEM_DEFAULT mean the
// process default locale (C and POSIX taken as en_US); LOCALE_INVARIANT is the
// root locale; any other identifier must map to a locale and back to itself,
// else Get raises ELocaleRejected.

#include "platform/rtl/Exception.h"
#include "platform/rtl/Set.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct UCollator;

namespace lark::rtl {

LARK_DECLARE_EXCEPTION(ELocaleRejected, Exception);

inline constexpr int LOCALE_USER_DEFAULT = 0x0400;
inline constexpr int LOCALE_SYSTEM_DEFAULT = 0x0800;
inline constexpr int LOCALE_INVARIANT = 0x007F;

enum class TCollationOption { IgnoreCase, IgnoreNonSpace, IgnoreSymbols, IgnoreKanaType, IgnoreWidth };
using TCollationOptions = TSet<TCollationOption>;

class Collator {
public:
    // Raises ELocaleRejected when the identifier names no locale.
    static const Collator& Get(int localeId, TCollationOptions options);
    static bool IsValidLocale(int localeId);

    ~Collator();
    Collator(const Collator&) = delete;
    Collator& operator=(const Collator&) = delete;

    // Below 0, 0 or above 0 as `a` sorts before, with or after `b`.
    int Compare(const char* a, std::size_t aLength, const char* b, std::size_t bLength) const;
    int Compare(const char16_t* a, std::size_t aLength, const char16_t* b, std::size_t bLength) const;
    int Compare(std::string_view a, std::string_view b) const
    {
        return Compare(a.data(), a.size(), b.data(), b.size());
    }
    int Compare(std::u16string_view a, std::u16string_view b) const
    {
        return Compare(a.data(), a.size(), b.data(), b.size());
    }

    // Whether SortKeyPrefix can stand for Compare: not when this collator
    // folds widths or kana forms before comparing, which sort keys miss.
    bool HasSortKeys() const { return !foldWidth_ && !foldKana_; }
    // Writes up to `capacity` bytes of the text's sort key to `out` and
    // returns how many it wrote. Sort keys compare byte by byte as Compare
    // orders their texts and hold no zero byte; fewer bytes than `capacity`
    // means the whole key was written.
    int SortKeyPrefix(const char* text, std::size_t length, std::uint8_t* out, int capacity) const;

    const std::string& LocaleName() const { return localeName_; }

private:
    Collator(UCollator* collator, std::string localeName, bool foldWidth, bool foldKana);

    UCollator* collator_;
    std::string localeName_;
    bool foldWidth_;
    bool foldKana_;
};

// Locale-free ordinal comparisons: UTF-8 by byte, UTF-16 by code unit.
int CompareOrdinal(std::string_view a, std::string_view b);
int CompareOrdinal(std::u16string_view a, std::u16string_view b);

} // namespace lark::rtl
