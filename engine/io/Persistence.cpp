// Saving and loading a table: streams, files, the CommaText and AllData
// forms, the form's "Data" property and the persistent file.

#include "engine/core/MemTable.h"
#include "engine/io/SafeFile.h"
#include "engine/io/StreamFormat.h"
#include "engine/qelMemResEng.h"
#include "platform/rtl/ScopeGuard.h"

#include <absl/functional/function_ref.h>

#include <filesystem>
#include <optional>

namespace lark::engine {

using namespace db;

namespace {

TqelCustomStreamFormat& RequireFormat(TqelCustomStreamFormat* Format)
{
    if (Format == nullptr)
        throw EMemTableError(std::string(SNoFormat));
    return *Format;
}

std::string WithExtension(const std::string& FileName, const std::string& Extension)
{
    return std::filesystem::path(FileName).replace_extension(Extension).string();
}

// Writes a file through a new file beside it, which takes the file's place
// only once it is complete and on the disk: a save that fails at any point
// leaves the old file (and the backup) as they were. With KeepOldContent the
// new file starts as a copy of the old one, positioned at its end; the old
// file stays locked against writers until it has been replaced.
void WriteFileInPlaceOf(const std::string& FileName, bool KeepOldContent, const std::string& Backup,
                        absl::FunctionRef<void(rtl::TFileStream&)> Write)
{
    // A symbolic link stays a link: the file it leads to is the one replaced.
    std::error_code notALink;
    const std::string target = std::filesystem::is_symlink(FileName, notALink)
                                   ? std::filesystem::weakly_canonical(FileName).string()
                                   : FileName;
    const std::string temporary = CreateFileBeside(target);
    try {
        std::optional<rtl::TFileStream> old;
        if (KeepOldContent && std::filesystem::exists(target))
            old.emplace(target, rtl::fmOpenRead | rtl::fmShareDenyWrite);
        {
            rtl::TFileStream file(temporary, rtl::fmOpenReadWrite | rtl::fmShareExclusive);
            if (old && old->Size() > 0)
                file.CopyFrom(*old, 0);
            Write(file);
        }
        FlushFileToDisk(temporary);
        ReplaceFileAtomically(temporary, target, Backup);
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        throw;
    }
}

} // namespace

void TqelCustomMemTable::SaveViaFormat(rtl::TStream& Stream, TqelCustomStreamFormat* Format)
{
    RequireFormat(Format).Save(*this, Stream);
}

void TqelCustomMemTable::LoadViaFormat(rtl::TStream& Stream, TqelCustomStreamFormat* Format)
{
    RequireFormat(Format).Load(*this, Stream);
}

void TqelCustomMemTable::ReplaceViaFormat(rtl::TStream& Stream, TqelCustomStreamFormat* Format)
{
    TqelCustomStreamFormat& format = RequireFormat(Format);
    format.SetReplaceRecords(true);
    LoadViaFormat(Stream, &format);
}

// ---- Streams and files -------------------------------------------------------------------

void TqelCustomMemTable::SaveToStream(rtl::TStream& Stream)
{
    SaveToStreamViaFormat(Stream, FDefaultFormat);
}

void TqelCustomMemTable::SaveToStreamViaFormat(rtl::TStream& Stream, TqelCustomStreamFormat* AFormat)
{
    CheckActive();
    if (OnSave)
        OnSave(this, mtstStream, &Stream);
    SaveViaFormat(Stream, AFormat);
}

void TqelCustomMemTable::SaveToFile(const std::string& FileName)
{
    SaveToFileViaFormat(FileName, FDefaultFormat);
}

void TqelCustomMemTable::SaveToFileViaFormat(const std::string& FileName, TqelCustomStreamFormat* AFormat)
{
    CheckActive();
    TqelCustomStreamFormat& format = RequireFormat(AFormat);
    const bool append = format.sfAppend().Contains(sfSaveAppend);
    WriteFileInPlaceOf(FileName, append, std::string(), [&](rtl::TFileStream& file) {
        if (OnSave)
            OnSave(this, mtstFile, &file);
        SaveViaFormat(file, &format);
    });
}

void TqelCustomMemTable::LoadFromStream(rtl::TStream& Stream)
{
    LoadFromStreamViaFormat(Stream, FDefaultFormat);
}

void TqelCustomMemTable::LoadFromStreamViaFormat(rtl::TStream& Stream, TqelCustomStreamFormat* AFormat)
{
    if (OnLoad)
        OnLoad(this, mtstStream, &Stream);
    LoadViaFormat(Stream, AFormat);
}

void TqelCustomMemTable::LoadFromFile(const std::string& FileName)
{
    LoadFromFileViaFormat(FileName, FDefaultFormat);
}

void TqelCustomMemTable::LoadFromFileViaFormat(const std::string& FileName, TqelCustomStreamFormat* AFormat)
{
    rtl::TFileStream file(FileName, rtl::fmOpenRead | rtl::fmShareDenyWrite);
    if (OnLoad)
        OnLoad(this, mtstFile, &file);
    LoadViaFormat(file, AFormat);
}

// ---- CommaText and AllData ------------------------------------------------------------------

std::string TqelCustomMemTable::CommaText()
{
    rtl::TStringStream stream;
    SaveViaFormat(stream, FCommaTextFormat);
    return stream.DataString();
}

void TqelCustomMemTable::SetCommaText(const std::string& Value)
{
    rtl::TStringStream stream(Value);
    ReplaceViaFormat(stream, FCommaTextFormat);
}

rtl::Variant TqelCustomMemTable::AllData()
{
    if (!Active())
        return {};
    rtl::TMemoryStream stream;
    SaveViaFormat(stream, FAllDataFormat);
    rtl::Variant result;
    StreamToByteArray(stream, result);
    return result;
}

void TqelCustomMemTable::SetAllData(const rtl::Variant& Value)
{
    if (!Value.IsArray())
        return;
    rtl::TMemoryStream stream;
    ByteArrayToStream(Value, stream);
    stream.SetPosition(0);
    ReplaceViaFormat(stream, FAllDataFormat);
}

void StreamToByteArray(rtl::TMemoryStream& Stream, rtl::Variant& V)
{
    try {
        Stream.SetPosition(0);
        const auto size = static_cast<int>(Stream.Size());
        rtl::Variant bytes = rtl::Variant::CreateArray(0, size - 1);
        for (int i = 0; i < size; ++i)
            bytes[i] = rtl::Variant(Stream.Memory()[i]);
        V = std::move(bytes);
    } catch (...) {
        V = rtl::Variant();
    }
}

void ByteArrayToStream(const rtl::Variant& V, rtl::TStream& Stream)
{
    if (!V.IsArray())
        return;
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i <= V.ArrayHighBound(); ++i)
        bytes.push_back(static_cast<std::uint8_t>(V[i].AsInteger()));
    Stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

// ---- The form's "Data" property -------------------------------------------------------------

bool TqelCustomMemTable::FormDataStored() const
{
    // A closed table has no data to store: writing an empty property would
    // give the next open a stream no format can read.
    return FStoreDataOnForm && Active();
}

std::vector<std::uint8_t> TqelCustomMemTable::FormData()
{
    if (!Active())
        return {};
    rtl::TMemoryStream stream;
    SaveViaFormat(stream, FFormFormat);
    return {stream.Memory(), stream.Memory() + stream.Size()};
}

void TqelCustomMemTable::SetFormData(const std::vector<std::uint8_t>& Value)
{
    FTempDataStorage = std::make_unique<rtl::TMemoryStream>();
    FTempDataStorage->WriteBuffer(Value.data(), static_cast<std::int64_t>(Value.size()));
    FTempDataStorage->SetPosition(0);
}

void TqelCustomMemTable::LoadTempDataStorage()
{
    std::unique_ptr<rtl::TMemoryStream> data = std::move(FTempDataStorage);
    if (data && FStoreDataOnForm && data->Size() > 0)
        LoadFromStreamViaFormat(*data, FFormFormat);
}

// ---- The persistent file ----------------------------------------------------------------------

bool TqelCustomMemTable::Exists() const
{
    return !FPersistentFile.empty() && std::filesystem::exists(FPersistentFile);
}

void TqelCustomMemTable::LoadPersistent()
{
    rtl::ScopeExit notSaved([this] { FPersistentSaved = false; });
    if (!FPersistent || !Exists())
        return;
    FPersistent = false;
    rtl::ScopeExit restore([this] { FPersistent = true; });
    LoadFromFileViaFormat(FPersistentFile, FPersistentFormat);
    First();
    // What was just read needs no writing back unless it changes.
    FCommon->SetIsDataModified(false);
}

void TqelCustomMemTable::SavePersistent()
{
    if (!Active() || IsDesigning() || !FPersistent || FPersistentFile.empty() || FPersistentFormat == nullptr)
        return;
    // Changes made after the last save are written too.
    if (FPersistentSaved && !FCommon->IsDataModified())
        return;
    const std::string backup = FPersistentBackup ? WithExtension(FPersistentFile, FPersistentBackupExt) : std::string();
    WriteFileInPlaceOf(FPersistentFile, false, backup,
                       [&](rtl::TFileStream& file) { SaveViaFormat(file, FPersistentFormat); });
    FPersistentSaved = true;
    FCommon->SetIsDataModified(false);
}

} // namespace lark::engine
