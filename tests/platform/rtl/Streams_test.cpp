/*
 * Exercises the stream classes: memory streams for short reads, seeking, growth and copying, and
 * file streams for round trips, open errors and share-mode locking. The FileStream fixture gives
 * each file test a fresh directory under /tmp and removes it afterwards, so tests neither see each
 * other's files nor leave any behind.
 */
#include "platform/rtl/Streams.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>

using namespace lark::rtl;

namespace {

class FileStream : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the trailing six X characters in place, so the buffer must be writable
        // and afterwards holds the created directory's path.
        char pattern[] = "/tmp/lark_streams_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Path(const char* name) const { return (dir_ / name).string(); }

    std::filesystem::path dir_;
};

TEST(MemoryStream, ReadsPastTheEndReturnWhatIsThere)
{
    TMemoryStream stream;
    stream.WriteBuffer("abcdef", 6);
    EXPECT_EQ(stream.Size(), 6);
    EXPECT_EQ(stream.Position(), 6);

    char buffer[8] = {};
    stream.SetPosition(4);
    // Read returns how many bytes it got: from position 4 of six bytes only 2 remain, then 0, and
    // a position past the end gives 0 rather than an error.
    EXPECT_EQ(stream.Read(buffer, 8), 2);
    EXPECT_EQ(std::string(buffer, 2), "ef");
    EXPECT_EQ(stream.Read(buffer, 8), 0);
    stream.SetPosition(100);
    EXPECT_EQ(stream.Read(buffer, 1), 0);

    stream.SetPosition(4);
    // ReadBuffer demands the full count, so asking for 3 where 2 remain throws EReadError.
    EXPECT_THROW(stream.ReadBuffer(buffer, 3), EReadError);
    EXPECT_THROW(stream.Seek(-1, TSeekOrigin::soBeginning), EStreamError);
}

TEST(MemoryStream, WritesGrowSeekAndSetSize)
{
    TMemoryStream stream;
    stream.WriteBuffer("abc", 3);
    // Seek returns the new position: one before the end of three bytes is 2, so the next write
    // overwrites c and appends Y.
    EXPECT_EQ(stream.Seek(-1, TSeekOrigin::soEnd), 2);
    stream.WriteBuffer("XY", 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.Memory()), 4), "abXY");
    stream.SetPosition(6); // writing beyond the end fills the gap with zeros
    stream.WriteBuffer("!", 1);
    EXPECT_EQ(stream.Size(), 7);
    EXPECT_EQ(stream.Memory()[5], 0);
    // Shrinking to 2 bytes pulls the position, which was 7, back to the new end.
    stream.SetSize(2);
    EXPECT_EQ(stream.Position(), 2);
    EXPECT_EQ(stream.Seek(0, TSeekOrigin::soCurrent), 2);
    stream.Clear();
    EXPECT_EQ(stream.Size(), 0);
    EXPECT_EQ(stream.Position(), 0);
}

TEST(MemoryStream, CopyFromAndLoadFromStream)
{
    TStringStream source("hello world");
    TMemoryStream target;
    source.SetPosition(6);
    EXPECT_EQ(target.CopyFrom(source, 5), 5);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(target.Memory()), 5), "world");

    source.SetPosition(3);
    target.Clear();
    EXPECT_EQ(target.CopyFrom(source, 0), 11); // 0 copies the whole source from its start
    EXPECT_EQ(target.Size(), 11);
    source.SetPosition(8);
    // From position 8 only 3 of the 11 bytes remain, so a copy of 5 throws.
    EXPECT_THROW(target.CopyFrom(source, 5), EReadError);

    TMemoryStream loaded;
    // LoadFromStream takes the whole source whatever its position and leaves the loaded stream at
    // 0.
    loaded.LoadFromStream(source);
    EXPECT_EQ(loaded.Position(), 0);
    TStringStream copy;
    loaded.SaveToStream(copy);
    EXPECT_EQ(copy.DataString(), "hello world");
}

TEST_F(FileStream, FileRoundTripAndReopen)
{
    const std::string name = Path("data.bin");
    {
        TFileStream file(name, fmCreate);
        file.WriteBuffer("0123456789", 10);
        EXPECT_EQ(file.Size(), 10);
        // Truncating below the position moves it to the new end, 8.
        file.SetSize(8);
        EXPECT_EQ(file.Position(), 8);
    }
    {
        TFileStream file(name, fmOpenReadWrite);
        EXPECT_EQ(file.Seek(0, TSeekOrigin::soEnd), 8);
        file.WriteBuffer("ab", 2);
    }
    TMemoryStream memory;
    memory.LoadFromFile(name);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(memory.Memory()), 10), "01234567ab");

    TFileStream reader(name, fmOpenRead);
    char buffer[16] = {};
    reader.SetPosition(7);
    // From position 7 of the ten-byte file 3 bytes remain, so Read returns 3 of the 16 asked for.
    EXPECT_EQ(reader.Read(buffer, 16), 3);
    EXPECT_THROW(reader.WriteBuffer("x", 1), EWriteError);
}

TEST_F(FileStream, OpenErrorsNameTheFile)
{
    const std::string missing = Path("missing.dat");
    try {
        TFileStream file(missing, fmOpenRead);
        FAIL();
    } catch (const EFOpenError& e) {
        // The message must contain the quoted path; find lets extra text around it pass.
        EXPECT_NE(e.Message().find("Cannot open file \"" + missing + "\"."), std::string::npos) << e.Message();
    }
    const std::string badDir = Path("no/such/dir.dat");
    try {
        TFileStream file(badDir, fmCreate);
        FAIL();
    } catch (const EFCreateError& e) {
        EXPECT_NE(e.Message().find("Cannot create file \"" + badDir + "\"."), std::string::npos) << e.Message();
    }
    TMemoryStream memory;
    EXPECT_THROW(memory.LoadFromFile(missing), EFOpenError);
}

TEST_F(FileStream, ShareModesConflictAsLocks)
{
    const std::string name = Path("shared.dat");
    TMemoryStream content;
    content.WriteBuffer("keep", 4);
    content.SaveToFile(name);

    {
        TFileStream reader1(name, fmOpenRead | fmShareDenyWrite);
        TFileStream reader2(name, fmOpenRead | fmShareDenyWrite); // readers share
        TFileStream unlocked(name, fmOpenRead | fmShareDenyNone);
        // A read-write open is refused while these handles are open, as is an exclusive one.
        EXPECT_THROW(TFileStream(name, fmOpenReadWrite | fmShareDenyWrite), EFOpenError);
        EXPECT_THROW(TFileStream(name, fmOpenRead | fmShareExclusive), EFOpenError);
        EXPECT_THROW(TFileStream(name, fmOpenRead), EFOpenError); // no share mode: exclusive
        // Re-creating a locked file fails without emptying it.
        EXPECT_THROW(TFileStream(name, fmCreate | fmShareExclusive), EFCreateError);
        EXPECT_EQ(reader1.Size(), 4);
    }
    // Once every earlier handle has closed, an exclusive open succeeds and then blocks even a
    // deny-write reader.
    TFileStream exclusive(name, fmOpenReadWrite | fmShareExclusive);
    EXPECT_THROW(TFileStream(name, fmOpenRead | fmShareDenyWrite), EFOpenError);
}

} // namespace
