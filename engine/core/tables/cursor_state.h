// TQELCursorState: what a cursor hands the table data with every record
// operation — its session, record buffers, position, active index, range,
// filters, key-search key, record bitmap and index position cache — and the
// status the table data leaves there.
//
// The cursor component builds on this state; keeping it apart lets the
// table data, the SQL operators and the tests drive records without a
// cursor. Record buffers hold a record in record-buffer layout followed by 7
// bytes: the record ID of the record held (6 bytes) and a status byte.
//
//   offset 0             record buffer (RecordSize bytes)
//   offset RecordSize    i32 record number, u16 sub-number (TQELRecordID)
//   offset RecordSize+6  u8 status (3 after a successful insert)
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/codec/engine_buffer.h"
#include "engine/core/tables/index_position_cache.h"
#include "engine/core/tables/session_context.h"
#include "engine/core/values/record_bitmap.h"
#include "engine/core/values/record_id.h"

namespace qel {

class TQELSearchExpression;
struct TQELSearchMatchCache;  // record_search.h

// One end of a range: a key in record-buffer layout over KeyCount columns of
// the active index.
struct TQELRangeBound {
  EngineBuffer Key;
  int32_t KeyCount = 0;
  bool Exclusive = false;

  bool IsSet() const { return KeyCount > 0 && Key; }
};

class TQELCursorState {
 public:
  static constexpr int32_t kTrailerSize = TQELRecordID::kSize + 1;
  static constexpr uint8_t kStatusInserted = 3;

  explicit TQELCursorState(TQELSessionContext* session = nullptr) : session_(session) {}

  TQELSessionContext* Session() const { return session_; }
  void SetSession(TQELSessionContext* session) { session_ = session; }
  // -1 without a session.
  int32_t SessionID() const { return session_ ? session_->SessionID() : -1; }
  // Whether the table data must leave the changes pending: inside the
  // session's transaction, or inside a batch of the cursor (which commits
  // them together when it ends).
  bool InTransaction() const { return BatchPending || (session_ && session_->InTransaction()); }
  bool BatchPending = false;

  // Allocates the three record buffers (zero-filled) for `record_size`-byte
  // records whose first field sits at `first_field_offset` (-1: no fields).
  void InitRecordInfo(int32_t record_size, int32_t first_field_offset);
  int32_t RecordSize() const { return record_size_; }
  int32_t FullBufferSize() const { return record_size_ + kTrailerSize; }
  int32_t FirstFieldOffset() const { return first_field_offset_; }
  uint8_t* RecordBuffer() const { return record_.data(); }
  uint8_t* OldRecordBuffer() const { return old_record_.data(); }
  uint8_t* MoveBuffer() const { return move_.data(); }
  // The record ID and status written behind the record data.
  void StoreTrailer(uint8_t* buffer, const TQELRecordID& id, uint8_t status) const;

  // An internal cursor (the SQL engine's own) skips defaults, constraints
  // and the constraints a new index implies.
  bool Internal = false;
  // The cursor opens its table for itself alone.
  bool Exclusive = false;
  // The cursor holds its table's open (or exclusive) lock.
  bool TableLockHeld = false;
  // A temporary table created through this cursor keeps its records and
  // pages in memory whatever their size, never in temporary files.
  bool MemoryOnly = false;
  std::string TableName;

  // Position.
  TQELRecordID RecordID;
  bool BeforeFirst = true;
  bool AfterLast = false;
  bool Positioned() const { return !BeforeFirst && !AfterLast && RecordID.IsValid(); }
  void SetBeforeFirst() {
    BeforeFirst = true;
    AfterLast = false;
  }
  void SetAfterLast() {
    BeforeFirst = false;
    AfterLast = true;
  }
  void SetPosition(const TQELRecordID& id) {
    RecordID = id;
    BeforeFirst = false;
    AfterLast = false;
  }
  // What is wrong with the position as these fields hold it, or empty: a
  // cursor is before the first record, after the last, or on a record (with
  // a valid record ID), one of the three at a time. Whether the record is
  // still there is the table's to say.
  std::string PositionFault() const;

  // Order: the active index (-1: physical order) and the number of leading
  // columns of it whose distinct values the view shows once (0: all records).
  int32_t ActiveIndexID = -1;
  int32_t DistinctKeyCount = 0;

  // Range on the active index; keys are copied.
  void SetRange(const uint8_t* low_key, int32_t low_count, bool low_exclusive,
                const uint8_t* high_key, int32_t high_count, bool high_exclusive);
  void CancelRange();
  const TQELRangeBound& Low() const { return low_; }
  const TQELRangeBound& High() const { return high_; }
  bool HasRange() const { return low_.IsSet() || high_.IsSet(); }

  // Filters: the textual filter and the one the SQL engine sets (owned by
  // whoever set them, which keeps them alive while they are set), and a
  // callback over the record buffer.
  const TQELSearchExpression* Filter = nullptr;
  const TQELSearchExpression* SqlFilter = nullptr;
  std::function<bool(const uint8_t* record)> FilterCallback;

  // Key search: a key in record-buffer layout over KeyCount columns of the
  // active index.
  EngineBuffer KeyBuffer;
  int32_t KeyCount = 0;
  bool PartialKey = false;

  // Set by a caller that wants the next search to fill the whole bitmap.
  bool FillBitmap = false;
  TQELRecordBitmap Bitmap;
  TQELIndexPositionCache PositionCache;
  // The matches of the last search driven by an index other than the active
  // one, in the cursor's order, so that reading on from one match to the
  // next does not scan that index again; valid for its table state only.
  std::shared_ptr<TQELSearchMatchCache> MatchCache;

  // The outcome of the last edit, post or delete (0 done; negative codes
  // name the refusal).
  int32_t Status = 0;

  // A range, a filter, a callback or distinct keys restrict the view: reads
  // then search instead of stepping.
  bool Restricted() const {
    return HasRange() || Filter != nullptr || SqlFilter != nullptr ||
           static_cast<bool>(FilterCallback) || DistinctKeyCount > 0;
  }

 private:
  TQELSessionContext* session_;
  int32_t record_size_ = 0;
  int32_t first_field_offset_ = -1;
  EngineBuffer record_;
  EngineBuffer old_record_;
  EngineBuffer move_;
  TQELRangeBound low_;
  TQELRangeBound high_;
};

}  // namespace qel
