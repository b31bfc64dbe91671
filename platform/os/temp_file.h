// Temporary files: scratch space the engine writes and reads back within one
// session (sort runs, result sets), gone when closed. Each is created new
// under a unique name in the temporary directory, readable and writable by
// the owner only, and held with an Exclusive share lock, so no other handle
// of this layer can open it.
#pragma once

#include <memory>
#include <string>

#include "platform/os/posix_file_handle.h"

namespace platform {

// A ReadWrite handle whose Close, and destructor, also removes the file.
class TempFile : public PosixFileHandle {
 public:
  TempFile(int fd, std::string path);
  ~TempFile() override;

  void Close() override;
};

// $TMPDIR when set and not empty, else "/tmp"; without a trailing slash.
std::string TempDirectory();

// Creates "<TempDirectory()>/<prefix>XXXXXX" (six random characters) with
// mode 0600. A prefix containing '/' throws OsError(EINVAL); a missing or
// unwritable directory throws OsError with the errno of the creation.
std::unique_ptr<IFileHandle> CreateTempFile(const std::string& prefix);

}  // namespace platform
