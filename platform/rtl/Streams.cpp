/*
 * Implements the stream classes. TStream's helpers work only through the virtual Read, Write, Seek
 * and Size and turn short transfers into exceptions. TMemoryStream keeps its bytes in a vector
 * with a position that may lie past the end. TFileStream wraps a POSIX descriptor, models share
 * modes with flock and keeps position_ in step with the descriptor's offset. TStringStream is a
 * memory stream filled from a string and rewound.
 */
#include "platform/rtl/Streams.h"

#include "platform/rtl/SysUtils.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace lark::rtl {

// ---- TStream -------------------------------------------------------------------

void TStream::ReadBuffer(void* buffer, std::int64_t count)
{
    // A count of 0 never calls Read, so an empty buffer pointer is fine then.
    if (count != 0 && Read(buffer, count) != count)
        throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count)
{
    if (count != 0 && Write(buffer, count) != count)
        throw EWriteError("Stream write error");
}

std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count)
{
    if (count < 0)
        throw EStreamError("Invalid stream operation");
    // Count 0 means the whole source from its start: a 100-byte source at position 40 is rewound
    // and 100 bytes are copied.
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    constexpr std::int64_t chunk = 64 * 1024;
    // The buffer holds at most 64 KiB; a 150 KiB copy runs as chunks of 64, 64 and 22 KiB.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min(count, chunk)));
    std::int64_t left = count;
    while (left > 0) {
        const std::int64_t n = std::min(left, chunk);
        source.ReadBuffer(buffer.data(), n);
        WriteBuffer(buffer.data(), n);
        left -= n;
    }
    return count;
}

// ---- TMemoryStream ---------------------------------------------------------------

std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count)
{
    // Seek allows a position past the end, which makes available negative; n <= 0 then reads
    // nothing.
    const std::int64_t available = Size() - position_;
    const std::int64_t n = std::min(count, available);
    if (n <= 0)
        return 0;
    std::memcpy(buffer, data_.data() + position_, static_cast<std::size_t>(n));
    position_ += n;
    return n;
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count)
{
    if (count <= 0)
        return 0;
    const std::int64_t end = position_ + count;
    // resize zero-fills any gap: with size 10 and position 20, writing 5 bytes gives size 25 and
    // zeros at 10..19.
    if (end > Size())
        data_.resize(static_cast<std::size_t>(end));
    std::memcpy(data_.data() + position_, buffer, static_cast<std::size_t>(count));
    position_ = end;
    return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin)
{
    const std::int64_t base = origin == TSeekOrigin::soBeginning ? 0
        : origin == TSeekOrigin::soCurrent                       ? position_
                                                                 : Size();
    // Only positions before the start are refused; any position past the end is accepted.
    if (base + offset < 0)
        throw EStreamError("Invalid stream position");
    position_ = base + offset;
    return position_;
}

void TMemoryStream::SetSize(std::int64_t size)
{
    if (size < 0)
        throw EStreamError("Invalid stream size");
    data_.resize(static_cast<std::size_t>(size));
    // Shrinking keeps the position within the new size.
    position_ = std::min(position_, size);
}

void TMemoryStream::Clear()
{
    data_.clear();
    data_.shrink_to_fit();
    position_ = 0;
}

void TMemoryStream::LoadFromStream(TStream& source)
{
    // The whole source is loaded from its start, whatever its position. An empty source is safe
    // because ReadBuffer skips a zero count.
    source.SetPosition(0);
    const std::int64_t size = source.Size();
    SetSize(size);
    position_ = 0;
    source.ReadBuffer(data_.data(), size);
}

void TMemoryStream::SaveToStream(TStream& target) const
{
    // Writes every byte, whatever this stream's position, and leaves that position unchanged.
    target.WriteBuffer(data_.data(), Size());
}

void TMemoryStream::LoadFromFile(const std::string& fileName)
{
    TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(file);
}

void TMemoryStream::SaveToFile(const std::string& fileName) const
{
    TFileStream file(fileName, fmCreate);
    SaveToStream(file);
}

// ---- TFileStream -------------------------------------------------------------------

namespace {

std::string SystemMessage(int error)
{
    if (error == EWOULDBLOCK)
        return "The file is in use by another process.";
    return std::strerror(error);
}

} // namespace

TFileStream::TFileStream(const std::string& fileName, std::uint16_t mode) : fileName_(fileName)
{
    const bool create = (mode & fmCreate) == fmCreate;
    const int access = mode & 0x3;
    const int share = mode & 0xF0;
    const bool writes = create || access != fmOpenRead;
    // A throwing constructor never reaches the destructor, so fail closes the descriptor itself
    // before it throws.
    auto fail = [&](int error) {
        const std::string message = Format("Cannot %s file \"%s\". %s", create ? "create" : "open", fileName,
                                           SystemMessage(error));
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        if (create)
            throw EFCreateError(message);
        throw EFOpenError(message);
    };
    // The low two bits hold the access mode; the one value above fmOpenReadWrite is refused as
    // EINVAL.
    if (!create && access > fmOpenReadWrite)
        fail(EINVAL);

    // No O_TRUNC: a created file is emptied only after its lock is held.
    const int flags = create    ? O_RDWR | O_CREAT
        : access == fmOpenRead  ? O_RDONLY
        : access == fmOpenWrite ? O_WRONLY
                                : O_RDWR;
    fd_ = ::open(fileName.c_str(), flags | O_CLOEXEC, 0666);
    if (fd_ < 0)
        fail(errno);

    // As on the framework's home platform, no share mode at all means exclusive.
    int lock = LOCK_EX;
    // fmShareDenyNone takes no lock, fmShareDenyWrite on a read-only stream takes a shared lock,
    // and any other combination takes an exclusive one. LOCK_NB makes a held lock fail at once
    // with EWOULDBLOCK instead of waiting.
    if (share == fmShareDenyNone)
        lock = 0;
    else if (share == fmShareDenyWrite && !writes)
        lock = LOCK_SH;
    if (lock != 0 && ::flock(fd_, lock | LOCK_NB) != 0)
        fail(errno);
    // Emptied only now, so a file another stream holds locked keeps its data.
    if (create && ::ftruncate(fd_, 0) != 0)
        fail(errno);
}

TFileStream::~TFileStream()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::int64_t TFileStream::Read(void* buffer, std::int64_t count)
{
    std::int64_t total = 0;
    auto* out = static_cast<std::uint8_t*>(buffer);
    while (total < count) {
        // read may return fewer bytes than asked, so the loop continues; EINTR is retried, and 0
        // ends the loop at end of file with a short total, which ReadBuffer reports.
        const ssize_t n = ::read(fd_, out + total, static_cast<std::size_t>(count - total));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw EReadError(Format("Cannot read from file \"%s\". %s", fileName_, SystemMessage(errno)));
        if (n == 0)
            break;
        total += n;
    }
    position_ += total;
    return total;
}

std::int64_t TFileStream::Write(const void* buffer, std::int64_t count)
{
    std::int64_t total = 0;
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    while (total < count) {
        const ssize_t n = ::write(fd_, in + total, static_cast<std::size_t>(count - total));
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes is also an error, since retrying it could loop forever.
        if (n <= 0)
            throw EWriteError(Format("Cannot write to file \"%s\". %s", fileName_, SystemMessage(errno)));
        total += n;
    }
    position_ += total;
    return total;
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin)
{
    const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
        : origin == TSeekOrigin::soCurrent                ? SEEK_CUR
                                                          : SEEK_END;
    const off_t result = ::lseek(fd_, static_cast<off_t>(offset), whence);
    if (result < 0)
        throw EStreamError(Format("Cannot seek in file \"%s\". %s", fileName_, SystemMessage(errno)));
    // lseek's result becomes position_; offsets past the end of the file are allowed.
    position_ = result;
    return position_;
}

std::int64_t TFileStream::Size() const
{
    // The size is asked of the file on each call, so it includes bytes written since the stream
    // was opened.
    struct stat info {};
    if (::fstat(fd_, &info) != 0)
        throw EStreamError(Format("Cannot read the size of file \"%s\". %s", fileName_, SystemMessage(errno)));
    return info.st_size;
}

void TFileStream::SetSize(std::int64_t size)
{
    // A negative size never reaches ftruncate and is reported with EINVAL's message.
    if (size < 0 || ::ftruncate(fd_, static_cast<off_t>(size)) != 0)
        throw EStreamError(
            Format("Cannot set the size of file \"%s\". %s", fileName_, SystemMessage(size < 0 ? EINVAL : errno)));
    // Seek moves the descriptor's offset and position_ together to the new end.
    if (position_ > size)
        Seek(size, TSeekOrigin::soBeginning);
}

// ---- TStringStream -------------------------------------------------------------------

TStringStream::TStringStream(const std::string& text)
{
    // Rewinding after the write makes the first read start at the text's first byte.
    WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
    SetPosition(0);
}

std::string TStringStream::DataString() const
{
    // Copies all the contents whatever the position; the explicit length keeps embedded zero
    // bytes.
    return std::string(reinterpret_cast<const char*>(Memory()), static_cast<std::size_t>(Size()));
}

} // namespace lark::rtl
