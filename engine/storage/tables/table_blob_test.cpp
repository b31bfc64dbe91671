// BLOB values through the table data of every storage: values of each
// compression algorithm and size surviving insert, update, commit and a
// reopen of a disk table; empty values that are NULL and store nothing;
// pages given back when values are replaced or their records go (checked
// against the free-space map and against the pages the values occupy);
// random inserts, updates and deletes that leave no page behind; the
// same round trips on memory and temporary tables; and damaged stored
// bytes refused when read rather than returned.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/codec/memory_manager.h"
#include "engine/core/tables/memory_table_data.h"
#include "engine/core/tables/session_context.h"
#include "engine/core/tables/temporary_table_data.h"
#include "engine/storage/pages/pinned_page.h"
#include "engine/storage/tables/compressed_blob_stream.h"
#include "engine/storage/tables/database_checker.h"
#include "engine/storage/tables/disk_database_data.h"
#include "engine/storage/tables/disk_table_data.h"
#include "testing/engine/storage_test_util.h"
#include "testing/engine/table_test_util.h"
#include "testing/platform/scratch_directory.h"

namespace qel {
namespace {

using Bytes = std::vector<uint8_t>;
using test::RecordView;
using testing_util::CaughtFrom;

// Session ID for the fixture's session and for the page and BLOB calls made on its behalf; the
// database checker below uses kSession + 1 so that it runs as a separate session.
constexpr int32_t kSession = 1;
constexpr int32_t kIdField = 0;
constexpr int32_t kBlobField = 1;
// The largest round-trip size, five million bytes, far more than one page's data, so the value has
// to span many pages or blocks.
constexpr int64_t kMultiMB = 5000000;

// Bytes that compress somewhat (words from a small vocabulary) but not to
// nothing (numbers from the seed), different for every seed.
Bytes ValueOf(int64_t size, uint32_t seed) {
  // Deterministic: the same size and seed always give the same bytes, so tests rebuild an expected
  // value from (size, seed) instead of keeping a copy. About one draw in three yields a number
  // below 100000 plus a space; the others pick one of the eight words.
  static const char* const kWords[] = {"patient ",  "measure ",  "target ", "recall ",
                                       "interval ", "diabetes ", "plan ",   "visit "};
  // std::mt19937's output sequence is fixed by the C++ standard, so a seed gives the same value on
  // every platform.
  std::mt19937 rng(seed);
  Bytes bytes;
  bytes.reserve(static_cast<size_t>(size));
  while (static_cast<int64_t>(bytes.size()) < size) {
    const std::string word =
        rng() % 3 == 0 ? std::to_string(rng() % 100000) + " " : std::string(kWords[rng() % 8]);
    for (char c : word) {
      // The last word is cut off so the result has exactly size bytes. For example, size 5 with
      // "patient " first gives "patie", and size 0 gives an empty vector.
      if (static_cast<int64_t>(bytes.size()) == size) break;
      bytes.push_back(static_cast<uint8_t>(c));
    }
  }
  return bytes;
}

// An empty value writes nothing, so the table gets an empty stream;
// AnEmptyStreamMakesTheFieldNullAndStoresNothing shows that this makes the field NULL.
void SetBlob(TQELTableData& table, uint8_t* record, int32_t field, const Bytes& value) {
  TQELMemoryStream stream;
  if (!value.empty()) stream.Write(value.data(), static_cast<int64_t>(value.size()));
  table.SetBlobFromStream(record, field, stream);
}

// Takes the size from the stream and rewinds to 0 before reading, so earlier reads do not matter;
// a short read fails the expectation instead of going unnoticed, and an empty value reads nothing.
Bytes ReadBlob(TQELTableData& table, TQELCursorState& cursor, int32_t field) {
  std::unique_ptr<TQELStream> stream = table.CreateBlobStream(cursor, true, field);
  Bytes bytes(static_cast<size_t>(stream->Size()));
  stream->SetPosition(0);
  if (!bytes.empty()) {
    EXPECT_EQ(stream->Read(bytes.data(), static_cast<int64_t>(bytes.size())),
              static_cast<int64_t>(bytes.size()));
  }
  return bytes;
}

// Field 0 is the integer ID and field 1 the BLOB, matching kIdField and kBlobField; the
// compression algorithm, mode and block size are set on the BLOB field only.
void AddBlobTableFields(TQELFieldDefs& defs, uint8_t algorithm, uint8_t mode,
                        int32_t block_size = TQELFieldDef::kDefaultBlobBlockSize) {
  test::AddFields(defs, {{"ID", aftInteger}, {"B", aftBlob}});
  defs.Field(kBlobField).SetBlobCompressionAlgorithm(algorithm);
  defs.Field(kBlobField).SetBlobCompressionMode(mode);
  defs.Field(kBlobField).SetBlobBlockSize(block_size);
}

// ------------------------------------------------------------ disk tables

class DiskBlobTest : public testing::Test {
 protected:
  // The database file is created in the scratch directory before any test body runs; Connect opens
  // it.
  DiskBlobTest() { TQELDiskDatabaseData::CreateDatabase(path_, {}); }
  // Closing here releases the cursor and session even when an assertion ended the test early.
  ~DiskBlobTest() override { Close(); }

  // The session must be registered before any table call that passes kSession.
  void Connect() {
    db_ = std::make_unique<TQELDiskDatabaseData>(path_);
    db_->AddSession(&session_);
  }
  // The order matters: cached values of the buffer are freed before the cursor is removed, because
  // ACacheEntryLeftAtCloseIsReported shows RemoveCursor reporting an entry still cached. The
  // CursorCount check skips a cursor that a test already removed.
  void Close() {
    if (!db_) return;
    if (table_ != nullptr && table_->CursorCount() > 0) {
      table_->FreeRecordBlobs(cursor_.RecordBuffer());
      table_->RemoveCursor(&cursor_);
    }
    table_ = nullptr;
    db_->RemoveSession(&session_);
    db_.reset();
  }
  void Create(uint8_t algorithm, uint8_t mode,
              int32_t block_size = TQELFieldDef::kDefaultBlobBlockSize) {
    Connect();
    TQELFieldDefs f;
    AddBlobTableFields(f, algorithm, mode, block_size);
    // The disk database's table data is cast to the disk type so Blobs() and the page calls are
    // available.
    table_ = static_cast<TQELDiskTableData*>(&db_->OpenTableData("T"));
    table_->CreateTable(cursor_, f, TQELIndexDefs(), TQELConstraintDefs());
    table_->AddCursor(&cursor_);
  }
  // Everything is closed and reconnected so that later reads come from the file, not from state
  // kept in memory. InitCursorRecordInfo prepares the cursor for the existing table, since
  // CreateTable is not called again.
  void Reopen() {
    Close();
    Connect();
    table_ = static_cast<TQELDiskTableData*>(&db_->OpenTableData("T"));
    table_->AddCursor(&cursor_);
    table_->InitCursorRecordInfo(cursor_);
  }
  RecordView Rec() { return RecordView(table_->FieldDefs(), cursor_.RecordBuffer()); }
  uint8_t* Buffer() { return cursor_.RecordBuffer(); }

  // The buffer is cleared and the field marked NULL before SetBlob, so an empty value leaves the
  // field NULL. The returned ID is the one the cursor holds after the insert.
  TQELRecordID Insert(int64_t id, const Bytes& value) {
    std::memset(Buffer(), 0, static_cast<size_t>(cursor_.RecordSize()));
    Rec().SetNull(kBlobField);
    Rec().SetInt(kIdField, id);
    SetBlob(*table_, Buffer(), kBlobField, value);
    EXPECT_TRUE(table_->InsertRecord(cursor_));
    return cursor_.RecordID;
  }
  // Values cached for the current buffer are freed before repositioning, so one record's value
  // never carries over to the next. A failed ASSERT returns only from this helper.
  void MoveTo(const TQELRecordID& id) {
    table_->FreeRecordBlobs(Buffer());
    cursor_.SetPosition(id);
    ASSERT_EQ(table_->GetRecord(cursor_, gdCurrent), grFound);
  }
  void Update(const TQELRecordID& id, const Bytes& value) {
    MoveTo(id);
    SetBlob(*table_, Buffer(), kBlobField, value);
    EXPECT_TRUE(table_->UpdateRecord(cursor_));
  }
  void Delete(const TQELRecordID& id) {
    MoveTo(id);
    EXPECT_TRUE(table_->DeleteRecord(cursor_));
  }
  Bytes Read(const TQELRecordID& id) {
    MoveTo(id);
    return ReadBlob(*table_, cursor_, kBlobField);
  }
  // Decodes the reference stored in the record buffer at the BLOB field's offset; its BlobID and
  // PageNo are checked by the damage test.
  TQELBlobReference Reference() {
    return TQELBlobReference::Load(Buffer() + table_->FieldDefs().Field(kBlobField).BufferOffset());
  }
  // Every record's ID field and value, in physical order.
  std::map<int64_t, Bytes> ReadAll() {
    // Keyed by ID, so comparing against an expected map does not depend on physical order.
    std::map<int64_t, Bytes> all;
    table_->FreeRecordBlobs(Buffer());
    cursor_.SetBeforeFirst();
    while (table_->GetRecord(cursor_, gdNext) == grFound) {
      all[Rec().Int(kIdField)] = ReadBlob(*table_, cursor_, kBlobField);
    }
    return all;
  }
  // The pages every stored value of the table occupies.
  std::set<int32_t> ValuePages() {
    std::set<int32_t> pages;
    cursor_.SetBeforeFirst();
    while (table_->GetRecord(cursor_, gdNext) == grFound) {
      // A NULL field stores nothing, so it has no pages to add.
      if (Rec().IsNull(kBlobField)) continue;
      for (int32_t p : table_->Blobs()->ValuePages(kSession, Reference())) pages.insert(p);
    }
    return pages;
  }
  // The pages of the file in use that are BLOB pages.
  std::set<int32_t> UsedBlobPages() {
    // Compared with ValuePages, this shows whether any BLOB page is used with no value that owns
    // it.
    TQELDiskPageManager& pages = db_->Pages();
    std::set<int32_t> used;
    std::vector<uint8_t> header(PageHeaderLayout::kSize);
    for (int32_t p = 0; p < pages.GetPageCount(); ++p) {
      // Free pages and free-space map pages are skipped, so only pages in use are examined.
      if (!pages.FreeSpace().IsPageUsed(p) || pages.FreeSpace().IsMapPage(p)) continue;
      // Only the page header is read, which is enough to get the page type.
      pages.ReadPagePart(header.data(), p, PageHeaderLayout::kSize, 0);
      if (LoadLE<uint16_t>(header.data() + PageHeaderLayout::kPageType) == kTableBlobPage) {
        used.insert(p);
      }
    }
    return used;
  }
  void ExpectSoundMap() {
    // Every problem list in the free-space map's report must be empty, and the recorded length
    // must match.
    const auto report = db_->Pages().FreeSpace().Check();
    EXPECT_TRUE(report.Leaked.empty());
    EXPECT_TRUE(report.Damaged.empty());
    EXPECT_TRUE(report.MapPagesFree.empty());
    EXPECT_TRUE(report.UsedPastEnd.empty());
    EXPECT_TRUE(report.WrongExtents.empty());
    EXPECT_TRUE(report.LengthMatches);
  }

  // dir_ is declared before path_ because path_ is initialised from it; members are initialised in
  // declaration order.
  platform::ScratchDirectory dir_;
  std::string path_ = dir_.File("b.QEL");
  std::unique_ptr<TQELDiskDatabaseData> db_;
  // session_ comes before cursor_, which takes its address.
  TQELSessionContext session_{kSession};
  TQELCursorState cursor_{&session_};
  TQELDiskTableData* table_ = nullptr;
};

// name becomes the test-name suffix through AlgorithmName.
struct AlgorithmCase {
  const char* name;
  uint8_t algorithm;
  uint8_t mode;
};

// The local cases below pick algorithms by index into this table: 0 None, 1 Zlib, 2 Bzip2, 3 PPM.
const AlgorithmCase kAlgorithms[] = {
    {"None", 0, 0}, {"Zlib", 1, 5}, {"Bzip2", 2, 5}, {"PPM", 3, 5}};

std::string AlgorithmName(const testing::TestParamInfo<AlgorithmCase>& info) {
  return info.param.name;
}

// The sizes every storage round-trips; the page size is the disk page's
// data size, so with no compression that value is a large one.
std::vector<int64_t> RoundTripSizes(int64_t page_size) { return {0, 1, page_size, kMultiMB}; }

class DiskBlobRoundTrip : public DiskBlobTest, public testing::WithParamInterface<AlgorithmCase> {};

TEST_P(DiskBlobRoundTrip, ValuesOfEverySizeSurviveUpdateCommitAndReopen) {
  Create(GetParam().algorithm, GetParam().mode);
  // The page-sized case uses the real data size of this database's pages.
  const std::vector<int64_t> sizes = RoundTripSizes(db_->Pages().DataSize());
  std::vector<TQELRecordID> ids;
  for (size_t i = 0; i < sizes.size(); ++i) {
    ids.push_back(Insert(static_cast<int64_t>(i), ValueOf(sizes[i], static_cast<uint32_t>(i))));
  }
  for (size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_EQ(Read(ids[i]), ValueOf(sizes[i], static_cast<uint32_t>(i))) << sizes[i];
    // Only the size-0 value leaves the field NULL.
    EXPECT_EQ(Rec().IsNull(kBlobField), sizes[i] == 0) << sizes[i];
  }
  // Every record takes the next size's value, in one transaction.
  session_.SetInTransaction(true);
  // Every update happens inside one transaction, so commit has to carry all four replacements
  // together.
  for (size_t i = 0; i < sizes.size(); ++i) {
    // The sizes wrap around. With four sizes, record 0 goes from 0 to 1 byte, record 3 goes from
    // kMultiMB to 0 and becomes NULL, so every value changes shape. Seeds 100 + i differ from the
    // insert seeds, so an update that did not happen would not compare equal.
    const size_t next = (i + 1) % sizes.size();
    Update(ids[i], ValueOf(sizes[next], static_cast<uint32_t>(100 + i)));
  }
  // The session leaves the transaction before Commit, the same order the rollback test uses.
  session_.SetInTransaction(false);
  db_->Commit(kSession);
  ExpectSoundMap();
  Reopen();
  std::map<int64_t, Bytes> expected;
  for (size_t i = 0; i < sizes.size(); ++i) {
    // Expected values are rebuilt with the same size and seed formula the updates used.
    expected[static_cast<int64_t>(i)] =
        ValueOf(sizes[(i + 1) % sizes.size()], static_cast<uint32_t>(100 + i));
  }
  EXPECT_EQ(ReadAll(), expected);
  // The replaced values left nothing: the BLOB pages in use are exactly
  // those of the values the records hold.
  EXPECT_EQ(UsedBlobPages(), ValuePages());
  ExpectSoundMap();
}

INSTANTIATE_TEST_SUITE_P(Algorithms, DiskBlobRoundTrip, testing::ValuesIn(kAlgorithms),
                         AlgorithmName);

TEST_F(DiskBlobTest, AnEmptyStreamMakesTheFieldNullAndStoresNothing) {
  Create(1, 5);
  // 20000 bytes is enough that the value takes BLOB pages, which the ASSERT below requires.
  const TQELRecordID id = Insert(1, ValueOf(20000, 1));
  MoveTo(id);
  ASSERT_FALSE(Rec().IsNull(kBlobField));
  ASSERT_FALSE(UsedBlobPages().empty());
  Update(id, {});
  // Setting the value empty gives its pages back right away, with no commit.
  EXPECT_TRUE(UsedBlobPages().empty());
  Reopen();
  MoveTo(id);
  EXPECT_TRUE(Rec().IsNull(kBlobField));
  // The stored reference holds nothing, not just a zero-length value.
  EXPECT_FALSE(Reference().HasValue());
  EXPECT_TRUE(ReadBlob(*table_, cursor_, kBlobField).empty());
  // Inserted empty: the same.
  Insert(2, {});
  // Like the update, an empty insert leaves the field NULL and uses no page.
  EXPECT_TRUE(Rec().IsNull(kBlobField));
  EXPECT_TRUE(UsedBlobPages().empty());
}

TEST_F(DiskBlobTest, DeletingARecordGivesBackItsBlobPages) {
  // Uncompressed, so the stored size follows the value size: three pages' worth of data is
  // required below to take at least four pages.
  Create(0, 0);
  const TQELRecordID large = Insert(1, ValueOf(3 * db_->Pages().DataSize(), 1));
  const TQELRecordID small = Insert(2, ValueOf(100, 2));
  MoveTo(large);
  const std::vector<int32_t> large_pages = table_->Blobs()->ValuePages(kSession, Reference());
  MoveTo(small);
  const std::vector<int32_t> small_pages = table_->Blobs()->ValuePages(kSession, Reference());
  ASSERT_GE(large_pages.size(), 4u);
  ASSERT_EQ(small_pages.size(), 1u);
  Delete(large);
  // Deleting the large record frees each of its pages and leaves the small record's page in use.
  for (int32_t p : large_pages) EXPECT_FALSE(db_->Pages().FreeSpace().IsPageUsed(p)) << p;
  EXPECT_TRUE(db_->Pages().FreeSpace().IsPageUsed(small_pages[0]));
  Delete(small);
  EXPECT_FALSE(db_->Pages().FreeSpace().IsPageUsed(small_pages[0]));
  EXPECT_TRUE(UsedBlobPages().empty());
  ExpectSoundMap();
}

TEST_F(DiskBlobTest, ARolledBackTransactionTakesItsValuesWithIt) {
  Create(1, 1);
  const TQELRecordID kept = Insert(1, ValueOf(9000, 1));
  // Snapshot of the pages used by the committed value, which the rollback must restore exactly.
  const std::set<int32_t> before = UsedBlobPages();
  session_.SetInTransaction(true);
  Insert(2, ValueOf(30000, 2));
  Update(kept, ValueOf(50, 3));
  session_.SetInTransaction(false);
  // Rollback must discard the inserted value's pages and the update's new value, and keep the
  // original 9000-byte value.
  db_->Rollback(&session_);
  EXPECT_EQ(UsedBlobPages(), before);
  EXPECT_EQ(ReadAll(), (std::map<int64_t, Bytes>{{1, ValueOf(9000, 1)}}));
  ExpectSoundMap();
}

TEST_F(DiskBlobTest, RandomInsertsUpdatesAndDeletesLeakNoPage) {
  // Block size 4096, so many values span several blocks.
  Create(1, 1, 4096);
  std::mt19937 rng(2024);
  const int32_t data_size = db_->Pages().DataSize();
  // Five buckets: empty, tiny, close to a page's data size, several thousand bytes, and up to
  // 2000. The near-page bucket straddles the page boundary; for example, data_size 4000 gives 3800
  // to 4199.
  auto random_size = [&]() -> int64_t {
    switch (rng() % 5) {
      case 0:
        return 0;
      case 1:
        return 1 + rng() % 200;
      case 2:
        return data_size - 200 + rng() % 400;
      case 3:
        return 5000 + rng() % 20000;
      default:
        return 1 + rng() % 2000;
    }
  };
  // Together with sizes, this gives the (size, seed) of each live record's current value, which is
  // all that is needed to rebuild it.
  std::map<int64_t, std::pair<TQELRecordID, uint32_t>> live;  // id -> (record, seed)
  std::map<int64_t, int64_t> sizes;
  int64_t next_id = 0;
  session_.SetInTransaction(true);
  for (int op = 0; op < 1000; ++op) {
    // Only inserts happen until 20 records exist, and a delete leaves at least 19. So live is
    // never empty when a record is picked, and rng() % live.size() never divides by zero.
    const uint32_t kind = live.size() < 20 ? 0 : rng() % 3;
    // op + 1 is unique per operation, so each written value differs from every earlier one.
    const uint32_t seed = static_cast<uint32_t>(op + 1);
    if (kind == 0) {
      const int64_t size = random_size();
      live[next_id] = {Insert(next_id, ValueOf(size, seed)), seed};
      sizes[next_id++] = size;
      continue;
    }
    auto it = live.begin();
    std::advance(it, static_cast<long>(rng() % live.size()));
    if (kind == 1) {
      const int64_t size = random_size();
      Update(it->second.first, ValueOf(size, seed));
      it->second.second = seed;
      sizes[it->first] = size;
    } else {
      Delete(it->second.first);
      sizes.erase(it->first);
      live.erase(it);
    }
    // Commits every hundred operations while the session stays in the transaction, so the run
    // spans several commits.
    if (op % 100 == 99) db_->Commit(kSession);
  }
  session_.SetInTransaction(false);
  db_->Commit(kSession);
  ExpectSoundMap();
  Reopen();
  std::map<int64_t, Bytes> expected;
  for (const auto& [id, entry] : live) expected[id] = ValueOf(sizes[id], entry.second);
  EXPECT_EQ(ReadAll(), expected);
  EXPECT_EQ(UsedBlobPages(), ValuePages());
  // The whole-database check agrees: every BLOB page has its owner.
  {
    // The checker gets its own session, with a distinct ID, registered only while it runs.
    TQELSessionContext checking(kSession + 1);
    TQELDatabaseChecker checker(*db_, checking);
    db_->AddSession(&checking);
    const std::vector<std::string> findings = checker.Check();
    db_->RemoveSession(&checking);
    // gtest evaluates the streamed message only on failure, when findings is non-empty, so front()
    // always has an element.
    EXPECT_TRUE(findings.empty()) << findings.front();
  }
  // Emptying the table must free every remaining value's pages.
  table_->EmptyTable(&cursor_);
  EXPECT_TRUE(UsedBlobPages().empty());
  ExpectSoundMap();
}

TEST_F(DiskBlobTest, AnInsertedCopyOfARecordGetsAValueOfItsOwn) {
  // The copy is inserted from a buffer whose reference still names the original's stored value.
  // Deleting the original afterwards shows the copy did not share it.
  Create(2, 3);
  const TQELRecordID original = Insert(1, ValueOf(12000, 1));
  // The buffer read from the table names the original's stored value.
  MoveTo(original);
  Rec().SetInt(kIdField, 2);
  ASSERT_TRUE(table_->InsertRecord(cursor_));
  const TQELRecordID copy = cursor_.RecordID;
  Delete(original);
  EXPECT_EQ(Read(copy), ValueOf(12000, 1));
  // The copy's value is the only BLOB data left, and no page was shared or leaked.
  EXPECT_EQ(UsedBlobPages(), ValuePages());
}

TEST_F(DiskBlobTest, RawValuesCopyWithoutRecompressionAndReadBack) {
  Create(1, 9);
  const TQELRecordID source = Insert(1, ValueOf(70000, 5));
  MoveTo(source);
  int32_t header[3];
  int64_t size = 0;
  // Fetches the stored bytes and a three-integer header instead of decompressed data.
  uint8_t* raw = table_->GetBlobData(cursor_, Buffer(), kBlobField, header, size);
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(TQELTableData::UnpackUncompressedSize(header), 70000);
  // The stored size is below 70000, which shows the bytes are still compressed.
  EXPECT_LT(size, 70000);
  // A fresh buffer, so the new record does not carry the source's reference.
  std::memset(Buffer(), 0, static_cast<size_t>(cursor_.RecordSize()));
  Rec().SetInt(kIdField, 2);
  // The raw bytes and header go into the new record as they are. The read below decompresses them
  // back to the original value.
  table_->SetBlobData(kBlobField, raw, header, size, Buffer());
  table_->FreeBlobData(raw);
  // FreeBlobData clears the caller's pointer as well as releasing the bytes.
  EXPECT_EQ(raw, nullptr);
  ASSERT_TRUE(table_->InsertRecord(cursor_));
  EXPECT_EQ(Read(cursor_.RecordID), ValueOf(70000, 5));
}

TEST_F(DiskBlobTest, ACacheEntryLeftAtCloseIsReported) {
  Create(0, 0);
  std::memset(Buffer(), 0, static_cast<size_t>(cursor_.RecordSize()));
  // SetBlob on a buffer that is never inserted leaves one value in the table's BLOB cache.
  SetBlob(*table_, Buffer(), kBlobField, ValueOf(10, 1));
  ASSERT_EQ(table_->Blobs()->CacheEntryCount(), 1);
  // RemoveCursor reports the leftover entry as an error yet still removes the cursor, as the count
  // check shows; Close then skips RemoveCursor.
  EXPECT_EQ(CaughtFrom([&] { table_->RemoveCursor(&cursor_); }).NativeError(), 20150);
  EXPECT_EQ(table_->CursorCount(), 0);
  // Released, the entry leaves nothing for the next open.
  Reopen();
  EXPECT_EQ(table_->Blobs()->CacheEntryCount(), 0);
}

TEST_F(DiskBlobTest, APendingValueIsKeptWhenTheWriteIsRefusedAndTheNewValueGoes) {
  Create(0, 0);
  const TQELRecordID id = Insert(1, ValueOf(100, 1));
  const std::set<int32_t> before = UsedBlobPages();
  MoveTo(id);
  // This pending value is dropped by FreeRecordBlobs in MoveTo when Delete runs below, before the
  // record goes.
  SetBlob(*table_, Buffer(), kBlobField, ValueOf(9000, 2));
  // A record that is no longer there: the record manager refuses.
  const TQELRecordID gone = cursor_.RecordID;
  Delete(gone);
  // The cursor now names a deleted record, so the update below must be refused.
  cursor_.SetPosition(gone);
  std::memset(Buffer(), 0, static_cast<size_t>(cursor_.RecordSize()));
  Rec().SetInt(kIdField, 1);
  SetBlob(*table_, Buffer(), kBlobField, ValueOf(9000, 2));
  const bool updated = table_->UpdateRecord(cursor_);
  EXPECT_FALSE(updated);
  // The refused update keeps the new value cached, still marked Modified, instead of discarding
  // it.
  EXPECT_NE(table_->Blobs()->CacheEntry(Buffer(), kBlobField), nullptr);
  EXPECT_TRUE(table_->Blobs()->CacheEntry(Buffer(), kBlobField)->Modified);
  // Pages given back in a session are free once it commits.
  db_->Commit(kSession);
  EXPECT_TRUE(UsedBlobPages().empty()) << "pages before: " << before.size();
  ExpectSoundMap();
  // Freeing the buffer's values releases the cached entry, so Close finds nothing left.
  table_->FreeRecordBlobs(Buffer());
  EXPECT_EQ(table_->Blobs()->CacheEntryCount(), 0);
}

// One changed byte inside the first compressed block of a stored value.
TEST_F(DiskBlobTest, ADamagedStoredBlockIsReportedNotReturned) {
  // Block size 8192 and a 200000-byte value give several compressed blocks. The commit puts them
  // on disk pages before they are damaged.
  Create(1, 5, 8192);
  const TQELRecordID id = Insert(1, ValueOf(200000, 9));
  db_->Commit(kSession);
  MoveTo(id);
  // The value must be stored in the large form, whose head page PageNo names, for the byte offset
  // below to land in block 0.
  ASSERT_EQ(Reference().BlobID, TQELBlobReference::kLargeBlobID);
  {
    // The pin is released at the end of this scope, before the commit writes the page.
    TQELPinnedPage head(db_->Pages(),
                        db_->Pages().GetPage(kSession, Reference().PageNo, true, kTableBlobPage));
    // Stored byte 60: inside the data of block 0, after its 20-byte header.
    head->Data()[TQELDiskBlobManager::kHeadDataOffset + 60] ^= 0x5A;
    // Marked dirty so the commit writes the changed byte to the file.
    head->Dirty = true;
  }
  db_->Commit(kSession);
  // Reopened so the damaged bytes are read from the file, not from a cached page.
  Reopen();
  MoveTo(id);
  std::unique_ptr<TQELStream> stream = table_->CreateBlobStream(cursor_, true, kBlobField);
  Bytes bytes(200000);
  // Reading the whole value must throw, and the test accepts any of three error codes.
  const int32_t code = CaughtFrom([&] { stream->Read(bytes.data(), 200000); }).NativeError();
  EXPECT_TRUE(code == 10087 || code == 10088 || code == 10089) << code;
}

// ------------------------------------------------- memory and temporary

enum class Storage { Memory, Temporary, TemporaryMemoryOnly };

struct LocalCase {
  const char* name;
  Storage storage;
  AlgorithmCase algorithm;
};

// Builds either a memory or a temporary database, held in optionals so each case constructs only
// the one it uses.
class LocalBlobTest : public testing::TestWithParam<LocalCase> {
 protected:
  void Create() {
    const LocalCase& c = GetParam();
    TQELFieldDefs f;
    AddBlobTableFields(f, c.algorithm.algorithm, c.algorithm.mode);
    if (c.storage == Storage::Memory) {
      memory_db_.emplace();
      table_ = &memory_db_->OpenTableData("M");
    } else {
      temporary_db_.emplace();
      table_ = &temporary_db_->OpenTableData("R");
      // MemoryOnly is set on the cursor before CreateTable, and only for the TemporaryMemoryOnly
      // case.
      cursor_.MemoryOnly = c.storage == Storage::TemporaryMemoryOnly;
    }
    table_->CreateTable(cursor_, f, TQELIndexDefs(), TQELConstraintDefs());
    table_->AddCursor(&cursor_);
  }
  // The cursor is removed only if Create ran; unlike the disk fixture, no cached values are freed
  // first.
  void TearDown() override {
    if (table_ != nullptr) table_->RemoveCursor(&cursor_);
  }
  RecordView Rec() { return RecordView(table_->FieldDefs(), cursor_.RecordBuffer()); }
  TQELRecordID Insert(int64_t id, const Bytes& value) {
    std::memset(cursor_.RecordBuffer(), 0, static_cast<size_t>(cursor_.RecordSize()));
    Rec().SetNull(kBlobField);
    Rec().SetInt(kIdField, id);
    SetBlob(*table_, cursor_.RecordBuffer(), kBlobField, value);
    EXPECT_TRUE(table_->InsertRecord(cursor_));
    return cursor_.RecordID;
  }
  // Unlike the disk fixture, cached values of the buffer are not freed before moving.
  void MoveTo(const TQELRecordID& id) {
    cursor_.SetPosition(id);
    ASSERT_EQ(table_->GetRecord(cursor_, gdCurrent), grFound);
  }
  std::map<int64_t, Bytes> ReadAll() {
    std::map<int64_t, Bytes> all;
    cursor_.SetBeforeFirst();
    while (table_->GetRecord(cursor_, gdNext) == grFound) {
      all[Rec().Int(kIdField)] = ReadBlob(*table_, cursor_, kBlobField);
      // Each record's field must be NULL exactly when its value reads back empty.
      EXPECT_EQ(Rec().IsNull(kBlobField), all[Rec().Int(kIdField)].empty());
    }
    return all;
  }

  TQELSessionContext session_{kSession};
  TQELCursorState cursor_{&session_};
  std::optional<TQELMemoryDatabaseData> memory_db_;
  std::optional<TQELTemporaryDatabaseData> temporary_db_;
  TQELTableData* table_ = nullptr;
};

TEST_P(LocalBlobTest, ValuesOfEverySizeReadBack) {
  Create();
  // A fixed page-sized case, since these storages have no disk page to take a size from.
  const std::vector<int64_t> sizes = RoundTripSizes(4056);
  std::map<int64_t, Bytes> expected;
  for (size_t i = 0; i < sizes.size(); ++i) {
    Insert(static_cast<int64_t>(i), ValueOf(sizes[i], static_cast<uint32_t>(i)));
    expected[static_cast<int64_t>(i)] = ValueOf(sizes[i], static_cast<uint32_t>(i));
  }
  EXPECT_EQ(ReadAll(), expected);
}

// The memory-only temporary storage is run with Zlib alone.
const LocalCase kLocalCases[] = {
    {"MemoryNone", Storage::Memory, kAlgorithms[0]},
    {"MemoryZlib", Storage::Memory, kAlgorithms[1]},
    {"MemoryBzip2", Storage::Memory, kAlgorithms[2]},
    {"MemoryPPM", Storage::Memory, kAlgorithms[3]},
    {"TemporaryNone", Storage::Temporary, kAlgorithms[0]},
    {"TemporaryZlib", Storage::Temporary, kAlgorithms[1]},
    {"TemporaryBzip2", Storage::Temporary, kAlgorithms[2]},
    {"TemporaryPPM", Storage::Temporary, kAlgorithms[3]},
    {"TemporaryMemoryOnlyZlib", Storage::TemporaryMemoryOnly, kAlgorithms[1]},
};

INSTANTIATE_TEST_SUITE_P(Storages, LocalBlobTest, testing::ValuesIn(kLocalCases),
                         [](const testing::TestParamInfo<LocalCase>& info) {
                           return std::string(info.param.name);
                         });

// Memory tables also update and delete: blocks follow the records.
class MemoryBlobTest : public LocalBlobTest {
 protected:
  // The cast matches the instantiation below, which uses Storage::Memory only.
  TQELMemoryTableData& Memory() { return static_cast<TQELMemoryTableData&>(*table_); }
};

TEST_P(MemoryBlobTest, UpdatesAndDeletesFreeTheBlocksTheyReplace) {
  Create();
  const TQELRecordID a = Insert(1, ValueOf(3000, 1));
  const TQELRecordID b = Insert(2, ValueOf(40000, 2));
  Insert(3, {});
  // Two blocks for three records: the empty value takes none.
  EXPECT_EQ(Memory().BlobBlockCount(), 2);
  MoveTo(a);
  SetBlob(*table_, cursor_.RecordBuffer(), kBlobField, ValueOf(7, 3));
  // Only the second value reaches the update, and the count stays 2 because a's old block goes
  // when the new one is stored.
  SetBlob(*table_, cursor_.RecordBuffer(), kBlobField, ValueOf(8, 4));  // replaces the pending one
  ASSERT_TRUE(table_->UpdateRecord(cursor_));
  EXPECT_EQ(Memory().BlobBlockCount(), 2);
  MoveTo(b);
  SetBlob(*table_, cursor_.RecordBuffer(), kBlobField, {});
  ASSERT_TRUE(table_->UpdateRecord(cursor_));
  // Emptying b's value frees its block, leaving only a's.
  EXPECT_EQ(Memory().BlobBlockCount(), 1);
  // A copy of a's buffer inserted gets its own block; a's delete keeps it.
  MoveTo(a);
  Rec().SetInt(kIdField, 4);
  // The buffer still names a's value, yet the inserted copy gets a block of its own, bringing the
  // count to 2.
  ASSERT_TRUE(table_->InsertRecord(cursor_));
  EXPECT_EQ(Memory().BlobBlockCount(), 2);
  MoveTo(a);
  ASSERT_TRUE(table_->DeleteRecord(cursor_));
  // Deleting a frees only a's block; the copy with ID 4 keeps its block and the value ValueOf(8,
  // 4).
  EXPECT_EQ(Memory().BlobBlockCount(), 1);
  EXPECT_EQ(ReadAll(), (std::map<int64_t, Bytes>{{2, {}}, {3, {}}, {4, ValueOf(8, 4)}}));
  table_->EmptyTable(&cursor_);
  // Emptying the table frees every remaining block.
  EXPECT_EQ(Memory().BlobBlockCount(), 0);
}

TEST_P(MemoryBlobTest, ADamagedBlockIsReportedNotReturned) {
  Create();
  const TQELRecordID id = Insert(1, ValueOf(300000, 1));
  MoveTo(id);
  int32_t header[3];
  int64_t size = 0;
  // Gets the stored compressed bytes; the GT check keeps byte 60 inside them.
  uint8_t* raw = table_->GetBlobData(cursor_, cursor_.RecordBuffer(), kBlobField, header, size);
  ASSERT_GT(size, 100);
  raw[60] ^= 0x5A;
  // The damaged bytes are stored back as the field's value, so the stream below reads them.
  table_->SetBlobData(kBlobField, raw, header, size, cursor_.RecordBuffer());
  table_->FreeBlobData(raw);
  std::unique_ptr<TQELStream> stream = table_->CreateBlobStream(cursor_, true, kBlobField);
  Bytes bytes(300000);
  const int32_t code = CaughtFrom([&] { stream->Read(bytes.data(), 300000); }).NativeError();
  EXPECT_TRUE(code == 10087 || code == 10088 || code == 10089) << code;
}

// Only the compressed algorithms are used, since the damage test needs compressed blocks to detect
// the change.
INSTANTIATE_TEST_SUITE_P(Compressed, MemoryBlobTest,
                         testing::Values(LocalCase{"Zlib", Storage::Memory, kAlgorithms[1]},
                                         LocalCase{"Bzip2", Storage::Memory, kAlgorithms[2]},
                                         LocalCase{"PPM", Storage::Memory, kAlgorithms[3]}),
                         [](const testing::TestParamInfo<LocalCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(TemporaryBlobTest, AValueNamingBytesPastTheStreamIsRefused) {
  TQELTemporaryDatabaseData db;
  TQELSessionContext session{kSession};
  TQELCursorState cursor{&session};
  TQELFieldDefs f;
  AddBlobTableFields(f, 1, 1);
  TQELTableData& table = db.OpenTableData("R");
  table.CreateTable(cursor, f, TQELIndexDefs(), TQELConstraintDefs());
  table.AddCursor(&cursor);
  RecordView rec(table.FieldDefs(), cursor.RecordBuffer());
  std::memset(cursor.RecordBuffer(), 0, static_cast<size_t>(cursor.RecordSize()));
  rec.SetInt(kIdField, 1);
  // A compressed 5000-byte value is written, so its stored bytes end well short of the offset set
  // below.
  SetBlob(table, cursor.RecordBuffer(), kBlobField, ValueOf(5000, 1));
  // The slot's offset moved past the stream's end.
  StoreLE<int64_t>(cursor.RecordBuffer() + table.FieldDefs().Field(kBlobField).BufferOffset(),
                   1 << 20);
  // Creating the stream already refuses the value, before any read.
  EXPECT_EQ(CaughtFrom([&] { table.CreateBlobStream(cursor, true, kBlobField); }).NativeError(),
            10144);
  table.RemoveCursor(&cursor);
}

}  // namespace
}  // namespace qel
