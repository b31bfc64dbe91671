// Whole-file services beside the file handle: existence, removal, and
// forcing a directory's entries to the device (needed before a file's
// creation or removal can be relied on after a power loss).
#pragma once

#include <string>

namespace platform {

bool FileExists(const std::string& path);
// Removes the file; false when there was none. Other failures throw OsError.
bool RemoveFile(const std::string& path);
// fsync of the directory that holds the file.
void SyncDirectoryOf(const std::string& file_path);
// Whether a new file can be created beside `file_path` (in its directory):
// tried for real with an unnamed file, which leaves nothing behind, where
// the file system offers one; else asked of the access rules.
bool CanCreateFileBeside(const std::string& file_path);

}  // namespace platform
