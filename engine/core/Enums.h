/*
 * Defines the engine's option, mode, state and stream-flag enumerations, and the TSet types built
 * over those that are combined as flags. Each stream flag has its own enumeration, so each
 * stream-flag set is a separate type and cannot be mixed with another. Every enumeration is
 * std::uint8_t and starts at ordinal 0.
 */
#pragma once
// The engine's enumerations and the sets over them. Ordinals are part of the
// contract (sets are bit n for ordinal n and streams store ordinals), so values
// are listed in their fixed order and never reordered.
//
// Thread safety: plain value types.

#include "platform/rtl/Set.h"

#include <cstdint>

namespace lark::engine {

using rtl::TSet;

// Options of a single index field, 24 members with ordinals 0 to 23 (mtifoNullFirst is 23), so a
// TqelifoOptions set spans 24 bits. The aggregate kinds run from mtifoAggSum (6) to mtifoAggUsr3
// (14). GetAggregateFieldOption pairs one of them with mtifoAggregate. GetExtractFieldOption pairs
// mtifoExtract with one of mtifoAsDate, mtifoAsTime or mtifoAsDateTime.
enum TqelifoOption : std::uint8_t {
    mtifoDescending,
    mtifoCaseInsensitive,
    mtifoPartial,
    mtifoIgnoreNull,
    mtifoIgnoreLocale,
    mtifoAggregate,
    mtifoAggSum,
    mtifoAggMin,
    mtifoAggMax,
    mtifoAggCount,
    mtifoAggAvg,
    mtifoAggStdDev,
    mtifoAggUsr1,
    mtifoAggUsr2,
    mtifoAggUsr3,
    mtifoIgnoreNonSpace,
    mtifoIgnoreKanatype,
    mtifoIgnoreSymbols,
    mtifoIgnoreWidth,
    mtifoExtract,
    mtifoAsDate,
    mtifoAsTime,
    mtifoAsDateTime,
    mtifoNullFirst,
};
using TqelifoOptions = TSet<TqelifoOption>;

// The storage kind that TqelOnLoad and TqelOnSave handlers receive.
enum TqelMemTableStorageType : std::uint8_t { mtstDataSet, mtstStream, mtstBinaryStream, mtstFile, mtstBinaryFile };

enum TqelMemTableUpdateFlag : std::uint8_t { mtufEdit, mtufAppend, mtufDontClear };
using TqelMemTableUpdateFlags = TSet<TqelMemTableUpdateFlag>;

// Only the first five ordinals match TqelifoOption (Descending 0 through IgnoreLocale 4). For
// example, mtcoUnique is 5 where mtifoAggregate is 5, and mtcoNullFirst is 7 where mtifoNullFirst
// is 23, so a set cannot be reinterpreted bit for bit between the two types.
enum TqelMemTableCompareOption : std::uint8_t {
    mtcoDescending,
    mtcoCaseInsensitive,
    mtcoPartialKey,
    mtcoIgnoreNullKey,
    mtcoIgnoreLocale,
    mtcoUnique,
    mtcoNonMaintained,
    mtcoNullFirst,
    mtcoExactRange,
};
using TqelMemTableCompareOptions = TSet<TqelMemTableCompareOption>;

// Thirteen options with ordinals 0 to 12, combined in a TqelMemTableCopyTableOptions set.
enum TqelMemTableCopyTableOption : std::uint8_t {
    mtcpoStructure,
    mtcpoOnlyActiveFields,
    mtcpoProperties,
    mtcpoLookup,
    mtcpoCalculated,
    mtcpoAppend,
    mtcpoFieldIndex,
    mtcpoDontDisableIndexes,
    mtcpoIgnoreErrors,
    mtcpoLookupAsData,
    mtcpoCalculatedAsData,
    mtcpoStringAsWideString,
    mtcpoWideStringUTF8,
};
using TqelMemTableCopyTableOptions = TSet<TqelMemTableCopyTableOption>;

enum TqelIndexType : std::uint8_t { mtitNonSorted, mtitSorted };

enum TqelSearchType : std::uint8_t { mtstFirst, mtstLast, mtstNearestBefore, mtstNearestAfter };

// The change an index update reflects. TqelCommon::ReflectToIndexes passes it, with a record
// position, to every open table's indexes.
enum TqelIndexUpdateHow : std::uint8_t { mtiuhInsert, mtiuhEdit, mtiuhDelete, mtiuhAppend };

enum TqelVersioningMode : std::uint8_t { mtvm1SinceCheckPoint, mtvmAllSinceCheckPoint };

// The operation a TqelOnProgress handler is told about, along with a percentage.
enum TqelProgressCode : std::uint8_t {
    mtpcLoad,
    mtpcSave,
    mtpcEmpty,
    mtpcPack,
    mtpcCheckPoint,
    mtpcSearch,
    mtpcCopy,
    mtpcUpdate,
    mtpcSort,
};
using TqelProgressCodes = TSet<TqelProgressCode>;

// Lists the same operations as TqelProgressCode in the same order, with mtstBrowse in front and no
// copy member, so a state's ordinal is not the matching progress code's ordinal. For example,
// mtstSort is 8 and mtpcSort is 8, but mtstLoad is 1 while mtpcLoad is 0.
enum TqelState : std::uint8_t {
    mtstBrowse,
    mtstLoad,
    mtstSave,
    mtstEmpty,
    mtstPack,
    mtstCheckPoint,
    mtstSearch,
    mtstUpdate,
    mtstSort,
};

enum TqelPerformance : std::uint8_t { mtpfFast, mtpfBalanced, mtpfSmall };

// Each stream-flag enumeration restarts at ordinal 0, so sfSaveData and sfSaveBlobs both occupy
// bit 0, each in its own set type.
enum TqelStreamFlagData : std::uint8_t { sfSaveData, sfLoadData };
using TqelStreamFlagsData = TSet<TqelStreamFlagData>;
enum TqelStreamFlagCalculated : std::uint8_t { sfSaveCalculated, sfLoadCalculated };
using TqelStreamFlagsCalculated = TSet<TqelStreamFlagCalculated>;
enum TqelStreamFlagLookup : std::uint8_t { sfSaveLookup, sfLoadLookup };
using TqelStreamFlagsLookup = TSet<TqelStreamFlagLookup>;
enum TqelStreamFlagNonVisible : std::uint8_t { sfSaveNonVisible, sfLoadNonVisible };
using TqelStreamFlagsNonVisible = TSet<TqelStreamFlagNonVisible>;
enum TqelStreamFlagBlobs : std::uint8_t { sfSaveBlobs, sfLoadBlobs };
using TqelStreamFlagsBlobs = TSet<TqelStreamFlagBlobs>;
enum TqelStreamFlagDef : std::uint8_t { sfSaveDef, sfLoadDef, sfAutoLayoutDef, sfLoadByFieldNo };
using TqelStreamFlagsDef = TSet<TqelStreamFlagDef>;
enum TqelStreamFlagIndexDef : std::uint8_t { sfSaveIndexDef, sfLoadIndexDef };
using TqelStreamFlagsIndexDef = TSet<TqelStreamFlagIndexDef>;
enum TqelStreamFlagFiltered : std::uint8_t { sfSaveFiltered };
using TqelStreamFlagsFiltered = TSet<TqelStreamFlagFiltered>;
enum TqelStreamFlagIgnoreRange : std::uint8_t { sfSaveIgnoreRange };
using TqelStreamFlagsIgnoreRange = TSet<TqelStreamFlagIgnoreRange>;
enum TqelStreamFlagIgnoreMasterDetail : std::uint8_t { sfSaveIgnoreMasterDetail };
using TqelStreamFlagsIgnoreMasterDetail = TSet<TqelStreamFlagIgnoreMasterDetail>;
enum TqelStreamFlagDeltas : std::uint8_t { sfSaveDeltas, sfLoadDeltas };
using TqelStreamFlagsDeltas = TSet<TqelStreamFlagDeltas>;
enum TqelStreamFlagDontFilterDeltas : std::uint8_t { sfSaveDontFilterDeltas };
using TqelStreamFlagsDontFilterDeltas = TSet<TqelStreamFlagDontFilterDeltas>;
enum TqelStreamFlagAppend : std::uint8_t { sfSaveAppend, sfSaveInsert };
using TqelStreamFlagsAppend = TSet<TqelStreamFlagAppend>;
enum TqelStreamFlagFieldKind : std::uint8_t { sfSaveFieldKind, sfLoadFieldKind };
using TqelStreamFlagsFieldKind = TSet<TqelStreamFlagFieldKind>;
enum TqelStreamFlagFromStart : std::uint8_t { sfLoadFromStart };
using TqelStreamFlagsFromStart = TSet<TqelStreamFlagFromStart>;
enum TqelStreamFlagDisplayWidth : std::uint8_t { sfLoadDetermineWidth };
using TqelStreamFlagsDisplayWidth = TSet<TqelStreamFlagDisplayWidth>;

} // namespace lark::engine
