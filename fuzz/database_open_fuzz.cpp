// Opening an untrusted database file read-only and reading its pages, the
// way `qelsql info` and `qelsql pages` look at a file a user hands them.
//
// The input is the whole file. Opening or reading may refuse with an
// EQELException; a crash, a sanitizer report or a hang is a bug. Read-only
// opening must leave the file as it was.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/codec/qel_exception.h"
#include "engine/storage/pages/disk_page_manager.h"
#include "fuzz/fuzz_util.h"
#include "testing/platform/scratch_directory.h"

namespace {

using qel::fuzz::FuzzCheck;

constexpr int32_t kMaxPages = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static platform::ScratchDirectory dir;
  static const std::string path = dir.File("fuzz.QEL");
  qel::fuzz::WriteFileBytes(path, data, size);
  {
    qel::TQELDiskPageManager manager;
    // A file's lock bytes are never held by anyone else here: give up fast.
    manager.SetRetryPolicy({3, 1});
    qel::TQELPassword password;
    bool multi_user = true;
    bool needs_repair = false;
    bool read_only = true;
    try {
      manager.OpenDatabaseFile(path, password, multi_user, /*exclusive=*/false, needs_repair,
                               read_only);
      qel::fuzz::ReadEveryPage(manager, kMaxPages);
      manager.CloseDatabaseFile();
    } catch (const qel::EQELException&) {
    }
  }
  const std::vector<uint8_t> after = qel::fuzz::ReadFileBytes(path);
  FuzzCheck(after.size() == size && std::equal(after.begin(), after.end(), data),
            "a read-only open changed the file");
  return 0;
}
