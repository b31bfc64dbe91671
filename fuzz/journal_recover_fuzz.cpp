// Rolling back an untrusted commit journal: a sound database with an
// arbitrary "<file>-journal" beside it (a journal left by a crash, damaged
// on the way, or planted), opened for writing.
//
// The input is the whole journal; the database is the same small file every
// time (journal_database.h). Opening may refuse with an EQELException; a
// crash, a sanitizer report or a hang is a bug. An open that succeeds has
// dealt with the journal (rolled back or deleted it), so none is left, and
// what it opened must be readable page by page without crashing.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/codec/qel_exception.h"
#include "engine/storage/pages/commit_journal.h"
#include "engine/storage/pages/disk_page_manager.h"
#include "fuzz/fuzz_util.h"
#include "fuzz/journal_database.h"
#include "platform/os/file_system.h"
#include "testing/platform/scratch_directory.h"

namespace {

using qel::fuzz::FuzzCheck;

constexpr int32_t kMaxPages = 64;

struct Fixture {
  platform::ScratchDirectory dir;
  std::string database = dir.File("fuzz.QEL");
  std::string journal = qel::TQELCommitJournal::PathFor(database);
  std::vector<uint8_t> pristine;

  Fixture() {
    const std::string made = dir.File("pristine.QEL");
    qel::fuzz::CreateJournalDatabase(made, 4);
    pristine = qel::fuzz::ReadFileBytes(made);
    std::filesystem::remove(made);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture fixture;
  qel::fuzz::WriteFileBytes(fixture.database, fixture.pristine.data(), fixture.pristine.size());
  qel::fuzz::WriteFileBytes(fixture.journal, data, size);
  {
    qel::TQELDiskPageManager manager;
    // Nobody else holds the lock bytes here: give up fast.
    manager.SetRetryPolicy({3, 1});
    qel::TQELPassword password;
    bool multi_user = false;
    bool needs_repair = false;
    bool read_only = false;
    bool opened = false;
    try {
      manager.OpenDatabaseFile(fixture.database, password, multi_user, /*exclusive=*/false,
                               needs_repair, read_only);
      opened = true;
    } catch (const qel::EQELException&) {
    }
    if (opened) {
      FuzzCheck(!platform::FileExists(fixture.journal), "an open left the journal behind");
      try {
        qel::fuzz::ReadEveryPage(manager, kMaxPages);
        manager.CloseDatabaseFile();
      } catch (const qel::EQELException&) {
      }
    }
  }
  std::error_code ignored;
  std::filesystem::remove(fixture.journal, ignored);
  return 0;
}
