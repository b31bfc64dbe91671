// TQELIndex: the shared part of index objects, and the factory registry.
#include "engine/core/tables/qel_index.h"

#include <atomic>

#include "engine/core/values/record_key_compare.h"
#include "engine/core/values/scan_search_condition.h"

namespace qel {

// Holds the manager by reference, so the manager must outlive the index object.
TQELIndex::TQELIndex(TQELBaseIndexManager& manager) : manager_(manager) {}
TQELIndex::~TQELIndex() = default;

// Copies the definition, then drops the cached comparer under its lock, so the next
// RecordKeyCompare builds one from the new definition.
void TQELIndex::TakeDefinition(const TQELIndexDef& def) {
  def_.Assign(def);
  platform::ScopedLock hold(compare_lock_);
  record_compare_.reset();
}

// Builds the comparer on the first call after a definition is taken. Later calls return that same
// object whatever `fields` they pass, and the reference stays valid until the next TakeDefinition.
const TQELRecordKeyCompare& TQELIndex::RecordKeyCompare(const TQELFieldDefs& fields) {
  platform::ScopedLock hold(compare_lock_);
  // A comparer is replaced only with the definition, which happens while no
  // search runs on the table.
  if (!record_compare_) record_compare_ = std::make_unique<TQELRecordKeyCompare>(def_, fields);
  return *record_compare_;
}

// Only the definition is taken here and the cursor is ignored; storage and filling belong to the
// derived index.
void TQELIndex::CreateIndex(TQELCursorState*, TQELIndexDef& def) { TakeDefinition(def); }

void TQELIndex::OpenIndex(const TQELIndexDef& def) { TakeDefinition(def); }

std::unique_ptr<TQELKeyPath> TQELIndex::NewKeyPath() { return std::make_unique<TQELKeyPath>(); }

void TQELIndex::FreeKeyPath(std::unique_ptr<TQELKeyPath>& path) { path.reset(); }

std::unique_ptr<TQELIndexScanState> TQELIndex::BeginScan() {
  return std::make_unique<TQELIndexScanState>();
}

void TQELIndex::EndScan(std::unique_ptr<TQELIndexScanState>& scan) { scan.reset(); }

namespace {

// -1 for a lower bound (> and >=), 1 for an upper bound (< and <=), 0 for
// an equality.
int32_t KindSide(uint8_t kind) {
  if (kind == skGreater || kind == skGreaterOrEqual) return -1;
  if (kind == skLess || kind == skLessOrEqual) return 1;
  return 0;
}

}  // namespace

int32_t TQELIndex::ConditionSide(const TQELScanSearchCondition& condition) {
  return KindSide(condition.Kind);
}

// Example: a `>= 5` (side -1) and b `< 10` (side 1) give lower a and upper b. Swapped, the second
// test gives the same ends. Two `>` conditions (both -1) fail both tests and leave lower and upper
// untouched. Two equalities (both 0) pass the first test.
bool TQELIndex::RangeEnds(const TQELScanSearchCondition& a, const TQELScanSearchCondition& b,
                          const TQELScanSearchCondition*& lower,
                          const TQELScanSearchCondition*& upper) {
  if (&a == &b) {
    lower = upper = &a;
    return true;
  }
  const int32_t sa = KindSide(a.Kind);
  const int32_t sb = KindSide(b.Kind);
  if (sa <= 0 && sb >= 0) {
    lower = &a;
    upper = &b;
    return true;
  }
  if (sb <= 0 && sa >= 0) {
    lower = &b;
    upper = &a;
    return true;
  }
  return false;
}

namespace {
std::atomic<const TQELIndexFactory*> g_index_factory{nullptr};
}  // namespace

// A null slot means no factory is installed, so the default one answers.
const TQELIndexFactory* IndexFactory() {
  const TQELIndexFactory* installed = g_index_factory.load();
  return installed != nullptr ? installed : &DefaultIndexFactory();
}

void SetIndexFactory(const TQELIndexFactory* factory) { g_index_factory.store(factory); }

}  // namespace qel
