/*
 * Describes four data-access classes to the rtl registry so their properties can be looked up by
 * name, each with its getter and setter and, for most, a default value. Each `RegisterClass` call
 * names a base class and chains property declarations. Every `Default` call after a property gives
 * that property's default. `RegisterAll` does the work, and `RegisterDataAccessClasses` is the
 * only entry point, making sure it runs once.
 */
#include "platform/db/Registration.h"

#include "platform/db/DataSet.h"
#include "platform/db/DataSource.h"
#include "platform/db/FieldDefs.h"
#include "platform/rtl/Properties.h"

#include <string>
#include <vector>

namespace lark::db {

namespace {

using rtl::RegisterClass;

// Name table for `TFieldDef.DataType`; entries use the enumerator spellings and begin with
// `ftUnknown`, which is also that property's default.
const std::vector<std::string> kFieldTypeNames = {
    "ftUnknown",   "ftString",     "ftSmallint",     "ftInteger",      "ftWord",        "ftBoolean",
    "ftFloat",     "ftCurrency",   "ftBCD",          "ftDate",         "ftTime",        "ftDateTime",
    "ftBytes",     "ftVarBytes",   "ftAutoInc",      "ftBlob",         "ftMemo",        "ftGraphic",
    "ftFmtMemo",   "ftParadoxOle", "ftDBaseOle",     "ftTypedBinary",  "ftCursor",      "ftFixedChar",
    "ftWideString", "ftLargeint",  "ftADT",          "ftArray",        "ftReference",   "ftDataSet",
    "ftOraBlob",   "ftOraClob",    "ftVariant",      "ftInterface",    "ftIDispatch",   "ftGuid",
    "ftTimeStamp", "ftFMTBcd",     "ftFixedWideChar", "ftWideMemo",    "ftOraTimeStamp", "ftOraInterval",
    "ftLongWord",  "ftShortint",   "ftByte",         "ftExtended",     "ftConnection",  "ftParams",
    "ftStream",    "ftTimeStampOffset", "ftObject",  "ftSingle"};

void RegisterAll()
{
    RegisterClass<TFieldDef>("TFieldDef", "TCollectionItem")
        .Text("Name", &TFieldDef::Name, &TFieldDef::SetName)
        .Default("")
        .Enumeration("DataType", &TFieldDef::DataType, &TFieldDef::SetDataType, kFieldTypeNames)
        .Default(ftUnknown)
        .Integer("Precision", &TFieldDef::Precision, &TFieldDef::SetPrecision)
        .Default(0)
        .Boolean("Required", &TFieldDef::Required, &TFieldDef::SetRequired)
        .Default(false)
        .Integer("Size", &TFieldDef::Size, &TFieldDef::SetSize)
        .Default(0);
    // `Options` is a set property, and its six flag names are given inline. Its default
    // `TIndexOptions{}` is the empty set.
    RegisterClass<TIndexDef>("TIndexDef", "TCollectionItem")
        .Text("Name", &TIndexDef::Name, &TIndexDef::SetName)
        .Default("")
        .Text("Fields", &TIndexDef::Fields, &TIndexDef::SetFields)
        .Default("")
        .Text("CaseInsFields", &TIndexDef::CaseInsFields, &TIndexDef::SetCaseInsFields)
        .Default("")
        .Set("Options", &TIndexDef::Options, &TIndexDef::SetOptions,
             {"ixPrimary", "ixUnique", "ixDescending", "ixCaseInsensitive", "ixExpression", "ixNonMaintained"})
        .Default(TIndexOptions{});
    // Registered with no properties of its own, only its name and base.
    RegisterClass<TDataSet>("TDataSet", "TComponent");
    // `DataSet` has no `Default` call, unlike the two boolean properties, which both default to
    // true.
    RegisterClass<TDataSource>("TDataSource", "TComponent")
        .Boolean("AutoEdit", &TDataSource::AutoEdit, &TDataSource::SetAutoEdit)
        .Default(true)
        .Component("DataSet", &TDataSource::DataSet, &TDataSource::SetDataSet)
        .Boolean("Enabled", &TDataSource::Enabled, &TDataSource::SetEnabled)
        .Default(true);
}

} // namespace

void RegisterDataAccessClasses()
{
    // A function-local static is initialized once, even with concurrent first calls, so
    // `RegisterAll` runs once. If it throws, initialization is incomplete and the next call tries
    // again.
    static const bool registered = [] {
        RegisterAll();
        return true;
    }();
    (void)registered;
}

} // namespace lark::db
