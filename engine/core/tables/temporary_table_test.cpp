// Tests of temporary tables: the temporary record manager's numbering,
// spilling to its temporary file and reading back in every direction, its
// refusals and file faults, and the temporary table data read through
// cursors in physical order, index order and filtered views, with the spill
// file private to the owner and gone once the table is.
//
// Every test points $TMPDIR at a scratch directory of its own, so that it
// can tell that nothing is left behind there.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/codec/byte_io.h"
#include "engine/core/tables/temporary_table_data.h"
#include "platform/os/os_error.h"
#include "platform/os/temp_file.h"
#include "testing/engine/ordered_test_index.h"
#include "testing/engine/table_test_util.h"
#include "testing/engine/test_values.h"
#include "testing/platform/faulty_file_handle.h"
#include "testing/platform/scratch_directory.h"

namespace qel {
namespace {

using test::CodeOf;
using test::RecordView;

// Points $TMPDIR at a scratch directory for the life of the test.
class TemporaryFilesTest : public ::testing::Test {
 protected:
  // The old value is kept only when one was set, so TearDown can tell whether to restore it or
  // remove the variable.
  void SetUp() override {
    const char* old = getenv("TMPDIR");
    if (old) old_tmpdir_ = old;
    scratch_.emplace();
    // The third argument overwrites any value already set. The spill-file test below checks that
    // spill files land in this directory.
    setenv("TMPDIR", scratch_->Path().c_str(), 1);
  }
  // The old environment comes back before the scratch directory is removed.
  void TearDown() override {
    if (old_tmpdir_) {
      setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    scratch_.reset();
  }
  // Lists only the entries directly inside the scratch directory, by file name.
  std::vector<std::string> FilesLeft() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(scratch_->Path())) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }

  std::optional<std::string> old_tmpdir_;
  std::optional<platform::ScratchDirectory> scratch_;
};

// 8 bytes for the record number, then 16 bytes derived from it.
constexpr int32_t kRecordSize = 24;

// A record whose bytes all derive from its number, so a record read from
// the wrong place cannot pass for the right one.
std::vector<uint8_t> RecordFor(int64_t n) {
  std::vector<uint8_t> r(kRecordSize);
  StoreLE<int64_t>(r.data(), n);
  // For n = 2, byte 8 is 2 * 31 + 8 = 70. Bytes past 255 wrap, as the cast to uint8_t does.
  for (int32_t i = 8; i < kRecordSize; ++i) r[i] = static_cast<uint8_t>(n * 31 + i);
  return r;
}

int64_t NumberIn(const uint8_t* record) { return LoadLE<int64_t>(record); }

struct SpillCase {
  const char* name;
  int64_t limit;
  int32_t block;
  bool memory_only;
  int64_t records;
  // Records the in-memory array grows by once it has doubled up to them.
  int32_t growth = 7;
};

// Gives each case its name in test output.
void PrintTo(const SpillCase& c, std::ostream* os) { *os << c.name; }

class TemporaryRecordManagerTest : public TemporaryFilesTest,
                                   public ::testing::WithParamInterface<SpillCase> {};

TEST_P(TemporaryRecordManagerTest, RecordsReadBackInOrderFromMemoryBlockAndFile) {
  const SpillCase& c = GetParam();
  // Held in an optional so the manager can be destroyed before the test ends, to check that it
  // leaves no file behind.
  std::optional<TQELTemporaryRecordManager> rm;
  rm.emplace(kRecordSize, c.growth, c.block, c.memory_only, c.limit);
  for (int64_t n = 0; n < c.records; ++n) {
    TQELRecordID id;
    ASSERT_TRUE(rm->InsertRecord(1, RecordFor(n).data(), id));
    ASSERT_EQ(TQELTemporaryRecordManager::NumberOfID(id), n);
    ASSERT_TRUE(id.IsValid());
  }
  ASSERT_EQ(rm->RecordCount(), c.records);
  // For LimitOf25BlockOf10, 25 of the 1000 records are in memory and the other 975 are in the
  // block or the file. A memory-only store keeps all of them.
  const int64_t in_memory = c.memory_only ? c.records : std::min(c.limit, c.records);
  EXPECT_EQ(rm->MemoryRecordCount(), in_memory);
  EXPECT_EQ(rm->MemoryRecordCount() + rm->BlockRecordCount() + rm->FileRecordCount(), c.records);
  // A requested block of 0 counts as 1, hence the max.
  EXPECT_LE(rm->BlockRecordCount(), std::max(c.block, 1));
  const bool spilled = in_memory < c.records;
  EXPECT_EQ(!rm->SpillFilePath().empty(), spilled);
  // A spilling store makes exactly one file in the scratch directory.
  EXPECT_EQ(FilesLeft().size(), spilled ? 1u : 0u);

  std::vector<uint8_t> buffer(kRecordSize);
  TQELRecordRequest request;
  request.Buffer = buffer.data();
  // Forward from the first record.
  request.First = true;
  request.Direction = gdNext;
  for (int64_t n = 0; n < c.records; ++n) {
    rm->GetRecord(1, request);
    ASSERT_EQ(request.Result, grFound) << n;
    ASSERT_EQ(TQELTemporaryRecordManager::NumberOfID(request.RecordID), n);
    ASSERT_EQ(buffer, RecordFor(n)) << n;
  }
  // One step past the last record reports grAfterLast rather than a record.
  rm->GetRecord(1, request);
  EXPECT_EQ(request.Result, grAfterLast);
  // Backward from the last record.
  request = TQELRecordRequest{};
  request.Buffer = buffer.data();
  request.Last = true;
  request.Direction = gdPrior;
  for (int64_t n = c.records - 1; n >= 0; --n) {
    rm->GetRecord(1, request);
    ASSERT_EQ(request.Result, grFound) << n;
    ASSERT_EQ(buffer, RecordFor(n)) << n;
  }
  rm->GetRecord(1, request);
  EXPECT_EQ(request.Result, grBeforeFirst);
  // By ID, in a scattered order, and outside the records.
  for (int64_t n : {c.records - 1, int64_t{0}, c.records / 2, c.limit, c.limit - 1}) {
    if (n < 0 || n >= c.records) continue;
    request = TQELRecordRequest{};
    request.Buffer = buffer.data();
    request.RecordID = TQELTemporaryRecordManager::IDOfNumber(n);
    rm->GetRecord(1, request);
    ASSERT_EQ(request.Result, grFound) << n;
    EXPECT_EQ(NumberIn(buffer.data()), n);
    EXPECT_EQ(rm->ApproximateRecordNo(1, request.RecordID), n + 1);
  }
  request = TQELRecordRequest{};
  // The ID one past the last record is outside the store and answers grNoRecord.
  request.RecordID = TQELTemporaryRecordManager::IDOfNumber(c.records);
  rm->GetRecord(1, request);
  EXPECT_EQ(request.Result, grNoRecord);
  EXPECT_EQ(rm->ApproximateRecordNo(1, request.RecordID), -1);

  // Emptying removes the file; numbering starts again from 0.
  rm->EmptyTable(1);
  EXPECT_EQ(rm->RecordCount(), 0);
  EXPECT_TRUE(rm->SpillFilePath().empty());
  EXPECT_TRUE(FilesLeft().empty());
  TQELRecordID id;
  // The record's contents are those of record 5, yet it is numbered 0 after emptying.
  ASSERT_TRUE(rm->InsertRecord(1, RecordFor(5).data(), id));
  EXPECT_EQ(TQELTemporaryRecordManager::NumberOfID(id), 0);
  rm.reset();
  EXPECT_TRUE(FilesLeft().empty());
}

// The cases cover everything spilling (limit 0), a block of 0, a block that does not divide the
// spilled count (43 records in blocks of 3), memory-only, staying below or exactly at the limit,
// and the in-memory array growing by doubling and then by a large step.
INSTANTIATE_TEST_SUITE_P(Limits, TemporaryRecordManagerTest,
                         ::testing::Values(SpillCase{"EverythingSpills", 0, 1, false, 37},
                                           SpillCase{"LimitOf25BlockOf10", 25, 10, false, 1000},
                                           SpillCase{"BlockOf0CountsAs1", 25, 0, false, 60},
                                           SpillCase{"UnevenBlock", 7, 3, false, 50},
                                           SpillCase{"MemoryOnlyIgnoresTheLimit", 25, 10, true,
                                                     1000},
                                           SpillCase{"BelowTheLimit", 2000, 10, false, 1000},
                                           SpillCase{"ExactlyTheLimit", 25, 10, false, 25},
                                           SpillCase{"DoublingUpToTheGrowthStep", 5000, 10,
                                                     false, 2500, 1000},
                                           SpillCase{"LimitReachedWhileDoubling", 100, 10, false,
                                                     300, 1000},
                                           SpillCase{"OneRecordOfALargeStep", 5000, 10, false, 1,
                                                     1000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TemporaryFilesTest, SpillFileIsPrivateAndNamedUnpredictably) {
  std::vector<std::string> paths;
  for (int k = 0; k < 2; ++k) {
    // With limit 0 the very first record spills, so each pass makes its own file and removes it
    // when rm leaves scope at the end of the pass.
    TQELTemporaryRecordManager rm(kRecordSize, 10, 10, false, 0);
    TQELRecordID id;
    ASSERT_TRUE(rm.InsertRecord(1, RecordFor(0).data(), id));
    const std::string path = rm.SpillFilePath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(std::filesystem::path(path).parent_path(), scratch_->Path());
    EXPECT_EQ(std::filesystem::path(path).filename().string().rfind("QEL", 0), 0u);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Only the permission bits are compared; the file type bits are masked off.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    paths.push_back(path);
  }
  EXPECT_NE(paths[0], paths[1]);
  EXPECT_TRUE(FilesLeft().empty());
}

TEST_F(TemporaryFilesTest, UpdateAndDeleteAreRefusedAndChangeNothing) {
  // With limit 1 and blocks of 2, record 0 stays in memory, records 1 to 4 are flushed to the file
  // and record 5 waits in the block. IDs 0, 3 and 5 therefore cover all three places.
  TQELTemporaryRecordManager rm(kRecordSize, 10, 2, false, 1);
  TQELRecordID id;
  for (int64_t n = 0; n < 6; ++n) ASSERT_TRUE(rm.InsertRecord(1, RecordFor(n).data(), id));
  const int32_t state = rm.TableState();
  for (int64_t n : {0, 3, 5}) {
    EXPECT_FALSE(
        rm.UpdateRecord(1, RecordFor(99).data(), TQELTemporaryRecordManager::IDOfNumber(n)));
    EXPECT_FALSE(rm.DeleteRecord(1, TQELTemporaryRecordManager::IDOfNumber(n)));
  }
  EXPECT_EQ(rm.RecordCount(), 6);
  // A refused change must leave the table state unchanged as well as the records.
  EXPECT_EQ(rm.TableState(), state);
  std::vector<uint8_t> buffer(kRecordSize);
  for (int64_t n = 0; n < 6; ++n) {
    TQELRecordRequest request;
    request.Buffer = buffer.data();
    request.RecordID = TQELTemporaryRecordManager::IDOfNumber(n);
    rm.GetRecord(1, request);
    ASSERT_EQ(request.Result, grFound);
    EXPECT_EQ(buffer, RecordFor(n));
  }
}

TEST(TemporaryRecordIDTest, NumbersBeyond31BitsStayValidAndOrdered) {
  // Numbers on both sides of the 31-bit boundary, plus one far beyond it, check that the
  // sub-number carries the high bits and that comparison follows record number.
  const int64_t numbers[] = {0,
                             1,
                             (int64_t{1} << 31) - 1,
                             int64_t{1} << 31,
                             (int64_t{1} << 31) + 5,
                             (int64_t{1} << 40) + 3};
  TQELTemporaryRecordManager rm(kRecordSize, 10, 10, true, 0);
  for (size_t i = 0; i < std::size(numbers); ++i) {
    TQELRecordID id = TQELTemporaryRecordManager::IDOfNumber(numbers[i]);
    EXPECT_TRUE(id.IsValid()) << numbers[i];
    EXPECT_EQ(TQELTemporaryRecordManager::NumberOfID(id), numbers[i]);
    if (i > 0) {
      TQELRecordID before = TQELTemporaryRecordManager::IDOfNumber(numbers[i - 1]);
      EXPECT_EQ(rm.CompareRecordIDs(id, before), 1);
      EXPECT_EQ(rm.CompareRecordIDs(before, id), -1);
    }
    EXPECT_EQ(rm.CompareRecordIDs(id, id), 0);
  }
  // The constructor raises 10124 for a record size of 0.
  EXPECT_EQ(CodeOf([] { TQELTemporaryRecordManager bad(0, 10, 10, false); }), 10124);
}

// A record manager whose spill file fails as a test plans.
class FaultyRecords : public TQELTemporaryRecordManager {
 public:
  using TQELTemporaryRecordManager::TQELTemporaryRecordManager;
  // Sets up the faults on the wrapped handle before the manager first uses it.
  std::function<void(platform::FaultyFileHandle&)> plan;
  bool refuse_file = false;

 protected:
  std::unique_ptr<platform::IFileHandle> CreateSpillFile() override {
    // Simulates a full disk before any file exists.
    if (refuse_file) throw platform::OsError(ENOSPC, "create temporary file", "");
    auto handle =
        std::make_unique<platform::FaultyFileHandle>(TQELTemporaryRecordManager::CreateSpillFile());
    if (plan) plan(*handle);
    return handle;
  }
};

TEST_F(TemporaryFilesTest, SpillFileFaultsRaiseTheirCodes) {
  {
    // Limit 1, so record 0 needs no file and record 1 is the first to try to create one.
    FaultyRecords rm(kRecordSize, 10, 2, false, 1);
    rm.refuse_file = true;
    TQELRecordID id;
    ASSERT_TRUE(rm.InsertRecord(1, RecordFor(0).data(), id));
    EXPECT_EQ(CodeOf([&] { rm.InsertRecord(1, RecordFor(1).data(), id); }), 10104);
    // The refused record is not counted.
    EXPECT_EQ(rm.RecordCount(), 1);
  }
  {
    // The first block write fails: the third spilled record finds the
    // block full and cannot flush it.
    FaultyRecords rm(kRecordSize, 10, 2, false, 1);
    rm.plan = [](platform::FaultyFileHandle& h) {
      // Records 1 and 2 fill the block, and record 3 triggers the first flush, which is the write
      // call made to fail.
      h.FailCall(platform::FileOperation::Write, 1, EIO);
    };
    TQELRecordID id;
    for (int64_t n = 0; n < 3; ++n) ASSERT_TRUE(rm.InsertRecord(1, RecordFor(n).data(), id));
    EXPECT_EQ(CodeOf([&] { rm.InsertRecord(1, RecordFor(3).data(), id); }), 10125);
    EXPECT_EQ(rm.RecordCount(), 3);
  }
  {
    // A torn write is a failed write too.
    FaultyRecords rm(kRecordSize, 10, 2, false, 0);
    rm.plan = [](platform::FaultyFileHandle& h) {
      // With limit 0, records 0 and 1 fill the block. Record 2's flush writes only one record's
      // bytes of the two.
      h.ShortCall(platform::FileOperation::Write, 1, kRecordSize);
    };
    TQELRecordID id;
    for (int64_t n = 0; n < 2; ++n) ASSERT_TRUE(rm.InsertRecord(1, RecordFor(n).data(), id));
    EXPECT_EQ(CodeOf([&] { rm.InsertRecord(1, RecordFor(2).data(), id); }), 10125);
  }
  {
    // Reads from the file: an I/O error and a short read both raise, never
    // passing for a missing record.
    FaultyRecords rm(kRecordSize, 10, 2, false, 0);
    rm.plan = [](platform::FaultyFileHandle& h) {
      h.FailCall(platform::FileOperation::Read, 1, EIO);
      // Read call 1 fails with EIO and call 2 returns 3 bytes, so the first two reads of record 1
      // raise. The third read succeeds and must still return the right bytes.
      h.ShortCall(platform::FileOperation::Read, 2, 3);
    };
    TQELRecordID id;
    for (int64_t n = 0; n < 5; ++n) ASSERT_TRUE(rm.InsertRecord(1, RecordFor(n).data(), id));
    // With limit 0 and blocks of 2, the flushes at records 2 and 4 put records 0 to 3 in the file,
    // and record 4 stays in the block.
    ASSERT_EQ(rm.FileRecordCount(), 4);
    std::vector<uint8_t> buffer(kRecordSize);
    TQELRecordRequest request;
    request.Buffer = buffer.data();
    request.RecordID = TQELTemporaryRecordManager::IDOfNumber(1);
    EXPECT_EQ(CodeOf([&] { rm.GetRecord(1, request); }), 10019);
    EXPECT_EQ(CodeOf([&] { rm.GetRecord(1, request); }), 10019);
    rm.GetRecord(1, request);
    EXPECT_EQ(request.Result, grFound);
    EXPECT_EQ(buffer, RecordFor(1));
  }
  // Each faulty manager has left scope by now, so nothing may remain on disk.
  EXPECT_TRUE(FilesLeft().empty());
}

// Temporary tables through the table data, with the record limit forced
// down to 25 so that most records live in the spill file.
class TemporaryTableTest : public TemporaryFilesTest {
 protected:
  void SetUp() override {
    TemporaryFilesTest::SetUp();
    // A record limit of 25 forces spilling early, and a page memory of -1 leaves the page figure
    // to the engine memory manager.
    db_.emplace(TQELTemporaryStorageLimits{25, -1});
  }
  void TearDown() override {
    // The database and its tables go before TMPDIR is restored and the scratch directory is
    // removed.
    db_.reset();
    TemporaryFilesTest::TearDown();
  }
  TQELTemporaryTableData& Create(bool memory_only = false) {
    TQELFieldDefs f;
    test::AddFields(f, {{"N", aftInteger}, {"S", aftString, 12}});
    TQELIndexDefs i;
    // The walks below expect this index to order by N descending.
    test::AddIndex(i, "IN_DESC", {{"N", true}});
    // The database makes the table through CreateTableData, so it carries the forced limits.
    table_ = static_cast<TQELTemporaryTableData*>(&db_->OpenTableData("RESULT"));
    cursor_.MemoryOnly = memory_only;
    table_->CreateTable(cursor_, f, i, TQELConstraintDefs());
    // Registers the cursor so the table counts it; tests that delete the table remove it first.
    table_->AddCursor(&cursor_);
    return *table_;
  }
  RecordView Rec() { return RecordView(table_->FieldDefs(), cursor_.RecordBuffer()); }
  void InsertRows(int count) {
    for (int n = 0; n < count; ++n) {
      // Row n holds N = n and S = "row n", which lets Walk check both fields.
      Rec().SetInt(0, n);
      Rec().SetText(1, "row " + std::to_string(n));
      ASSERT_TRUE(table_->InsertRecord(cursor_));
    }
  }
  // The N of every record of the cursor's view, read next (or prior) from
  // the start (or end).
  std::vector<int64_t> Walk(bool forward) {
    std::vector<int64_t> seen;
    if (forward) {
      cursor_.SetBeforeFirst();
    } else {
      cursor_.SetAfterLast();
    }
    while (table_->GetRecord(cursor_, forward ? gdNext : gdPrior) == grFound) {
      // A record pieced together from the wrong places would fail this match between N and S.
      EXPECT_EQ(Rec().Text(1), "row " + std::to_string(Rec().Int(0)));
      seen.push_back(Rec().Int(0));
    }
    return seen;
  }
  static std::vector<int64_t> Range(int64_t from, int64_t to, int64_t step = 1) {
    std::vector<int64_t> v;
    // Half-open range: Range(999, -1, -1) gives 999 down to 0, and Range(3, 1000, 7) gives 3, 10,
    // … 997.
    for (int64_t n = from; step > 0 ? n < to : n > to; n += step) v.push_back(n);
    return v;
  }

  // Declared first, so it is destroyed after db_ and the tables inside it.
  test::TQELOrderedTestIndexFactory factory_;
  std::optional<TQELTemporaryDatabaseData> db_;
  TQELSessionContext session_{1};
  // Refers to session_, which is declared just above and so already exists.
  TQELCursorState cursor_{&session_};
  TQELTemporaryTableData* table_ = nullptr;
};

TEST_F(TemporaryTableTest, ThousandRecordsSpillAndReadBackInOrderThenTheFileGoes) {
  Create();
  EXPECT_EQ(db_->Name(), "TEMP");
  InsertRows(1000);
  EXPECT_EQ(table_->RecordCount(1), 1000);
  // Records 25 to 999 live in the spill block or the file.
  EXPECT_EQ(table_->TemporaryRecords().MemoryRecordCount(), 25);
  const std::string spill = table_->TemporaryRecords().SpillFilePath();
  ASSERT_FALSE(spill.empty());
  EXPECT_TRUE(std::filesystem::exists(spill));

  EXPECT_EQ(Walk(true), Range(0, 1000));
  EXPECT_EQ(Walk(false), Range(999, -1, -1));
  // Record numbers on both sides of the limit.
  for (int64_t n : {1, 25, 26, 500, 1000}) {
    table_->SetRecNo(cursor_, n);
    EXPECT_EQ(Rec().Int(0), n - 1);
    EXPECT_EQ(table_->GetRecNo(cursor_), n);
  }
  // Index order (N descending) and a filtered view read spilled records too.
  table_->SetActiveIndex(cursor_, "IN_DESC");
  EXPECT_EQ(Walk(true), Range(999, -1, -1));
  EXPECT_EQ(Walk(false), Range(0, 1000));
  table_->SetActiveIndex(cursor_, "");
  // Keeps rows whose N leaves 3 when divided by 7, so most of the matches are spilled records.
  cursor_.FilterCallback = [&](const uint8_t* record) {
    return RecordView(table_->FieldDefs(), const_cast<uint8_t*>(record)).Int(0) % 7 == 3;
  };
  EXPECT_EQ(Walk(true), Range(3, 1000, 7));
  EXPECT_EQ(table_->CursorRecordCount(cursor_), static_cast<int64_t>(Range(3, 1000, 7).size()));
  cursor_.FilterCallback = nullptr;

  // With no cursor left, DeleteTable releases the table data, and its spill file goes with it.
  table_->RemoveCursor(&cursor_);
  table_->DeleteTable(1, false);
  table_ = nullptr;
  EXPECT_EQ(db_->FindTableData("RESULT"), nullptr);
  EXPECT_FALSE(std::filesystem::exists(spill));
  EXPECT_TRUE(FilesLeft().empty());
}

TEST_F(TemporaryTableTest, UpdateAndDeleteAreRefused) {
  Create();
  InsertRows(30);
  // Record 28 (N = 27) is past the limit of 25, so the refusal is tested on a spilled record.
  table_->SetRecNo(cursor_, 28);
  ASSERT_EQ(Rec().Int(0), 27);
  // The old buffer gets the record as stored, so the refused update has a before image to compare
  // against.
  std::memcpy(cursor_.OldRecordBuffer(), cursor_.RecordBuffer(), cursor_.RecordSize());
  Rec().SetInt(0, 5000);
  EXPECT_FALSE(table_->UpdateRecord(cursor_));
  // Re-reading the current record shows that the edit made in the buffer was not stored.
  ASSERT_EQ(table_->GetRecord(cursor_, gdCurrent), grFound);
  EXPECT_EQ(Rec().Int(0), 27);
  EXPECT_FALSE(table_->DeleteRecord(cursor_));
  EXPECT_EQ(table_->RecordCount(1), 30);
  EXPECT_EQ(Walk(true), Range(0, 30));
  // The index still holds every record under its stored key.
  table_->SetActiveIndex(cursor_, "IN_DESC");
  EXPECT_EQ(Walk(true), Range(29, -1, -1));
}

TEST_F(TemporaryTableTest, EmptyingRemovesTheSpillFileAndStartsOver) {
  Create();
  InsertRows(100);
  // 100 rows against a limit of 25 make exactly one spill file.
  ASSERT_EQ(FilesLeft().size(), 1u);
  table_->EmptyTable(&cursor_);
  EXPECT_EQ(table_->RecordCount(1), 0);
  EXPECT_TRUE(FilesLeft().empty());
  EXPECT_EQ(table_->GetRecord(cursor_, gdNext), grAfterLast);
  // The 40 new rows pass the limit again and are numbered from 0, as the walks check.
  InsertRows(40);
  EXPECT_EQ(Walk(true), Range(0, 40));
  table_->SetActiveIndex(cursor_, "IN_DESC");
  EXPECT_EQ(Walk(true), Range(39, -1, -1));
}

TEST_F(TemporaryTableTest, MemoryOnlyTablesNeverSpill) {
  Create(true);
  InsertRows(1000);
  EXPECT_TRUE(table_->MemoryOnly());
  EXPECT_EQ(table_->TemporaryRecords().MemoryRecordCount(), 1000);
  EXPECT_TRUE(FilesLeft().empty());
  EXPECT_EQ(Walk(false), Range(999, -1, -1));
}

TEST_F(TemporaryTableTest, ClosingTheDatabaseRemovesTheFilesOfTablesStillThere) {
  Create();
  InsertRows(200);
  ASSERT_EQ(FilesLeft().size(), 1u);
  // The cursor is removed first, so closing the database is the only thing that removes the table
  // and its file.
  table_->RemoveCursor(&cursor_);
  db_.reset();
  EXPECT_TRUE(FilesLeft().empty());
}

TEST_F(TemporaryTableTest, TableWithoutFieldsIsRefused) {
  table_ = static_cast<TQELTemporaryTableData*>(&db_->OpenTableData("EMPTY"));
  // The call raises 10132 before any manager of the table is made.
  EXPECT_EQ(CodeOf([&] {
              table_->CreateTable(cursor_, TQELFieldDefs(), TQELIndexDefs(), TQELConstraintDefs());
            }),
            10132);
}

}  // namespace
}  // namespace qel
