// What a connection finds of other connections and other files: a journal
// rolled back only into its own file, a directory that cannot take a
// journal, a manager reopened on another file, a failed re-read, and a
// pinned page changed while another connection's dead commit is undone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "engine/codec/byte_io.h"
#include "engine/codec/qel_exception.h"
#include "engine/storage/pages/commit_journal.h"
#include "engine/storage/pages/disk_page_manager.h"
#include "engine/storage/pages/page_header.h"
#include "engine/storage/pages/pinned_page.h"
#include "engine/storage/pages/system_directory.h"
#include "platform/os/file_system.h"
#include "platform/os/os_error.h"
#include "platform/os/scoped_file_opener.h"
#include "testing/engine/repair_test_util.h"
#include "testing/engine/storage_test_util.h"
#include "testing/platform/scratch_directory.h"

namespace qel {
namespace {

using namespace repair_test;
using testing_util::ReadAll;
using testing_util::WriteAll;
using MapReport = TQELDatabaseFreeSpaceManager::MapReport;

// A leftover journal is rolled back only into the file it was written for.
struct JournalCase {
  const char* name;
  bool rolled_back;
};

class LeftoverJournalTest : public FreeSpaceRepairTest,
                            public testing::WithParamInterface<JournalCase> {};

TEST_P(LeftoverJournalTest, RollsBackOnlyIntoItsOwnFile) {
  const std::string name = GetParam().name;
  const std::string journal = TQELCommitJournal::PathFor(path_);
  Create(path_, 8, 4096);
  std::vector<int32_t> pages;
  {
    TQELDiskPageManager manager;
    Open(manager, path_);
    pages = AddPages(manager, 5);
  }
  const std::vector<uint8_t> committed = ReadAll(path_);
  // A commit whose writes and undo both fail leaves a hot journal.
  {
    testing_util::FaultyOpener opener(path_);
    TQELDiskPageManager manager;
    Open(manager, path_);
    for (int32_t p : pages) {
      TQELPinnedPage page(manager, manager.GetPage(kSession, p, true, kTableRecordPage));
      StoreLE<int32_t>(page->Data(), -1);
      page->Dirty = true;
    }
    platform::FaultyFileHandle* faulty = opener.Last();
    faulty->FailCallsFrom(platform::FileOperation::Write,
                          faulty->Calls(platform::FileOperation::Write) + 3, EIO);
    EXPECT_THROW(manager.CommitSession(kSession), EQELException);
  }
  ASSERT_TRUE(platform::FileExists(journal));
  std::vector<uint8_t> expected = committed;
  if (name == "new database") {
    const std::vector<uint8_t> saved = ReadAll(journal);
    TQELDiskPageManager fresh;
    fresh.CreateDatabaseFile(path_, TQELPassword{});
    EXPECT_FALSE(platform::FileExists(journal)) << "creating a file removes a leftover journal";
    fresh.CloseDatabaseFile();
    WriteAll(journal, saved);  // as if it came back: it must still be ignored
    expected = ReadAll(path_);
  } else if (name == "another database") {
    const std::string other = dir_.File("other.QEL");
    Create(other, 8, 4096);
    expected = ReadAll(other);
    WriteAll(path_, expected);
  }
  {
    TQELDiskPageManager manager;
    Open(manager, path_);
  }
  EXPECT_FALSE(platform::FileExists(journal));
  const std::vector<uint8_t> now = ReadAll(path_);
  if (GetParam().rolled_back) {
    EXPECT_TRUE(WithoutCounters(now, 4096) == WithoutCounters(committed, 4096));
  } else {
    EXPECT_TRUE(now == expected) << "a stale journal changed the file";
  }
}

INSTANTIATE_TEST_SUITE_P(Files, LeftoverJournalTest,
                         testing::Values(JournalCase{"same file", true},
                                         JournalCase{"new database", false},
                                         JournalCase{"another database", false}),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           std::replace(n.begin(), n.end(), ' ', '_');
                           return n;
                         });

// A journal whose saved ChangeCount is older than the file's by more than
// the one commit it describes belongs to an earlier state of the file (an
// older copy was put back, then committed to): it is stale.
TEST_F(FreeSpaceRepairTest, JournalOfAnOlderStateIsStale) {
  const std::string journal = TQELCommitJournal::PathFor(path_);
  Create(path_, 8, 4096);
  std::vector<int32_t> pages;
  {
    TQELDiskPageManager manager;
    Open(manager, path_);
    pages = AddPages(manager, 3);
  }
  {
    testing_util::FaultyOpener opener(path_);
    TQELDiskPageManager manager;
    Open(manager, path_);
    TQELPinnedPage page(manager, manager.GetPage(kSession, pages[0], true, kTableRecordPage));
    StoreLE<int32_t>(page->Data(), -1);
    page->Dirty = true;
    page.Release();
    platform::FaultyFileHandle* faulty = opener.Last();
    faulty->FailCallsFrom(platform::FileOperation::Write,
                          faulty->Calls(platform::FileOperation::Write) + 3, EIO);
    EXPECT_THROW(manager.CommitSession(kSession), EQELException);
  }
  const std::vector<uint8_t> saved = ReadAll(journal);
  {
    TQELDiskPageManager manager;
    Open(manager, path_);  // rolls it back
    AddPages(manager, 2);
    AddPages(manager, 2);
  }
  WriteAll(journal, saved);
  const std::vector<uint8_t> newer = ReadAll(path_);
  {
    TQELDiskPageManager manager;
    Open(manager, path_);
  }
  EXPECT_FALSE(platform::FileExists(journal));
  EXPECT_TRUE(ReadAll(path_) == newer) << "two newer commits were overwritten";
}

// A directory where no file can be created means no commit can write its
// journal: the database opens read-only. Run as an unprivileged user in a
// child process, since permissions do not bind the superuser.
TEST_F(FreeSpaceRepairTest, DirectoryWithoutRoomForAJournalOpensReadOnly) {
  const std::string sub = dir_.File("locked");
  ASSERT_EQ(mkdir(sub.c_str(), 0777), 0);
  const std::string path = sub + "/x.QEL";
  Create(path, 8, 4096);
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  ASSERT_EQ(chmod(sub.c_str(), 0555), 0);
  ASSERT_EQ(chmod(dir_.Path().c_str(), 0755), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    int status = 3;
    try {
      TQELDiskPageManager manager;
      bool read_only = false;
      Open(manager, path, false, &read_only);
      status = read_only ? 0 : 1;
    } catch (...) {
      status = 4;
    }
    _exit(status);
  }
  int status = 0;
  waitpid(child, &status, 0);
  chmod(sub.c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: opened read/write; 2: could not drop privileges";
  // Where a journal can be created, the same file opens read/write.
  TQELDiskPageManager manager;
  bool read_only = true;
  Open(manager, path, false, &read_only);
  EXPECT_FALSE(read_only);
}

// A manager closed and opened on another file starts afresh: nothing of the
// first file's cache or sessions reaches the second.
TEST_F(FreeSpaceRepairTest, ReopeningOnAnotherFileForgetsTheFirst) {
  const std::string other = dir_.File("other.QEL");
  Create(path_, 8, 4096);
  Create(other, 8, 4096);
  {
    TQELDiskPageManager manager;
    Open(manager, other);
    TQELPinnedPage page(manager, manager.GetPage(kSession, 2, true, kAnyPageType));
    page->Data()[100] = 0xBB;
    page->Dirty = true;
    page.Release();
    manager.CommitSession(kSession);
  }
  TQELDiskPageManager manager;
  Open(manager, path_);
  {
    TQELPinnedPage page(manager, manager.GetPage(5, 2, true, kAnyPageType));
    page->Data()[101] = 0xCC;  // an uncommitted change of the first file
    page->Dirty = true;
  }
  manager.CloseDatabaseFile();
  Open(manager, other);
  {
    TQELPinnedPage page(manager, manager.GetPage(kSession, 2, true, kAnyPageType));
    EXPECT_EQ(page->Data()[100], 0xBB) << "read from the cache of the first file";
  }
  manager.CommitSession(5);
  manager.CloseDatabaseFile();
  TQELDiskPageManager reader;
  Open(reader, other);
  TQELPinnedPage page(reader, reader.GetPage(kSession, 2, true, kAnyPageType));
  EXPECT_EQ(page->Data()[101], 0) << "the first file's change was committed into the second";
}

// A re-read of a changed page that fails leaves nothing half-read behind.
TEST_F(FreeSpaceRepairTest, FailedRereadDropsThePageFromTheCache) {
  Create(path_, 8, 4096);
  int32_t page_no;
  {
    TQELDiskPageManager manager;
    Open(manager, path_);
    page_no = AddPages(manager, 1)[0];
  }
  testing_util::FaultyOpener opener(path_);
  TQELDiskPageManager reader;
  Open(reader, path_);
  platform::FaultyFileHandle* faulty = opener.Last();
  { TQELPinnedPage page(reader, reader.GetPage(kSession, page_no, true, kTableRecordPage)); }
  {
    TQELDiskPageManager writer;
    Open(writer, path_);
    TQELPinnedPage page(writer, writer.GetPage(kSession, page_no, true, kTableRecordPage));
    std::memset(page->Data(), 0x77, 64);
    page->Dirty = true;
    page.Release();
    writer.CommitSession(kSession);
  }
  // The counter read succeeds, the page read comes back short.
  faulty->ShortCall(platform::FileOperation::Read,
                    faulty->Calls(platform::FileOperation::Read) + 2, 100);
  EXPECT_THROW(reader.GetPage(kSession, page_no, true, kTableRecordPage), EQELException);
  EXPECT_FALSE(reader.IsInSharedCache(page_no));
  TQELPinnedPage page(reader, reader.GetPage(kSession, page_no, true, kTableRecordPage));
  EXPECT_EQ(page->Data()[63], 0x77);
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

// A page a session has pinned and is changing when another connection's
// dead commit is rolled back (the rollback gives up every cached page)
// keeps the session's changes: they reach the file with its commit.
TEST_F(FreeSpaceRepairTest, ChangesToAPinnedPageSurviveAJournalRollback) {
  Create(path_, 8, 4096);
  std::vector<int32_t> pages;
  {
    TQELDiskPageManager manager;
    Open(manager, path_);
    pages = AddPages(manager, 2);
  }
  TQELDiskPageManager editor;
  Open(editor, path_);
  TQELPage* pinned = editor.GetPage(kSession, pages[0], true, kTableRecordPage);
  {
    // Another connection's commit dies with its journal hot.
    testing_util::FaultyOpener opener(path_);
    TQELDiskPageManager dying;
    Open(dying, path_);
    {
      TQELPinnedPage page(dying, dying.GetPage(kSession, pages[1], true, kTableRecordPage));
      StoreLE<int32_t>(page->Data(), -1);
      page->Dirty = true;
    }
    platform::FaultyFileHandle* faulty = opener.Last();
    faulty->FailCallsFrom(platform::FileOperation::Write,
                          faulty->Calls(platform::FileOperation::Write) + 3, EIO);
    EXPECT_THROW(dying.CommitSession(kSession), EQELException);
  }
  ASSERT_TRUE(platform::FileExists(TQELCommitJournal::PathFor(path_)));
  // The editor's next allocation takes the database lock and rolls it back.
  TQELPage* added = editor.AddPage(kSession, kTableRecordPage);
  editor.ReleasePage(added);
  EXPECT_FALSE(platform::FileExists(TQELCommitJournal::PathFor(path_)));
  StoreLE<int32_t>(pinned->Data(), 4242);
  pinned->Dirty = true;
  editor.ReleasePage(pinned);
  editor.CommitSession(kSession);
  TQELDiskPageManager reader;
  Open(reader, path_);
  TQELPinnedPage page(reader, reader.GetPage(kSession, pages[0], true, kTableRecordPage));
  EXPECT_EQ(LoadLE<int32_t>(page->Data()), 4242) << "the session's change was dropped";
  TQELPinnedPage other(reader, reader.GetPage(kSession, pages[1], true, kTableRecordPage));
  EXPECT_EQ(LoadLE<int32_t>(other->Data()), pages[1]) << "the dead commit was not undone";
}

}  // namespace
}  // namespace qel
