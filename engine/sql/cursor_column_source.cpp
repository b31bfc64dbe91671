#include "engine/sql/cursor_column_source.h"

#include <memory>

#include "engine/codec/qel_exception.h"
#include "engine/core/cursor.h"
#include "engine/core/meta_object_def.h"
#include "engine/core/record_field_value.h"
#include "engine/core/record_layout.h"
#include "engine/core/table_data.h"
#include "engine/storage/blob_value.h"

namespace qel {

TQELCursorColumnSource::TQELCursorColumnSource(TQELCursor& cursor)
    : cursor_(cursor), record_(cursor.RecordBuffer()) {}

const TQELFieldDefs& TQELCursorColumnSource::FieldDefs() const { return cursor_.FieldDefs(); }

bool TQELCursorColumnSource::FindColumn(std::string_view table, std::string_view column,
                                        TQELColumnInfo& info) const {
  if (!table.empty() && !SameDefName(table, cursor_.TableName) &&
      (Alias.empty() || !SameDefName(table, Alias))) {
    return false;
  }
  const TQELFieldDefs& defs = FieldDefs();
  int32_t no = -1;
  for (const TQELVisibleField& v : cursor_.VisibleFields()) {
    if (SameDefName(v.name, column)) {
      no = v.table_field_no;
      break;
    }
  }
  if (no < 0) no = defs.IndexOf(column);
  if (no < 0) return false;
  const TQELFieldDef& field = defs.Field(no);
  info.column_no = no;
  info.type = field.AdvancedType();
  info.size = field.Size();
  info.precision = 0;
  info.table_name = cursor_.TableName;
  info.column_name = field.Name();
  return true;
}

namespace {

// The stored bytes GetBlobData hands out, given back to the table however
// the read ends.
class StoredBlobHolder {
 public:
  StoredBlobHolder(TQELTableData& table, uint8_t* data) : table_(table), data_(data) {}
  ~StoredBlobHolder() {
    if (data_ != nullptr) table_.FreeBlobData(data_);
  }
  StoredBlobHolder(const StoredBlobHolder&) = delete;
  StoredBlobHolder& operator=(const StoredBlobHolder&) = delete;

 private:
  TQELTableData& table_;
  uint8_t* data_;
};

}  // namespace

void TQELCursorColumnSource::ReadColumn(int32_t column_no, TQELVariant& value) const {
  const TQELFieldDef& field = FieldDefs().Field(column_no);
  if (field.IsBlob()) {
    ReadMemo(field, column_no, value);
    return;
  }
  ReadFieldValue(field, column_no, record_, value);
}

void TQELCursorColumnSource::ReadMemo(const TQELFieldDef& field, int32_t column_no,
                                      TQELVariant& value) const {
  const TQELBaseFieldType base = field.BaseType();
  if (base != bftMemo && base != bftWideMemo) {
    throw EQELException(10540, "Field '%s' holds BLOB data, which a condition cannot read",
                        {field.Name()});
  }
  const bool wide = base == bftWideMemo;
  value.Clear(wide ? bftWideString : bftString);
  TQELTableData* table = cursor_.TableData();
  if (table == nullptr || TQELRecordLayout::IsFieldNull(record_, column_no)) {
    value.SetNull();
    return;
  }
  int32_t header[3];
  int64_t stored_size = 0;
  uint8_t* stored = table->GetBlobData(cursor_.State(), record_, column_no, header, stored_size);
  StoredBlobHolder holder(*table, stored);
  const int64_t size = TQELTableData::UnpackUncompressedSize(header);
  if (stored == nullptr || size == 0) {
    value.SetNull();  // an empty memo is stored as NULL
    return;
  }
  std::unique_ptr<TQELCompressedBLOBStream> stream =
      OpenStoredBlob(stored, stored_size, header[0], size, field, 20149);
  std::string bytes(static_cast<size_t>(size), '\0');
  if (stream->Read(bytes.data(), size) != size) {
    throw EQELException(20248, "Invalid blob field size");
  }
  value.SetTyped(bytes.data(), static_cast<int32_t>(bytes.size()),
                 wide ? bftWideString : bftString);
}

}  // namespace qel
