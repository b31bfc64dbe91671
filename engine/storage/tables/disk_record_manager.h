// TQELDiskRecordManager: the records of one disk table, fixed-size stored
// records in record pages (type 10, owned by the table's id) with the record
// page index telling how many records each page holds.
//
// A record ID is (record page number, slot). Records are placed in a page
// the index offers with a free slot (its first or last leaf), else in a new
// page; a page whose last record goes is given back. Physical order is page
// number order, then slot order. The table's change counter (the table
// version other processes compare their cached pages with) and its record
// count are kept in the table's frequently updated data, which the table
// data saves through SaveCounts.
#pragma once

#include <cstdint>

#include "engine/codec/engine_buffer.h"
#include "engine/core/tables/record_manager.h"
#include "engine/index/tables/btree_page_index.h"

namespace qel {

class TQELPage;
class TQELPageManager;
class TQELRecordLayout;
class TQELStream;

class TQELDiskRecordManager : public TQELBaseRecordManager {
 public:
  // `layout` converts between record buffers and stored records; it must
  // outlive the manager.
  TQELDiskRecordManager(TQELPageManager& manager, const TQELRecordLayout& layout, int32_t table_id);

  // Records per page for the stored record size; 20174 when a record does
  // not fit a page. Zeroes the record count and the change counter.
  void SetGeometry(int32_t record_buffer_size, int32_t stored_record_size, int32_t field_count);
  int32_t RecordsPerPage() const { return records_per_page_; }
  int32_t StoredRecordSize() const { return stored_size_; }

  void EmptyTable(int32_t session) override;
  // Any failure is reported as false (the caller rolls the session back),
  // except a damaged page, which raises its error (page_damage.h).
  bool InsertRecord(int32_t session, const uint8_t* record, TQELRecordID& id) override;
  bool UpdateRecord(int32_t session, const uint8_t* record, const TQELRecordID& id) override;
  bool DeleteRecord(int32_t session, const TQELRecordID& id) override;
  void GetRecord(int32_t session, TQELRecordRequest& request) override;
  int32_t CompareRecordIDs(const TQELRecordID& a, const TQELRecordID& b) const override;
  int64_t ApproximateRecordNo(int32_t session, const TQELRecordID& id) override;

  // The record page index.
  TQELBTreeRecordPageIndex& PageIndex() { return index_; }
  // Creates the index in the system session (a new table).
  void CreateIndex();
  // Its root page number, 4 bytes of the table's metadata.
  void SaveIndexRoot(TQELStream& stream, int32_t write_code) const;
  void LoadIndexRoot(TQELStream& stream, int32_t read_code);
  // The change counter and the record count (i32 each), from and into the
  // frequently updated data.
  void SaveCounts(TQELStream& stream, int32_t write_code) const;
  void LoadCounts(TQELStream& stream, int32_t read_code);
  int32_t ChangeCount() const { return table_state_; }

  // Record n (1-based) in physical order; false past the last.
  bool RecordByNumber(int32_t session, int64_t n, TQELRecordID& id);
  // The physical number (1-based) of a stored record; -1 when its slot is
  // empty or its page is not one of the table's.
  int64_t RecordNumberOf(int32_t session, const TQELRecordID& id);
  // Rebuilds the index from the record pages of the file that belong to the
  // table and are in use; the record count follows. Pages that cannot be
  // read are skipped.
  void RebuildIndex(int32_t session);
  // 20292 when the index's record total is not the record count.
  void VerifyIndex(int32_t session);

  // Every page counts as a record page of the table (repairing a damaged
  // file, or files of old versions).
  void SetTrustAllPages(bool on) { trust_all_pages_ = on; }
  // Raises when a page the table relies on is not one of its record pages:
  // 20153 for another page type, 20154 for a freed page or one of another
  // table. Nothing is raised while every page is trusted.
  void RequireRecordPage(const TQELPage& page) const;

 private:
  // The record page of a record ID, pinned, or null when the record page
  // index does not list it (an ID that outlived its page). A listed page
  // that is not the table's record page raises (RequireRecordPage), as do
  // pages that cannot be read.
  TQELPage* FetchRecordPage(int32_t session, int32_t page_no);
  // A page the record page index lists, pinned; raises as above.
  TQELPage* FetchListedPage(int32_t session, int32_t page_no);
  // Reads slot `slot` of a pinned record page into the request.
  bool ReadInto(TQELPage* page, int32_t slot, TQELRecordRequest& request);
  // First (last) used slot of the first indexed page at or after (before)
  // `page_no`; false when none.
  bool FirstFrom(int32_t session, int32_t page_no, bool inclusive, TQELRecordRequest& request);
  bool LastFrom(int32_t session, int32_t page_no, bool inclusive, TQELRecordRequest& request);

  TQELPageManager& manager_;
  const TQELRecordLayout& layout_;
  int32_t table_id_;
  int32_t records_per_page_ = 0;
  int32_t stored_size_ = 0;
  bool trust_all_pages_ = false;
  TQELBTreeRecordPageIndex index_;
  EngineBuffer scratch_;
};

}  // namespace qel
