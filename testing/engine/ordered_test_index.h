// TQELOrderedTestIndex: an index object kept as a sorted array of (record,
// record ID) entries, standing in for the B-tree record index in the tests
// of the table data. It follows the index contract — order by key then
// record ID, seeks by comparison kind, key scans between bounds, record
// numbers, positions and paths — with a one-level path whose item index is
// the entry's rank, so that the table data's search machinery can be tested
// against it without pages.
//
// TQELOrderedTestIndexFactory installs it for the duration of a test and
// counts rebuilds, so tests can tell that a stale temporary index was built
// again.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/tables/qel_index.h"
#include "engine/core/values/record_key_compare.h"

namespace qel::test {

class TQELOrderedTestIndex : public TQELIndex {
 public:
  explicit TQELOrderedTestIndex(TQELBaseIndexManager& manager, std::atomic<int>* rebuilds)
      : TQELIndex(manager), rebuilds_(rebuilds) {}

  void CreateIndex(TQELCursorState* cursor, TQELIndexDef& def) override;
  void DropIndex(int32_t session) override;
  void EmptyIndex(int32_t session) override;
  void OpenIndex(const TQELIndexDef& def) override;
  void RebuildIndex(TQELCursorState& cursor) override;
  void GetRecord(int32_t session, TQELRecordRequest& request, int32_t table_state,
                 TQELIndexPositionCache* cache) override;
  void GetRecordByKey(int32_t session, TQELRecordRequest& request, int32_t table_state,
                      TQELIndexPositionCache* cache) override;
  bool FindRecordPath(int32_t session, const TQELRecordID& id, TQELKeyPath& path,
                      const uint8_t* record) override;
  int32_t ComparePaths(const TQELKeyPath* a, const TQELKeyPath* b) override;
  int64_t GetRecNo(int32_t session, const TQELRecordID& id, const uint8_t* record) override;
  void GetRecordIDByRecNo(int32_t session, TQELRecordID& id, int64_t n) override;
  void RemoveDuplicates(int32_t session, TQELRecordBitmap* bitmap, int32_t columns) override;
  bool ScanNext(int32_t session, bool restart, TQELIndexScanState* scan, TQELRecordID& id,
                const uint8_t* record, const TQELScanSearchCondition* end,
                const TQELScanSearchCondition* start, bool forward) override;
  int32_t CompareRecordKeys(const uint8_t* record1, const uint8_t* record2,
                            int32_t columns) override;
  int64_t EstimateRangeCount(int32_t session, const TQELScanSearchCondition& a,
                             const TQELScanSearchCondition& b, int64_t total) override;
  bool IsUniqueForInsert(int32_t session, const uint8_t* record) override;
  bool IsUniqueForUpdate(int32_t session, const uint8_t* old_record,
                         const uint8_t* new_record) override;
  void InsertRecord(TQELCursorState& cursor) override;
  void DeleteRecord(TQELCursorState& cursor) override;
  void UpdateRecord(TQELCursorState& cursor, bool before) override;
  int32_t MaxItemsPerPage() override { return 1 << 30; }
  void GetRecordIDAtPath(int32_t session, const TQELKeyPath& path, TQELRecordID& id) override;

  int64_t EntryCount() const { return static_cast<int64_t>(entries_.size()); }

 private:
  struct Entry {
    std::vector<uint8_t> record;
    TQELRecordID id;
  };

  void Prepare();
  void Fill();
  int32_t CompareIDs(const TQELRecordID& a, const TQELRecordID& b) const;
  // Entry order: key, then record ID.
  bool Before(const uint8_t* record, const TQELRecordID& id, const Entry& e) const;
  int64_t Find(const uint8_t* record, const TQELRecordID& id) const;
  void Insert(const uint8_t* record, const TQELRecordID& id);
  bool Erase(const uint8_t* record, const TQELRecordID& id);
  // The first (forward) or last entry whose key compares with `key` over
  // `count` columns by `kind`; -1 when none.
  int64_t Seek(bool forward, uint8_t kind, const uint8_t* key, int32_t count, bool partial) const;
  void Found(int64_t i, TQELRecordRequest& request, int32_t table_state,
             TQELIndexPositionCache* cache);
  static void SetPath(TQELKeyPath& path, int64_t i, int64_t n);

  std::atomic<int>* rebuilds_;
  std::unique_ptr<TQELRecordKeyCompare> compare_;
  std::vector<Entry> entries_;
  bool exists_ = false;
};

class TQELOrderedTestIndexFactory : public TQELIndexFactory {
 public:
  TQELOrderedTestIndexFactory() { SetIndexFactory(this); }
  ~TQELOrderedTestIndexFactory() override { SetIndexFactory(nullptr); }
  std::unique_ptr<TQELIndex> CreateIndexObject(TQELBaseIndexManager& manager) const override {
    return std::make_unique<TQELOrderedTestIndex>(manager, &rebuilds_);
  }
  int Rebuilds() const { return rebuilds_.load(); }

 private:
  mutable std::atomic<int> rebuilds_{0};
};

}  // namespace qel::test
