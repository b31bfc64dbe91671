// Page indexes: adding to and subtracting from pages, finding a page with
// room in the first and last leaf only, numbering records in page order, the
// total check, walks, and the codes of an index without a tree.
#include "engine/index/tables/btree_page_index.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/storage/pages/memory_page_manager.h"
#include "testing/engine/page_store_backend.h"
#include "testing/engine/storage_test_util.h"

namespace qel {
namespace {

using testing_util::CaughtFrom;

// Drives the page indexes through their public calls on in-memory and disk page managers. The
// fixture creates a record-page index allowing five records per page; Fill enters pages 100, 110,
// … with given counts; and Pages lists the entries by walking FirstPage and then NextPage until it
// returns false. Tests check counts through Locate and ValueAtPath, check error codes through the
// NativeError of the exception CaughtFrom returns, and compare positions computed both ways.
constexpr int32_t kSession = 1;

class RecordPageIndexTest : public testing::Test {
 protected:
  // The tree is created up front, since every add or subtract needs a root; without one AddToPage
  // raises 20118.
  RecordPageIndexTest() : index_(manager_) {
    index_.RecordsPerPage = 5;
    index_.CreateIndex(kSession);
  }

  // Pages 100, 110, … with the given record counts.
  void Fill(const std::vector<int32_t>& counts) {
    for (size_t i = 0; i < counts.size(); ++i) {
      index_.AddToPage(kSession, counts[i], 100 + static_cast<int32_t>(i) * 10);
    }
  }

  std::vector<int32_t> Pages() {
    std::vector<int32_t> pages;
    int32_t page = 0;
    // The same variable serves as the page to step from and as the result. NextPage leaves it
    // unchanged when it returns false at the end.
    for (bool more = index_.FirstPage(kSession, page); more;
         more = index_.NextPage(kSession, page, page)) {
      pages.push_back(page);
    }
    return pages;
  }

  TQELMemoryPageManager manager_;
  TQELBTreeRecordPageIndex index_;
};

TEST_F(RecordPageIndexTest, AddingBeyondRecordsPerPageIsRefused) {
  index_.AddToPage(kSession, 1, 42);
  for (int i = 0; i < 3; ++i) index_.AddToPage(kSession, 1, 42);
  // Five single adds reach RecordsPerPage (5). HasRoom requires a count below 5, so the sixth is
  // refused and no page is offered.
  index_.AddToPage(kSession, 1, 42);
  TQELKeyPath path;
  ASSERT_TRUE(index_.Locate(kSession, 42, path));
  EXPECT_EQ(index_.ValueAtPath(kSession, path), 5);
  EXPECT_EQ(CaughtFrom([&] { index_.AddToPage(kSession, 1, 42); }).NativeError(), 20106);
  EXPECT_EQ(index_.FindPageWithRoom(kSession), -1);
}

TEST_F(RecordPageIndexTest, SubtractingToZeroRemovesThePage) {
  // Counts 2, 5 and 1: page 120 goes from 1 to 0 and is removed. Page 110 is set straight to 0 and
  // removed despite holding 5. Page 100 drops from 2 to 1 and stays.
  Fill({2, 5, 1});
  index_.SubtractFromPage(kSession, 1, -1, 120);
  EXPECT_EQ(Pages(), (std::vector<int32_t>{100, 110}));
  index_.SubtractFromPage(kSession, 1, 0, 110);
  EXPECT_EQ(Pages(), (std::vector<int32_t>{100}));
  index_.SubtractFromPage(kSession, 1, -1, 100);
  EXPECT_EQ(Pages(), (std::vector<int32_t>{100}));
  EXPECT_EQ(CaughtFrom([&] { index_.SubtractFromPage(kSession, 1, -1, 999); }).NativeError(),
            20111);
}

TEST_F(RecordPageIndexTest, PositionsCountRecordsInPageOrder) {
  // The running totals are 2, 7, 8 and 11. Position 10 lies in page 130 (from 8) at ordinal 2, and
  // 11 is one past the last record.
  Fill({2, 5, 1, 3});
  struct Case {
    int64_t position;
    int32_t page;
    int32_t ordinal;
  };
  const Case cases[] = {{0, 100, 0}, {1, 100, 1}, {2, 110, 0}, {6, 110, 4},
                        {7, 120, 0}, {8, 130, 0}, {10, 130, 2}};
  for (const Case& c : cases) {
    int32_t page = -1;
    int32_t ordinal = -1;
    index_.PositionToPage(kSession, c.position, page, ordinal);
    EXPECT_EQ(page, c.page) << c.position;
    EXPECT_EQ(ordinal, c.ordinal) << c.position;
    EXPECT_EQ(index_.PageToPosition(kSession, page, ordinal), c.position);
  }
  int32_t page = 0;
  int32_t ordinal = 0;
  EXPECT_EQ(CaughtFrom([&] { index_.PositionToPage(kSession, 11, page, ordinal); }).NativeError(),
            20113);
  // Page 105 lies between entries but has none of its own, so it cannot be turned into a position.
  EXPECT_EQ(CaughtFrom([&] { index_.PageToPosition(kSession, 105, 0); }).NativeError(), 20114);
  EXPECT_NO_THROW(index_.VerifyTotal(kSession, 11));
  const EQELException wrong = CaughtFrom([&] { index_.VerifyTotal(kSession, 12); });
  EXPECT_EQ(wrong.NativeError(), 20292);
  EXPECT_NE(std::string(wrong.what())
                .find("RecordPageIndex.RecordCount=11, "
                      "MostUpdated.RecordCount=12"),
            std::string::npos)
      << wrong.what();
}

TEST_F(RecordPageIndexTest, RoomIsSoughtInTheLastLeafThenTheFirstOnly) {
  // Enough pages for several leaves, all full.
  const int32_t pages = 3000;
  // Three thousand full pages are meant to span more than two leaves, so the middle page lies in
  // neither end leaf.
  for (int32_t p = 0; p < pages; ++p) index_.AddToPage(kSession, 5, p);
  // A page with room in the middle is not offered.
  index_.SubtractFromPage(kSession, 1, -1, pages / 2);
  EXPECT_EQ(index_.FindPageWithRoom(kSession), -1);
  // In the first leaf it is.
  index_.SubtractFromPage(kSession, 1, -1, 3);
  EXPECT_EQ(index_.FindPageWithRoom(kSession), 3);
  // The last leaf comes first, searched from its end.
  index_.SubtractFromPage(kSession, 2, -1, pages - 10);
  // Both pages drop to 3. The last leaf is scanned from its end, so pages - 4 is met before pages
  // - 10, and ahead of page 3 in the first leaf.
  index_.SubtractFromPage(kSession, 2, -1, pages - 4);
  EXPECT_EQ(index_.FindPageWithRoom(kSession), pages - 4);
}

TEST_F(RecordPageIndexTest, WalksGoBothWaysAndStopAtTheEnds) {
  Fill({1, 1, 1});
  int32_t page = 0;
  ASSERT_TRUE(index_.LastPage(kSession, page));
  EXPECT_EQ(page, 120);
  ASSERT_TRUE(index_.PriorPage(kSession, 120, page));
  EXPECT_EQ(page, 110);
  EXPECT_FALSE(index_.PriorPage(kSession, 100, page));
  EXPECT_FALSE(index_.NextPage(kSession, 120, page));
  // Page 115 has no entry, so NextPage rejects it, while PageAfter and PageBefore still find the
  // entries around it.
  EXPECT_EQ(CaughtFrom([&] { index_.NextPage(kSession, 115, page); }).NativeError(), 20104);
  // A page that is not (or no longer) in the index still has neighbours.
  ASSERT_TRUE(index_.PageAfter(kSession, 115, page));
  EXPECT_EQ(page, 120);
  ASSERT_TRUE(index_.PageBefore(kSession, 115, page));
  EXPECT_EQ(page, 110);
  EXPECT_FALSE(index_.PageAfter(kSession, 120, page));
  EXPECT_FALSE(index_.PageBefore(kSession, 100, page));
  EXPECT_EQ(CaughtFrom([&] { index_.PriorPage(kSession, 115, page); }).NativeError(), 20105);
}

TEST(PageIndexWithoutTreeTest, OperationsNeedingTheTreeRaiseTheirCodes) {
  TQELMemoryPageManager manager;
  // CreateIndex is never called, so the root stays -1. The path stays empty, which is what
  // triggers the path codes.
  TQELBTreeRecordPageIndex index(manager);
  int32_t page = 0;
  int32_t ordinal = 0;
  TQELKeyPath path;
  struct Case {
    const char* what;
    int32_t code;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"first", 20115, [&] { index.FirstPage(kSession, page); }},
      {"last", 20116, [&] { index.LastPage(kSession, page); }},
      {"locate", 20117, [&] { index.Locate(kSession, 1, path); }},
      {"add", 20118, [&] { index.AddToPage(kSession, 1, 1); }},
      {"subtract", 20110, [&] { index.SubtractFromPage(kSession, 1, -1, 1); }},
      {"next", 20104, [&] { index.NextPage(kSession, 1, page); }},
      {"position", 20113, [&] { index.PositionToPage(kSession, 0, page, ordinal); }},
      {"value at an empty path", 20107, [&] { index.ValueAtPath(kSession, path); }},
      {"page at an empty path", 20103, [&] { index.PageAtPath(kSession, path); }},
      {"set at an empty path", 20108, [&] { index.SetValueAtPath(kSession, path, 1); }},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CaughtFrom(c.run).NativeError(), c.code) << c.what;
  }
  // Finding room is the one operation here that answers -1 instead of raising.
  EXPECT_EQ(index.FindPageWithRoom(kSession), -1);
}

TEST(BlobPageIndexTest, OffersAPageOnlyWhenTheBytesStayBelowTheDataSize) {
  testing_util::PageStoreBackend store(testing_util::PageStoreKind::Disk);
  TQELBTreeBlobPageIndex index(store.Manager());
  index.CreateIndex(kSession);
  // HasRoom requires value + amount < DataSize() - 2.
  const int32_t limit = store.Manager().DataSize() - 2;
  index.AddToPage(kSession, 100, 7);
  // 100 + (limit - 101) = limit - 1 is below limit and fits. One more byte reaches limit and does
  // not.
  EXPECT_EQ(index.FindPageWithRoom(kSession, limit - 101), 7);
  EXPECT_EQ(index.FindPageWithRoom(kSession, limit - 100), -1);
  EXPECT_EQ(CaughtFrom([&] { index.AddToPage(kSession, limit - 100, 7); }).NativeError(), 20106);
  index.AddToPage(kSession, limit - 101, 7);
  EXPECT_EQ(index.ValueOfPage(kSession, 7), limit - 1);
  EXPECT_EQ(index.ValueOfPage(kSession, 8), -1);
  // Subtracting the whole value takes the count to 0, so the entry is removed and ValueOfPage
  // answers -1.
  index.SubtractFromPage(kSession, limit - 1, -1, 7);
  EXPECT_EQ(index.ValueOfPage(kSession, 7), -1);
}

}  // namespace
}  // namespace qel
