// For tests only: a fresh directory under the temporary directory that is
// removed with everything in it when the object goes, so each test works on
// its own files and leaves nothing behind.
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/os/os_error.h"
#include "platform/os/temp_file.h"

namespace platform {

class ScratchDirectory {
 public:
  ScratchDirectory() {
    std::string pattern = TempDirectory() + "/qel-test-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) throw OsError(errno, "create directory", pattern);
    path_ = name.data();
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace platform
