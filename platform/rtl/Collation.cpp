/*
 * Turns numeric locale identifiers into configured ICU collators and compares texts with them. Get
 * resolves the identifier, opens a UCollator, sets its strength and attributes from the options,
 * and keeps the Collator in a mutex-guarded static map keyed by identifier and option bits.
 * Nothing is ever removed from that map, so the references it hands out stay valid. The UTF-8
 * Compare goes straight to ICU unless width or kana folding is on and a byte hints at such a
 * character; then it converts both texts to UTF-16 so the UTF-16 Compare can fold them before
 * collating.
 */
#include "platform/rtl/Collation.h"

#include "platform/rtl/SysUtils.h"

#include <unicode/ucol.h>
#include <unicode/uiter.h>
#include <unicode/uloc.h>
#include <unicode/unorm2.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace lark::rtl {

namespace {

// The ICU locale a numeric identifier stands for, or nothing when rejected.
std::optional<std::string> ResolveLocale(int localeId)
{
    // The three default identifiers all resolve to ICU's process default locale.
    if (localeId == 0 || localeId == LOCALE_USER_DEFAULT || localeId == LOCALE_SYSTEM_DEFAULT) {
        const std::string name = uloc_getDefault();
        // The C/POSIX locale collates byte-like ("B" before "a"); treat it as US English.
        if (name.empty() || name == "c" || name == "C" || name.rfind("en_US_POSIX", 0) == 0)
            return std::string("en_US");
        return name;
    }
    if (localeId == LOCALE_INVARIANT)
        return std::string("root");
    if (localeId < 0)
        return std::nullopt;
    char name[ULOC_FULLNAME_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = uloc_getLocaleForLCID(static_cast<uint32_t>(localeId), name, sizeof name, &status);
    // A not-terminated warning means the name filled the whole buffer with no terminator, so it is
    // rejected along with outright failures and empty names.
    if (U_FAILURE(status) || length <= 0 || status == U_STRING_NOT_TERMINATED_WARNING)
        return std::nullopt;
    // ICU maps unknown identifiers to a near language; only an exact round trip counts.
    if (uloc_getLCID(name) != static_cast<uint32_t>(localeId))
        return std::nullopt;
    return std::string(name);
}

bool InWidthFoldRange(char16_t c)
{
    // U+3000 is the ideographic space; U+FF01..U+FFEE is the Halfwidth and Fullwidth Forms block,
    // whose characters NFKC maps to their ordinary forms.
    return c == 0x3000 || (c >= 0xFF01 && c <= 0xFFEE);
}

bool IsFoldableKatakana(char16_t c)
{
    // Katakana U+30A1..U+30F6 and the iteration marks U+30FD/U+30FE each lie 0x60 above their
    // hiragana counterparts, e.g. U+30A2 - 0x60 = U+3042.
    return (c >= 0x30A1 && c <= 0x30F6) || c == 0x30FD || c == 0x30FE;
}

// Wide and narrow forms to their compatibility equivalents; runs are
// normalized together so a half-width kana and its voicing mark compose.
std::u16string FoldWidth(std::u16string_view text)
{
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfkc = unorm2_getNFKCInstance(&status);
    if (U_FAILURE(status))
        return std::u16string(text);
    std::u16string out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (!InWidthFoldRange(text[i])) {
            out += text[i++];
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && InWidthFoldRange(text[end]))
            ++end;
        const auto runLength = static_cast<int32_t>(end - i);
        // NFKC can lengthen a run, so the buffer allows three units per input unit plus four; if
        // normalization still fails, overflow included, the run is copied unchanged.
        std::u16string folded(static_cast<std::size_t>(runLength) * 3 + 4, u'\0');
        status = U_ZERO_ERROR;
        const int32_t n = unorm2_normalize(nfkc, reinterpret_cast<const UChar*>(text.data() + i), runLength,
                                           reinterpret_cast<UChar*>(folded.data()),
                                           static_cast<int32_t>(folded.size()), &status);
        if (U_SUCCESS(status))
            out.append(folded.data(), static_cast<std::size_t>(n));
        else
            out.append(text.substr(i, end - i));
        i = end;
    }
    return out;
}

void FoldKana(std::u16string& text)
{
    for (char16_t& c : text)
        if (IsFoldableKatakana(c))
            c = static_cast<char16_t>(c - 0x60);
}

// The defaulted <=> gives the strict ordering std::map needs; options are reduced to their bits so
// equal option sets share an entry.
struct CacheKey {
    int localeId;
    TCollationOptions::Bits options;
    auto operator<=>(const CacheKey&) const = default;
};

std::mutex cacheMutex;
std::map<CacheKey, std::unique_ptr<Collator>>& Cache()
{
    // The function-local static is built on first use; every access goes through cacheMutex.
    static std::map<CacheKey, std::unique_ptr<Collator>> cache;
    return cache;
}

// Maps ICU's three-way result to -1, 0 or 1.
int Sign(UCollationResult result)
{
    return result == UCOL_LESS ? -1 : (result == UCOL_GREATER ? 1 : 0);
}

} // namespace

bool Collator::IsValidLocale(int localeId)
{
    return ResolveLocale(localeId).has_value();
}

const Collator& Collator::Get(int localeId, TCollationOptions options)
{
    // The lock is held through lookup, creation and insertion, so two threads asking for the same
    // key cannot open two collators.
    std::lock_guard lock(cacheMutex);
    const CacheKey key{localeId, options.ToBits()};
    auto& cache = Cache();
    if (auto found = cache.find(key); found != cache.end())
        return *found->second;

    const std::optional<std::string> name = ResolveLocale(localeId);
    if (!name)
        throw ELocaleRejected(Format("Locale identifier %d ($%.4x) is not known", localeId, localeId));
    UErrorCode status = U_ZERO_ERROR;
    UCollator* collator = ucol_open(name->c_str(), &status);
    if (U_FAILURE(status))
        throw ELocaleRejected(Format("Cannot open a collator for locale %s: %s", *name, u_errorName(status)));

    const bool ignoreCase = options.Contains(TCollationOption::IgnoreCase);
    const bool ignoreNonSpace = options.Contains(TCollationOption::IgnoreNonSpace);
    // Case, width and kana differences share the tertiary level, so below it
    // they are ignored already; at it, width and kana are folded by hand.
    UCollationStrength strength = UCOL_TERTIARY;
    // IgnoreNonSpace drops to primary, which ignores accents and case; IgnoreCase alone drops to
    // secondary, which keeps accents but ignores case.
    if (ignoreNonSpace)
        strength = UCOL_PRIMARY;
    else if (ignoreCase)
        strength = UCOL_SECONDARY;
    ucol_setStrength(collator, strength);
    // At primary strength case would be lost too, so the case level brings case back while accents
    // stay ignored.
    if (ignoreNonSpace && !ignoreCase)
        ucol_setAttribute(collator, UCOL_CASE_LEVEL, UCOL_ON, &status);
    if (options.Contains(TCollationOption::IgnoreSymbols)) {
        // Shifted handling with the variable top at currency makes spaces, punctuation, symbols
        // and currency signs ignorable at these strengths.
        ucol_setAttribute(collator, UCOL_ALTERNATE_HANDLING, UCOL_SHIFTED, &status);
        ucol_setMaxVariable(collator, UCOL_REORDER_CODE_CURRENCY, &status);
    }
    // ICU calls return at once when status already holds a failure, so this one check covers all
    // the setAttribute calls. The collator is closed here because no Collator owns it yet.
    if (U_FAILURE(status)) {
        ucol_close(collator);
        throw ELocaleRejected(Format("Cannot configure the collator for locale %s: %s", *name, u_errorName(status)));
    }
    const bool tertiary = strength == UCOL_TERTIARY;
    auto created = std::unique_ptr<Collator>(
        new Collator(collator, *name, tertiary && options.Contains(TCollationOption::IgnoreWidth),
            tertiary && options.Contains(TCollationOption::IgnoreKanaType)));
    // The reference is taken before the move; moving the unique_ptr leaves the Collator at the
    // same address, so the reference stays valid inside the map.
    const Collator& result = *created;
    cache.emplace(key, std::move(created));
    return result;
}

Collator::Collator(UCollator* collator, std::string localeName, bool foldWidth, bool foldKana)
    : collator_(collator), localeName_(std::move(localeName)), foldWidth_(foldWidth), foldKana_(foldKana)
{
}

Collator::~Collator()
{
    ucol_close(collator_);
}

int Collator::Compare(const char* a, std::size_t aLength, const char* b, std::size_t bLength) const
{
    // Width and kana forms are all at U+3000 or above: lead byte 0xE3 or more.
    auto mayNeedFold = [](const char* text, std::size_t length) {
        return std::any_of(text, text + length, [](char c) { return static_cast<unsigned char>(c) >= 0xE3; });
    };
    // A matching byte only triggers the conversion; the UTF-16 overload decides which characters
    // are really folded.
    if ((foldWidth_ || foldKana_) && (mayNeedFold(a, aLength) || mayNeedFold(b, bLength))) {
        const std::u16string wideA = Utf8ToUtf16(std::string_view(a, aLength));
        const std::u16string wideB = Utf8ToUtf16(std::string_view(b, bLength));
        return Compare(wideA.data(), wideA.size(), wideB.data(), wideB.size());
    }
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult result = ucol_strcollUTF8(collator_, a, static_cast<int32_t>(aLength), b,
                                                     static_cast<int32_t>(bLength), &status);
    return Sign(result);
}

int Collator::SortKeyPrefix(const char* text, std::size_t length, std::uint8_t* out, int capacity) const
{
    UCharIterator iterator;
    uiter_setUTF8(&iterator, text, static_cast<int32_t>(length));
    // A zeroed state starts the key at its beginning; with one call only the first `capacity`
    // bytes are produced.
    std::uint32_t state[2] = {0, 0};
    UErrorCode status = U_ZERO_ERROR;
    const int32_t written = ucol_nextSortKeyPart(collator_, &iterator, state, out, capacity, &status);
    if (U_FAILURE(status))
        throw Exception("Text cannot be collated: " + std::string(u_errorName(status)));
    return written;
}

int Collator::Compare(const char16_t* a, std::size_t aLength, const char16_t* b, std::size_t bLength) const
{
    // Only the folds this collator has enabled count, so texts with no such characters are
    // compared without any copying.
    auto needsFold = [this](const char16_t* text, std::size_t length) {
        return std::any_of(text, text + length, [this](char16_t c) {
            return (foldWidth_ && InWidthFoldRange(c)) || (foldKana_ && IsFoldableKatakana(c));
        });
    };
    if (needsFold(a, aLength) || needsFold(b, bLength)) {
        auto fold = [this](std::u16string_view text) {
            // Width is folded before kana, so a half-width katakana first becomes full-width
            // katakana and then hiragana: U+FF71 to U+30A2 to U+3042.
            std::u16string out = foldWidth_ ? FoldWidth(text) : std::u16string(text);
            if (foldKana_)
                FoldKana(out);
            return out;
        };
        const std::u16string foldedA = fold(std::u16string_view(a, aLength));
        const std::u16string foldedB = fold(std::u16string_view(b, bLength));
        return Sign(ucol_strcoll(collator_, reinterpret_cast<const UChar*>(foldedA.data()),
                                 static_cast<int32_t>(foldedA.size()), reinterpret_cast<const UChar*>(foldedB.data()),
                                 static_cast<int32_t>(foldedB.size())));
    }
    return Sign(ucol_strcoll(collator_, reinterpret_cast<const UChar*>(a), static_cast<int32_t>(aLength),
                             reinterpret_cast<const UChar*>(b), static_cast<int32_t>(bLength)));
}

int CompareOrdinal(std::string_view a, std::string_view b)
{
    return CompareStr(a, b);
}

int CompareOrdinal(std::u16string_view a, std::u16string_view b)
{
    // compare can return any negative or positive value; it is reduced to -1 or 1.
    const int result = a.compare(b);
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

} // namespace lark::rtl
