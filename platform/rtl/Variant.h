#pragma once
// Variant: a value of one of the runtime's kinds, with the conversion,
// comparison and arithmetic rules of the class library's variants.
//
// Unassigned (varEmpty) and Null (varNull) are different values: Unassigned
// converts to 0, "" and false; Null converts to nothing (EVariantTypeCastError).
// Text is UTF-8 (varString) or UTF-16 (varOleStr). A variant array has one
// or two dimensions, each with its own low and high bound; copying a Variant
// copies the array (value semantics). Element access outside the bounds
// raises EVariantArrayBoundsError, access with the wrong number of indexes
// EVariantBadIndexError. An SQL timestamp (varSQLTimeStamp) keeps its
// parts; it converts, compares and calculates as the date-time it stands for.

#include "platform/rtl/Exception.h"
#include "platform/rtl/Types.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace lark::rtl {

enum TVarType : std::uint16_t {
    varEmpty = 0x0000,
    varNull = 0x0001,
    varSmallint = 0x0002, // int16
    varInteger = 0x0003,  // int32
    varSingle = 0x0004,
    varDouble = 0x0005,
    varCurrency = 0x0006,
    varDate = 0x0007,
    varOleStr = 0x0008, // UTF-16 text
    varBoolean = 0x000B,
    varVariant = 0x000C, // element type of a variant array
    varShortInt = 0x0010, // int8
    varByte = 0x0011,     // uint8
    varWord = 0x0012,     // uint16
    varLongWord = 0x0013, // uint32
    varInt64 = 0x0014,
    varUInt64 = 0x0015,
    varString = 0x0100, // UTF-8 text
    varSQLTimeStamp = 0x010F, // TSQLTimeStamp; reads as its date-time in arithmetic and comparison
    varArray = 0x2000,  // flag: a variant array of varVariant elements
};

enum class TVariantRelationship { vrEqual, vrLessThan, vrGreaterThan, vrNotEqual };

class Variant {
public:
    Variant() noexcept; // Unassigned
    Variant(const Variant& other);
    Variant(Variant&& other) noexcept;
    Variant& operator=(const Variant& other);
    Variant& operator=(Variant&& other) noexcept;
    ~Variant();

    Variant(bool value);
    Variant(std::int8_t value);
    Variant(std::uint8_t value);
    Variant(std::int16_t value);
    Variant(std::uint16_t value);
    Variant(std::int32_t value);
    Variant(std::uint32_t value);
    Variant(std::int64_t value);
    Variant(std::uint64_t value);
    Variant(float value);
    Variant(double value);
    Variant(Currency value);
    Variant(const char* text);
    Variant(std::string text);
    Variant(std::u16string text);
    Variant(const char16_t* text); // without it a literal would pick the bool constructor

    static Variant Null();
    static Variant FromDateTime(TDateTime value);
    static Variant FromSQLTimeStamp(const TSQLTimeStamp& value);
    // A variant array of Unassigned elements indexed low..high.
    static Variant CreateArray(int low, int high);
    // A two-dimensional variant array of Unassigned elements, [low1..high1, low2..high2].
    static Variant CreateArray(int low1, int high1, int low2, int high2);
    static Variant ArrayOf(std::initializer_list<Variant> items); // bounds 0..n-1

    TVarType VarType() const noexcept;
    bool IsEmpty() const noexcept { return VarType() == varEmpty; }
    bool IsNull() const noexcept { return VarType() == varNull; }
    bool IsArray() const noexcept { return (VarType() & varArray) != 0; }
    bool IsNumeric() const noexcept; // integer kinds, single, double, currency
    bool IsText() const noexcept;    // varString or varOleStr

    // Conversions by the variant rules; text is read with the default format
    // settings, reals round half to even into integers, and True converts to
    // -1. Failures raise EVariantTypeCastError; out-of-range values raise
    // EVariantOverflowError.
    bool AsBoolean() const;
    std::int32_t AsInteger() const;
    std::int64_t AsInt64() const;
    std::uint64_t AsUInt64() const;
    double AsDouble() const;
    Currency AsCurrency() const;
    TDateTime AsDateTime() const;
    TSQLTimeStamp AsSQLTimeStamp() const;
    std::string AsString() const;
    std::u16string AsWideString() const;
    // The same value converted to another kind (VarAsType).
    Variant CastTo(TVarType type) const;

    // Variant arrays. On a non-array: EVariantNotAnArrayError.
    int ArrayDimCount() const noexcept; // 1 or 2 for an array, 0 otherwise
    int ArrayLowBound(int dim = 1) const;
    int ArrayHighBound(int dim = 1) const;
    const Variant& operator[](int index) const;
    Variant& operator[](int index);
    const Variant& At(int index1, int index2) const;
    Variant& At(int index1, int index2);
    // Moves the high bound of the last dimension, keeping the elements that
    // stay inside (VarArrayRedim).
    void ArrayRedim(int highBound);

    // VarCompareValue: Null and Unassigned compare equal to themselves and
    // below every other value (Unassigned below Null); text against text
    // compares ordinally by character code; text against a number converts
    // the text to a number, against a date-time to a date-time, against a
    // Boolean to a Boolean. A NaN gives vrNotEqual; arrays raise
    // EVariantInvalidOpError. The operators follow Compare.
    static TVariantRelationship Compare(const Variant& left, const Variant& right);

    // Arithmetic and logic across kinds. A Null operand gives Null;
    // Unassigned acts as 0 (or "" beside text). Integer kinds widen to Int64
    // (UInt64 above its range; EVariantOverflowError beyond), with currency to
    // Currency, with floats to Double; a date-time plus or minus a number stays
    // a date-time; text is read as a number; "/" always gives Double; "+" on
    // two texts concatenates; "/", Div and Mod by 0 raise EZeroDivide;
    // And/Or/Xor/Not are bitwise on integers and logical on Booleans.
    friend Variant operator+(const Variant& a, const Variant& b);
    friend Variant operator-(const Variant& a, const Variant& b);
    friend Variant operator*(const Variant& a, const Variant& b);
    friend Variant operator/(const Variant& a, const Variant& b);
    friend Variant operator-(const Variant& a);
    static Variant Div(const Variant& a, const Variant& b);
    static Variant Mod(const Variant& a, const Variant& b);
    static Variant Not(const Variant& a);
    static Variant And(const Variant& a, const Variant& b);
    static Variant Or(const Variant& a, const Variant& b);
    static Variant Xor(const Variant& a, const Variant& b);

    friend bool operator==(const Variant& a, const Variant& b);
    friend bool operator!=(const Variant& a, const Variant& b);
    friend bool operator<(const Variant& a, const Variant& b);
    friend bool operator>(const Variant& a, const Variant& b);
    friend bool operator<=(const Variant& a, const Variant& b);
    friend bool operator>=(const Variant& a, const Variant& b);

private:
    struct ArrayData;

    TVarType type_ = varEmpty;
    union Scalar {
        bool b;
        std::int64_t i;
        std::uint64_t u;
        double d;
        float f;
    } scalar_{};
    TSQLTimeStamp stamp_{};
    std::string text_;
    std::u16string wide_;
    std::unique_ptr<ArrayData> array_;
};

} // namespace lark::rtl
