// A second process for the locking tests.
//
//   storage_lock_probe FILE page-count ATTEMPTS
//       opens FILE multi-user and asks for its page count, waiting at most
//       ATTEMPTS x 20 ms for the database lock byte
//   storage_lock_probe FILE object-id ATTEMPTS
//       the same for the object-id counter
//
// Prints the result or the engine's message on stdout. Exit status: 0 when
// the operation succeeded, 3 when it failed with an engine exception, 1 on
// any other failure.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/codec/qel_exception.h"
#include "engine/storage/disk_page_manager.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: storage_lock_probe FILE page-count|object-id ATTEMPTS\n");
    return 1;
  }
  const std::string operation = argv[2];
  try {
    qel::TQELDiskPageManager manager;
    manager.SetRetryPolicy({std::atoi(argv[3]), 20});
    qel::TQELPassword password;
    bool multi_user = true;
    bool needs_repair = false;
    bool read_only = false;
    manager.OpenDatabaseFile(argv[1], password, multi_user, false, needs_repair, read_only);
    if (operation == "page-count") {
      std::printf("%d\n", manager.GetPageCount());
    } else if (operation == "object-id") {
      std::printf("%d\n", manager.GetNextObjectID());
    } else {
      return 1;
    }
    return 0;
  } catch (const qel::EQELException& e) {
    std::printf("%s\n", e.what());
    return 3;
  } catch (const std::exception& e) {
    std::printf("%s\n", e.what());
    return 1;
  }
}
