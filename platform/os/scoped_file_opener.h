// The seam through which tests decide what OpenFile hands out: while a
// ScopedFileOpener lives, every OpenFile call in the process goes to its
// function instead of opening the real file. Crash and I/O-error tests use it
// to wrap the engine's files in a FaultyFileHandle.
//
// The function usually calls OpenPosixFile and wraps the result; calling
// OpenFile from it would come back to itself. Scopes nest: destroying one
// puts back the opener that was installed when it was created, so they must
// be destroyed in reverse order of creation. Installing and restoring are
// safe while other threads open files; an OpenFile that has already picked
// its opener finishes with it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/os/file_handle.h"

namespace platform {

using FileOpener = std::function<std::unique_ptr<IFileHandle>(
    const std::string& path, FileAccess access, FileShare share, FileCreation creation,
    bool sequential_hint)>;

class ScopedFileOpener {
 public:
  explicit ScopedFileOpener(FileOpener opener);
  ~ScopedFileOpener();

  ScopedFileOpener(const ScopedFileOpener&) = delete;
  ScopedFileOpener& operator=(const ScopedFileOpener&) = delete;

 private:
  std::shared_ptr<const FileOpener> previous_;
};

// The installed opener, or null when files open for real.
std::shared_ptr<const FileOpener> CurrentFileOpener();

}  // namespace platform
