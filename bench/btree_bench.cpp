// B-tree costs at a million entries of 4-byte integer keys, on the memory page
// manager and on a database file: inserts in random and in ascending order,
// random equality lookups (a seek, and a search for the exact entry), and an
// ordered walk from the first entry to the last.
//
// Every figure is wall-clock time (the disk case waits on the file too) per
// operation, in the `per_op` counter. Insert runs time the inserts only: the
// session is committed once after them, timed apart (`commit_ms`). Lookups and
// walks run on a tree built and committed once per store, outside the timing.
// `tree_pages` counts the tree's pages; `store_pages` is what the store holds
// (the memory manager's allocated pages, the database file's page count with
// its own structures). The database file lives in a scratch directory under
// $TMPDIR (else /tmp). Both stores keep the page manager's default cache
// capacity, except in the lookups marked whole_tree_cached.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

#include "engine/codec/byte_io.h"
#include "engine/index/btree/btree.h"
#include "engine/index/btree/btree_page.h"
#include "testing/engine/int_key_ref.h"
#include "testing/engine/page_store_backend.h"

namespace {

using qel::testing_util::IntKeyRef;
using qel::testing_util::PageStoreBackend;
using qel::testing_util::PageStoreKind;
using qel::testing_util::RecordID;

constexpr int32_t kSession = 1;
constexpr int32_t kEntries = 1000000;
constexpr int32_t kKeySize = 4;

// Key i is 3 * i, its record ID (i, 0): a lookup can build the exact entry
// from the key, and keys leave gaps between them.
int32_t KeyOf(int32_t i) { return 3 * i; }

struct EntryBytes {
  uint8_t key[kKeySize];
  std::array<uint8_t, 6> ref;
};

EntryBytes BytesOf(int32_t i) {
  EntryBytes e;
  qel::StoreLE<int32_t>(e.key, KeyOf(i));
  e.ref = RecordID{i, 0}.Bytes();
  return e;
}

// Entry numbers 0 … kEntries - 1, shuffled with a fixed seed.
std::vector<int32_t> Shuffled(uint32_t seed) {
  std::vector<int32_t> order(kEntries);
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), std::mt19937(seed));
  return order;
}

// Pages of the subtree under `page_no`, the page itself included.
int64_t CountTreePages(qel::TQELPageManager& manager, qel::TQELBTreeKeyRef& key_ref,
                       int32_t page_no) {
  std::vector<int32_t> children;
  {
    qel::TQELBTreePage page(manager, key_ref, kSession, page_no);
    if (!page.IsLeaf()) {
      for (int32_t i = 0; i < page.ItemCount(); ++i) children.push_back(page.ChildPage(i));
    }
  }
  int64_t count = 1;
  for (int32_t child : children) count += CountTreePages(manager, key_ref, child);
  return count;
}

int64_t StorePages(const PageStoreBackend& store) {
  return store.Kind() == PageStoreKind::Memory ? store.AllocatedPages()
                                               : store.Manager().GetPageCount();
}

void SetPageCounters(benchmark::State& state, PageStoreBackend& store, IntKeyRef& key_ref,
                     int32_t root) {
  state.counters["tree_pages"] =
      static_cast<double>(CountTreePages(store.Manager(), key_ref, root));
  state.counters["store_pages"] = static_cast<double>(StorePages(store));
}

void SetPerOpCounter(benchmark::State& state, int64_t ops_per_iteration) {
  state.counters["per_op"] = benchmark::Counter(
      static_cast<double>(ops_per_iteration),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

enum class Order { Random, Ascending };

void BM_Insert(benchmark::State& state, PageStoreKind kind, Order order) {
  std::vector<int32_t> entries(kEntries);
  if (order == Order::Random) {
    entries = Shuffled(11);
  } else {
    std::iota(entries.begin(), entries.end(), 0);
  }
  double commit_seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto store = std::make_unique<PageStoreBackend>(kind);
    IntKeyRef key_ref(kKeySize);
    qel::TQELBTree tree(store->Manager(), key_ref);
    const int32_t root = tree.Create(kSession);
    state.ResumeTiming();

    for (int32_t i : entries) {
      const EntryBytes e = BytesOf(i);
      tree.Insert(kSession, e.key, e.ref.data());
    }

    state.PauseTiming();
    const auto start = std::chrono::steady_clock::now();
    store->Commit(kSession);
    commit_seconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    SetPageCounters(state, *store, key_ref, root);
    store.reset();
    state.ResumeTiming();
  }
  SetPerOpCounter(state, kEntries);
  state.counters["commit_ms"] =
      benchmark::Counter(commit_seconds * 1000, benchmark::Counter::kAvgIterations);
}

// A committed tree of every entry, inserted in random order, kept for the
// lookups and walks on its store.
struct BuiltTree {
  explicit BuiltTree(PageStoreKind kind) : store(kind), key_ref(kKeySize) {
    qel::TQELBTree tree(store.Manager(), key_ref);
    root = tree.Create(kSession);
    for (int32_t i : Shuffled(11)) {
      const EntryBytes e = BytesOf(i);
      tree.Insert(kSession, e.key, e.ref.data());
    }
    store.Commit(kSession);
  }
  qel::TQELBTree Tree() { return qel::TQELBTree(store.Manager(), key_ref, root); }

  PageStoreBackend store;
  IntKeyRef key_ref;
  int32_t root = -1;
};

std::unique_ptr<BuiltTree> built_trees[2];

BuiltTree& TreeOn(PageStoreKind kind) {
  auto& slot = built_trees[kind == PageStoreKind::Memory ? 0 : 1];
  if (!slot) slot = std::make_unique<BuiltTree>(kind);
  return *slot;
}

enum class Lookup { SeekEqual, FindEntry };
enum class Cache { Default, WholeTree };

// With Cache::WholeTree the store's page cache is raised, for this run only,
// to hold every page of the tree: the figure then leaves out the cache misses
// the default capacity (at most 1,000 pages) has on a tree of about 4,000.
void BM_Lookup(benchmark::State& state, PageStoreKind kind, Lookup lookup, Cache cache) {
  BuiltTree& built = TreeOn(kind);
  qel::TQELBTree tree = built.Tree();
  qel::TQELPageManager& manager = built.store.Manager();
  const size_t default_capacity = manager.CacheCapacity();
  if (cache == Cache::WholeTree) {
    manager.SetCacheCapacity(
        static_cast<size_t>(CountTreePages(manager, built.key_ref, built.root)));
  }
  const std::vector<int32_t> probes = Shuffled(23);
  int64_t missed = 0;
  for (auto _ : state) {
    qel::TQELKeyPath path;
    for (int32_t i : probes) {
      const EntryBytes e = BytesOf(i);
      const bool found = lookup == Lookup::SeekEqual
                             ? tree.Seek(kSession, true, qel::skEqual, e.key, path)
                             : tree.FindEntry(kSession, e.key, e.ref.data(), path);
      if (!found) ++missed;
    }
  }
  manager.SetCacheCapacity(default_capacity);
  if (missed != 0) state.SkipWithError("a lookup missed an entry of the tree");
  state.counters["cache_pages"] = static_cast<double>(
      cache == Cache::WholeTree ? CountTreePages(manager, built.key_ref, built.root)
                                : default_capacity);
  SetPerOpCounter(state, kEntries);
  SetPageCounters(state, built.store, built.key_ref, built.root);
}

enum class Walk { StepsOnly, ReadingKeys };

void BM_OrderedWalk(benchmark::State& state, PageStoreKind kind, Walk walk) {
  BuiltTree& built = TreeOn(kind);
  qel::TQELBTree tree = built.Tree();
  bool complete = true;
  for (auto _ : state) {
    qel::TQELKeyPath path;
    int64_t steps = 0;
    int64_t key_sum = 0;
    uint8_t key[kKeySize];
    for (bool more = tree.GoFirst(kSession, path); more; more = tree.Next(kSession, path)) {
      ++steps;
      if (walk == Walk::ReadingKeys) {
        tree.ReadEntry(kSession, path, key, nullptr);
        key_sum += qel::LoadLE<int32_t>(key);
      }
    }
    benchmark::DoNotOptimize(key_sum);
    if (steps != kEntries) complete = false;
  }
  if (!complete) state.SkipWithError("the walk did not visit every entry once");
  SetPerOpCounter(state, kEntries);
  SetPageCounters(state, built.store, built.key_ref, built.root);
}

#define QEL_BTREE_BENCH(func, name, ...) \
  BENCHMARK_CAPTURE(func, name, __VA_ARGS__)->Unit(benchmark::kMillisecond)->UseRealTime()

QEL_BTREE_BENCH(BM_Insert, memory_random, PageStoreKind::Memory, Order::Random);
QEL_BTREE_BENCH(BM_Insert, memory_ascending, PageStoreKind::Memory, Order::Ascending);
QEL_BTREE_BENCH(BM_Insert, disk_random, PageStoreKind::Disk, Order::Random);
QEL_BTREE_BENCH(BM_Insert, disk_ascending, PageStoreKind::Disk, Order::Ascending);
QEL_BTREE_BENCH(BM_Lookup, memory_seek_equal, PageStoreKind::Memory, Lookup::SeekEqual,
                Cache::Default);
QEL_BTREE_BENCH(BM_Lookup, memory_find_entry, PageStoreKind::Memory, Lookup::FindEntry,
                Cache::Default);
QEL_BTREE_BENCH(BM_Lookup, disk_seek_equal, PageStoreKind::Disk, Lookup::SeekEqual, Cache::Default);
QEL_BTREE_BENCH(BM_Lookup, disk_find_entry, PageStoreKind::Disk, Lookup::FindEntry, Cache::Default);
QEL_BTREE_BENCH(BM_Lookup, memory_seek_equal_whole_tree_cached, PageStoreKind::Memory,
                Lookup::SeekEqual, Cache::WholeTree);
QEL_BTREE_BENCH(BM_Lookup, disk_seek_equal_whole_tree_cached, PageStoreKind::Disk,
                Lookup::SeekEqual, Cache::WholeTree);
QEL_BTREE_BENCH(BM_OrderedWalk, memory_steps, PageStoreKind::Memory, Walk::StepsOnly);
QEL_BTREE_BENCH(BM_OrderedWalk, memory_reading_keys, PageStoreKind::Memory, Walk::ReadingKeys);
QEL_BTREE_BENCH(BM_OrderedWalk, disk_steps, PageStoreKind::Disk, Walk::StepsOnly);
QEL_BTREE_BENCH(BM_OrderedWalk, disk_reading_keys, PageStoreKind::Disk, Walk::ReadingKeys);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Closes the database file and removes its scratch directory.
  for (auto& tree : built_trees) tree.reset();
  return 0;
}
