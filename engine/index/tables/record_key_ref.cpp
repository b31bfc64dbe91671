// Record keys: building them from record buffers and ordering them, reading
// the records of two keys only when their truncated parts cannot decide.
#include "engine/index/tables/record_key_ref.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/codec/byte_io.h"
#include "engine/codec/qel_exception.h"
#include "engine/core/values/field_def.h"
#include "engine/core/values/record_layout.h"
#include "engine/core/values/value_compare.h"

namespace qel {

namespace {

constexpr uint8_t kNullMarker = 1;

// Only values that end at a terminator may be cut short: their comparison
// stops at the zero bytes after the kept width. Numbers and dates are
// compared over all their bytes, so they always keep them.
bool IsTruncatable(TQELBaseFieldType type) {
  return IsStringBaseType(type) || type == bftBytes || type == bftVarBytes;
}

// CompareValues answers with NULL cases apart; in a key NULL orders before
// every value and equals NULL.
int32_t FoldCompareResult(int32_t result) {
  switch (result) {
    case kCompareLess:
    case kCompareLeftNull:
      return -1;
    case kCompareGreater:
    case kCompareRightNull:
      return 1;
    default:
      return 0;
  }
}

// Characters of a text value in a record buffer, up to its terminator and
// never beyond the field's bytes.
int32_t TextLength(const uint8_t* value, int32_t size, bool wide) {
  if (!wide) {
    const void* end = std::memchr(value, 0, static_cast<size_t>(size));
    return end ? static_cast<int32_t>(static_cast<const uint8_t*>(end) - value) : size;
  }
  int32_t units = 0;
  while (units < size / 2 && LoadLE<uint16_t>(value + 2 * units) != 0) ++units;
  return units;
}

}  // namespace

TQELRecordKeyRef::TQELRecordKeyRef() { RefSize = kRecordIDSize; }

void TQELRecordKeyRef::SetColumnCount(int32_t count) {
  TQELBTreeKeyRef::SetColumnCount(count);
  CompareLimits.assign(Columns.size(), -1);
}

void TQELRecordKeyRef::PrepareFromIndexDef(const TQELIndexDef& index_def,
                                           TQELIndexedRecordSource* table) {
  if (table == nullptr || !table->HasFieldManager()) throw EQELException(20044, "Pointer is nil");
  const TQELFieldDefs* fields = table->IndexedFieldDefs();
  if (fields == nullptr) throw EQELException(20045, "Pointer is nil");

  // Everything is worked out first, so a failing column changes nothing.
  std::vector<TQELKeyColumn> columns(static_cast<size_t>(index_def.ColumnCount()));
  int64_t key_size = 0;
  int64_t full_key_size = 0;
  int32_t largest_truncated_part = 0;
  for (int32_t i = 0; i < index_def.ColumnCount(); ++i) {
    const TQELIndexColumn& index_column = index_def.Column(i);
    const int32_t field_no = fields->IndexOf(index_column.name);
    if (field_no < 0) {
      throw EQELException(20043, "Cannot find index field '%s'", {index_column.name});
    }
    const TQELFieldDef& field = fields->Field(field_no);
    if (field.IsBlob()) {
      throw EQELException(20295,
                          "Cannot index BLOB field '%s'. Direct indexing of BLOB fields is not "
                          "supported yet, please use CAST(blob_field, string) function to convert "
                          "BLOB field to a string expression before indexing.",
                          {field.Name()});
    }
    TQELKeyColumn& column = columns[static_cast<size_t>(i)];
    column.FieldNo = field_no;
    column.BufferOffset = field.BufferOffset();
    column.StorageType = field.BaseType();
    column.Descending = index_column.descending;
    column.CaseInsensitive = index_column.case_insensitive;
    const int32_t buffer_size = field.BufferSize();
    const int32_t kept = index_column.max_indexed_size;
    // A size of 0 or below would leave no room for the value, so it means
    // the whole value like a size at least as large as the field.
    if (IsTruncatable(column.StorageType) && kept > 0 && kept < buffer_size) {
      column.KeyPartSize = kept + 1 + kTruncationAllowance;
      column.TruncationAllowance = kTruncationAllowance;
      largest_truncated_part = std::max(largest_truncated_part, column.KeyPartSize);
    } else {
      column.KeyPartSize = buffer_size + 1;
      column.TruncationAllowance = 0;
    }
    column.FullKeyPartSize = buffer_size + 1;
    column.KeyOffset = static_cast<int32_t>(key_size);
    column.FullKeyOffset = static_cast<int32_t>(full_key_size);
    key_size += column.KeyPartSize;
    full_key_size += column.FullKeyPartSize;
  }

  EngineBuffer probe;
  if (largest_truncated_part > 0) probe.Allocate(largest_truncated_part);

  SetColumnCount(index_def.ColumnCount());
  Columns = std::move(columns);
  KeySize = static_cast<int32_t>(key_size);
  FullKeySize = static_cast<int32_t>(full_key_size);
  ComparedColumns = ColumnCount();
  table_ = table;
  search_record_ = nullptr;
  probe_ = std::move(probe);
}

namespace {

// Writes one part: marker, value bytes (zero for NULL) and zero padding, so
// a reused key buffer never carries bytes of an earlier key.
void WritePart(const TQELKeyColumn& column, const uint8_t* record_buffer, uint8_t* part,
               int32_t part_size, int32_t padding) {
  const int32_t value_size = part_size - padding - 1;
  const bool is_null = TQELRecordLayout::IsFieldNull(record_buffer, column.FieldNo);
  part[0] = is_null ? kNullMarker : 0;
  if (is_null) {
    std::memset(part + 1, 0, static_cast<size_t>(part_size - 1));
    return;
  }
  std::memcpy(part + 1, record_buffer + column.BufferOffset, static_cast<size_t>(value_size));
  std::memset(part + 1 + value_size, 0, static_cast<size_t>(padding));
}

}  // namespace

void TQELRecordKeyRef::MakeKey(const uint8_t* record_buffer, uint8_t* key) {
  for (const TQELKeyColumn& column : Columns) {
    WritePart(column, record_buffer, key + column.KeyOffset, column.KeyPartSize,
              column.TruncationAllowance);
  }
  search_record_ = record_buffer;
}

void TQELRecordKeyRef::MakeFullKey(const uint8_t* record_buffer, uint8_t* full_key) const {
  for (const TQELKeyColumn& column : Columns) {
    WritePart(column, record_buffer, full_key + column.FullKeyOffset, column.FullKeyPartSize, 0);
  }
}

void TQELRecordKeyRef::MakeFullKeyForRecord(const uint8_t* record_id, uint8_t* full_key,
                                            int32_t session_id) {
  if (table_ == nullptr) throw EQELException(20170, "Cannot retrieve record for index");
  EngineBuffer record(table_->RecordBufferSize());
  if (table_->ReadRecordForIndex(session_id, record_id, record.data()) != 0) {
    throw EQELException(20170, "Cannot retrieve record for index");
  }
  MakeFullKey(record.data(), full_key);
}

void TQELRecordKeyRef::SetCompareLimits(const uint8_t* record_buffer, bool partial) {
  for (size_t i = 0; i < Columns.size(); ++i) {
    const TQELKeyColumn& column = Columns[i];
    int32_t limit = -1;
    if (partial && IsStringBaseType(column.StorageType) &&
        !TQELRecordLayout::IsFieldNull(record_buffer, column.FieldNo)) {
      // The full part size less the marker is the field's buffer size.
      limit = TextLength(record_buffer + column.BufferOffset, column.FullKeyPartSize - 1,
                         IsWideBaseType(column.StorageType));
    }
    CompareLimits[i] = limit;
  }
}

int32_t TQELRecordKeyRef::ComparedCount() const {
  return std::clamp(ComparedColumns, 0, ColumnCount());
}

int32_t TQELRecordKeyRef::CompareColumn(int32_t column, const uint8_t* value1, bool null1,
                                        const uint8_t* value2, bool null2, int32_t area_size,
                                        int32_t limit) const {
  const TQELKeyColumn& c = Columns[static_cast<size_t>(column)];
  // The area size bounds text that lacks a terminator inside the part (a
  // wide value cut at an odd byte count, or the width probe below), so a
  // comparison never reads into the next part or past the key.
  return FoldCompareResult(CompareValues(value1, area_size, value2, area_size, c.StorageType,
                                         c.StorageType, null1, null2, limit, c.CaseInsensitive));
}

// Whether key 1's value fills the width its part keeps, so that the cut may
// have hidden a difference. The first padding byte of a copy of key 1's part
// is set: a value that ends inside the part still ends at its terminator and
// compares as before, one that filled the width now runs on and compares
// differently.
bool TQELRecordKeyRef::FillsKeptWidth(int32_t column, const uint8_t* part1, const uint8_t* part2,
                                      int32_t limit) {
  const TQELKeyColumn& c = Columns[static_cast<size_t>(column)];
  const int32_t area_size = c.KeyPartSize - 1;
  uint8_t* probe = probe_.data();
  std::memcpy(probe, part1 + 1, static_cast<size_t>(area_size));
  probe[area_size - c.TruncationAllowance] = 1;
  return CompareColumn(column, probe, false, part2 + 1, false, area_size, limit) != 0;
}

int32_t TQELRecordKeyRef::CompareFromRecords(const uint8_t* ref1, const uint8_t* ref2,
                                             int32_t session_id) {
  EngineBuffer full1 = NewFullKey();
  EngineBuffer full2 = NewFullKey();
  if (ref1 != nullptr) {
    MakeFullKeyForRecord(ref1, full1.data(), session_id);
  } else {
    MakeFullKey(search_record_, full1.data());
  }
  MakeFullKeyForRecord(ref2, full2.data(), session_id);
  return CompareFullKeys(full1.data(), full2.data());
}

int32_t TQELRecordKeyRef::CompareKeys(const uint8_t* key1, const uint8_t* key2, const uint8_t* ref2,
                                      const uint8_t* ref1, int32_t session_id, bool exact) {
  return CompareKeysFrom(0, key1, key2, ref2, ref1, session_id, exact);
}

int32_t TQELRecordKeyRef::CompareKeysFrom(int32_t first, const uint8_t* key1, const uint8_t* key2,
                                          const uint8_t* ref2, const uint8_t* ref1,
                                          int32_t session_id, bool exact) {
  const int32_t count = ComparedCount();
  for (int32_t i = first; i < count; ++i) {
    const TQELKeyColumn& column = Columns[static_cast<size_t>(i)];
    const uint8_t* part1 = key1 + column.KeyOffset;
    const uint8_t* part2 = key2 + column.KeyOffset;
    const bool null1 = part1[0] == kNullMarker;
    const bool null2 = part2[0] == kNullMarker;
    int32_t limit = CompareLimits[static_cast<size_t>(i)];
    if (limit != -1) limit = std::min(limit, column.KeyPartSize - column.TruncationAllowance);

    int32_t c = CompareColumn(i, part1 + 1, null1, part2 + 1, null2, column.KeyPartSize - 1, limit);
    // Two NULLs are whole values; so is a tie where key 1's value ends
    // inside the part (the other then ends at the same place). Either way
    // the next column decides, as for an untruncated part.
    if (c == 0 && column.TruncationAllowance > 0 && !null1 &&
        FillsKeptWidth(i, part1, part2, limit)) {
      if (!exact) return 0;
      // Full values need key 2's record and a source for key 1's: its
      // record, or the record buffer the search key was made from.
      if (ref2 != nullptr && (ref1 != nullptr || search_record_ != nullptr)) {
        return CompareFromRecords(ref1, ref2, session_id);
      }
    }
    if (column.Descending) c = -c;
    if (c != 0) return c;
  }
  return 0;
}

int32_t TQELRecordKeyRef::CompareColumnPart(int32_t i, const uint8_t* key1,
                                            const uint8_t* key2) const {
  const TQELKeyColumn& column = Columns[static_cast<size_t>(i)];
  const uint8_t* part1 = key1 + column.KeyOffset;
  const uint8_t* part2 = key2 + column.KeyOffset;
  int32_t limit = CompareLimits[static_cast<size_t>(i)];
  if (limit != -1) limit = std::min(limit, column.KeyPartSize - column.TruncationAllowance);
  // One step of CompareKeys: anything but a tie is its answer.
  const int32_t c = CompareColumn(i, part1 + 1, part1[0] == kNullMarker, part2 + 1,
                                  part2[0] == kNullMarker, column.KeyPartSize - 1, limit);
  return column.Descending ? -c : c;
}

int32_t TQELRecordKeyRef::CompareFullKeys(const uint8_t* full_key1, const uint8_t* full_key2) {
  const int32_t count = ComparedCount();
  for (int32_t i = 0; i < count; ++i) {
    const TQELKeyColumn& column = Columns[static_cast<size_t>(i)];
    const uint8_t* part1 = full_key1 + column.FullKeyOffset;
    const uint8_t* part2 = full_key2 + column.FullKeyOffset;
    int32_t c =
        CompareColumn(i, part1 + 1, part1[0] == kNullMarker, part2 + 1, part2[0] == kNullMarker,
                      column.FullKeyPartSize - 1, CompareLimits[static_cast<size_t>(i)]);
    if (column.Descending) c = -c;
    if (c != 0) return c;
  }
  return 0;
}

}  // namespace qel
