#pragma once
// The engine's exception family. Every engine error is an EDatabaseError, so an
// application that handles the framework's database errors handles these too.
// Texts come from qelMemResEng.h.

#include "platform/db/DBTypes.h"

#include <string_view>

namespace lark::engine {

using db::EDatabaseError;

// Every engine error not covered by a more specific class.
LARK_DECLARE_EXCEPTION(EMemTableError, EDatabaseError);
// A state the table cannot continue from without being closed and reopened.
LARK_DECLARE_EXCEPTION(EMemTableFatalError, EMemTableError);
// A record buffer that refers to no stored record where one is needed.
LARK_DECLARE_EXCEPTION(EMemTableInvalidRecord, EMemTableFatalError);
// A duplicate value in a unique index.
LARK_DECLARE_EXCEPTION(EMemTableDupKey, EMemTableError);
// A filter expression the evaluator cannot evaluate.
LARK_DECLARE_EXCEPTION(EMemTableFilterError, EMemTableError);
LARK_DECLARE_EXCEPTION(EMemTableLocaleError, EMemTableError);
// A locale the text comparison rejects.
LARK_DECLARE_EXCEPTION(EMemTableInvalidLocale, EMemTableLocaleError);

// Raises EMemTableError naming an operation whose subsystem is not built yet.
[[noreturn]] void RaiseNotImplemented(std::string_view operation);

} // namespace lark::engine
