/*
 * Exercises TQELSortedPageList through its public methods: sorted order and lookup, the recency
 * chain under inserts, touches and every way of removal, eviction of unpinned pages, the numbered
 * errors and the stepwise capacity. A randomized run with a fixed seed checks the chain against a
 * plain vector that models the recency order. The last test drives TQELDiskTablePagesCacheManager
 * through one table's locks to show when a session's table version can be read.
 */
#include "engine/storage/pages/sorted_page_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "engine/codec/qel_exception.h"
#include "engine/storage/pages/table_pages_cache_manager.h"
#include "testing/engine/storage_test_util.h"

namespace qel {
namespace {

// Each page gets only its number, which is what the list keys on.
std::unique_ptr<TQELPage> MakePage(int32_t page_no) {
  auto page = std::make_unique<TQELPage>(nullptr, 1024);
  page->PageNo = page_no;
  return page;
}

// Runs f and answers the native error code of the exception that CaughtFrom reports.
int32_t CodeOf(const std::function<void()>& f) { return testing_util::CaughtFrom(f).NativeError(); }

TEST(SortedPageListTest, KeepsPagesSortedAndFindsThem) {
  TQELSortedPageList list;
  for (int32_t p : {50, 3, 900, 17, 4}) list.Insert(MakePage(p));
  std::vector<int32_t> order;
  for (const auto& e : list.Entries()) order.push_back(e.page_no);
  EXPECT_EQ(order, (std::vector<int32_t>{3, 4, 17, 50, 900}));
  ASSERT_NE(list.Find(17), nullptr);
  EXPECT_EQ(list.Find(17)->PageNo, 17);
  EXPECT_EQ(list.Find(17)->List, &list);
  EXPECT_EQ(list.Find(18), nullptr);
  auto taken = list.Extract(17);
  EXPECT_EQ(taken->List, nullptr);
  EXPECT_EQ(list.Find(17), nullptr);
  EXPECT_EQ(list.Count(), 4u);
}

// Stamps follow insertion, so a (page 10) is the oldest though its number is the highest; after
// touching a and then b, the order is c, a, b.
TEST(SortedPageListTest, LeastRecentlyUsedFollowsInsertsAndTouches) {
  TQELSortedPageList list;
  TQELPage* a = list.Insert(MakePage(10));
  TQELPage* b = list.Insert(MakePage(5));
  TQELPage* c = list.Insert(MakePage(7));
  EXPECT_EQ(list.LeastRecentlyUsed(), a);
  list.Touch(a);
  EXPECT_EQ(list.LeastRecentlyUsed(), b);
  list.Touch(b);
  EXPECT_EQ(list.LeastRecentlyUsed(), c);
  c->UseCount = 1;  // pinned pages are not candidates for eviction
  EXPECT_EQ(list.LeastRecentlyUsed(/*unpinned_only=*/true), a);
  a->UseCount = 1;
  EXPECT_EQ(list.LeastRecentlyUsed(/*unpinned_only=*/true), b);
}

TEST(SortedPageListTest, DeletingTheLeastRecentlyUsedSkipsPinnedPagesAndKeepsTheOrder) {
  TQELSortedPageList list;
  for (int32_t p : {40, 10, 30, 20, 50}) list.Insert(MakePage(p));
  list.Touch(list.Find(40));                  // recency, oldest first: 10 30 20 50 40
  list.Find(30)->UseCount = 1;                // pinned: stays
  // Walking from the oldest: 10 goes, 30 is pinned and skipped, 20 goes, and the count of 2 is
  // reached.
  EXPECT_EQ(list.DeleteLeastRecentlyUsed(2), 2u);  // 10 and 20
  std::vector<int32_t> order;
  for (const auto& e : list.Entries()) order.push_back(e.page_no);
  EXPECT_EQ(order, (std::vector<int32_t>{30, 40, 50}));
  EXPECT_EQ(list.Find(10), nullptr);
  EXPECT_EQ(list.Find(20), nullptr);
  ASSERT_NE(list.Find(50), nullptr);
  // Recency is now 30, 50, 40; 30 is pinned, so 50 is the oldest free page.
  EXPECT_EQ(list.LeastRecentlyUsed(/*unpinned_only=*/true), list.Find(50));
  // More than there are unpinned pages: the pinned one is left alone.
  EXPECT_EQ(list.DeleteLeastRecentlyUsed(10), 2u);
  EXPECT_EQ(list.Count(), 1u);
  EXPECT_EQ(list.LeastRecentlyUsed(), list.Find(30));
  // Only the pinned page 30 remains, so nothing can go.
  EXPECT_EQ(list.DeleteLeastRecentlyUsed(1), 0u);
}

TEST(SortedPageListTest, RecencyOrderSurvivesEveryWayOfLeavingTheList) {
  // A model: the order pages were last inserted or touched in.
  std::mt19937 rng(9);
  TQELSortedPageList list;
  std::vector<int32_t> order;  // oldest first
  auto forget = [&](int32_t no) { order.erase(std::find(order.begin(), order.end(), no)); };
  for (int step = 0; step < 5000; ++step) {
    // Numbers range over 0..199, so inserts often hit existing pages and removals often find one.
    const int32_t no = static_cast<int32_t>(rng() % 200);
    // Cases 0 and 1 insert, 2 touches, 3 extracts, and the rest now and then extract up to four of
    // the lowest-numbered pages.
    switch (rng() % 5) {
      case 0:
      case 1:
        if (list.Find(no) == nullptr) {
          list.Insert(MakePage(no));
          order.push_back(no);
        }
        break;
      case 2:
        if (TQELPage* page = list.Find(no)) {
          list.Touch(page);
          forget(no);
          order.push_back(no);
        }
        break;
      case 3:
        if (list.Find(no) != nullptr) {
          list.Extract(no);
          forget(no);
        }
        break;
      default:
        if (rng() % 50 == 0) {
          for (const auto& page : list.ExtractFirst(rng() % 5)) forget(page->PageNo);
        }
        break;
    }
    ASSERT_EQ(list.Count(), order.size());
    TQELPage* oldest = list.LeastRecentlyUsed();
    if (order.empty()) {
      ASSERT_EQ(oldest, nullptr);
    } else {
      ASSERT_NE(oldest, nullptr);
      // Checking after every step catches a chain end left stale by any of the removal paths.
      ASSERT_EQ(oldest->PageNo, order.front()) << "step " << step;
    }
  }
  // After Clear the chain must start empty, so the next insert is both the oldest and the newest
  // page.
  list.Clear();
  EXPECT_EQ(list.LeastRecentlyUsed(), nullptr);
  list.Insert(MakePage(3));
  EXPECT_EQ(list.LeastRecentlyUsed()->PageNo, 3);
}

TEST(SortedPageListTest, Errors) {
  TQELSortedPageList list;
  // Delete on an empty list reports 20165 before any search; 20166 is the code for a number that
  // is missing.
  EXPECT_EQ(CodeOf([&] { list.Delete(1); }), 20165);
  list.Insert(MakePage(1));
  EXPECT_EQ(CodeOf([&] { list.Delete(2); }), 20166);
  auto stranger = MakePage(1);
  // A page with the same number that was never inserted fails the List check in Touch.
  EXPECT_EQ(CodeOf([&] { list.Touch(stranger.get()); }), 20167);
  list.Delete(1);
  EXPECT_TRUE(list.Empty());
}

TEST(SortedPageListTest, CapacityGrowsAndShrinksInSteps) {
  TQELSortedPageList list;
  list.Insert(MakePage(0));
  // First growth: max(0 + 1000, 1) = 1000, and the step becomes 2000.
  EXPECT_EQ(list.Capacity(), 1000u);
  for (int32_t p = 1; p <= 1000; ++p) list.Insert(MakePage(p));
  // 1001 pages exceed 1000, so capacity becomes 1000 + 2000 = 3000.
  EXPECT_EQ(list.Capacity(), 3000u) << "the second growth step is twice the first";
  list.Delete(1000);
  // 1000 pages remain in a capacity of 3000, and the 2000 unused exceed the step of 1000.
  EXPECT_EQ(list.Capacity(), 1000u) << "more than a step below capacity: shrunk to the count";
  for (int32_t p = 999; p >= 10; --p) list.Delete(p);
  // Down to 10 pages the unused room is 990, which is not above the step of 2000.
  EXPECT_EQ(list.Capacity(), 1000u) << "the next shrink step is 2000";
  list.Clear();
  EXPECT_EQ(list.Capacity(), 0u);
}

TEST(TablePagesCacheManagerTest, VersionIsKnownOnlyWhileTheTableIsLocked) {
  TQELDiskTablePagesCacheManager cache;
  int table_a = 0, table_b = 0;  // stand-ins for two table-data objects
  int32_t version = 0;
  EXPECT_FALSE(cache.GetCurrentTableVersion(1, version)) << "no current table";
  cache.PushCurrentTable(1, &table_a);
  cache.SetVersion(1, &table_a, 7);
  EXPECT_FALSE(cache.GetCurrentTableVersion(1, version)) << "known but not locked";
  // With both a read lock and a commit lock held on table_a, the version set earlier is returned.
  cache.AddReadLock(1, &table_a);
  cache.AddCommitLock(1, &table_a);
  EXPECT_TRUE(cache.GetCurrentTableVersion(1, version));
  EXPECT_EQ(version, 7);
  cache.SetVersion(1, &table_a, 8);  // ignored while known
  EXPECT_TRUE(cache.GetCurrentTableVersion(1, version));
  EXPECT_EQ(version, 7);
  EXPECT_FALSE(cache.GetCurrentTableVersion(2, version)) << "per session";
  cache.PushCurrentTable(1, &table_b);
  EXPECT_FALSE(cache.GetCurrentTableVersion(1, version)) << "the top table counts";
  cache.PopCurrentTable(1, &table_b);
  cache.RemoveReadLock(1, &table_a);
  EXPECT_TRUE(cache.IsVersionKnown(1, &table_a)) << "the commit lock still holds it";
  cache.RemoveCommitLock(1, &table_a);
  EXPECT_FALSE(cache.IsVersionKnown(1, &table_a)) << "forgotten with the last lock";
  EXPECT_FALSE(cache.GetCurrentTableVersion(1, version));
  // A negative session id is rejected with 20186.
  EXPECT_EQ(CodeOf([&] { cache.AddReadLock(-3, &table_a); }), 20186);
}

}  // namespace
}  // namespace qel
