// Key paths: levels pushed and popped, position numbers and their inverse,
// the rank estimate over a walk of a whole tree, and path comparison.
#include "engine/index/btree/key_path.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/codec/qel_exception.h"
#include "testing/engine/storage_test_util.h"

namespace qel {
namespace {

struct Level {
  int32_t page_no;
  int32_t item_index;
  int32_t item_count;
};

// Pushes the levels root first, so the current level ends equal to the count, one past the leaf.
TQELKeyPath PathOf(const std::vector<Level>& levels) {
  TQELKeyPath path;
  for (const Level& l : levels) path.Push(l.page_no, l.item_index, l.item_count);
  return path;
}

// Runs f, which must throw, and returns the native error code of the caught exception.
template <typename F>
int32_t CodeOf(F&& f) {
  return testing_util::CaughtFrom(f).NativeError();
}

TEST(KeyPathTest, PushWritesAtTheCurrentLevelAndPopDropsTheLast) {
  TQELKeyPath path = PathOf({{7, 1, 3}, {12, 0, 5}, {40, 4, 9}});
  EXPECT_EQ(path.Count(), 3);
  EXPECT_EQ(path.CurrentLevel(), 3);
  EXPECT_EQ(path.CurrentPage(), -1);  // no entry at the level the next push writes
  path.LevelUp();
  EXPECT_EQ(path.CurrentPage(), 40);
  path.LevelUp();
  EXPECT_EQ(path.CurrentPage(), 12);
  path.LevelDown();
  EXPECT_EQ(path.CurrentPage(), 40);
  EXPECT_TRUE(path.ContainsPage(7));
  EXPECT_TRUE(path.ContainsPage(40));
  EXPECT_FALSE(path.ContainsPage(41));

  // This LevelDown brings the current level back to 3, so Pop leaves it at 2 and the next Push
  // rewrites level 2 instead of writing above the remaining entries.
  path.LevelDown();
  path.Pop();
  EXPECT_EQ(path.Count(), 2);
  EXPECT_EQ(path.CurrentLevel(), 2);
  EXPECT_FALSE(path.ContainsPage(40));
  path.Push(41, 2, 6);
  EXPECT_EQ(path.Entry(2).PageNo, 41);
  EXPECT_EQ(path.Entry(2).ItemIndex, 2);
  EXPECT_EQ(path.Entry(2).ItemCount, 6);

  TQELKeyPath copy;
  copy.Assign(path);
  // Assign copies the whole value, the current level included, so the copy compares equal.
  EXPECT_EQ(ComparePaths(copy, path), 0);
  EXPECT_EQ(copy.CurrentLevel(), path.CurrentLevel());

  path.Clear();
  EXPECT_EQ(path.Count(), 0);
  EXPECT_EQ(path.CurrentLevel(), 0);
  EXPECT_FALSE(path.ContainsPage(7));
}

TEST(KeyPathTest, TheThirtyThirdLevelIsRefused) {
  TQELKeyPath path;
  for (int32_t level = 0; level < TQELKeyPath::kMaxLevels; ++level) path.Push(level, 0, 1);
  EXPECT_EQ(CodeOf([&] { path.Push(99, 0, 1); }), 10515);
  EXPECT_EQ(path.Count(), 32);
  EXPECT_EQ(path.Entry(31).PageNo, 31);

  // Moving the cursor up does not make room: the count is still full.
  path.LevelUp();
  // The current level 31 is inside the array, but the count check alone refuses the push, so entry
  // 31 is not overwritten.
  EXPECT_EQ(CodeOf([&] { path.Push(99, 0, 1); }), 10515);
  EXPECT_EQ(path.Entry(31).PageNo, 31);
  EXPECT_EQ(path.Count(), 32);
}

TEST(KeyPathTest, PoppingAnEmptyPathIsRefused) {
  TQELKeyPath path;
  EXPECT_EQ(CodeOf([&] { path.Pop(); }), 10516);
  EXPECT_EQ(path.Count(), 0);
}

TEST(KeyPathTest, PathToPositionAndBackRoundTrip) {
  struct Case {
    const char* shape;
    std::vector<int32_t> indexes;  // root first
    int32_t max_items;
    int64_t position;
  };
  std::vector<int32_t> thirty_two_firsts(32, 0);
  // With max_items 9 the base is 10 and each digit is the index plus one: {1, 2, 3} gives 234 and
  // {0, 0} gives 11. In base 65536, {65534, 0, 7} gives 65535*65536^2 + 1*65536 + 8. The
  // four-level case is 101*2^48 + 2^48 - 1, which is above 2^53.
  const Case cases[] = {
      {"empty path", {}, 9, 0},
      {"root leaf, first item", {0}, 9, 1},
      {"root leaf, last item", {8}, 9, 9},
      {"two levels", {0, 0}, 9, 11},
      {"three levels, decimal digits", {1, 2, 3}, 9, 234},
      {"binary tree 32 deep", thirty_two_firsts, 1, 4294967295},
      {"wide pages", {65534, 0, 7}, 65535, 281470681808904},
      // Beyond 2^53: exact, where rounded floating-point powers would not be.
      {"wide pages, four levels", {100, 65534, 65534, 65534}, 65535, 28710447624486911},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape);
    TQELKeyPath path;
    for (size_t l = 0; l < c.indexes.size(); ++l) {
      // Page numbers only need to be present; the recorded counts do not enter the position
      // number.
      path.Push(static_cast<int32_t>(l) + 100, c.indexes[l], c.max_items);
    }
    EXPECT_EQ(path.PathToPosition(c.max_items), c.position);

    TQELKeyPath back;
    // A stale entry checks that PositionToPath clears the path before rebuilding it.
    back.Push(5, 5, 5);  // whatever the path held before is replaced
    back.PositionToPath(c.position, c.max_items);
    ASSERT_EQ(back.Count(), static_cast<int32_t>(c.indexes.size()));
    EXPECT_EQ(back.CurrentLevel(), back.Count());
    for (int32_t l = 0; l < back.Count(); ++l) {
      EXPECT_EQ(back.Entry(l).ItemIndex, c.indexes[l]) << "level " << l;
      EXPECT_EQ(back.Entry(l).PageNo, -1) << "level " << l;
      EXPECT_EQ(back.Entry(l).ItemCount, 0) << "level " << l;
    }
    // The rebuilt path, with pages -1 and counts 0, gives the same number back.
    EXPECT_EQ(back.PathToPosition(c.max_items), c.position);
  }
}

TEST(KeyPathTest, PositionsOutsideTheRangeAreRefused) {
  struct Case {
    const char* what;
    std::vector<int32_t> indexes;
    int32_t max_items;
  };
  // Four digits of 65535 in base 65536 make 2^64 - 1. With base 2^31 - 1, the leading digit 6
  // alone passes 2^63 - 1 at the third level.
  const Case cases[] = {
      {"four full levels of 65535 items", {65534, 65534, 65534, 65534}, 65535},
      {"three levels of the widest pages", {5, 0, 0}, 2147483646},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TQELKeyPath path;
    for (int32_t index : c.indexes) path.Push(1, index, c.max_items);
    EXPECT_EQ(CodeOf([&] { (void)path.PathToPosition(c.max_items); }), 10517);
  }
  TQELKeyPath path;
  // A negative position and a max_items of 0 are refused before Clear runs.
  EXPECT_EQ(CodeOf([&] { path.PositionToPath(-1, 9); }), 10518);
  EXPECT_EQ(CodeOf([&] { path.PositionToPath(5, 0); }), 10518);
  // 33 binary digits need a 33rd level.
  EXPECT_EQ(CodeOf([&] { path.PositionToPath(int64_t{1} << 32, 1); }), 10515);
}

// Every leaf entry of a three-level tree whose pages hold different numbers
// of items, in key order.
std::vector<TQELKeyPath> WalkOfUnevenTree(int32_t* max_items) {
  // A root with 3 items over nodes holding 2, 3 and 1 items, over six leaves holding 3, 1, 4, 2, 5
  // and 2 items: that makes 17 entries, and 5 is the largest count, which the position numbers
  // need as max_items.
  const int32_t root_count = 3;
  const std::vector<int32_t> node_counts = {2, 3, 1};
  const std::vector<int32_t> leaf_counts = {3, 1, 4, 2, 5, 2};
  *max_items = 5;
  std::vector<TQELKeyPath> walk;
  int32_t leaf = 0;
  for (int32_t i = 0; i < root_count; ++i) {
    // The leaf counter keeps running across root items, so each leaf gets its own page number, 100
    // + leaf.
    for (int32_t j = 0; j < node_counts[i]; ++j, ++leaf) {
      for (int32_t k = 0; k < leaf_counts[leaf]; ++k) {
        walk.push_back(PathOf(
            {{1, i, root_count}, {10 + i, j, node_counts[i]}, {100 + leaf, k, leaf_counts[leaf]}}));
      }
    }
  }
  return walk;
}

TEST(KeyPathTest, ApproximateFractionGrowsWithinZeroToOneOverAWalk) {
  int32_t max_items = 0;
  const std::vector<TQELKeyPath> walk = WalkOfUnevenTree(&max_items);
  ASSERT_EQ(walk.size(), 17u);
  // All indexes 0 give the lowest possible estimate.
  EXPECT_EQ(walk.front().ApproximateFraction(), 0.0);
  double previous = -1.0;
  int64_t previous_position = -1;
  for (size_t n = 0; n < walk.size(); ++n) {
    SCOPED_TRACE(n);
    const double fraction = walk[n].ApproximateFraction();
    EXPECT_GE(fraction, 0.0);
    EXPECT_LT(fraction, 1.0);
    // Each step raises the index at some level and resets the levels below it, so the estimate
    // must rise strictly.
    EXPECT_GT(fraction, previous);
    previous = fraction;
    // Position numbers keep the same order.
    const int64_t position = walk[n].PathToPosition(max_items);
    EXPECT_GT(position, previous_position);
    previous_position = position;
    if (n > 0) {
      // Neighbouring entries share pages down to the level where their indexes differ, so the
      // comparison succeeds and gives -1.
      EXPECT_EQ(ComparePaths(walk[n - 1], walk[n]), -1);
    }
  }
}

TEST(KeyPathTest, ApproximateFractionValues) {
  struct Case {
    const char* what;
    std::vector<Level> levels;
    double fraction;
  };
  // Traced from the leaf up: two levels give (1 + 1/2) / 4 = 0.375, and three levels give (2 + (1
  // + 3/4) / 2) / 3. In the last case the depth stops at the count of 0, which leaves 1/2.
  const Case cases[] = {
      {"empty path", {}, 0.0},
      {"root leaf", {{1, 3, 4}}, 0.75},
      {"two levels", {{1, 1, 4}, {2, 1, 2}}, 0.375},
      {"three levels", {{1, 2, 3}, {2, 1, 2}, {3, 3, 4}}, 2.0 / 3 + 1.0 / 6 + 3.0 / 24},
      // Rebuilt paths carry no counts; the estimate stops above them.
      {"counts missing below the root", {{1, 1, 2}, {-1, 5, 0}}, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_DOUBLE_EQ(PathOf(c.levels).ApproximateFraction(), c.fraction);
  }
}

TEST(KeyPathTest, ApproximateFractionStaysBelowOneInHugeTrees) {
  TQELKeyPath path;
  // The exact share is 1 - 65535^-32, which rounds to 1.0 in double, so only the clamp keeps the
  // result below 1.
  for (int32_t level = 0; level < TQELKeyPath::kMaxLevels; ++level) path.Push(level, 65534, 65535);
  const double fraction = path.ApproximateFraction();
  EXPECT_LT(fraction, 1.0);
  EXPECT_GT(fraction, 0.9999);
}

TEST(KeyPathTest, ComparePaths) {
  struct Case {
    const char* what;
    std::vector<Level> a;
    std::vector<Level> b;
    int32_t expected;  // -1, 0, 1, or the error code
  };
  // In "different pages above the deciding level" the level-1 pages 5 and 6 differ while their
  // indexes match, so 20052 is raised before the leaf can decide. In "different leaves under one
  // node" the root indexes decide first, and the differing pages below are never checked.
  const Case cases[] = {
      {"same leaf, earlier item", {{1, 0, 2}, {5, 1, 4}}, {{1, 0, 2}, {5, 3, 4}}, -1},
      {"same leaf, later item", {{1, 0, 2}, {5, 3, 4}}, {{1, 0, 2}, {5, 1, 4}}, 1},
      {"different leaves under different nodes",
       {{1, 0, 2}, {3, 1, 2}, {7, 0, 4}},
       {{1, 1, 2}, {4, 0, 2}, {8, 3, 4}},
       -1},
      {"different leaves, later one first",
       {{1, 1, 2}, {4, 0, 2}, {8, 0, 4}},
       {{1, 0, 2}, {3, 1, 2}, {7, 3, 4}},
       1},
      {"different leaves under one node", {{1, 2, 3}, {9, 0, 1}}, {{1, 1, 3}, {8, 0, 1}}, 1},
      {"equal", {{1, 1, 2}, {4, 0, 2}, {8, 2, 4}}, {{1, 1, 2}, {4, 0, 2}, {8, 2, 4}}, 0},
      {"both empty", {}, {}, 0},
      {"different depths", {{1, 0, 2}, {5, 1, 4}}, {{1, 0, 2}}, 20051},
      {"different roots", {{1, 0, 2}, {5, 1, 4}}, {{2, 0, 2}, {5, 1, 4}}, 20052},
      {"different pages where the indexes first differ",
       {{1, 0, 2}, {5, 1, 4}},
       {{1, 0, 2}, {6, 2, 4}},
       20052},
      {"different pages above the deciding level",
       {{1, 0, 2}, {5, 1, 4}, {9, 0, 3}},
       {{1, 0, 2}, {6, 1, 4}, {9, 1, 3}},
       20052},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TQELKeyPath a = PathOf(c.a);
    const TQELKeyPath b = PathOf(c.b);
    // Expected values outside -1 to 1 are error codes that the comparison must raise.
    if (c.expected >= -1 && c.expected <= 1) {
      EXPECT_EQ(ComparePaths(a, b), c.expected);
    } else {
      EXPECT_EQ(CodeOf([&] { (void)ComparePaths(a, b); }), c.expected);
    }
  }
}

}  // namespace
}  // namespace qel
