#pragma once
// Vocabulary of the data-access framework: field types, dataset states, the
// record-buffer and bookmark forms, option sets, and the database error.
//
// The enumerations are plain (unscoped) enums inside lark::db so that their
// prefixed value names (ftString, dsBrowse, usDeleted ...) read as the design
// writes them; their ordinals are part of stored formats and messages and
// must not be reordered.

#include "platform/rtl/Exception.h"
#include "platform/rtl/Set.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lark::rtl {
class TComponent;
}

namespace lark::db {

// Field types, with the ordinals that stored formats and messages use
// (ftMemo is 16, ftCursor 22, ftSingle 51).
enum TFieldType : std::uint8_t {
    ftUnknown,         // 0
    ftString,          // 1
    ftSmallint,        // 2
    ftInteger,         // 3
    ftWord,            // 4
    ftBoolean,         // 5
    ftFloat,           // 6
    ftCurrency,        // 7
    ftBCD,             // 8
    ftDate,            // 9
    ftTime,            // 10
    ftDateTime,        // 11
    ftBytes,           // 12
    ftVarBytes,        // 13
    ftAutoInc,         // 14
    ftBlob,            // 15
    ftMemo,            // 16
    ftGraphic,         // 17
    ftFmtMemo,         // 18
    ftParadoxOle,      // 19
    ftDBaseOle,        // 20
    ftTypedBinary,     // 21
    ftCursor,          // 22
    ftFixedChar,       // 23
    ftWideString,      // 24
    ftLargeint,        // 25
    ftADT,             // 26
    ftArray,           // 27
    ftReference,       // 28
    ftDataSet,         // 29
    ftOraBlob,         // 30
    ftOraClob,         // 31
    ftVariant,         // 32
    ftInterface,       // 33
    ftIDispatch,       // 34
    ftGuid,            // 35
    ftTimeStamp,       // 36
    ftFMTBcd,          // 37
    ftFixedWideChar,   // 38
    ftWideMemo,        // 39
    ftOraTimeStamp,    // 40
    ftOraInterval,     // 41
    ftLongWord,        // 42
    ftShortint,        // 43
    ftByte,            // 44
    ftExtended,        // 45
    ftConnection,      // 46
    ftParams,          // 47
    ftStream,          // 48
    ftTimeStampOffset, // 49
    ftObject,          // 50
    ftSingle,          // 51
};
using TFieldTypes = rtl::TSet<TFieldType>;
using TBlobType = TFieldType;

// The name of a field type as messages show it ("String", "Integer").
std::string FieldTypeName(TFieldType type);

enum TDataSetState : std::uint8_t {
    dsInactive,
    dsBrowse,
    dsEdit,
    dsInsert,
    dsSetKey,
    dsCalcFields,
    dsFilter,
    dsNewValue,
    dsOldValue,
    dsCurValue,
    dsBlockRead,
    dsInternalCalc,
    dsOpening,
};

// Change state of a record; stored in one byte of a record header.
enum TUpdateStatus : std::uint8_t { usUnmodified, usModified, usInserted, usDeleted };
using TUpdateStatusSet = rtl::TSet<TUpdateStatus>;

enum TFieldKind : std::uint8_t { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };
using TFieldKinds = rtl::TSet<TFieldKind>;

// Whether a field object was created by its dataset from the definitions
// (automatic, destroyed when the dataset closes) or by the application
// (persistent, owned by the application's component).
enum TFieldLifeCycle : std::uint8_t { lcAutomatic, lcPersistent };

enum TFieldAttribute : std::uint8_t { faHiddenCol, faReadonly, faRequired, faLink, faUnNamed, faFixed };
using TFieldAttributes = rtl::TSet<TFieldAttribute>;

enum TIndexOption : std::uint8_t { ixPrimary, ixUnique, ixDescending, ixCaseInsensitive, ixExpression, ixNonMaintained };
using TIndexOptions = rtl::TSet<TIndexOption>;

enum TLocateOption : std::uint8_t { loCaseInsensitive, loPartialKey };
using TLocateOptions = rtl::TSet<TLocateOption>;

enum TFilterOption : std::uint8_t { foCaseInsensitive, foNoPartialCompare };
using TFilterOptions = rtl::TSet<TFilterOption>;

// What GetRecord is asked to fetch, and what it found.
enum TGetMode : std::uint8_t { gmCurrent, gmNext, gmPrior };
enum TGetResult : std::uint8_t { grOK, grBOF, grEOF, grError };

enum TResyncModeItem : std::uint8_t { rmExact, rmCenter };
using TResyncMode = rtl::TSet<TResyncModeItem>;

// Where a record buffer stands relative to the cursor's records: a fetched
// record (bfCurrent, value 0), the crack before the first or after the last
// record (a buffer started by Insert on an empty dataset / by Append), or a
// new record inserted among the others.
enum TBookmarkFlag : std::uint8_t { bfCurrent, bfBOF, bfEOF, bfInserted };

enum TBlobStreamMode : std::uint8_t { bmRead, bmWrite, bmReadWrite };

// Notifications a dataset sends to its data sources and their links.
enum TDataEvent : std::uint8_t {
    deFieldChange,      // info: the TField*
    deRecordChange,     // info: the TField* or 0
    deDataSetChange,
    deDataSetScroll,    // info: buffer shift, see TDataLink
    deLayoutChange,
    deUpdateRecord,
    deUpdateState,
    deCheckBrowseMode,
    dePropertyChange,
    deFieldListChange,
    deFocusControl,     // info: TField**
    deParentScroll,
    deConnectChange,
    deReconcileError,
    deDisabledStateChange,
};

// What an OnPostError / OnEditError / OnDeleteError handler decides.
enum TDataAction : std::uint8_t { daFail, daAbort, daRetry };

// A record buffer: a block the dataset allocates (AllocRecordBuffer) and
// frees (FreeRecordBuffer); its layout is the dataset's own.
using TRecordBuffer = std::uint8_t*;

// A bookmark: BookmarkSize bytes the dataset writes (GetBookmarkData) and
// understands (InternalGotoBookmark, BookmarkValid, CompareBookmarks). An
// empty vector is "no bookmark".
using TBookmark = std::vector<std::uint8_t>;

// The value bytes exchanged between a field object and its dataset
// (GetFieldData / SetFieldData), in the field's record-buffer form. A buffer
// whose data() is nullptr is "no buffer": GetFieldData then only reports
// whether the field holds a value, and SetFieldData stores null.
using TValueBuffer = std::span<std::uint8_t>;
using TConstValueBuffer = std::span<const std::uint8_t>;

// Errors of the framework and of every dataset built on it.
class EDatabaseError : public rtl::Exception {
public:
    using Exception::Exception;
};
// An error reported by the database engine behind a dataset (a constraint
// violation, a lost connection), carrying the engine's own message.
class EDBEngineError : public EDatabaseError {
public:
    using EDatabaseError::EDatabaseError;
};
// A silent exception: an operation abandoned on purpose (daAbort); message
// boxes do not show it.
class EAbort : public rtl::Exception {
public:
    using Exception::Exception;
};

// Raises EDatabaseError with `message`; when `component` has a name the
// message reads "<name>: <message>".
[[noreturn]] void DatabaseError(std::string_view message, const rtl::TComponent* component = nullptr);

// The next name of a ';'-separated field-name list, starting at `pos` (0-based
// byte index); `pos` moves past the separator. Blanks around names are
// dropped. Returns "" and leaves `pos` at the end when the list is exhausted.
std::string ExtractFieldName(std::string_view fields, std::size_t& pos);

} // namespace lark::db
