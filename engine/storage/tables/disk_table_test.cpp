// Disk tables: records in record pages and their bitmaps, the catalogue and
// the table's files as they lie in the file, pages given back when their
// last record goes, and a table that survives a close and a reopen with its
// rows and index entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/core/tables/index_manager.h"
#include "engine/core/tables/session_context.h"
#include "engine/core/tables/table_locking.h"
#include "engine/core/values/cursor_lock_waits.h"
#include "engine/index/tables/btree_record_index.h"
#include "engine/storage/pages/internal_file_header.h"
#include "engine/storage/pages/pinned_page.h"
#include "engine/storage/tables/disk_database_data.h"
#include "engine/storage/tables/disk_table_data.h"
#include "testing/engine/storage_test_util.h"
#include "testing/engine/table_test_util.h"
#include "testing/platform/scratch_directory.h"

namespace qel {
namespace {

using test::RecordView;
using testing_util::CaughtFrom;

// The session ID given to the fixture's session context; tests pass the same number to the calls
// that take a session, such as Commit, VerifyIndex and CheckTree.
constexpr int32_t kSession = 1;

// A database file with table T; the cursor is open on it after Open().
class DiskTableTest : public testing::Test {
 protected:
  // Each test starts from a freshly created database file at path_, made with default options;
  // tables come later through Create.
  DiskTableTest() { TQELDiskDatabaseData::CreateDatabase(path_, {}); }
  // Close runs before any member is destroyed, so the cursor and session are taken off the
  // database while both still exist.
  ~DiskTableTest() override { Close(); }

  void Connect() {
    db_ = std::make_unique<TQELDiskDatabaseData>(path_);
    db_->AddSession(&session_);
  }
  void Close() {
    if (!db_) return;
    // Tests that drop or rename T remove the cursor themselves and null table_, so the cursor is
    // only removed while the table still has one; removing it twice is never attempted.
    if (table_ != nullptr && table_->CursorCount() > 0) table_->RemoveCursor(&cursor_);
    table_ = nullptr;
    // The cursor goes before the session, and the session before the database, so nothing is left
    // pointing at a freed object.
    db_->RemoveSession(&session_);
    db_.reset();
  }
  // T with the given fields and indexes, created and opened.
  void Create(const std::vector<test::FieldDecl>& fields,
              const std::function<void(TQELIndexDefs&)>& indexes = {}) {
    Connect();
    TQELFieldDefs f;
    test::AddFields(f, fields);
    TQELIndexDefs i;
    if (indexes) indexes(i);
    // OpenTableData hands back the base table type; the cast relies on a disk database producing
    // disk tables.
    table_ = static_cast<TQELDiskTableData*>(&db_->OpenTableData("T"));
    // Creation goes through cursor_ before AddCursor, so the cursor is attached only once the
    // table exists.
    table_->CreateTable(cursor_, f, i, TQELConstraintDefs());
    table_->AddCursor(&cursor_);
  }
  void Reopen() {
    Close();
    Connect();
    table_ = static_cast<TQELDiskTableData*>(&db_->OpenTableData("T"));
    table_->AddCursor(&cursor_);
    // After a reopen the cursor's record layout must be set up from the loaded field definitions
    // before any record can be read.
    table_->InitCursorRecordInfo(cursor_);
  }
  RecordView Rec() { return RecordView(table_->FieldDefs(), cursor_.RecordBuffer()); }
  void Clear() {
    // The buffer is zeroed and then every field marked NULL, so fields a test leaves unset are
    // stored as NULL, not as zero.
    std::memset(cursor_.RecordBuffer(), 0, static_cast<size_t>(cursor_.RecordSize()));
    for (int32_t f = 0; f < table_->FieldDefs().Count(); ++f) Rec().SetNull(f);
  }
  TQELRecordID InsertInt(int64_t a, int64_t b = 0) {
    Clear();
    Rec().SetInt(0, a);
    // A second field is filled only on two-field tables, so InsertInt works for both one- and
    // two-column layouts.
    if (table_->FieldDefs().Count() > 1) Rec().SetInt(1, b);
    EXPECT_TRUE(table_->InsertRecord(cursor_));
    // InsertRecord leaves the new record's page and slot in cursor_.RecordID, which tests keep to
    // find pages or position later.
    return cursor_.RecordID;
  }
  // Every record in physical order, field 0 of each.
  std::vector<int64_t> Scan() {
    std::vector<int64_t> values;
    // An active index of -1 makes gdNext walk records in storage order rather than any index
    // order.
    cursor_.ActiveIndexID = -1;
    cursor_.SetBeforeFirst();
    while (table_->GetRecord(cursor_, gdNext) == grFound) values.push_back(Rec().Int(0));
    return values;
  }
  // The page's bytes as the file holds them.
  std::vector<uint8_t> PageData(int32_t page_no) {
    TQELDiskPageManager& pages = db_->Pages();
    std::vector<uint8_t> data(static_cast<size_t>(pages.PageSize()));
    pages.ReadPagePart(data.data(), page_no, pages.PageSize(), 0);
    return data;
  }

  // dir_ must be declared before path_, whose initializer names a file inside it.
  platform::ScratchDirectory dir_;
  std::string path_ = dir_.File("t.QEL");
  std::unique_ptr<TQELDiskDatabaseData> db_;
  TQELSessionContext session_{kSession};
  // session_ must come before cursor_, which is built with its address.
  TQELCursorState cursor_{&session_};
  TQELDiskTableData* table_ = nullptr;
};

TEST_F(DiskTableTest, FortyOneHundredByteRecordsFillOnePageAndStartAnother) {
  // A 1-byte NULL bitmap and 99 bytes of text: 100-byte stored records.
  Create({{"S", aftString, 98}});
  // 98 characters plus a terminator give 99 text bytes, and the 1-byte NULL bitmap makes 100.
  ASSERT_EQ(table_->FieldDefs().StoredRecordSize(), 100);
  EXPECT_EQ(table_->DiskRecords().RecordsPerPage(), 40);
  std::vector<TQELRecordID> ids;
  // With 40 records per page, records 0 to 39 fill the first page and record 40 needs a second.
  for (int i = 0; i < 41; ++i) {
    Clear();
    Rec().SetText(0, "row " + std::to_string(i));
    ASSERT_TRUE(table_->InsertRecord(cursor_));
    ids.push_back(cursor_.RecordID);
  }
  EXPECT_NE(ids[0].Number, ids[40].Number);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(ids[i].Number, ids[0].Number);
  const std::vector<uint8_t> first = PageData(ids[0].Number);
  const std::vector<uint8_t> second = PageData(ids[40].Number);
  for (const auto* page : {&first, &second}) {
    EXPECT_EQ(LoadLE<uint16_t>(page->data() + PageHeaderLayout::kPageType), kTableRecordPage);
    EXPECT_EQ(LoadLE<int32_t>(page->data() + PageHeaderLayout::kOwnerTableID), table_->TableID());
  }
  const uint8_t* bitmap = first.data() + PageHeaderLayout::kSize;
  // 40 slots need 40 bits, so the first page's slot bitmap is 5 bytes, all bits set once every
  // slot is taken.
  EXPECT_EQ(std::vector<uint8_t>(bitmap, bitmap + 5), std::vector<uint8_t>(5, 0xFF));
  // Only slot 0 of the second page is used, so its first bitmap byte has just the lowest bit set.
  EXPECT_EQ(second[PageHeaderLayout::kSize], 0x01);
  // Record 3 starts 5 bitmap bytes plus 3 × 100 record bytes past the page header; the extra 1
  // skips its NULL bitmap to reach the text.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(first.data() + PageHeaderLayout::kSize + 5 +
                                                      3 * 100 + 1)),
            "row 3");
}

TEST_F(DiskTableTest, ARecordLargerThanAPageIsRefused) {
  Connect();
  TQELFieldDefs f;
  test::AddFields(f, {{"S", aftString, 4060}});
  auto& table = static_cast<TQELDiskTableData&>(db_->OpenTableData("Big"));
  // The 4060-byte field makes the stored record too big for one page, so creation throws and, as
  // the next lines check, leaves no catalogue entry behind.
  EXPECT_EQ(CaughtFrom([&] { table.CreateTable(cursor_, f, {}, {}); }).NativeError(), 20174);
  std::vector<std::string> names;
  db_->GetTableNames(names);
  EXPECT_TRUE(names.empty());
}

TEST_F(DiskTableTest, CatalogueAndTableFilesLieInTheFileAsDescribed) {
  Create({{"A", aftInteger}});
  TQELDiskPageManager& pages = db_->Pages();
  // The directory: two 5-byte entries, sessions then catalogue.
  TQELSystemDirectory directory(pages);
  directory.Load();
  ASSERT_EQ(directory.Entries().size(), 2u);
  EXPECT_EQ(directory.Entries()[0].kind, kSessionsFile);
  EXPECT_EQ(directory.Entries()[1].kind, kTableListFile);
  const std::vector<uint8_t> dir_page = PageData(kSystemDirectoryPageNo);
  // 10 is two 5-byte entries, so the int32 5 bytes past the page header holds the file's byte
  // size; the catalogue's page below has 272 at the same place.
  EXPECT_EQ(LoadLE<int32_t>(dir_page.data() + PageHeaderLayout::kSize + 5), 10);
  // One 272-byte catalogue entry.
  const std::vector<uint8_t> list = PageData(directory.Find(kTableListFile));
  EXPECT_EQ(LoadLE<int32_t>(list.data() + PageHeaderLayout::kSize + 5), 272);
  // Catalogue entries start 10 bytes past the page header; each begins with a length byte followed
  // by the name's characters, and holds the table ID 256 bytes in.
  const uint8_t* entry = list.data() + PageHeaderLayout::kSize + 10;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry + 1), entry[0]), "T");
  EXPECT_EQ(LoadLE<int32_t>(entry + 256), table_->TableID());
  // The metadata: zlib (algorithm 1), its data a zlib stream.
  const TQELTableListEntry files = table_->Files();
  const std::vector<uint8_t> meta = PageData(files.MetadataStart);
  EXPECT_EQ(meta[PageHeaderLayout::kSize + 9], 1);
  EXPECT_EQ(meta[PageHeaderLayout::kSize + 10], 0x78);
  // The sessions file holds a byte per connection slot, the table-locks
  // file twelve.
  TQELInternalDBDirectAccessFile sessions(pages, kActiveSessionListPage);
  sessions.Open(directory.Find(kSessionsFile));
  // 500 slots with the default options; the table-locks file holds 12 × 500 = 6000 bytes.
  EXPECT_EQ(sessions.GetSize(), 500);
  TQELInternalDBDirectAccessFile locks(pages, kTableLocksPage);
  locks.Open(files.LocksStart);
  EXPECT_EQ(locks.GetSize(), 6000);
}

TEST_F(DiskTableTest, APageIsGivenBackWhenItsLastRecordGoes) {
  Create({{"S", aftString, 98}});
  std::vector<TQELRecordID> ids;
  for (int i = 0; i < 41; ++i) {
    Clear();
    Rec().SetText(0, std::to_string(i));
    ASSERT_TRUE(table_->InsertRecord(cursor_));
    ids.push_back(cursor_.RecordID);
  }
  // Record 40 is the only one on the second page, so deleting it empties that page.
  const int32_t lone = ids[40].Number;
  ASSERT_TRUE(db_->Pages().FreeSpace().IsPageUsed(lone));
  cursor_.SetPosition(ids[40]);
  ASSERT_EQ(table_->GetRecord(cursor_, gdCurrent), grFound);
  ASSERT_TRUE(table_->DeleteRecord(cursor_));
  EXPECT_FALSE(db_->Pages().FreeSpace().IsPageUsed(lone));
  EXPECT_EQ(Scan().size(), 40u);
  // VerifyIndex checks the table's record bookkeeping after a page has been handed back.
  EXPECT_NO_THROW(table_->DiskRecords().VerifyIndex(kSession));
}

TEST_F(DiskTableTest, RowsAndIndexEntriesOfOneTransactionSurviveAReopen) {
  Create({{"A", aftInteger}, {"B", aftInteger}}, [](TQELIndexDefs& i) {
    test::AddIndex(i, "IA", {{"A"}});
    test::AddIndex(i, "IB", {{"B", true}});
  });
  // A fixed seed makes the 20000 A values, drawn from 0 to 999 with many duplicates, the same on
  // every run; a multiset keeps the duplicates for comparison.
  std::mt19937 rng(77);
  std::multiset<int64_t> a_values;
  session_.SetInTransaction(true);
  for (int i = 0; i < 20000; ++i) {
    const int64_t a = static_cast<int64_t>(rng() % 1000);
    InsertInt(a, i);
    a_values.insert(a);
  }
  session_.SetInTransaction(false);
  // All rows were inserted inside one transaction, so this commit writes them together before the
  // reopen reads them back from the file.
  db_->Commit(kSession);
  Reopen();
  std::vector<int64_t> scanned = Scan();
  std::sort(scanned.begin(), scanned.end());
  EXPECT_EQ(scanned, std::vector<int64_t>(a_values.begin(), a_values.end()));
  EXPECT_EQ(table_->RecordManager().RecordCount(), 20000);
  for (const char* name : {"IA", "IB"}) {
    const int32_t id = table_->IndexManager().IndexDefs().FindIndex(name)->ObjectID();
    // dynamic_cast throws if the index is not a B-tree record index, failing the test rather than
    // calling CheckTree on the wrong type.
    auto& index = dynamic_cast<TQELBTreeRecordIndex&>(table_->Index(id));
    EXPECT_NO_THROW(index.CheckTree(kSession)) << name;
    table_->SetActiveIndex(cursor_, name);
    cursor_.SetBeforeFirst();
    int64_t count = 0;
    while (table_->GetRecord(cursor_, gdNext) == grFound) ++count;
    EXPECT_EQ(count, 20000) << name;
  }
  // The first rows in IB's (descending) order.
  table_->SetActiveIndex(cursor_, "IB");
  cursor_.SetBeforeFirst();
  ASSERT_EQ(table_->GetRecord(cursor_, gdNext), grFound);
  // B was set to the loop counter 0 to 19999, and IB sorts B descending, so its first row has B =
  // 19999.
  EXPECT_EQ(Rec().Int(1), 19999);
}

TEST_F(DiskTableTest, ARolledBackTransactionLeavesTheTableAsCommitted) {
  Create({{"A", aftInteger}}, [](TQELIndexDefs& i) { test::AddIndex(i, "IA", {{"A"}}); });
  // These 100 rows are inserted outside any transaction and must survive the rollback; the 200
  // below are inserted inside it.
  for (int i = 0; i < 100; ++i) InsertInt(i);
  session_.SetInTransaction(true);
  for (int i = 100; i < 300; ++i) InsertInt(i);
  session_.SetInTransaction(false);
  db_->Rollback(&session_);
  EXPECT_EQ(table_->RecordManager().RecordCount(), 100);
  EXPECT_EQ(Scan().size(), 100u);
  Reopen();
  // The reopen shows the rolled-back rows are absent from the file too, not just from memory.
  EXPECT_EQ(Scan().size(), 100u);
}

TEST_F(DiskTableTest, EmptyingKeepsTheChangeCounterRising) {
  Create({{"A", aftInteger}});
  for (int i = 0; i < 50; ++i) InsertInt(i);
  const int32_t before = table_->DiskRecords().ChangeCount();
  table_->EmptyTable(&cursor_);
  EXPECT_GT(table_->DiskRecords().ChangeCount(), before);
  EXPECT_TRUE(Scan().empty());
  Reopen();
  // After the reopen the counter still exceeds its earlier value, so the increase made by
  // EmptyTable is stored in the file.
  EXPECT_GT(table_->DiskRecords().ChangeCount(), before);
  EXPECT_EQ(table_->RecordManager().RecordCount(), 0);
}

TEST_F(DiskTableTest, DroppingATableGivesBackItsPagesAndCatalogueEntry) {
  Create({{"A", aftInteger}}, [](TQELIndexDefs& i) { test::AddIndex(i, "IA", {{"A"}}); });
  for (int i = 0; i < 5000; ++i) InsertInt(i);
  // The cursor is removed and table_ nulled before DeleteTable, so Close does not touch the
  // dropped table; the local pointer keeps the call possible.
  table_->RemoveCursor(&cursor_);
  TQELDiskTableData* table = table_;
  table_ = nullptr;
  table->DeleteTable(kSession, false);
  std::vector<std::string> names;
  db_->GetTableNames(names);
  EXPECT_TRUE(names.empty());
  const auto report = db_->Pages().FreeSpace().Check();
  EXPECT_TRUE(report.Leaked.empty());
  // Only the map pages, the directory, the sessions file and the catalogue
  // remain in use.
  int32_t used = 0;
  for (int32_t p = 0; p < db_->Pages().GetPageCount(); ++p) {
    used += db_->Pages().FreeSpace().IsPageUsed(p) ? 1 : 0;
  }
  EXPECT_LE(used, 6);
}

// Grants everything but table open locks.
class RefusingOpens : public TQELGrantAllLocking {
 public:
  bool LockTable(const std::string&, int32_t, uint8_t kind) override {
    // Every other kind, such as read or record locks, is granted.
    return kind != tlkOpen && kind != tlkExclusive;
  }
};

TEST_F(DiskTableTest, AnOpenWhoseLockIsRefusedLeavesNoCursorAndNothingLoaded) {
  Create({{"A", aftInteger}});
  InsertInt(1);
  Close();
  Connect();
  table_ = static_cast<TQELDiskTableData*>(&db_->OpenTableData("T"));
  TQELCursorLockWaits waits;
  // The open-lock wait is given the values {3, 0, false}; the defaults are put back before the
  // final AddCursor.
  waits.open_table = {3, 0, false};
  SetCursorLockWaits(waits);
  RefusingOpens refusing;
  table_->SetLocking(&refusing);
  // A refused open lock throws from AddCursor, and the next checks show no cursor was registered
  // and the table was not loaded.
  EXPECT_EQ(CaughtFrom([&] { table_->AddCursor(&cursor_); }).NativeError(), 20209);
  EXPECT_EQ(table_->CursorCount(), 0);
  EXPECT_FALSE(table_->Loaded());
  // An exclusive cursor asks for a different lock kind and fails with its own error.
  cursor_.Exclusive = true;
  EXPECT_EQ(CaughtFrom([&] { table_->AddCursor(&cursor_); }).NativeError(), 20208);
  EXPECT_EQ(table_->CursorCount(), 0);
  cursor_.Exclusive = false;
  table_->SetLocking(nullptr);
  SetCursorLockWaits(TQELCursorLockWaits{});
  // With the default locking back, the same table object opens normally and still holds the row
  // inserted before Close.
  table_->AddCursor(&cursor_);
  table_->InitCursorRecordInfo(cursor_);
  EXPECT_EQ(Scan(), std::vector<int64_t>{1});
}

TEST_F(DiskTableTest, RenamingMovesTheCatalogueEntry) {
  Create({{"A", aftInteger}});
  InsertInt(7);
  table_->RemoveCursor(&cursor_);
  // The cursor is removed first; the rename runs on a table with no cursor attached.
  table_->RenameTable("Renamed");
  table_ = nullptr;
  std::vector<std::string> names;
  db_->GetTableNames(names);
  EXPECT_EQ(names, std::vector<std::string>{"Renamed"});
  Close();
  Connect();
  // The lowercase name finds the entry stored as "Renamed", so lookup by name here ignores case.
  table_ = static_cast<TQELDiskTableData*>(&db_->OpenTableData("renamed"));
  table_->AddCursor(&cursor_);
  table_->InitCursorRecordInfo(cursor_);
  EXPECT_EQ(Scan(), std::vector<int64_t>{7});
}

}  // namespace
}  // namespace qel
