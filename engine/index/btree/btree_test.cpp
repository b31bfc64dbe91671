// B-tree behaviour on every kind of page storage: ordered walks against a
// reference set through random inserts and deletes, seeks of every kind
// against a brute-force search, the shapes splits and collapses leave, the
// integrity checker's findings, and what a failure or a rollback leaves.
#include "engine/index/btree/btree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/codec/byte_io.h"
#include "engine/codec/debug_checks.h"
#include "engine/index/btree/btree_page.h"
#include "engine/index/btree/key_path_step.h"
#include "testing/engine/int_key_ref.h"
#include "testing/engine/page_store_backend.h"
#include "testing/engine/storage_test_util.h"

namespace qel {
namespace {

using testing_util::CaughtFrom;
using testing_util::IntKeyRef;
using testing_util::PageStoreBackend;
using testing_util::PageStoreKind;
using testing_util::RecordID;

// Every operation in these tests runs in this one session, so a commit or rollback of it covers
// every change the test makes.
constexpr int32_t kSession = 1;

// An index entry as the reference set holds it. std::set orders entries by key and then by ID, and
// walks are compared with that order. The tree must therefore place equal keys in the order that
// RecordID's < gives their references.
struct Entry {
  int32_t Key;
  RecordID ID;
  friend bool operator<(const Entry& a, const Entry& b) {
    return a.Key != b.Key ? a.Key < b.Key : a.ID < b.ID;
  }
  friend bool operator==(const Entry& a, const Entry& b) = default;
};

// Lets gtest print an entry in failure messages; key 5 with record 3, slot 0 prints as (5, 3/0).
std::ostream& operator<<(std::ostream& out, const Entry& e) {
  return out << "(" << e.Key << ", " << e.ID.No << "/" << e.ID.Slot << ")";
}

// One tree over one store; the tree object is made afresh for each use
// because a reopened store is a new page manager.
class TreeUnderTest {
 public:
  // Creates a fresh tree in the store and keeps its root page number; every later TQELBTree object
  // is bound to that number.
  TreeUnderTest(PageStoreKind kind, int32_t key_size) : store_(kind), key_ref_(key_size) {
    root_ = Tree().Create(kSession);
  }

  TQELBTree Tree() { return TQELBTree(store_.Manager(), key_ref_, root_); }
  PageStoreBackend& Store() { return store_; }
  TQELPageManager& Manager() { return store_.Manager(); }
  IntKeyRef& KeyRef() { return key_ref_; }
  int32_t Root() const { return root_; }

  // Turns the integer key into the key format's bytes and the record ID into its reference bytes,
  // then hands both to a fresh tree object.
  void Insert(const Entry& e) {
    const auto key = key_ref_.Key(e.Key);
    const auto ref = e.ID.Bytes();
    Tree().Insert(kSession, key.data(), ref.data());
  }
  // Returns the tree's answer, which is false when no entry with this key and reference exists.
  bool Delete(const Entry& e) {
    const auto key = key_ref_.Key(e.Key);
    const auto ref = e.ID.Bytes();
    return Tree().Delete(kSession, key.data(), ref.data());
  }
  // The key buffer is KeySize bytes, but only its first four are decoded. The reference is the six
  // bytes that RecordID::From reads.
  Entry Read(const TQELKeyPath& path) {
    std::vector<uint8_t> key(static_cast<size_t>(key_ref_.KeySize));
    uint8_t ref[6];
    Tree().ReadEntry(kSession, path, key.data(), ref);
    return {LoadLE<int32_t>(key.data()), RecordID::From(ref)};
  }
  // Steps from one end with Next or Prior until the step answers false, carrying one path object
  // throughout. On an empty tree GoFirst or GoLast already answers false, and the result is empty.
  std::vector<Entry> Walk(bool forward) {
    std::vector<Entry> out;
    TQELKeyPath path;
    TQELBTree tree = Tree();
    bool more = forward ? tree.GoFirst(kSession, path) : tree.GoLast(kSession, path);
    while (more) {
      out.push_back(Read(path));
      more = forward ? tree.Next(kSession, path) : tree.Prior(kSession, path);
    }
    return out;
  }
  // Whether the root is still the root page, and what kind.
  void ExpectRootIntact() {
    // Reads the root page directly. A root has no sibling links, so both links stay -1 through
    // splits and merges.
    TQELBTreePage root(Manager(), key_ref_, kSession, root_);
    EXPECT_TRUE(root.IsRoot());
    EXPECT_EQ(root.PrevPage(), -1);
    EXPECT_EQ(root.NextPage(), -1);
  }

 private:
  PageStoreBackend store_;
  IntKeyRef key_ref_;
  int32_t root_;
};

// Compares both directions: the forward walk must equal the set in order, and the backward walk
// the set reversed. A broken next or previous link then shows in only one of the two walks.
void ExpectWalksMatch(TreeUnderTest& tree, const std::set<Entry>& reference) {
  const std::vector<Entry> expected(reference.begin(), reference.end());
  EXPECT_EQ(tree.Walk(true), expected);
  const std::vector<Entry> reversed(reference.rbegin(), reference.rend());
  EXPECT_EQ(tree.Walk(false), reversed);
}

// Half the entries share one of ten keys (long runs over several leaves),
// the rest have keys of their own; all in random order.
std::vector<Entry> EntriesWithRuns(int32_t count, std::mt19937& rng) {
  // Keys: an even i takes one of 0, 1000, … 9000, and an odd i takes a key in -1000000 … 999999.
  // IDs: No is i / 7 - 3000 and Slot is i * 37 mod 65536, so i = 8 gives -2999/296. Seven
  // consecutive i share a No but differ in Slot, so every entry is distinct and the set keeps them
  // all.
  std::vector<Entry> entries;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t key = i % 2 == 0 ? static_cast<int32_t>(rng() % 10) * 1000
                                   : static_cast<int32_t>(rng() % 2000000) - 1000000;
    entries.push_back(
        {key, {static_cast<int32_t>(i / 7) - 3000, static_cast<uint16_t>((i * 37) % 65536)}});
  }
  std::shuffle(entries.begin(), entries.end(), rng);
  return entries;
}

class BTreeOnStoreTest : public testing::TestWithParam<PageStoreKind> {};

TEST_P(BTreeOnStoreTest, RandomInsertsWithDuplicateRunsWalkInOrderBothWays) {
  std::mt19937 rng(20261213);
  TreeUnderTest tree(GetParam(), 4);
  const int32_t root = tree.Root();
  std::set<Entry> reference;
  const std::vector<Entry> entries = EntriesWithRuns(50000, rng);
  // A Check every thousand inserts places a failure close to the insert that caused it, and the
  // streamed count names that insert.
  for (size_t i = 0; i < entries.size(); ++i) {
    tree.Insert(entries[i]);
    reference.insert(entries[i]);
    if ((i + 1) % 1000 == 0) {
      ASSERT_NO_THROW(tree.Tree().Check(kSession)) << "after " << i + 1;
    }
  }
  // Splits grow the tree upward without moving the root, so the page number returned by Create is
  // still the root.
  EXPECT_EQ(tree.Tree().RootPage(), root);
  tree.ExpectRootIntact();
  ExpectWalksMatch(tree, reference);
  // Only the temporary store is expected to have spilled pages after fifty thousand entries.
  if (tree.Store().Kind() == PageStoreKind::Temporary) {
    EXPECT_GT(tree.Store().SpilledPages(), 0);
  }

  // Stores that can reopen are closed and opened again, so the walks read their pages back from
  // storage; the other stores only commit. Either way, Check and both walks run again against the
  // same reference.
  if (tree.Store().CanReopen()) {
    tree.Store().Reopen(kSession);
  } else {
    tree.Store().Commit(kSession);
  }
  ASSERT_NO_THROW(tree.Tree().Check(kSession));
  ExpectWalksMatch(tree, reference);
}

TEST_P(BTreeOnStoreTest, DeletingHalfThenEverythingLeavesOnlyAnEmptyRootLeaf) {
  std::mt19937 rng(7);
  TreeUnderTest tree(GetParam(), 4);
  const int32_t root = tree.Root();
  std::set<Entry> reference;
  std::vector<Entry> entries = EntriesWithRuns(20000, rng);
  for (const Entry& e : entries) {
    tree.Insert(e);
    reference.insert(e);
  }
  // Committing first makes the deletes change committed pages rather than pages created in this
  // session.
  tree.Store().Commit(kSession);

  std::shuffle(entries.begin(), entries.end(), rng);
  // Generated keys lie within -1000000 … 999999, so key 123456789 is never present and its delete
  // must answer false.
  const Entry absent{123456789, {1, 1}};
  EXPECT_FALSE(tree.Delete(absent));
  for (size_t i = 0; i < entries.size(); ++i) {
    ASSERT_TRUE(tree.Delete(entries[i])) << entries[i];
    reference.erase(entries[i]);
    if ((i + 1) % 1000 == 0) {
      ASSERT_NO_THROW(tree.Tree().Check(kSession)) << "after " << i + 1;
    }
    // Halfway through, both walks are compared, and deleting the entry just deleted must answer
    // false.
    if (i + 1 == entries.size() / 2) {
      ExpectWalksMatch(tree, reference);
      EXPECT_FALSE(tree.Delete(entries[i])) << "deleted twice";
    }
  }
  // With every entry gone, GoFirst and GoLast find nothing. The root keeps its page number and is
  // an empty leaf again.
  ASSERT_NO_THROW(tree.Tree().Check(kSession));
  TQELKeyPath path;
  EXPECT_FALSE(tree.Tree().GoFirst(kSession, path));
  EXPECT_FALSE(tree.Tree().GoLast(kSession, path));
  EXPECT_EQ(tree.Tree().RootPage(), root);
  {
    TQELBTreePage root_page(tree.Manager(), tree.KeyRef(), kSession, root);
    EXPECT_TRUE(root_page.IsRoot());
    EXPECT_TRUE(root_page.IsLeaf());
    EXPECT_EQ(root_page.ItemCount(), 0);
  }
  tree.Store().Commit(kSession);
  // -1 means the store reports no page count. Otherwise only the root page may remain allocated
  // after the commit.
  if (tree.Store().AllocatedPages() != -1) {
    EXPECT_EQ(tree.Store().AllocatedPages(), 1);
  }
  if (tree.Store().CanReopen()) {
    tree.Store().Reopen(kSession);
    ASSERT_NO_THROW(tree.Tree().Check(kSession));
    EXPECT_FALSE(tree.Tree().GoFirst(kSession, path));
  }
}

TEST_P(BTreeOnStoreTest, DeleteByReferenceAloneFindsTheEntryAnywhere) {
  // Wide keys put few items on a page, so 600 entries span several leaves. Keys repeat every 50 (i
  // % 50), while each ID {i, 0} is unique.
  TreeUnderTest tree(GetParam(), 100);
  std::set<Entry> reference;
  for (int32_t i = 0; i < 600; ++i) {
    const Entry e{i % 50, {i, 0}};
    tree.Insert(e);
    reference.insert(e);
  }
  // Every seventh ID (0, 7, … 595: 86 deletes) is removed with a null key, so the tree must find
  // it by reference alone. The reference set erases the same entry under its key i % 50.
  for (int32_t i = 0; i < 600; i += 7) {
    const auto ref = RecordID{i, 0}.Bytes();
    ASSERT_TRUE(tree.Tree().Delete(kSession, nullptr, ref.data())) << i;
    reference.erase({i % 50, {i, 0}});
  }
  // ID 5000 was never inserted, so the reference-only delete reports false.
  const auto missing = RecordID{5000, 0}.Bytes();
  EXPECT_FALSE(tree.Tree().Delete(kSession, nullptr, missing.data()));
  ASSERT_NO_THROW(tree.Tree().Check(kSession));
  ExpectWalksMatch(tree, reference);
}

// The first (forward) or last (backward) reference entry that satisfies the
// comparison, as a seek must find it.
std::optional<Entry> BruteForceSeek(const std::set<Entry>& reference, bool forward, int32_t kind,
                                    int32_t key) {
  // skNone accepts every entry, so a seek of that kind lands on the first or the last entry. The
  // final return false covers a kind outside the listed ones.
  auto satisfies = [&](const Entry& e) {
    switch (kind) {
      case skNone:
        return true;
      case skEqual:
        return e.Key == key;
      case skLess:
        return e.Key < key;
      case skGreater:
        return e.Key > key;
      case skLessOrEqual:
        return e.Key <= key;
      case skGreaterOrEqual:
        return e.Key >= key;
    }
    return false;
  };
  // Forward scans the set from its smallest entry, backward from its largest. Over keys 0 … 998, a
  // forward skLess with key 0 finds nothing, while a backward skLess with key 1 returns the last
  // copy of key 0.
  if (forward) {
    for (const Entry& e : reference) {
      if (satisfies(e)) return e;
    }
  } else {
    for (auto it = reference.rbegin(); it != reference.rend(); ++it) {
      if (satisfies(*it)) return *it;
    }
  }
  return std::nullopt;
}

TEST_P(BTreeOnStoreTest, EverySeekKindAgreesWithABruteForceSearch) {
  std::mt19937 rng(99);
  // Wide keys: about nineteen items a page, so the tree has several levels.
  TreeUnderTest tree(GetParam(), 200);
  std::set<Entry> reference;
  int32_t id = 0;
  // 500 even keys 0 … 998, each with one to six copies under sequential IDs. Odd keys are gaps,
  // and runs of equal keys can cross page boundaries.
  for (int32_t key = 0; key <= 998; key += 2) {
    const int32_t copies = 1 + static_cast<int32_t>(rng() % 6);
    for (int32_t c = 0; c < copies; ++c) reference.insert({key, {id++, 0}});
  }
  std::vector<Entry> order(reference.begin(), reference.end());
  std::shuffle(order.begin(), order.end(), rng);
  for (const Entry& e : order) tree.Insert(e);
  // Where the store allows it, it is reopened, so the seeks read pages from storage.
  if (tree.Store().CanReopen()) tree.Store().Reopen(kSession);
  ASSERT_NO_THROW(tree.Tree().Check(kSession));

  // The probes cover a key below the first (-5) and the first key (0). They also cover gaps (1,
  // 499, 501, 997), present keys (2, 500, 996, 998) and keys above the last (999, 5000).
  const int32_t probes[] = {-5, 0, 1, 2, 499, 500, 501, 996, 997, 998, 999, 5000};
  for (int32_t probe : probes) {
    const auto key = tree.KeyRef().Key(probe);
    // The loop relies on the seek kinds being consecutive integers from skNone to
    // skGreaterOrEqual. Each kind is tried in both directions with a fresh path.
    for (int32_t kind = skNone; kind <= skGreaterOrEqual; ++kind) {
      for (bool forward : {true, false}) {
        TQELKeyPath path;
        const bool found = tree.Tree().Seek(kSession, forward, kind, key.data(), path);
        const std::optional<Entry> expected = BruteForceSeek(reference, forward, kind, probe);
        // Whether the seek found an entry must agree with the brute force; only when both found
        // one is the entry at the path compared.
        ASSERT_EQ(found, expected.has_value())
            << "key " << probe << " kind " << kind << " forward " << forward;
        if (found) {
          EXPECT_EQ(tree.Read(path), *expected)
              << "key " << probe << " kind " << kind << " forward " << forward;
        }
      }
    }
  }
}

TEST_P(BTreeOnStoreTest, RollbackRestoresTheCommittedTree) {
  std::mt19937 rng(3);
  TreeUnderTest tree(GetParam(), 40);
  std::set<Entry> committed;
  // Two thousand committed entries, with keys 0 … 499 and unique IDs 0 … 1999.
  for (int32_t i = 0; i < 2000; ++i) {
    const Entry e{static_cast<int32_t>(rng() % 500), {i, 0}};
    tree.Insert(e);
    committed.insert(e);
  }
  tree.Store().Commit(kSession);
  // Then two thousand more uncommitted inserts and 400 deletes of committed entries; rollback must
  // undo all of them.
  for (int32_t i = 2000; i < 4000; ++i) tree.Insert({static_cast<int32_t>(rng() % 500), {i, 0}});
  int32_t removed = 0;
  // Deletes every third committed entry in set order. The break after the 400th delete comes at
  // position 1197 of 2000, so the iterator stays within the set.
  for (auto it = committed.begin(); it != committed.end(); std::advance(it, 3)) {
    ASSERT_TRUE(tree.Delete(*it));
    if (++removed == 400) break;
  }
  // After rolling back the session, the tree must pass Check and walk exactly as the committed
  // set.
  tree.Manager().RollbackSession(kSession);
  ASSERT_NO_THROW(tree.Tree().Check(kSession));
  ExpectWalksMatch(tree, committed);
}

TEST_P(BTreeOnStoreTest, BulkLoadBuildsATreeThatLaterChangesKeepSound) {
  std::mt19937 rng(17);
  for (int32_t key_size : {4, 200}) {
    // Leaf capacity for this key size in a memory page; each item takes key_size + 6 bytes.
    const int32_t leaf_capacity =
        (PageStoreBackend(PageStoreKind::Memory).Manager().DataSize() - 18) / (key_size + 6);
    // The counts cover an empty load, one item, an exactly full leaf and one item past it. They
    // also cover several leaves with a partial last one, and a multi-level tree.
    for (int32_t count : {0, 1, leaf_capacity, leaf_capacity + 1, 7 * leaf_capacity + 3, 20000}) {
      SCOPED_TRACE(testing::Message() << "key size " << key_size << ", " << count << " items");
      TreeUnderTest tree(GetParam(), key_size);
      std::set<Entry> reference;
      // Random pairs go into the set until it holds count distinct entries; the set drops any
      // duplicate drawn.
      while (static_cast<int32_t>(reference.size()) < count) {
        reference.insert(
            {static_cast<int32_t>(rng() % 5000), {static_cast<int32_t>(rng() % 100000), 0}});
      }
      // Items are laid out back to back, key bytes then six reference bytes, in the set's sorted
      // order. With key size 4, each item is 10 bytes.
      const int32_t item = key_size + 6;
      std::vector<uint8_t> items(reference.size() * static_cast<size_t>(item));
      size_t at = 0;
      for (const Entry& e : reference) {
        const auto key = tree.KeyRef().Key(e.Key);
        const auto ref = e.ID.Bytes();
        std::memcpy(items.data() + at, key.data(), key.size());
        std::memcpy(items.data() + at + key.size(), ref.data(), ref.size());
        at += static_cast<size_t>(item);
      }
      tree.Tree().BulkLoad(kSession, items.data(), count);
      ASSERT_NO_THROW(tree.Tree().Check(kSession));
      tree.ExpectRootIntact();
      ExpectWalksMatch(tree, reference);
      // Inserts and deletes afterwards split and merge the loaded pages.
      std::vector<Entry> present(reference.begin(), reference.end());
      std::shuffle(present.begin(), present.end(), rng);
      // Deleting half the entries and inserting three thousand more makes splits and merges work
      // on the loaded pages.
      for (size_t i = 0; i < present.size() / 2; ++i) {
        ASSERT_TRUE(tree.Delete(present[i]));
        reference.erase(present[i]);
      }
      for (int i = 0; i < 3000; ++i) {
        const Entry e{static_cast<int32_t>(rng() % 5000), {100000 + i, 0}};
        tree.Insert(e);
        reference.insert(e);
      }
      ASSERT_NO_THROW(tree.Tree().Check(kSession));
      ExpectWalksMatch(tree, reference);
      // The tree now holds at least the 3000 later inserts, and a bulk load into it raises 10531.
      EXPECT_EQ(CaughtFrom([&] { tree.Tree().BulkLoad(kSession, items.data(), 1); }).NativeError(),
                10531);
    }
  }
}

// Every TEST_P above runs once for each store kind, named by PageStoreName.
INSTANTIATE_TEST_SUITE_P(Stores, BTreeOnStoreTest,
                         testing::Values(PageStoreKind::Memory, PageStoreKind::Temporary,
                                         PageStoreKind::Disk),
                         [](const testing::TestParamInfo<PageStoreKind>& info) {
                           return std::string(testing_util::PageStoreName(info.param));
                         });

// Leaf capacity of 4-byte keys with 6-byte references in a memory page.
int32_t LeafCapacity(const TQELPageManager& manager) {
  // Each item takes 10 bytes: a 4-byte key and a 6-byte reference, counted after the page header.
  return (manager.DataSize() - TQELBTreeLayout::kHeaderSize) / 10;
}

TEST(BTreeShapeTest, FullRootLeafSplitsIntoTwoLinkedHalvesUnderTheSameRootPage) {
  TreeUnderTest tree(PageStoreKind::Memory, 4);
  const int32_t capacity = LeafCapacity(tree.Manager());
  // Exactly capacity ascending entries fill the root leaf without a split.
  for (int32_t k = 0; k < capacity; ++k) tree.Insert({k, {k, 0}});
  {
    TQELBTreePage root(tree.Manager(), tree.KeyRef(), kSession, tree.Root());
    ASSERT_TRUE(root.IsLeaf());
    ASSERT_EQ(root.ItemCount(), capacity);
    ASSERT_TRUE(root.IsFull());
  }
  // The next entry overflows the root leaf, and its n = capacity + 1 items are divided: n / 2 to
  // the left, the rest to the right. For example, 401 items give 200 and 201. The root page stays
  // the root, now a node with two children.
  tree.Insert({capacity, {capacity, 0}});
  const int32_t n = capacity + 1;
  TQELBTreePage root(tree.Manager(), tree.KeyRef(), kSession, tree.Root());
  ASSERT_FALSE(root.IsLeaf());
  ASSERT_EQ(root.ItemCount(), 2);
  const std::vector<uint8_t> zero(4, 0);
  EXPECT_EQ(std::memcmp(root.ItemKey(0), zero.data(), 4), 0);
  TQELBTreePage left(tree.Manager(), tree.KeyRef(), kSession, root.ChildPage(0));
  TQELBTreePage right(tree.Manager(), tree.KeyRef(), kSession, root.ChildPage(1));
  EXPECT_EQ(left.ItemCount(), n / 2);
  EXPECT_EQ(right.ItemCount(), n - n / 2);
  // Keys equal IDs 0 … capacity, so the right leaf starts with key n / 2, which is also the root's
  // second separator.
  EXPECT_EQ(LoadLE<int32_t>(root.ItemKey(1)), n / 2);
  EXPECT_EQ(LoadLE<int32_t>(right.ItemKey(0)), n / 2);
  EXPECT_FALSE(left.IsRoot());
  EXPECT_FALSE(right.IsRoot());
  EXPECT_TRUE(left.IsLeaf());
  // The two halves are linked to each other and to no other page.
  EXPECT_EQ(left.PrevPage(), -1);
  EXPECT_EQ(left.NextPage(), right.PageNo());
  EXPECT_EQ(right.PrevPage(), left.PageNo());
  EXPECT_EQ(right.NextPage(), -1);
}

TEST(BTreeShapeTest, FullInnerLeafKeepsHalfAndLinksTheNewPageAfterItWithASeparator) {
  TreeUnderTest tree(PageStoreKind::Memory, 4);
  const int32_t capacity = LeafCapacity(tree.Manager());
  // Keys 0, 10, 20 … so that later keys can go between them.
  for (int32_t k = 0; k <= capacity; ++k) tree.Insert({k * 10, {k, 0}});
  int32_t left_no = 0;
  int32_t old_right_no = 0;
  {
    TQELBTreePage root(tree.Manager(), tree.KeyRef(), kSession, tree.Root());
    left_no = root.ChildPage(0);
    old_right_no = root.ChildPage(1);
  }
  // Fill the left leaf (keys below the separator) until it splits.
  int32_t added = 0;
  // Every insert uses key 1, which is below the separator, so each lands in the left leaf. The
  // loop ends when the root gains a third child, and the assertion bounds it if no split comes.
  for (int32_t id = 100000;; ++id) {
    tree.Insert({1 + added * 0, {id, 0}});
    ++added;
    TQELBTreePage root(tree.Manager(), tree.KeyRef(), kSession, tree.Root());
    if (root.ItemCount() == 3) break;
    ASSERT_LT(added, capacity + 2);
  }
  // The left leaf keeps its page number and its first (capacity + 1) / 2 items. The new page sits
  // between the left leaf and the old right leaf, both among the root's children and in the leaf
  // links. Its separator equals its first key.
  TQELBTreePage root(tree.Manager(), tree.KeyRef(), kSession, tree.Root());
  EXPECT_EQ(root.ChildPage(0), left_no);
  EXPECT_EQ(root.ChildPage(2), old_right_no);
  TQELBTreePage left(tree.Manager(), tree.KeyRef(), kSession, left_no);
  TQELBTreePage fresh(tree.Manager(), tree.KeyRef(), kSession, root.ChildPage(1));
  EXPECT_EQ(left.ItemCount(), (capacity + 1) / 2);
  EXPECT_EQ(left.NextPage(), fresh.PageNo());
  EXPECT_EQ(fresh.PrevPage(), left_no);
  EXPECT_EQ(fresh.NextPage(), old_right_no);
  TQELBTreePage old_right(tree.Manager(), tree.KeyRef(), kSession, old_right_no);
  EXPECT_EQ(old_right.PrevPage(), fresh.PageNo());
  EXPECT_EQ(std::memcmp(root.ItemKey(1), fresh.ItemKey(0), 4), 0);
  ASSERT_NO_THROW(tree.Tree().Check(kSession));
}

TEST(BTreeShapeTest, RootPullsItsLastChildBackWhenTheOtherMerged) {
  TreeUnderTest tree(PageStoreKind::Memory, 4);
  const int32_t capacity = LeafCapacity(tree.Manager());
  std::set<Entry> reference;
  // capacity + 1 entries split the root leaf once, into two leaves.
  for (int32_t k = 0; k <= capacity; ++k) {
    tree.Insert({k, {k, 0}});
    reference.insert({k, {k, 0}});
  }
  // Empty the right leaf from its end until it merges into the left one.
  for (int32_t k = capacity;; --k) {
    ASSERT_TRUE(tree.Delete({k, {k, 0}}));
    reference.erase({k, {k, 0}});
    TQELBTreePage root(tree.Manager(), tree.KeyRef(), kSession, tree.Root());
    // The loop stops once the root page is a leaf again; the assertion bounds it if the merge
    // never comes.
    if (root.IsLeaf()) break;
    ASSERT_GT(k, 0);
  }
  {
    // The root kept its page number and now holds every remaining entry itself.
    TQELBTreePage root(tree.Manager(), tree.KeyRef(), kSession, tree.Root());
    EXPECT_TRUE(root.IsRoot());
    EXPECT_EQ(root.ItemCount(), static_cast<int32_t>(reference.size()));
  }
  ExpectWalksMatch(tree, reference);
  // After the commit only the root page is allocated, so the pages merged away were freed.
  tree.Store().Commit(kSession);
  EXPECT_EQ(tree.Store().AllocatedPages(), 1);
}

TEST(BTreePathStepTest, EmptyPathsAndMissingSiblingsRaiseTheIndexKindsCodes) {
  TreeUnderTest tree(PageStoreKind::Memory, 4);
  for (int32_t k = 0; k < 1000; ++k) tree.Insert({k, {k, 0}});
  TQELKeyPath empty;
  // With the default codes, NextEntry and PriorEntry on an empty path both raise 20069. With
  // kPageIndexStepCodes, each direction raises its own code instead.
  EXPECT_EQ(CaughtFrom([&] { NextEntry(tree.Manager(), kSession, empty); }).NativeError(), 20069);
  EXPECT_EQ(CaughtFrom([&] { PriorEntry(tree.Manager(), kSession, empty); }).NativeError(), 20069);
  EXPECT_EQ(CaughtFrom([&] {
              NextEntry(tree.Manager(), kSession, empty, kPageIndexStepCodes);
            }).NativeError(),
            20099);
  EXPECT_EQ(CaughtFrom([&] {
              PriorEntry(tree.Manager(), kSession, empty, kPageIndexStepCodes);
            }).NativeError(),
            20101);

  // A path that claims an item before the last leaf's parent entry ends:
  // stepping on must follow the last leaf's link, which ends.
  TQELKeyPath path;
  // GoLast leaves one path entry per level; 1000 entries give at least two levels.
  ASSERT_TRUE(tree.Tree().GoLast(kSession, path));
  ASSERT_GE(path.Count(), 2);
  path.Entry(0).ItemIndex = 0;
  EXPECT_EQ(CaughtFrom([&] { NextEntry(tree.Manager(), kSession, path); }).NativeError(), 20070);
  EXPECT_EQ(CaughtFrom([&] {
              NextEntry(tree.Manager(), kSession, path, kPageIndexStepCodes);
            }).NativeError(),
            20100);
  // The same setup at the other end: the path now claims an entry before the first leaf, whose
  // previous link ends.
  ASSERT_TRUE(tree.Tree().GoFirst(kSession, path));
  path.Entry(0).ItemIndex = 1;
  EXPECT_EQ(CaughtFrom([&] { PriorEntry(tree.Manager(), kSession, path); }).NativeError(), 20071);
  EXPECT_EQ(CaughtFrom([&] {
              PriorEntry(tree.Manager(), kSession, path, kPageIndexStepCodes);
            }).NativeError(),
            20102);

  // At the ends a step answers false and leaves the path alone.
  ASSERT_TRUE(tree.Tree().GoLast(kSession, path));
  // A copy of the path to compare against after the failed step.
  const TQELKeyPath before = path;
  EXPECT_FALSE(tree.Tree().Next(kSession, path));
  EXPECT_EQ(ComparePaths(before, path), 0);
}

TEST(BTreePathStepTest, PositionsAndFractionsGrowAlongAWalk) {
  TreeUnderTest tree(PageStoreKind::Memory, 60);
  // 7919 shares no factor with 3000, so (k * 7919) % 3000 yields every key 0 … 2999 once, in
  // scrambled order. With 60-byte keys the tree has at least three levels.
  for (int32_t k = 0; k < 3000; ++k) tree.Insert({(k * 7919) % 3000, {k, 0}});
  // The same max_items goes to both PathToPosition and PositionToPath, so a position converts back
  // into the path's item indexes.
  const int32_t max_items = LeafCapacity(tree.Manager());
  TQELKeyPath path;
  TQELBTree walker = tree.Tree();
  ASSERT_TRUE(walker.GoFirst(kSession, path));
  ASSERT_GE(path.Count(), 3);
  EXPECT_EQ(path.ApproximateFraction(), 0.0);
  double fraction = -1;
  int64_t position = -1;
  int32_t steps = 0;
  // Along the walk the fraction never decreases and stays below 1, and the position strictly
  // grows. Converting the position back gives the same item index at every level.
  do {
    const double f = path.ApproximateFraction();
    EXPECT_GE(f, fraction);
    EXPECT_LT(f, 1.0);
    const int64_t p = path.PathToPosition(max_items);
    EXPECT_GT(p, position);
    TQELKeyPath back;
    back.PositionToPath(p, max_items);
    ASSERT_EQ(back.Count(), path.Count());
    for (int32_t level = 0; level < path.Count(); ++level) {
      EXPECT_EQ(back.Entry(level).ItemIndex, path.Entry(level).ItemIndex);
    }
    fraction = f;
    position = p;
    ++steps;
  } while (walker.Next(kSession, path));
  // Every entry is visited exactly once.
  EXPECT_EQ(steps, 3000);
}

// A multi-level tree of unique ascending keys and the page numbers of its
// first node below the root and of a leaf, for the corruption cases.
struct CorruptionCase {
  // name labels the trace, code is the NativeError that Check must raise, and corrupt changes one
  // page of the built tree.
  const char* name;
  int32_t code;
  void (*corrupt)(TreeUnderTest& tree);
};

// The first node below the root (whose children are leaves in a 3-level
// tree) and its first leaf.
int32_t FirstNodeBelowRoot(TreeUnderTest& tree) {
  TQELBTreePage root(tree.Manager(), tree.KeyRef(), kSession, tree.Root());
  return root.ChildPage(0);
}

int32_t SecondLeaf(TreeUnderTest& tree) {
  TQELBTreePage node(tree.Manager(), tree.KeyRef(), kSession, FirstNodeBelowRoot(tree));
  return node.ChildPage(1);
}

// Applies the change through a page object and then marks the page dirty, the same step
// FinishInsert takes after a change.
void WithPage(TreeUnderTest& tree, int32_t page_no, void (*change)(TQELBTreePage&)) {
  TQELBTreePage page(tree.Manager(), tree.KeyRef(), kSession, page_no);
  change(page);
  page.MarkDirty();
}

TEST(BTreeCheckTest, CorruptionsAreFoundWithTheirCodes) {
  const CorruptionCase cases[] = {
      {"leaf items out of order", 20028,
       [](TreeUnderTest& t) {
         WithPage(t, SecondLeaf(t), [](TQELBTreePage& p) {
           // Item 2 becomes one less than item 0, so it sorts before items 0 and 1.
           StoreLE<int32_t>(p.ItemKey(2), LoadLE<int32_t>(p.ItemKey(0)) - 1);
         });
       }},
      {"separators out of order", 20029,
       [](TreeUnderTest& t) {
         WithPage(t, FirstNodeBelowRoot(t), [](TQELBTreePage& p) {
           // Separator 2 drops below separator 1.
           StoreLE<int32_t>(p.ItemKey(2), LoadLE<int32_t>(p.ItemKey(1)) - 1);
         });
       }},
      {"child starts below its separator", 20030,
       [](TreeUnderTest& t) {
         // Separator 1 takes separator 2's key, so child 1's first entry lies below the separator
         // that leads to it.
         WithPage(t, FirstNodeBelowRoot(t),
                  [](TQELBTreePage& p) { p.SetItemKey(1, p.ItemKey(2)); });
       }},
      {"child ends above the next separator", 20031,
       [](TreeUnderTest& t) {
         // Separator 2 takes separator 1's key, so child 1's entries reach above the next
         // separator.
         WithPage(t, FirstNodeBelowRoot(t),
                  [](TQELBTreePage& p) { p.SetItemKey(2, p.ItemKey(1)); });
       }},
      {"a child named twice", 20032,
       [](TreeUnderTest& t) {
         // Items 1 and 2 now refer to the same child page.
         WithPage(t, FirstNodeBelowRoot(t),
                  [](TQELBTreePage& p) { p.SetItemRef(2, p.ItemRef(1)); });
       }},
      {"broken previous link", 20033,
       [](TreeUnderTest& t) {
         // The leaf's previous link points at the leaf itself.
         WithPage(t, SecondLeaf(t), [](TQELBTreePage& p) { p.SetPrevPage(p.PageNo()); });
       }},
      {"broken next link", 20034,
       [](TreeUnderTest& t) {
         // The next link is cut to -1 while later leaves remain.
         WithPage(t, SecondLeaf(t), [](TQELBTreePage& p) { p.SetNextPage(-1); });
       }},
      {"more items than fit", 20194,
       [](TreeUnderTest& t) {
         // An item count far beyond what a page can hold.
         WithPage(t, SecondLeaf(t), [](TQELBTreePage& p) { p.SetItemCount(60000); });
       }},
      {"an empty page below the root", 20194,
       [](TreeUnderTest& t) {
         // A leaf below the root is left with no items; this case and the one before it both raise
         // 20194.
         WithPage(t, SecondLeaf(t), [](TQELBTreePage& p) { p.SetItemCount(0); });
       }},
  };
  // Each case builds its own tree of 3000 entries with 100-byte keys, and confirms that Check
  // passes before corrupting it. It then expects the case's code, and no page may stay pinned in
  // the shared cache after the throw.
  for (const CorruptionCase& c : cases) {
    SCOPED_TRACE(c.name);
    TreeUnderTest tree(PageStoreKind::Memory, 100);
    for (int32_t k = 0; k < 3000; ++k) tree.Insert({k, {k, 0}});
    ASSERT_NO_THROW(tree.Tree().Check(kSession));
    c.corrupt(tree);
    EXPECT_EQ(CaughtFrom([&] { tree.Tree().Check(kSession); }).NativeError(), c.code);
    EXPECT_FALSE(tree.Manager().SharedCacheHasPinnedPage());
  }
}

// The checks the tree operations make of the pages they change, in the
// builds that check the engine's invariants.
std::string IntegrityText(int32_t page_no, int32_t entry) {
  // The text that integrity exceptions carry; page 12, entry 2 gives "Index integrity error.
  // PageNo=12 EntryNo=2".
  return "Index integrity error. PageNo=" + std::to_string(page_no) +
         " EntryNo=" + std::to_string(entry);
}

TEST(BTreeInvariantTest, ALeafWrittenOutOfOrderIsCaughtWhenItSplits) {
  // Runs only in builds with debug checks, because only those builds check pages during
  // operations.
  if (!kDebugChecks) GTEST_SKIP() << "built without debug checks";
  TreeUnderTest tree(PageStoreKind::Memory, 4);
  const int32_t capacity = LeafCapacity(tree.Manager());
  // capacity + 1 spaced keys give a root node over two leaves; child 0 is the left leaf.
  for (int32_t k = 0; k <= capacity; ++k) tree.Insert({k * 10, {k, 0}});
  int32_t left_no = 0;
  {
    TQELBTreePage root(tree.Manager(), tree.KeyRef(), kSession, tree.Root());
    ASSERT_FALSE(root.IsLeaf());
    left_no = root.ChildPage(0);
  }
  int32_t last_left_key = 0;
  {
    TQELBTreePage left(tree.Manager(), tree.KeyRef(), kSession, left_no);
    last_left_key = LoadLE<int32_t>(left.ItemKey(left.ItemCount() - 1));
  }
  // The left leaf reads 0, 25, 20, 30 …: its second key written over.
  WithPage(tree, left_no, [](TQELBTreePage& p) { StoreLE<int32_t>(p.ItemKey(1), 25); });
  // Entries go in at the leaf's end, where the changed items are in order:
  // only the split, which checks both halves whole, reads the pair 25, 20.
  std::optional<EQELException> caught;
  int32_t inserted = 0;
  // Keeps inserting until an insert raises or capacity + 1 inserts have gone in, more than the
  // left leaf can hold without a split. Each key last_left_key + 1 lies above every left entry and
  // below the separator, since keys step by 10.
  while (!caught && inserted <= capacity) {
    try {
      tree.Insert({last_left_key + 1, {100000 + inserted, 0}});
      ++inserted;
    } catch (const EQELException& e) {
      caught = e;
    }
  }
  ASSERT_TRUE(caught.has_value()) << "the split went through";
  ASSERT_GT(inserted, 0) << "an insert before the split raised";
  // The split reports code 20028 for the left leaf's page and entry 2, the second item of the
  // out-of-order pair 25, 20.
  EXPECT_EQ(caught->NativeError(), 20028);
  EXPECT_EQ(caught->Text(), IntegrityText(left_no, 2));
  EXPECT_FALSE(tree.Manager().SharedCacheHasPinnedPage());
}

TEST(BTreeInvariantTest, AKeySizeWrittenOverIsCaughtAtTheNextInsert) {
  if (!kDebugChecks) GTEST_SKIP() << "built without debug checks";
  TreeUnderTest tree(PageStoreKind::Memory, 4);
  // Ten entries fit in the root leaf, so the tree is a single page.
  for (int32_t k = 0; k < 10; ++k) tree.Insert({k * 10, {k, 0}});
  // The root leaf's header says 2-byte keys where the format has 4.
  WithPage(tree, tree.Root(), [](TQELBTreePage& p) {
    StoreLE<uint16_t>(p.Page()->Data() + TQELBTreeLayout::kKeySize, 2);
  });
  // The next insert raises 20194 naming the root page with entry -1, because the fault lies in the
  // header and not in an item.
  const EQELException e = CaughtFrom([&] { tree.Insert({55, {99, 0}}); });
  EXPECT_EQ(e.NativeError(), 20194);
  EXPECT_EQ(e.Text(), IntegrityText(tree.Root(), -1));
}

TEST(BTreeInvariantTest, AChildKeyBelowItsSeparatorIsCaughtOnTheWayDown) {
  if (!kDebugChecks) GTEST_SKIP() << "built without debug checks";
  TreeUnderTest tree(PageStoreKind::Memory, 4);
  const int32_t capacity = LeafCapacity(tree.Manager());
  // capacity + 1 spaced keys split the root into a node over two leaves; the right leaf and
  // separator 1 are recorded.
  for (int32_t k = 0; k <= capacity; ++k) tree.Insert({k * 10, {k, 0}});
  int32_t right_no = 0;
  int32_t separator = 0;
  {
    TQELBTreePage root(tree.Manager(), tree.KeyRef(), kSession, tree.Root());
    ASSERT_EQ(root.ItemCount(), 2);
    right_no = root.ChildPage(1);
    separator = LoadLE<int32_t>(root.ItemKey(1));
  }
  // The right leaf's first entry falls below the separator that leads to
  // it; the leaf itself stays in order.
  WithPage(tree, right_no, [](TQELBTreePage& p) {
    StoreLE<int32_t>(p.ItemKey(0), LoadLE<int32_t>(p.ItemKey(0)) - 5);
  });
  // The separator lies below capacity * 10, so both probes below fall in the right leaf.
  ASSERT_LT(separator, capacity * 10);
  // Both an insert and a delete that descend into that leaf see it.
  const EQELException on_insert = CaughtFrom([&] { tree.Insert({capacity * 10 + 5, {1, 1}}); });
  EXPECT_EQ(on_insert.NativeError(), 20030);
  EXPECT_EQ(on_insert.Text(), IntegrityText(tree.Root(), 1));
  const EQELException on_delete = CaughtFrom([&] { tree.Delete({capacity * 10, {capacity, 0}}); });
  EXPECT_EQ(on_delete.NativeError(), 20030);
  EXPECT_EQ(on_delete.Text(), IntegrityText(tree.Root(), 1));
  EXPECT_FALSE(tree.Manager().SharedCacheHasPinnedPage());
}

TEST(BTreeFailureTest, AFailedComparisonLeavesNoPagePinned) {
  TreeUnderTest tree(PageStoreKind::Memory, 100);
  for (int32_t k = 0; k < 3000; ++k) tree.Insert({k, {k, 0}});
  // The commit gives the final rollback a tree to return to.
  tree.Store().Commit(kSession);
  // Every operation below compares more than nine times in this tree.
  for (int64_t fail_after : {0, 2, 5, 9}) {
    // Comparisons restarts at zero before each operation, so FailAfter counts from that
    // operation's first comparison. Each operation then raises 30044 from the failing comparison.
    tree.KeyRef().Comparisons = 0;
    tree.KeyRef().FailAfter = fail_after;
    EXPECT_EQ(CaughtFrom([&] { tree.Insert({1500, {99999, 0}}); }).NativeError(), 30044);
    tree.KeyRef().Comparisons = 0;
    EXPECT_EQ(CaughtFrom([&] { tree.Delete({1500, {1500, 0}}); }).NativeError(), 30044);
    tree.KeyRef().Comparisons = 0;
    TQELKeyPath path;
    const auto key = tree.KeyRef().Key(1500);
    EXPECT_EQ(CaughtFrom([&] {
                tree.Tree().Seek(kSession, true, skGreater, key.data(), path);
              }).NativeError(),
              30044);
    // FailAfter -1 turns the failure off before the pin and commit checks, which must hold after
    // each failed operation.
    tree.KeyRef().FailAfter = -1;
    EXPECT_FALSE(tree.Manager().SharedCacheHasPinnedPage());
    EXPECT_NO_THROW(tree.Manager().CheckCommitPreconditions(kSession));
  }
  // The failed operations may have changed pages; a rollback followed by Check confirms that the
  // committed tree survives.
  tree.Manager().RollbackSession(kSession);
  ASSERT_NO_THROW(tree.Tree().Check(kSession));
}

TEST(BTreeFailureTest, MisdirectedPageOperationsAndOversizedKeysAreRefused) {
  TreeUnderTest tree(PageStoreKind::Memory, 4);
  {
    // The root here is an empty leaf. InsertChild, RemoveChild and RemoveItem(0) on it are each
    // refused with their own code.
    TQELBTreePage root(tree.Manager(), tree.KeyRef(), kSession, tree.Root());
    TQELKeyPath path;
    EXPECT_EQ(CaughtFrom([&] { root.InsertChild(kSession, nullptr, path, 5); }).NativeError(),
              20020);
    EXPECT_EQ(CaughtFrom([&] { root.RemoveChild(kSession, path, true); }).NativeError(), 20024);
    EXPECT_EQ(CaughtFrom([&] { root.RemoveItem(0); }).NativeError(), 20025);
  }
  // A page of 4,056 data bytes holds 4 items of 1,000 bytes but not of 1,100.
  IntKeyRef fits(1000 - 6);
  EXPECT_NO_THROW(CheckItemsFitPage(fits, tree.Manager().DataSize()));
  // 1100-byte keys make 1106-byte items. Create refuses them with 10530 and allocates no root, so
  // RootPage stays -1.
  IntKeyRef too_long(1100);
  TQELBTree refused(tree.Manager(), too_long);
  EXPECT_EQ(CaughtFrom([&] { refused.Create(kSession); }).NativeError(), 10530);
  EXPECT_EQ(refused.RootPage(), -1);
}

TEST(BTreeFailureTest, EmptyingKeepsTheRootAndDroppingFreesEverything) {
  TreeUnderTest tree(PageStoreKind::Memory, 50);
  // 2000 entries with 50-byte keys commit as more than ten pages.
  for (int32_t k = 0; k < 2000; ++k) tree.Insert({k, {k, 0}});
  tree.Store().Commit(kSession);
  ASSERT_GT(tree.Store().AllocatedPages(), 10);
  TQELBTree handle = tree.Tree();
  // Empty frees every page except the root, which remains an empty, checkable tree.
  handle.Empty(kSession);
  tree.Store().Commit(kSession);
  EXPECT_EQ(tree.Store().AllocatedPages(), 1);
  TQELKeyPath path;
  EXPECT_FALSE(handle.GoFirst(kSession, path));
  ASSERT_NO_THROW(handle.Check(kSession));
  // These inserts go through fresh tree objects on the same root, so the handle's Drop frees pages
  // it did not create. Drop then frees the root as well: RootPage becomes -1, and no page stays
  // allocated after the commit.
  for (int32_t k = 0; k < 500; ++k) tree.Insert({k, {k, 0}});
  handle.Drop(kSession);
  EXPECT_EQ(handle.RootPage(), -1);
  tree.Store().Commit(kSession);
  EXPECT_EQ(tree.Store().AllocatedPages(), 0);
}

}  // namespace
}  // namespace qel
