/*
 * Implements the field objects that read and write one column of a dataset's current record,
 * converting between the record's raw bytes and typed values such as text, integers, floats,
 * currency, BCD, dates, bytes, blobs and nested object values. Every typed accessor ends in
 * TField::GetData or SetData, which forward to the owning dataset's GetFieldData and SetFieldData,
 * or, for blob fields, in a blob stream that the dataset creates. A null value is a GetData call
 * that returns false, and an empty buffer passed to SetData clears the value. Base TField
 * accessors either throw an access error or route through a neighbouring conversion, and each
 * subclass overrides only the ones its storage supports. While an OnValidate handler runs, GetData
 * serves the pending value instead of the record. CreateFieldForType maps a field type to a new
 * field object, and TFields keeps a dataset's ordered list of field pointers that it does not own.
 */
#include "platform/db/Fields.h"

#include "platform/db/DBConsts.h"
#include "platform/db/DataSet.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/SysUtils.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace lark::db {

namespace {

// The 32-bit bounds are widened to int64 so range checks against 64-bit values compare without
// overflow.
constexpr std::int64_t Int32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t Int32Max = std::numeric_limits<std::int32_t>::max();

// A value's bytes on their way to or from the record: on the stack for the
// usual short text, on the heap beyond that. Zero-filled.
class StagedBytes {
public:
    explicit StagedBytes(std::size_t size) : size_(size)
    {
        // Sizes up to the 256-byte local array stay on the stack. Only the first `size` bytes of
        // local_ are cleared; the heap path needs no memset because vector::resize
        // value-initialises its bytes to zero.
        if (size > local_.size())
            large_.resize(size);
        else
            std::memset(local_.data(), 0, size);
    }
    // The heap buffer is chosen whenever it was allocated; for sizes up to 256, including zero,
    // the local array is returned.
    std::uint8_t* data() { return large_.empty() ? local_.data() : large_.data(); }
    std::size_t size() const { return size_; }

private:
    std::array<std::uint8_t, 256> local_;
    std::vector<std::uint8_t> large_;
    std::size_t size_;
};

// Longest prefix of `text` of at most `limit` bytes that ends on a UTF-8
// character boundary.
std::size_t Utf8CutLength(const std::string& text, std::size_t limit)
{
    if (text.size() <= limit)
        return text.size();
    std::size_t n = limit;
    // Steps back from byte index `limit` while the byte there is a UTF-8 continuation byte (bit
    // pattern 10xxxxxx), so the cut lands just before a lead byte. Example: "héllo" is 68 C3 A9 6C
    // 6C 6F; with limit 2, text[2] is A9, a continuation byte, so n drops to 1 and only "h" is
    // kept instead of half a character.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    return n;
}

// Longest prefix of at most `limit` UTF-16 code units that does not end on a lone high surrogate.
// Example: five units with a surrogate pair at indices 2 and 3 and limit 3: text[2] is a high
// surrogate, so 2 units are kept.
std::size_t Utf16CutLength(const std::u16string& text, std::size_t limit)
{
    if (text.size() <= limit)
        return text.size();
    std::size_t n = limit;
    if (n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF)
        --n; // keep a surrogate pair together
    return n;
}

rtl::Variant BytesToVariant(const std::vector<std::uint8_t>& bytes)
{
    // One variant element per byte, indexed from 0; an empty vector gives bounds 0..-1.
    rtl::Variant array = rtl::Variant::CreateArray(0, static_cast<int>(bytes.size()) - 1);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        array[static_cast<int>(i)] = rtl::Variant(bytes[i]);
    return array;
}

std::vector<std::uint8_t> VariantToBytes(const rtl::Variant& value)
{
    // Text variants yield their string's bytes as they are; array variants yield one byte per
    // element from the low to the high bound, each element's integer cut to its low 8 bits (300
    // becomes 44); any other variant throws EVariantTypeCastError.
    if (value.IsText()) {
        const std::string text = value.AsString();
        return std::vector<std::uint8_t>(text.begin(), text.end());
    }
    std::vector<std::uint8_t> bytes;
    if (!value.IsArray())
        throw rtl::EVariantTypeCastError("Could not convert variant to an array of bytes");
    for (int i = value.ArrayLowBound(); i <= value.ArrayHighBound(); ++i)
        bytes.push_back(static_cast<std::uint8_t>(value[i].AsInteger()));
    return bytes;
}

bool IsBlobType(TFieldType type)
{
    // The set is built once, on the first call; SetBlobType uses it to reject non-blob types.
    static const TFieldTypes blobTypes{ftBlob,    ftMemo,       ftGraphic,     ftFmtMemo, ftParadoxOle,
                                      ftDBaseOle, ftTypedBinary, ftOraBlob, ftOraClob, ftWideMemo};
    return blobTypes.Contains(type);
}

// Field classes whose type is chosen at creation.
class TIntervalField : public TStringField {
public:
    // Interval values are held as text in a string field whose type is ftOraInterval and whose
    // size is 20.
    TIntervalField() : TStringField(nullptr, ftOraInterval, 20) {}
};

class TOraTimeStampField : public TSQLTimeStampField {
public:
    // Same storage and conversions as TSQLTimeStampField; only the reported data type differs.
    TOraTimeStampField() { SetDataTypeTo(ftOraTimeStamp); }
};

template <class Field>
std::unique_ptr<TField> BlobOfType(TFieldType type)
{
    // SetBlobType throws for a type outside IsBlobType, so a mismatched type fails at creation.
    auto field = std::make_unique<Field>();
    field->SetBlobType(type);
    return field;
}

} // namespace

// ---- TField ------------------------------------------------------------------

TField::TField(rtl::TComponent* owner) : rtl::TComponent(owner) {}

TField::TField(rtl::TComponent* owner, TFieldType type) : rtl::TComponent(owner), dataType_(type) {}

TField::~TField()
{
    // A field still attached removes itself from the dataset's list, so the dataset keeps no
    // pointer to a destroyed field.
    if (dataset_ != nullptr)
        dataset_->RemoveField(this);
}

void TField::SetDataSet(TDataSet* dataset)
{
    // Both the old and the new dataset must be inactive, and the new one must not already hold a
    // field of the same name. All checks run before the field is detached, so a failure leaves it
    // where it was. Membership moves by RemoveField and then AddField; this method itself never
    // assigns dataset_.
    if (dataset == dataset_)
        return;
    if (dataset_ != nullptr)
        dataset_->CheckInactive();
    if (dataset != nullptr) {
        dataset->CheckInactive();
        if (!fieldName_.empty() && dataset->FindField(fieldName_) != nullptr)
            DatabaseError(rtl::Format(msg::DuplicateFieldName, fieldName_), dataset);
    }
    if (dataset_ != nullptr)
        dataset_->RemoveField(this);
    if (dataset != nullptr)
        dataset->AddField(this);
}

void TField::SetFieldName(const std::string& name)
{
    // Names are checked only while attached: the dataset must be inactive and no other field may
    // carry the name. Finding this field itself is allowed, so re-setting the current name
    // succeeds.
    if (dataset_ != nullptr) {
        dataset_->CheckInactive();
        const TField* other = dataset_->FindField(name);
        if (other != nullptr && other != this)
            DatabaseError(rtl::Format(msg::DuplicateFieldName, name), dataset_);
    }
    fieldName_ = name;
}

void TField::SetFieldKind(TFieldKind kind)
{
    // Re-setting the current kind returns before the active check, so it succeeds even on an
    // active dataset.
    if (kind == fieldKind_)
        return;
    if (dataset_ != nullptr)
        dataset_->CheckInactive();
    fieldKind_ = kind;
}

void TField::SetSize(int size)
{
    // The equality test comes first, so setting the current size always succeeds; an invalid size
    // throws before the dataset's active check.
    if (size == size_)
        return;
    if (!IsValidSize(size))
        DatabaseError(msg::InvalidFieldSize, dataset_);
    if (dataset_ != nullptr)
        dataset_->CheckInactive();
    size_ = size;
}

std::string TField::FullName() const
{
    // Example: City inside a named ADT field Address gives "Address.City", recursing up through
    // every named ADT ancestor. Children of an array field, or of an unnamed ADT field, use their
    // own name alone.
    if (parentField_ == nullptr || parentField_->DataType() == ftArray)
        return fieldName_;
    if (const auto* adt = dynamic_cast<const TADTField*>(parentField_); adt != nullptr && adt->Unnamed())
        return fieldName_;
    return parentField_->FullName() + "." + fieldName_;
}

int TField::Index() const
{
    // -1 when detached, or when the dataset's list does not hold this field.
    return dataset_ != nullptr ? dataset_->Fields().IndexOf(this) : -1;
}

void TField::SetIndex(int index)
{
    if (dataset_ == nullptr)
        return;
    TFields& fields = dataset_->Fields();
    // Targets outside the list are clamped to the first or last slot. A field missing from the
    // list gives Index() -1, which Move ignores.
    index = std::clamp(index, 0, fields.Count() - 1);
    fields.Move(Index(), index);
    // An active dataset gets a deLayoutChange event after the move; an inactive one does not.
    if (dataset_->Active())
        dataset_->DataEvent(deLayoutChange, 0);
}

void TField::SetVisible(bool value)
{
    // The layout event fires only on an actual change.
    if (value == visible_)
        return;
    visible_ = value;
    if (dataset_ != nullptr && dataset_->Active())
        dataset_->DataEvent(deLayoutChange, 0);
}

void TField::SetDisplayLabel(const std::string& label)
{
    // A label equal to the field name is stored as empty, so no separate label is kept; the layout
    // event fires on every call, even when nothing changed.
    displayLabel_ = label == fieldName_ ? std::string() : label;
    if (dataset_ != nullptr && dataset_->Active())
        dataset_->DataEvent(deLayoutChange, 0);
}

int TField::DisplayWidth() const
{
    // Zero, which any negative width is also stored as, means the type's DefaultDisplayWidth is
    // used.
    return displayWidth_ > 0 ? displayWidth_ : DefaultDisplayWidth();
}

void TField::SetDisplayWidth(int width)
{
    displayWidth_ = std::max(width, 0);
    if (dataset_ != nullptr && dataset_->Active())
        dataset_->DataEvent(deLayoutChange, 0);
}

void TField::SetLookupDataSet(TDataSet* dataset)
{
    if (dataset == lookupDataSet_)
        return;
    // The old dataset's free notification is dropped and one is registered with the new dataset,
    // so Notification can clear lookupDataSet_ when that dataset is destroyed.
    if (lookupDataSet_ != nullptr)
        RemoveFreeNotification(lookupDataSet_);
    lookupDataSet_ = dataset;
    if (dataset != nullptr)
        FreeNotification(dataset);
}

void TField::Notification(rtl::TComponent* component, rtl::TOperation operation)
{
    rtl::TComponent::Notification(component, operation);
    // Only removal of the current lookup dataset clears the pointer; other components pass through
    // to the base handler alone.
    if (operation == rtl::TOperation::opRemove && component != nullptr && component == lookupDataSet_)
        lookupDataSet_ = nullptr;
}

bool TField::CanModify() const
{
    // Writable only when not read-only, of kind fkData or fkInternalCalc (any other kind is
    // rejected), attached to a dataset, and that dataset allows modification.
    return !readOnly_ && (fieldKind_ == fkData || fieldKind_ == fkInternalCalc) && dataset_ != nullptr &&
           dataset_->CanModify();
}

bool TField::GetData(TValueBuffer buffer) const
{
    // While Validate runs an OnValidate handler, reads return the value being validated instead of
    // the record; a null data pointer there stands for a pending null value.
    if (validating_ != nullptr) {
        const TConstValueBuffer& value = *validating_;
        if (value.data() == nullptr)
            return false;
        // At most the smaller of the two sizes is copied. A null destination only reports whether
        // a value exists, which is how IsNull asks.
        if (buffer.data() != nullptr)
            std::memcpy(buffer.data(), value.data(), std::min(buffer.size(), value.size()));
        return true;
    }
    if (dataset_ == nullptr)
        DatabaseError(rtl::Format(msg::NoDataSet, DisplayName()));
    // An unattached field raises NoDataSet above; the const_cast is needed because GetFieldData
    // takes a non-const field.
    return dataset_->GetFieldData(const_cast<TField*>(this), buffer);
}

void TField::SetData(TConstValueBuffer buffer)
{
    if (dataset_ == nullptr)
        DatabaseError(rtl::Format(msg::NoDataSet, DisplayName()));
    // An empty buffer reaches the dataset as the null marker that Clear sends.
    dataset_->SetFieldData(this, buffer);
}

void TField::Validate(TConstValueBuffer buffer)
{
    // With no handler set, nothing happens and no pending value is exposed.
    if (!OnValidate)
        return;
    // The guard's destructor resets validating_ even when the handler throws, so later reads go
    // back to the record. The stored pointer refers to the parameter and is valid only during this
    // call.
    struct Restore {
        const TConstValueBuffer*& slot;
        ~Restore() { slot = nullptr; }
    } restore{validating_};
    validating_ = &buffer;
    OnValidate(*this);
}

void TField::Change()
{
    if (OnChange)
        OnChange(*this);
}

void TField::FocusControl()
{
    if (dataset_ == nullptr || !dataset_->Active())
        return;
    TField* field = this;
    // The receiver gets the address of a local TField* cast to an integer, so that pointer is
    // valid only while DataEvent runs.
    dataset_->DataEvent(deFocusControl, reinterpret_cast<std::intptr_t>(&field));
}

bool TField::IsNull() const
{
    // A default buffer has no data pointer, so GetData copies nothing and only reports whether a
    // value exists.
    return !GetData(TValueBuffer{});
}

void TField::Clear()
{
    SetData(TConstValueBuffer{});
}

void TField::AssignValue(const rtl::Variant& value)
{
    // Unlike SetAsVariant, an empty (unassigned) variant leaves the value untouched; only a true
    // null clears it.
    if (value.IsEmpty())
        return;
    if (value.IsNull())
        Clear();
    else
        SetAsVariant(value);
}

void TField::AccessError(const char* typeName) const
{
    // Raised through DatabaseError with the field's display name and the requested type; the base
    // accessors use it for every conversion a subclass does not support.
    DatabaseError(rtl::Format(msg::FieldAccessError, DisplayName(), typeName));
}

void TField::RangeError(double value, double min, double max) const
{
    DatabaseError(rtl::Format(msg::FieldRangeError, rtl::FloatToStr(value), DisplayName(), rtl::FloatToStr(min),
                              rtl::FloatToStr(max)));
}

bool TField::ReadBuffer(std::vector<std::uint8_t>& value) const
{
    // The buffer is sized to DataSize and zeroed first, so on a null value the vector holds zeros
    // and false is returned.
    value.assign(static_cast<std::size_t>(DataSize()), 0);
    return GetData(TValueBuffer(value.data(), value.size()));
}

template <typename T>
bool TField::ReadScalar(T& value) const
{
    // The value is copied through a zeroed byte array and left untouched on null, so callers
    // pre-initialise it and null then reads as zero.
    std::uint8_t bytes[sizeof(T)] = {};
    if (!GetData(TValueBuffer(bytes, sizeof bytes)))
        return false;
    std::memcpy(&value, bytes, sizeof(T));
    return true;
}

template <typename T>
void TField::WriteScalar(const T& value)
{
    std::uint8_t bytes[sizeof(T)];
    // Writes exactly sizeof(T) bytes in host byte order.
    std::memcpy(bytes, &value, sizeof(T));
    SetData(TConstValueBuffer(bytes, sizeof bytes));
}

// Base getters either throw AccessError or derive their value from another getter: overriding
// GetAsString also serves GetAsWideString, GetAsInteger serves GetAsLargeInt, GetAsFloat serves
// GetAsCurrency, currency serves BCD, and the date-time getter serves the SQL time stamp.
std::string TField::GetAsString() const
{
    AccessError("String");
}
std::u16string TField::GetAsWideString() const
{
    return rtl::Utf8ToUtf16(GetAsString());
}
std::int32_t TField::GetAsInteger() const
{
    AccessError("Integer");
}
std::int64_t TField::GetAsLargeInt() const
{
    return GetAsInteger();
}
double TField::GetAsFloat() const
{
    AccessError("Float");
}
rtl::Currency TField::GetAsCurrency() const
{
    return rtl::Currency::FromDouble(GetAsFloat());
}
bool TField::GetAsBoolean() const
{
    AccessError("Boolean");
}
rtl::TDateTime TField::GetAsDateTime() const
{
    AccessError("DateTime");
}
TBcd TField::GetAsBCD() const
{
    TBcd bcd;
    // A currency value that CurrToBCD cannot represent is reported as a BCD access error.
    if (!CurrToBCD(GetAsCurrency(), bcd))
        AccessError("BCD");
    return bcd;
}
TSQLTimeStamp TField::GetAsSQLTimeStamp() const
{
    return DateTimeToSQLTimeStamp(GetAsDateTime());
}
std::vector<std::uint8_t> TField::GetAsBytes() const
{
    AccessError("Bytes");
}
rtl::Variant TField::GetAsVariant() const
{
    AccessError("Variant");
}

// Base setters mirror the getters: each throws AccessError or converts and delegates to a
// neighbouring setter.
void TField::SetAsString(const std::string&)
{
    AccessError("String");
}
void TField::SetAsWideString(const std::u16string& value)
{
    SetAsString(rtl::Utf16ToUtf8(value));
}
void TField::SetAsInteger(std::int32_t)
{
    AccessError("Integer");
}
void TField::SetAsLargeInt(std::int64_t value)
{
    // Values outside 32 bits raise a range error before SetAsInteger runs, so a subclass
    // overriding only SetAsInteger never receives a truncated value. Example: 3000000000 exceeds
    // 2147483647 and is rejected.
    if (value < Int32Min || value > Int32Max)
        RangeError(static_cast<double>(value), static_cast<double>(Int32Min), static_cast<double>(Int32Max));
    SetAsInteger(static_cast<std::int32_t>(value));
}
void TField::SetAsFloat(double)
{
    AccessError("Float");
}
void TField::SetAsCurrency(rtl::Currency value)
{
    SetAsFloat(value.ToDouble());
}
void TField::SetAsBoolean(bool)
{
    AccessError("Boolean");
}
void TField::SetAsDateTime(rtl::TDateTime)
{
    AccessError("DateTime");
}
void TField::SetAsBCD(const TBcd& value)
{
    rtl::Currency currency;
    // A BCD value that does not fit Currency is reported as a BCD access error.
    if (!BCDToCurr(value, currency))
        AccessError("BCD");
    SetAsCurrency(currency);
}
void TField::SetAsSQLTimeStamp(const TSQLTimeStamp& value)
{
    SetAsDateTime(SQLTimeStampToDateTime(value));
}
void TField::SetAsBytes(const std::vector<std::uint8_t>&)
{
    AccessError("Bytes");
}
void TField::SetAsVariant(const rtl::Variant& value)
{
    // Null and empty variants clear even in the base class; any other value is unsupported unless
    // a subclass overrides this.
    if (value.IsNull() || value.IsEmpty())
        Clear();
    else
        AccessError("Variant");
}

// ---- TStringField ----------------------------------------------------------------

TStringField::TStringField(rtl::TComponent* owner) : TStringField(owner, ftString, 20) {}

TStringField::TStringField(rtl::TComponent* owner, TFieldType type, int size) : TField(owner, type)
{
    // SetSize checks the size with IsValidSize before it is stored.
    SetSize(size);
}

void TStringField::SetFixedChar(bool value)
{
    // Fixed-char switches the type between ftFixedChar and ftString; ReadText then trims trailing
    // blanks.
    SetDataTypeTo(value ? ftFixedChar : ftString);
}

bool TStringField::ReadText(std::string& text) const
{
    StagedBytes bytes(static_cast<std::size_t>(DataSize()));
    if (!GetData(TValueBuffer(bytes.data(), bytes.size())))
        return false;
    const auto* first = reinterpret_cast<const char*>(bytes.data());
    // Text ends at the first NUL or at the buffer's end, whichever comes first.
    text.assign(first, std::find(first, first + bytes.size(), '\0'));
    // Fixed-char values lose trailing spaces; an all-space value becomes empty because
    // find_last_not_of returns npos and npos + 1 wraps to 0.
    if (FixedChar())
        text.erase(text.find_last_not_of(' ') + 1);
    return true;
}

std::string TStringField::GetAsString() const
{
    std::string text;
    // A null value reads as an empty string, the same as an empty one.
    ReadText(text);
    return text;
}

void TStringField::SetAsString(const std::string& value)
{
    StagedBytes bytes(static_cast<std::size_t>(DataSize()));
    // The copy is cut to Size() bytes on a UTF-8 boundary and also to the buffer's size; the rest
    // of the zeroed buffer stays zero. Example: with Size 4, "abcdé" (6 bytes) copies "abcd",
    // since byte 4 is a lead byte.
    const std::size_t length = std::min(Utf8CutLength(value, static_cast<std::size_t>(Size())), bytes.size());
    std::memcpy(bytes.data(), value.data(), length);
    SetData(TConstValueBuffer(bytes.data(), bytes.size()));
}

std::int32_t TStringField::GetAsInteger() const
{
    return rtl::StrToInt(GetAsString());
}
std::int64_t TStringField::GetAsLargeInt() const
{
    return rtl::StrToInt64(GetAsString());
}
double TStringField::GetAsFloat() const
{
    return rtl::StrToFloat(GetAsString());
}
bool TStringField::GetAsBoolean() const
{
    // Only the first character after trimming and upper-casing counts. Example: " yes " becomes
    // "YES" and reads true; "0" raises InvalidBoolValue; empty or null text reads false.
    const std::string text = rtl::UpperCase(rtl::Trim(GetAsString()));
    if (!text.empty() && (text[0] == 'T' || text[0] == 'Y'))
        return true;
    if (text.empty() || text[0] == 'F' || text[0] == 'N')
        return false;
    DatabaseError(rtl::Format(msg::InvalidBoolValue, text, DisplayName()));
}
rtl::TDateTime TStringField::GetAsDateTime() const
{
    return rtl::StrToDateTime(GetAsString());
}
rtl::Variant TStringField::GetAsVariant() const
{
    std::string text;
    // A null value becomes a null variant, unlike GetAsString's empty string.
    return ReadText(text) ? rtl::Variant(std::move(text)) : rtl::Variant::Null();
}

void TStringField::SetAsInteger(std::int32_t value)
{
    SetAsString(rtl::IntToStr(value));
}
void TStringField::SetAsLargeInt(std::int64_t value)
{
    SetAsString(rtl::IntToStr(value));
}
void TStringField::SetAsFloat(double value)
{
    SetAsString(rtl::FloatToStr(value));
}
void TStringField::SetAsBoolean(bool value)
{
    // Booleans are written as the English words "True" and "False".
    SetAsString(value ? "True" : "False");
}
void TStringField::SetAsDateTime(rtl::TDateTime value)
{
    SetAsString(rtl::DateTimeToStr(value));
}
void TStringField::SetAsVariant(const rtl::Variant& value)
{
    if (value.IsNull() || value.IsEmpty())
        Clear();
    else
        SetAsString(value.AsString());
}

// A GUID is held as 38 characters of text.
TGuidField::TGuidField(rtl::TComponent* owner) : TStringField(owner, ftGuid, 38) {}

void TGuidField::SetAsString(const std::string& value)
{
    // An empty string clears the value rather than failing the format check.
    if (value.empty()) {
        Clear();
        return;
    }
    // Only the braced 38-character form is accepted: '{' at index 0, '}' at 37, dashes at 9, 14,
    // 19 and 24, and a hexadecimal digit of either case everywhere else; anything else raises
    // InvalidGuidValue before storing.
    bool valid = value.size() == 38 && value.front() == '{' && value.back() == '}';
    for (std::size_t i = 1; valid && i < 37; ++i) {
        const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        valid = dash ? value[i] == '-' : std::isxdigit(static_cast<unsigned char>(value[i])) != 0;
    }
    if (!valid)
        DatabaseError(rtl::Format(msg::InvalidGuidValue, value));
    TStringField::SetAsString(value);
}

// ---- TWideStringField ------------------------------------------------------------

TWideStringField::TWideStringField(rtl::TComponent* owner) : TField(owner, ftWideString)
{
    // Size counts UTF-16 code units here, not bytes.
    SetSize(20);
}

void TWideStringField::SetFixedChar(bool value)
{
    SetDataTypeTo(value ? ftFixedWideChar : ftWideString);
}

std::u16string TWideStringField::GetAsWideString() const
{
    std::vector<std::uint8_t> bytes;
    // Null reads as an empty string.
    if (!ReadBuffer(bytes))
        return std::u16string();
    std::u16string text;
    // The buffer is decoded as little-endian 16-bit units up to the first zero unit; an odd
    // trailing byte is ignored.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto unit = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
        if (unit == 0)
            break;
        text.push_back(unit);
    }
    return text;
}

std::string TWideStringField::GetAsString() const
{
    return rtl::Utf16ToUtf8(GetAsWideString());
}

rtl::Variant TWideStringField::GetAsVariant() const
{
    // IsNull is a separate record read before the value is read.
    return IsNull() ? rtl::Variant::Null() : rtl::Variant(GetAsWideString());
}

void TWideStringField::SetAsWideString(const std::u16string& value)
{
    // The buffer is zeroed to DataSize; up to Size() units are written low byte first, pulled back
    // by one rather than splitting a surrogate pair. The zero units left after the text end it for
    // GetAsWideString.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(DataSize()), 0);
    const std::size_t length = Utf16CutLength(value, static_cast<std::size_t>(Size()));
    for (std::size_t i = 0; i < length; ++i) {
        bytes[2 * i] = static_cast<std::uint8_t>(value[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(value[i] >> 8);
    }
    SetData(TConstValueBuffer(bytes.data(), bytes.size()));
}

void TWideStringField::SetAsString(const std::string& value)
{
    SetAsWideString(rtl::Utf8ToUtf16(value));
}

void TWideStringField::SetAsVariant(const rtl::Variant& value)
{
    if (value.IsNull() || value.IsEmpty())
        Clear();
    else
        SetAsWideString(value.AsWideString());
}

// ---- Numbers ---------------------------------------------------------------------

TNumericField::TNumericField(rtl::TComponent* owner, TFieldType type) : TField(owner, type)
{
    // Numeric fields are right-justified.
    SetAlignment(taRightJustify);
}

TIntegerField::TIntegerField(rtl::TComponent* owner) : TIntegerField(owner, ftInteger, Int32Min, Int32Max) {}

// typeMin and typeMax are the range of the stored type; CheckRange tests every write against them.
TIntegerField::TIntegerField(rtl::TComponent* owner, TFieldType type, std::int64_t typeMin, std::int64_t typeMax)
    : TNumericField(owner, type), typeMin_(typeMin), typeMax_(typeMax)
{
}

// The base storage is a 32-bit signed integer. Subclasses with other widths override ReadInteger
// and WriteInteger together; Shortint, Byte and AutoInc fields keep this 32-bit storage with their
// own range.
bool TIntegerField::ReadInteger(std::int64_t& value) const
{
    std::int32_t stored = 0;
    if (!ReadScalar(stored))
        return false;
    value = stored;
    return true;
}

void TIntegerField::WriteInteger(std::int64_t value)
{
    // Every setter reaches this through SetAsLargeInt, which runs CheckRange first, so the cast
    // receives only in-range values.
    WriteScalar(static_cast<std::int32_t>(value));
}

void TIntegerField::CheckRange(std::int64_t value) const
{
    // The type range is checked first; the user min/max pair applies only when either bound is
    // non-zero. Example: with min 1 and max 10, 11 fails the second test; 0/0 means no user limit,
    // so a range of exactly 0..0 cannot be set.
    if (value < typeMin_ || value > typeMax_)
        RangeError(static_cast<double>(value), static_cast<double>(typeMin_), static_cast<double>(typeMax_));
    if ((minValue_ != 0 || maxValue_ != 0) && (value < minValue_ || value > maxValue_))
        RangeError(static_cast<double>(value), static_cast<double>(minValue_), static_cast<double>(maxValue_));
}

std::string TIntegerField::GetAsString() const
{
    std::int64_t value = 0;
    // A null value reads as an empty string.
    return ReadInteger(value) ? rtl::IntToStr(value) : std::string();
}

std::int32_t TIntegerField::GetAsInteger() const
{
    std::int64_t value = 0;
    // Null reads as 0. The range check matters for LongWord and Largeint storage: 4000000000 read
    // from a LongWord field raises a range error here.
    ReadInteger(value);
    if (value < Int32Min || value > Int32Max)
        RangeError(static_cast<double>(value), static_cast<double>(Int32Min), static_cast<double>(Int32Max));
    return static_cast<std::int32_t>(value);
}

std::int64_t TIntegerField::GetAsLargeInt() const
{
    std::int64_t value = 0;
    ReadInteger(value);
    return value;
}

double TIntegerField::GetAsFloat() const
{
    return static_cast<double>(GetAsLargeInt());
}

bool TIntegerField::GetAsBoolean() const
{
    return GetAsLargeInt() != 0;
}

rtl::Variant TIntegerField::GetAsVariant() const
{
    std::int64_t value = 0;
    // The variant's integer type follows DataType: 64-bit for Largeint, unsigned 32-bit for
    // LongWord, 16-bit for Smallint, and 32-bit for every other type, Word and Byte included.
    if (!ReadInteger(value))
        return rtl::Variant::Null();
    switch (DataType()) {
    case ftLargeint:
        return rtl::Variant(value);
    case ftLongWord:
        return rtl::Variant(static_cast<std::uint32_t>(value));
    case ftSmallint:
        return rtl::Variant(static_cast<std::int16_t>(value));
    default:
        return rtl::Variant(static_cast<std::int32_t>(value));
    }
}

void TIntegerField::SetAsLargeInt(std::int64_t value)
{
    CheckRange(value);
    WriteInteger(value);
}

void TIntegerField::SetAsInteger(std::int32_t value)
{
    SetAsLargeInt(value);
}

void TIntegerField::SetAsFloat(double value)
{
    // std::round sends halves away from zero (2.5 gives 3, -2.5 gives -3). The negated bound test
    // also fails for NaN, so NaN and values beyond ±9.2e18 raise a range error before the int64
    // conversion; the result then passes through CheckRange.
    const double rounded = std::round(value);
    if (!(rounded >= -9.2e18 && rounded <= 9.2e18))
        RangeError(value, static_cast<double>(typeMin_), static_cast<double>(typeMax_));
    SetAsLargeInt(static_cast<std::int64_t>(rounded));
}

void TIntegerField::SetAsBoolean(bool value)
{
    SetAsLargeInt(value ? 1 : 0);
}

void TIntegerField::SetAsString(const std::string& value)
{
    // An empty string clears; any other text must parse as a 64-bit integer, or StrToInt64's error
    // propagates.
    if (value.empty())
        Clear();
    else
        SetAsLargeInt(rtl::StrToInt64(value));
}

void TIntegerField::SetAsVariant(const rtl::Variant& value)
{
    // AsInt64 converts the variant first; CheckRange then applies through SetAsLargeInt.
    if (value.IsNull() || value.IsEmpty())
        Clear();
    else
        SetAsLargeInt(value.AsInt64());
}

// Smallint values are stored as 16-bit signed integers in the range -32768..32767.
TSmallintField::TSmallintField(rtl::TComponent* owner) : TIntegerField(owner, ftSmallint, -32768, 32767) {}

bool TSmallintField::ReadInteger(std::int64_t& value) const
{
    std::int16_t stored = 0;
    if (!ReadScalar(stored))
        return false;
    value = stored;
    return true;
}

void TSmallintField::WriteInteger(std::int64_t value)
{
    WriteScalar(static_cast<std::int16_t>(value));
}

// Word values are stored as 16-bit unsigned integers in the range 0..65535.
TWordField::TWordField(rtl::TComponent* owner) : TIntegerField(owner, ftWord, 0, 65535) {}

bool TWordField::ReadInteger(std::int64_t& value) const
{
    std::uint16_t stored = 0;
    if (!ReadScalar(stored))
        return false;
    value = stored;
    return true;
}

void TWordField::WriteInteger(std::int64_t value)
{
    WriteScalar(static_cast<std::uint16_t>(value));
}

// Shortint, Byte and AutoInc fields below keep the base 32-bit storage; only their range differs.
TShortintField::TShortintField(rtl::TComponent* owner) : TIntegerField(owner, ftShortint, -128, 127) {}
TByteField::TByteField(rtl::TComponent* owner) : TIntegerField(owner, ftByte, 0, 255) {}
TAutoIncField::TAutoIncField(rtl::TComponent* owner) : TIntegerField(owner, ftAutoInc, Int32Min, Int32Max) {}
// LongWord values are stored as unsigned 32-bit integers; the upper bound 0xFFFFFFFF fits in the
// int64 typeMax_.
TLongWordField::TLongWordField(rtl::TComponent* owner) : TIntegerField(owner, ftLongWord, 0, 0xFFFFFFFFLL) {}

bool TLongWordField::ReadInteger(std::int64_t& value) const
{
    std::uint32_t stored = 0;
    if (!ReadScalar(stored))
        return false;
    value = stored;
    return true;
}

void TLongWordField::WriteInteger(std::int64_t value)
{
    WriteScalar(static_cast<std::uint32_t>(value));
}

// The type range is the full int64 range, so CheckRange's first test never fails for Largeint
// fields.
TLargeintField::TLargeintField(rtl::TComponent* owner)
    : TIntegerField(owner, ftLargeint, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max())
{
}

bool TLargeintField::ReadInteger(std::int64_t& value) const
{
    // The 64-bit value is read and written directly with no widening.
    return ReadScalar(value);
}

void TLargeintField::WriteInteger(std::int64_t value)
{
    WriteScalar(value);
}

// ---- Floats ----------------------------------------------------------------------

TFloatField::TFloatField(rtl::TComponent* owner) : TFloatField(owner, ftFloat) {}
TFloatField::TFloatField(rtl::TComponent* owner, TFieldType type) : TNumericField(owner, type) {}

bool TFloatField::ReadFloat(double& value) const
{
    // Float values are stored as an 8-byte double; TExtendedField overrides both directions.
    return ReadScalar(value);
}

void TFloatField::WriteFloat(double value)
{
    WriteScalar(value);
}

std::string TFloatField::GetAsString() const
{
    double value = 0;
    return ReadFloat(value) ? rtl::FloatToStr(value) : std::string();
}

double TFloatField::GetAsFloat() const
{
    double value = 0;
    // Null reads as 0.
    ReadFloat(value);
    return value;
}

std::int64_t TFloatField::GetAsLargeInt() const
{
    // Rounded and bounded as in TIntegerField::SetAsFloat; NaN fails the test and raises a range
    // error.
    const double value = std::round(GetAsFloat());
    if (!(value >= -9.2e18 && value <= 9.2e18))
        RangeError(value, -9.2e18, 9.2e18);
    return static_cast<std::int64_t>(value);
}

std::int32_t TFloatField::GetAsInteger() const
{
    const std::int64_t value = GetAsLargeInt();
    if (value < Int32Min || value > Int32Max)
        RangeError(static_cast<double>(value), static_cast<double>(Int32Min), static_cast<double>(Int32Max));
    return static_cast<std::int32_t>(value);
}

rtl::Currency TFloatField::GetAsCurrency() const
{
    return rtl::Currency::FromDouble(GetAsFloat());
}

rtl::Variant TFloatField::GetAsVariant() const
{
    double value = 0;
    return ReadFloat(value) ? rtl::Variant(value) : rtl::Variant::Null();
}

void TFloatField::SetAsFloat(double value)
{
    // Same min/max convention as integer fields: the check applies only when either bound is
    // non-zero, and there is no type range.
    if ((minValue_ != 0 || maxValue_ != 0) && (value < minValue_ || value > maxValue_))
        RangeError(value, minValue_, maxValue_);
    WriteFloat(value);
}

void TFloatField::SetAsString(const std::string& value)
{
    if (value.empty())
        Clear();
    else
        SetAsFloat(rtl::StrToFloat(value));
}

void TFloatField::SetAsVariant(const rtl::Variant& value)
{
    if (value.IsNull() || value.IsEmpty())
        Clear();
    else
        SetAsFloat(value.AsDouble());
}

TCurrencyField::TCurrencyField(rtl::TComponent* owner) : TFloatField(owner, ftCurrency)
{
    // The currency flag is set while the storage stays a double.
    SetCurrency(true);
}

rtl::Variant TCurrencyField::GetAsVariant() const
{
    double value = 0;
    // The stored double is returned as a Currency variant rather than a double.
    return ReadFloat(value) ? rtl::Variant(rtl::Currency::FromDouble(value)) : rtl::Variant::Null();
}

TSingleField::TSingleField(rtl::TComponent* owner) : TFloatField(owner, ftSingle)
{
    // Single fields report a precision of 7 digits.
    SetPrecision(7);
}

TExtendedField::TExtendedField(rtl::TComponent* owner) : TFloatField(owner, ftExtended)
{
    // Extended fields report a precision of 19 digits.
    SetPrecision(19);
}

bool TExtendedField::ReadFloat(double& value) const
{
    // The record holds a 10-byte 80-bit extended value that is converted to and from double.
    std::uint8_t bytes[10] = {};
    if (!GetData(TValueBuffer(bytes, sizeof bytes)))
        return false;
    value = Extended80ToDouble(bytes);
    return true;
}

void TExtendedField::WriteFloat(double value)
{
    std::uint8_t bytes[10];
    DoubleToExtended80(value, bytes);
    SetData(TConstValueBuffer(bytes, sizeof bytes));
}

// Converts an IEEE binary64 value into the 80-bit extended layout: bytes 0-7 hold the 64-bit
// significand with its explicit integer bit, little-endian; bytes 8-9 hold the 15-bit exponent
// biased by 16383, with the sign in the top bit.
void DoubleToExtended80(double value, std::uint8_t out[10])
{
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    const bool negative = (bits >> 63) != 0;
    const int exponent = static_cast<int>((bits >> 52) & 0x7FF);
    const std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
    std::uint64_t significand = 0;
    int extExponent = 0;
    // Infinity and NaN keep the all-ones exponent and set the integer bit; a NaN also gets the
    // quiet bit.
    if (exponent == 0x7FF) {
        extExponent = 0x7FFF;
        significand = (std::uint64_t{1} << 63) | (mantissa << 11);
        if (mantissa != 0)
            significand |= std::uint64_t{1} << 62; // quiet NaN
    } else if (exponent != 0) {
        // Example 1.0: exponent 1023 and mantissa 0 give exponent 16383 (0x3FFF) and significand 1
        // << 63, so the bytes are seven 00s, then 80, FF, 3F.
        extExponent = exponent - 1023 + 16383;
        significand = (std::uint64_t{1} << 63) | (mantissa << 11);
    } else if (mantissa != 0) {
        // Subnormal: the value is mantissa × 2^-1074. The highest set bit, top, is shifted to bit
        // 63, and the exponent is chosen so that significand × 2^(E - 16383 - 63) equals the same
        // value, which gives E = top - 1074 + 16383. Zero leaves everything zero apart from the
        // sign.
        int top = 51;
        while ((mantissa >> top) == 0)
            --top;
        significand = mantissa << (63 - top);
        extExponent = top - 1074 + 16383;
    }
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<std::uint8_t>(significand >> (8 * i));
    const auto head = static_cast<std::uint16_t>(extExponent | (negative ? 0x8000 : 0));
    out[8] = static_cast<std::uint8_t>(head & 0xFF);
    out[9] = static_cast<std::uint8_t>(head >> 8);
}

double Extended80ToDouble(const std::uint8_t in[10])
{
    std::uint64_t significand = 0;
    for (int i = 0; i < 8; ++i)
        significand |= std::uint64_t{in[i]} << (8 * i);
    const int head = in[8] | (in[9] << 8);
    const bool negative = (head & 0x8000) != 0;
    const int exponent = head & 0x7FFF;
    double value = 0;
    // For the all-ones exponent, shifting out the explicit integer bit leaves zero only for
    // infinity; any other significand reads as NaN.
    if (exponent == 0x7FFF)
        value = (significand << 1) == 0 ? std::numeric_limits<double>::infinity()
                                        : std::numeric_limits<double>::quiet_NaN();
    else if (significand != 0)
        value = std::ldexp(static_cast<double>(significand), exponent - 16383 - 63);
    // The sign is applied last, so a negative zero survives the round trip.
    return negative ? -value : value;
}

// ---- BCD -----------------------------------------------------------------------------

TBCDField::TBCDField(rtl::TComponent* owner) : TBCDField(owner, ftBCD) {}

TBCDField::TBCDField(rtl::TComponent* owner, TFieldType type) : TNumericField(owner, type)
{
    // The default size is 4; Size() is passed to CurrToBCD together with precision_ on every
    // write.
    SetSize(4);
}

TBcd TBCDField::GetAsBCD() const
{
    TBcd value;
    // A null value gives a default-constructed TBcd.
    ReadScalar(value);
    return value;
}

rtl::Currency TBCDField::GetAsCurrency() const
{
    TBcd stored;
    // Null reads as zero currency; a stored BCD that does not fit Currency raises an access error.
    if (!ReadScalar(stored))
        return rtl::Currency{};
    rtl::Currency value;
    if (!BCDToCurr(stored, value))
        AccessError("Currency");
    return value;
}

std::string TBCDField::GetAsString() const
{
    // IsNull is a separate read, so null gives an empty string rather than "0".
    return IsNull() ? std::string() : rtl::CurrToStr(GetAsCurrency());
}

double TBCDField::GetAsFloat() const
{
    return GetAsCurrency().ToDouble();
}

std::int64_t TBCDField::GetAsLargeInt() const
{
    const std::int64_t scaled = GetAsCurrency().Scaled;
    // Rounds to a whole number by adding 5000 scaled units in the direction of the sign before the
    // division by Currency::Scale, which truncates toward zero.
    const std::int64_t half = scaled < 0 ? -5000 : 5000;
    return (scaled + half) / rtl::Currency::Scale;
}

std::int32_t TBCDField::GetAsInteger() const
{
    const std::int64_t value = GetAsLargeInt();
    if (value < Int32Min || value > Int32Max)
        RangeError(static_cast<double>(value), static_cast<double>(Int32Min), static_cast<double>(Int32Max));
    return static_cast<std::int32_t>(value);
}

rtl::Variant TBCDField::GetAsVariant() const
{
    return IsNull() ? rtl::Variant::Null() : rtl::Variant(GetAsCurrency());
}

void TBCDField::SetAsCurrency(rtl::Currency value)
{
    // The user range applies only when either bound is non-zero. CurrToBCD then fits the value to
    // precision_ and Size(); a value it cannot fit raises InvalidBcdValue and nothing is stored.
    if ((minValue_.Scaled != 0 || maxValue_.Scaled != 0) && (value < minValue_ || value > maxValue_))
        RangeError(value.ToDouble(), minValue_.ToDouble(), maxValue_.ToDouble());
    TBcd bcd;
    if (!CurrToBCD(value, bcd, precision_, Size()))
        DatabaseError(rtl::Format(msg::InvalidBcdValue, rtl::CurrToStr(value)));
    WriteScalar(bcd);
}

void TBCDField::SetAsBCD(const TBcd& value)
{
    rtl::Currency currency;
    // BCD input passes through Currency, so a value Currency cannot hold raises InvalidBcdValue.
    if (!BCDToCurr(value, currency))
        DatabaseError(rtl::Format(msg::InvalidBcdValue, BcdToStr(value)));
    SetAsCurrency(currency);
}

void TBCDField::SetAsFloat(double value)
{
    SetAsCurrency(rtl::Currency::FromDouble(value));
}

void TBCDField::SetAsInteger(std::int32_t value)
{
    // The whole number is widened to int64 before scaling.
    SetAsCurrency(rtl::Currency{std::int64_t{value} * rtl::Currency::Scale});
}

void TBCDField::SetAsLargeInt(std::int64_t value)
{
    // limit keeps value × Scale within int64: anything beyond ±limit raises a range error before
    // the multiplication could overflow.
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / rtl::Currency::Scale;
    if (value > limit || value < -limit)
        RangeError(static_cast<double>(value), static_cast<double>(-limit), static_cast<double>(limit));
    SetAsCurrency(rtl::Currency{value * rtl::Currency::Scale});
}

void TBCDField::SetAsString(const std::string& value)
{
    // Text is parsed as BCD and then goes through SetAsBCD, so the same Currency conversion and
    // CurrToBCD limits apply.
    if (value.empty())
        Clear();
    else
        SetAsBCD(StrToBcd(value));
}

void TBCDField::SetAsVariant(const rtl::Variant& value)
{
    // Text variants are parsed as BCD text; any other variant converts through AsCurrency.
    if (value.IsNull() || value.IsEmpty())
        Clear();
    else if (value.IsText())
        SetAsString(value.AsString());
    else
        SetAsCurrency(value.AsCurrency());
}

TFMTBCDField::TFMTBCDField(rtl::TComponent* owner) : TBCDField(owner, ftFMTBcd) {}

// Unlike TBCDField, the TBcd is stored as given, with no Currency conversion, user range or
// precision check.
void TFMTBCDField::SetAsBCD(const TBcd& value)
{
    BcdToStr(value); // rejects malformed values before they are stored
    WriteScalar(value);
}

void TFMTBCDField::SetAsString(const std::string& value)
{
    if (value.empty())
        Clear();
    else
        SetAsBCD(StrToBcd(value));
}

void TFMTBCDField::SetAsFloat(double value)
{
    // Doubles convert straight to BCD without passing through Currency.
    SetAsBCD(DoubleToBcd(value));
}

double TFMTBCDField::GetAsFloat() const
{
    // Null reads as 0.0.
    return IsNull() ? 0.0 : BcdToDouble(GetAsBCD());
}

std::string TFMTBCDField::GetAsString() const
{
    return IsNull() ? std::string() : BcdToStr(GetAsBCD());
}

rtl::Variant TFMTBCDField::GetAsVariant() const
{
    if (IsNull())
        return rtl::Variant::Null();
    const TBcd value = GetAsBCD();
    rtl::Currency currency;
    // The variant is Currency when the value has at most 4 decimal places and converts; otherwise
    // it is the BCD text, which keeps every digit.
    if (value.Places() <= 4 && BCDToCurr(value, currency))
        return rtl::Variant(currency);
    return rtl::Variant(BcdToStr(value));
}

// ---- Booleans ------------------------------------------------------------------------

TBooleanField::TBooleanField(rtl::TComponent* owner) : TField(owner, ftBoolean) {}

void TBooleanField::SetDisplayValues(const std::string& values)
{
    displayValues_ = values;
    // Empty input restores "True" and "False".
    if (values.empty()) {
        trueText_ = "True";
        falseText_ = "False";
        return;
    }
    // Only the first semicolon splits. Example: "Yes;No" gives "Yes" and "No"; "A;B;C" gives "A"
    // and "B;C"; "On" alone leaves the false text empty, so false values display as empty and no
    // text parses to false.
    const auto separator = values.find(';');
    trueText_ = values.substr(0, separator);
    falseText_ = separator == std::string::npos ? std::string() : values.substr(separator + 1);
}

bool TBooleanField::GetAsBoolean() const
{
    // Stored as a 16-bit integer; any non-zero value is true, and null reads false.
    std::int16_t value = 0;
    ReadScalar(value);
    return value != 0;
}

std::string TBooleanField::GetAsString() const
{
    std::int16_t value = 0;
    if (!ReadScalar(value))
        return std::string();
    // Null gives an empty string; otherwise the configured display text.
    return value != 0 ? trueText_ : falseText_;
}

std::int32_t TBooleanField::GetAsInteger() const
{
    return GetAsBoolean() ? 1 : 0;
}

rtl::Variant TBooleanField::GetAsVariant() const
{
    return IsNull() ? rtl::Variant::Null() : rtl::Variant(GetAsBoolean());
}

void TBooleanField::SetAsBoolean(bool value)
{
    // Writes 1 for true and 0 for false.
    WriteScalar(static_cast<std::int16_t>(value ? 1 : 0));
}

void TBooleanField::SetAsString(const std::string& value)
{
    if (value.empty()) {
        Clear();
        return;
    }
    // Exact mode compares the whole display text case-insensitively; prefix mode accepts input
    // that is a leading part of the display text. An empty display text never matches.
    const auto matches = [&](const std::string& text, bool prefix) {
        if (text.empty())
            return false;
        return prefix ? value.size() <= text.size() && rtl::SameText(text.substr(0, value.size()), value)
                      : rtl::SameText(text, value);
    };
    // The exact pass covers both texts before any prefix pass, and true is tried before false in
    // each. Example with "Yes;No": "y" matches "Yes" by prefix, "NO" matches exactly, and "Yess"
    // fails both passes and raises InvalidBoolValue.
    for (const bool prefix : {false, true}) {
        if (matches(trueText_, prefix)) {
            SetAsBoolean(true);
            return;
        }
        if (matches(falseText_, prefix)) {
            SetAsBoolean(false);
            return;
        }
    }
    DatabaseError(rtl::Format(msg::InvalidBoolValue, value, DisplayName()));
}

void TBooleanField::SetAsVariant(const rtl::Variant& value)
{
    if (value.IsNull() || value.IsEmpty())
        Clear();
    else if (value.IsText())
        SetAsString(value.AsString());
    else
        SetAsBoolean(value.AsBoolean());
}

// ---- Dates and times ---------------------------------------------------------------------

TDateTimeField::TDateTimeField(rtl::TComponent* owner) : TDateTimeField(owner, ftDateTime) {}
TDateTimeField::TDateTimeField(rtl::TComponent* owner, TFieldType type) : TField(owner, type) {}

bool TDateTimeField::ReadDateTime(rtl::TDateTime& value) const
{
    // Stored as a double count of milliseconds from TimeStampToMSecs; it is rounded to a whole
    // millisecond with llround before converting back.
    double msecs = 0;
    if (!ReadScalar(msecs))
        return false;
    value = rtl::TimeStampToDateTime(rtl::MSecsToTimeStamp(std::llround(msecs)));
    return true;
}

void TDateTimeField::WriteDateTime(rtl::TDateTime value)
{
    WriteScalar(static_cast<double>(rtl::TimeStampToMSecs(rtl::DateTimeToTimeStamp(value))));
}

std::string TDateTimeField::FormatValue(rtl::TDateTime value) const
{
    // An empty display format uses DateTimeToStr; otherwise FormatDateTime with the default format
    // settings.
    return displayFormat_.empty() ? rtl::DateTimeToStr(value)
                                  : rtl::FormatDateTime(displayFormat_, value, rtl::DefaultFormatSettings());
}

rtl::TDateTime TDateTimeField::ParseText(const std::string& text) const
{
    // Virtual, so date and time fields parse only their own part.
    return rtl::StrToDateTime(text);
}

rtl::TDateTime TDateTimeField::GetAsDateTime() const
{
    rtl::TDateTime value = 0;
    // Null reads as 0.
    ReadDateTime(value);
    return value;
}

std::string TDateTimeField::GetAsString() const
{
    rtl::TDateTime value = 0;
    return ReadDateTime(value) ? FormatValue(value) : std::string();
}

std::string TDateTimeField::DisplayText() const
{
    // Display text is the same formatted text as AsString.
    return GetAsString();
}

TSQLTimeStamp TDateTimeField::GetAsSQLTimeStamp() const
{
    return DateTimeToSQLTimeStamp(GetAsDateTime());
}

rtl::Variant TDateTimeField::GetAsVariant() const
{
    rtl::TDateTime value = 0;
    return ReadDateTime(value) ? rtl::Variant::FromDateTime(value) : rtl::Variant::Null();
}

void TDateTimeField::SetAsDateTime(rtl::TDateTime value)
{
    WriteDateTime(value);
}

void TDateTimeField::SetAsString(const std::string& value)
{
    if (value.empty())
        Clear();
    else
        SetAsDateTime(ParseText(value));
}

void TDateTimeField::SetAsSQLTimeStamp(const TSQLTimeStamp& value)
{
    SetAsDateTime(SQLTimeStampToDateTime(value));
}

void TDateTimeField::SetAsVariant(const rtl::Variant& value)
{
    if (value.IsNull() || value.IsEmpty())
        Clear();
    else if (value.IsText())
        SetAsString(value.AsString());
    else
        SetAsDateTime(value.AsDateTime());
}

TDateField::TDateField(rtl::TComponent* owner) : TDateTimeField(owner, ftDate) {}

bool TDateField::ReadDateTime(rtl::TDateTime& value) const
{
    // Date fields store only the 32-bit day number; reading builds a time stamp with time part 0,
    // so the result is midnight of that day.
    std::int32_t days = 0;
    if (!ReadScalar(days))
        return false;
    value = rtl::TimeStampToDateTime(rtl::TTimeStamp{0, days});
    return true;
}

void TDateField::WriteDateTime(rtl::TDateTime value)
{
    // Only the Date part is written; the time of day is dropped.
    WriteScalar(rtl::DateTimeToTimeStamp(value).Date);
}

std::string TDateField::FormatValue(rtl::TDateTime value) const
{
    // With no display format, dates use DateToStr with the default settings.
    return DisplayFormat().empty() ? rtl::DateToStr(value, rtl::DefaultFormatSettings())
                                   : rtl::FormatDateTime(DisplayFormat(), value, rtl::DefaultFormatSettings());
}

rtl::TDateTime TDateField::ParseText(const std::string& text) const
{
    return rtl::StrToDate(text);
}

TTimeField::TTimeField(rtl::TComponent* owner) : TDateTimeField(owner, ftTime) {}

bool TTimeField::ReadDateTime(rtl::TDateTime& value) const
{
    // Time fields store 32-bit milliseconds of the day; reading pairs them with the DateDelta day,
    // so the result carries that base date.
    std::int32_t msecs = 0;
    if (!ReadScalar(msecs))
        return false;
    value = rtl::TimeStampToDateTime(rtl::TTimeStamp{msecs, rtl::DateDelta});
    return true;
}

void TTimeField::WriteDateTime(rtl::TDateTime value)
{
    // Only the Time part is written; the date is dropped.
    WriteScalar(rtl::DateTimeToTimeStamp(value).Time);
}

std::string TTimeField::FormatValue(rtl::TDateTime value) const
{
    return DisplayFormat().empty() ? rtl::TimeToStr(value, rtl::DefaultFormatSettings())
                                   : rtl::FormatDateTime(DisplayFormat(), value, rtl::DefaultFormatSettings());
}

rtl::TDateTime TTimeField::ParseText(const std::string& text) const
{
    return rtl::StrToTime(text);
}

TSQLTimeStampField::TSQLTimeStampField(rtl::TComponent* owner) : TField(owner, ftTimeStamp) {}

TSQLTimeStamp TSQLTimeStampField::GetAsSQLTimeStamp() const
{
    // The whole struct is stored; null gives a default-constructed TSQLTimeStamp.
    TSQLTimeStamp value;
    ReadScalar(value);
    return value;
}

rtl::TDateTime TSQLTimeStampField::GetAsDateTime() const
{
    return SQLTimeStampToDateTime(GetAsSQLTimeStamp());
}

std::string TSQLTimeStampField::GetAsString() const
{
    // Null gives an empty string; otherwise DateTimeToStr of the converted value, with no display
    // format.
    return IsNull() ? std::string() : rtl::DateTimeToStr(GetAsDateTime());
}

rtl::Variant TSQLTimeStampField::GetAsVariant() const
{
    return IsNull() ? rtl::Variant::Null() : rtl::Variant::FromDateTime(GetAsDateTime());
}

void TSQLTimeStampField::SetAsSQLTimeStamp(const TSQLTimeStamp& value)
{
    SQLTimeStampToDateTime(value); // rejects impossible stamps before they are stored
    WriteScalar(value);
}

void TSQLTimeStampField::SetAsDateTime(rtl::TDateTime value)
{
    // Date-time input is stored as a converted SQL time stamp, without the check SetAsSQLTimeStamp
    // makes.
    WriteScalar(DateTimeToSQLTimeStamp(value));
}

void TSQLTimeStampField::SetAsString(const std::string& value)
{
    if (value.empty())
        Clear();
    else
        SetAsDateTime(rtl::StrToDateTime(value));
}

void TSQLTimeStampField::SetAsVariant(const rtl::Variant& value)
{
    if (value.IsNull() || value.IsEmpty())
        Clear();
    else
        SetAsSQLTimeStamp(VarToSQLTimeStamp(value));
}

// ---- Bytes ---------------------------------------------------------------------------------

TBytesField::TBytesField(rtl::TComponent* owner) : TBytesField(owner, ftBytes) {}

TBytesField::TBytesField(rtl::TComponent* owner, TFieldType type) : TField(owner, type)
{
    // The default size is 16 bytes.
    SetSize(16);
}

std::vector<std::uint8_t> TBytesField::GetAsBytes() const
{
    std::vector<std::uint8_t> bytes;
    // The whole DataSize buffer is returned, zero padding included, so a shorter value written
    // earlier comes back padded; null gives an empty vector.
    if (!ReadBuffer(bytes))
        bytes.clear();
    return bytes;
}

void TBytesField::SetAsBytes(const std::vector<std::uint8_t>& value)
{
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(DataSize()), 0);
    // At most Size() bytes are copied; the rest of the buffer stays zero.
    std::copy_n(value.begin(), std::min(value.size(), static_cast<std::size_t>(Size())), bytes.begin());
    SetData(TConstValueBuffer(bytes.data(), bytes.size()));
}

std::string TBytesField::GetAsString() const
{
    const std::vector<std::uint8_t> bytes = GetAsBytes();
    // Bytes map one-to-one to characters, with no encoding.
    return std::string(bytes.begin(), bytes.end());
}

void TBytesField::SetAsString(const std::string& value)
{
    // An empty string clears the value rather than writing zero bytes.
    if (value.empty())
        Clear();
    else
        SetAsBytes(std::vector<std::uint8_t>(value.begin(), value.end()));
}

rtl::Variant TBytesField::GetAsVariant() const
{
    // The variant is an array of bytes indexed from 0.
    return IsNull() ? rtl::Variant::Null() : BytesToVariant(GetAsBytes());
}

void TBytesField::SetAsVariant(const rtl::Variant& value)
{
    if (value.IsNull() || value.IsEmpty())
        Clear();
    else
        SetAsBytes(VariantToBytes(value));
}

TVarBytesField::TVarBytesField(rtl::TComponent* owner) : TBytesField(owner, ftVarBytes) {}

std::vector<std::uint8_t> TVarBytesField::GetAsBytes() const
{
    std::vector<std::uint8_t> bytes;
    if (!ReadBuffer(bytes))
        return {};
    // Layout: a 2-byte little-endian length, then the data, with the length capped by Size() on
    // read. Example: {AA, BB} is written as 02 00 AA BB followed by zeros and read back as those
    // two bytes.
    const std::size_t length = std::min<std::size_t>(bytes[0] | (bytes[1] << 8), static_cast<std::size_t>(Size()));
    return std::vector<std::uint8_t>(bytes.begin() + 2, bytes.begin() + 2 + static_cast<std::ptrdiff_t>(length));
}

void TVarBytesField::SetAsBytes(const std::vector<std::uint8_t>& value)
{
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(DataSize()), 0);
    // Longer values are truncated to Size() bytes and the prefix records the truncated length.
    const std::size_t length = std::min(value.size(), static_cast<std::size_t>(Size()));
    bytes[0] = static_cast<std::uint8_t>(length & 0xFF);
    bytes[1] = static_cast<std::uint8_t>(length >> 8);
    std::copy_n(value.begin(), length, bytes.begin() + 2);
    SetData(TConstValueBuffer(bytes.data(), bytes.size()));
}

// ---- Blobs -----------------------------------------------------------------------------------

TBlobField::TBlobField(rtl::TComponent* owner) : TBlobField(owner, ftBlob) {}
TBlobField::TBlobField(rtl::TComponent* owner, TFieldType type) : TField(owner, type) {}

void TBlobField::SetBlobType(TBlobType type)
{
    // Types outside IsBlobType raise InvalidBlobType before the data type changes.
    if (!IsBlobType(type))
        DatabaseError(rtl::Format(msg::InvalidBlobType, DisplayName(), FieldTypeName(type)));
    SetDataTypeTo(type);
}

void TBlobField::Clear()
{
    if (DataSet() == nullptr)
        DatabaseError(rtl::Format(msg::NoDataSet, DisplayName()));
    // Clearing opens a write stream and destroys it at once without writing anything; SetAsBytes
    // depends on this to tell an empty value from a cleared one.
    DataSet()->CreateBlobStream(this, bmWrite).reset();
}

std::vector<std::uint8_t> TBlobField::GetAsBytes() const
{
    if (DataSet() == nullptr)
        DatabaseError(rtl::Format(msg::NoDataSet, DisplayName()));
    // The const_cast is needed because CreateBlobStream takes a non-const field. The vector is
    // sized to the stream and the whole stream is read from its start; an empty stream skips
    // ReadBuffer.
    const std::unique_ptr<rtl::TStream> stream = DataSet()->CreateBlobStream(const_cast<TBlobField*>(this), bmRead);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stream->Size()));
    stream->Seek(0, rtl::TSeekOrigin::soBeginning);
    if (!bytes.empty())
        stream->ReadBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    return bytes;
}

void TBlobField::SetAsBytes(const std::vector<std::uint8_t>& value)
{
    if (DataSet() == nullptr)
        DatabaseError(rtl::Format(msg::NoDataSet, DisplayName()));
    const std::unique_ptr<rtl::TStream> stream = DataSet()->CreateBlobStream(this, bmWrite);
    // An empty value is written too: a dataset that keeps empty apart from
    // null tells it from Clear, which releases the stream unwritten.
    if (value.empty())
        stream->Write(value.data(), 0);
    else
        stream->WriteBuffer(value.data(), static_cast<std::int64_t>(value.size()));
}

std::string TBlobField::GetAsString() const
{
    const std::vector<std::uint8_t> bytes = GetAsBytes();
    return std::string(bytes.begin(), bytes.end());
}

void TBlobField::SetAsString(const std::string& value)
{
    // An empty string writes an empty blob through SetAsBytes, not Clear.
    SetAsBytes(std::vector<std::uint8_t>(value.begin(), value.end()));
}

rtl::Variant TBlobField::GetAsVariant() const
{
    // The variant is an array of bytes indexed from 0.
    return IsNull() ? rtl::Variant::Null() : BytesToVariant(GetAsBytes());
}

void TBlobField::SetAsVariant(const rtl::Variant& value)
{
    if (value.IsNull() || value.IsEmpty())
        Clear();
    else
        SetAsBytes(VariantToBytes(value));
}

void TBlobField::LoadFromStream(rtl::TStream& stream)
{
    // The whole source stream is read from its beginning, wherever its position was, and replaces
    // the blob.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stream.Size()));
    stream.Seek(0, rtl::TSeekOrigin::soBeginning);
    if (!bytes.empty())
        stream.ReadBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    SetAsBytes(bytes);
}

void TBlobField::SaveToStream(rtl::TStream& stream) const
{
    const std::vector<std::uint8_t> bytes = GetAsBytes();
    // Writes at the target's current position, without rewinding or truncating it; an empty blob
    // writes nothing.
    if (!bytes.empty())
        stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

TMemoField::TMemoField(rtl::TComponent* owner) : TBlobField(owner, ftMemo) {}

rtl::Variant TMemoField::GetAsVariant() const
{
    // Memo values become string variants rather than byte arrays.
    return IsNull() ? rtl::Variant::Null() : rtl::Variant(GetAsString());
}

TWideMemoField::TWideMemoField(rtl::TComponent* owner) : TBlobField(owner, ftWideMemo) {}

std::u16string TWideMemoField::GetAsWideString() const
{
    // Byte pairs decode as little-endian units; an odd final byte is dropped, and unlike
    // TWideStringField there is no stop at a zero unit.
    const std::vector<std::uint8_t> bytes = GetAsBytes();
    std::u16string text;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        text.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
    return text;
}

std::string TWideMemoField::GetAsString() const
{
    return rtl::Utf16ToUtf8(GetAsWideString());
}

rtl::Variant TWideMemoField::GetAsVariant() const
{
    return IsNull() ? rtl::Variant::Null() : rtl::Variant(GetAsWideString());
}

void TWideMemoField::SetAsWideString(const std::u16string& value)
{
    std::vector<std::uint8_t> bytes;
    // Two bytes per unit, low byte first, with no terminator.
    bytes.reserve(value.size() * 2);
    for (const char16_t unit : value) {
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    SetAsBytes(bytes);
}

void TWideMemoField::SetAsString(const std::string& value)
{
    SetAsWideString(rtl::Utf8ToUtf16(value));
}

void TWideMemoField::SetAsVariant(const rtl::Variant& value)
{
    if (value.IsNull() || value.IsEmpty())
        Clear();
    else
        SetAsWideString(value.AsWideString());
}

// Graphic fields store their data as an ordinary blob of type ftGraphic.
TGraphicField::TGraphicField(rtl::TComponent* owner) : TBlobField(owner, ftGraphic) {}

// ---- Object fields -------------------------------------------------------------------------

TObjectField::TObjectField(rtl::TComponent* owner, TFieldType type) : TField(owner, type), children_(nullptr) {}

TField* TObjectField::AddChild(std::unique_ptr<TField> child)
{
    // The child's parent and dataset are set directly, the dataset as it is at the time of the
    // call. children_ holds the raw pointer used for iteration while owned_ keeps ownership, so
    // the returned pointer lives as long as this object field.
    child->parentField_ = this;
    child->dataset_ = DataSet();
    children_.Add(child.get());
    owned_.push_back(std::move(child));
    return owned_.back().get();
}

bool TObjectField::IsNull() const
{
    // all_of is true on an empty list, so an object field with no children counts as null.
    return std::all_of(children_.begin(), children_.end(), [](const TField* child) { return child->IsNull(); });
}

void TObjectField::Clear()
{
    // Each child's own Clear runs, so blob children release their streams and nested object fields
    // recurse.
    for (TField* child : children_)
        child->Clear();
}

rtl::Variant TObjectField::GetAsVariant() const
{
    if (IsNull())
        return rtl::Variant::Null();
    // An array indexed from 0, holding each child's variant in child order.
    rtl::Variant values = rtl::Variant::CreateArray(0, children_.Count() - 1);
    for (int i = 0; i < children_.Count(); ++i)
        values[i] = children_.Fields(i)->AsVariant();
    return values;
}

void TObjectField::SetAsVariant(const rtl::Variant& value)
{
    if (value.IsNull() || value.IsEmpty()) {
        Clear();
        return;
    }
    // Element i goes to child i, counted from the array's low bound; the array must have at least
    // as many elements as there are children.
    for (int i = 0; i < children_.Count(); ++i)
        children_.Fields(i)->SetAsVariant(value[value.ArrayLowBound() + i]);
}

std::string TObjectField::GetAsString() const
{
    // Child texts are joined in order. Example: children holding "Main St" and 12 give "(Main St,
    // 12)"; a field with no children gives "()".
    std::string text = "(";
    for (int i = 0; i < children_.Count(); ++i) {
        if (i > 0)
            text += ", ";
        text += children_.Fields(i)->AsString();
    }
    return text + ")";
}

TADTField::TADTField(rtl::TComponent* owner) : TObjectField(owner, ftADT) {}
TArrayField::TArrayField(rtl::TComponent* owner) : TObjectField(owner, ftArray) {}

// ---- Factory -------------------------------------------------------------------------------

std::unique_ptr<TField> CreateFieldForType(TFieldType type)
{
    // Returns nullptr for any type not listed, so callers must check. Fixed-width text types are
    // built as the normal string classes and then switched with SetFixedChar; several blob kinds
    // share TBlobField or TMemoField, with their type set after construction.
    switch (type) {
    case ftString:
        return std::make_unique<TStringField>();
    case ftFixedChar: {
        auto field = std::make_unique<TStringField>();
        field->SetFixedChar(true);
        return field;
    }
    case ftGuid:
        return std::make_unique<TGuidField>();
    case ftOraInterval:
        return std::make_unique<TIntervalField>();
    case ftWideString:
        return std::make_unique<TWideStringField>();
    case ftFixedWideChar: {
        auto field = std::make_unique<TWideStringField>();
        field->SetFixedChar(true);
        return field;
    }
    case ftSmallint:
        return std::make_unique<TSmallintField>();
    case ftInteger:
        return std::make_unique<TIntegerField>();
    case ftWord:
        return std::make_unique<TWordField>();
    case ftBoolean:
        return std::make_unique<TBooleanField>();
    case ftFloat:
        return std::make_unique<TFloatField>();
    case ftCurrency:
        return std::make_unique<TCurrencyField>();
    case ftBCD:
        return std::make_unique<TBCDField>();
    case ftFMTBcd:
        return std::make_unique<TFMTBCDField>();
    case ftDate:
        return std::make_unique<TDateField>();
    case ftTime:
        return std::make_unique<TTimeField>();
    case ftDateTime:
        return std::make_unique<TDateTimeField>();
    case ftTimeStamp:
        return std::make_unique<TSQLTimeStampField>();
    case ftOraTimeStamp:
        return std::make_unique<TOraTimeStampField>();
    case ftBytes:
        return std::make_unique<TBytesField>();
    case ftVarBytes:
        return std::make_unique<TVarBytesField>();
    case ftAutoInc:
        return std::make_unique<TAutoIncField>();
    case ftLargeint:
        return std::make_unique<TLargeintField>();
    case ftLongWord:
        return std::make_unique<TLongWordField>();
    case ftShortint:
        return std::make_unique<TShortintField>();
    case ftByte:
        return std::make_unique<TByteField>();
    case ftExtended:
        return std::make_unique<TExtendedField>();
    case ftSingle:
        return std::make_unique<TSingleField>();
    case ftBlob:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob:
        return BlobOfType<TBlobField>(type);
    case ftMemo:
    case ftFmtMemo:
    case ftOraClob:
        return BlobOfType<TMemoField>(type);
    case ftWideMemo:
        return std::make_unique<TWideMemoField>();
    case ftGraphic:
        return std::make_unique<TGraphicField>();
    case ftADT:
        return std::make_unique<TADTField>();
    case ftArray:
        return std::make_unique<TArrayField>();
    default:
        return nullptr;
    }
}

// ---- TFields -------------------------------------------------------------------------------

TField* TFields::Fields(int index) const
{
    // An index outside the list raises FieldIndexError naming the dataset.
    if (index < 0 || index >= Count())
        DatabaseError(msg::FieldIndexError, dataset_);
    return fields_[static_cast<std::size_t>(index)];
}

int TFields::IndexOf(const TField* field) const
{
    // Matches by pointer identity.
    const auto it = std::find(fields_.begin(), fields_.end(), field);
    return it == fields_.end() ? -1 : static_cast<int>(it - fields_.begin());
}

TField* TFields::FindField(const std::string& name) const
{
    // SameText compares case-insensitively; the first match in list order wins.
    for (TField* field : fields_)
        if (rtl::SameText(field->FieldName(), name))
            return field;
    return nullptr;
}

TField* TFields::FieldByName(const std::string& name) const
{
    TField* field = FindField(name);
    // Unlike FindField, a missing name raises FieldNotFound.
    if (field == nullptr)
        DatabaseError(rtl::Format(msg::FieldNotFound, name), dataset_);
    return field;
}

TField* TFields::FieldByNumber(int fieldNo) const
{
    // Matches on FieldNo and returns nullptr when none matches, unlike FieldByName.
    for (TField* field : fields_)
        if (field->FieldNo() == fieldNo)
            return field;
    return nullptr;
}

void TFields::Add(TField* field)
{
    // No duplicate check; the list does not own the field.
    fields_.push_back(field);
}

void TFields::Remove(TField* field)
{
    // Removes every occurrence; a field not in the list is ignored.
    fields_.erase(std::remove(fields_.begin(), fields_.end(), field), fields_.end());
}

void TFields::Move(int from, int to)
{
    // Out-of-range or equal indices are ignored. Example: [A, B, C] with Move(0, 2) erases A to
    // give [B, C], then inserts at 2 for [B, C, A]; `to` indexes the list after the removal.
    if (from < 0 || from >= Count() || to < 0 || to >= Count() || from == to)
        return;
    TField* field = fields_[static_cast<std::size_t>(from)];
    fields_.erase(fields_.begin() + from);
    fields_.insert(fields_.begin() + to, field);
}

} // namespace lark::db
