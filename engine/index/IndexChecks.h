#pragma once
// Self-checks of index order, for catching upkeep and comparison faults early.
//
// Compiled into every build but Release (LARK_INDEX_CHECKS) and switched on
// at run time, which the engine's tests do; a broken order aborts with a
// message naming the index. Comparisons that raise are left to the operation
// that makes them: a check that meets one gives up quietly.

namespace lark::engine {

class TqelCommon;
class TqelIndex;

// Turns the checks on or off (off by default); nothing in a Release build.
void SetIndexChecks(bool On);

// When the checks are on and the index is ordered: its comparison behaves as
// a strict weak order on the entries looked at (irreflexive, antisymmetric,
// transitive over neighbours) and consecutive entries do not decrease. Small
// lists are checked whole, large ones around the position Around (the whole
// list when Around is -1 and the list is small).
void CheckIndexOrder(const TqelIndex& Index, int Around = -1);

// When the checks are on: the calling thread holds the store's lock (or the
// store is Standalone), as it must to read a stored record or walk an index;
// otherwise the program aborts naming what was read.
void CheckStoreLockHeld(const TqelCommon& Store, const char* What);

} // namespace lark::engine
