// Extract: one line of text per visible record; GetRows: field values of a
// run of records as a two-dimensional variant array.

#include "engine/core/Common.h"
#include "engine/index/FieldList.h"
#include "engine/index/Index.h"
#include "engine/qelMemResEng.h"
#include "engine/query/ExprParser.h"
#include "platform/db/DBConsts.h"
#include "platform/db/Fields.h"
#include "platform/rtl/ScopeGuard.h"
#include "platform/rtl/StringList.h"
#include "platform/rtl/SysUtils.h"

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace lark::engine {

namespace {

// True for the field types whose value FormatArguments passes as a string argument.
bool IsTextArgument(db::TFieldType type)
{
    using namespace db;
    return type == ftString || type == ftMemo || type == ftFixedChar || type == ftWideString || type == ftGuid ||
           type == ftFixedWideChar || type == ftWideMemo;
}

// The whole-number types that are passed as 64-bit integers; FormatArguments tests ftLargeint
// separately alongside these.
bool IsIntegerArgument(db::TFieldType type)
{
    using namespace db;
    return type == ftSmallint || type == ftInteger || type == ftWord || type == ftAutoInc || type == ftLongWord ||
           type == ftShortint || type == ftByte;
}

// The types passed as doubles, or as date/time text when an as-date, as-time or as-datetime option
// is set; in the double case date and time types are read through AsFloat.
bool IsRealArgument(db::TFieldType type)
{
    using namespace db;
    return type == ftFloat || type == ftDate || type == ftTime || type == ftDateTime || type == ftExtended ||
           type == ftSingle;
}

// The format arguments of one record; false when a null field with the
// ignore-null option skips the record. Texts live in `texts`, which the
// arguments point into.
bool FormatArguments(const TqelFieldList& list, int first, const rtl::TFormatSettings& settings,
                     std::vector<std::string>& texts, std::vector<rtl::FormatArg>& args)
{
    // texts reserves room for every field of the list because each string_view in args points into
    // an element of texts. At most Count() minus first strings are pushed, so the vector never
    // reallocates and no view dangles.
    texts.clear();
    texts.reserve(static_cast<std::size_t>(list.Count()));
    args.clear();
    for (int p = first; p < list.Count(); ++p) {
        const db::TField& field = *list.Fields(p);
        const TqelifoOptions options = list.Options(p);
        // A null value still produces an argument, so positions in the format stay aligned: empty
        // text, 0, false, NaN or a default Currency.
        const bool null = field.IsNull();
        if (null && options.Contains(mtifoIgnoreNull))
            return false;
        const db::TFieldType type = field.DataType();
        // Any one of the three options turns a real-typed value into text. Date takes precedence
        // over time, and time over date-and-time.
        const bool asText = options.Contains(mtifoAsDate) || options.Contains(mtifoAsTime) ||
                            options.Contains(mtifoAsDateTime);
        if (IsTextArgument(type)) {
            texts.push_back(null ? std::string() : field.AsString());
            args.emplace_back(std::string_view(texts.back()));
        } else if (IsIntegerArgument(type) || type == db::ftLargeint) {
            args.emplace_back(null ? std::int64_t{0} : field.AsVariant().AsInt64());
        } else if (type == db::ftBoolean) {
            args.emplace_back(!null && field.AsBoolean());
        } else if (IsRealArgument(type) && asText) {
            std::string text;
            if (!null) {
                const rtl::TDateTime value = field.AsDateTime();
                text = options.Contains(mtifoAsDate)   ? rtl::DateToStr(value, settings)
                       : options.Contains(mtifoAsTime) ? rtl::TimeToStr(value, settings)
                                                       : rtl::DateTimeToStr(value, settings);
            }
            texts.push_back(std::move(text));
            args.emplace_back(std::string_view(texts.back()));
        } else if (IsRealArgument(type)) {
            args.emplace_back(null ? std::numeric_limits<double>::quiet_NaN() : field.AsFloat());
        } else if (type == db::ftCurrency) {
            args.emplace_back(null ? rtl::Currency{} : field.AsVariant().AsCurrency());
        } else {
            // Any other field type, such as a blob, aborts the whole extraction, with the type's
            // number appended to the message.
            throw EMemTableError(std::string(SExtractUnsupportedType) + rtl::IntToStr(type));
        }
    }
    return true;
}

bool IsIntegerKind(const rtl::Variant& value)
{
    switch (value.VarType()) {
    case rtl::varSmallint:
    case rtl::varInteger:
    case rtl::varShortInt:
    case rtl::varByte:
    case rtl::varWord:
    case rtl::varLongWord:
    case rtl::varInt64:
    case rtl::varUInt64: return true;
    default: return false;
    }
}

// Looks a field up by its field number. When no field has that number, a database error naming
// this table is raised, so callers never receive null.
db::TField* ExistingFieldByNumber(db::TDataSet& table, int number)
{
    db::TField* field = table.Fields().FieldByNumber(number);
    if (field == nullptr)
        db::DatabaseError(db::msg::FieldIndexError, &table);
    return field;
}

} // namespace

// Deletes the TqelVariantObject attached to every line and clears each slot, so the list can be
// cleared or freed afterwards without dangling object pointers. Lines added without an object hold
// null, which delete ignores.
void FreeVariantObjects(rtl::TStringList& AStringList)
{
    for (int i = 0; i < AStringList.Count(); ++i) {
        delete static_cast<TqelVariantObject*>(AStringList.Objects(i));
        AStringList.SetObjects(i, nullptr);
    }
}

int TqelCustomMemTable::Extract(const std::string& AExtractFields, rtl::TStringList& AStringList,
                                const std::string& AFormat, bool AFirstFieldAsObject)
{
    AStringList.Clear();
    // An inactive table yields an empty list and 0.
    if (!Active())
        return AStringList.Count();
    TqelFieldList list;
    list.Build(this, AExtractFields, false);
    // An empty field list yields no lines at all.
    if (list.Count() == 0)
        return AStringList.Count();
    // With AFirstFieldAsObject the first listed field is left out of the text and becomes the
    // line's attached object; the text starts from the second field.
    const int first = AFirstFieldAsObject ? 1 : 0;
    std::vector<std::string> texts;
    std::vector<rtl::FormatArg> args;
    WalkRecords(*FCurIndex, [&](TqelRecord& record) {
        // Calculated fields are refreshed on the walked record itself before filtering, so both
        // the filter and the extracted values see current calculated values.
        if (CalcFieldsSize() > 0) {
            ClearCalcFields(reinterpret_cast<db::TRecordBuffer>(&record));
            GetCalcFields(reinterpret_cast<db::TRecordBuffer>(&record));
        }
        // Records the active filters reject produce no line; passing false applies the filters
        // only when filtering is on.
        if (!FilterRecord(&record, false))
            return;
        std::string line;
        if (!AFormat.empty()) {
            // A record is skipped when a null field carries the ignore-null option. It is also
            // skipped when no argument remains, e.g. AFirstFieldAsObject with a single listed
            // field.
            if (!FormatArguments(list, first, FFormatSettings, texts, args) || args.empty())
                return;
            line = rtl::FormatV(AFormat, args, FFormatSettings);
        } else {
            // Without a format, the fields' AsString texts are joined with single spaces, e.g.
            // "Smith 42" for a name and a number.
            for (int p = first; p < list.Count(); ++p) {
                if (p > first)
                    line += ' ';
                line += list.Fields(p)->AsString();
            }
        }
        if (AFirstFieldAsObject) {
            // The unique_ptr frees the object if AddObject throws; release runs only once the list
            // holds the pointer.
            auto object = std::make_unique<TqelVariantObject>(list.Fields(0)->AsVariant());
            AStringList.AddObject(std::move(line), object.get());
            object.release(); // the list's caller owns it now
        } else {
            AStringList.Add(std::move(line));
        }
    });
    // The number of lines, which equals the number of records that passed the filters and were not
    // skipped.
    return AStringList.Count();
}

// Returns a new list that the caller owns together with its attached objects. On failure, the
// objects already attached are freed, the list is destroyed and the exception propagates.
std::unique_ptr<rtl::TStringList> TqelCustomMemTable::Extract(const std::string& AExtractFields,
                                                              const std::string& AFormat, bool AFirstFieldAsObject)
{
    auto list = std::make_unique<rtl::TStringList>();
    try {
        Extract(AExtractFields, *list, AFormat, AFirstFieldAsObject);
    } catch (...) {
        FreeVariantObjects(*list);
        throw;
    }
    return list;
}

rtl::Variant TqelCustomMemTable::GetRows(int Rows, const rtl::Variant& Start, const rtl::Variant& Fields)
{
    CheckActive();
    if (!Start.IsEmpty()) {
        // Start 2 moves to the last record and Start 1 to the first. A one-dimensional array is
        // read as bookmark bytes, one element per byte. Any other non-empty value leaves the
        // cursor where it is.
        if (IsIntegerKind(Start) && Start.AsInt64() == 2) {
            Last();
        } else if (IsIntegerKind(Start) && Start.AsInt64() == 1) {
            First();
        } else if (Start.IsArray() && Start.ArrayDimCount() == 1) {
            try {
                db::TBookmark bookmark;
                for (int i = Start.ArrayLowBound(); i <= Start.ArrayHighBound(); ++i)
                    bookmark.push_back(static_cast<std::uint8_t>(Start[i].AsInteger()));
                GotoBookmark(bookmark);
            } catch (const rtl::Exception&) {
                // a bookmark that cannot be reached leaves the cursor where it is
            }
        }
    }

    std::vector<db::TField*> fields;
    if (Fields.IsEmpty()) {
        for (db::TField* field : this->Fields())
            fields.push_back(field);
    } else if (Fields.IsArray()) {
        // The first element alone decides whether the array names fields by number or by name; an
        // empty array gives no fields.
        const bool numbers = Fields.ArrayHighBound() >= Fields.ArrayLowBound() && IsIntegerKind(Fields[Fields.ArrayLowBound()]);
        for (int i = Fields.ArrayLowBound(); i <= Fields.ArrayHighBound(); ++i)
            fields.push_back(numbers ? ExistingFieldByNumber(*this, Fields[i].AsInteger()) : FieldByName(Fields[i].AsString()));
    } else if (IsIntegerKind(Fields)) {
        fields.push_back(ExistingFieldByNumber(*this, Fields.AsInteger()));
    } else {
        fields.push_back(FieldByName(Fields.AsString()));
    }

    // The first row is always read (after Last the cursor stands on the last
    // record with Eof set); -1 reads up to the end, so no record count (which
    // would also count records a filter hides) is needed.
    std::vector<std::vector<rtl::Variant>> rows;
    // An empty table yields an empty Variant rather than an array, even though the cursor was
    // already moved.
    if (IsEmpty())
        return rtl::Variant();
    // Each row copies every chosen field's value before Next. The loop stops at Eof or after Rows
    // rows, so Rows 0 still reads one row and any negative Rows reads to the end.
    do {
        std::vector<rtl::Variant>& row = rows.emplace_back();
        for (db::TField* field : fields)
            row.push_back(field->AsVariant());
        Next();
    } while (!Eof() && (Rows < 0 || static_cast<int>(rows.size()) < Rows));
    // Fields are the first dimension and rows the second: 3 fields over 5 rows give bounds 0..2
    // and 0..4, and element (f, r) holds field f of row r.
    rtl::Variant result =
        rtl::Variant::CreateArray(0, static_cast<int>(fields.size()) - 1, 0, static_cast<int>(rows.size()) - 1);
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t f = 0; f < fields.size(); ++f)
            result.At(static_cast<int>(f), static_cast<int>(r)) = std::move(rows[r][f]);
    return result;
}

// Reads every record from the first one to the end.
rtl::Variant TqelCustomMemTable::GetRows(const rtl::Variant& Fields) { return GetRows(-1, rtl::Variant(1), Fields); }

// Every field of the table, from the first record to the end.
rtl::Variant TqelCustomMemTable::GetRows() { return GetRows(rtl::Variant()); }

} // namespace lark::engine
