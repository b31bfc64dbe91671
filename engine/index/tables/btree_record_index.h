// TQELBTreeRecordIndex: the index object of a table's index definition, a
// B-tree whose leaf entries are (record key, record ID).
//
// The tree's root page number is the definition's root page (-1: no tree).
// Pages come from the index manager's page manager, or for a temporary index
// from its temporary page manager when it has one. Records are read through
// the table data whenever a tie of truncated keys needs the full values, and
// when an index walk hands a record back.
//
// Reading next or prior in index order resumes from the cursor's position
// cache while the record and the table state are unchanged, so a walk does
// not search the tree per record; key scans position once on their start
// bound and step along the sibling links, checking the end by comparing
// paths.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/tables/qel_index.h"
#include "engine/index/btree/btree.h"
#include "engine/index/tables/indexed_record_source.h"
#include "engine/index/tables/record_key_ref.h"

namespace qel {

class TQELPageManager;
class TQELTableParts;

class TQELBTreeRecordIndex : public TQELIndex {
 public:
  explicit TQELBTreeRecordIndex(TQELBaseIndexManager& manager);
  ~TQELBTreeRecordIndex() override;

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
  int32_t MaxItemsPerPage() override;
  void GetRecordIDAtPath(int32_t session, const TQELKeyPath& path, TQELRecordID& id) override;

  // The record ID of the entry a path ends on (20068 on an empty path).
  TQELRecordID RecordIDAtPath(int32_t session, const TQELKeyPath& path);
  // The first or last entry into a cleared path; false on an empty tree.
  bool GoFirst(int32_t session, TQELKeyPath& path);
  bool GoLast(int32_t session, TQELKeyPath& path);
  // GoFirst/GoLast with `jump`, else one step along the tree.
  bool Step(int32_t session, bool jump, TQELKeyPath& path, bool forward);

  // Raises the first integrity fault of the tree.
  void CheckTree(int32_t session);

  int32_t RootPage() const { return Def().RootPage(); }
  TQELRecordKeyRef& KeyRef() { return key_ref_; }
  // Tree descents made by searches from the root (not steps along links),
  // for tests that check a walk does not search per record.
  int64_t Descents() const { return descents_; }

 private:
  // The table seen as a source of records for the key format.
  class TableSource : public TQELIndexedRecordSource {
   public:
    explicit TableSource(TQELTableParts& table) : table_(table) {}
    bool HasFieldManager() const override;
    const TQELFieldDefs* IndexedFieldDefs() const override;
    int32_t RecordBufferSize() const override;
    int32_t ReadRecordForIndex(int32_t session, const uint8_t* record_id, uint8_t* buffer) override;

   private:
    TQELTableParts& table_;
  };

  TQELPageManager& Pages() const;
  TQELBTree Tree();
  void RequireTree(int32_t code) const;
  void PrepareKeyFormat();
  void SetRoot(int32_t root, TQELIndexDef* owner_def);
  // Inserts an entry for every record of the table, in physical order. A
  // unique or primary index refuses records that repeat a key (30320,
  // 30319) before it holds any entry.
  void Build(int32_t session);
  // The key violation of a unique or primary index, named as the table's
  // constraint over it ("C_Unique$a$b", "C_PK$id").
  [[noreturn]] void DuplicateKey() const;
  // For the sort in Build: per leading key column, the rank of each of
  // `count` leaf items' value; as many columns as can be ranked (maybe none).
  std::vector<std::vector<uint32_t>> LeadingColumnRanks(const uint8_t* items, int32_t item_size,
                                                        int64_t count);
  // Positions a path for a search condition (its columns, key and partial
  // flag), restoring the key format afterwards.
  bool SeekCondition(int32_t session, const TQELScanSearchCondition& condition, bool forward,
                     bool partial, TQELKeyPath& path);
  // Answers a request found at `path`: reads the record, fills the cache.
  void Found(int32_t session, const TQELKeyPath& path, TQELRecordRequest& request,
             int32_t table_state, TQELIndexPositionCache* cache);
  // The key of a record buffer in `key` (KeySize bytes).
  void KeyOf(const uint8_t* record, EngineBuffer& key);
  int32_t ColumnsFor(int32_t count) const;

  TableSource source_;
  TQELRecordKeyRef key_ref_;
  int64_t descents_ = 0;
};

// Makes B-tree record indexes for the index managers.
class TQELBTreeRecordIndexFactory : public TQELIndexFactory {
 public:
  std::unique_ptr<TQELIndex> CreateIndexObject(TQELBaseIndexManager& manager) const override;
};

}  // namespace qel
