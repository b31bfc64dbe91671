// TQELIndexDef; see index_def.h.
#include "engine/core/values/index_def.h"

#include <stdexcept>

#include "engine/codec/qel_exception.h"
#include "engine/core/values/def_stream.h"
#include "platform/text/identifier.h"

namespace qel {

// Negative counts throw std::invalid_argument before any resize. Growing appends default columns
// with maximum indexed size 20.
void TQELIndexDef::SetColumnCount(int32_t count) {
  if (count < 0) throw std::invalid_argument("negative index column count");
  columns_.resize(static_cast<size_t>(count));
}

// at() makes an out-of-range position throw std::out_of_range.
TQELIndexColumn& TQELIndexDef::Column(int32_t index) { return columns_.at(index); }
const TQELIndexColumn& TQELIndexDef::Column(int32_t index) const { return columns_.at(index); }

void TQELIndexDef::SetColumnsFromLists(const std::vector<std::string>& names,
                                       const std::vector<std::string>& directions,
                                       const std::vector<std::string>& case_words) {
  // Both length checks share one message; only the error code tells which list differed.
  const char* kFormat = "Error - different list lengths. L1 = %d, L2 = %d";
  if (names.size() != directions.size()) {
    throw EQELException(10278, kFormat, {names.size(), directions.size()});
  }
  if (names.size() != case_words.size()) {
    throw EQELException(10279, kFormat, {names.size(), case_words.size()});
  }
  // The new columns are built aside and moved in at the end, so the existing ones stay as they are
  // until every entry has been built.
  std::vector<TQELIndexColumn> columns(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    columns[i].name = LimitDefName(names[i]);
    columns[i].descending = platform::SameIdentifier(directions[i], "DESC");
    columns[i].case_insensitive = platform::SameIdentifier(case_words[i], "NO_CASE");
  }
  columns_ = std::move(columns);
}

void TQELIndexDef::Assign(const TQELMetaObjectDef& source) {
  // Self-assignment returns early. The common part is copied first; a source that is not an index
  // definition copies only that part.
  if (&source == this) return;
  TQELMetaObjectDef::Assign(source);
  const auto* index = dynamic_cast<const TQELIndexDef*>(&source);
  if (index == nullptr) return;
  kind_ = index->kind_;
  columns_ = index->columns_;
  unique_ = index->unique_;
  primary_ = index->primary_;
  root_page_ = index->root_page_;
  temporary_ = index->temporary_;
  owner_session_ = index->owner_session_;
  table_state_ = index->table_state_;
}

// The reads mirror the order SaveToStream writes, each with its own error code. Temporary and
// owner are reset because they are never persisted.
void TQELIndexDef::LoadFromStream(TQELValueStream& stream) {
  TQELMetaObjectDef::LoadFromStream(stream);
  kind_ = ReadDefU8(stream, 10349);
  unique_ = ReadDefU8(stream, 10350) != 0;
  primary_ = ReadDefU8(stream, 10351) != 0;
  int32_t count = ReadDefCount(stream, 10352);
  root_page_ = ReadDefI32(stream, 10353);
  temporary_ = false;
  owner_session_ = -1;
  columns_.clear();
  // Columns are appended as they are read, so a damaged count ends in a
  // short read instead of a huge allocation.
  for (int32_t i = 0; i < count; ++i) {
    TQELIndexColumn column;
    uint8_t length = ReadDefU8(stream, 10358);
    // The name buffer is sized from the length byte, so it holds at most 255 characters.
    column.name.assign(length, '\0');
    ReadDefBytes(stream, column.name.data(), length, 10359);
    column.descending = ReadDefU8(stream, 10360) != 0;
    column.case_insensitive = ReadDefU8(stream, 10361) != 0;
    column.max_indexed_size = ReadDefI32(stream, 20168);
    columns_.push_back(std::move(column));
  }
}

// The column count is written as i32 here and read back through ReadDefCount; the two sides must
// keep the same field order.
void TQELIndexDef::SaveToStream(TQELValueStream& stream) const {
  TQELMetaObjectDef::SaveToStream(stream);
  WriteDefU8(stream, kind_, 10344);
  WriteDefU8(stream, unique_ ? 1 : 0, 10345);
  WriteDefU8(stream, primary_ ? 1 : 0, 10346);
  WriteDefI32(stream, ColumnCount(), 10347);
  WriteDefI32(stream, root_page_, 10348);
  for (const TQELIndexColumn& column : columns_) {
    // Column names are set freely; the length byte can describe 255 at most.
    std::string name = LimitDefName(column.name);
    // The cast to one byte relies on the name already being limited by LimitDefName.
    WriteDefU8(stream, static_cast<uint8_t>(name.size()), 10354);
    WriteDefBytes(stream, name.data(), static_cast<int64_t>(name.size()), 10355);
    WriteDefU8(stream, column.descending ? 1 : 0, 10356);
    WriteDefU8(stream, column.case_insensitive ? 1 : 0, 10357);
    WriteDefI32(stream, column.max_indexed_size, 20169);
  }
}

}  // namespace qel
