/*
 * Exercises TDataSet through TestMemoryDataSet, a storage subclass holding rows in memory, with a
 * fixture that defines ID, Name and Amount and fills rows through the dataset's own Append/Post
 * path. RecordingLink attaches through a TDataSource and logs what the links hear and where the
 * window's active record is. The tests cover opening and default or persistent fields, navigation,
 * the buffer window sized by the largest link, editing with its events and error handlers,
 * bookmarks, filters, Find, Locate and Lookup, calculated and lookup fields, data-source
 * notifications, master/detail links and deferred opening while loading. The last test fixes one
 * event order for opening, navigating and editing.
 */
#include "platform/data/dataset.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/data/abort.h"
#include "platform/data/data_link.h"
#include "platform/data/data_source.h"
#include "platform/data/field.h"
#include "platform/data/numeric_fields.h"
#include "platform/data/string_fields.h"
#include "platform/data/test_memory_dataset.h"

namespace platform {
namespace {

using testing::TestMemoryDataSet;

// A link that records what it hears and where the active record is.
class RecordingLink : public TDataLink {
 public:
  // DataSetChanged, DataSetScrolled and RecordChanged each append an entry, so tests read
  // log.back() for the latest notification.
  std::vector<std::string> log;
  int active_changes = 0;
  int editing_changes = 0;
  int updates = 0;

 protected:
  void ActiveChanged() override { ++active_changes; }
  void EditingChanged() override { ++editing_changes; }
  void DataSetChanged() override { log.push_back("changed"); }
  // Moving forward past the window logs negative distances ("scrolled -1") as the records shift
  // toward the top of the window.
  void DataSetScrolled(int distance) override {
    log.push_back("scrolled " + std::to_string(distance));
  }
  void RecordChanged(TField* field) override {
    // "record" alone means the whole record changed; "record <name>" means a single field did.
    log.push_back(field != nullptr ? "record " + field->FieldName() : "record");
  }
  void UpdateData() override { ++updates; }
};

class DataSetTest : public ::testing::Test {
 protected:
  // These three definitions give default fields ID (field number 1), Name (2, size 20) and Amount
  // (3); no rows exist until a test adds them.
  void SetUp() override {
    ds_.SetName("People");
    ds_.FieldDefs().Add("ID", ftInteger);
    ds_.FieldDefs().Add("Name", ftString, 20);
    ds_.FieldDefs().Add("Amount", ftFloat);
  }

  // Opens the dataset with rows ID 1..count, Name "N<i>", Amount i * 1.5.
  void OpenWith(int count) {
    // Rows are added through Append/Post, so the dataset's own editing path stores them. Example:
    // OpenWith(3) stores (1, "N1", 1.5), (2, "N2", 3.0) and (3, "N3", 4.5), and First leaves ID 1
    // active.
    ds_.Open();
    for (int i = 1; i <= count; ++i) {
      ds_.Append();
      ds_.FieldByName("ID")->SetAsInteger(i);
      ds_.FieldByName("Name")->SetAsString("N" + std::to_string(i));
      ds_.FieldByName("Amount")->SetAsFloat(i * 1.5);
      ds_.Post();
    }
    ds_.First();
  }

  int Id() const { return ds_.FieldByName("ID")->AsInteger(); }

  // IDs from the current record to the end.
  std::vector<int> IdsToEnd() {
    std::vector<int> ids;
    // Next on the last record sets Eof without moving, so the loop stops after the last ID is
    // pushed.
    while (!ds_.Eof()) {
      ids.push_back(Id());
      ds_.Next();
    }
    return ids;
  }

  TestMemoryDataSet ds_;
};

TEST_F(DataSetTest, ClosedDatasetHasNoRecordsAndRefusesNavigation) {
  EXPECT_FALSE(ds_.Active());
  EXPECT_EQ(ds_.State(), dsInactive);
  // The test dataset reports 0 here rather than the base's -1 for an unknown count.
  EXPECT_EQ(ds_.RecordCount(), 0);
  try {
    ds_.First();
    FAIL() << "First on a closed dataset must fail";
  } catch (const EDatabaseError& e) {
    // Database errors read "<dataset name>: <message>".
    EXPECT_EQ(e.Message(), "People: Cannot perform this operation on a closed dataset");
  }
}

TEST_F(DataSetTest, EmptyDatasetIsBofAndEof) {
  ds_.Open();
  EXPECT_EQ(ds_.State(), dsBrowse);
  EXPECT_TRUE(ds_.Bof());
  EXPECT_TRUE(ds_.Eof());
  EXPECT_TRUE(ds_.IsEmpty());
  EXPECT_EQ(ds_.RecordCount(), 0);
  EXPECT_TRUE(ds_.FieldByName("ID")->IsNull());
  // With no records MoveBy moves nowhere and reports 0, not the 3 that was asked for.
  EXPECT_EQ(ds_.MoveBy(3), 0);
}

TEST_F(DataSetTest, OpeningCreatesDefaultFieldsFromDefinitionsAndClosingRemovesThem) {
  ds_.Open();
  ASSERT_EQ(ds_.FieldCount(), 3);
  EXPECT_EQ(ds_.Fields()[1]->FieldName(), "Name");
  // Field numbers are 1-based: the second definition is field 2.
  EXPECT_EQ(ds_.Fields()[1]->FieldNo(), 2);
  EXPECT_EQ(ds_.Fields()[1]->Size(), 20);
  EXPECT_EQ(ds_.Fields()[2]->DataType(), ftFloat);
  EXPECT_TRUE(ds_.DefaultFields());
  ds_.Close();
  // Default fields are owned by the dataset and destroyed on close.
  EXPECT_EQ(ds_.FieldCount(), 0);
}

TEST_F(DataSetTest, PersistentFieldsStayAfterCloseAndUnknownNamesFailAtOpen) {
  // A persistent field with no owner: DestroyFields deletes only fields the dataset owns, so this
  // one survives Close.
  TIntegerField id(nullptr);
  id.SetFieldName("ID");
  id.SetDataSet(&ds_);
  ds_.Open();
  EXPECT_FALSE(ds_.DefaultFields());
  // When a persistent field exists, no default fields are created, so Name and Amount get no field
  // objects.
  EXPECT_EQ(ds_.FieldCount(), 1);
  EXPECT_EQ(id.FieldNo(), 1);
  ds_.Close();
  EXPECT_EQ(ds_.FieldCount(), 1);

  TStringField missing(nullptr);
  missing.SetFieldName("Nope");
  missing.SetDataSet(&ds_);
  // BindFields finds no definition named "Nope", so Open raises and the dataset stays inactive.
  EXPECT_THROW(ds_.Open(), EDatabaseError);
  EXPECT_FALSE(ds_.Active());
}

TEST_F(DataSetTest, NavigatesForwardAndBackward) {
  OpenWith(4);
  // After First, Bof stays true while ID 1 is active; only moving off it clears Bof.
  EXPECT_TRUE(ds_.Bof());
  EXPECT_EQ(Id(), 1);
  EXPECT_EQ(ds_.RecNo(), 1);
  EXPECT_EQ(ds_.RecordCount(), 4);
  ds_.Next();
  EXPECT_FALSE(ds_.Bof());
  EXPECT_EQ(Id(), 2);
  ds_.Last();
  EXPECT_TRUE(ds_.Eof());
  EXPECT_EQ(Id(), 4);
  EXPECT_EQ(ds_.RecNo(), 4);
  // Next at the end keeps the last record and leaves Eof set.
  ds_.Next();  // stays on the last record
  EXPECT_EQ(Id(), 4);
  ds_.Prior();
  EXPECT_FALSE(ds_.Eof());
  EXPECT_EQ(Id(), 3);
  ds_.First();
  // Prior on the first record sets Bof again without moving.
  ds_.Prior();
  EXPECT_TRUE(ds_.Bof());
  EXPECT_EQ(Id(), 1);
}

TEST_F(DataSetTest, MoveByReportsHowFarItMoved) {
  OpenWith(10);
  struct Case {
    int distance;
    int moved;
    int id_after;
  };
  // Traced from ID 1: +3 reaches 4; +4 reaches 8; +5 finds only 2 records left and stops on 10; -4
  // reaches 6; -9 finds only 5 before it and stops on 1; 0 stays on 1.
  const Case cases[] = {{3, 3, 4}, {4, 4, 8}, {5, 2, 10}, {-4, -4, 6}, {-9, -5, 1}, {0, 0, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(ds_.MoveBy(c.distance), c.moved) << c.distance;
    EXPECT_EQ(Id(), c.id_after) << c.distance;
  }
}

TEST_F(DataSetTest, RecNoMovesToThatRecord) {
  OpenWith(6);
  // Moving by record number relies on the subclass's SetRecNoValue; the base ignores the value.
  ds_.SetRecNo(5);
  EXPECT_EQ(Id(), 5);
  EXPECT_EQ(ds_.RecNo(), 5);
  EXPECT_EQ(IdsToEnd(), (std::vector<int>{5, 6}));
}

TEST_F(DataSetTest, WindowOfFiveBuffersFollowsTheLink) {
  OpenWith(12);
  TDataSource source;
  source.SetDataSet(&ds_);
  RecordingLink link;
  // The link's buffer count is set before it attaches; the dataset sizes its window to its largest
  // link.
  link.SetBufferCount(5);
  link.SetDataSource(&source);
  EXPECT_TRUE(link.Active());
  EXPECT_EQ(ds_.BufferCount(), 5);
  // With 12 rows and the active record at the top, the window holds IDs 1..5 with the active
  // record at index 0.
  EXPECT_EQ(link.RecordCount(), 5);
  EXPECT_EQ(link.ActiveRecord(), 0);

  // Moving inside the window only moves the active record.
  ds_.MoveBy(4);
  // MoveBy(4) stays inside the window, so only the active index moves, from 0 to 4, and nothing
  // scrolls.
  EXPECT_EQ(link.ActiveRecord(), 4);
  EXPECT_EQ(Id(), 5);
  // Past the window the records scroll and the active record stays last.
  ds_.Next();
  // Next from index 4 fetches ID 6 and drops ID 1, so the window becomes 2..6 with the active
  // record still last; the records moved up one place, so the link hears -1.
  EXPECT_EQ(Id(), 6);
  EXPECT_EQ(link.ActiveRecord(), 4);
  EXPECT_EQ(link.log.back(), "scrolled -1");
  // MoveBy(3) from ID 6 scrolls three records in one step, giving window 6..9 plus the records
  // above, and "scrolled -3".
  ds_.MoveBy(3);
  EXPECT_EQ(Id(), 9);
  EXPECT_EQ(link.ActiveRecord(), 4);
  EXPECT_EQ(link.log.back(), "scrolled -3");

  // Each buffer of the link holds the records around the active one.
  std::vector<int> window;
  // Setting the link's active record also moves the dataset's active record, so Id() reads each
  // buffer in turn; index 4 is restored afterwards.
  for (int i = 0; i < link.RecordCount(); ++i) {
    link.SetActiveRecord(i);
    window.push_back(Id());
  }
  link.SetActiveRecord(4);
  EXPECT_EQ(window, (std::vector<int>{5, 6, 7, 8, 9}));

  // Backwards the active record walks to the top of the window, then the
  // records scroll the other way.
  ds_.MoveBy(-4);
  // MoveBy(-4) from index 4 walks to index 0 inside the window (ID 5), with no scroll.
  EXPECT_EQ(Id(), 5);
  EXPECT_EQ(link.ActiveRecord(), 0);
  // Prior at the top fetches ID 4 into the top and shifts the rest down, so the link hears +1.
  ds_.Prior();
  EXPECT_EQ(Id(), 4);
  EXPECT_EQ(link.ActiveRecord(), 0);
  EXPECT_EQ(link.log.back(), "scrolled 1");

  // Last rebuilds the window from the end (IDs 8..12, active record at index 4), which links hear
  // as a whole-dataset change rather than a scroll.
  ds_.Last();
  EXPECT_EQ(link.ActiveRecord(), 4);
  EXPECT_EQ(link.RecordCount(), 5);
  EXPECT_EQ(link.log.back(), "changed");
}

TEST_F(DataSetTest, WindowShrinksWhenTheLargestLinkGoesAndKeepsTheActiveRecord) {
  OpenWith(12);
  TDataSource source;
  source.SetDataSet(&ds_);
  // Held by unique_ptr so the larger link can be destroyed in the middle of the test.
  auto big = std::make_unique<RecordingLink>();
  big->SetBufferCount(5);
  big->SetDataSource(&source);
  RecordingLink small;
  small.SetBufferCount(2);
  small.SetDataSource(&source);
  // The five-record window puts ID 4 at index 3; the two-record link sees it as its second record.
  ds_.MoveBy(3);  // ID 4, window 1..5
  EXPECT_EQ(small.ActiveRecord(), 1);
  EXPECT_EQ(small.RecordCount(), 2);

  // Destroying the larger link shrinks the window to 2. The test requires only that ID 4 stays
  // active somewhere in 0..1, not a particular index.
  big.reset();
  EXPECT_EQ(ds_.BufferCount(), 2);
  EXPECT_EQ(Id(), 4);
  EXPECT_LE(small.ActiveRecord(), 1);
  EXPECT_GE(small.ActiveRecord(), 0);
  ds_.Next();
  EXPECT_EQ(Id(), 5);
  // Navigation after the shrink still reaches every later record in order.
  EXPECT_EQ(IdsToEnd(), (std::vector<int>{5, 6, 7, 8, 9, 10, 11, 12}));
}

TEST_F(DataSetTest, LinkGrowingTheWindowFetchesRecordsAroundTheActiveOne) {
  OpenWith(8);
  // Before any link attaches, the window holds one record, here ID 8.
  ds_.Last();
  TDataSource source;
  source.SetDataSet(&ds_);
  RecordingLink link;
  link.SetBufferCount(4);
  // Growing the window to 4 fetches IDs 5..7 above the active record, so ID 8 stays active at
  // index 3.
  link.SetDataSource(&source);
  EXPECT_EQ(Id(), 8);
  EXPECT_EQ(link.RecordCount(), 4);
  EXPECT_EQ(link.ActiveRecord(), 3);
  link.SetActiveRecord(0);
  EXPECT_EQ(Id(), 5);
  link.SetActiveRecord(3);
}

TEST_F(DataSetTest, EditPostWritesTheRecordWithEventsInOrder) {
  OpenWith(3);
  std::vector<std::string> log;
  ds_.BeforeEdit = [&](TDataSet&) { log.push_back("BeforeEdit"); };
  // The state prints as its number; dsEdit prints as 2.
  ds_.AfterEdit = [&](TDataSet& d) { log.push_back("AfterEdit " + std::to_string(d.State())); };
  ds_.BeforePost = [&](TDataSet&) { log.push_back("BeforePost"); };
  ds_.AfterPost = [&](TDataSet&) { log.push_back("AfterPost"); };
  ds_.Next();
  ds_.Edit();
  EXPECT_EQ(ds_.State(), dsEdit);
  // Entering edit mode does not set Modified; only the field write does.
  EXPECT_FALSE(ds_.Modified());
  ds_.FieldByName("Name")->SetAsString("Changed");
  EXPECT_TRUE(ds_.Modified());
  ds_.Post();
  EXPECT_EQ(ds_.State(), dsBrowse);
  // Edit and Post fire only their own events, with no scroll events.
  EXPECT_EQ(log,
            (std::vector<std::string>{"BeforeEdit", "AfterEdit 2", "BeforePost", "AfterPost"}));
  EXPECT_EQ(Id(), 2);
  EXPECT_EQ(ds_.FieldByName("Name")->AsString(), "Changed");
  // Reading the row again from the start shows the change was stored, not just kept in the buffer.
  ds_.First();
  ds_.Next();
  EXPECT_EQ(ds_.FieldByName("Name")->AsString(), "Changed");
}

TEST_F(DataSetTest, CancelDiscardsTheEdit) {
  OpenWith(2);
  ds_.Edit();
  ds_.FieldByName("Name")->SetAsString("Gone");
  // Cancel reads the stored record back over the buffer, so "Gone" is discarded.
  ds_.Cancel();
  EXPECT_EQ(ds_.State(), dsBrowse);
  EXPECT_EQ(ds_.FieldByName("Name")->AsString(), "N1");
}

TEST_F(DataSetTest, InsertPutsTheRecordBeforeTheCurrentOne) {
  OpenWith(3);
  ds_.Next();  // ID 2
  std::vector<std::string> log;
  ds_.BeforeInsert = [&](TDataSet&) { log.push_back("BeforeInsert"); };
  ds_.OnNewRecord = [&](TDataSet& d) {
    log.push_back("OnNewRecord");
    d.FieldByName("Amount")->SetAsFloat(99);
  };
  ds_.AfterInsert = [&](TDataSet&) { log.push_back("AfterInsert"); };
  ds_.BeforeScroll = [&](TDataSet&) { log.push_back("BeforeScroll"); };
  ds_.AfterScroll = [&](TDataSet&) { log.push_back("AfterScroll"); };
  ds_.Insert();
  EXPECT_EQ(ds_.State(), dsInsert);
  // A record that has not been posted has no record number yet (-1).
  EXPECT_EQ(ds_.RecNo(), -1);
  // Defaults from OnNewRecord do not make the record modified.
  EXPECT_FALSE(ds_.Modified());
  // Amount comes from OnNewRecord; ID was not touched, so it is still null.
  EXPECT_DOUBLE_EQ(ds_.FieldByName("Amount")->AsFloat(), 99);
  EXPECT_TRUE(ds_.FieldByName("ID")->IsNull());
  ds_.FieldByName("ID")->SetAsInteger(15);
  // The new record goes in front of ID 2, giving 1, 15, 2, 3, and stays active after Post.
  ds_.Post();
  // A new record is not a move: no scroll events.
  EXPECT_EQ(log, (std::vector<std::string>{"BeforeInsert", "OnNewRecord", "AfterInsert"}));
  EXPECT_EQ(Id(), 15);
  EXPECT_EQ(ds_.RecordCount(), 4);
  ds_.First();
  EXPECT_EQ(IdsToEnd(), (std::vector<int>{1, 15, 2, 3}));
}

TEST_F(DataSetTest, InsertIntoEmptyAndAppendAddAtTheEnds) {
  ds_.Open();
  // Insert into an empty dataset, then Append after it, stores 7, 8.
  ds_.Insert();
  ds_.FieldByName("ID")->SetAsInteger(7);
  ds_.Post();
  ds_.Append();
  ds_.FieldByName("ID")->SetAsInteger(8);
  ds_.Post();
  EXPECT_EQ(Id(), 8);
  ds_.First();
  EXPECT_EQ(IdsToEnd(), (std::vector<int>{7, 8}));
}

TEST_F(DataSetTest, CancelledInsertReturnsToTheFormerRecord) {
  OpenWith(3);
  ds_.Next();
  ds_.Insert();
  ds_.FieldByName("ID")->SetAsInteger(42);
  // Cancelling an insert goes back to the record that was active (ID 2) and stores nothing.
  ds_.Cancel();
  EXPECT_EQ(ds_.State(), dsBrowse);
  EXPECT_EQ(Id(), 2);
  EXPECT_EQ(ds_.RecordCount(), 3);
  ds_.Last();
  ds_.Append();
  // A cancelled append returns to the last record.
  ds_.Cancel();
  EXPECT_EQ(Id(), 3);
}

TEST_F(DataSetTest, DeleteRemovesTheRecordAndMovesToTheNextOrLast) {
  OpenWith(3);
  std::vector<std::string> log;
  ds_.BeforeDelete = [&](TDataSet&) { log.push_back("BeforeDelete"); };
  ds_.AfterDelete = [&](TDataSet&) { log.push_back("AfterDelete"); };
  ds_.Next();
  // Deleting ID 2 of 1, 2, 3 moves to the next record (3); deleting the last record then moves to
  // the new last one (1).
  ds_.Delete();
  EXPECT_EQ(log, (std::vector<std::string>{"BeforeDelete", "AfterDelete"}));
  EXPECT_EQ(Id(), 3);
  ds_.Delete();
  EXPECT_EQ(Id(), 1);
  ds_.Delete();
  EXPECT_TRUE(ds_.IsEmpty());
  try {
    ds_.Delete();
    FAIL() << "deleting from an empty dataset must fail";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "People: Cannot perform this operation on an empty dataset");
  }
}

TEST_F(DataSetTest, DeleteWhileInsertingCancelsTheInsert) {
  OpenWith(2);
  ds_.Insert();
  // Delete during an insert only drops the unposted record; the two stored rows stay.
  ds_.Delete();
  EXPECT_EQ(ds_.State(), dsBrowse);
  EXPECT_EQ(ds_.StoredRowCount(), 2);
}

TEST_F(DataSetTest, EditOnEmptyDatasetInserts) {
  ds_.Open();
  // Edit on an empty dataset starts an insert instead.
  ds_.Edit();
  EXPECT_EQ(ds_.State(), dsInsert);
}

TEST_F(DataSetTest, WritingAFieldOutsideEditModeFails) {
  OpenWith(1);
  // CheckFieldWrite refuses the write in browse state and the value is unchanged; Post in browse
  // state raises too.
  EXPECT_THROW(ds_.FieldByName("ID")->SetAsInteger(5), EDatabaseError);
  EXPECT_EQ(Id(), 1);
  EXPECT_THROW(ds_.Post(), EDatabaseError);
}

TEST_F(DataSetTest, CheckBrowseModePostsModifiedAndCancelsUntouchedEdits) {
  OpenWith(2);
  ds_.Edit();
  ds_.FieldByName("Name")->SetAsString("Kept");
  ds_.Next();  // navigation finishes the edit through CheckBrowseMode
  EXPECT_EQ(ds_.State(), dsBrowse);
  ds_.First();
  EXPECT_EQ(ds_.FieldByName("Name")->AsString(), "Kept");

  int posts = 0;
  ds_.BeforePost = [&](TDataSet&) { ++posts; };
  // An insert that was never modified is cancelled by CheckBrowseMode: BeforePost does not run and
  // no row is stored.
  ds_.Insert();
  ds_.CheckBrowseMode();
  EXPECT_EQ(posts, 0);
  EXPECT_EQ(ds_.StoredRowCount(), 2);
}

TEST_F(DataSetTest, RequiredFieldMustHaveAValue) {
  // OpenWith(0) opens with no rows, so the default Name field exists and can be made required.
  OpenWith(0);
  ds_.FieldByName("Name")->SetRequired(true);
  ds_.Append();
  ds_.FieldByName("ID")->SetAsInteger(1);
  try {
    // The required-field message uses the field's display name with no dataset prefix. The dataset
    // stays in dsInsert, so the value can be supplied and posted again.
    ds_.Post();
    FAIL() << "posting without a required value must fail";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Field 'Name' must have a value");
  }
  EXPECT_EQ(ds_.State(), dsInsert);
  ds_.FieldByName("Name")->SetAsString("x");
  ds_.Post();
  EXPECT_EQ(ds_.StoredRowCount(), 1);
}

TEST_F(DataSetTest, PostErrorHandlerCanRetryAbortOrFail) {
  OpenWith(1);
  struct Case {
    TDataAction action;
    int failures;
    bool posted;
    bool aborted;
  };
  // daRetry with 2 failing posts calls the handler twice and the third try stores the row; daAbort
  // calls it once and ends in EAbort; daFail calls it once and lets the EDatabaseError through.
  // Both failing cases stay in dsEdit.
  const Case cases[] = {
      {daRetry, 2, true, false}, {daAbort, 1, false, true}, {daFail, 1, false, false}};
  for (const Case& c : cases) {
    int calls = 0;
    std::string seen;
    ds_.OnPostError = [&](TDataSet&, EDatabaseError& e, TDataAction& action) {
      ++calls;
      seen = e.Message();
      action = c.action;
    };
    // The number of upcoming posts the test dataset makes fail, each with "Record is locked".
    ds_.failing_posts = c.failures;
    ds_.Edit();
    ds_.FieldByName("Amount")->SetAsFloat(7);
    bool aborted = false;
    bool failed = false;
    try {
      ds_.Post();
    } catch (const EAbort&) {
      aborted = true;
    } catch (const EDatabaseError&) {
      failed = true;
    }
    EXPECT_EQ(calls, c.failures) << c.action;
    EXPECT_EQ(seen, "Record is locked");
    EXPECT_EQ(aborted, c.aborted) << c.action;
    EXPECT_EQ(failed, !c.posted && !c.aborted) << c.action;
    EXPECT_EQ(ds_.State(), c.posted ? dsBrowse : dsEdit) << c.action;
    // Cancelling after a failed case lets the next case's Edit start from browse.
    if (!c.posted) ds_.Cancel();
  }
}

TEST_F(DataSetTest, ReadOnlyDatasetRefusesEditing) {
  OpenWith(1);
  // With read_only set, CanModify is false; Edit and Insert raise and the state stays browse.
  ds_.read_only = true;
  EXPECT_FALSE(ds_.CanModify());
  try {
    ds_.Edit();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "People: Cannot modify a read-only dataset");
  }
  EXPECT_THROW(ds_.Insert(), EDatabaseError);
  EXPECT_EQ(ds_.State(), dsBrowse);
}

TEST_F(DataSetTest, BookmarksReturnToARecord) {
  OpenWith(6);
  // From ID 1, MoveBy(3) reaches ID 4.
  ds_.MoveBy(3);
  const TBookmark mark = ds_.GetBookmark();
  ASSERT_FALSE(mark.empty());
  ds_.First();
  EXPECT_TRUE(ds_.BookmarkValid(mark));
  ds_.GotoBookmark(mark);
  EXPECT_EQ(Id(), 4);
  const TBookmark first = [&] {
    ds_.First();
    return ds_.GetBookmark();
  }();
  // Bookmarks compare in cursor order: ID 1 comes before ID 4.
  EXPECT_EQ(ds_.CompareBookmarks(first, mark), -1);
  EXPECT_EQ(ds_.CompareBookmarks(mark, first), 1);
  EXPECT_EQ(ds_.CompareBookmarks(mark, mark), 0);
  ds_.GotoBookmark(mark);
  // After ID 4 is deleted its bookmark is no longer valid and going to it raises.
  ds_.Delete();
  EXPECT_FALSE(ds_.BookmarkValid(mark));
  EXPECT_THROW(ds_.GotoBookmark(mark), EDatabaseError);
}

TEST_F(DataSetTest, NoBookmarkWhileInserting) {
  OpenWith(2);
  ds_.Insert();
  // A record being inserted has no bookmark.
  EXPECT_TRUE(ds_.GetBookmark().empty());
}

TEST_F(DataSetTest, RefreshKeepsThePosition) {
  OpenWith(5);
  // From ID 1, MoveBy(2) reaches ID 3, which Refresh keeps active.
  ds_.MoveBy(2);
  int before = 0;
  int after = 0;
  ds_.BeforeRefresh = [&](TDataSet&) { ++before; };
  ds_.AfterRefresh = [&](TDataSet&) { ++after; };
  ds_.Refresh();
  EXPECT_EQ(Id(), 3);
  EXPECT_EQ(before, 1);
  EXPECT_EQ(after, 1);
}

TEST_F(DataSetTest, AfterScrollFiresOnOpenOnlyWhenNotEmpty) {
  int scrolls = 0;
  ds_.AfterScroll = [&](TDataSet&) { ++scrolls; };
  ds_.Open();
  // Opening an empty dataset fires no AfterScroll; once a row exists, reopening fires it exactly
  // once.
  EXPECT_EQ(scrolls, 0);
  ds_.Append();
  ds_.FieldByName("ID")->SetAsInteger(1);
  ds_.Post();
  ds_.Close();
  scrolls = 0;
  ds_.Open();
  EXPECT_EQ(scrolls, 1);
}

TEST_F(DataSetTest, FilterHandlerAndFilterTextSelectRecords) {
  OpenWith(6);
  ds_.SetOnFilterRecord(
      [](TDataSet& d, bool& accept) { accept = d.FieldByName("ID")->AsInteger() % 2 == 0; });
  // Moving to ID 3 first shows that switching the filter on moves to the first visible record.
  ds_.Next();
  ds_.Next();
  ds_.SetFiltered(true);
  EXPECT_EQ(Id(), 2) << "switching the filter on moves to the first record";
  EXPECT_EQ(ds_.RecordCount(), 3);
  EXPECT_EQ(IdsToEnd(), (std::vector<int>{2, 4, 6}));

  ds_.SetOnFilterRecord(nullptr);
  // With the handler removed, only the text filters; matching is case-sensitive until
  // foCaseInsensitive is set, so "n5" matches nothing at first.
  ds_.SetFilterText("Name=\"N5\"");
  EXPECT_EQ(Id(), 5);
  EXPECT_EQ(ds_.RecordCount(), 1);
  ds_.SetFilterText("Name=\"n5\"");
  EXPECT_TRUE(ds_.IsEmpty());
  ds_.SetFilterOptions(foCaseInsensitive);
  EXPECT_EQ(Id(), 5);

  // Switching off shows all six rows again and moves to ID 1.
  ds_.SetFiltered(false);
  EXPECT_EQ(ds_.RecordCount(), 6);
  EXPECT_EQ(Id(), 1);
}

TEST_F(DataSetTest, SettingFilteredAlwaysMovesToTheFirstRecordButInstallsOnlyOnChange) {
  OpenWith(4);
  ds_.Last();
  ds_.SetFiltered(true);  // empty filter, no handler: nothing filtered
  EXPECT_EQ(Id(), 1);
  // UpdateFilter runs only when a setting changes: the first SetFiltered(true) counts 1, repeating
  // it moves to the first record again without another call, and new filter text makes 2.
  EXPECT_EQ(ds_.update_filter_calls, 1);
  ds_.Last();
  ds_.SetFiltered(true);
  EXPECT_EQ(Id(), 1);
  EXPECT_EQ(ds_.update_filter_calls, 1);
  ds_.Last();
  ds_.SetFilterText("ID=3");
  EXPECT_EQ(Id(), 3);
  EXPECT_EQ(ds_.update_filter_calls, 2);
}

TEST_F(DataSetTest, ExceptionInFilterHandlerGoesToTheHandlerAndKeepsTheRecord) {
  OpenWith(3);
  int reported = 0;
  // Counts the exceptions passed on by InternalHandleException.
  SetDataSetExceptionHandler([&](std::exception_ptr) { ++reported; });
  ds_.SetOnFilterRecord([](TDataSet& d, bool& accept) {
    accept = false;
    // ID 2 throws after `accept` is already false.
    if (d.FieldByName("ID")->AsInteger() == 2) throw EDatabaseError("boom");
  });
  ds_.SetFiltered(true);
  // Reset before the checks so no later filter call reaches the lambda and its captured counter.
  SetDataSetExceptionHandler(nullptr);
  EXPECT_GE(reported, 1);
  EXPECT_EQ(ds_.RecordCount(), 0);
}

TEST_F(DataSetTest, FindMovesThroughFilterMatchesWithoutFiltering) {
  OpenWith(6);
  // Accepts multiples of 3: IDs 3 and 6.
  ds_.SetOnFilterRecord(
      [](TDataSet& d, bool& accept) { accept = d.FieldByName("ID")->AsInteger() % 3 == 0; });
  // Find uses the handler without Filtered being on, so every record stays visible.
  EXPECT_FALSE(ds_.Filtered());
  EXPECT_TRUE(ds_.FindFirst());
  EXPECT_EQ(Id(), 3);
  EXPECT_TRUE(ds_.Found());
  EXPECT_TRUE(ds_.FindNext());
  EXPECT_EQ(Id(), 6);
  // FindNext past the last match fails, clears Found and keeps ID 6 active.
  EXPECT_FALSE(ds_.FindNext());
  EXPECT_FALSE(ds_.Found());
  EXPECT_EQ(Id(), 6);
  EXPECT_TRUE(ds_.FindPrior());
  EXPECT_EQ(Id(), 3);
  EXPECT_TRUE(ds_.FindLast());
  EXPECT_EQ(Id(), 6);
  EXPECT_EQ(ds_.RecordCount(), 6) << "finding does not filter";
}

TEST_F(DataSetTest, LocateAndLookup) {
  OpenWith(5);
  struct Case {
    std::string name;
    TLocateOptions options;
    int found_id;  // 0: not found
  };
  // Each case starts from Last (ID 5). "N3" matches exactly; "n3" only case-insensitively; "N"
  // matches no whole value but, as a partial key, prefixes N1 first; "x" matches nothing, and a
  // failed Locate leaves ID 5 active.
  const Case cases[] = {{"N3", 0, 3}, {"n3", 0, 0},           {"n3", loCaseInsensitive, 3},
                        {"N", 0, 0},  {"N", loPartialKey, 1}, {"x", loPartialKey, 0}};
  for (const Case& c : cases) {
    ds_.Last();
    const bool found = ds_.Locate("Name", c.name, c.options);
    EXPECT_EQ(found, c.found_id != 0) << c.name;
    EXPECT_EQ(Id(), c.found_id != 0 ? c.found_id : 5) << c.name;
  }
  // Several key fields are named "A;B", with values in the same order.
  EXPECT_TRUE(ds_.Locate("ID;Name", std::vector<Variant>{int32_t{4}, std::string("N4")}, 0));
  EXPECT_EQ(Id(), 4);

  ds_.First();
  // Results come back in the order of the result fields: ID 4 gives "N4" and 4 * 1.5 = 6.0.
  std::vector<Variant> result = ds_.Lookup("ID", {int32_t{4}}, "Name;Amount");
  ASSERT_EQ(result.size(), 2u);
  EXPECT_EQ(std::get<std::string>(result[0]), "N4");
  EXPECT_DOUBLE_EQ(std::get<double>(result[1]), 6.0);
  EXPECT_EQ(Id(), 1) << "Lookup does not move";
  // A key with no match gives null results and the position does not change.
  result = ds_.Lookup("ID", {int32_t{40}}, "Name");
  EXPECT_TRUE(VarIsNull(result.at(0)));
}

TEST_F(DataSetTest, CalculatedFieldsAreComputedForEveryRecord) {
  // Persistent ID and Amount data fields plus a calculated Label; Name gets no field object.
  TIntegerField id(nullptr);
  id.SetFieldName("ID");
  id.SetDataSet(&ds_);
  TFloatField amount(nullptr);
  amount.SetFieldName("Amount");
  amount.SetDataSet(&ds_);
  TStringField label(nullptr);
  label.SetFieldName("Label");
  label.SetSize(30);
  label.SetFieldKind(fkCalculated);
  // As fkCalculated, Label takes a slot in the calc area, so CalcFieldsSize is above 0 after Open.
  label.SetDataSet(&ds_);
  int calcs = 0;
  ds_.OnCalcFields = [&](TDataSet& d) {
    ++calcs;
    EXPECT_EQ(d.State(), dsCalcFields);
    // A new record starts with a null ID, so the handler leaves Label unset for it.
    if (!d.FieldByName("ID")->IsNull()) {
      d.FieldByName("Label")->SetAsString("#" + d.FieldByName("ID")->AsString());
    }
  };
  ds_.Open();
  EXPECT_GT(ds_.CalcFieldsSize(), 0);
  for (int i = 1; i <= 3; ++i) {
    ds_.Append();
    id.SetAsInteger(i * 10);
    ds_.Post();
  }
  ds_.First();
  std::vector<std::string> labels;
  while (!ds_.Eof()) {
    labels.push_back(label.AsString());
    ds_.Next();
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"#10", "#20", "#30"}));
  EXPECT_GT(calcs, 0);

  // A field change while editing recomputes the calculated fields.
  ds_.First();
  ds_.Edit();
  // Writing ID in edit mode recomputes Label to "#11"; Cancel reads the stored record back and
  // Label returns to "#10".
  id.SetAsInteger(11);
  EXPECT_EQ(label.AsString(), "#11");
  ds_.Cancel();
  EXPECT_EQ(label.AsString(), "#10");
  ds_.Close();
}

TEST_F(DataSetTest, LookupFieldTakesTheValueFromTheLookupDataset) {
  TestMemoryDataSet cities;
  cities.FieldDefs().Add("Code", ftInteger);
  cities.FieldDefs().Add("City", ftString, 20);
  cities.Open();
  // The lookup dataset: code 1 is Oslo, code 2 is Lima.
  for (auto [code, city] : {std::pair{1, "Oslo"}, std::pair{2, "Lima"}}) {
    cities.Append();
    cities.FieldByName("Code")->SetAsInteger(code);
    cities.FieldByName("City")->SetAsString(city);
    cities.Post();
  }

  TIntegerField id(nullptr);
  id.SetFieldName("ID");
  id.SetDataSet(&ds_);
  TStringField city(nullptr);
  city.SetFieldName("CityName");
  city.SetFieldKind(fkLookup);
  city.SetLookupDataSet(&cities);
  city.SetKeyFields("ID");
  city.SetLookupKeyFields("Code");
  city.SetLookupResultField("City");
  city.SetDataSet(&ds_);
  ds_.Open();
  // Stored as 2, 1, 3: the first record shows Lima, the second Oslo, and 3 has no city, so its
  // lookup value is null.
  for (int i : {2, 1, 3}) {
    ds_.Append();
    id.SetAsInteger(i);
    ds_.Post();
  }
  ds_.First();
  EXPECT_EQ(city.AsString(), "Lima");
  // A lookup field cannot be written directly.
  EXPECT_FALSE(city.CanModify());
  ds_.Next();
  EXPECT_EQ(city.AsString(), "Oslo");
  ds_.Next();
  EXPECT_TRUE(city.IsNull());
  ds_.Close();
}

TEST_F(DataSetTest, LookupFieldWithoutLookupInformationFailsToOpen) {
  TStringField city(nullptr);
  city.SetFieldName("CityName");
  city.SetFieldKind(fkLookup);
  // A lookup field with no dataset or key fields is refused by BindFields, so the open fails.
  city.SetDataSet(&ds_);
  EXPECT_THROW(ds_.Open(), EDatabaseError);
  EXPECT_FALSE(ds_.Active());
}

TEST_F(DataSetTest, DataSourceReportsStateDataAndUpdateEvents) {
  TDataSource source;
  std::vector<std::string> log;
  source.OnStateChange = [&](TDataSource& s) {
    // States print as numbers: 0 inactive, 1 browse, 2 edit.
    log.push_back("state " + std::to_string(s.State()));
  };
  source.OnDataChange = [&](TDataSource&, TField* f) {
    log.push_back(f != nullptr ? "data " + f->FieldName() : "data");
  };
  source.OnUpdateData = [&](TDataSource&) { log.push_back("update"); };
  source.SetDataSet(&ds_);
  OpenWith(3);
  // Opening reports the state change first, then a whole-record data change.
  EXPECT_EQ(log.at(0), "state 1");
  EXPECT_EQ(log.at(1), "data") << "opening is a data change";

  log.clear();
  ds_.Next();
  EXPECT_EQ(log, (std::vector<std::string>{"data"}));

  log.clear();
  ds_.Edit();
  ds_.FieldByName("Name")->SetAsString("q");
  ds_.Post();
  // Edit gives "state 2" and "data"; the field write gives "data Name"; Post gives "update",
  // "state 1" and "data".
  EXPECT_EQ(
      log, (std::vector<std::string>{"state 2", "data", "data Name", "update", "state 1", "data"}));

  log.clear();
  // A disabled source reports dsInactive once and ignores navigation after that.
  source.SetEnabled(false);
  EXPECT_EQ(source.State(), dsInactive);
  ds_.Next();
  EXPECT_EQ(log, (std::vector<std::string>{"state 0"}));
}

TEST_F(DataSetTest, UpdateDataNotifiesLinksBeforePosting) {
  OpenWith(1);
  TDataSource source;
  source.SetDataSet(&ds_);
  RecordingLink link;
  link.SetDataSource(&source);
  // The link's Edit puts the dataset in dsEdit. Post asks the link for UpdateData once, and
  // editing changes twice, on and off.
  EXPECT_TRUE(link.Edit());
  EXPECT_EQ(ds_.State(), dsEdit);
  EXPECT_TRUE(link.Editing());
  ds_.Post();
  EXPECT_EQ(link.updates, 1);
  EXPECT_FALSE(link.Editing());
  EXPECT_EQ(link.editing_changes, 2);
}

TEST_F(DataSetTest, DisableControlsHoldsNotificationsUntilEnabled) {
  OpenWith(5);
  TDataSource source;
  source.SetDataSet(&ds_);
  RecordingLink link;
  link.SetDataSource(&source);
  int changes = 0;
  source.OnDataChange = [&](TDataSource&, TField*) { ++changes; };
  // Two disables need two enables; notifications are held until the count is back to zero, then
  // sent as one data change and one DataSetChanged rather than two scrolls.
  ds_.DisableControls();
  ds_.DisableControls();
  EXPECT_TRUE(ds_.ControlsDisabled());
  ds_.Next();
  ds_.Next();
  ds_.EnableControls();
  EXPECT_EQ(changes, 0);
  ds_.EnableControls();
  EXPECT_FALSE(ds_.ControlsDisabled());
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(link.log.back(), "changed");
}

TEST_F(DataSetTest, ClosingMakesLinksInactive) {
  OpenWith(1);
  TDataSource source;
  source.SetDataSet(&ds_);
  RecordingLink link;
  link.SetDataSource(&source);
  EXPECT_TRUE(link.Active());
  ds_.Close();
  EXPECT_FALSE(link.Active());
  // Two changes: once on attaching to the open dataset, once on Close.
  EXPECT_EQ(link.active_changes, 2);
}

TEST_F(DataSetTest, DetailFollowsTheMaster) {
  OpenWith(3);  // masters with ID 1..3
  TDataSource master_source;
  master_source.SetDataSet(&ds_);

  TestMemoryDataSet detail;
  detail.FieldDefs().Add("Owner", ftInteger);
  detail.FieldDefs().Add("Item", ftString, 10);
  detail.Open();
  for (auto [owner, item] :
       {std::pair{1, "a"}, std::pair{2, "b"}, std::pair{1, "c"}, std::pair{3, "d"}}) {
    detail.Append();
    detail.FieldByName("Owner")->SetAsInteger(owner);
    detail.FieldByName("Item")->SetAsString(item);
    detail.Post();
  }
  // Detail rows are limited to those whose Owner equals the master's ID; the master is on ID 1, so
  // "a" and "c" show.
  detail.SetMaster(&master_source, "ID", "Owner");
  auto items = [&] {
    std::string out;
    detail.First();
    while (!detail.Eof()) {
      out += detail.FieldByName("Item")->AsString();
      detail.Next();
    }
    return out;
  };
  EXPECT_EQ(items(), "ac");
  const int changes = detail.master_changes;
  // Moving the master to ID 2 is one master change and shows "b"; Last (ID 3) shows "d".
  ds_.Next();
  EXPECT_EQ(detail.master_changes, changes + 1);
  EXPECT_EQ(items(), "b");
  ds_.Last();
  EXPECT_EQ(items(), "d");

  // A change of a field that is not a master field is no master change.
  const int before_edit = detail.master_changes;
  ds_.Edit();
  ds_.FieldByName("Name")->SetAsString("other");
  EXPECT_EQ(detail.master_changes, before_edit + 1) << "entering edit is a record change";
  // Amount is not a master field, so writing it changes nothing; writing ID, the master field, is
  // a master change.
  ds_.FieldByName("Amount")->SetAsFloat(1);
  EXPECT_EQ(detail.master_changes, before_edit + 1);
  ds_.FieldByName("ID")->SetAsInteger(1);
  EXPECT_EQ(detail.master_changes, before_edit + 2);
  ds_.Cancel();

  // Closing the master lifts the restriction.
  ds_.Close();
  // With the master closed, all four rows show in stored order.
  EXPECT_EQ(items(), "abcd");
  detail.Close();
}

TEST_F(DataSetTest, CircularLinksAreRefused) {
  TDataSource own_source;
  own_source.SetDataSet(&ds_);
  TestMemoryDataSet detail;
  detail.SetName("Detail");
  TDataSource detail_source;
  detail_source.SetDataSet(&detail);
  // The detail's master is People's own source.
  detail.SetMaster(&own_source, "ID", "ID");
  EXPECT_TRUE(ds_.IsLinkedTo(&own_source));
  EXPECT_TRUE(detail.IsLinkedTo(&own_source) == false);
  // People -> Detail -> People would be a loop.
  try {
    // Making Detail the master of People would close the loop People -> Detail -> People, so it is
    // refused with People's name as prefix.
    ds_.SetMaster(&detail_source, "ID", "ID");
    FAIL() << "a circular master link must be refused";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "People: Circular datalinks are not allowed");
  }
}

TEST_F(DataSetTest, ActiveSetWhileLoadingOpensWhenLoadingEnds) {
  TComponent form;
  // Created with the form as owner, so the form's BeginLoading/EndLoading covers them.
  auto* table = new TestMemoryDataSet(&form);
  table->SetName("Table1");
  table->FieldDefs().Add("ID", ftInteger);
  auto* source = new TDataSource(&form);
  std::vector<std::string> log;
  table->AfterOpen = [&](TDataSet& d) { log.push_back("open " + d.Name()); };
  source->OnDataChange = [&](TDataSource&, TField*) { log.push_back("data"); };

  form.BeginLoading();
  EXPECT_TRUE(table->IsLoading());
  // Setting Active while loading is only remembered; Loaded opens the dataset when EndLoading
  // runs.
  table->SetActive(true);
  source->SetDataSet(table);
  EXPECT_FALSE(table->Active()) << "while reading, Active is only remembered";
  form.EndLoading();
  EXPECT_TRUE(table->Active());
  EXPECT_FALSE(table->IsLoading());
  // The source hears of the open after AfterOpen has run.
  EXPECT_EQ(log, (std::vector<std::string>{"open Table1", "data"}));
}

TEST_F(DataSetTest, FailureWhileLoadingPropagates) {
  TComponent form;
  auto* table = new TestMemoryDataSet(&form);
  table->SetName("Broken");
  // BeforeOpen raises, so the open that Loaded applies fails; EndLoading passes the error on and
  // still ends loading.
  table->BeforeOpen = [](TDataSet& d) { DatabaseError("Missing TableName property", d.Name()); };
  form.BeginLoading();
  table->SetActive(true);
  try {
    form.EndLoading();
    FAIL() << "the open failure must leave loading";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Broken: Missing TableName property");
  }
  EXPECT_FALSE(table->Active());
  EXPECT_FALSE(table->IsLoading());
}

TEST_F(DataSetTest, DestroyingTheDatasetDetachesSourcesAndPersistentFields) {
  TDataSource source;
  TIntegerField id(nullptr);
  {
    // Destroying the dataset at the end of this scope detaches both the source and the persistent
    // field.
    TestMemoryDataSet temp;
    temp.FieldDefs().Add("ID", ftInteger);
    id.SetFieldName("ID");
    id.SetDataSet(&temp);
    source.SetDataSet(&temp);
    temp.Open();
    EXPECT_EQ(source.State(), dsBrowse);
  }
  EXPECT_EQ(source.DataSet(), nullptr);
  EXPECT_EQ(source.State(), dsInactive);
  EXPECT_EQ(id.DataSet(), nullptr);
}

// One event order for every dataset: opening a non-empty dataset fires
// before-open, after-open, after-scroll, data-change; navigation, Delete and
// Cancel of an insert fire the scroll events; Insert, Append, Edit and Post
// never do; Post tells the controls to write their edits before BeforePost.
TEST_F(DataSetTest, OneEventOrderForOpeningNavigatingAndEditing) {
  // Filling and then closing means the Open step opens a non-empty dataset, which is what produces
  // after-scroll.
  OpenWith(5);
  ds_.Close();
  TDataSource source;
  source.SetDataSet(&ds_);
  std::vector<std::string> log;
  auto note = [&log](const char* what) {
    return [&log, what](TDataSet&) { log.push_back(what); };
  };
  ds_.BeforeOpen = note("before-open");
  ds_.AfterOpen = note("after-open");
  ds_.BeforeScroll = note("before-scroll");
  ds_.AfterScroll = note("after-scroll");
  ds_.BeforeInsert = note("before-insert");
  ds_.AfterInsert = note("after-insert");
  ds_.BeforeEdit = note("before-edit");
  ds_.AfterEdit = note("after-edit");
  ds_.BeforePost = note("before-post");
  ds_.AfterPost = note("after-post");
  ds_.BeforeCancel = note("before-cancel");
  ds_.AfterCancel = note("after-cancel");
  ds_.BeforeDelete = note("before-delete");
  ds_.AfterDelete = note("after-delete");
  // Logs only whole-record data changes (field nullptr) and ignores single-field changes.
  source.OnDataChange = [&log](TDataSource&, TField* field) {
    if (field == nullptr) log.push_back("data-change");
  };
  source.OnUpdateData = [&log](TDataSource&) { log.push_back("update-data"); };
  struct Step {
    const char* name;
    std::function<void()> action;
    std::vector<std::string> expected;
  };
  const std::vector<Step> steps = {
      {"open", [&] { ds_.Open(); }, {"before-open", "after-open", "after-scroll", "data-change"}},
      {"next", [&] { ds_.Next(); }, {"before-scroll", "data-change", "after-scroll"}},
      {"edit", [&] { ds_.Edit(); }, {"before-edit", "data-change", "after-edit"}},
      {"post", [&] { ds_.Post(); }, {"update-data", "before-post", "data-change", "after-post"}},
      {"insert", [&] { ds_.Insert(); }, {"before-insert", "data-change", "after-insert"}},
      {"cancel insert",
       [&] { ds_.Cancel(); },
       {"before-cancel", "before-scroll", "data-change", "after-cancel", "after-scroll"}},
      {"append", [&] { ds_.Append(); }, {"before-insert", "data-change", "after-insert"}},
      {"post append",
       [&] {
         ds_.FieldByName("ID")->SetAsInteger(6);
         // The ID write comes before the log is cleared, so only Post's own events are compared;
         // the loop's clear runs before the write.
         log.clear();
         ds_.Post();
       },
       {"update-data", "before-post", "data-change", "after-post"}},
      {"delete",
       [&] { ds_.Delete(); },
       {"before-delete", "before-scroll", "data-change", "after-delete", "after-scroll"}},
  };
  for (const Step& step : steps) {
    log.clear();
    step.action();
    EXPECT_EQ(log, step.expected) << step.name;
  }
  // Five rows after open, one appended (6) and one deleted gives 5 again; the cancelled insert
  // stored nothing.
  EXPECT_EQ(ds_.RecordCount(), 5);
}


}  // namespace
}  // namespace platform
