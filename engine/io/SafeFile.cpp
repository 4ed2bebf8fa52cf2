// Flushing and atomic replacement of files (POSIX).

#include "engine/io/SafeFile.h"

#include "platform/rtl/Exception.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace lark::engine {

namespace {

// The action, the file name and the system's message for the error number all go into the one
// exception text.
[[noreturn]] void RaiseFileError(const std::string& Action, const std::string& FileName, int Error)
{
    throw rtl::EInOutError(Action + " " + FileName + ": " + std::strerror(Error));
}

// Opens the path only to fsync it. With Required false, a failure to open or to flush is passed
// over; ReplaceFileAtomically relies on this for the directory, whose rename has by then already
// happened.
void FlushPath(const std::string& Path, int Flags, bool Required)
{
    const int fd = ::open(Path.c_str(), Flags | O_CLOEXEC);
    if (fd < 0) {
        if (Required)
            RaiseFileError("Cannot open", Path, errno);
        return;
    }
    const int result = ::fsync(fd);
    // errno is read before close, which may overwrite it.
    const int error = errno;
    ::close(fd);
    if (result != 0 && Required)
        RaiseFileError("Cannot flush", Path, error);
}

std::string DirectoryOf(const std::string& FileName)
{
    const std::filesystem::path parent = std::filesystem::path(FileName).parent_path();
    // A bare file name has an empty parent, so its directory is the current one.
    return parent.empty() ? std::string(".") : parent.string();
}

} // namespace

std::string CreateFileBeside(const std::string& Target)
{
    static std::atomic<unsigned> counter{0};
    // Example: for data.tbl in process 4711 the first try is data.tbl.4711.0.$$$. O_EXCL fails
    // with EEXIST when that name is taken, and the loop then tries the next counter value.
    const std::string stem = Target + "." + std::to_string(::getpid()) + ".";
    for (;;) {
        const std::string name = stem + std::to_string(counter++) + ".$$$";
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            RaiseFileError("Cannot create", name, errno);
        }
        ::close(fd);
        std::error_code ignored;
        const std::filesystem::file_status target = std::filesystem::status(Target, ignored);
        if (std::filesystem::exists(target))
            std::filesystem::permissions(name, target.permissions(), ignored);
        return name;
    }
}

void FlushFileToDisk(const std::string& FileName)
{
    FlushPath(FileName, O_RDONLY, true);
}

void ReplaceFileAtomically(const std::string& Source, const std::string& Target, const std::string& Backup)
{
    if (!Backup.empty() && Backup != Target && std::filesystem::exists(Target)) {
        std::error_code ignored;
        std::filesystem::remove(Backup, ignored);
        // A hard link keeps the old content under the backup name, and the target name stays in
        // place all the while. Where link fails, a copy is tried instead, and an error from that
        // copy is ignored.
        if (::link(Target.c_str(), Backup.c_str()) != 0)
            std::filesystem::copy_file(Target, Backup, std::filesystem::copy_options::overwrite_existing, ignored);
    }
    if (std::rename(Source.c_str(), Target.c_str()) != 0)
        RaiseFileError("Cannot rename", Source, errno);
    // The rename itself is durable only once the directory is on disk.
    FlushPath(DirectoryOf(Target), O_RDONLY | O_DIRECTORY, false);
}

} // namespace lark::engine
