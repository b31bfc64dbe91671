// The integrity check of a database file: a sound file checks clean, and
// each kind of damage is found — a page whose type was overwritten on disk,
// an index entry removed behind the table's back, pages marked used that
// nothing owns (a session that never committed, a bit set by hand), a page
// in use that the map calls free.
#include "engine/storage/tables/database_checker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engine/codec/qel_stream.h"
#include "engine/core/tables/cursor_state.h"
#include "engine/core/tables/index_manager.h"
#include "engine/core/tables/session_context.h"
#include "engine/index/btree/btree.h"
#include "engine/index/tables/btree_record_index.h"
#include "engine/storage/tables/blob_header.h"
#include "engine/storage/tables/disk_blob_manager.h"
#include "engine/storage/tables/disk_database_data.h"
#include "engine/storage/tables/disk_table_data.h"
#include "testing/engine/table_test_util.h"
#include "testing/platform/scratch_directory.h"

namespace qel {
namespace {

using test::RecordView;

constexpr int32_t kSession = 1;
// Where page 0 starts in a plain database file of this version: the
// signature header, the crypto header, the lock area and the object id.
constexpr int64_t kPageAreaOffset = 76 + 280 + 20 + 4;

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// A database with table T (A, B INTEGER; indexes IA on A, IB on B
// descending) holding `rows` rows, some deleted again so that pages have
// gaps; the cursor stays open on T after Open().
class DatabaseCheckerTest : public testing::Test {
 protected:
  DatabaseCheckerTest() { TQELDiskDatabaseData::CreateDatabase(path_, {}); }
  ~DatabaseCheckerTest() override { Close(); }

  // Connects; opens T too when it was made and `with_table` is set.
  void Open(bool with_table = true) {
    db_ = std::make_unique<TQELDiskDatabaseData>(path_);
    db_->AddSession(&session_);
    if (!made_ || !with_table) return;
    table_ = static_cast<TQELDiskTableData*>(&db_->OpenTableData("T"));
    table_->AddCursor(&cursor_);
    table_->InitCursorRecordInfo(cursor_);
  }
  void Close() {
    if (!db_) return;
    if (table_ != nullptr) table_->RemoveCursor(&cursor_);
    table_ = nullptr;
    db_->RemoveSession(&session_);
    db_.reset();
  }
  void Make(int rows = 3000) {
    Open();
    TQELFieldDefs fields;
    test::AddFields(fields, {{"A", aftInteger}, {"B", aftInteger}});
    TQELIndexDefs indexes;
    test::AddIndex(indexes, "IA", {{"A"}});
    test::AddIndex(indexes, "IB", {{"B", true}});
    table_ = static_cast<TQELDiskTableData*>(&db_->OpenTableData("T"));
    table_->CreateTable(cursor_, fields, indexes, TQELConstraintDefs());
    table_->AddCursor(&cursor_);
    made_ = true;
    session_.SetInTransaction(true);
    for (int i = 0; i < rows; ++i) {
      std::memset(cursor_.RecordBuffer(), 0, static_cast<size_t>(cursor_.RecordSize()));
      RecordView rec(table_->FieldDefs(), cursor_.RecordBuffer());
      rec.SetInt(0, i % 97);
      rec.SetInt(1, i);
      ASSERT_TRUE(table_->InsertRecord(cursor_));
      ids_.push_back(cursor_.RecordID);
    }
    for (int i = 0; i < rows; i += 7) {
      cursor_.SetPosition(ids_[i]);
      ASSERT_EQ(table_->GetRecord(cursor_, gdCurrent), grFound);
      ASSERT_TRUE(table_->DeleteRecord(cursor_));
    }
    session_.SetInTransaction(false);
    db_->Commit(kSession);
    Close();
  }
  std::vector<std::string> Check() {
    TQELDatabaseChecker checker(*db_, session_);
    return checker.Check();
  }
  TQELBTreeRecordIndex& Index(const char* name) {
    const int32_t id = table_->IndexManager().IndexDefs().FindIndex(name)->ObjectID();
    return dynamic_cast<TQELBTreeRecordIndex&>(table_->Index(id));
  }
  // Overwrites a page's type in the file, with the database closed.
  void WriteType(int32_t page_no, uint16_t type) {
    std::fstream file(path_, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(kPageAreaOffset + int64_t{page_no} * kDefaultPageSize + PageHeaderLayout::kPageType);
    const char bytes[2] = {static_cast<char>(type & 0xFF), static_cast<char>(type >> 8)};
    file.write(bytes, 2);
    ASSERT_TRUE(file.good());
  }

  platform::ScratchDirectory dir_;
  std::string path_ = dir_.File("check.QEL");
  std::unique_ptr<TQELDiskDatabaseData> db_;
  TQELSessionContext session_{kSession};
  TQELCursorState cursor_{&session_};
  TQELDiskTableData* table_ = nullptr;
  std::vector<TQELRecordID> ids_;
  bool made_ = false;
};

TEST_F(DatabaseCheckerTest, AnEmptyDatabaseAndATableWithRowsCheckClean) {
  Open();
  EXPECT_EQ(Joined(Check()), "");
  Close();
  Make();
  Open();
  EXPECT_EQ(Joined(Check()), "");
}

// A page whose type byte was overwritten: the check names the page, what
// it belongs to and both types, whatever else the damage brings with it.
struct FlippedType {
  const char* what;
  std::function<int32_t(DatabaseCheckerTest&)> page;
  uint16_t new_type;
  std::string expected;
};

void PrintTo(const FlippedType& c, std::ostream* out) { *out << c.what; }

class FlippedTypeTest : public DatabaseCheckerTest,
                        public testing::WithParamInterface<FlippedType> {
 public:
  int32_t RecordPage() { return ids_[1].Number; }
  int32_t IndexRoot(const char* name) { return Index(name).RootPage(); }
  int32_t PageIndexRoot() { return table_->DiskRecords().PageIndex().RootPage(); }
  int32_t CountersStart() { return table_->Files().MostUpdatedStart; }
};

TEST_P(FlippedTypeTest, IsFoundWithItsOwnerAndBothTypes) {
  const FlippedType& c = GetParam();
  Make();
  Open();
  const int32_t page = c.page(*this);
  Close();
  WriteType(page, c.new_type);
  Open(/*with_table=*/false);
  const std::string found = Joined(Check());
  const std::string expected = "page " + std::to_string(page) + c.expected;
  EXPECT_NE(found.find(expected), std::string::npos) << "expected " << expected << "\n" << found;
}

INSTANTIATE_TEST_SUITE_P(
    Pages, FlippedTypeTest,
    testing::Values(FlippedType{"RecordPage",
                                [](DatabaseCheckerTest& t) {
                                  return static_cast<FlippedTypeTest&>(t).RecordPage();
                                },
                                kTableIndexPage,
                                " of table T records is a TableIndex Page, expected a "
                                "TableRecord Page"},
                    FlippedType{"IndexRoot",
                                [](DatabaseCheckerTest& t) {
                                  return static_cast<FlippedTypeTest&>(t).IndexRoot("IB");
                                },
                                kTableRecordPage,
                                " of table T index IB is a TableRecord Page, expected a "
                                "TableIndex Page"},
                    FlippedType{"PageIndexRoot",
                                [](DatabaseCheckerTest& t) {
                                  return static_cast<FlippedTypeTest&>(t).PageIndexRoot();
                                },
                                kEmptyPage,
                                " of table T record page index is a Empty Page, expected a "
                                "TableIndex Page"},
                    FlippedType{"Counters",
                                [](DatabaseCheckerTest& t) {
                                  return static_cast<FlippedTypeTest&>(t).CountersStart();
                                },
                                kTableMetaDataPage,
                                " of table T counters is a TableMetaData Page, "
                                "expected a TableMostUpdated Page"}),
    [](const testing::TestParamInfo<FlippedType>& info) { return info.param.what; });

// Table N with a BLOB field holding small values (sharing pages) and large
// ones (chains of their own): every BLOB page is owned, none is reported.
TEST_F(DatabaseCheckerTest, BlobPagesAreOwnedByTheValuesOfTheRecords) {
  Open(false);
  TQELFieldDefs fields;
  test::AddFields(fields, {{"ID", aftInteger}, {"M", aftBlob}});
  auto* table = static_cast<TQELDiskTableData*>(&db_->OpenTableData("N"));
  table->CreateTable(cursor_, fields, TQELIndexDefs(), TQELConstraintDefs());
  table->AddCursor(&cursor_);
  std::vector<TQELRecordID> ids;
  for (int i = 0; i < 60; ++i) {
    std::memset(cursor_.RecordBuffer(), 0, static_cast<size_t>(cursor_.RecordSize()));
    RecordView rec(table->FieldDefs(), cursor_.RecordBuffer());
    rec.SetInt(0, i);
    // Every tenth value spans several pages; the others share pages.
    std::vector<uint8_t> value(static_cast<size_t>(i % 10 == 0 ? 20000 + i : 50 + i));
    for (size_t b = 0; b < value.size(); ++b) value[b] = static_cast<uint8_t>((b * 31 + i) & 0xFF);
    TQELMemoryStream stream;
    stream.Write(value.data(), static_cast<int64_t>(value.size()));
    table->SetBlobFromStream(cursor_.RecordBuffer(), 1, stream);
    ASSERT_TRUE(table->InsertRecord(cursor_));
    ids.push_back(cursor_.RecordID);
  }
  EXPECT_EQ(Joined(Check()), "");
  // A large value whose last page is marked free is found.
  std::vector<uint8_t> record(static_cast<size_t>(table->RecordBufferSize()));
  ASSERT_EQ(table->ReadRecordForIndex(kSession, ids[10], record.data()), grFound);
  const TQELBlobReference reference =
      TQELBlobReference::Load(record.data() + table->FieldDefs().Field(1).BufferOffset());
  const std::vector<int32_t> pages = table->Blobs()->ValuePages(kSession, reference);
  ASSERT_GT(pages.size(), 2u);
  table->RemoveCursor(&cursor_);
  Close();
  WriteType(pages[1], kTableRecordPage);
  Open(false);
  const std::string found = Joined(Check());
  EXPECT_NE(found.find("BLOB"), std::string::npos) << found;
  EXPECT_NE(found, "");
}

TEST_F(DatabaseCheckerTest, AnIndexEntryRemovedBehindTheTablesBackIsMissed) {
  Make();
  Open();
  TQELBTreeRecordIndex& index = Index("IA");
  const TQELRecordID victim = ids_[10];
  uint8_t ref[TQELRecordID::kSize];
  victim.Store(ref);
  TQELBTree tree(db_->Pages(), index.KeyRef(), index.RootPage());
  ASSERT_TRUE(tree.Delete(kSession, nullptr, ref));
  db_->Commit(kSession);
  Close();
  Open();
  const std::string found = Joined(Check());
  const int64_t records = table_->RecordManager().RecordCount();
  EXPECT_NE(found.find("table T index IA has " + std::to_string(records - 1) + " entries for " +
                       std::to_string(records) + " records"),
            std::string::npos)
      << found;
  EXPECT_NE(found.find("table T index IA: no entry for the key of record (" +
                       std::to_string(victim.Number) + ", " + std::to_string(victim.Sub) + ")"),
            std::string::npos)
      << found;
  EXPECT_EQ(found.find("index IB"), std::string::npos) << found;
}

TEST_F(DatabaseCheckerTest, PagesOfATransactionThatNeverCommittedAreLeaked) {
  Make(100);
  Open();
  const int32_t before = db_->Pages().GetPageCount();
  // Enough rows for new record and index pages, then the connection goes
  // away without a commit or a rollback, as a process that died would.
  session_.SetInTransaction(true);
  for (int i = 0; i < 2000; ++i) {
    std::memset(cursor_.RecordBuffer(), 0, static_cast<size_t>(cursor_.RecordSize()));
    RecordView rec(table_->FieldDefs(), cursor_.RecordBuffer());
    rec.SetInt(0, i);
    rec.SetInt(1, i);
    ASSERT_TRUE(table_->InsertRecord(cursor_));
  }
  ASSERT_GT(db_->Pages().GetPageCount(), before);
  db_->Pages().CloseDatabaseFile();
  table_ = nullptr;
  db_.reset();
  session_.SetInTransaction(false);

  Open();
  // Space only, no damage: listed apart, every one of them past the pages
  // the committed rows use.
  TQELDatabaseChecker checker(*db_, session_);
  EXPECT_EQ(Joined(checker.Check()), "");
  const std::vector<int32_t> leaked = checker.LeakedPages();
  ASSERT_GT(leaked.size(), 10u);
  EXPECT_TRUE(std::is_sorted(leaked.begin(), leaked.end()));
  Close();
  // An exclusive open gives the pages back.
  db_ = std::make_unique<TQELDiskDatabaseData>(path_);
  db_->SetExclusive(true);
  db_->AddSession(&session_);
  TQELDatabaseChecker after(*db_, session_);
  EXPECT_EQ(Joined(after.Check()), "");
  EXPECT_EQ(after.LeakedPages(), std::vector<int32_t>{});
}

// The pages a connection left behind come back through a single-user
// connection that claimed the file, never through one that shares it or
// only reads it: another process may be filling those pages.
TEST_F(DatabaseCheckerTest, LeakedPagesComeBackOnlyWhileTheFileIsHeldAlone) {
  Make(100);
  Open();
  std::vector<int32_t> taken;
  for (int i = 0; i < 5; ++i) taken.push_back(db_->Pages().FreeSpace().Allocate());
  Close();

  TQELSessionContext shared(2);
  shared.SetMultiUser(true);
  auto multi = std::make_unique<TQELDiskDatabaseData>(path_);
  multi->AddSession(&shared);
  EXPECT_EQ(multi->ReclaimLeakedPages(), -1) << "a shared connection gives nothing back";
  {
    // While it is connected, a single-user connection falls back to reading.
    TQELDiskDatabaseData reader(path_);
    reader.AddSession(&session_);
    EXPECT_TRUE(reader.ReadOnly());
    EXPECT_EQ(reader.ReclaimLeakedPages(), -1);
    reader.RemoveSession(&session_);
  }
  {
    TQELDatabaseChecker checker(*multi, shared);
    EXPECT_EQ(Joined(checker.Check()), "");
    EXPECT_EQ(checker.LeakedPages(), taken);
  }
  multi->RemoveSession(&shared);
  multi.reset();

  Open();
  ASSERT_TRUE(db_->SingleUserClaimed());
  EXPECT_EQ(db_->ReclaimLeakedPages(), static_cast<int32_t>(taken.size()));
  TQELDatabaseChecker checker(*db_, session_);
  EXPECT_EQ(Joined(checker.Check()), "");
  EXPECT_EQ(checker.LeakedPages(), std::vector<int32_t>{});
  EXPECT_EQ(db_->ReclaimLeakedPages(), 0);
}

TEST_F(DatabaseCheckerTest, APageMarkedUsedWithoutBeingWrittenIsLeakedNotDamaged) {
  Make(100);
  Open();
  const int32_t page = db_->Pages().FreeSpace().Allocate();
  Close();
  Open();
  TQELDatabaseChecker checker(*db_, session_);
  EXPECT_EQ(Joined(checker.Check()), "");
  EXPECT_EQ(checker.LeakedPages(), std::vector<int32_t>{page});
}

// A page in use that nothing owns but that holds bytes of something (here
// a header overwritten with junk) is damage, not leaked space: it is not
// given back, and the check names it.
TEST_F(DatabaseCheckerTest, AnUnownedPageHoldingJunkIsAProblemNotALeak) {
  Make(100);
  Open();
  const int32_t page = db_->Pages().FreeSpace().Allocate();
  Close();
  {
    std::fstream file(path_, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(kPageAreaOffset + int64_t{page} * kDefaultPageSize);
    const std::string junk(PageHeaderLayout::kSize, '\x5A');
    file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    ASSERT_TRUE(file.good());
  }
  Open();
  TQELDatabaseChecker checker(*db_, session_);
  EXPECT_EQ(Joined(checker.Check()), "free-space map: page " + std::to_string(page) +
                                         " (no page header) is marked used but nothing owns it\n");
  EXPECT_EQ(checker.LeakedPages(), std::vector<int32_t>{});
  EXPECT_EQ(db_->ReclaimLeakedPages(), 0);
}

TEST_F(DatabaseCheckerTest, APageInUseThatTheMapCallsFreeIsFound) {
  Make();
  Open();
  const int32_t page = Index("IA").RootPage();
  db_->Pages().FreeSpace().Release(page);
  Close();
  Open();
  EXPECT_EQ(Joined(Check()), "free-space map: page " + std::to_string(page) +
                                 " of table T index IA is marked free\n");
}

}  // namespace
}  // namespace qel
