#pragma once
// Byte streams: the abstract TStream and its memory, file and string forms.
//
// A stream has a size and a position; reads past the end return what is there
// (possibly nothing) and writes past the end grow the stream. ReadBuffer and
// WriteBuffer are the all-or-nothing forms and raise EReadError / EWriteError.
// Streams are not thread-safe; one owner uses a stream at a time.

#include "platform/rtl/Exception.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lark::rtl {

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
public:
    virtual ~TStream() = default;
    TStream() = default;
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;

    // Reads up to `count` bytes; returns the number read (0 at the end).
    virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
    // Writes `count` bytes; returns the number written.
    virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
    // Moves the position; returns the new position. A position before the
    // start raises EStreamError.
    virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;
    virtual std::int64_t Size() const = 0;
    virtual void SetSize(std::int64_t size) = 0;

    std::int64_t Position() const { return position_; }
    void SetPosition(std::int64_t position) { Seek(position, TSeekOrigin::soBeginning); }

    void ReadBuffer(void* buffer, std::int64_t count);        // EReadError when short
    void WriteBuffer(const void* buffer, std::int64_t count); // EWriteError when short
    // Copies `count` bytes from the source's position; a count of 0 copies the
    // whole source from its start. Returns the number of bytes copied.
    std::int64_t CopyFrom(TStream& source, std::int64_t count);

protected:
    std::int64_t position_ = 0;
};

// TMemoryStream: owns a growable block of bytes.
class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t Size() const override { return static_cast<std::int64_t>(data_.size()); }
    void SetSize(std::int64_t size) override;

    // The stream's bytes; valid until the next size change.
    std::uint8_t* Memory() { return data_.data(); }
    const std::uint8_t* Memory() const { return data_.data(); }
    void Clear(); // size and position 0
    // Replaces the content with the whole of `source` (from its start); position 0.
    void LoadFromStream(TStream& source);
    // Writes the whole content to `target` at its position.
    void SaveToStream(TStream& target) const;
    void LoadFromFile(const std::string& fileName);
    void SaveToFile(const std::string& fileName) const;

private:
    std::vector<std::uint8_t> data_;
};

// Open modes of TFileStream: one access mode or fmCreate, plus one share mode.
enum : std::uint16_t {
    fmOpenRead = 0x0000,
    fmOpenWrite = 0x0001,
    fmOpenReadWrite = 0x0002,
    fmShareCompat = 0x0000,
    fmShareExclusive = 0x0010,
    fmShareDenyWrite = 0x0020,
    fmShareDenyRead = 0x0030,
    fmShareDenyNone = 0x0040,
    fmCreate = 0xFF00,
};

// TFileStream: owns an open file descriptor. fmCreate creates or empties the
// file and opens it for reading and writing. Share modes become advisory locks
// (flock), honoured by every TFileStream on the machine: a read-only stream
// with fmShareDenyWrite shares its lock with other such readers;
// fmShareDenyNone takes no lock; every other combination (no share mode,
// fmShareExclusive, fmShareDenyRead, fmShareDenyWrite on a writing stream)
// locks exclusively. A file is emptied only after its lock is held. A
// conflict or any failure raises EFCreateError / EFOpenError, read and write
// failures EReadError / EWriteError; every message names the file.
class TFileStream : public TStream {
public:
    TFileStream(const std::string& fileName, std::uint16_t mode);
    ~TFileStream() override;

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t Size() const override;
    void SetSize(std::int64_t size) override;

    const std::string& FileName() const { return fileName_; }

private:
    std::string fileName_;
    int fd_ = -1;
};

// TStringStream: a memory stream over text (UTF-8 bytes).
class TStringStream : public TMemoryStream {
public:
    explicit TStringStream(const std::string& text = std::string());
    std::string DataString() const;
};

} // namespace lark::rtl
