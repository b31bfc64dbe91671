// Cursors through local sessions on real database files: the edit protocol
// and its result codes between two sessions, ranges, key searches, typed
// locates, bookmarks, batches, BLOB streams, temporary tables, the lock
// waits of shared databases, and four threads writing one table at once.
#include "engine/core/sessions/local_cursor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/codec/debug_checks.h"
#include "engine/codec/qel_exception.h"
#include "engine/core/sessions/database_registry.h"
#include "engine/core/sessions/local_session.h"
#include "engine/core/tables/table_data.h"
#include "engine/core/tables/table_locking.h"
#include "engine/core/values/cursor_lock_waits.h"
#include "engine/core/values/field_values_condition.h"
#include "engine/core/values/record_request.h"
#include "engine/core/values/scan_kind.h"
#include "engine/storage/tables/database_checker.h"
#include "engine/storage/tables/disk_database_data.h"
#include "testing/engine/storage_test_util.h"
#include "testing/engine/table_test_util.h"
#include "testing/platform/scratch_directory.h"

namespace qel {
namespace {

using testing_util::CaughtFrom;

// A typed value made in place, to pass where a variant is wanted.
struct Val {
  explicit Val(int32_t i) { v.SetInteger(i); }
  explicit Val(const std::string& s) { v.SetString(s); }
  // The implicit conversion lets Int(...) and Str(...) go straight into SetFieldValue, SetKeyField
  // and similar calls. The temporary Val lives until the end of the full expression, so the
  // reference stays valid for the whole call.
  operator const TQELVariant&() const { return v; }  // NOLINT: passed inline
  TQELVariant v;
};
Val Int(int32_t v) { return Val(v); }
Val Str(const std::string& s) { return Val(s); }

// Each test gets a new database file in its own scratch directory. Every session a test makes
// shares registry_, so two sessions from Connected() reach the same database data, which the
// conflict and lock tests rely on.
class CursorTest : public testing::Test {
 protected:
  // The file is created with default options before any session connects. path_ is already set
  // here because member initializers run before the constructor body.
  CursorTest() { TQELDiskDatabaseData::CreateDatabase(path_, {}); }
  // Lock waits are set through a free function, not on a session or cursor. Resetting them here
  // keeps one test's waits out of the next test.
  ~CursorTest() override { SetCursorLockWaits(TQELCursorLockWaits{}); }

  // With no name, the session opens the fixture's file by path. With a name such as "TEMP" or
  // "MEMORY", only DatabaseName is set and FileName stays empty. Each call returns a separate
  // session.
  std::unique_ptr<TQELLocalSession> Connected(const std::string& database_name = {}) {
    auto session = std::make_unique<TQELLocalSession>(registry_);
    session->DatabaseName = database_name;
    if (database_name.empty()) session->FileName = path_;
    session->SetConnected(true);
    return session;
  }

  // T(ID integer, NAME string(20), QTY integer), unique index on ID,
  // case-insensitive index on NAME.
  static void Define(TQELFieldDefs& fields, TQELIndexDefs& indexes) {
    // Insert, FieldInt and the tests' SetFieldValue calls all address fields by positions 0, 1 and
    // 2, so reordering the fields here changes every test.
    test::AddFields(fields, {{"ID", aftInteger}, {"NAME", aftString, 20}, {"QTY", aftInteger}});
    test::AddIndex(indexes, "BYID", {{"ID"}}, true);
    test::AddIndex(indexes, "BYNAME", {{"NAME", false, true}});
  }
  std::unique_ptr<TQELLocalCursor> CreateAndOpen(TQELLocalSession& session,
                                                 const std::string& table = "T") {
    // Only the first cursor on a table should come through here. Later cursors and sessions use
    // OpenTable on the existing table.
    auto cursor = std::make_unique<TQELLocalCursor>(session);
    cursor->TableName = table;
    TQELFieldDefs fields;
    TQELIndexDefs indexes;
    Define(fields, indexes);
    cursor->CreateTable(fields, indexes, TQELConstraintDefs());
    cursor->Open();
    return cursor;
  }
  std::unique_ptr<TQELLocalCursor> OpenTable(TQELLocalSession& session,
                                             const std::string& table = "T") {
    auto cursor = std::make_unique<TQELLocalCursor>(session);
    cursor->TableName = table;
    cursor->Open();
    return cursor;
  }
  // InitRecord with true prepares a blank buffer for a new record, and Post(true) adds it; edits
  // elsewhere use Edit then Post(false). The status is returned rather than asserted so that tests
  // can check refusals too.
  static int32_t Insert(TQELCursor& c, int32_t id, const std::string& name, int32_t qty) {
    c.InitRecord(c.RecordBuffer(), true);
    c.SetFieldValue(0, Int(id));
    c.SetFieldValue(1, Str(name));
    c.SetFieldValue(2, Int(qty));
    return c.Post(true);
  }
  static int32_t FieldInt(const TQELCursor& c, int32_t field) {
    TQELVariant v;
    c.GetFieldValue(field, v);
    return v.AsInteger();
  }
  static std::string FieldStr(const TQELCursor& c, int32_t field) {
    TQELVariant v;
    c.GetFieldValue(field, v);
    // A null field shows as "<null>" so it can be compared as a string without a separate null
    // check.
    return v.IsNull() ? "<null>" : v.AsString();
  }
  // Field `field` of every record of the cursor's view, walking forward
  // (or backward from the end).
  static std::vector<int32_t> Walk(TQELCursor& c, bool backward = false, int32_t field = 0) {
    // First and Last place the cursor before the first record or after the last one, not on a
    // record, so the first GetRecord yields the end record. The loop stops at the first result
    // other than grFound; for example, IDs 1, 2, 3 walked backward give {3, 2, 1}.
    std::vector<int32_t> out;
    if (backward) {
      c.Last();
      while (c.GetRecord(gdPrior) == grFound) out.push_back(FieldInt(c, field));
    } else {
      c.First();
      while (c.GetRecord(gdNext) == grFound) out.push_back(FieldInt(c, field));
    }
    return out;
  }
  static bool Seek(TQELCursor& c, int32_t id) {
    // As a side effect, BYID stays the active index after the call. A key count of 1 compares only
    // the ID column. FindKey returns whether an equal key exists and leaves the cursor on it when
    // found.
    c.SetActiveIndex("BYID");
    c.ClearKey();
    c.SetKeyField(0, Int(id));
    c.SetKeyCount(1);
    return c.FindKey(skEqual);
  }

  // dir_ must stay declared before path_, whose initializer asks dir_ for a file name. Members are
  // destroyed in reverse order, so registry_ goes before the directory is removed.
  platform::ScratchDirectory dir_;
  std::string path_ = dir_.File("cursor.QEL");
  TQELDatabaseRegistry registry_;
};

// ------------------------------------------------------- edit protocol

TEST_F(CursorTest, ConflictsBetweenTwoSessionsGiveTheirStatusesAndKeepTheBuffer) {
  // Two sessions on one file, through the shared registry, play two users whose changes collide.
  auto a = Connected();
  auto b = Connected();
  auto ca = CreateAndOpen(*a);
  auto cb = OpenTable(*b);
  ASSERT_EQ(Insert(*ca, 1, "one", 10), kCursorOk);

  ASSERT_TRUE(Seek(*ca, 1));
  // Each cursor now holds its own copy of row 1, with QTY 10.
  ASSERT_TRUE(Seek(*cb, 1));
  // B changes the row and commits it.
  b->StartTransaction();
  // B's edit is made inside a transaction and committed with a flush, so A later meets a row
  // stored after A read its copy.
  ASSERT_EQ(cb->Edit(), kCursorOk);
  cb->SetFieldValue(2, Int(99));
  ASSERT_EQ(cb->Post(false), kCursorOk);
  b->Commit(true);

  // A still holds the row as it read it: Edit refuses and keeps A's buffer.
  EXPECT_EQ(ca->Edit(), kUpdateModifiedByOther);
  // Status repeats the last operation's result, so a caller that ignored the return value can
  // still see the refusal.
  EXPECT_EQ(ca->Status(), kUpdateModifiedByOther);
  // The refusal does not refresh A's buffer; it still shows the value A read.
  EXPECT_EQ(FieldInt(*ca, 2), 10);

  // B deletes it.
  ASSERT_TRUE(Seek(*cb, 1));
  // This delete runs outside any transaction of B.
  ASSERT_EQ(cb->Delete(), kCursorOk);
  // Once the row is deleted, Delete and Edit at A's stale position report the deletion rather than
  // a modification.
  EXPECT_EQ(ca->Delete(), kDeleteDeletedByOther);
  EXPECT_EQ(ca->Edit(), kUpdateDeletedByOther);
  // Post can still be tried after setting a field without a successful Edit; it fails with the
  // same deletion status.
  ca->SetFieldValue(2, Int(5));
  EXPECT_EQ(ca->Post(false), kUpdateDeletedByOther);
  EXPECT_EQ(FieldInt(*ca, 2), 5) << "a refused post restores the buffer as it was given";
  // The count comes from the stored table, so A's leftover buffer does not count as a record.
  EXPECT_EQ(ca->GetRecordCount(), 0);
}

TEST_F(CursorTest, PostOfAnEditDetectsAChangeMadeAfterTheEdit) {
  auto a = Connected();
  auto b = Connected();
  auto ca = CreateAndOpen(*a);
  auto cb = OpenTable(*b);
  ASSERT_EQ(Insert(*ca, 1, "one", 10), kCursorOk);
  ASSERT_TRUE(Seek(*ca, 1));
  ASSERT_TRUE(Seek(*cb, 1));
  // Both edits succeed, so Edit does not keep the other session out here. The conflict is found
  // only when A posts.
  ASSERT_EQ(ca->Edit(), kCursorOk);
  ASSERT_EQ(cb->Edit(), kCursorOk);
  cb->SetFieldValue(2, Int(20));
  ASSERT_EQ(cb->Post(false), kCursorOk);
  ca->SetFieldValue(2, Int(30));
  // A's post is checked against the row as A read it at Edit. B has changed that row since, so A's
  // write is refused.
  EXPECT_EQ(ca->Post(false), kUpdateModifiedByOther);
  // The refused post leaves A's own value in the buffer, for the caller to retry or drop.
  EXPECT_EQ(FieldInt(*ca, 2), 30);
  // Seeking again reloads the stored row.
  ASSERT_TRUE(Seek(*ca, 1));
  EXPECT_EQ(FieldInt(*ca, 2), 20) << "the other session's value stands";
}

TEST_F(CursorTest, OwnPostAndBlobReadAreNotMistakenForAnotherSessionsChange) {
  auto a = Connected();
  auto c = std::make_unique<TQELLocalCursor>(*a);
  c->TableName = "B";
  TQELFieldDefs fields;
  test::AddFields(fields, {{"ID", aftInteger}, {"NOTE", aftString, 30}, {"DATA", aftBlob}});
  c->CreateTable(fields, TQELIndexDefs(), TQELConstraintDefs());
  c->Open();
  c->InitRecord(c->RecordBuffer(), true);
  c->SetFieldValue(0, Int(1));
  c->SetFieldValue(1, Str("short"));
  {
    // The stream belongs to the cursor and is returned by reference. It is closed before Post so
    // that the BLOB goes into the new record.
    TQELLocalBLOBStream& s = c->OpenBlobStream(2, bsmWrite);
    const std::string text = "blob value";
    s.Write(text.data(), static_cast<int64_t>(text.size()));
    c->CloseBlobStream(2);
  }
  ASSERT_EQ(c->Post(true), kCursorOk);
  // Straight after the post the buffer carries the new record's position and
  // status bytes; edit and delete must see the same record.
  ASSERT_EQ(c->Edit(), kCursorOk);
  // A note longer than the first makes the stored record grow on this post.
  c->SetFieldValue(1, Str("a much longer note"));
  ASSERT_EQ(c->Post(false), kCursorOk);
  c->SetFieldValue(1, Str("x"));  // shorter text leaves old bytes behind its end
  ASSERT_EQ(c->Edit(), kUpdateModifiedByOther) << "an unposted change is not the stored record";
  // Reading the record again drops the unposted "x" from the buffer, so the delete below works
  // from the stored record.
  c->First();
  ASSERT_EQ(c->GetRecord(gdNext), grFound);
  {
    TQELLocalBLOBStream& s = c->OpenBlobStream(2, bsmRead);
    // The buffer is sized from the stream's Size, so the read covers the whole value.
    std::string back(static_cast<size_t>(s.Size()), '\0');
    s.Read(back.data(), s.Size());
    EXPECT_EQ(back, "blob value");
    c->CloseBlobStream(2);
  }
  // Reading the BLOB does not make the buffer differ from the stored record, so Delete is
  // accepted.
  EXPECT_EQ(c->Delete(), kCursorOk);
  EXPECT_EQ(c->GetRecordCount(), 0);
}

TEST_F(CursorTest, AFailedConstraintEndsThePostWithItsMessageAndTheBufferRestored) {
  auto s = Connected();
  auto c = std::make_unique<TQELLocalCursor>(*s);
  c->TableName = "P";
  TQELFieldDefs fields;
  test::AddFields(fields, {{"ID", aftInteger}, {"V", aftInteger}});
  c->CreateTable(fields, TQELIndexDefs(), TQELConstraintDefs());
  c->Open();
  // An index added to a table brings its PRIMARY KEY constraint.
  TQELIndexDefs indexes;
  // The index is added to the open table while it is still empty, so it is in force for both posts
  // below.
  c->AddIndex(test::AddIndex(indexes, "PK", {{"ID"}}, true, true));
  c->InitRecord(c->RecordBuffer(), true);
  c->SetFieldValue(0, Int(7));
  c->SetFieldValue(1, Int(1));
  ASSERT_EQ(c->Post(true), kCursorOk);
  c->InitRecord(c->RecordBuffer(), true);
  c->SetFieldValue(0, Int(7));
  c->SetFieldValue(1, Int(2));
  // ID 7 is already stored, so the second insert breaks the constraint. Post returns
  // kRecordCheckFailed and sets a message.
  EXPECT_EQ(c->Post(true), kRecordCheckFailed);
  EXPECT_FALSE(c->StatusMessage().empty());
  // The buffer keeps the rejected values (V = 2) instead of being cleared.
  EXPECT_EQ(FieldInt(*c, 1), 2);
  // CheckRecord runs the check again on the buffer, which still repeats ID 7, so it fails again.
  EXPECT_FALSE(c->CheckRecord(true));
  EXPECT_EQ(c->GetRecordCount(), 1);
}

// ------------------------------------------------------- ranges and keys

TEST_F(CursorTest, RangesOnAnIntegerIndex) {
  auto s = Connected();
  auto c = CreateAndOpen(*s);
  // Inserting out of order makes the walk order come from the index, not from insertion order.
  for (int32_t id : {5, 1, 9, 3, 7, 2, 10, 4, 8, 6}) ASSERT_EQ(Insert(*c, id, "n", id), kCursorOk);
  c->SetActiveIndex("BYID");
  // The key buffer is record-sized, with the field at its record position. The lambda copies it
  // out because the next ClearKey overwrites that single buffer, and SetRange needs both the low
  // and high keys held at once.
  auto key = [&](int32_t v) {
    std::vector<uint8_t> k(static_cast<size_t>(c->RecordSize()));
    Val value = Int(v);
    c->ClearKey();
    c->SetKeyField(0, value);
    std::memcpy(k.data(), c->State().KeyBuffer.data(), k.size());
    return k;
  };
  struct Case {
    int32_t low, high;
    bool low_exclusive, high_exclusive;
    std::vector<int32_t> expected;
  };
  // Worked cases: 3..7 inclusive gives 3 to 7. Both ends exclusive drops 3 and 7. Low above high
  // (8..2) gives nothing. 5..5 gives 5 alone, but an exclusive low end removes it. 0..100 reaches
  // past both ends of the data and gives all ten.
  const std::vector<Case> cases = {
      {3, 7, false, false, {3, 4, 5, 6, 7}},
      {3, 7, true, true, {4, 5, 6}},
      {8, 2, false, false, {}},
      {5, 5, false, false, {5}},
      {5, 5, true, false, {}},
      {0, 100, false, false, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
  };
  for (const Case& k : cases) {
    const std::vector<uint8_t> low = key(k.low);
    const std::vector<uint8_t> high = key(k.high);
    // Each 1 is the number of key fields that end uses. Each case's range replaces the previous
    // one without a CancelRange in between.
    c->SetRange(low.data(), 1, k.low_exclusive, high.data(), 1, k.high_exclusive);
    EXPECT_EQ(Walk(*c), k.expected) << k.low << ".." << k.high;
    std::vector<int32_t> reversed(k.expected.rbegin(), k.expected.rend());
    EXPECT_EQ(Walk(*c, true), reversed) << k.low << ".." << k.high;
    // GetRecordCount counts only the records inside the range.
    EXPECT_EQ(c->GetRecordCount(), static_cast<int64_t>(k.expected.size()));
  }
  // Cancelling the range returns the walk to all ten records.
  c->CancelRange();
  EXPECT_EQ(Walk(*c).size(), 10u);
}

TEST_F(CursorTest, RangeWalksResumeFromAnyRecordAndAfterADelete) {
  auto s = Connected();
  auto c = CreateAndOpen(*s);
  for (int32_t id = 1; id <= 10; ++id) ASSERT_EQ(Insert(*c, id, "n", id), kCursorOk);
  c->SetActiveIndex("BYID");
  c->ClearKey();
  c->SetKeyField(0, Int(3));
  // Only RecordSize bytes of the key buffer are copied, the same span the lambda above keeps.
  std::vector<uint8_t> low(c->State().KeyBuffer.data(),
                           c->State().KeyBuffer.data() + c->RecordSize());
  c->ClearKey();
  c->SetKeyField(0, Int(8));
  std::vector<uint8_t> high(c->State().KeyBuffer.data(),
                            c->State().KeyBuffer.data() + c->RecordSize());
  // Range 3..8, both ends included.
  c->SetRange(low.data(), 1, false, high.data(), 1, false);
  // Seek sets BYID again although it is already active. The walks below still stop at 3 and 8, so
  // the range survives the call.
  ASSERT_TRUE(Seek(*c, 5));
  // Stepping back from 5 inside the range gives 4.
  ASSERT_EQ(c->GetRecord(gdPrior), grFound);
  EXPECT_EQ(FieldInt(*c, 0), 4);
  ASSERT_EQ(c->Delete(), kCursorOk);  // lands on 5
  EXPECT_EQ(FieldInt(*c, 0), 5);
  std::vector<int32_t> rest;
  while (c->GetRecord(gdNext) == grFound) rest.push_back(FieldInt(*c, 0));
  EXPECT_EQ(rest, (std::vector<int32_t>{6, 7, 8}));
  std::vector<int32_t> back;
  while (c->GetRecord(gdPrior) == grFound) back.push_back(FieldInt(*c, 0));
  EXPECT_EQ(back, (std::vector<int32_t>{8, 7, 6, 5, 3}));
}

// In the builds that check the engine's invariants a move must leave the
// cursor at an end or on a record that is there. A filter that deletes the
// record it is shown (through another cursor) and lets it pass makes a read
// land on a record that is gone.
TEST_F(CursorTest, AMoveOntoARecordGoneMeanwhileIsCaught) {
  // kDebugChecks tells whether this build checks the invariant; without the check there is nothing
  // to catch.
  if (!kDebugChecks) GTEST_SKIP() << "built without debug checks";
  auto s = Connected();
  auto c = CreateAndOpen(*s);
  for (int32_t id = 1; id <= 3; ++id) ASSERT_EQ(Insert(*c, id, "n", id), kCursorOk);
  // A second cursor on the same session deletes the row, so c sees the row gone without any
  // conflict status.
  auto other = OpenTable(*s);
  ASSERT_TRUE(Seek(*other, 1));
  // The record's Number and Sub are kept before the row is deleted, so the expected message can be
  // built.
  const TQELRecordID gone = other->State().RecordID;
  bool deleted = false;
  // The filter deletes row 1 on its first call only and lets every record pass. The move therefore
  // accepts a record that no longer exists.
  c->SetFilterCallback([&](const uint8_t*) {
    if (!deleted) {
      deleted = true;
      EXPECT_EQ(other->Delete(), kCursorOk);
    }
    return true;
  });
  c->First();
  // The check throws from inside the move, and CaughtFrom hands back the exception.
  const EQELException e = CaughtFrom([&] { c->GetRecord(gdNext); });
  EXPECT_TRUE(deleted) << "the filter saw no record";
  EXPECT_EQ(e.NativeError(), 10481);
  EXPECT_EQ(e.Text(), "Cursor invariant broken after a move to the next record: on record " +
                          std::to_string(gone.Number) + "/" + std::to_string(gone.Sub) +
                          ", which is not there to read");
  // Moves that keep to the rules pass the same check.
  c->SetFilterCallback(nullptr);
  EXPECT_EQ(Walk(*c), (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(Walk(*c, true), (std::vector<int32_t>{3, 2}));
}

// Text keys cut to a prefix: values sharing the prefix are inserted out of
// order, and a range walk must still find every record between its ends.
TEST_F(CursorTest, RangesOverShortenedTextKeysFindEveryRecord) {
  auto s = Connected();
  auto c = std::make_unique<TQELLocalCursor>(*s);
  c->TableName = "S";
  TQELFieldDefs fields;
  test::AddFields(fields, {{"ID", aftInteger}, {"NAME", aftString, 20}});
  TQELIndexDefs indexes;
  // Only the first 4 characters of NAME go into the index. "AAAAa", "AAAAz" and "AAAAb" therefore
  // share one stored key, "AAAA", and the index alone cannot order them.
  test::AddIndex(indexes, "BYNAME", {{"NAME"}}).Column(0).max_indexed_size = 4;
  c->CreateTable(fields, indexes, TQELConstraintDefs());
  c->Open();
  // IDs follow list position: 0 is "AAAAa", 1 "AAAAz", 2 "AAAAb", 3 "AAA", 4 "AAAB".
  const std::vector<std::string> names = {"AAAAa", "AAAAz", "AAAAb", "AAA", "AAAB"};
  for (size_t i = 0; i < names.size(); ++i) {
    c->InitRecord(c->RecordBuffer(), true);
    c->SetFieldValue(0, Int(static_cast<int32_t>(i)));
    c->SetFieldValue(1, Str(names[i]));
    ASSERT_EQ(c->Post(true), kCursorOk);
  }
  c->SetActiveIndex("BYNAME");
  c->ClearKey();
  // Key fields are set by record position, so NAME is field 1 here even though it is the index's
  // only column.
  c->SetKeyField(1, Str("AAAAa"));
  std::vector<uint8_t> low(c->State().KeyBuffer.data(),
                           c->State().KeyBuffer.data() + c->RecordSize());
  c->ClearKey();
  c->SetKeyField(1, Str("AAAAb"));
  std::vector<uint8_t> high(c->State().KeyBuffer.data(),
                            c->State().KeyBuffer.data() + c->RecordSize());
  // For the range "AAAAa".."AAAAb", IDs 0 and 2 lie inside. "AAAAz" shares the stored prefix but
  // lies past the high end, and "AAA" and "AAAB" have other prefixes. The walk must compare full
  // values to keep ID 1 out and still find both.
  c->SetRange(low.data(), 1, false, high.data(), 1, false);
  std::vector<int32_t> ids = Walk(*c);
  // No order is asserted among entries under one stored prefix, so the IDs are sorted before
  // comparing.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<int32_t>{0, 2}));
}

TEST_F(CursorTest, KeySearchesNeedAnActiveIndexAndFindByComparison) {
  auto s = Connected();
  auto c = CreateAndOpen(*s);
  for (int32_t id : {10, 20, 30}) ASSERT_EQ(Insert(*c, id, "n", id), kCursorOk);
  // An empty name leaves no active index, and FindKey then throws instead of returning false.
  c->SetActiveIndex("");
  c->ClearKey();
  EXPECT_EQ(CaughtFrom([&] { c->FindKey(skEqual); }).NativeError(), 20258);
  c->SetActiveIndex("BYID");
  c->ClearKey();
  c->SetKeyField(0, Int(20));
  // The key count tells FindKey how many key fields to compare.
  c->SetKeyCount(1);
  ASSERT_TRUE(c->FindKey(skEqual));
  EXPECT_EQ(FieldInt(*c, 0), 20);
  // The key buffer still holds 20, so skGreater moves to the next larger key, 30.
  ASSERT_TRUE(c->FindKey(skGreater));
  EXPECT_EQ(FieldInt(*c, 0), 30);
  c->ClearKey();
  c->SetKeyField(0, Int(25));
  c->SetKeyCount(1);
  // 25 is absent, so skEqual fails. skGreaterOrEqual finds the smallest key not below 25, which is
  // 30.
  EXPECT_FALSE(c->FindKey(skEqual));
  ASSERT_TRUE(c->FindKey(skGreaterOrEqual));
  EXPECT_EQ(FieldInt(*c, 0), 30);
}

TEST_F(CursorTest, LocateMatchesTypedValuesWithoutReadingThemAsSql) {
  auto s = Connected();
  auto c = CreateAndOpen(*s);
  ASSERT_EQ(Insert(*c, 1, "Smith", 1), kCursorOk);
  ASSERT_EQ(Insert(*c, 2, "O'Brien", 2), kCursorOk);
  // Names containing quotes and SQL-like text check that Locate compares values as data.
  ASSERT_EQ(Insert(*c, 3, "x\" OR \"1\"=\"1", 3), kCursorOk);
  ASSERT_EQ(Insert(*c, 4, "smithers", 4), kCursorOk);
  struct Case {
    std::string value;
    uint8_t options;
    int32_t expected_id;  // 0: not found
  };
  // Without options, "smith" matches nothing: "Smith" differs in case and "smithers" is longer.
  // Case-insensitive finds "Smith" (1). Partial "smi", case-sensitive, matches only "smithers"
  // (4). "SMI", partial and case-insensitive, matches both, and "Smith" (1) comes first in either
  // order.
  const std::vector<Case> cases = {
      {"O'Brien", 0, 2},
      {"x\" OR \"1\"=\"1", 0, 3},
      {"\" OR 1=1 OR \"", 0, 0},
      {"smith", 0, 0},
      {"smith", loCaseInsensitive, 1},
      {"smi", loPartialKey, 4},
      {"SMI", loPartialKey | loCaseInsensitive, 1},
  };
  for (const Case& k : cases) {
    // Each case runs with no index and again with BYNAME, so both the scan and the indexed search
    // are checked.
    for (const std::string& index : {std::string(), std::string("BYNAME")}) {
      c->SetActiveIndex(index);
      Val value = Str(k.value);
      // Locate takes field names and matching value pointers, paired by position, and moves onto
      // the match when one is found.
      const bool found = c->Locate({"NAME"}, {&value.v}, k.options);
      EXPECT_EQ(found, k.expected_id != 0) << k.value << " index " << index;
      if (found && k.expected_id != 0) {
        EXPECT_EQ(FieldInt(*c, 0), k.expected_id) << k.value << " index " << index;
      }
    }
  }
  // Several fields, one of them converted from text.
  Val id = Str("4");
  Val name = Str("smithers");
  // ID is given as the text "4", which Locate converts to the integer field's type before
  // comparing.
  ASSERT_TRUE(c->Locate({"ID", "NAME"}, {&id.v, &name.v}, 0));
  EXPECT_EQ(FieldInt(*c, 2), 4);
  // An unknown field name throws rather than returning false.
  EXPECT_EQ(CaughtFrom([&] { c->Locate({"NOPE"}, {&id.v}, 0); }).NativeError(), 10323);
}

TEST_F(CursorTest, CompareBookmarksOrdersByKeyThenByRecordID) {
  auto s = Connected();
  auto c = CreateAndOpen(*s);
  ASSERT_EQ(Insert(*c, 1, "b", 1), kCursorOk);
  // Straight after a post, RecordID names the record just added.
  const TQELRecordID first = c->RecordID();
  ASSERT_EQ(Insert(*c, 2, "a", 2), kCursorOk);
  const TQELRecordID second = c->RecordID();
  ASSERT_EQ(Insert(*c, 3, "a", 3), kCursorOk);
  const TQELRecordID third = c->RecordID();
  c->SetActiveIndex("BYNAME");
  // On BYNAME, "b" sorts after "a", so the first record compares greater.
  EXPECT_EQ(c->CompareBookmarks(first, second), 1);   // "b" after "a"
  EXPECT_EQ(c->CompareBookmarks(second, first), -1);
  // Second and third both hold "a", so they are ordered by record ID, and the earlier insert
  // compares less.
  EXPECT_EQ(c->CompareBookmarks(second, third), -1);  // equal keys: by record ID
  EXPECT_EQ(c->CompareBookmarks(third, second), 1);
  EXPECT_EQ(c->CompareBookmarks(third, third), 0);
  // With no active index, record IDs alone decide, so insertion order wins.
  c->SetActiveIndex("");
  EXPECT_EQ(c->CompareBookmarks(first, second), -1);
}

// ------------------------------------------------------- transactions and batches

TEST_F(CursorTest, RollbackRemovesRowsAndIndexEntriesBatchesCommitOrDiscardTogether) {
  auto s = Connected();
  auto c = CreateAndOpen(*s);
  ASSERT_EQ(Insert(*c, 1, "keep", 1), kCursorOk);
  // Every insert before Rollback belongs to the transaction: 49 rows with IDs 2 to 50.
  s->StartTransaction();
  for (int32_t id = 2; id <= 50; ++id) ASSERT_EQ(Insert(*c, id, "tx", id), kCursorOk);
  s->Rollback();
  // Walking each index separately shows the rolled-back rows are gone from both indexes, not only
  // from the table.
  c->SetActiveIndex("BYID");
  EXPECT_EQ(Walk(*c), std::vector<int32_t>{1});
  c->SetActiveIndex("BYNAME");
  EXPECT_EQ(Walk(*c), std::vector<int32_t>{1});

  c->BeginBatch();
  for (int32_t id = 100; id < 110; ++id) ASSERT_EQ(Insert(*c, id, "gone", id), kCursorOk);
  // The ten inserts of the cancelled batch leave nothing behind in BYID.
  c->CancelBatch();
  c->SetActiveIndex("BYID");
  EXPECT_EQ(Walk(*c), std::vector<int32_t>{1});

  c->BeginBatch();
  for (int32_t id = 200; id < 203; ++id) ASSERT_EQ(Insert(*c, id, "kept", id), kCursorOk);
  // EndBatch keeps the three rows.
  c->EndBatch();
  // The cursor is closed and freed and the session disconnected before reading, so a fresh session
  // shows what outlived them.
  c->Close();
  c.reset();
  s->SetConnected(false);
  auto later = Connected();
  auto again = OpenTable(*later);
  again->SetActiveIndex("BYID");
  EXPECT_EQ(Walk(*again), (std::vector<int32_t>{1, 200, 201, 202}));
}

// ------------------------------------------------------- BLOB streams

TEST_F(CursorTest, AMegabyteBlobRoundTripsAndStreamsKeepTheirModes) {
  auto s = Connected();
  auto c = std::make_unique<TQELLocalCursor>(*s);
  c->TableName = "BLOBS";
  TQELFieldDefs fields;
  test::AddFields(fields, {{"ID", aftInteger}, {"DATA", aftBlob}});
  c->CreateTable(fields, TQELIndexDefs(), TQELConstraintDefs());
  c->Open();
  // 1 << 20 is 1048576 bytes.
  std::vector<uint8_t> data(1 << 20);
  // A fixed seed makes the noise, and so any failure, repeatable.
  std::mt19937 random(7);
  for (size_t i = 0; i < data.size(); ++i) {
    // Half noise, half runs, so that compression has work of both kinds.
    data[i] = i % 2048 < 1024 ? static_cast<uint8_t>(random()) : static_cast<uint8_t>(i / 4096);
  }
  c->InitRecord(c->RecordBuffer(), true);
  c->SetFieldValue(0, Int(1));
  TQELLocalBLOBStream& w = c->OpenBlobStream(1, bsmWrite);
  // Write returns the number of bytes written, so a short write fails this assertion.
  ASSERT_EQ(w.Write(data.data(), static_cast<int64_t>(data.size())),
            static_cast<int64_t>(data.size()));
  // A second stream on the field is refused while the write stream is open. Field 2 does not exist
  // in this two-field table and throws its own error.
  EXPECT_EQ(CaughtFrom([&] { c->OpenBlobStream(1, bsmReadWrite); }).NativeError(), 10534);
  EXPECT_EQ(CaughtFrom([&] { c->OpenBlobStream(2, bsmRead); }).NativeError(), 10533);
  // The stream is closed before Post so the data goes into the record.
  c->CloseBlobStream(1);
  ASSERT_EQ(c->Post(true), kCursorOk);
  // Closing and reopening makes the read come back from the stored table rather than from the
  // cursor's buffer.
  c->Close();

  c->Open();
  // After Open the cursor sits before the first record, so one step lands on the only row.
  ASSERT_EQ(c->GetRecord(gdNext), grFound);
  TQELLocalBLOBStream& r = c->OpenBlobStream(1, bsmRead);
  ASSERT_EQ(r.Size(), static_cast<int64_t>(data.size()));
  std::vector<uint8_t> back(data.size());
  ASSERT_EQ(r.Read(back.data(), static_cast<int64_t>(back.size())),
            static_cast<int64_t>(back.size()));
  EXPECT_TRUE(back == data);
  const uint8_t byte = 1;
  // A read-mode stream refuses both writing and resizing, each with its own code.
  EXPECT_EQ(CaughtFrom([&] { r.Write(&byte, 1); }).NativeError(), 10115);
  EXPECT_EQ(CaughtFrom([&] { r.SetSize(0); }).NativeError(), 10116);
  // A reader makes way for a writer on the same field.
  TQELLocalBLOBStream& rw = c->OpenBlobStream(1, bsmReadWrite);
  ASSERT_EQ(rw.Size(), static_cast<int64_t>(data.size()));
  // FreeBlobStreams releases the cursor's open streams, after which a write stream opens without
  // error.
  c->FreeBlobStreams(true);
  EXPECT_NO_THROW(c->OpenBlobStream(1, bsmWrite));
  // The write stream is never posted; Cancel drops the buffer.
  c->Cancel(false);
}

// ------------------------------------------------------- temporary and memory tables

TEST_F(CursorTest, TemporaryTablesRefuseEditAndDeleteAndGoWithTheirCursor) {
  // Connecting by the name "TEMP" rather than a file gives the database whose tables are created
  // in temporary mode below.
  auto s = Connected("TEMP");
  auto c = std::make_unique<TQELLocalCursor>(*s);
  c->TableName = "SCRATCH";
  // Without CreateIfMissing, opening a missing table throws.
  EXPECT_EQ(CaughtFrom([&] { c->Open(); }).NativeError(), 10028);
  c->CreateIfMissing = true;
  // The definitions go into CreateFieldDefs and CreateIndexDefs, which Open uses once
  // CreateIfMissing is set and the table is missing.
  Define(c->CreateFieldDefs, c->CreateIndexDefs);
  c->Open();
  // TemporaryCreated reports that Open made the table itself, in temporary mode.
  EXPECT_TRUE(c->TemporaryCreated);
  ASSERT_EQ(Insert(*c, 1, "a", 1), kCursorOk);
  // In temporary mode inserts are accepted, but edits and deletes return refusal statuses.
  EXPECT_EQ(c->Edit(), kCannotUpdateInTemporaryMode);
  EXPECT_EQ(c->Delete(), kCannotDeleteInTemporaryMode);
  // Closing the cursor removes the table it created.
  c->Close();
  EXPECT_FALSE(s->TableExists("SCRATCH"));

  // "MEMORY" tables are also created on open but are not temporary: edits work, and the table
  // outlives its cursor until DeleteTable.
  auto m = Connected("MEMORY");
  auto mc = std::make_unique<TQELLocalCursor>(*m);
  mc->TableName = "MEM";
  mc->CreateIfMissing = true;
  Define(mc->CreateFieldDefs, mc->CreateIndexDefs);
  mc->Open();
  EXPECT_FALSE(mc->TemporaryCreated);
  ASSERT_EQ(Insert(*mc, 1, "a", 1), kCursorOk);
  ASSERT_EQ(mc->Edit(), kCursorOk);
  mc->SetFieldValue(2, Int(42));
  ASSERT_EQ(mc->Post(false), kCursorOk);
  mc->Close();
  EXPECT_TRUE(m->TableExists("MEM"));
  // DeleteTable works through the closed cursor, by its TableName.
  mc->DeleteTable();
  EXPECT_FALSE(m->TableExists("MEM"));
}

// ------------------------------------------------------- table operations

TEST_F(CursorTest, TableOperationsAndTheirRefusals) {
  auto s = Connected();
  auto c = CreateAndOpen(*s);
  ASSERT_EQ(Insert(*c, 1, "a", 1), kCursorOk);
  // The new index clashes with the existing one by name, BYID, even though it covers QTY.
  TQELIndexDef dup;
  dup.SetName("BYID");
  dup.SetColumnCount(1);
  dup.Column(0).name = "QTY";
  EXPECT_EQ(CaughtFrom([&] { c->AddIndex(dup); }).NativeError(), 20022);
  EXPECT_EQ(CaughtFrom([&] { c->DeleteIndex("NOPE"); }).NativeError(), 20021);
  c->SetActiveIndex("BYNAME");
  // Deleting the active index leaves the cursor with no active index, shown by ActiveIndexID as
  // -1, and only BYID remains.
  c->DeleteIndex("BYNAME");
  EXPECT_EQ(c->ActiveIndexID(), -1);
  EXPECT_EQ(c->GetIndexDefs().Count(), 1);
  bool created = false;
  // The lists hold one entry per field. No index covers QTY alone, so one is created and created
  // is set to true; HasIndexFor then finds it.
  const std::string name = c->FindOrCreateIndex({"QTY"}, {""}, {""}, created);
  EXPECT_TRUE(created);
  EXPECT_TRUE(c->HasIndexFor({"QTY"}, {""}, {""}));

  // Names and aliases must pair up. A missing alias list, an empty name list and an unknown field
  // each throw.
  EXPECT_EQ(CaughtFrom([&] { c->SetProjection({"ID"}, {}); }).NativeError(), 10321);
  EXPECT_EQ(CaughtFrom([&] { c->SetProjection({}, {}); }).NativeError(), 10322);
  EXPECT_EQ(CaughtFrom([&] { c->SetProjection({"NOPE"}, {"X"}); }).NativeError(), 10323);
  // The fields are now QTY as AMOUNT and ID as KEY, in that order. Position 1 therefore reads ID,
  // and position 2 is out of range.
  c->SetProjection({"QTY", "ID"}, {"AMOUNT", "KEY"});
  c->First();
  ASSERT_EQ(c->GetRecord(gdNext), grFound);
  EXPECT_EQ(FieldInt(*c, 1), 1);
  EXPECT_EQ(CaughtFrom([&] { FieldInt(*c, 2); }).NativeError(), 10005);
  c->Close();

  auto other = std::make_unique<TQELLocalCursor>(*s);
  other->TableName = "NOPE";
  // Every operation on a table that does not exist throws, each with its own code.
  EXPECT_EQ(CaughtFrom([&] { other->Open(); }).NativeError(), 10028);
  EXPECT_EQ(CaughtFrom([&] { other->DeleteTable(); }).NativeError(), 20132);
  EXPECT_EQ(CaughtFrom([&] { other->EmptyTable(); }).NativeError(), 20133);
  EXPECT_EQ(CaughtFrom([&] { other->RenameTable("X"); }).NativeError(), 20134);
  c->TableName = "T";
  // A name differing only in case is refused, and so is the name of the existing table U.
  EXPECT_EQ(CaughtFrom([&] { c->RenameTable("t"); }).NativeError(), 20134);
  auto u = CreateAndOpen(*s, "U");
  u->Close();
  EXPECT_EQ(CaughtFrom([&] { c->RenameTable("U"); }).NativeError(), 20134);
  c->RenameTable("T2");
  EXPECT_TRUE(s->TableExists("T2"));
  c->EmptyTable();
  // The cursor opens after the rename and the empty, and finds no rows.
  c->Open();
  EXPECT_EQ(c->GetRecordCount(), 0);
}

// ------------------------------------------------------- shared databases

// Refuses every table lock or every record lock, counting the attempts.
class RefusingLocking : public TQELGrantAllLocking {
 public:
  explicit RefusingLocking(bool refuse_tables) : refuse_tables_(refuse_tables) {}
  // Open and read locks always succeed so the cursor can open and read. Other kinds are counted,
  // and refused only when refuse_tables_ is set.
  bool LockTable(const std::string&, int32_t, uint8_t kind) override {
    if (kind == tlkOpen || kind == tlkRead) return true;
    ++table_attempts;
    return !refuse_tables_;
  }
  // Record locks are the reverse of table locks: granted when tables are refused, and refused when
  // tables are granted. Each instance therefore fails at one level only.
  bool LockRecord(const std::string&, int32_t, const TQELRecordID&) override {
    ++record_attempts;
    return refuse_tables_;
  }
  // Only the counted kinds are tallied, so table_unlocks matches the table locks given back after
  // an edit or delete.
  bool UnlockTable(const std::string&, int32_t, uint8_t kind, bool) override {
    if (kind != tlkOpen && kind != tlkRead) ++table_unlocks;
    return true;
  }
  // The counters are atomic, so counts stay whole if more than one thread calls in.
  std::atomic<int32_t> table_attempts{0};
  std::atomic<int32_t> record_attempts{0};
  std::atomic<int32_t> table_unlocks{0};

 private:
  bool refuse_tables_;
};

TEST_F(CursorTest, RefusedLocksGiveTheirStatusesAfterTheirAttempts) {
  TQELCursorLockWaits waits;
  // Each wait's first number equals the attempt count asserted below: edit 3, record 4, post 5,
  // delete 6. The table attempts add up to 3, then 3 + 5 = 8, then 8 + 6 = 14.
  waits.edit_table = {3, 1, false};
  waits.record = {4, 1, false};
  waits.post_table = {5, 1, false};
  waits.delete_table = {6, 1, false};
  SetCursorLockWaits(waits);
  auto s = Connected();
  s->SetMultiUser(true);
  auto c = CreateAndOpen(*s);
  ASSERT_EQ(Insert(*c, 1, "a", 1), kCursorOk);

  RefusingLocking tables(true);
  // The locking object is held by pointer. It is reset to nullptr before the test ends because
  // tables and records, declared after c, are destroyed before c.
  c->TableData()->SetLocking(&tables);
  // Edit tries the table lock 3 times, then returns kTableLocked.
  EXPECT_EQ(c->Edit(), kTableLocked);
  EXPECT_EQ(tables.table_attempts, 3);
  // Post without a successful Edit still tries its own table lock, 5 more times.
  EXPECT_EQ(c->Post(false), kTableLocked);
  EXPECT_EQ(tables.table_attempts, 3 + 5);
  EXPECT_EQ(c->Delete(), kTableLocked);
  EXPECT_EQ(tables.table_attempts, 3 + 5 + 6);

  RefusingLocking records(false);
  c->TableData()->SetLocking(&records);
  // The table lock is granted, the record lock is tried 4 times and refused, and the table lock
  // already taken is released.
  EXPECT_EQ(c->Edit(), kRecordLocked);
  EXPECT_EQ(records.record_attempts, 4);
  EXPECT_EQ(records.table_unlocks, 1) << "the table lock taken for the edit is given back";
  // Delete follows the same path: its record lock is refused and its table lock released, so
  // unlocks reach 2.
  EXPECT_EQ(c->Delete(), kRecordLocked);
  EXPECT_EQ(records.table_unlocks, 2);
  c->TableData()->SetLocking(nullptr);
  // With no locking object, the edit goes through.
  EXPECT_EQ(c->Edit(), kCursorOk);
}

// The database lock is given up while a cursor sleeps between attempts: a
// second session can work on the database meanwhile.
TEST_F(CursorTest, ALockWaitSleepsWithoutTheDatabaseLock) {
  TQELCursorLockWaits waits;
  // Up to 200 attempts at the post's table lock give the post room to wait while the other thread
  // works.
  waits.post_table = {200, 5, false};
  SetCursorLockWaits(waits);
  auto a = Connected();
  a->SetMultiUser(true);
  auto ca = CreateAndOpen(*a);
  ASSERT_EQ(Insert(*ca, 1, "a", 1), kCursorOk);
  ASSERT_TRUE(Seek(*ca, 1));
  // The edit happens before the gate is installed, so only the post waits.
  ASSERT_EQ(ca->Edit(), kCursorOk);

  // Grants the post's table lock only once the other thread has inserted.
  struct Gate : TQELGrantAllLocking {
    std::atomic<bool> open{false};
    // Every lock is granted except the commit-kind table lock, which opens only after the other
    // thread's insert.
    bool LockTable(const std::string&, int32_t, uint8_t kind) override {
      return kind != tlkCommit || open.load();
    }
  } gate;
  ca->TableData()->SetLocking(&gate);
  auto b = Connected();
  // B uses its own session on the same file. Its insert needs the database while A is still
  // waiting in Post.
  std::thread other([&] {
    auto cb = OpenTable(*b);
    EXPECT_EQ(Insert(*cb, 2, "b", 2), kCursorOk);
    gate.open = true;
  });
  ca->SetFieldValue(2, Int(10));
  // Post succeeds only if B's insert can finish while A waits. If A kept the database lock through
  // its sleeps, B could not insert, the gate would stay shut, and the post would run out of
  // attempts.
  EXPECT_EQ(ca->Post(false), kCursorOk);
  other.join();
  ca->TableData()->SetLocking(nullptr);
  // Both rows are stored: A's edited row and B's insert.
  EXPECT_EQ(ca->GetRecordCount(), 2);
}

// ------------------------------------------------------- threads

TEST_F(CursorTest, FourThreadsWithASessionEachInsertIntoOneTable) {
  {
    // The table is created in its own block, so the session and cursor are gone before the threads
    // start, and each thread opens an existing table.
    auto s = Connected();
    CreateAndOpen(*s);
  }
  constexpr int32_t kThreads = 4;
  constexpr int32_t kRows = 10000;
  std::vector<std::thread> threads;
  std::atomic<int32_t> failures{0};
  for (int32_t t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop variable changes before the threads run.
    threads.emplace_back([&, t] {
      try {
        auto s = Connected();
        auto c = OpenTable(*s);
        for (int32_t i = 0; i < kRows; ++i) {
          // Interleaved IDs keep the threads' keys disjoint and together cover 0 to 39999 once
          // each. Thread 2, for example, writes 2, 6, 10, and i = 3 gives 3 * 4 + 2 = 14.
          const int32_t id = i * kThreads + t;
          // Names repeat every 97 IDs, so BYNAME receives many equal keys from different threads.
          if (Insert(*c, id, "row" + std::to_string(id % 97), id) != kCursorOk) ++failures;
        }
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
        ++failures;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures, 0);

  auto s = Connected();
  auto c = OpenTable(*s);
  // 4 * 10000 = 40000 rows.
  EXPECT_EQ(c->GetRecordCount(), kThreads * kRows);
  c->SetActiveIndex("BYID");
  const std::vector<int32_t> ids = Walk(*c);
  ASSERT_EQ(ids.size(), static_cast<size_t>(kThreads * kRows));
  // Through BYID the IDs must come out as exactly 0, 1, 2 and onward, with no gap or repeat.
  for (int32_t i = 0; i < kThreads * kRows; ++i) ASSERT_EQ(ids[i], i);
  // The cursor is closed before the checker reads the file.
  c->Close();
  // The checker needs the disk form of the database; dynamic_cast yields nullptr if the session's
  // database is of another kind.
  auto* disk = dynamic_cast<TQELDiskDatabaseData*>(s->DatabaseData());
  ASSERT_NE(disk, nullptr);
  TQELDatabaseChecker checker(*disk, s->Context());
  // Check returns a list of the problems found, so an empty list is the passing result.
  EXPECT_EQ(checker.Check(), std::vector<std::string>{});
}

}  // namespace
}  // namespace qel
