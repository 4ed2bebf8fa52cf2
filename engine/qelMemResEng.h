/*
 * Holds every message text the engine raises, as constexpr string views grouped by subsystem. A
 * text with %d or %s is a template for rtl::Format, as the JSON format does with SJsonDamaged and
 * SFormatNewerVersion. A text without arguments is raised as it stands or joined as a prefix or
 * suffix with other pieces. Because the texts are exact, changing one changes the message seen by
 * any code that raises or compares it.
 */
#pragma once
// Every text the engine raises, in one place. Texts are exact: trailing blanks
// and missing apostrophes belong to them. A text with a format argument is
// formatted (rtl Format) before it is joined with other pieces.

#include <string_view>

namespace lark::engine {

// Record layout, opening and key search.
inline constexpr std::string_view SAtLeastOneField = "There must be at least one field";
// The trailing blank separates this prefix from whatever text is joined after it.
inline constexpr std::string_view SFieldDefPrefix = "Fielddef ";
// Begins with a blank so that it can follow a name without another separator; %d takes the field
// type's number.
inline constexpr std::string_view SDataTypeNotSupported = " Datatype %d not supported.";
inline constexpr std::string_view SBookmarkCounterOutOfRange =
    "Bookmark counter is out of range. Please close and reopen table.";
inline constexpr std::string_view SAutoIncOutOfRange = "Auto-increment counter is out of range.";
inline constexpr std::string_view SInvalidRecord = "Invalid record ";
// %d takes the offending integer, so a formatted result reads like "Out of range (7)".
inline constexpr std::string_view SOutOfRange = "Out of range (%d)";

// Cursor and bookmarks.
inline constexpr std::string_view SNoCurrentRecord = "No current record.";
// %d takes the bookmark's number.
inline constexpr std::string_view SBookmarkNotFound = "Bookmark %d not found.";
inline constexpr std::string_view SRecordNotFound = "Record not found";
inline constexpr std::string_view SDataSetClosed = "Cannot perform this operation on a closed dataset";

// Field access (the last is the platform's text for a field of the wrong class).
inline constexpr std::string_view SNotEditing = "Dataset is not in edit mode.";
// %s takes the field's name.
inline constexpr std::string_view SFieldReadOnly = "Field %s is read only";
inline constexpr std::string_view SInvalidCast = "Invalid class typecast";

// Attached tables.
inline constexpr std::string_view SInvalidArgument = "Invalid argument.";
// Starts with a colon, so it reads as a continuation of a field name or prefix; the first %d is
// the requested size and the second is the limit.
inline constexpr std::string_view SFieldSizeTooLarge = ": size %d is above the largest a table can hold (%d).";
// %d takes the largest field count.
inline constexpr std::string_view STooManyFields = "A table can hold at most %d fields.";
inline constexpr std::string_view SRecordTooLarge = "The fields need more than %d bytes per record.";
inline constexpr std::string_view STooManyAttachSlots = "A table can have at most %d attachment slots.";
inline constexpr std::string_view STableMustBeClosed = "Table must be closed for this operation.";
inline constexpr std::string_view SChildrenAttached = "Children are attached to this table.";
inline constexpr std::string_view STableIsAttached = "Table is attached to another table.";
inline constexpr std::string_view SCantAttachToSelf = "Cant attach memorytable to it self.";
inline constexpr std::string_view SCantAttachToAttachment =
    "Cant attach to another table which itself is an attachment.";

// Field lists, indexes and searches.
inline constexpr std::string_view SCantIndexOnField = "Can't index on field %s";
inline constexpr std::string_view SInvalidLocale = "Invalid locale.";
// Prefix and separator pieces, each with its own spacing, placed ahead of the index name and the
// detail text.
inline constexpr std::string_view SIndexCreatePrefix = "TqelIndex.Create: ";
inline constexpr std::string_view SIndexNameSeparator = " : ";
// A complete sentence raised without arguments.
inline constexpr std::string_view SDuplicateIndexValue = "Duplicate index value. Operation aborted.";
inline constexpr std::string_view SMissingIndexDefFields = "Missing Name or FieldNames in IndexDef!";
inline constexpr std::string_view SPopulateFieldPrefix = "PopulateField: ";
inline constexpr std::string_view SValuesDimensionCount = "Values variant array has invalid dimension count";
inline constexpr std::string_view SMoreFieldsThanValues = "More fields than values";

// Versioning and deltas.
inline constexpr std::string_view STransactionsNeedVersioning = "Transactioning requires multiversion versioning.";
inline constexpr std::string_view SCannotCheckpointAttached = "Cannot checkpoint attached table.";
inline constexpr std::string_view SDeltaHandlerUnassigned = "Delta handler is not assigned to any memorytables.";

// Filters and master/detail.
inline constexpr std::string_view SSelfReferencingMasterDetail =
    "Selfreferencing master/detail relations not allowed.";
inline constexpr std::string_view SOperatorNotSupported = "Operator not supported (%d).";
inline constexpr std::string_view SUnknownOperator = "Unknown operator (%d)";
inline constexpr std::string_view SUnknownFieldType = "Unknown fieldtype (%d)";
inline constexpr std::string_view SInvalidFunctionName = "Invalid function name %s";
inline constexpr std::string_view SInvalidFunctionParameter = "Invalid or missing parameter for function %s";
// %d takes the value that was out of range.
inline constexpr std::string_view SNodeClassOutOfRange = "iClass Out of range (%d)";
// %d takes the offset into the filter data.
inline constexpr std::string_view SInvalidFilterData = "Invalid filter data at offset %d";
inline constexpr std::string_view SFilterTooComplex = "Filter expression too complex to evaluate.";

// Grouping and extraction.
inline constexpr std::string_view SFieldNotGrouped =
    "Field must be listed as group field or be covered by aggregate function.";
inline constexpr std::string_view SExtractUnsupportedType = "Unsupported field type in Extract: ";

// Formats and copying.
inline constexpr std::string_view SNoFormat = "No format specified.";
inline constexpr std::string_view SLoadFieldCount = "Couldnt determine field count for load.";
inline constexpr std::string_view SAppendAndCopyStructure = "Cannot both append and copy structure.";
inline constexpr std::string_view SLoadFromSharedStore = "Cannot load a table from a table that shares its records.";
inline constexpr std::string_view SNoKeyFields = "No key fields given for the update.";
// Three arguments in this order: the source field's name, the record number and the target field's
// name.
inline constexpr std::string_view SValueNotKeptExactly =
    "Value of field '%s' in record %d cannot be kept exactly in field '%s'.";
inline constexpr std::string_view SFormatNotRecognized = "Not a table file of this format.";
// The first %d is the file's version and the second the highest version this program reads; the
// JSON format passes the document's version cast to int, then kVersion.
inline constexpr std::string_view SFormatNewerVersion = "Table file version %d is newer than this program reads (%d).";
inline constexpr std::string_view SFormatTruncated = "Table file is truncated.";
inline constexpr std::string_view SFormatChecksum = "Table file is damaged (checksum mismatch).";
// %s carries a short description of what is damaged.
inline constexpr std::string_view SFormatDamaged = "Table file is damaged (%s).";
// %s takes the byte count already formatted as text, not a number.
inline constexpr std::string_view SDecompressedTooLarge = "Decompressed table is larger than %s bytes.";
// Arguments are the field name, the 1-based record number in the input and the field's Size;
// FieldValues.h names this as the rule shared by every format.
inline constexpr std::string_view SValueTooLong = "Value of field %s in record %d is longer than the field's size of %d.";
// Raised for a text holding a zero character, at which a string field would end.
inline constexpr std::string_view SValueHasZero = "Value of field %s in record %d contains a zero character.";
inline constexpr std::string_view SFormatTooManyFields = "Table file defines more than %d fields.";
// %s carries the detail, such as the library's parse message or a short phrase naming the bad
// part.
inline constexpr std::string_view SCsvDamaged = "Invalid CSV text (%s).";
// RaiseJson in the JSON format wraps every detail in this, for example "Invalid JSON table (field
// size)."
inline constexpr std::string_view SJsonDamaged = "Invalid JSON table (%s).";
// %s takes the field's name as it stands, bytes that are not UTF-8 included.
inline constexpr std::string_view SJsonFieldName = "Field name %s is not UTF-8 text, which JSON requires.";

// Raised by operations whose subsystem has not been built into this engine yet,
// so that such a call fails loudly instead of doing nothing.
inline constexpr std::string_view SNotImplemented = "%s is not implemented.";

} // namespace lark::engine
