// The published properties of TqelMemTable, in declaration order with their
// declared defaults, for the form reader and writer, together with the
// data-access classes a stored table holds (its field and index definitions).

#include "engine/changes/DeltaHandler.h"
#include "engine/core/MemTable.h"
#include "engine/io/StreamFormat.h"
#include "platform/db/Registration.h"
#include "platform/rtl/Properties.h"

namespace lark::engine {

namespace {

using T = TqelMemTable;

// The element names that a form uses for the SortOptions set.
const std::vector<std::string> kCompareOptionNames = {
    "mtcoDescending", "mtcoCaseInsensitive", "mtcoPartialKey", "mtcoIgnoreNullKey", "mtcoIgnoreLocale",
    "mtcoUnique",     "mtcoNonMaintained",   "mtcoNullFirst",  "mtcoExactRange"};
// The element names that a form uses for the ProgressFlags set.
const std::vector<std::string> kProgressCodeNames = {"mtpcLoad",       "mtpcSave",   "mtpcEmpty",
                                                     "mtpcPack",       "mtpcCheckPoint", "mtpcSearch",
                                                     "mtpcCopy",       "mtpcUpdate", "mtpcSort"};

} // namespace

// Registers the table class under the name "TqelMemTable" with "TDataSet" as its parent. The
// property order here is the order in which the form reader and writer meet them, so a property
// added here takes its place in the chain wherever it is inserted.
void RegisterMemTableClass()
{
    // The data-access classes go first because FieldDefs and IndexDefs are collections of those
    // classes.
    db::RegisterDataAccessClasses();
    // Each Default call applies to the property just before it, and properties without one, such
    // as DesignActivation, AttachedTo or LoadedCompletely, have no declared default. The
    // collection and Data getters go through a non-const table, hence the const_cast. Stored
    // attaches a predicate to the property before it: CommaTextFormat is written only when it
    // isn't the built-in format, and Data only when FormDataStored says so. Active, Filtered,
    // Filter and FilterOptions use lambdas instead of member pointers.
    rtl::RegisterClass<T>("TqelMemTable", "TDataSet")
        .Boolean("Active", [](const T& t) { return t.Active(); }, [](T& t, bool v) { t.SetActive(v); })
        .Default(false)
        .Boolean("DesignActivation", &T::DesignActivation, &T::SetDesignActivation)
        .Component("AttachedTo", &T::AttachedTo, &T::SetAttachedTo)
        .Boolean("AttachedAutoRefresh", &T::AttachedAutoRefresh, &T::SetAttachedAutoRefresh)
        .Integer("AttachMaxCount", &T::AttachMaxCount, &T::SetAttachMaxCount)
        .Integer("AutoIncMinValue", &T::AutoIncMinValue, &T::SetAutoIncMinValue)
        .Default(0)
        .Boolean("AutoCalcFields", &T::AutoCalcFields, &T::SetAutoCalcFields)
        .Default(true)
        .Collection("FieldDefs", [](const T& t) { return &const_cast<T&>(t).FieldDefs(); })
        .Boolean("Filtered", [](const T& t) { return t.Filtered(); }, [](T& t, bool v) { t.SetFiltered(v); })
        .Default(false)
        .Component("DeltaHandler", &T::DeltaHandler, &T::SetDeltaHandler)
        .Boolean("EnableIndexes", &T::EnableIndexes, &T::SetEnableIndexes)
        .Default(true)
        .Boolean("AutoAddIndexes", &T::AutoAddIndexes, &T::SetAutoAddIndexes)
        .Default(false)
        .Boolean("AutoReposition", &T::AutoReposition, &T::SetAutoReposition)
        .Default(false)
        .Text("IndexFieldNames", &T::IndexFieldNames, &T::SetIndexFieldNames)
        .Default("")
        .Text("IndexName", &T::IndexName, &T::SetIndexName)
        .Default("")
        .Collection("IndexDefs", [](const T& t) { return &const_cast<T&>(t).IndexDefs(); })
        .Boolean("RecalcOnIndex", &T::RecalcOnIndex, &T::SetRecalcOnIndex)
        .Default(false)
        .Boolean("RecalcOnFetch", &T::RecalcOnFetch, &T::SetRecalcOnFetch)
        .Default(true)
        .Text("SortFields", &T::SortFields, &T::SetSortFields)
        .Default("")
        .Set("SortOptions", &T::SortOptions, &T::SetSortOptions, kCompareOptionNames)
        .Boolean("ReadOnly", &T::ReadOnly, &T::SetReadOnly)
        .Default(false)
        .Enumeration("Performance", &T::Performance, &T::SetPerformance, {"mtpfFast", "mtpfBalanced", "mtpfSmall"})
        .Default(mtpfFast)
        .Boolean("Standalone", &T::Standalone, &T::SetStandalone)
        .Default(false)
        .Text("PersistentFile", &T::PersistentFile, &T::SetPersistentFile)
        .Default("")
        .Boolean("StoreDataOnForm", &T::StoreDataOnForm, &T::SetStoreDataOnForm)
        .Default(false)
        .Boolean("Persistent", &T::Persistent, &T::SetPersistent)
        .Default(false)
        .Boolean("PersistentBackup", &T::PersistentBackup, &T::SetPersistentBackup)
        .Text("PersistentBackupExt", &T::PersistentBackupExt, &T::SetPersistentBackupExt)
        .Default("")
        .Set("ProgressFlags", &T::ProgressFlags, &T::SetProgressFlags, kProgressCodeNames)
        .Integer("LoadLimit", &T::LoadLimit, &T::SetLoadLimit)
        .Default(-1)
        .Boolean("LoadedCompletely", &T::LoadedCompletely, &T::SetLoadedCompletely)
        .Integer("SaveLimit", &T::SaveLimit, &T::SetSaveLimit)
        .Default(-1)
        .Boolean("SavedCompletely", &T::SavedCompletely, &T::SetSavedCompletely)
        .Boolean("EnableVersioning", &T::EnableVersioning, &T::SetEnableVersioning)
        .Default(false)
        .Enumeration("VersioningMode", &T::VersioningMode, &T::SetVersioningMode,
                     {"mtvm1SinceCheckPoint", "mtvmAllSinceCheckPoint"})
        .Default(mtvm1SinceCheckPoint)
        .Text("Filter", [](const T& t) { return t.Filter(); }, [](T& t, const std::string& v) { t.SetFilter(v); })
        .Default("")
        .Set("FilterOptions", [](const T& t) { return t.FilterOptions(); },
             [](T& t, db::TFilterOptions v) { t.SetFilterOptions(v); }, {"foCaseInsensitive", "foNoPartialCompare"})
        .Text("MasterFields", &T::MasterFields, &T::SetMasterFields)
        .Default("")
        .Text("DetailFields", &T::DetailFields, &T::SetDetailFields)
        .Default("")
        .Component("MasterSource", &T::MasterSource, &T::SetMasterSource)
        .Text("Version", &T::Version, &T::SetVersion)
        .Default("")
        .Integer("LanguageID", &T::LanguageID, &T::SetLanguageID)
        .Integer("SortID", &T::SortID, &T::SetSortID)
        .Integer("SubLanguageID", &T::SubLanguageID, &T::SetSubLanguageID)
        .Integer("LocaleID", &T::LocaleID, &T::SetLocaleID)
        .Boolean("ExactRange", &T::ExactRange, &T::SetExactRange)
        .Default(false)
        .Boolean("AutoUpdateFieldVariables", &T::AutoUpdateFieldVariables, &T::SetAutoUpdateFieldVariables)
        .Component("DefaultFormat", &T::DefaultFormat, &T::SetDefaultFormat)
        .Component("CommaTextFormat", &T::CommaTextFormat, &T::SetCommaTextFormat)
        .Stored([](const T& t) { return !t.CommaTextFormatIsBuiltIn(); })
        .Component("PersistentFormat", &T::PersistentFormat, &T::SetPersistentFormat)
        .Component("FormFormat", &T::FormFormat, &T::SetFormFormat)
        .Component("AllDataFormat", &T::AllDataFormat, &T::SetAllDataFormat)
        .Bytes("Data", [](const T& t) { return const_cast<T&>(t).FormData(); }, &T::SetFormData)
        .Stored([](const T& t) { return t.FormDataStored(); });
}

} // namespace lark::engine
