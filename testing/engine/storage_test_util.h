// Helpers shared by the storage tests: catching an engine exception, whole
// file reads and writes, and a file opener that puts a fault-injecting
// handle in front of one file.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/codec/qel_exception.h"
#include "platform/os/scoped_file_opener.h"
#include "testing/platform/faulty_file_handle.h"

namespace qel::testing_util {

// The EQELException f raises; a test failure (and an empty exception) when
// it raises none.
template <typename F>
EQELException CaughtFrom(F&& f) {
  try {
    f();
  } catch (const EQELException& e) {
    return e;
  }
  ADD_FAILURE() << "no EQELException";
  return EQELException(0, "none");
}

inline std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// While it lives, every open of `path` (an empty path: of any file) gets a
// FaultyFileHandle in front of the real one, given its faults by `configure`;
// Last() is the newest of them.
class FaultyOpener {
 public:
  using Configure = std::function<void(platform::FaultyFileHandle&)>;

  explicit FaultyOpener(std::string path = {}, Configure configure = {})
      : path_(std::move(path)),
        configure_(std::move(configure)),
        opener_([this](const std::string& path, platform::FileAccess access,
                       platform::FileShare share, platform::FileCreation creation,
                       bool hint) -> std::unique_ptr<platform::IFileHandle> {
          auto real = platform::OpenPosixFile(path, access, share, creation, hint);
          if (!path_.empty() && path != path_) return real;
          auto handle = std::make_unique<platform::FaultyFileHandle>(std::move(real));
          if (configure_) configure_(*handle);
          last_ = handle.get();
          return handle;
        }) {}

  platform::FaultyFileHandle* Last() const { return last_; }

 private:
  std::string path_;
  Configure configure_;
  platform::FaultyFileHandle* last_ = nullptr;
  platform::ScopedFileOpener opener_;
};

}  // namespace qel::testing_util
