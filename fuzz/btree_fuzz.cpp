// A B-tree under a program of inserts, deletes, seeks, walks, commits,
// rollbacks and emptyings (the language is in btree_fuzz_ops.h), on a memory
// page manager, mirrored on a std::set of the same (key, reference) entries.
//
// After each operation the tree's answers must be the reference's: whether a
// delete or a search found its entry, what a seek of each kind positions on
// (against a brute-force scan of the set), what each step of a walk reads.
// Every so often, and at the end, the integrity checker runs, the page
// manager's lists must be sound and whole walks both ways must equal the set;
// after a commit or a rollback the store must hold exactly the tree's pages.
// Any disagreement, and any exception, stops the run as a crash.
//
// Wide keys (up to a thousand bytes, four items a page) make trees of a few
// hundred entries many levels deep, so splits, merges and root collapses
// happen on short inputs. A reference held by the tree is never inserted
// again: a record is in an index once, and a delete by reference alone then
// names exactly one entry.
//
// To read a reproducer, run the target on it with QEL_BTREE_FUZZ_TRACE=1 in
// the environment: it prints each operation and the entries it touches.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/codec/byte_io.h"
#include "engine/codec/qel_exception.h"
#include "engine/index/btree/btree.h"
#include "engine/index/btree/btree_page.h"
#include "engine/storage/pages/memory_page_manager.h"
#include "fuzz/btree_fuzz_ops.h"
#include "testing/engine/int_key_ref.h"

namespace {

using qel::testing_util::IntKeyRef;
using qel::testing_util::RecordID;
using namespace qel::fuzz;

constexpr int32_t kSession = 1;
constexpr int32_t kMaxOps = 3000;
// Bulk inserts stop at this many entries: the brute-force answers scan the
// whole set.
constexpr size_t kMaxEntries = 2500;
// A small page cache: pages leave it and come back from the store all the
// time, and evicting from it stays cheap (the choice scans the cache).
constexpr size_t kCachePages = 32;
// Work caps that keep every input within a second or so: entries inserted over
// the whole run (deletes cannot outnumber them), and full walks and checks
// asked for by the program.
constexpr int64_t kMaxInserts = 20000;
constexpr int32_t kMaxAskedChecks = 32;
constexpr int32_t kCheckEvery = 64;
constexpr int32_t kFullWalkEvery = 256;

struct Entry {
  int32_t Key;
  RecordID ID;
  friend bool operator<(const Entry& a, const Entry& b) {
    return a.Key != b.Key ? a.Key < b.Key : a.ID < b.ID;
  }
  friend bool operator==(const Entry& a, const Entry& b) = default;
};

std::string Describe(const Entry& e) {
  return "(" + std::to_string(e.Key) + ", " + std::to_string(e.ID.No) + "/" +
         std::to_string(e.ID.Slot) + ")";
}

std::string Describe(const std::optional<Entry>& e) { return e ? Describe(*e) : "nothing"; }

// Reads the input front to back; past its end every byte reads as zero.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Done() const { return pos_ >= size_; }
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t U16() {
    const uint16_t lo = Byte();
    return static_cast<uint16_t>(lo | (Byte() << 8));
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

int32_t KeyFromByte(uint8_t b) { return 2 * static_cast<int8_t>(b); }

class Run {
 public:
  explicit Run(int32_t key_size) : key_ref_(key_size), key_(static_cast<size_t>(key_size), 0) {
    manager_.SetCacheCapacity(kCachePages);
    tree_.Create(kSession);
    manager_.CommitSession(kSession);
  }

  void Execute(Input& in) {
    for (op_index_ = 0; op_index_ < kMaxOps && !in.Done(); ++op_index_) {
      const uint8_t code = in.Byte();
      const uint8_t modifier = code >> 4;
      switch (code & 0x0F) {
        case kInsert:
        case kInsertToo: {
          const uint8_t key = in.Byte();
          const uint16_t ref = in.U16();
          Begin("insert");
          Insert({KeyFromByte(key), {static_cast<int16_t>(ref), modifier}});
          break;
        }
        case kBulkInsert:
        case kBulkInsertToo: {
          const int32_t count = in.Byte() + 1;
          const uint8_t seed = in.Byte();
          Begin("bulk insert");
          BulkInsert(count, seed, modifier % 4);
          break;
        }
        case kDeleteAt: {
          const uint16_t index = in.U16();
          Begin("delete at rank");
          if (!reference_.empty()) ExpectDelete(At(index), true);
          break;
        }
        case kBulkDelete: {
          const int32_t count = in.Byte() + 1;
          std::minstd_rand rng(in.Byte() + 1u);
          Begin("bulk delete");
          for (int32_t i = 0; i < count && !reference_.empty(); ++i) {
            ExpectDelete(At(rng()), true);
          }
          break;
        }
        case kDelete: {
          const uint8_t key = in.Byte();
          const uint16_t ref = in.U16();
          Begin("delete");
          const Entry e{KeyFromByte(key), {static_cast<int16_t>(ref), modifier}};
          ExpectDelete(e, reference_.count(e) != 0);
          break;
        }
        case kDeleteRef: {
          const uint16_t arg = in.U16();
          Begin("delete by reference");
          DeleteByRef(Choose(arg, modifier).ID);
          break;
        }
        case kSeek: {
          const uint8_t params = in.Byte();
          const uint8_t key = in.Byte();
          Begin("seek");
          Seek(params % 6, (params / 6) % 2 == 0, KeyFromByte(key) + (modifier & 1),
               (params / 12) % 8);
          break;
        }
        case kFindEntry: {
          const uint16_t arg = in.U16();
          Begin("find entry");
          FindEntry(Choose(arg, modifier), (modifier & 2) != 0);
          break;
        }
        case kWalk: {
          const int32_t count = in.Byte() % 17;
          const uint8_t directions = in.Byte();
          Begin("walk");
          Walk((modifier & 1) == 0, count, directions);
          break;
        }
        case kCommit:
          Begin("commit");
          manager_.CommitSession(kSession);
          committed_ = reference_;
          ExpectStoreHoldsTreePages();
          break;
        case kRollback:
          Begin("rollback");
          manager_.RollbackSession(kSession);
          reference_ = committed_;
          held_refs_.clear();
          for (const Entry& e : reference_) held_refs_.insert(e.ID);
          ExpectStoreHoldsTreePages();
          break;
        case kEmpty:
          Begin("empty");
          tree_.Empty(kSession);
          reference_.clear();
          held_refs_.clear();
          break;
        case kCheck:
          Begin("check");
          if (++asked_checks_ <= kMaxAskedChecks) CheckTree();
          break;
        case kFullWalk:
          Begin("full walk");
          if (++asked_checks_ <= kMaxAskedChecks) ExpectFullWalks();
          break;
      }
      Expect(!manager_.SharedCacheHasPinnedPage(), "a page is still pinned after the operation");
      if ((op_index_ + 1) % kCheckEvery == 0) {
        Begin("periodic check");
        CheckTree();
      }
      if ((op_index_ + 1) % kFullWalkEvery == 0) {
        Begin("periodic full walk");
        ExpectFullWalks();
      }
    }
    Begin("final check");
    CheckTree();
    ExpectFullWalks();
    manager_.CommitSession(kSession);
    ExpectStoreHoldsTreePages();
  }

  // Names the operation that was running, for a failure report.
  std::string Where() const { return "operation " + std::to_string(op_index_) + " (" + op_ + ")"; }

 private:
  [[noreturn]] void Fail(const std::string& what) const {
    std::fprintf(stderr, "btree fuzz: %s: %s (tree of %zu entries, key size %d)\n", Where().c_str(),
                 what.c_str(), reference_.size(), key_ref_.KeySize);
    std::abort();
  }
  void Expect(bool ok, const std::string& what) const {
    if (!ok) Fail(what);
  }

  void Begin(const char* op) {
    op_ = op;
    Trace(std::to_string(op_index_) + " " + op_);
  }
  // With QEL_BTREE_FUZZ_TRACE set, the run prints each operation and each
  // entry it touches: a reproducer reads as the sequence it stands for.
  void Trace(const std::string& line) const {
    if (trace_) std::fprintf(stderr, "%s\n", line.c_str());
  }

  const uint8_t* KeyBytes(int32_t key) {
    qel::StoreLE<int32_t>(key_.data(), key);
    return key_.data();
  }

  // The held entry at rank `index` modulo the count; the set must not be empty.
  Entry At(uint32_t index) const {
    return *std::next(reference_.begin(), static_cast<std::ptrdiff_t>(index % reference_.size()));
  }

  // A held entry (modifier bit 0, when there is one) or the entry the two
  // argument bytes spell, held or not.
  Entry Choose(uint16_t arg, uint8_t modifier) const {
    if ((modifier & 1) != 0 && !reference_.empty()) return At(arg);
    return {KeyFromByte(static_cast<uint8_t>(arg)),
            {static_cast<int8_t>(arg >> 8), static_cast<uint16_t>(modifier >> 1)}};
  }

  void Insert(Entry e) {
    if (inserts_ >= kMaxInserts) return;
    ++inserts_;
    while (held_refs_.count(e.ID) != 0) ++e.ID.No;
    Trace("  insert " + Describe(e));
    const auto ref = e.ID.Bytes();
    tree_.Insert(kSession, KeyBytes(e.Key), ref.data());
    reference_.insert(e);
    held_refs_.insert(e.ID);
  }

  void BulkInsert(int32_t count, uint8_t seed, uint8_t pattern) {
    std::minstd_rand rng(seed + 1u);
    const int32_t start = KeyFromByte(static_cast<uint8_t>(rng()));
    for (int32_t i = 0; i < count && reference_.size() < kMaxEntries; ++i) {
      int32_t key = start;
      switch (pattern) {
        case kRandomKeys:
          key = KeyFromByte(static_cast<uint8_t>(rng()));
          break;
        case kAscendingKeys:
          key = start + 2 * i;
          break;
        case kDescendingKeys:
          key = start - 2 * i;
          break;
        default:
          break;
      }
      const uint32_t id = rng();
      Insert({key, {static_cast<int16_t>(id), static_cast<uint16_t>((id >> 16) % 4)}});
    }
  }

  void ExpectDelete(const Entry& e, bool held) {
    Trace(std::string("  delete ") + Describe(e) + (held ? ", held" : ", not held"));
    const auto ref = e.ID.Bytes();
    const bool deleted = tree_.Delete(kSession, KeyBytes(e.Key), ref.data());
    Expect(deleted == held, "delete of " + Describe(e) + " answered " +
                                (deleted ? "deleted" : "not there") + ", expected " +
                                (held ? "deleted" : "not there"));
    if (!held) return;
    reference_.erase(e);
    held_refs_.erase(e.ID);
  }

  void DeleteByRef(const RecordID& id) {
    std::optional<Entry> held;
    for (const Entry& e : reference_) {
      if (e.ID == id) held = e;
    }
    Trace("  delete by reference " + std::to_string(id.No) + "/" + std::to_string(id.Slot) +
          ", held by " + Describe(held));
    const auto ref = id.Bytes();
    const bool deleted = tree_.Delete(kSession, nullptr, ref.data());
    Expect(deleted == held.has_value(), "delete by reference " + std::to_string(id.No) + "/" +
                                            std::to_string(id.Slot) + " answered " +
                                            (deleted ? "deleted" : "not there") +
                                            ", the set holds " + Describe(held));
    if (held) {
      reference_.erase(*held);
      held_refs_.erase(id);
    }
  }

  Entry Read(const qel::TQELKeyPath& path) {
    std::vector<uint8_t> key(static_cast<size_t>(key_ref_.KeySize));
    uint8_t ref[6];
    tree_.ReadEntry(kSession, path, key.data(), ref);
    return {qel::LoadLE<int32_t>(key.data()), RecordID::From(ref)};
  }

  // Steps the path and the reference position together, one step per
  // direction in `forward`, checking what each step reads.
  void Steps(qel::TQELKeyPath& path, std::set<Entry>::const_iterator at,
             const std::vector<bool>& forward) {
    for (size_t i = 0; i < forward.size(); ++i) {
      const bool next = forward[i];
      const std::string step = std::string(next ? "next" : "prior") + " step " + std::to_string(i) +
                               " from " + Describe(*at);
      const bool stepped = next ? tree_.Next(kSession, path) : tree_.Prior(kSession, path);
      bool expected = false;
      if (next) {
        expected = std::next(at) != reference_.end();
        if (expected) ++at;
      } else {
        expected = at != reference_.begin();
        if (expected) --at;
      }
      Expect(stepped == expected, step + " answered " + (stepped ? "moved" : "at the end"));
      const Entry read = Read(path);
      Expect(read == *at, step + " read " + Describe(read) + ", expected " + Describe(*at));
    }
  }

  void Seek(int32_t kind, bool forward, int32_t probe, int32_t steps) {
    auto satisfies = [&](const Entry& e) {
      switch (kind) {
        case qel::skEqual:
          return e.Key == probe;
        case qel::skLess:
          return e.Key < probe;
        case qel::skGreater:
          return e.Key > probe;
        case qel::skLessOrEqual:
          return e.Key <= probe;
        case qel::skGreaterOrEqual:
          return e.Key >= probe;
        default:
          return true;
      }
    };
    auto expected = reference_.cend();
    if (forward) {
      for (auto it = reference_.cbegin(); it != reference_.cend(); ++it) {
        if (satisfies(*it)) {
          expected = it;
          break;
        }
      }
    } else {
      for (auto it = reference_.crbegin(); it != reference_.crend(); ++it) {
        if (satisfies(*it)) {
          expected = std::prev(it.base());
          break;
        }
      }
    }
    Trace("  seek kind " + std::to_string(kind) + (forward ? " forward" : " backward") + " for " +
          std::to_string(probe) + ", expecting " +
          (expected != reference_.cend() ? Describe(*expected) : "nothing") + ", then " +
          std::to_string(steps) + " steps");
    qel::TQELKeyPath path;
    const bool found = tree_.Seek(kSession, forward, kind, KeyBytes(probe), path);
    const std::string what = "seek kind " + std::to_string(kind) +
                             (forward ? " forward" : " backward") + " for " + std::to_string(probe);
    const bool has_expected = expected != reference_.cend();
    Expect(found == has_expected, what + " answered " + (found ? "found" : "nothing") +
                                      ", expected " +
                                      (has_expected ? Describe(*expected) : "nothing"));
    if (!found) return;
    const Entry read = Read(path);
    Expect(read == *expected,
           what + " positioned on " + Describe(read) + ", expected " + Describe(*expected));
    Steps(path, expected, std::vector<bool>(static_cast<size_t>(steps), forward));
  }

  void FindEntry(const Entry& e, bool then_forward) {
    Trace("  find " + Describe(e) + ", then one step " + (then_forward ? "forward" : "backward"));
    qel::TQELKeyPath path;
    const auto ref = e.ID.Bytes();
    const bool found = tree_.FindEntry(kSession, KeyBytes(e.Key), ref.data(), path);
    const auto at = reference_.find(e);
    const bool held = at != reference_.end();
    Expect(found == held, "search for " + Describe(e) + " answered " +
                              (found ? "found" : "not there") + ", expected " +
                              (held ? "found" : "not there"));
    if (!found) return;
    const Entry read = Read(path);
    Expect(read == e, "search for " + Describe(e) + " positioned on " + Describe(read));
    Steps(path, at, {then_forward});
  }

  void Walk(bool from_first, int32_t count, uint8_t directions) {
    Trace(std::string("  from the ") + (from_first ? "first" : "last") + " entry, " +
          std::to_string(count) + " steps, direction bits " + std::to_string(directions));
    qel::TQELKeyPath path;
    const bool positioned =
        from_first ? tree_.GoFirst(kSession, path) : tree_.GoLast(kSession, path);
    Expect(positioned == !reference_.empty(),
           std::string(from_first ? "first" : "last") + " answered " +
               (positioned ? "an entry" : "nothing") + " on a set of " +
               std::to_string(reference_.size()));
    if (!positioned) return;
    const auto at = from_first ? reference_.cbegin() : std::prev(reference_.cend());
    const Entry read = Read(path);
    Expect(read == *at, std::string(from_first ? "first" : "last") + " read " + Describe(read) +
                            ", expected " + Describe(*at));
    std::vector<bool> forward;
    for (int32_t i = 0; i < count; ++i) forward.push_back(((directions >> (i % 8)) & 1) != 0);
    Steps(path, at, forward);
  }

  void ExpectFullWalks() {
    for (bool forward : {true, false}) {
      std::vector<Entry> walked;
      qel::TQELKeyPath path;
      bool more = forward ? tree_.GoFirst(kSession, path) : tree_.GoLast(kSession, path);
      while (more && walked.size() <= reference_.size()) {
        walked.push_back(Read(path));
        more = forward ? tree_.Next(kSession, path) : tree_.Prior(kSession, path);
      }
      std::vector<Entry> expected(reference_.begin(), reference_.end());
      if (!forward) expected.assign(reference_.rbegin(), reference_.rend());
      if (walked == expected) continue;
      size_t differ = 0;
      while (differ < walked.size() && differ < expected.size() &&
             walked[differ] == expected[differ]) {
        ++differ;
      }
      Fail(std::string(forward ? "forward" : "backward") + " walk read " +
           std::to_string(walked.size()) + " entries, the set holds " +
           std::to_string(expected.size()) + "; first difference at " + std::to_string(differ) +
           ": " + (differ < walked.size() ? Describe(walked[differ]) : "end") + " against " +
           (differ < expected.size() ? Describe(expected[differ]) : "end"));
    }
  }

  void CheckTree() {
    Expect(held_refs_.size() == reference_.size(), "the run lost track of its references");
    tree_.Check(kSession);
    const std::string findings = manager_.CheckInvariants();
    Expect(findings.empty(), "page manager lists: " + findings);
  }

  int64_t TreePages(int32_t page_no) {
    std::vector<int32_t> children;
    {
      qel::TQELBTreePage page(manager_, key_ref_, kSession, page_no);
      if (!page.IsLeaf()) {
        for (int32_t i = 0; i < page.ItemCount(); ++i) children.push_back(page.ChildPage(i));
      }
    }
    int64_t count = 1;
    for (int32_t child : children) count += TreePages(child);
    return count;
  }

  // With nothing uncommitted, the store holds the tree's pages and no others:
  // a page a split, merge or emptying lost track of shows here.
  void ExpectStoreHoldsTreePages() {
    const int64_t tree_pages = TreePages(tree_.RootPage());
    const int32_t stored = manager_.AllocatedPageCount();
    Expect(stored == tree_pages, "the store holds " + std::to_string(stored) + " pages, the tree " +
                                     std::to_string(tree_pages));
  }

  qel::TQELMemoryPageManager manager_;
  IntKeyRef key_ref_;
  qel::TQELBTree tree_{manager_, key_ref_};
  std::vector<uint8_t> key_;
  std::set<Entry> reference_;
  std::set<Entry> committed_;
  std::set<RecordID> held_refs_;
  int64_t inserts_ = 0;
  int32_t asked_checks_ = 0;
  int32_t op_index_ = 0;
  std::string op_ = "create";
  bool trace_ = std::getenv("QEL_BTREE_FUZZ_TRACE") != nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Input in(data, size);
  const uint8_t selector = in.Byte();
  constexpr size_t kSizes = std::size(kBTreeFuzzKeySizes);
  std::optional<Run> run;
  try {
    run.emplace(kBTreeFuzzKeySizes[selector % kSizes]);
    run->Execute(in);
  } catch (const qel::EQELException& e) {
    std::fprintf(stderr, "btree fuzz: %s raised %d: %s\n",
                 run ? run->Where().c_str() : "creating the tree", e.NativeError(), e.what());
    std::abort();
  }
  return 0;
}
