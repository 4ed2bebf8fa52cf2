#pragma once
// Replacing a file so that a crash or a full disk at any moment leaves either
// the old file or the new one under the target name, never neither.

#include <string>

namespace lark::engine {

// Creates a new, empty file beside `Target` (same folder, so that it can be
// renamed over it) whose name no other save uses: the target's full name,
// this process's id and a counter. It takes the permissions of an existing
// target. EInOutError naming the file when it cannot be created.
std::string CreateFileBeside(const std::string& Target);

// Flushes the file's data to the disk (fsync); EInOutError naming the file
// when that fails.
void FlushFileToDisk(const std::string& FileName);

// Puts the complete, flushed file `Source` in the place of `Target` in one
// rename. With a non-empty `Backup`, the old target is kept under that name
// first (as a second link, so the target never goes missing); an old backup
// is replaced. The directory entry is flushed afterwards. EInOutError naming
// the file when the rename fails; a failing backup is ignored.
void ReplaceFileAtomically(const std::string& Source, const std::string& Target, const std::string& Backup);

} // namespace lark::engine
