#pragma once
// Field objects: typed access to one value of the active record of a dataset.
//
// A TField never stores a value of its own. Reading asks its dataset for the
// value bytes (TDataSet::GetFieldData), writing hands bytes to it
// (TDataSet::SetFieldData); the dataset decides which record image the access
// addresses. Each typed descendant converts between its value and that
// record-buffer form (little-endian where a width is given):
//
//   class                 types                          form                               DataSize
//   TStringField          ftString ftFixedChar ftGuid    UTF-8 bytes, zero-terminated       Size + 1
//                         ftOraInterval
//   TWideStringField      ftWideString ftFixedWideChar   UTF-16 units, zero-terminated      2*Size + 4
//   TSmallintField        ftSmallint                     int16                              2
//   TWordField            ftWord                         uint16                             2
//   TBooleanField         ftBoolean                      int16, 0 false, other true         2
//   TIntegerField         ftInteger                      int32                              4
//   TAutoIncField         ftAutoInc                      int32                              4
//   TShortintField        ftShortint                     int32 (-128..127)                  4
//   TByteField            ftByte                         int32 (0..255)                     4
//   TLongWordField        ftLongWord                     uint32                             4
//   TLargeintField        ftLargeint                     int64                              8
//   TFloatField           ftFloat                        double                             8
//   TCurrencyField        ftCurrency                     double                             8
//   TSingleField          ftSingle                       double                             8
//   TExtendedField        ftExtended                     80-bit x87 extended                10
//   TDateField            ftDate                         int32 days, 0001-01-01 is day 1    4
//   TTimeField            ftTime                         int32 milliseconds of the day      4
//   TDateTimeField        ftDateTime                     double: days*86400000 + ms         8
//   TBCDField             ftBCD                          TBcd (Bcd.h)                       34
//   TFMTBCDField          ftFMTBcd                       TBcd                               34
//   TSQLTimeStampField    ftTimeStamp ftOraTimeStamp     TSQLTimeStamp (Bcd.h)              16
//   TBytesField           ftBytes                        Size bytes                         Size
//   TVarBytesField        ftVarBytes                     uint16 length, then the bytes      Size + 2
//   TBlobField and kin    blob types                     through CreateBlobStream only      0
//   TADTField             ftADT                          none; child fields hold values      0
//   TArrayField           ftArray                        none; Size element fields           0
//
// Text is UTF-8; Size counts bytes for ftString and UTF-16 units for wide
// text, and values longer than Size are cut without splitting a character.
// A field's contract with its dataset: FieldNo >= 1 for fields with a
// definition (data and internal calculated fields), 0 for calculated and
// lookup fields, whose slots lie in the dataset's calculated area at Offset.
// Not thread-safe.

#include "platform/db/Bcd.h"
#include "platform/db/DBTypes.h"
#include "platform/rtl/Component.h"
#include "platform/rtl/Types.h"
#include "platform/rtl/Variant.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lark::rtl {
class TStream;
}

namespace lark::db {

class TDataSet;
class TField;

using TFieldNotifyEvent = std::function<void(TField&)>;

enum TAlignment : std::uint8_t { taLeftJustify, taRightJustify, taCenter };
enum TProviderFlag : std::uint8_t { pfInUpdate, pfInWhere, pfInKey, pfHidden };
using TProviderFlags = rtl::TSet<TProviderFlag>;

class TField : public rtl::TComponent {
public:
    explicit TField(rtl::TComponent* owner = nullptr);
    ~TField() override;
    std::string ClassName() const override { return "TField"; }

    // ---- Identity and binding --------------------------------------------
    TDataSet* DataSet() const { return dataset_; }
    // Moves the field to `dataset`'s fields (nullptr: to none). Both datasets
    // must be closed.
    void SetDataSet(TDataSet* dataset);
    const std::string& FieldName() const { return fieldName_; }
    void SetFieldName(const std::string& name);
    // The qualified name: an ADT field's children are "Parent.Child" (their
    // own name under an unnamed parent); array elements are named
    // "Parent[i]" already.
    std::string FullName() const;
    // The object field (ADT or array) this field belongs to; nullptr for a
    // top-level field.
    TField* ParentField() const { return parentField_; }
    int FieldNo() const { return fieldNo_; }
    TFieldKind FieldKind() const { return fieldKind_; }
    void SetFieldKind(TFieldKind kind);
    bool Calculated() const { return fieldKind_ == fkCalculated; }
    bool Lookup() const { return fieldKind_ == fkLookup; }
    TFieldType DataType() const { return dataType_; }
    int Size() const { return size_; }
    void SetSize(int size); // EDatabaseError "Invalid field size" for a size the type cannot take
    // Bytes of the record-buffer form (table above).
    virtual int DataSize() const { return 0; }
    // Offset of the field's slot in the dataset's calculated area.
    int Offset() const { return offset_; }
    int Index() const; // position in the dataset's fields; -1 without a dataset
    void SetIndex(int index);
    TFieldLifeCycle LifeCycle() const { return lifeCycle_; }
    void SetLifeCycle(TFieldLifeCycle lifeCycle) { lifeCycle_ = lifeCycle; }
    virtual bool IsBlob() const { return false; }

    // ---- Settings ----------------------------------------------------------
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool value) { readOnly_ = value; }
    bool Required() const { return required_; }
    void SetRequired(bool value) { required_ = value; }
    bool Visible() const { return visible_; }
    void SetVisible(bool value);
    // DisplayLabel when set, else the field name.
    std::string DisplayName() const { return displayLabel_.empty() ? fieldName_ : displayLabel_; }
    std::string DisplayLabel() const { return DisplayName(); }
    void SetDisplayLabel(const std::string& label);
    int DisplayWidth() const;
    void SetDisplayWidth(int width);
    const std::string& DefaultExpression() const { return defaultExpression_; }
    void SetDefaultExpression(const std::string& text) { defaultExpression_ = text; }
    const std::string& EditMask() const { return editMask_; }
    void SetEditMask(const std::string& mask) { editMask_ = mask; }
    TAlignment Alignment() const { return alignment_; }
    void SetAlignment(TAlignment alignment) { alignment_ = alignment; }
    TProviderFlags ProviderFlags() const { return providerFlags_; }
    void SetProviderFlags(TProviderFlags flags) { providerFlags_ = flags; }
    bool Transliterate() const { return transliterate_; }
    void SetTransliterate(bool value) { transliterate_ = value; }

    // Lookup fields: the value of LookupResultField in the record of
    // LookupDataSet whose LookupKeyFields equal this dataset's KeyFields.
    const std::string& KeyFields() const { return keyFields_; }
    void SetKeyFields(const std::string& names) { keyFields_ = names; }
    TDataSet* LookupDataSet() const { return lookupDataSet_; }
    // The field hears when that dataset is destroyed and forgets it.
    void SetLookupDataSet(TDataSet* dataset);
    const std::string& LookupKeyFields() const { return lookupKeyFields_; }
    void SetLookupKeyFields(const std::string& names) { lookupKeyFields_ = names; }
    const std::string& LookupResultField() const { return lookupResultField_; }
    void SetLookupResultField(const std::string& name) { lookupResultField_ = name; }
    bool LookupCache() const { return lookupCache_; }
    void SetLookupCache(bool value) { lookupCache_ = value; }

    // Writable through data-aware controls: not read-only, a dataset that can
    // modify, and not a calculated or lookup field.
    bool CanModify() const;

    // ---- Values ------------------------------------------------------------
    virtual bool IsNull() const;
    virtual void Clear();
    std::string AsString() const { return GetAsString(); }
    virtual void SetAsString(const std::string& value);
    std::u16string AsWideString() const { return GetAsWideString(); }
    virtual void SetAsWideString(const std::u16string& value);
    std::int32_t AsInteger() const { return GetAsInteger(); }
    virtual void SetAsInteger(std::int32_t value);
    std::int64_t AsLargeInt() const { return GetAsLargeInt(); }
    virtual void SetAsLargeInt(std::int64_t value);
    double AsFloat() const { return GetAsFloat(); }
    virtual void SetAsFloat(double value);
    rtl::Currency AsCurrency() const { return GetAsCurrency(); }
    virtual void SetAsCurrency(rtl::Currency value);
    bool AsBoolean() const { return GetAsBoolean(); }
    virtual void SetAsBoolean(bool value);
    rtl::TDateTime AsDateTime() const { return GetAsDateTime(); }
    virtual void SetAsDateTime(rtl::TDateTime value);
    TBcd AsBCD() const { return GetAsBCD(); }
    virtual void SetAsBCD(const TBcd& value);
    TSQLTimeStamp AsSQLTimeStamp() const { return GetAsSQLTimeStamp(); }
    virtual void SetAsSQLTimeStamp(const TSQLTimeStamp& value);
    std::vector<std::uint8_t> AsBytes() const { return GetAsBytes(); }
    virtual void SetAsBytes(const std::vector<std::uint8_t>& value);
    // Null for a null field; otherwise the field's natural variant kind.
    rtl::Variant AsVariant() const { return GetAsVariant(); }
    // Null and Unassigned clear the field; other values convert by the
    // field's type (variant conversion errors pass through).
    virtual void SetAsVariant(const rtl::Variant& value);
    rtl::Variant Value() const { return GetAsVariant(); }
    void SetValue(const rtl::Variant& value) { SetAsVariant(value); }
    // AsVariant assignment in which Unassigned leaves the field alone.
    void AssignValue(const rtl::Variant& value);

    // Text for editing and for display (DisplayValues of booleans ...).
    std::string Text() const { return GetAsString(); }
    void SetText(const std::string& value) { SetAsString(value); }
    virtual std::string DisplayText() const { return IsNull() ? std::string() : GetAsString(); }

    // ---- Record-buffer access (datasets and typed fields) -------------------
    // Copies the value bytes into `buffer` (no buffer: only reports whether
    // the field holds a value). While OnValidate runs, reads see the value
    // being validated.
    bool GetData(TValueBuffer buffer) const;
    // Hands the value bytes to the dataset; no buffer stores null.
    void SetData(TConstValueBuffer buffer);
    // Runs OnValidate with `buffer` as the field's value for its duration;
    // datasets call it from SetFieldData before storing.
    void Validate(TConstValueBuffer buffer);
    // Runs OnChange; the dataset calls it for each deFieldChange.
    void Change();
    // Asks the data-aware controls to focus the control editing this field.
    void FocusControl();

    TFieldNotifyEvent OnValidate;
    TFieldNotifyEvent OnChange;

protected:
    TField(rtl::TComponent* owner, TFieldType type);
    void Notification(rtl::TComponent* component, rtl::TOperation operation) override;
    void SetDataTypeTo(TFieldType type) { dataType_ = type; }
    // Sizes the type accepts; the base accepts only 0.
    virtual bool IsValidSize(int size) const { return size == 0; }
    virtual int DefaultDisplayWidth() const { return 10; }

    virtual std::string GetAsString() const;
    virtual std::u16string GetAsWideString() const;
    virtual std::int32_t GetAsInteger() const;
    virtual std::int64_t GetAsLargeInt() const;
    virtual double GetAsFloat() const;
    virtual rtl::Currency GetAsCurrency() const;
    virtual bool GetAsBoolean() const;
    virtual rtl::TDateTime GetAsDateTime() const;
    virtual TBcd GetAsBCD() const;
    virtual TSQLTimeStamp GetAsSQLTimeStamp() const;
    virtual std::vector<std::uint8_t> GetAsBytes() const;
    virtual rtl::Variant GetAsVariant() const;

    // EDatabaseError "Cannot access field '%s' as type %s".
    [[noreturn]] void AccessError(const char* typeName) const;
    // EDatabaseError with the field range message.
    [[noreturn]] void RangeError(double value, double min, double max) const;

    // Reads the DataSize value bytes (false for null); `value` zero-filled first.
    bool ReadBuffer(std::vector<std::uint8_t>& value) const;
    template <typename T>
    bool ReadScalar(T& value) const;
    template <typename T>
    void WriteScalar(const T& value);

private:
    friend class TDataSet;
    friend class TObjectField;

    TDataSet* dataset_ = nullptr;
    TField* parentField_ = nullptr;
    std::string fieldName_;
    int fieldNo_ = 0;
    TFieldKind fieldKind_ = fkData;
    TFieldType dataType_ = ftUnknown;
    int size_ = 0;
    int offset_ = 0;
    TFieldLifeCycle lifeCycle_ = lcPersistent;
    bool readOnly_ = false;
    bool required_ = false;
    bool visible_ = true;
    std::string displayLabel_;
    int displayWidth_ = 0; // 0: the type's default
    std::string defaultExpression_;
    std::string editMask_;
    TAlignment alignment_ = taLeftJustify;
    TProviderFlags providerFlags_{pfInUpdate, pfInWhere};
    bool transliterate_ = true;
    std::string keyFields_;
    TDataSet* lookupDataSet_ = nullptr;
    std::string lookupKeyFields_;
    std::string lookupResultField_;
    bool lookupCache_ = false;
    // Set while OnValidate runs: the value reads see.
    const TConstValueBuffer* validating_ = nullptr;
};

// ---- Text ------------------------------------------------------------------

class TStringField : public TField {
public:
    explicit TStringField(rtl::TComponent* owner = nullptr);
    std::string ClassName() const override { return "TStringField"; }
    int DataSize() const override { return Size() + 1; }
    bool FixedChar() const { return DataType() == ftFixedChar; }
    void SetFixedChar(bool value);
    void SetAsString(const std::string& value) override;
    void SetAsInteger(std::int32_t value) override;
    void SetAsLargeInt(std::int64_t value) override;
    void SetAsFloat(double value) override;
    void SetAsBoolean(bool value) override;
    void SetAsDateTime(rtl::TDateTime value) override;
    void SetAsVariant(const rtl::Variant& value) override;

protected:
    TStringField(rtl::TComponent* owner, TFieldType type, int size);
    bool IsValidSize(int size) const override { return size >= 0 && size <= 0x7FFF; }
    int DefaultDisplayWidth() const override { return Size(); }
    std::string GetAsString() const override;
    std::int32_t GetAsInteger() const override;
    std::int64_t GetAsLargeInt() const override;
    double GetAsFloat() const override;
    bool GetAsBoolean() const override;
    rtl::TDateTime GetAsDateTime() const override;
    rtl::Variant GetAsVariant() const override;

private:
    // The value's text (to its first zero byte; a fixed-char value without
    // trailing blanks); false, text untouched, when the field is null.
    bool ReadText(std::string& text) const;
};

// ftGuid: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", Size 38.
class TGuidField : public TStringField {
public:
    explicit TGuidField(rtl::TComponent* owner = nullptr);
    std::string ClassName() const override { return "TGuidField"; }
    // EDatabaseError "'%s' is not a valid GUID value" unless empty (null) or
    // in the form above (hex digits of either case).
    void SetAsString(const std::string& value) override;

protected:
    bool IsValidSize(int size) const override { return size == 38; }
};

class TWideStringField : public TField {
public:
    explicit TWideStringField(rtl::TComponent* owner = nullptr);
    std::string ClassName() const override { return "TWideStringField"; }
    int DataSize() const override { return 2 * Size() + 4; }
    bool FixedChar() const { return DataType() == ftFixedWideChar; }
    void SetFixedChar(bool value);
    void SetAsString(const std::string& value) override;
    void SetAsWideString(const std::u16string& value) override;
    void SetAsVariant(const rtl::Variant& value) override;

protected:
    bool IsValidSize(int size) const override { return size >= 0 && size <= 0x3FFF; }
    int DefaultDisplayWidth() const override { return Size(); }
    std::string GetAsString() const override;
    std::u16string GetAsWideString() const override;
    rtl::Variant GetAsVariant() const override;
};

// ---- Numbers ---------------------------------------------------------------

class TNumericField : public TField {
public:
    std::string ClassName() const override { return "TNumericField"; }
    const std::string& DisplayFormat() const { return displayFormat_; }
    void SetDisplayFormat(const std::string& format) { displayFormat_ = format; }
    const std::string& EditFormat() const { return editFormat_; }
    void SetEditFormat(const std::string& format) { editFormat_ = format; }

protected:
    TNumericField(rtl::TComponent* owner, TFieldType type);

private:
    std::string displayFormat_;
    std::string editFormat_;
};

// Integer fields up to 64 bits; MinValue/MaxValue (both 0: the type's own
// limits) bound what may be written.
class TIntegerField : public TNumericField {
public:
    explicit TIntegerField(rtl::TComponent* owner = nullptr);
    std::string ClassName() const override { return "TIntegerField"; }
    int DataSize() const override { return 4; }
    std::int64_t MinValue() const { return minValue_; }
    void SetMinValue(std::int64_t value) { minValue_ = value; }
    std::int64_t MaxValue() const { return maxValue_; }
    void SetMaxValue(std::int64_t value) { maxValue_ = value; }

    void SetAsString(const std::string& value) override;
    void SetAsInteger(std::int32_t value) override;
    void SetAsLargeInt(std::int64_t value) override;
    void SetAsFloat(double value) override;
    void SetAsBoolean(bool value) override;
    void SetAsVariant(const rtl::Variant& value) override;

protected:
    // `typeMin`..`typeMax` is what the stored form holds.
    TIntegerField(rtl::TComponent* owner, TFieldType type, std::int64_t typeMin, std::int64_t typeMax);
    int DefaultDisplayWidth() const override { return 11; }
    std::string GetAsString() const override;
    std::int32_t GetAsInteger() const override;
    std::int64_t GetAsLargeInt() const override;
    double GetAsFloat() const override;
    bool GetAsBoolean() const override;
    rtl::Variant GetAsVariant() const override;

    // The stored value, widened; false for null.
    virtual bool ReadInteger(std::int64_t& value) const;
    virtual void WriteInteger(std::int64_t value);

private:
    void CheckRange(std::int64_t value) const;
    std::int64_t typeMin_;
    std::int64_t typeMax_;
    std::int64_t minValue_ = 0;
    std::int64_t maxValue_ = 0;
};

class TSmallintField : public TIntegerField {
public:
    explicit TSmallintField(rtl::TComponent* owner = nullptr);
    std::string ClassName() const override { return "TSmallintField"; }
    int DataSize() const override { return 2; }

protected:
    int DefaultDisplayWidth() const override { return 6; }
    bool ReadInteger(std::int64_t& value) const override;
    void WriteInteger(std::int64_t value) override;
};

class TWordField : public TIntegerField {
public:
    explicit TWordField(rtl::TComponent* owner = nullptr);
    std::string ClassName() const override { return "TWordField"; }
    int DataSize() const override { return 2; }

protected:
    int DefaultDisplayWidth() const override { return 5; }
    bool ReadInteger(std::int64_t& value) const override;
    void WriteInteger(std::int64_t value) override;
};

class TShortintField : public TIntegerField {
public:
    explicit TShortintField(rtl::TComponent* owner = nullptr);
    std::string ClassName() const override { return "TShortintField"; }
};

class TByteField : public TIntegerField {
public:
    explicit TByteField(rtl::TComponent* owner = nullptr);
    std::string ClassName() const override { return "TByteField"; }
};

class TAutoIncField : public TIntegerField {
public:
    explicit TAutoIncField(rtl::TComponent* owner = nullptr);
    std::string ClassName() const override { return "TAutoIncField"; }
};

class TLongWordField : public TIntegerField {
public:
    explicit TLongWordField(rtl::TComponent* owner = nullptr);
    std::string ClassName() const override { return "TLongWordField"; }

protected:
    bool ReadInteger(std::int64_t& value) const override;
    void WriteInteger(std::int64_t value) override;
};

class TLargeintField : public TIntegerField {
public:
    explicit TLargeintField(rtl::TComponent* owner = nullptr);
    std::string ClassName() const override { return "TLargeintField"; }
    int DataSize() const override { return 8; }

protected:
    int DefaultDisplayWidth() const override { return 15; }
    bool ReadInteger(std::int64_t& value) const override;
    void WriteInteger(std::int64_t value) override;
};

// Floating-point fields. MinValue/MaxValue both 0 mean no bounds.
class TFloatField : public TNumericField {
public:
    explicit TFloatField(rtl::TComponent* owner = nullptr);
    std::string ClassName() const override { return "TFloatField"; }
    int DataSize() const override { return 8; }
    int Precision() const { return precision_; }
    void SetPrecision(int value) { precision_ = value; }
    bool Currency() const { return currency_; }
    void SetCurrency(bool value) { currency_ = value; }
    double MinValue() const { return minValue_; }
    void SetMinValue(double value) { minValue_ = value; }
    double MaxValue() const { return maxValue_; }
    void SetMaxValue(double value) { maxValue_ = value; }

    void SetAsString(const std::string& value) override;
    void SetAsInteger(std::int32_t value) override { SetAsFloat(value); }
    void SetAsLargeInt(std::int64_t value) override { SetAsFloat(static_cast<double>(value)); }
    void SetAsFloat(double value) override;
    void SetAsCurrency(rtl::Currency value) override { SetAsFloat(value.ToDouble()); }
    void SetAsVariant(const rtl::Variant& value) override;

protected:
    TFloatField(rtl::TComponent* owner, TFieldType type);
    int DefaultDisplayWidth() const override { return 10; }
    std::string GetAsString() const override;
    std::int32_t GetAsInteger() const override;
    std::int64_t GetAsLargeInt() const override;
    double GetAsFloat() const override;
    rtl::Currency GetAsCurrency() const override;
    rtl::Variant GetAsVariant() const override;

    virtual bool ReadFloat(double& value) const;
    virtual void WriteFloat(double value);

private:
    int precision_ = 15;
    bool currency_ = false;
    double minValue_ = 0;
    double maxValue_ = 0;
};

class TCurrencyField : public TFloatField {
public:
    explicit TCurrencyField(rtl::TComponent* owner = nullptr);
    std::string ClassName() const override { return "TCurrencyField"; }

protected:
    rtl::Variant GetAsVariant() const override;
};

class TSingleField : public TFloatField {
public:
    explicit TSingleField(rtl::TComponent* owner = nullptr);
    std::string ClassName() const override { return "TSingleField"; }
};

class TExtendedField : public TFloatField {
public:
    explicit TExtendedField(rtl::TComponent* owner = nullptr);
    std::string ClassName() const override { return "TExtendedField"; }
    int DataSize() const override { return 10; }

protected:
    bool ReadFloat(double& value) const override;
    void WriteFloat(double value) override;
};

// 80-bit extended precision <-> double (the record-buffer form of
// ftExtended); exact for every double, rounding to nearest the other way.
void DoubleToExtended80(double value, std::uint8_t out[10]);
double Extended80ToDouble(const std::uint8_t in[10]);

// ftBCD: an exact decimal with Size places (0..4), held as TBcd of
// Precision digits (default 32) and read as Currency.
class TBCDField : public TNumericField {
public:
    explicit TBCDField(rtl::TComponent* owner = nullptr);
    std::string ClassName() const override { return "TBCDField"; }
    int DataSize() const override { return 34; }
    int Precision() const { return precision_; }
    void SetPrecision(int value) { precision_ = value; }
    bool Currency() const { return currency_; }
    void SetCurrency(bool value) { currency_ = value; }
    rtl::Currency MinValue() const { return minValue_; }
    void SetMinValue(rtl::Currency value) { minValue_ = value; }
    rtl::Currency MaxValue() const { return maxValue_; }
    void SetMaxValue(rtl::Currency value) { maxValue_ = value; }

    void SetAsString(const std::string& value) override;
    void SetAsInteger(std::int32_t value) override;
    void SetAsLargeInt(std::int64_t value) override;
    void SetAsFloat(double value) override;
    void SetAsCurrency(rtl::Currency value) override;
    void SetAsBCD(const TBcd& value) override;
    void SetAsVariant(const rtl::Variant& value) override;

protected:
    TBCDField(rtl::TComponent* owner, TFieldType type);
    bool IsValidSize(int size) const override { return size >= 0 && size <= 4; }
    int DefaultDisplayWidth() const override { return 10; }
    std::string GetAsString() const override;
    std::int32_t GetAsInteger() const override;
    std::int64_t GetAsLargeInt() const override;
    double GetAsFloat() const override;
    rtl::Currency GetAsCurrency() const override;
    TBcd GetAsBCD() const override;
    rtl::Variant GetAsVariant() const override;

private:
    int precision_ = 32;
    bool currency_ = false;
    rtl::Currency minValue_;
    rtl::Currency maxValue_;
};

// ftFMTBcd: any TBcd up to 64 digits with Size places (0..64).
class TFMTBCDField : public TBCDField {
public:
    explicit TFMTBCDField(rtl::TComponent* owner = nullptr);
    std::string ClassName() const override { return "TFMTBCDField"; }
    void SetAsString(const std::string& value) override;
    void SetAsFloat(double value) override;
    void SetAsBCD(const TBcd& value) override;

protected:
    bool IsValidSize(int size) const override { return size >= 0 && size <= 64; }
    double GetAsFloat() const override;
    std::string GetAsString() const override;
    // A currency when one holds the value exactly, else the exact decimal text.
    rtl::Variant GetAsVariant() const override;
};

// ---- Booleans, dates -------------------------------------------------------

class TBooleanField : public TField {
public:
    explicit TBooleanField(rtl::TComponent* owner = nullptr);
    std::string ClassName() const override { return "TBooleanField"; }
    int DataSize() const override { return 2; }
    // "TrueText;FalseText" used for AsString and accepted back (case-insensitive,
    // a leading part of a text is enough). Default "True;False".
    const std::string& DisplayValues() const { return displayValues_; }
    void SetDisplayValues(const std::string& values);

    void SetAsBoolean(bool value) override;
    void SetAsString(const std::string& value) override;
    void SetAsInteger(std::int32_t value) override { SetAsBoolean(value != 0); }
    void SetAsVariant(const rtl::Variant& value) override;

protected:
    int DefaultDisplayWidth() const override { return 5; }
    bool GetAsBoolean() const override;
    std::string GetAsString() const override;
    std::int32_t GetAsInteger() const override;
    rtl::Variant GetAsVariant() const override;

private:
    std::string displayValues_;
    std::string trueText_ = "True";
    std::string falseText_ = "False";
};

class TDateTimeField : public TField {
public:
    explicit TDateTimeField(rtl::TComponent* owner = nullptr);
    std::string ClassName() const override { return "TDateTimeField"; }
    int DataSize() const override { return 8; }
    const std::string& DisplayFormat() const { return displayFormat_; }
    void SetDisplayFormat(const std::string& format) { displayFormat_ = format; }

    void SetAsDateTime(rtl::TDateTime value) override;
    void SetAsFloat(double value) override { SetAsDateTime(value); }
    void SetAsString(const std::string& value) override;
    void SetAsSQLTimeStamp(const TSQLTimeStamp& value) override;
    void SetAsVariant(const rtl::Variant& value) override;
    std::string DisplayText() const override;

protected:
    TDateTimeField(rtl::TComponent* owner, TFieldType type);
    int DefaultDisplayWidth() const override { return 18; }
    rtl::TDateTime GetAsDateTime() const override;
    double GetAsFloat() const override { return GetAsDateTime(); }
    std::string GetAsString() const override;
    TSQLTimeStamp GetAsSQLTimeStamp() const override;
    rtl::Variant GetAsVariant() const override;

    virtual bool ReadDateTime(rtl::TDateTime& value) const;
    virtual void WriteDateTime(rtl::TDateTime value);
    virtual std::string FormatValue(rtl::TDateTime value) const;
    virtual rtl::TDateTime ParseText(const std::string& text) const;

private:
    std::string displayFormat_;
};

class TDateField : public TDateTimeField {
public:
    explicit TDateField(rtl::TComponent* owner = nullptr);
    std::string ClassName() const override { return "TDateField"; }
    int DataSize() const override { return 4; }

protected:
    int DefaultDisplayWidth() const override { return 10; }
    bool ReadDateTime(rtl::TDateTime& value) const override;
    void WriteDateTime(rtl::TDateTime value) override;
    std::string FormatValue(rtl::TDateTime value) const override;
    rtl::TDateTime ParseText(const std::string& text) const override;
};

class TTimeField : public TDateTimeField {
public:
    explicit TTimeField(rtl::TComponent* owner = nullptr);
    std::string ClassName() const override { return "TTimeField"; }
    int DataSize() const override { return 4; }

protected:
    int DefaultDisplayWidth() const override { return 10; }
    bool ReadDateTime(rtl::TDateTime& value) const override;
    void WriteDateTime(rtl::TDateTime value) override;
    std::string FormatValue(rtl::TDateTime value) const override;
    rtl::TDateTime ParseText(const std::string& text) const override;
};

class TSQLTimeStampField : public TField {
public:
    explicit TSQLTimeStampField(rtl::TComponent* owner = nullptr);
    std::string ClassName() const override { return "TSQLTimeStampField"; }
    int DataSize() const override { return 16; }

    void SetAsSQLTimeStamp(const TSQLTimeStamp& value) override;
    void SetAsDateTime(rtl::TDateTime value) override;
    void SetAsString(const std::string& value) override;
    void SetAsVariant(const rtl::Variant& value) override;

protected:
    int DefaultDisplayWidth() const override { return 20; }
    TSQLTimeStamp GetAsSQLTimeStamp() const override;
    rtl::TDateTime GetAsDateTime() const override;
    std::string GetAsString() const override;
    rtl::Variant GetAsVariant() const override;
};

// ---- Bytes and blobs ---------------------------------------------------------

class TBytesField : public TField {
public:
    explicit TBytesField(rtl::TComponent* owner = nullptr);
    std::string ClassName() const override { return "TBytesField"; }
    int DataSize() const override { return Size(); }
    // Shorter values are padded with zero bytes, longer ones cut to Size.
    void SetAsBytes(const std::vector<std::uint8_t>& value) override;
    void SetAsString(const std::string& value) override;
    void SetAsVariant(const rtl::Variant& value) override;

protected:
    TBytesField(rtl::TComponent* owner, TFieldType type);
    bool IsValidSize(int size) const override { return size >= 0 && size <= 0xFFFF; }
    int DefaultDisplayWidth() const override { return Size() * 2; }
    std::vector<std::uint8_t> GetAsBytes() const override;
    std::string GetAsString() const override;
    rtl::Variant GetAsVariant() const override;
};

class TVarBytesField : public TBytesField {
public:
    explicit TVarBytesField(rtl::TComponent* owner = nullptr);
    std::string ClassName() const override { return "TVarBytesField"; }
    int DataSize() const override { return Size() + 2; }
    // Values longer than Size are cut to Size.
    void SetAsBytes(const std::vector<std::uint8_t>& value) override;

protected:
    std::vector<std::uint8_t> GetAsBytes() const override;
};

// A value of any length, read and written only through the dataset's blob
// streams (CreateBlobStream). An empty value is null.
class TBlobField : public TField {
public:
    explicit TBlobField(rtl::TComponent* owner = nullptr);
    std::string ClassName() const override { return "TBlobField"; }
    bool IsBlob() const override { return true; }
    TBlobType BlobType() const { return DataType(); }
    // One of the blob types; EDatabaseError otherwise.
    void SetBlobType(TBlobType type);
    // Set when a blob stream wrote a new value into the record.
    bool Modified() const { return modified_; }
    void SetModified(bool value) { modified_ = value; }

    void Clear() override;
    void LoadFromStream(rtl::TStream& stream); // the whole stream from its start
    void SaveToStream(rtl::TStream& stream) const; // appends at the stream's position
    void SetAsBytes(const std::vector<std::uint8_t>& value) override;
    void SetAsString(const std::string& value) override;
    void SetAsVariant(const rtl::Variant& value) override;

protected:
    TBlobField(rtl::TComponent* owner, TFieldType type);
    bool IsValidSize(int size) const override { return size >= 0; }
    std::vector<std::uint8_t> GetAsBytes() const override;
    std::string GetAsString() const override;
    rtl::Variant GetAsVariant() const override;

private:
    bool modified_ = false;
};

// ftMemo / ftFmtMemo / ftOraClob: UTF-8 text.
class TMemoField : public TBlobField {
public:
    explicit TMemoField(rtl::TComponent* owner = nullptr);
    std::string ClassName() const override { return "TMemoField"; }

protected:
    rtl::Variant GetAsVariant() const override;
};

// ftWideMemo: UTF-16 text, stored as its little-endian code units.
class TWideMemoField : public TBlobField {
public:
    explicit TWideMemoField(rtl::TComponent* owner = nullptr);
    std::string ClassName() const override { return "TWideMemoField"; }
    void SetAsString(const std::string& value) override;
    void SetAsWideString(const std::u16string& value) override;
    void SetAsVariant(const rtl::Variant& value) override;

protected:
    std::string GetAsString() const override;
    std::u16string GetAsWideString() const override;
    rtl::Variant GetAsVariant() const override;
};

class TGraphicField : public TBlobField {
public:
    explicit TGraphicField(rtl::TComponent* owner = nullptr);
    std::string ClassName() const override { return "TGraphicField"; }
};

// ---- TFields ---------------------------------------------------------------

// The ordered field objects of a dataset. Non-owning: fields are owned by the
// dataset (automatic) or by the application's component (persistent).
class TFields {
public:
    explicit TFields(TDataSet* dataset) : dataset_(dataset) {}
    TFields(const TFields&) = delete;
    TFields& operator=(const TFields&) = delete;

    int Count() const { return static_cast<int>(fields_.size()); }
    TField* Fields(int index) const; // EDatabaseError "Field index out of range"
    TField* operator[](int index) const { return Fields(index); }
    int IndexOf(const TField* field) const;
    TField* FindField(const std::string& name) const; // case-insensitive; nullptr when absent
    TField* FieldByName(const std::string& name) const; // "Field '%s' not found"
    TField* FieldByNumber(int fieldNo) const; // nullptr when absent
    TDataSet* DataSet() const { return dataset_; }

    void Add(TField* field);
    void Remove(TField* field);
    void Move(int from, int to);
    void Clear() { fields_.clear(); }

    auto begin() const { return fields_.begin(); }
    auto end() const { return fields_.end(); }

private:
    TDataSet* dataset_;
    std::vector<TField*> fields_;
};

// ---- Object fields -------------------------------------------------------------

// A field made of child fields (ADT: named members; array: Size elements
// "Name[0]" ...). It owns its children; they read and write their own slots,
// the object field itself holds no value.
class TObjectField : public TField {
public:
    std::string ClassName() const override { return "TObjectField"; }
    const TFields& Fields() const { return children_; }
    int FieldCount() const { return children_.Count(); }
    // Makes `child` a child of this field (appended) and owns it.
    TField* AddChild(std::unique_ptr<TField> child);

    // Null when every child is null.
    bool IsNull() const override;
    void Clear() override;
    // A variant array with one element per child.
    void SetAsVariant(const rtl::Variant& value) override;

protected:
    TObjectField(rtl::TComponent* owner, TFieldType type);
    rtl::Variant GetAsVariant() const override;
    // "(child, child, ...)" of the children's texts.
    std::string GetAsString() const override;

private:
    TFields children_;
    std::vector<std::unique_ptr<TField>> owned_;
};

class TADTField : public TObjectField {
public:
    explicit TADTField(rtl::TComponent* owner = nullptr);
    std::string ClassName() const override { return "TADTField"; }
    // Children of an unnamed ADT are known by their own names.
    bool Unnamed() const { return unnamed_; }
    void SetUnnamed(bool value) { unnamed_ = value; }

private:
    bool unnamed_ = false;
};

class TArrayField : public TObjectField {
public:
    explicit TArrayField(rtl::TComponent* owner = nullptr);
    std::string ClassName() const override { return "TArrayField"; }

protected:
    bool IsValidSize(int size) const override { return size >= 0; }
};

// The field object for a definition of `type`, not bound to a dataset;
// nullptr for types without a field class (ftUnknown, ftReference,
// ftDataSet, ftCursor, ftVariant, ftInterface, ftIDispatch, ftConnection,
// ftParams, ftStream, ftTimeStampOffset, ftObject).
std::unique_ptr<TField> CreateFieldForType(TFieldType type);

} // namespace lark::db
