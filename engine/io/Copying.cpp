// Copying structure and records between a table and any other dataset:
// taking a structure (CreateTableAs, CreateFieldAs), carrying field
// properties over, and moving records through the framework's field objects
// and dataset operations, so the other side can be any kind of dataset.

#include "engine/core/MemTable.h"

#include "engine/index/FieldList.h"
#include "engine/qelMemResEng.h"
#include "platform/db/Bcd.h"
#include "platform/rtl/ScopeGuard.h"
#include "platform/rtl/StringList.h"
#include "platform/rtl/SysUtils.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <typeinfo>
#include <utility>
#include <vector>

namespace lark::engine {

using namespace db;

namespace {

// Runs a step whose failure must not hide the error being handled or stop
// the restoring that follows it.
template <typename F> void IgnoringErrors(F step)
{
    try {
        step();
    } catch (const std::exception&) {
    }
}

bool IsWideTextType(TFieldType type)
{
    return type == ftWideString || type == ftFixedWideChar || type == ftWideMemo;
}

bool Is8BitTextType(TFieldType type)
{
    return type == ftString || type == ftFixedChar;
}

// For each field of Destination, in field order, the source field that gives
// its value, or nullptr. Mapping pairs read "destination=source" separated
// by semicolons; a destination without a pair takes the source field of its
// own name. Lookup and aggregate fields, types the engine does not store,
// and (with autoIncRule, on a destination that already holds records) an
// auto-increment field get no source.
std::vector<TField*> BuildFieldMap(TDataSet& Source, TDataSet& Destination, const std::string& Mapping,
                                   bool autoIncRule)
{
    rtl::TStringList pairs;
    pairs.SetDelimiter(';');
    pairs.SetStrictDelimiter(true);
    pairs.SetDelimitedText(Mapping);
    const bool destinationHoldsRecords = autoIncRule && !Destination.IsEmpty();
    std::vector<TField*> map;
    map.reserve(static_cast<std::size_t>(Destination.FieldCount()));
    for (TField* field : Destination.Fields()) {
        TField* source = nullptr;
        const bool gets = field->FieldKind() != fkLookup && field->FieldKind() != fkAggregate &&
                          qelSupportedFieldTypes.Contains(field->DataType()) &&
                          !(destinationHoldsRecords && field->DataType() == ftAutoInc);
        if (gets) {
            const int pair = pairs.IndexOfName(field->FieldName());
            source = Source.FindField(pair >= 0 ? pairs.ValueFromIndex(pair) : field->FieldName());
        }
        map.push_back(source);
    }
    return map;
}

// 8-bit text is UTF-8 in this system: the wide value is the UTF-8 reading
// of the source's bytes, and the 8-bit value the UTF-8 form of the wide text.
void TransferUtf8(const TField& S, TField& D)
{
    if (S.DataType() == D.DataType())
        D.SetAsVariant(S.AsVariant());
    else if (Is8BitTextType(S.DataType()))
        D.SetAsVariant(rtl::Variant(rtl::Utf8ToUtf16(S.AsString())));
    else if (Is8BitTextType(D.DataType()))
        D.SetAsString(rtl::Utf16ToUtf8(S.AsWideString()));
    else
        D.SetAsVariant(S.AsVariant());
}

bool IsOracleLob(const TField& field)
{
    // A blob field's blob type is its data type: the type rules out most fields
    // before the class is asked.
    if (field.DataType() != ftOraBlob && field.DataType() != ftOraClob)
        return false;
    return dynamic_cast<const TBlobField*>(&field) != nullptr;
}

// How a field holds a number: as a 64-bit integer, a double or an exact decimal.
enum class NumberKind { None, Integer, Float, Decimal };

NumberKind NumberKindOf(TFieldType type)
{
    switch (type) {
    case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: case ftLargeint:
    case ftLongWord: case ftShortint: case ftByte:
        return NumberKind::Integer;
    case ftFloat: case ftCurrency: case ftSingle: case ftExtended:
        return NumberKind::Float;
    case ftBCD: case ftFMTBcd:
        return NumberKind::Decimal;
    default:
        return NumberKind::None;
    }
}

bool IsNumberType(TFieldType type)
{
    return NumberKindOf(type) != NumberKind::None;
}

bool IsDateTimeType(TFieldType type)
{
    return type == ftDate || type == ftTime || type == ftDateTime || type == ftTimeStamp || type == ftOraTimeStamp;
}

bool IsBytesType(TFieldType type)
{
    return type == ftBytes || type == ftVarBytes ||
           (qelBlobFieldTypes.Contains(type) && !qelStringFieldTypes.Contains(type));
}

// Raised where D would keep another value than S holds: a copy either
// carries a value unchanged or says which one it could not carry.
[[noreturn]] void NotKeptExactly(const TField& S, const TField& D)
{
    throw EMemTableError(rtl::Format(SValueNotKeptExactly, S.DisplayName(), S.DataSet()->RecNo(), D.DisplayName()));
}

// S's number as an exact decimal.
TBcd ExactDecimal(const TField& S, const TField& D)
{
    switch (NumberKindOf(S.DataType())) {
    case NumberKind::Integer:
        return StrToBcd(rtl::IntToStr(S.AsLargeInt()));
    case NumberKind::Float: {
        const double value = S.AsFloat();
        if (!std::isfinite(value))
            NotKeptExactly(S, D);
        return DoubleToBcd(value);
    }
    default:
        return S.AsBCD();
    }
}

// The decimal as a 64-bit integer, when it is a whole number in that range.
std::optional<std::int64_t> WholeNumber(const TBcd& value)
{
    const std::string text = BcdToStr(value);
    const std::size_t point = text.find('.');
    if (point != std::string::npos && text.find_first_not_of('0', point + 1) != std::string::npos)
        return std::nullopt;
    const std::size_t end = point == std::string::npos ? text.size() : point;
    std::int64_t number = 0;
    const auto [last, error] = std::from_chars(text.data(), text.data() + end, number);
    if (error != std::errc() || last != text.data() + end)
        return std::nullopt;
    return number;
}

// Writes the decimal into D in D's own form, or raises when that form
// would round it: a fraction into an integer, more digits than a double
// or a currency keeps, more places than a BCD field has.
void WriteDecimal(const TField& S, TField& D, const TBcd& value)
{
    switch (NumberKindOf(D.DataType())) {
    case NumberKind::Integer: {
        const std::optional<std::int64_t> number = WholeNumber(value);
        if (!number)
            NotKeptExactly(S, D);
        D.SetAsLargeInt(*number);
        return;
    }
    case NumberKind::Float: {
        const double number = BcdToDouble(value);
        if (!std::isfinite(number) || BcdCompare(DoubleToBcd(number), value) != 0)
            NotKeptExactly(S, D);
        D.SetAsFloat(number);
        return;
    }
    default:
        break;
    }
    auto& bcd = dynamic_cast<TBCDField&>(D);
    if (D.DataType() == ftFMTBcd) {
        bcd.SetAsBCD(value);
        return;
    }
    rtl::Currency currency;
    TBcd held;
    if (!BCDToCurr(value, currency) || !CurrToBCD(currency, held, bcd.Precision(), bcd.Size()) ||
        BcdCompare(held, value) != 0)
        NotKeptExactly(S, D);
    bcd.SetAsCurrency(currency);
}

// Between number fields of different kinds the value travels as an exact
// decimal; within the integer and the double kinds it travels as it is.
void TransferNumber(const TField& S, TField& D)
{
    const NumberKind from = NumberKindOf(S.DataType());
    const NumberKind to = NumberKindOf(D.DataType());
    if (from == NumberKind::Integer && to == NumberKind::Integer)
        D.SetAsLargeInt(S.AsLargeInt());
    else if (from == NumberKind::Float && to == NumberKind::Float)
        D.SetAsFloat(S.AsFloat());
    else
        WriteDecimal(S, D, ExactDecimal(S, D));
}

// Date-time fields keep whole milliseconds; a date field keeps no time of
// day and a time field no date.
bool KeepsDateTime(TFieldType type, const rtl::TTimeStamp& stamp)
{
    return (type != ftDate || stamp.Time == 0) && (type != ftTime || stamp.Date == rtl::DateDelta);
}

// A value read from a date-time field is whole milliseconds already; a
// number may hold a fraction of one.
void WriteDateTime(const TField& S, TField& D, rtl::TDateTime value)
{
    const rtl::TTimeStamp stamp = rtl::DateTimeToTimeStamp(value);
    const bool wholeMilliseconds = IsDateTimeType(S.DataType()) || rtl::TimeStampToDateTime(stamp) == value;
    if (!wholeMilliseconds || !KeepsDateTime(D.DataType(), stamp))
        NotKeptExactly(S, D);
    D.SetAsDateTime(value);
}

void TransferBytes(const TField& S, TField& D)
{
    const std::vector<std::uint8_t> bytes = S.AsBytes();
    if ((D.DataType() == ftBytes || D.DataType() == ftVarBytes) && bytes.size() > static_cast<std::size_t>(D.Size()))
        NotKeptExactly(S, D);
    D.SetAsBytes(bytes);
}

// How a value moves from S to D; the fields' types alone decide. Between
// fields of different classes a value travels as text only where one side
// is text: numbers, date-times and bytes travel as themselves.
enum class TransferRule { Utf8, OracleLob, DateFromNumber, SameClass, Number, DateTime, Bytes, Text };

TransferRule RuleFor(const TField& S, const TField& D, bool WideStringAsUTF8)
{
    const TFieldType d = D.DataType();
    const TFieldType s = S.DataType();
    if (s == ftLargeint && !IsNumberType(d)) // its text keeps every digit
        return TransferRule::Text;
    if (WideStringAsUTF8 && (IsWideTextType(s) || IsWideTextType(d)))
        return TransferRule::Utf8;
    if (IsOracleLob(S))
        return TransferRule::OracleLob;
    if ((d == ftDate || d == ftTime || d == ftDateTime) &&
        (s == ftSmallint || s == ftInteger || s == ftWord || s == ftFloat || s == ftCurrency))
        return TransferRule::DateFromNumber;
    if (typeid(S) == typeid(D))
        return TransferRule::SameClass;
    if (IsNumberType(s) && IsNumberType(d))
        return TransferRule::Number;
    if (IsDateTimeType(s) && IsDateTimeType(d))
        return TransferRule::DateTime;
    if (IsBytesType(s) && IsBytesType(d))
        return TransferRule::Bytes;
    return TransferRule::Text;
}

void TransferValue(const TField& S, TField& D, bool WideStringAsUTF8)
{
    const TransferRule rule = RuleFor(S, D, WideStringAsUTF8);
    // A null value reads as a null variant: between fields of one class a
    // single read of S tells whether it is null and gives the value.
    const bool sameClass = rule == TransferRule::SameClass;
    const rtl::Variant value = sameClass ? S.AsVariant() : rtl::Variant();
    if (sameClass ? value.IsNull() : S.IsNull()) {
        D.Clear();
        return;
    }
    switch (rule) {
    case TransferRule::SameClass:
        D.SetAsVariant(value);
        break;
    case TransferRule::Utf8:
        TransferUtf8(S, D);
        break;
    case TransferRule::OracleLob:
        try {
            D.SetAsBytes(S.AsBytes());
        } catch (const EDBEngineError&) {
            D.Clear();
        }
        break;
    case TransferRule::DateFromNumber:
        WriteDateTime(S, D, S.AsFloat());
        break;
    case TransferRule::Number:
        TransferNumber(S, D);
        break;
    case TransferRule::DateTime:
        WriteDateTime(S, D, S.AsDateTime());
        break;
    case TransferRule::Bytes:
        TransferBytes(S, D);
        break;
    case TransferRule::Text:
        D.SetAsString(S.AsString());
        break;
    }
}

// Whether reading `source` takes the lock of a store other than `store`.
bool ReadsAnotherLockedStore(const TDataSet& source, const TqelCommon& store)
{
    const auto* table = dynamic_cast<const TqelCustomMemTable*>(&source);
    return table != nullptr && table->Common() != &store && !table->Common()->Standalone();
}

// The key value of the current record: one field's value, or a variant
// array with one element per field.
rtl::Variant KeyValue(const TqelFieldList& keys)
{
    if (keys.Count() < 2)
        return keys.Fields(0)->AsVariant();
    rtl::Variant values = rtl::Variant::CreateArray(0, keys.Count() - 1);
    for (int i = 0; i < keys.Count(); ++i)
        values[i] = keys.Fields(i)->AsVariant();
    return values;
}

// The names of the key fields for a search in another dataset.
std::string KeyFieldNames(const TqelFieldList& keys)
{
    std::string names;
    for (int i = 0; i < keys.Count(); ++i) {
        if (i > 0)
            names += ';';
        names += keys.Fields(i)->FieldName();
    }
    return names;
}

} // namespace

// --- structure -------------------------------------------------------------------------

void TqelCustomMemTable::CreateTableAs(TDataSet* Source, TqelMemTableCopyTableOptions CopyOptions)
{
    InternalCloseTables();
    if (Source == nullptr)
        return;
    if (!Source->Active())
        Source->FieldDefs().Update();
    FieldDefs().Clear();
    // Persistent fields belong to the application: they leave the table.
    for (TField* field : std::vector<TField*>(Fields().begin(), Fields().end()))
        if (field->LifeCycle() == lcPersistent)
            field->SetDataSet(nullptr);
    DestroyFields();
    for (int i = 0; i < Source->FieldDefs().Count(); ++i)
        FieldDefs().AddFieldDef()->Assign(*Source->FieldDefs().Items(i));
    for (int i = FieldDefs().Count() - 1; i >= 0; --i) {
        TFieldDef* def = FieldDefs().Items(i);
        const bool drop = !qelSupportedFieldTypes.Contains(def->DataType()) ||
                          (CopyOptions.Contains(mtcpoOnlyActiveFields) && Source->FindField(def->Name()) == nullptr) ||
                          def->InternalCalcField();
        if (drop)
            FieldDefs().Delete(i);
        else if (CopyOptions.Contains(mtcpoStringAsWideString) && Is8BitTextType(def->DataType()))
            def->SetDataType(ftWideString);
    }
    if (!Source->DefaultFields() && Source->FieldCount() > 0)
        CreateFields();
    for (TField* field : Source->Fields()) {
        const bool lookup = field->FieldKind() == fkLookup && CopyOptions.Contains(mtcpoLookup);
        const bool calculated = field->FieldKind() == fkCalculated && CopyOptions.Contains(mtcpoCalculated);
        if (!lookup && !calculated)
            continue;
        const bool asData = lookup ? CopyOptions.Contains(mtcpoLookupAsData)
                                   : CopyOptions.Contains(mtcpoCalculatedAsData);
        // Field objects of its own stop the table from making its data
        // fields at open, so they are made now.
        if (FieldCount() == 0)
            CreateFields();
        TField* created = CreateFieldAs(field, asData);
        if (created != nullptr && CopyOptions.Contains(mtcpoFieldIndex))
            created->SetIndex(field->Index());
    }
    if (CopyOptions.Contains(mtcpoProperties))
        CopyFieldsProperties(Source, this);
    ResetAutoInc();
}

TField* TqelCustomMemTable::CreateFieldAs(TField* Field, bool AForceAsData)
{
    if (Field == nullptr || !qelSupportedFieldTypes.Contains(Field->DataType()))
        return nullptr;
    std::unique_ptr<TField> created = CreateFieldForType(Field->DataType());
    if (created == nullptr)
        return nullptr;
    created->SetSize(Field->Size());
    created->SetFieldName(Field->FieldName());
    if (AForceAsData) {
        created->SetFieldKind(fkData);
    } else {
        created->SetFieldKind(Field->FieldKind());
        created->SetKeyFields(Field->KeyFields());
        created->SetLookupDataSet(Field->LookupDataSet());
        created->SetLookupResultField(Field->LookupResultField());
        created->SetLookupKeyFields(Field->LookupKeyFields());
    }
    const auto* sourceBcd = dynamic_cast<const TBCDField*>(Field);
    if (auto* bcd = dynamic_cast<TBCDField*>(created.get()); bcd != nullptr && sourceBcd != nullptr)
        bcd->SetPrecision(sourceBcd->Precision());
    return AdoptField(std::move(created));
}

// Class-specific properties travel only where both fields are of that class:
// the destination may be of another class than the source.
void TqelCustomMemTable::CopyFieldProperties(TField* Source, TField* Destination)
{
    if (Source == nullptr || Destination == nullptr || Source == Destination)
        return;
    Destination->SetEditMask(Source->EditMask());
    Destination->SetDisplayWidth(Source->DisplayWidth());
    Destination->SetDisplayLabel(Source->DisplayLabel());
    Destination->SetRequired(Source->Required());
    Destination->SetReadOnly(Source->ReadOnly());
    Destination->SetVisible(Source->Visible());
    Destination->SetDefaultExpression(Source->DefaultExpression());
    Destination->SetAlignment(Source->Alignment());
    Destination->SetProviderFlags(Source->ProviderFlags());
    if (Destination->DataSet() == nullptr || !Destination->DataSet()->Active()) {
        if (Source->Lookup())
            Destination->SetFieldKind(fkLookup);
        Destination->SetLookupCache(Source->LookupCache());
        Destination->SetLookupDataSet(Source->LookupDataSet());
        Destination->SetLookupKeyFields(Source->LookupKeyFields());
        Destination->SetLookupResultField(Source->LookupResultField());
        Destination->SetKeyFields(Source->KeyFields());
    }
    const auto both = [&]<typename T>(T*) -> std::pair<const T*, T*> {
        return {dynamic_cast<const T*>(Source), dynamic_cast<T*>(Destination)};
    };
    if (auto [s, d] = both(static_cast<TNumericField*>(nullptr)); s && d) {
        d->SetDisplayFormat(s->DisplayFormat());
        d->SetEditFormat(s->EditFormat());
    }
    if (auto [s, d] = both(static_cast<TIntegerField*>(nullptr)); s && d) {
        d->SetMaxValue(s->MaxValue());
        d->SetMinValue(s->MinValue());
    }
    if (auto [s, d] = both(static_cast<TDateTimeField*>(nullptr)); s && d)
        d->SetDisplayFormat(s->DisplayFormat());
    if (auto [s, d] = both(static_cast<TBooleanField*>(nullptr)); s && d)
        d->SetDisplayValues(s->DisplayValues());
    if (auto [s, d] = both(static_cast<TStringField*>(nullptr)); s && d)
        d->SetTransliterate(s->Transliterate());
    if (auto [s, d] = both(static_cast<TFloatField*>(nullptr)); s && d) {
        d->SetMaxValue(s->MaxValue());
        d->SetMinValue(s->MinValue());
        d->SetPrecision(s->Precision());
        d->SetCurrency(s->Currency());
    }
    if (auto [s, d] = both(static_cast<TBCDField*>(nullptr)); s && d) {
        d->SetMaxValue(s->MaxValue());
        d->SetMinValue(s->MinValue());
        d->SetCurrency(s->Currency());
    }
    if (auto [s, d] = both(static_cast<TBlobField*>(nullptr)); s && d) {
        d->SetBlobType(s->BlobType());
        d->SetTransliterate(s->Transliterate());
    }
    if (OnSetupFieldProperties)
        OnSetupFieldProperties(this, Destination);
}

void TqelCustomMemTable::CopyFieldsProperties(TDataSet* Source, TDataSet* Destination)
{
    if (Source == nullptr || Destination == nullptr || Source == Destination)
        return;
    for (TField* field : Destination->Fields())
        if (TField* source = Source->FindField(field->FieldName()))
            CopyFieldProperties(source, field);
}

// --- records ---------------------------------------------------------------------------

int TqelCustomMemTable::CopyRecords(TDataSet* Source, TDataSet* Destination, int Count, bool IgnoreErrors,
                                    const std::string& Mapping, bool WideStringAsUTF8)
{
    if (Source == nullptr || Destination == nullptr || Source == Destination)
        return 0;
    const std::vector<TField*> map = BuildFieldMap(*Source, *Destination, Mapping, true);
    // A copy into this table is one operation on its store: the store's lock
    // is entered once for the whole copy, so that appending, assigning and
    // posting each record re-enter it instead of taking it a dozen times.
    // Not while reading a table of another locking store: holding this lock
    // while waiting for that one could deadlock with a copy the other way.
    std::optional<TqelLockGuard> storeLock;
    if (Destination == this && !ReadsAnotherLockedStore(*Source, *FCommon))
        storeLock.emplace(*FCommon);
    Progress(0, mtpcCopy);
    const int total = OnProgress ? Source->RecordCount() : -1;
    FLoadedCompletely = true;
    if (total < 1)
        Progress(50, mtpcCopy);
    int result = 0;
    int seen = 0;
    while (!Source->Eof()) {
        if (total > 0 && ++seen % 100 == 0)
            Progress(static_cast<int>(static_cast<double>(seen) / total * 100), mtpcCopy);
        bool accept = true;
        if (Source == this && OnSaveRecord)
            OnSaveRecord(this, accept);
        if (!accept) {
            Source->Next();
            continue;
        }
        Destination->Append();
        for (int i = 0; i < static_cast<int>(map.size()); ++i) {
            TField* S = map[static_cast<std::size_t>(i)];
            if (S == nullptr)
                continue;
            TField* D = Destination->Fields()[i];
            try {
                if (Source == this && OnSaveField)
                    OnSaveField(this, i, S);
                TransferValue(*S, *D, WideStringAsUTF8);
                if (Destination == this && OnLoadField)
                    OnLoadField(this, i, D);
            } catch (const std::exception&) {
                if (!IgnoreErrors)
                    throw;
            }
        }
        accept = true;
        if (Destination == this && OnLoadRecord)
            OnLoadRecord(this, accept);
        if (accept) {
            // Only a record that reached the destination counts: with
            // IgnoreErrors a failed post is cancelled and not counted.
            bool posted = false;
            try {
                Destination->Post();
                posted = true;
            } catch (const std::exception&) {
                if (!IgnoreErrors)
                    throw;
                Destination->Cancel();
            }
            if (posted && ++result == Count) {
                // Complete when no record follows the one just copied; the
                // source is left on that record either way.
                Source->Next();
                FLoadedCompletely = Source->Eof();
                if (!FLoadedCompletely)
                    Source->Prior();
                break;
            }
        } else {
            Destination->Cancel();
        }
        Source->Next();
    }
    Progress(100, mtpcCopy);
    return result;
}

void TqelCustomMemTable::AssignRecord(TDataSet* Source, TDataSet* Destination)
{
    if (Source == nullptr || Destination == nullptr || Source == Destination)
        return;
    const std::vector<TField*> map = BuildFieldMap(*Source, *Destination, "", false);
    Progress(0, mtpcCopy);
    bool accept = true;
    if (Source == this && OnSaveRecord)
        OnSaveRecord(this, accept);
    if (!accept)
        return;
    Destination->Edit();
    for (int i = 0; i < static_cast<int>(map.size()); ++i) {
        TField* D = Destination->Fields()[i];
        if (Source == this && OnSaveField && i < Source->FieldCount())
            OnSaveField(this, i, Source->Fields()[i]);
        if (TField* S = map[static_cast<std::size_t>(i)]) {
            if (S->IsNull())
                D->Clear();
            else if (S->DataType() == ftLargeint)
                D->SetAsString(S->AsString());
            else
                D->SetAsVariant(S->AsVariant());
        }
        if (Destination == this && OnLoadField)
            OnLoadField(this, i, D);
    }
    accept = true;
    if (Destination == this && OnLoadRecord)
        OnLoadRecord(this, accept);
    if (accept)
        Destination->Post();
    else
        Destination->Cancel();
    Progress(100, mtpcCopy);
}

// --- loading, saving, updating -------------------------------------------------------------

void TqelCustomMemTable::LoadFromDataSet(TDataSet* Source, TqelMemTableCopyTableOptions CopyOptions,
                                         const std::string& Mapping)
{
    if (Source == nullptr || Source == this)
        return;
    const bool append = CopyOptions.Contains(mtcpoAppend);
    const bool structure = CopyOptions.Contains(mtcpoStructure);
    if (append && (structure || CopyOptions.Contains(mtcpoProperties)))
        throw EMemTableError(std::string(SAppendAndCopyStructure));
    // Emptying or closing this table would empty a source that shares its
    // records, and appending would feed the source while it is being read.
    if (const auto* table = dynamic_cast<const TqelCustomMemTable*>(Source); table && table->FCommon == FCommon)
        throw EMemTableError(std::string(SLoadFromSharedStore));

    FState = mtstLoad;
    rtl::ScopeExit browse([this] { FState = mtstBrowse; });
    if (OnLoad)
        OnLoad(this, mtstDataSet, nullptr);
    if (structure)
        Close();
    else if (!append)
        EmptyTable();

    const bool sourceWasOpen = Source->Active();
    const bool sourceControlsDisabled = Source->ControlsDisabled();
    const bool wasFiltered = Filtered();
    TDataSource* masterSource = MasterSource();
    const bool enableIndexes = FEnableIndexes;
    if (!CopyOptions.Contains(mtcpoDontDisableIndexes))
        FEnableIndexes = false;
    FIgnoreReadOnly = true;
    if (!sourceControlsDisabled)
        Source->DisableControls();
    DisableControls();
    rtl::ScopeExit restoreAll([&] {
        FEnableIndexes = enableIndexes;
        FIgnoreReadOnly = false;
        if (!sourceWasOpen)
            IgnoringErrors([&] { Source->Close(); });
        if (!sourceControlsDisabled)
            Source->EnableControls();
        // After a failed copy the table may still hold the failing record
        // in insert state: switching the filter must not post it.
        IgnoringErrors([&] {
            if (State() == dsInsert || State() == dsEdit) {
                TDataSet::SetFiltered(wasFiltered);
                UpdateIsFiltered();
            } else if (Filtered() != wasFiltered) {
                SetFiltered(wasFiltered);
            }
        });
        IgnoringErrors([&] { SetMasterSource(masterSource); });
        EnableControls();
        // The indexes were rebuilt after the copy moved to the first
        // record: the buffers are fetched again from the rebuilt order.
        IgnoringErrors([&] {
            if (Active() && State() == dsBrowse)
                First();
        });
        CursorPosChanged();
    });

    if (!sourceWasOpen)
        Source->Open();
    TBookmark bookmark;
    IgnoringErrors([&] { bookmark = Source->GetBookmark(); });
    SetFiltered(false);
    SetMasterSource(nullptr);
    IgnoringErrors([&] {
        Source->CheckBrowseMode();
        Source->UpdateCursorPos();
    });

    // Ignoring the errors of single records never hides a failure of the
    // table as a whole: a unique index the loaded records break is reported
    // after the load, and stays dirty (listing no order) until it is rebuilt;
    // every other index is built.
    bool indexesRebuilt = false;
    const auto rebuildIndexes = [&] {
        indexesRebuilt = true;
        FEnableIndexes = enableIndexes;
        FCommon->MarkIndexesDirty();
        FCommon->RebuildIndexes();
    };
    rtl::ScopeExit rebuild([&] {
        if (!indexesRebuilt)
            IgnoringErrors(rebuildIndexes);
        IgnoringErrors([&] {
            if (!bookmark.empty())
                Source->GotoBookmark(bookmark);
        });
    });
    if (structure)
        CreateTableAs(Source, CopyOptions);
    if (!Active())
        Open();
    if (!append && CopyOptions.Contains(mtcpoProperties))
        CopyFieldsProperties(Source, this);
    CheckBrowseMode();
    if (!Source->Bof())
        Source->First();
    FLoadCount = CopyRecords(Source, this, FLoadLimit, CopyOptions.Contains(mtcpoIgnoreErrors), Mapping,
                             CopyOptions.Contains(mtcpoWideStringUTF8));
    rebuildIndexes();
    First();
}

void TqelCustomMemTable::SaveToDataSet(TDataSet* Destination, TqelMemTableCopyTableOptions CopyOptions,
                                       const std::string& Mapping)
{
    if (Destination == nullptr || Destination == this)
        return;
    FState = mtstSave;
    rtl::ScopeExit browse([this] { FState = mtstBrowse; });
    if (OnSave)
        OnSave(this, mtstDataSet, nullptr);
    const bool destinationWasOpen = Destination->Active();
    const bool destinationControlsDisabled = Destination->ControlsDisabled();
    // A memory table keeps its records only while it is open: one opened
    // for the save stays open, or the saved records would be gone again.
    const bool closeAfterwards = !destinationWasOpen && dynamic_cast<TqelCustomMemTable*>(Destination) == nullptr;
    if (!destinationControlsDisabled)
        Destination->DisableControls();
    DisableControls();
    rtl::ScopeExit restore([&] {
        IgnoringErrors([&] {
            if (Destination->Active() && Destination->State() == dsBrowse)
                Destination->First();
        });
        EnableControls();
        if (closeAfterwards)
            IgnoringErrors([&] { Destination->Close(); });
        if (!destinationControlsDisabled)
            Destination->EnableControls();
    });
    if (!destinationWasOpen)
        Destination->Open();
    Destination->CheckBrowseMode();
    Destination->UpdateCursorPos();
    if (!Active())
        Open();
    CheckBrowseMode();
    First();
    FSaveCount = CopyRecords(this, Destination, FSaveLimit, CopyOptions.Contains(mtcpoIgnoreErrors), Mapping,
                             CopyOptions.Contains(mtcpoWideStringUTF8));
}

void TqelCustomMemTable::UpdateToDataSet(TDataSet* Destination, const std::string& KeyFields,
                                         TqelMemTableUpdateFlags Flags, const std::string& Mapping)
{
    if (Destination == nullptr || Destination == this)
        return;
    CheckBrowseMode();
    if (OnSave)
        OnSave(this, mtstDataSet, nullptr);
    const bool destinationWasOpen = Destination->Active();
    const bool destinationControlsDisabled = Destination->ControlsDisabled();
    if (!destinationControlsDisabled)
        Destination->DisableControls();
    DisableControls();
    rtl::ScopeExit restore([&] {
        IgnoringErrors([&] {
            if (Destination->Active() && Destination->State() == dsBrowse)
                Destination->First();
        });
        EnableControls();
        if (!destinationWasOpen)
            IgnoringErrors([&] { Destination->Close(); });
        if (!destinationControlsDisabled)
            Destination->EnableControls();
    });
    if (!destinationWasOpen)
        Destination->Open();
    Destination->CheckBrowseMode();
    Destination->UpdateCursorPos();
    if (!Active())
        Open();
    CheckBrowseMode();
    First();
    UpdateRecords(this, Destination, KeyFields, 0, Flags, Mapping);
}

void TqelCustomMemTable::UpdateToDataSet(TDataSet* Destination, const std::string& KeyFields,
                                         const std::string& Mapping)
{
    UpdateToDataSet(Destination, KeyFields, TqelMemTableUpdateFlags{mtufEdit, mtufAppend}, Mapping);
}

int TqelCustomMemTable::UpdateRecords(TDataSet* Source, TDataSet* Destination, const std::string& KeyFields,
                                      int Count, TqelMemTableUpdateFlags Flags, const std::string& Mapping)
{
    Progress(0, mtpcUpdate);
    FState = mtstUpdate;
    rtl::ScopeExit done([this] {
        Progress(100, mtpcUpdate);
        FState = mtstBrowse;
    });
    TqelFieldList keys;
    keys.Build(this, KeyFields, false);
    if (keys.Count() == 0)
        throw EMemTableError(std::string(SNoKeyFields));
    if (Source == nullptr || Destination == nullptr || Source == Destination)
        return 0;
    const std::string keyNames = KeyFieldNames(keys);
    const std::vector<TField*> map = BuildFieldMap(*Source, *Destination, Mapping, false);
    Source->First();
    const int total = Source->RecordCount();
    if (total < 1)
        Progress(50, mtpcCopy);
    int result = 0;
    int seen = 0;
    for (; !Source->Eof(); Source->Next()) {
        if (total > 0 && ++seen % 100 == 0)
            Progress(static_cast<int>(static_cast<double>(seen) / total * 100), mtpcCopy);
        bool accept = true;
        if (Source == this && OnSaveRecord)
            OnSaveRecord(this, accept);
        if (!accept)
            continue;
        if (Destination->Locate(keyNames, KeyValue(keys), {})) {
            if (!Flags.Contains(mtufEdit))
                continue;
            Destination->Edit();
        } else {
            if (!Flags.Contains(mtufAppend))
                continue;
            Destination->Append();
        }
        for (int i = 0; i < static_cast<int>(map.size()); ++i) {
            TField* D = Destination->Fields()[i];
            TField* S = map[static_cast<std::size_t>(i)];
            if (Source == this && OnSaveField && i < Source->FieldCount())
                OnSaveField(this, i, Source->Fields()[i]);
            // Values travel as in CopyRecords (through text only where one
            // side is text), so floats and times arrive exactly. With
            // mtufDontClear a null source value leaves the destination's
            // value as it is.
            if (S != nullptr && !(S->IsNull() && Flags.Contains(mtufDontClear)))
                TransferValue(*S, *D, false);
            if (Destination == this && OnLoadField)
                OnLoadField(this, i, D);
        }
        accept = true;
        if (Destination == this && OnLoadRecord)
            OnLoadRecord(this, accept);
        if (!accept) {
            Destination->Cancel();
            continue;
        }
        Destination->Post();
        if (++result == Count)
            break;
    }
    return result;
}

void CopyFieldDefs(const TFieldDefs& Source, TFieldDefs& Destination)
{
    if (&Source == &Destination) {
        Destination.SetUpdated(true);
        return;
    }
    Destination.Clear();
    // Without recursion: each pending entry copies one list into another.
    std::vector<std::pair<const TFieldDefs*, TFieldDefs*>> pending{{&Source, &Destination}};
    while (!pending.empty()) {
        const auto [from, to] = pending.back();
        pending.pop_back();
        for (int i = 0; i < from->Count(); ++i) {
            TFieldDef* def = from->Items(i);
            TFieldDef* copy = to->Add(def->Name(), def->DataType(), def->Size(), def->Required());
            if (def->HasChildDefs())
                pending.emplace_back(&def->ChildDefs(), &copy->ChildDefs());
        }
    }
    Destination.SetUpdated(true);
}

} // namespace lark::engine
