// TQELBaseFieldManager: a table's field definitions and what follows from
// them for new records — auto-increment counters (increment, bounds,
// cycling, the last value per session) and default values.
//
// Counters are signed 64-bit, one per field (0 for fields that are not
// auto-increment), and start at each field's initial value; a generated
// value is counter + increment. Persisted counters (SaveCounters):
//
//   0  i32  count N
//   4  N x i64 counter, in field order
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/values/field_defs.h"
#include "engine/core/values/record_layout.h"

namespace qel {

class TQELSessionContext;
class TQELStream;

class TQELBaseFieldManager {
 public:
  TQELBaseFieldManager();
  virtual ~TQELBaseFieldManager();
  TQELBaseFieldManager(const TQELBaseFieldManager&) = delete;
  TQELBaseFieldManager& operator=(const TQELBaseFieldManager&) = delete;

  TQELFieldDefs& FieldDefs() { return field_defs_; }
  const TQELFieldDefs& FieldDefs() const { return field_defs_; }

  // A field outside the list fails with 30402, beyond the counters with
  // 30403; passing a non-zero maximum raises 20160 or, with cycle, restarts
  // at the minimum.
  virtual int64_t NextAutoincValue(int32_t field_no);
  // Writes each field's default value (or evaluates its default expression)
  // into the record; BLOB fields and fields without a default are skipped.
  virtual void ApplyDefaults(uint8_t* record) const;
  // NULL auto-increment fields get the next value; explicit values move
  // the counter up to them. A generated value that does not fit the field
  // raises 20160; an auto-increment field without a counter raises 30403
  // before any counter moves.
  virtual void AssignAutoincValues(TQELSessionContext* session, uint8_t* record);
  // The next value, remembered as the session's last one for the field.
  virtual int64_t NextAutoincForSession(TQELSessionContext* session, int32_t field_no);
  // The session's last value for the field; without one, 30012 in
  // multi-user mode, else the counter (0 for other fields).
  virtual int64_t LastAutoincValue(const TQELSessionContext* session, int32_t field_no) const;

  // Replaces the definitions, recalculates the offsets and resets the
  // counters.
  void AssignFieldDefs(const TQELFieldDefs& defs);
  void ResetCounters();
  int64_t Counter(int32_t field_no) const { return counters_.at(field_no); }
  // Every short write raises write_code.
  void SaveCounters(TQELStream& stream, int32_t write_code) const;
  // Replaces the counters with the saved list, which may be shorter than the
  // field list (the fields beyond it then raise 30403 when their counter is
  // needed). A list cut short or with a count the stream cannot hold raises
  // read_code and keeps the counters as they were.
  void LoadCounters(TQELStream& stream, int32_t read_code);

  // Whether the table has BLOB fields; a BLOB field with block size 0 fails
  // with 10421.
  bool HasBlobFields() const;
  // The record layout of the definitions (both record forms).
  const TQELRecordLayout& Layout() const { return *layout_; }
  // Record-change equality: same NULLs and same stored bytes.
  bool SameRecord(const uint8_t* a, const uint8_t* b) const { return layout_->SameRecord(a, b); }

 private:
  void RebuildLayout();
  // 30403 for a field beyond the counter list.
  void CheckCounter(int32_t field_no) const;

  TQELFieldDefs field_defs_;
  std::vector<int64_t> counters_;
  std::unique_ptr<TQELRecordLayout> layout_;
};

}  // namespace qel
