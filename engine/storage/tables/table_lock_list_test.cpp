// The rules between lock kinds (which kind covers which, derived from the
// compatibility matrix) and the held-lock list's counting of grants.
#include "engine/storage/tables/table_lock_list.h"

#include <gtest/gtest.h>

#include <set>

#include "engine/codec/qel_exception.h"
#include "engine/core/tables/table_locking.h"
#include "testing/engine/storage_test_util.h"

namespace qel {
namespace {

using testing_util::CaughtFrom;

// Each kind's expected set must match TableLockKindCovers exactly. For example, commit (compatible
// with open, edit and record) covers read, because read's row allows those three too. It does not
// cover modify, which refuses edit.
TEST(TableLockKindsTest, CoveringFollowsFromTheMatrix) {
  // Kind -> the other kinds it covers.
  const struct {
    uint8_t kind;
    std::set<uint8_t> covers;
  } kCases[] = {
      {tlkOpen, {tlkRecord}},
      {tlkRead, {tlkOpen, tlkRecord}},
      {tlkEdit, {tlkOpen, tlkRecord}},
      {tlkEditInTransaction, {tlkOpen, tlkRead, tlkEdit, tlkRecord}},
      {tlkCommit, {tlkOpen, tlkRead, tlkEdit, tlkRecord}},
      {tlkRecord, {tlkOpen}},
      {tlkExclusive, {tlkOpen, tlkRead, tlkEdit, tlkEditInTransaction, tlkCommit, tlkRecord}},
  };
  for (const auto& c : kCases) {
    for (uint8_t other = 0; other < kTableLockKindCount; ++other) {
      // TableLockKindCovers answers true for a kind against itself, so the sets list other kinds
      // only.
      if (other == c.kind) continue;
      EXPECT_EQ(TableLockKindCovers(c.kind, other), c.covers.count(other) == 1)
          << int{c.kind} << " covering " << int{other};
    }
  }
  // Held read blocks commit, held commit lets edit in, and held exclusive lets nothing in, not
  // even open.
  EXPECT_FALSE(TableLockKindsCompatible(tlkRead, tlkCommit));
  EXPECT_TRUE(TableLockKindsCompatible(tlkCommit, tlkEdit));
  EXPECT_FALSE(TableLockKindsCompatible(tlkExclusive, tlkOpen));
}

TEST(TableLockListTest, RepeatedGrantsCountAndOnlyTheLastReleaseFreesTheFileLock) {
  TQELTableLockList list;
  list.Add(tlkRead, 40, true, true);
  list.Add(tlkRead, 40, true, true);
  list.Add(tlkRead, 41, true, false);
  EXPECT_EQ(list.Count(), 2);
  // Both grants on table 40 are in one entry.
  EXPECT_EQ(list.Entry(list.Find(tlkRead, 40)).Count, 2);
  EXPECT_FALSE(list.Remove(tlkRead, 40, false)) << "a grant is still there";
  EXPECT_TRUE(list.Remove(tlkRead, 40, false)) << "the last grant frees the applied lock";
  EXPECT_EQ(list.Find(tlkRead, 40), -1);
  // This entry was added unapplied, so removing its only grant erases it yet reports no file lock
  // to free.
  EXPECT_FALSE(list.Remove(tlkRead, 41, false)) << "a covered grant holds nothing in the file";
  // The previous removal erased the entry, so this one finds nothing and throws.
  EXPECT_EQ(CaughtFrom([&] { list.Remove(tlkRead, 41, false); }).NativeError(), 20202);
}

TEST(TableLockListTest, AForcedRemoveDropsEveryGrant) {
  TQELTableLockList list;
  // The three grants make one entry with Count 3.
  for (int i = 0; i < 3; ++i) list.Add(tlkEditInTransaction, 7, false, true);
  EXPECT_TRUE(list.Remove(tlkEditInTransaction, 7, true));
  EXPECT_TRUE(list.Empty());
}

TEST(TableLockListTest, CoveringLooksAtOtherKindsOfTheSameTableOnly) {
  TQELTableLockList list;
  list.Add(tlkEditInTransaction, 7, true, true);
  // Modify is compatible only with open, read and record, all of which read also accepts, so read
  // is covered. Commit refuses read, so commit is not covered.
  EXPECT_TRUE(list.IsCovered(tlkRead, 7));
  EXPECT_FALSE(list.IsCovered(tlkRead, 8)) << "another table";
  EXPECT_FALSE(list.IsCovered(tlkEditInTransaction, 7)) << "a kind never covers itself";
  EXPECT_FALSE(list.IsCovered(tlkCommit, 7));
  // FindExact also compares the shared flag, and this entry was added with true.
  EXPECT_EQ(list.FindExact(tlkEditInTransaction, 7, false), -1);
  EXPECT_EQ(list.FindExact(tlkEditInTransaction, 7, true), 0);
}

}  // namespace
}  // namespace qel
