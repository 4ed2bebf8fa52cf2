#pragma once
// The names of the indexes the engine makes for itself. They are ordinary
// index names: IndexName and the index set's Get find them, and UpdateIndexes
// frees every index whose name has no definition, except the row-order index
// and the sort index.
//
//   name                  made by               base
//   "__MT__ROWORDER_"     the table             none (placement order)
//   "__MT__DEFAULT_"      IndexFieldNames       the current index
//   "__MT__DEFSORT_"      Sort, SortOn          the detail index, else row order
//   "__MT__AUTO_"+fields  searches              the current index
//   "__MT__RANGE_"        ranges                the current index
//   "__MT__DETAIL_"       master/detail         the current index
//   "__MT__GROUP_"        grouping              the current index

#include <string_view>

namespace lark::engine {

inline constexpr std::string_view qelRowOrderIndexName = "__MT__ROWORDER_";
inline constexpr std::string_view qelDefaultIndexName = "__MT__DEFAULT_";
inline constexpr std::string_view qelSortIndexName = "__MT__DEFSORT_";
// Followed by the searched field names joined with ";".
inline constexpr std::string_view qelAutoIndexPrefix = "__MT__AUTO_";
inline constexpr std::string_view qelRangeIndexName = "__MT__RANGE_";
inline constexpr std::string_view qelDetailIndexName = "__MT__DETAIL_";
inline constexpr std::string_view qelGroupIndexName = "__MT__GROUP_";

} // namespace lark::engine
