// Files, CommaText and AllData, the form's "Data" and the persistent file:
// loaded at open, written at close, and never lost by a failing or killed
// save.

#include "engine/io/formats/BinaryFormat.h"
#include "engine/io/formats/CsvFormat.h"
#include "engine/io/formats/JsonFormat.h"

#include "IoFixture.h"

#include <csignal>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

namespace lark::engine::test {
namespace {

namespace fs = std::filesystem;

// A binary format whose output stream fails at its k-th write.
class TFaultyFormat : public TqelBinaryFormat {
public:
    // Left at 0, nothing ever fails, because the write counter is at least 1 by the time it is
    // compared.
    int FailAt = 0;

protected:
    // Both write phases go through Faulty and share one counter, so FailAt counts writes across
    // the whole save: definitions first, then records.
    void WriteDefinitions(TqelCustomMemTable& Table) override { Faulty([&] { TqelBinaryFormat::WriteDefinitions(Table); }); }
    void WriteRecords(TqelCustomMemTable& Table) override { Faulty([&] { TqelBinaryFormat::WriteRecords(Table); }); }

private:
    // Forwards every operation to the real stream. Writes are counted in a counter that belongs to
    // the format, and the FailAt-th write throws before anything reaches the target.
    class TProxy : public rtl::TStream {
    public:
        TProxy(rtl::TStream& target, int& writes, int failAt) : FTarget(target), FWrites(writes), FFailAt(failAt) {}
        std::int64_t Read(void* b, std::int64_t n) override { return FTarget.Read(b, n); }
        std::int64_t Write(const void* b, std::int64_t n) override
        {
            if (++FWrites == FFailAt)
                throw rtl::EWriteError("disk full");
            return FTarget.Write(b, n);
        }
        std::int64_t Seek(std::int64_t o, rtl::TSeekOrigin origin) override { return FTarget.Seek(o, origin); }
        std::int64_t Size() const override { return FTarget.Size(); }
        void SetSize(std::int64_t s) override { FTarget.SetSize(s); }

    private:
        rtl::TStream& FTarget;
        int& FWrites;
        int FFailAt;
    };
    // For the length of one phase, the format's work stream is swapped for a proxy on the stack.
    // Back's destructor puts the real stream back even when write throws, so the format is never
    // left pointing at a destroyed proxy.
    template <typename F> void Faulty(F write)
    {
        rtl::TStream* real = FWorkStream;
        TProxy proxy(*real, FWrites, FailAt);
        FWorkStream = &proxy;
        struct Back {
            rtl::TStream*& slot;
            rtl::TStream* real;
            ~Back() { slot = real; }
        } back{FWorkStream, real};
        write();
    }
    // The counter carries over from one save to the next until ResetWrites clears it.
    int FWrites = 0;

public:
    void ResetWrites() { FWrites = 0; }
};

class PersistenceTest : public ::testing::Test {
protected:
    // The folder name includes the process id, and the folder is wiped before and after each test,
    // so every test starts in an empty folder.
    void SetUp() override
    {
        dir = fs::path(::testing::TempDir()) / ("lark_persist_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        file = (dir / "table.lkt").string();
    }
    void TearDown() override { fs::remove_all(dir); }

    // This must come before Open: it sets the field definitions, the persistent file and its
    // format, and then turns persistence on.
    void Configure(TqelCustomMemTable& table, TqelCustomStreamFormat& fmt)
    {
        table.FieldDefs().Add("Key", db::ftInteger);
        table.FieldDefs().Add("Name", db::ftString, 20);
        table.SetPersistentFile(file);
        table.SetPersistentFormat(&fmt);
        table.SetPersistent(true);
    }

    // Walks from First to Eof, so the table's cursor is left at its end.
    std::vector<int> Keys(TqelCustomMemTable& t)
    {
        std::vector<int> keys;
        for (t.First(); !t.Eof(); t.Next())
            keys.push_back(t.FieldByName("Key")->AsInteger());
        return keys;
    }

    // Temporary files of saves still in the folder.
    std::vector<std::string> TemporaryFiles() const
    {
        // Any file with the extension .$$$ in the folder counts as a save's leftover temporary.
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(dir))
            if (entry.path().extension() == ".$$$")
                names.push_back(entry.path().filename().string());
        return names;
    }

    std::string FileBytes(const std::string& name) const
    {
        rtl::TFileStream stream(name, rtl::fmOpenRead | rtl::fmShareDenyNone);
        std::string bytes(static_cast<std::size_t>(stream.Size()), '\0');
        stream.ReadBuffer(bytes.data(), stream.Size());
        return bytes;
    }

    // Reads the file into a separate table with a plain binary format, so the result shows the
    // file on disk rather than the state of the table under test.
    std::vector<int> KeysInFile()
    {
        TqelMemTable reader;
        TqelBinaryFormat fmt;
        reader.LoadFromFileViaFormat(file, &fmt);
        return Keys(reader);
    }

    fs::path dir;
    std::string file;
    TqelBinaryFormat format;
};

TEST_F(PersistenceTest, FileIsLoadedAtOpenAndWrittenAtClose)
{
    {
        TqelMemTable table;
        Configure(table, format);
        table.Open();
        // No file exists yet at the first open, so the open loads nothing.
        EXPECT_FALSE(table.Exists());
        table.AppendRecord({rtl::Variant(1), rtl::Variant("one")});
        table.Close();
    }
    EXPECT_TRUE(fs::exists(file));
    // Close wrote the file and left no temporary file behind.
    EXPECT_TRUE(TemporaryFiles().empty());
    TqelMemTable table;
    Configure(table, format);
    table.Open();
    EXPECT_EQ(Keys(table), std::vector<int>{1});
    table.AppendRecord({rtl::Variant(2), rtl::Variant("two")});
    table.SavePersistent();
    EXPECT_EQ(KeysInFile(), (std::vector<int>{1, 2}));
    // Changes after an explicit save still reach the file when it closes.
    table.AppendRecord({rtl::Variant(3), rtl::Variant("three")});
    table.Close();
    EXPECT_EQ(KeysInFile(), (std::vector<int>{1, 2, 3}));
}

// The second save moves the first file, holding record 1, to the same stem with the ".bak"
// extension before writing records 1 and 2.
TEST_F(PersistenceTest, BackupKeepsThePreviousFile)
{
    TqelMemTable table;
    Configure(table, format);
    table.SetPersistentBackup(true);
    table.SetPersistentBackupExt(".bak");
    table.Open();
    table.AppendRecord({rtl::Variant(1), rtl::Variant("one")});
    table.SavePersistent();
    table.AppendRecord({rtl::Variant(2), rtl::Variant("two")});
    table.SavePersistent();
    EXPECT_EQ(KeysInFile(), (std::vector<int>{1, 2}));
    TqelMemTable backup;
    TqelBinaryFormat fmt;
    backup.LoadFromFileViaFormat((dir / "table.bak").string(), &fmt);
    EXPECT_EQ(Keys(backup), std::vector<int>{1});
}

TEST_F(PersistenceTest, SaveFailingAtEveryWriteKeepsThePreviousFile)
{
    TFaultyFormat faulty;
    TqelMemTable table;
    Configure(table, faulty);
    table.Open();
    table.AppendRecord({rtl::Variant(1), rtl::Variant("one")});
    table.SavePersistent();
    // Round k makes the k-th write fail, and each failure must leave the file at {1} with no
    // temporary left. Once k passes the number of writes a save needs, the save succeeds. For
    // example, a save of 5 writes fails for k = 1 to 5 and succeeds at k = 6. EXPECT_GT requires
    // that at least the first two rounds failed.
    for (int k = 1;; ++k) {
        table.AppendRecord({rtl::Variant(100 + k), rtl::Variant("more")});
        faulty.ResetWrites();
        faulty.FailAt = k;
        try {
            table.SavePersistent();
            EXPECT_GT(k, 2);
            break;
        } catch (const rtl::EWriteError&) {
        }
        EXPECT_EQ(KeysInFile(), std::vector<int>{1}) << "failing write " << k;
        EXPECT_TRUE(TemporaryFiles().empty());
    }
    // After the successful save the file holds every record: key 1 plus one record added per
    // round.
    EXPECT_EQ(KeysInFile().size(), static_cast<std::size_t>(table.RecordCount()));
}

// A child process saves in an endless loop until it is killed with SIGKILL after 5, 20 and 60 ms,
// so no cleanup ever runs. Each time, the file must still load with all 20000 records.
TEST_F(PersistenceTest, ChildKilledDuringSavesLeavesALoadableFile)
{
    constexpr int kRecords = 20000;
    {
        TqelMemTable table;
        Configure(table, format);
        table.Open();
        for (int i = 0; i < kRecords; ++i)
            table.AppendRecord({rtl::Variant(i), rtl::Variant("first")});
        table.Close();
    }
    for (int delayMs : {5, 20, 60}) {
        // The child never leaves its loop; only the kill ends it.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            TqelMemTable table;
            Configure(table, format);
            table.Open();
            for (int round = 0;; ++round) {
                table.Last();
                table.Edit();
                table.FieldByName("Name")->SetAsString("round " + std::to_string(round));
                table.Post();
                table.SavePersistent();
            }
        }
        ::usleep(static_cast<useconds_t>(delayMs * 1000));
        ::kill(child, SIGKILL);
        // waitpid reaps the killed child before the file is read, so no save can still be in
        // progress.
        int status = 0;
        ::waitpid(child, &status, 0);
        const std::vector<int> keys = KeysInFile();
        EXPECT_EQ(keys.size(), static_cast<std::size_t>(kRecords)) << "killed after " << delayMs << " ms";
    }
}

// Nothing changes after the first save, so the second save writes nothing and does not bring back
// the removed file.
TEST_F(PersistenceTest, MissingFileLoadsNothingAndSecondSaveDoesNothing)
{
    TqelMemTable table;
    Configure(table, format);
    table.Open();
    EXPECT_EQ(table.RecordCount(), 0);
    table.AppendRecord({rtl::Variant(1), rtl::Variant("one")});
    table.SavePersistent();
    fs::remove(file);
    table.SavePersistent();
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(PersistenceTest, FilesAppendTwiceAndRefuseMissingOnes)
{
    TqelMemTable table;
    table.FieldDefs().Add("Key", db::ftInteger);
    table.Open();
    table.AppendRecord({rtl::Variant(7)});
    format.SetsfAppend({sfSaveAppend});
    table.SaveToFileViaFormat(file, &format);
    const auto once = fs::file_size(file);
    table.SaveToFileViaFormat(file, &format);
    EXPECT_EQ(fs::file_size(file), 2 * once);
    // Loading a missing file raises EFOpenError from the file stream.
    EXPECT_THROW(table.LoadFromFileViaFormat((dir / "missing").string(), &format), rtl::EFOpenError);
}

// A save to a named file that fails part-way, in each format and whether it
// replaces or appends, leaves the old file byte for byte.
class FailingFileSave : public PersistenceTest, public ::testing::WithParamInterface<std::tuple<const char*, bool>> {
protected:
    // Any kind other than "binary" or "csv" gives the JSON format.
    std::unique_ptr<TqelCustomStreamFormat> MakeFormat() const
    {
        const std::string kind = std::get<0>(GetParam());
        if (kind == "binary")
            return std::make_unique<TqelBinaryFormat>();
        if (kind == "csv")
            return std::make_unique<TqelCsvFormat>();
        return std::make_unique<TqelJsonFormat>();
    }
};

// The first save writes 200 records. The handler then throws at the 150th record, part way through
// the second save, and the old file must stay byte for byte with no temporary left. The counter is
// not reset, but the handler is removed before the clean save. That save doubles the file when
// appending and leaves it unchanged when replacing.
TEST_P(FailingFileSave, LeavesTheOldFileAsItWas)
{
    const std::unique_ptr<TqelCustomStreamFormat> format = MakeFormat();
    if (std::get<1>(GetParam()))
        format->SetsfAppend({sfSaveAppend});
    TqelMemTable table;
    table.FieldDefs().Add("Key", db::ftInteger);
    table.FieldDefs().Add("Name", db::ftString, 20);
    table.Open();
    for (int key = 1; key <= 200; ++key)
        table.AppendRecord({rtl::Variant(key), rtl::Variant("name " + std::to_string(key))});
    table.SaveToFileViaFormat(file, format.get());
    const std::string before = FileBytes(file);

    int saved = 0;
    table.OnSaveRecord = [&](db::TDataSet*, bool&) {
        if (++saved == 150)
            throw rtl::EWriteError("disk full");
    };
    EXPECT_THROW(table.SaveToFileViaFormat(file, format.get()), rtl::EWriteError);
    EXPECT_EQ(FileBytes(file), before);
    EXPECT_TRUE(TemporaryFiles().empty());

    table.OnSaveRecord = nullptr;
    table.SaveToFileViaFormat(file, format.get());
    const std::string after = FileBytes(file);
    if (std::get<1>(GetParam()))
        EXPECT_EQ(after, before + before);
    else
        EXPECT_EQ(after, before);
}

// Three formats times two append settings gives six instances, named for example "csvAppending"
// and "jsonReplacing".
INSTANTIATE_TEST_SUITE_P(Formats, FailingFileSave,
                         ::testing::Combine(::testing::Values("binary", "csv", "json"), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) ? "Appending" : "Replacing");
                         });

TEST_F(PersistenceTest, SavesOfFilesOfOneStemWriteThroughTemporariesOfTheirOwn)
{
    TqelMemTable table;
    table.FieldDefs().Add("Key", db::ftInteger);
    table.Open();
    table.AppendRecord({rtl::Variant(1)});
    std::vector<std::string> written;
    // Records the name of each file stream a save writes to, which shows where the bytes went
    // before they reached the target.
    table.OnSave = [&](db::TDataSet*, TqelMemTableStorageType, rtl::TStream* stream) {
        written.push_back(dynamic_cast<rtl::TFileStream&>(*stream).FileName());
    };
    TqelCsvFormat csv;
    TqelJsonFormat json;
    table.SaveToFileViaFormat((dir / "data.csv").string(), &csv);
    table.SaveToFileViaFormat((dir / "data.json").string(), &json);
    table.SetPersistentFile((dir / "data.lkt").string());
    table.SetPersistentFormat(&format);
    table.SetPersistent(true);
    table.SavePersistent();
    ASSERT_EQ(written.size(), 2u);
    EXPECT_NE(written[0], written[1]);
    // The recorded streams must be distinct, must be in the same folder as their targets, and must
    // be gone once their saves finish, even though the targets share the stem "data".
    for (const std::string& name : written) {
        EXPECT_EQ(fs::path(name).parent_path(), dir);
        EXPECT_FALSE(fs::exists(name));
    }
    EXPECT_TRUE(TemporaryFiles().empty());
    EXPECT_TRUE(fs::exists(dir / "data.csv"));
    EXPECT_TRUE(fs::exists(dir / "data.json"));
    EXPECT_TRUE(fs::exists(dir / "data.lkt"));
}

// The link at file points to real/data.lkt. The save must write through it: the link stays a link,
// the target holds 1 and 2, and real/ holds only the one file.
TEST_F(PersistenceTest, SaveThroughASymbolicLinkKeepsTheLink)
{
    TqelMemTable table;
    table.FieldDefs().Add("Key", db::ftInteger);
    table.Open();
    table.AppendRecord({rtl::Variant(1)});
    fs::create_directories(dir / "real");
    table.SaveToFileViaFormat((dir / "real" / "data.lkt").string(), &format);
    fs::create_symlink(dir / "real" / "data.lkt", file);
    table.AppendRecord({rtl::Variant(2)});
    table.SaveToFileViaFormat(file, &format);
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(KeysInFile(), (std::vector<int>{1, 2}));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "real"), fs::directory_iterator()), 1);
}

// After a save, PersistentSaved stays set, so the next save is skipped and the removed file stays
// gone. Clearing the mark with SetPersistentSaved(false) forces the file to be written again.
TEST_F(PersistenceTest, PersistentSavedIsThePublicSavedMark)
{
    TqelMemTable table;
    Configure(table, format);
    table.Open();
    EXPECT_FALSE(table.PersistentSaved());
    table.AppendRecord({rtl::Variant(1), rtl::Variant("one")});
    table.SavePersistent();
    EXPECT_TRUE(table.PersistentSaved());
    fs::remove(file);
    table.SavePersistent();
    EXPECT_FALSE(fs::exists(file));
    table.SetPersistentSaved(false);
    table.SavePersistent();
    EXPECT_EQ(KeysInFile(), std::vector<int>{1});
}

TEST_F(PersistenceTest, CommaTextAndAllDataKeepTheRecordsWhenTheLoadFails)
{
    TqelMemTable table;
    table.FieldDefs().Add("Key", db::ftInteger);
    table.Open();
    table.AppendRecord({rtl::Variant(1)});
    // An unterminated quote makes SetCommaText throw, and the one record stays.
    EXPECT_THROW(table.SetCommaText("Key\r\n\"open"), EMemTableError);
    EXPECT_EQ(table.RecordCount(), 1);

    // With no AllDataFormat set, AllData throws; with the binary format it returns an array.
    EXPECT_THROW(table.AllData(), EMemTableError);
    table.SetAllDataFormat(&format);
    const rtl::Variant data = table.AllData();
    ASSERT_TRUE(data.IsArray());
    table.AppendRecord({rtl::Variant(2)});
    // A non-array value neither throws nor changes the records, so the count stays 2.
    table.SetAllData(rtl::Variant(5));
    EXPECT_EQ(table.RecordCount(), 2);
    // Two bytes that form no valid document are refused, and both records stay.
    EXPECT_THROW(
        table.SetAllData(rtl::Variant::ArrayOf({rtl::Variant(std::uint8_t{1}), rtl::Variant(std::uint8_t{2})})),
        EMemTableError);
    EXPECT_EQ(table.RecordCount(), 2);
    // Restoring the saved array replaces the records with the single key 1.
    table.SetAllData(data);
    EXPECT_EQ(Keys(table), std::vector<int>{1});

    table.Close();
    // A closed table's AllData is empty.
    EXPECT_TRUE(table.AllData().IsEmpty());
}

} // namespace
} // namespace lark::engine::test
