/*
 * Holds each text as an inline constexpr pointer, so every file that includes it shares one
 * definition with no separate source file. Where a text has placeholders, their order fixes the
 * order in which callers must pass the arguments.
 */
#pragma once
// Message texts of the data-access framework, in one place. Texts with %s or
// %d are formatted with rtl::Format before they are raised.

namespace lark::db::msg {

inline constexpr const char* NotEditing = "Dataset is not in edit mode.";
inline constexpr const char* FieldReadOnly = "Field %s is read only";
// Unlike FieldReadOnly, this text quotes the field name.
inline constexpr const char* FieldRequired = "Field '%s' must have a value";
inline constexpr const char* DataSetClosed = "Cannot perform this operation on a closed dataset";
inline constexpr const char* DataSetOpen = "Cannot perform this operation on an open dataset";
inline constexpr const char* DataSetEmpty = "Cannot perform this operation on an empty dataset";
inline constexpr const char* DataSetReadOnly = "Cannot modify a read-only dataset";
inline constexpr const char* FieldNotFound = "Field '%s' not found";
inline constexpr const char* IndexNotFound = "Index '%s' not found";
inline constexpr const char* DuplicateFieldName = "Duplicate field name '%s'";
inline constexpr const char* DuplicateIndexName = "Duplicate index name '%s'";
inline constexpr const char* FieldAccessError = "Cannot access field '%s' as type %s";
// Arguments in order: field name, the expected type, then the actual type.
inline constexpr const char* FieldTypeMismatch = "Type mismatch for field '%s', expecting: %s actual: %s";
inline constexpr const char* InvalidFieldSize = "Invalid field size";
// Arguments in order: the offending value, the field name, then the lowest and highest allowed
// values.
inline constexpr const char* FieldRangeError = "%s is not a valid value for field '%s'. The allowed range is %s to %s";
inline constexpr const char* InvalidBoolValue = "'%s' is not a valid boolean value for field '%s'";
// Bcd.cpp raises this from StrToBcd with the input text and from DoubleToBcd with FloatToStr of
// the double.
inline constexpr const char* InvalidBcdValue = "'%s' is not a valid BCD value";
inline constexpr const char* InvalidGuidValue = "'%s' is not a valid GUID value";
inline constexpr const char* RecordNotFound = "Record not found";
inline constexpr const char* CircularDataLink = "Circular datalinks are not allowed";
inline constexpr const char* NoDataSet = "Field '%s' has no dataset";
inline constexpr const char* LookupInfoError = "Lookup information for field '%s' is incomplete";
inline constexpr const char* FieldTypeNotSupported = "Field '%s': fields of type %s are not supported";
// No placeholders, so this text can be raised without formatting.
inline constexpr const char* FieldIndexError = "Field index out of range";
inline constexpr const char* InvalidBlobType = "Field '%s': %s is not a blob type";
// By its text, the first argument is the operation and the second is what fails to provide it.
inline constexpr const char* NotImplemented = "%s is not implemented by %s";

// Filter expressions.
inline constexpr const char* ExprExpected = "Syntax error in filter expression at position %d: %s expected";
// Each filter message with %d takes the position as an integer argument placed first.
inline constexpr const char* ExprUnexpected = "Syntax error in filter expression at position %d: unexpected character %s";
inline constexpr const char* ExprUnterminatedText = "Unterminated text in filter expression at position %d";
inline constexpr const char* ExprInvalidConstant = "Invalid constant in filter expression at position %d: %s";
inline constexpr const char* ExprTooComplex = "Filter expression nested too deeply at position %d";
// No position is given, unlike the other filter texts.
inline constexpr const char* ExprTooLong = "Filter expression too long";

} // namespace lark::db::msg
