// Self-checks of index order.

#include "engine/index/IndexChecks.h"

#include "engine/core/Common.h"
#include "engine/index/Index.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace lark::engine {

#ifdef LARK_INDEX_CHECKS

namespace {

// Every check below returns at once while this is false; only SetIndexChecks changes it.
bool checksOn = false;

// Lists up to this size are checked whole after every change.
constexpr int kWholeListLimit = 2000;
// Entries checked on each side of a change in larger lists.
constexpr int kNeighbourhood = 3;

// Turns any comparison result into -1, 0 or 1, so that antisymmetry can be tested by negation:
// results 5 and -3 become 1 and -1.
int Sign(int value) { return (value > 0) - (value < 0); }

[[noreturn]] void Broken(const TqelIndex& Index, const char* what, int position)
{
    std::fprintf(stderr, "index \"%s\": %s at position %d of %d\n", Index.Name().c_str(), what, position,
                 Index.Count());
    std::abort();
}

void CheckRange(const TqelIndex& Index, int Lo, int Hi)
{
    const TqelFieldList& fields = Index.IndexFieldList();
    const TqelReferenceList& references = Index.References();
    const auto compare = [&](int a, int b) {
        return Sign(Index.CompareRecords(fields, references[a], references[b], false));
    };
    // Each entry in Lo..Hi is compared with itself, with the one before it in both directions, and
    // with the one two before it. For entries 0, 1 and 2, i = 2 compares 2 with 2, 1 with 2, 2
    // with 1 and 0 with 2.
    for (int i = Lo; i <= Hi; ++i) {
        if (compare(i, i) != 0)
            Broken(Index, "an entry compares unequal to itself", i);
        if (i == Lo)
            continue;
        const int forward = compare(i - 1, i);
        if (forward > 0)
            Broken(Index, "an entry is below the one before it", i);
        if (compare(i, i - 1) != -forward)
            Broken(Index, "the comparison is not antisymmetric", i);
        // Transitivity is only tested when both older entries lie inside the range.
        if (i - 2 >= Lo && compare(i - 2, i) > 0)
            Broken(Index, "the comparison is not transitive", i);
    }
}

} // namespace

void SetIndexChecks(bool On) { checksOn = On; }

void CheckIndexOrder(const TqelIndex& Index, int Around)
{
    // With fewer than two entries there is no pair to compare.
    if (!checksOn || !Index.IsOrdered() || Index.Count() < 2)
        return;
    int lo = 0;
    int hi = Index.Count() - 1;
    // In a large list a call without a position checks nothing. Around 10 checks entries 7..13,
    // and Around 1 checks entries 0..4.
    if (Index.Count() > kWholeListLimit) {
        if (Around < 0)
            return;
        lo = std::max(0, Around - kNeighbourhood);
        hi = std::min(hi, Around + kNeighbourhood);
    }
    // Only std::exception is swallowed; anything else thrown by a comparison passes through.
    try {
        CheckRange(Index, lo, hi);
    } catch (const std::exception&) {
        // A raising comparison belongs to the operation that meets it.
    }
}

void CheckStoreLockHeld(const TqelCommon& Store, const char* What)
{
    // This passes when the caller can reach the store as the store itself reports; otherwise it
    // aborts.
    if (!checksOn || Store.AccessibleToCaller())
        return;
    std::fprintf(stderr, "%s without the store's lock\n", What);
    std::abort();
}

#else

void SetIndexChecks(bool) {}
void CheckIndexOrder(const TqelIndex&, int) {}
void CheckStoreLockHeld(const TqelCommon&, const char*) {}

#endif

} // namespace lark::engine
