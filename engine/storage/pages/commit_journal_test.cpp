// The rollback journal of a commit: written before the file is touched,
// gone after a commit, and used to undo a commit whose writes failed.
#include "engine/storage/pages/commit_journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <vector>

#include "engine/codec/byte_io.h"
#include "engine/codec/qel_exception.h"
#include "engine/storage/pages/disk_page_manager.h"
#include "engine/storage/pages/system_directory.h"
#include "platform/os/file_system.h"
#include "testing/engine/storage_test_util.h"
#include "testing/platform/power_loss_simulator.h"
#include "testing/platform/scratch_directory.h"

namespace qel {
namespace {

using testing_util::CaughtFrom;
using testing_util::ReadAll;
using testing_util::WriteAll;

// What a reader can observe of a database: the data of every page the free
// map has in use, and the header's change counter.
struct Snapshot {
  int32_t change_count = 0;
  std::map<int32_t, std::pair<bool, int32_t>> pages;  // used, first data word
  bool operator==(const Snapshot&) const = default;
};

Snapshot Observe(const std::string& path) {
  TQELDiskPageManager manager;
  TQELPassword password;
  bool multi_user = false, needs_repair = true, read_only = false;
  manager.OpenDatabaseFile(path, password, multi_user, false, needs_repair, read_only);
  EXPECT_FALSE(needs_repair);
  Snapshot s;
  s.change_count = manager.SignatureHeader().ChangeCount;
  for (int32_t p = 2; p < manager.SignatureHeader().TotalPageCount; ++p) {
    if (manager.FreeSpace().IsMapPage(p)) continue;
    // Free pages are left out: whether the file still has them (a trimmed
    // tail) does not change what a reader sees.
    if (!manager.FreeSpace().IsPageUsed(p)) continue;
    TQELPage* page = manager.GetPage(1, p, true, kAnyPageType);
    s.pages[p] = {true, LoadLE<int32_t>(page->Data())};
    manager.ReleasePage(page);
  }
  return s;
}

class CommitJournalTest : public testing::Test {
 protected:
  void SetUp() override {
    TQELDiskPageManager manager;
    manager.CreateDatabaseFile(path_, TQELPassword{});
    TQELSystemDirectory directory(manager);
    directory.Create();
    directory.Save();
    manager.CommitSession(kSystemSessionID);
    for (int i = 0; i < 4; ++i) {
      TQELPage* page = manager.AddPage(1, kTableRecordPage);
      StoreLE<int32_t>(page->Data(), 100 + i);
      pages_.push_back(page->PageNo);
      manager.ReleasePage(page);
    }
    manager.CommitSession(1);
  }

  void Open(TQELDiskPageManager& manager) {
    TQELPassword password;
    bool multi_user = false, needs_repair = false, read_only = false;
    manager.OpenDatabaseFile(path_, password, multi_user, false, needs_repair, read_only);
  }

  // A small commit: two pages rewritten, one freed, one added.
  void Change(TQELDiskPageManager& manager) {
    for (int i : {0, 2}) {
      TQELPage* page = manager.GetPage(1, pages_[i], true, kTableRecordPage);
      StoreLE<int32_t>(page->Data(), 900 + i);
      page->Dirty = true;
      manager.ReleasePage(page);
    }
    manager.RemovePage(1, pages_[3]);
    TQELPage* page = manager.AddPage(1, kTableRecordPage);
    StoreLE<int32_t>(page->Data(), 999);
    manager.ReleasePage(page);
  }

  // A commit that dies half way, as in a crash: the `failing`-th write of
  // the commit fails, and so does every write after it, the undo included,
  // so the journal stays behind.
  void LeaveDeadCommit(int64_t failing) {
    testing_util::FaultyOpener opener(path_);
    TQELDiskPageManager writer;
    Open(writer);
    Change(writer);
    platform::FaultyFileHandle* faulty = opener.Last();
    faulty->FailCallsFrom(platform::FileOperation::Write,
                          faulty->Calls(platform::FileOperation::Write) + failing, EIO);
    EXPECT_THROW(writer.CommitSession(1), EQELException);
    writer.CloseDatabaseFile();
  }

  platform::ScratchDirectory dir_;
  std::string path_ = dir_.File("journal.QEL");
  std::string journal_ = TQELCommitJournal::PathFor(path_);
  std::vector<int32_t> pages_;
};

TEST_F(CommitJournalTest, NoJournalIsLeftOrMadeWithoutNeed) {
  TQELDiskPageManager manager;
  Open(manager);
  manager.CommitSession(1);  // nothing to write
  EXPECT_FALSE(platform::FileExists(journal_));
  Change(manager);
  manager.CommitSession(1);
  EXPECT_FALSE(platform::FileExists(journal_));
}

// Fail the k-th write of the database file during the commit, for every k
// until the commit gets through: each failure raises, and the database then
// holds exactly what it held before the commit.
TEST_F(CommitJournalTest, EveryFailedWriteOfACommitIsUndone) {
  const Snapshot before = Observe(path_);
  for (bool fail_every_later_write : {false, true}) {
    bool committed = false;
    for (int k = 1; !committed && k < 100; ++k) {
      {
        testing_util::FaultyOpener opener(path_);
        TQELDiskPageManager manager;
        Open(manager);
        Change(manager);
        platform::FaultyFileHandle* faulty = opener.Last();
        const int64_t first = faulty->Calls(platform::FileOperation::Write) + k;
        if (fail_every_later_write) {
          faulty->FailCallsFrom(platform::FileOperation::Write, first, EIO);
        } else {
          faulty->FailCall(platform::FileOperation::Write, first, EIO);
        }
        try {
          manager.CommitSession(1);
          committed = true;
        } catch (const EQELException&) {
        }
        manager.CloseDatabaseFile();
      }
      if (committed) break;
      // The next open rolls back a journal the failed commit could not.
      const Snapshot now = Observe(path_);
      if (fail_every_later_write) {
        // The undo could not write either: the page the session allocated
        // before committing stays allocated (a leak, never a loss).
        EXPECT_EQ(now.change_count, before.change_count) << "k = " << k;
        for (const auto& [page, state] : before.pages) {
          if (state.first) {
            EXPECT_EQ(now.pages.at(page), state) << "k = " << k << " page " << page;
          }
        }
      } else {
        EXPECT_EQ(now, before) << "k = " << k;
      }
      EXPECT_FALSE(platform::FileExists(journal_));
      ASSERT_FALSE(HasFailure());
    }
    ASSERT_TRUE(committed);
    const Snapshot after = Observe(path_);
    EXPECT_NE(after, before);
    EXPECT_EQ(after.change_count, before.change_count + 1);
    // Back to the first state for the second variant.
    if (!fail_every_later_write) {
      TearDown();
      platform::RemoveFile(path_);
      pages_.clear();
      SetUp();
    }
  }
}

TEST_F(CommitJournalTest, ALeftoverJournalIsRolledBackBeforeTheNextCommit) {
  testing_util::FaultyOpener opener(path_);
  TQELDiskPageManager manager;
  Open(manager);
  Change(manager);
  platform::FaultyFileHandle* faulty = opener.Last();
  faulty->FailCallsFrom(platform::FileOperation::Write,
                        faulty->Calls(platform::FileOperation::Write) + 2, EIO);
  EXPECT_THROW(manager.CommitSession(1), EQELException);
  ASSERT_TRUE(platform::FileExists(journal_)) << "the undo could not write either";
  faulty->ClearFaults();
  // The same connection commits again: the leftover journal is rolled back
  // first, so it can never later undo this commit.
  TQELPage* page = manager.GetPage(1, pages_[1], true, kTableRecordPage);
  StoreLE<int32_t>(page->Data(), 777);
  page->Dirty = true;
  manager.ReleasePage(page);
  manager.CommitSession(1);
  EXPECT_FALSE(platform::FileExists(journal_));
  manager.CloseDatabaseFile();
  const Snapshot after = Observe(path_);
  EXPECT_EQ(after.pages.at(pages_[1]), std::make_pair(true, 777));
  EXPECT_EQ(after.pages.at(pages_[0]), std::make_pair(true, 100)) << "the failed commit is undone";
  EXPECT_EQ(after.pages.at(pages_[3]), std::make_pair(true, 103));
}

TEST_F(CommitJournalTest, HotJournalIsRolledBackAtOpen) {
  const Snapshot before = Observe(path_);
  std::vector<uint8_t> journal_bytes;
  {
    LeaveDeadCommit(3);
    ASSERT_TRUE(platform::FileExists(journal_));
    journal_bytes = ReadAll(journal_);
  }
  EXPECT_EQ(ReadAll(path_)[42], 1) << "the failed commit left State 1";

  // A read-only connection cannot roll back and must not read the half state.
  {
    TQELDiskPageManager manager;
    TQELPassword password;
    bool multi_user = false, needs_repair = false, read_only = true;
    try {
      manager.OpenDatabaseFile(path_, password, multi_user, false, needs_repair, read_only);
      ADD_FAILURE() << "opened over a hot journal";
    } catch (const EQELException& e) {
      EXPECT_EQ(e.NativeError(), 30378);
    }
  }
  // A writer rolls it back.
  {
    TQELDiskPageManager manager;
    Open(manager);
    EXPECT_EQ(manager.SignatureHeader().State, kStateConsistent);
  }
  EXPECT_FALSE(platform::FileExists(journal_));
  const Snapshot after = Observe(path_);
  EXPECT_EQ(after.change_count, before.change_count);
  for (const auto& [page, state] : before.pages) {
    if (state.first) {
      EXPECT_EQ(after.pages.at(page), state) << "page " << page;
    }
  }

  // An incomplete journal (its complete mark never written) is deleted and
  // the file left alone.
  journal_bytes[108] = 0;
  WriteAll(journal_, journal_bytes);
  const auto untouched = ReadAll(path_);
  {
    TQELDiskPageManager manager;
    Open(manager);
  }
  EXPECT_FALSE(platform::FileExists(journal_));
  EXPECT_EQ(ReadAll(path_), untouched);
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

// A journal on disk is outside input: a damaged one is refused before it can
// move a single write, and the database file keeps its bytes.
TEST_F(CommitJournalTest, DamagedJournalIsRefusedWithoutTouchingTheFile) {
  std::vector<uint8_t> journal_bytes;
  {
    LeaveDeadCommit(2);
    journal_bytes = ReadAll(journal_);
  }
  ASSERT_GE(journal_bytes.size(), 128u + 4);
  const auto database = ReadAll(path_);
  struct Damage {
    const char* what;
    size_t offset;
    int64_t value;
    int width;
  };
  for (const Damage& d : {Damage{"page size", 8, 7, 4}, Damage{"length", 20, INT64_MAX, 8},
                          Damage{"page area", 112, INT64_MAX - 10, 8},
                          Damage{"negative base", 12, -5, 8},
                          Damage{"record count", 28, 100000, 4},
                          Damage{"page number", 128, INT32_MAX, 4},
                          Damage{"negative page", 128, -1, 4}}) {
    auto damaged = journal_bytes;
    if (d.width == 4) {
      StoreLE<int32_t>(damaged.data() + d.offset, static_cast<int32_t>(d.value));
    } else {
      StoreLE<int64_t>(damaged.data() + d.offset, d.value);
    }
    WriteAll(journal_, damaged);
    TQELDiskPageManager manager;
    const auto e = CaughtFrom([&] { Open(manager); });
    EXPECT_EQ(e.NativeError(), 30375) << d.what;
    EXPECT_NE(e.Text().find("the journal is damaged"), std::string::npos) << e.Text();
    EXPECT_EQ(ReadAll(path_), database) << d.what;
  }
  // A length far beyond what the saved header needs does not grow the file.
  auto long_journal = journal_bytes;
  StoreLE<int64_t>(long_journal.data() + 20, int64_t{1} << 40);
  WriteAll(journal_, long_journal);
  {
    TQELDiskPageManager manager;
    Open(manager);
    EXPECT_EQ(manager.SignatureHeader().State, kStateConsistent);
    EXPECT_EQ(manager.File().GetSize(),
              manager.PageAreaOffset() +
                  int64_t{manager.SignatureHeader().TotalPageCount} * manager.PageSize());
  }
  // A journal whose header copy is not this database's is refused.
  auto foreign = journal_bytes;
  foreign[32] = 'X';
  WriteAll(path_, database);
  WriteAll(journal_, foreign);
  {
    TQELDiskPageManager manager;
    EXPECT_EQ(CaughtFrom([&] { Open(manager); }).NativeError(), 30375);
  }
  // The real journal still rolls the file back.
  WriteAll(journal_, journal_bytes);
  TQELDiskPageManager manager;
  Open(manager);
  EXPECT_EQ(manager.SignatureHeader().State, kStateConsistent);
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

std::string Describe(const Snapshot& s) {
  std::string text = "changes " + std::to_string(s.change_count) + ":";
  for (const auto& [page, state] : s.pages) {
    text += " " + std::to_string(page) + (state.first ? "=" + std::to_string(state.second) : "-");
  }
  return text;
}

// Opens the database exclusively once: a leftover journal is rolled back and
// pages allocated by the commit that was undone are given back.
void RecoverAndReclaim(const std::string& path) {
  TQELDiskPageManager manager;
  TQELPassword password;
  bool multi_user = false, needs_repair = false, read_only = false;
  manager.OpenDatabaseFile(path, password, multi_user, /*exclusive=*/true, needs_repair,
                           read_only);
  EXPECT_FALSE(needs_repair);
}

// A power cut at each point where a commit with flush-after-commit makes
// something durable (journal, its directory entry, the database, the
// journal's removal): afterwards the database holds the commit if it was
// reported done, else the state before it or the commit, nothing else.
TEST_F(CommitJournalTest, PowerCutAtEveryDurabilityPointKeepsTheLastReportedCommit) {
  const Snapshot before = Observe(path_);
  const std::vector<uint8_t> baseline = ReadAll(path_);
  Snapshot after_commit;
  bool reported_done = false;
  int64_t points = 0;
  for (int64_t k = 0; !reported_done; ++k) {
    ASSERT_LT(k, 20) << "the commit never got through";
    WriteAll(path_, baseline);
    platform::RemoveFile(journal_);
    {
      platform::PowerLossSimulator power(dir_.Path());
      power.FreezeAfterSyncs(k);
      {
        TQELDiskPageManager manager;
        Open(manager);
        manager.SetFlushAfterCommit(true);
        Change(manager);
        try {
          manager.CommitSession(1);
          reported_done = true;
        } catch (const EQELException&) {
        }
        manager.CloseDatabaseFile();
      }
      points = power.Syncs();
      power.CutPower();
    }
    RecoverAndReclaim(path_);
    const Snapshot now = Observe(path_);
    if (reported_done) {
      after_commit = now;
      EXPECT_NE(now, before) << "a commit reported done was lost at point " << k;
      EXPECT_EQ(now.change_count, before.change_count + 1);
    } else {
      EXPECT_TRUE(now == before || now.change_count == before.change_count + 1)
          << "neither the old state nor the commit after a cut at point " << k << ": "
          << Describe(now) << " / before: " << Describe(before);
    }
    TQELDiskPageManager check;
    Open(check);
    EXPECT_EQ(check.FreeSpace().Check().UsedPastEnd.size(), 0u);
    EXPECT_FALSE(platform::FileExists(journal_));
    ASSERT_FALSE(HasFailure()) << "point " << k;
  }
  EXPECT_GE(points, 5) << "journal, its complete mark, its directory entry, the database and "
                          "the journal's removal each reach the device";
  EXPECT_EQ(after_commit.pages.count(pages_[3]), 0u) << "the freed page";
  EXPECT_TRUE(std::any_of(after_commit.pages.begin(), after_commit.pages.end(),
                          [](const auto& entry) { return entry.second.second == 999; }))
      << "the added page";
}

// After a flush that failed, nothing more is committed through the
// connection: the commit fails, its journal stays for the next connection,
// and later commits are refused until the database is opened again.
TEST_F(CommitJournalTest, FailedFlushIsFinal) {
  const Snapshot before = Observe(path_);
  {
    testing_util::FaultyOpener opener(path_);
    TQELDiskPageManager manager;
    Open(manager);
    manager.SetFlushAfterCommit(true);
    Change(manager);
    opener.Last()->FailCallsFrom(platform::FileOperation::Flush,
                                 opener.Last()->Calls(platform::FileOperation::Flush) + 1, EIO);
    EXPECT_EQ(CaughtFrom([&] { manager.CommitSession(1); }).NativeError(), 30379);
    EXPECT_TRUE(platform::FileExists(journal_)) << "the journal must stay";
    opener.Last()->ClearFaults();
    TQELPage* page = manager.GetPage(1, pages_[1], true, kTableRecordPage);
    StoreLE<int32_t>(page->Data(), 555);
    page->Dirty = true;
    manager.ReleasePage(page);
    EXPECT_EQ(CaughtFrom([&] { manager.CommitSession(1); }).NativeError(), 30379);
    manager.RollbackSession(1);
  }
  // The next connection rolls the failed commit back.
  RecoverAndReclaim(path_);
  EXPECT_EQ(Observe(path_), before);
  EXPECT_FALSE(platform::FileExists(journal_));
  TQELDiskPageManager reopened;
  Open(reopened);
  reopened.SetFlushAfterCommit(true);
  Change(reopened);
  reopened.CommitSession(1);
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

// A connection that only reads meets a commit that died half-written: its
// next read from the file rolls the commit back first instead of returning
// the half-new page.
TEST_F(CommitJournalTest, ReaderRollsBackADeadCommitBeforeReading) {
  TQELDiskPageManager reader;
  TQELPassword password;
  bool multi_user = true, needs_repair = false, read_only = false;
  reader.OpenDatabaseFile(path_, password, multi_user, false, needs_repair, read_only);
  // The header write and the first page get through.
  LeaveDeadCommit(3);
  ASSERT_TRUE(platform::FileExists(journal_));
  for (int i = 0; i < 4; ++i) {
    TQELPage* page = reader.GetPage(7, pages_[i], true, kTableRecordPage);
    EXPECT_EQ(LoadLE<int32_t>(page->Data()), 100 + i) << "page " << i << " of a dead commit";
    reader.ReleasePage(page);
  }
  EXPECT_FALSE(platform::FileExists(journal_));
}


// A writer that cached a page before a commit died keeps the old counter,
// while the undo moves the file's two steps on. Counting on from its copy
// would write the very value the dead commit wrote, and a process that had
// read the dead commit's image would take that image for current.
TEST_F(CommitJournalTest, ACounterNeverComesBackToAValueTheFileHeld) {
  TQELPassword password;
  bool multi_user = true, needs_repair = false, read_only = false;
  TQELDiskPageManager keeper;
  keeper.OpenDatabaseFile(path_, password, multi_user, false, needs_repair, read_only);
  TQELPage* kept = keeper.GetPage(1, pages_[0], true, kTableRecordPage);
  const int32_t before = kept->ModificationCount();
  ASSERT_EQ(keeper.ReadModificationCount(pages_[0]), before);

  // The header, the freed page's stamp, the map pages and the rewritten
  // pages get through.
  LeaveDeadCommit(6);
  const int32_t dead_commit_value = keeper.ReadModificationCount(pages_[0]);
  ASSERT_TRUE(platform::FileExists(journal_));
  ASSERT_NE(dead_commit_value, before) << "the dead commit did not reach the page";
  {
    TQELDiskPageManager reader;
    bool shared = true;
    reader.OpenDatabaseFile(path_, password, shared, false, needs_repair, read_only);
  }
  ASSERT_FALSE(platform::FileExists(journal_)) << "the dead commit was not undone";
  const int32_t undone_value = keeper.ReadModificationCount(pages_[0]);

  StoreLE<int32_t>(kept->Data(), 555);
  kept->Dirty = true;
  keeper.ReleasePage(kept);
  keeper.CommitSession(1);
  const int32_t written = keeper.ReadModificationCount(pages_[0]);
  EXPECT_NE(written, before);
  EXPECT_NE(written, dead_commit_value);
  EXPECT_NE(written, undone_value);
  EXPECT_EQ(written, AdvancedModificationCount(undone_value, 1));
}
}  // namespace
}  // namespace qel
