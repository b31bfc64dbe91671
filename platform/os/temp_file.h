// Temporary files: scratch space the engine writes and reads back within one
// session (sort runs, result sets, BLOB values being edited), gone when
// closed. Each is created new under a unique name in the temporary
// directory, readable and writable by the owner only, and held with an
// Exclusive share lock, so no other handle of this layer can open it.
//
// A file may also lose its name at once (TempFileName::RemovedAtOnce): the
// data then lives only as long as the descriptor, so nothing is left in the
// directory even when the process is killed, and no other process can find
// the file by name while it is in use. Files holding patient data use that.
#pragma once

#include <memory>
#include <string>

#include "platform/os/posix_file_handle.h"

namespace platform {

enum class TempFileName {
  KeptUntilClose,  // the name exists until Close
  RemovedAtOnce,   // unlinked right after creation; Path() names what it was
};

// A ReadWrite handle whose Close, and destructor, also removes the file
// (unless its name is already gone).
class TempFile : public PosixFileHandle {
 public:
  TempFile(int fd, std::string path);
  ~TempFile() override;

  void Close() override;
  // Whether the file still has its name in the directory.
  bool Named() const { return named_; }
  // Records that the name was unlinked: Close leaves the directory alone.
  void MarkUnnamed() { named_ = false; }

 private:
  bool named_ = true;
};

// $TMPDIR when set and not empty, else "/tmp"; without a trailing slash.
std::string TempDirectory();

// Creates "<TempDirectory()>/<prefix>XXXXXX" (six random characters) with
// mode 0600. A prefix containing '/' throws OsError(EINVAL); a missing or
// unwritable directory throws OsError with the errno of the creation. With
// TempFileName::RemovedAtOnce the name is unlinked before the call returns
// (a failure to unlink throws, and leaves nothing behind).
std::unique_ptr<IFileHandle> CreateTempFile(const std::string& prefix,
                                            TempFileName name = TempFileName::KeptUntilClose);

}  // namespace platform
