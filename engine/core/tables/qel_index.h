// TQELIndex: the index object of one index definition of a table, as the
// index manager and the table data use it — building and dropping its
// storage, keeping it current as records change, uniqueness questions for
// PRIMARY KEY and UNIQUE constraints, walking records in index order, key
// scans between the bounds of search conditions, record numbers, index
// positions for record bitmaps and range size estimates.
//
// The B-tree record index implements it; the index manager creates index
// objects through the installed TQELIndexFactory, so the table data does not
// depend on the tree. The virtual operations keep the record index's slot
// order. "Session" is a session ID of the page manager.
//
// Paths. A path (TQELKeyPath) names an entry of the index; paths order like
// the entries (ComparePaths) and turn into index positions with
// PathToPosition(MaxItemsPerPage()). Positions grow with the index order but
// may leave gaps, and stay meaningful only while the index does not change.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/core/tables/index_position_cache.h"
#include "engine/core/values/index_def.h"
#include "engine/core/values/record_id.h"
#include "engine/core/values/record_request.h"
#include "engine/index/btree/key_path.h"
#include "platform/os/thread_annotations.h"

namespace qel {

class TQELBaseIndexManager;
class TQELCursorState;
class TQELFieldDefs;
class TQELRecordKeyCompare;
class TQELRecordBitmap;
class TQELScanSearchCondition;

// The state of one key scan, from BeginScan to EndScan.
struct TQELIndexScanState {
  uint8_t Direction = 0;  // 1 forward, 2 backward once started
  bool Started = false;
  // Set by a caller that tests the end condition on each record itself and
  // stops there: the scan then does not seek the end of the range.
  bool CallerChecksEnd = false;
  std::unique_ptr<TQELKeyPath> EndPath;
  TQELKeyPath CurrentPath;
};

class TQELIndex {
 public:
  explicit TQELIndex(TQELBaseIndexManager& manager);
  virtual ~TQELIndex();
  TQELIndex(const TQELIndex&) = delete;
  TQELIndex& operator=(const TQELIndex&) = delete;

  // The index's own copy of its definition.
  const TQELIndexDef& Def() const { return def_; }
  TQELBaseIndexManager& Manager() const { return manager_; }
  // Bytes of a key and of a reference in the index's entries, for the cost
  // of reading a range of entries.
  int32_t KeySize() const { return key_size_; }
  int32_t RefSize() const { return ref_size_; }
  // The comparer of this index's order over record buffers, made once per
  // definition: searches test key conditions on every record they read.
  const TQELRecordKeyCompare& RecordKeyCompare(const TQELFieldDefs& fields);

  // Takes a copy of the definition and creates empty storage, writing its
  // root back into `def`; with a cursor, fills it from the table's records.
  virtual void CreateIndex(TQELCursorState* cursor, TQELIndexDef& def);
  // Frees the storage; removes every entry.
  virtual void DropIndex(int32_t session) = 0;
  virtual void EmptyIndex(int32_t session) = 0;
  // Takes a copy of the definition of storage that already exists.
  virtual void OpenIndex(const TQELIndexDef& def);
  // Drops and creates again from the table's records.
  virtual void RebuildIndex(TQELCursorState& cursor) = 0;
  // The next (1) or prior (2) record in index order, or the first / last
  // one (request flags); direction 0 fails with 20053.
  virtual void GetRecord(int32_t session, TQELRecordRequest& request, int32_t table_state,
                         TQELIndexPositionCache* cache) = 0;
  // The record after (1) or before (2) the key of the request's buffer,
  // for a current record that no longer exists.
  virtual void GetRecordByKey(int32_t session, TQELRecordRequest& request, int32_t table_state,
                              TQELIndexPositionCache* cache) = 0;
  // A path from the root to an entry, for the searches below.
  virtual std::unique_ptr<TQELKeyPath> NewKeyPath();
  virtual void FreeKeyPath(std::unique_ptr<TQELKeyPath>& path);
  // The path of the record's entry, the key made from `record`.
  virtual bool FindRecordPath(int32_t session, const TQELRecordID& id, TQELKeyPath& path,
                              const uint8_t* record) = 0;
  // Either path missing fails with 10384 / 10385.
  virtual int32_t ComparePaths(const TQELKeyPath* a, const TQELKeyPath* b) = 0;
  // 1-based number in index order, -1 when the record is not indexed.
  virtual int64_t GetRecNo(int32_t session, const TQELRecordID& id, const uint8_t* record) = 0;
  // The n-th entry, n from 1.
  virtual void GetRecordIDByRecNo(int32_t session, TQELRecordID& id, int64_t n) = 0;
  // In a bitmap of index positions keeps one record per distinct value
  // of the first `columns` key columns.
  virtual void RemoveDuplicates(int32_t session, TQELRecordBitmap* bitmap, int32_t columns) = 0;
  // The state of a key scan (ScanNext).
  virtual std::unique_ptr<TQELIndexScanState> BeginScan();
  virtual void EndScan(std::unique_ptr<TQELIndexScanState>& scan);
  // The next record of a key scan between a start and an end condition.
  // `id` and `record` name the current record (where a scan that does not
  // restart continues from); `id` receives the record found.
  virtual bool ScanNext(int32_t session, bool restart, TQELIndexScanState* scan, TQELRecordID& id,
                        const uint8_t* record, const TQELScanSearchCondition* end,
                        const TQELScanSearchCondition* start, bool forward) = 0;
  // -1, 0, 1 over the first `columns` key columns.
  virtual int32_t CompareRecordKeys(const uint8_t* record1, const uint8_t* record2,
                                    int32_t columns) = 0;
  // -1 for a lower bound (> and >=), 1 for an upper bound (< and <=), 0
  // otherwise.
  virtual int32_t ConditionSide(const TQELScanSearchCondition& condition);
  // Two conditions as the lower and the upper end of one range of entries:
  // every entry meeting both lies between the first entry a forward seek of
  // `lower` finds and the last a backward seek of `upper` finds. An equality
  // may serve as either end, and one condition given twice is both ends of
  // itself. False when two conditions bound the same side.
  static bool RangeEnds(const TQELScanSearchCondition& a, const TQELScanSearchCondition& b,
                        const TQELScanSearchCondition*& lower,
                        const TQELScanSearchCondition*& upper);
  // Entries between two bounds, estimated, within [0, total].
  virtual int64_t EstimateRangeCount(int32_t session, const TQELScanSearchCondition& a,
                                     const TQELScanSearchCondition& b, int64_t total) = 0;
  // Whether the record's key may enter a unique index (another record with
  // the same key fails it), on insert and on update.
  virtual bool IsUniqueForInsert(int32_t session, const uint8_t* record) = 0;
  virtual bool IsUniqueForUpdate(int32_t session, const uint8_t* old_record,
                                 const uint8_t* new_record) = 0;
  // The cursor's record buffer, record ID and old-record buffer.
  virtual void InsertRecord(TQELCursorState& cursor) = 0;
  virtual void DeleteRecord(TQELCursorState& cursor) = 0;
  virtual void UpdateRecord(TQELCursorState& cursor, bool before) = 0;
  // Entries a page holds at most: the base of the position numbers of paths.
  virtual int32_t MaxItemsPerPage() = 0;
  virtual void GetRecordIDAtPath(int32_t session, const TQELKeyPath& path, TQELRecordID& id) = 0;

 protected:
  void TakeDefinition(const TQELIndexDef& def);
  TQELIndexDef& MutableDef() { return def_; }

  int32_t key_size_ = 0;
  int32_t ref_size_ = TQELRecordID::kSize;

 private:
  TQELBaseIndexManager& manager_;
  TQELIndexDef def_;
  platform::Mutex compare_lock_;
  std::unique_ptr<TQELRecordKeyCompare> record_compare_ GUARDED_BY(compare_lock_);
};

// Makes the index object of a definition. The engine's own is the B-tree
// record index; tests may install another for their duration.
class TQELIndexFactory {
 public:
  virtual ~TQELIndexFactory() = default;
  virtual std::unique_ptr<TQELIndex> CreateIndexObject(TQELBaseIndexManager& manager) const = 0;
};

// The installed factory, else the engine's own (the B-tree record index).
const TQELIndexFactory* IndexFactory();
const TQELIndexFactory& DefaultIndexFactory();
// The factory must outlive its use; nullptr removes it.
void SetIndexFactory(const TQELIndexFactory* factory);

}  // namespace qel
