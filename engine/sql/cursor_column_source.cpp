/*
 * Presents a base-table cursor's fields as expression columns and moves memo text between records
 * and the table's BLOB storage. TQELCursorColumnSource resolves a name through the cursor's
 * visible fields first, then its field definitions. It reads values from whatever record pointer
 * it currently holds, which starts as the cursor's record buffer and can be repointed with
 * SetRecord. MEMO reads go through GetBlobData and a stream opened over the stored bytes, and a
 * scoped holder gives those bytes back to the table. Writes go through the cursor's BLOB stream,
 * which is dropped if writing throws.
 */
#include "engine/sql/cursor_column_source.h"

#include <memory>

#include "engine/codec/qel_exception.h"
#include "engine/core/sessions/cursor.h"
#include "engine/core/tables/table_data.h"
#include "engine/core/values/meta_object_def.h"
#include "engine/core/values/record_field_value.h"
#include "engine/core/values/record_layout.h"
#include "engine/storage/tables/blob_value.h"
#include "platform/text/identifier.h"

namespace qel {

TQELCursorColumnSource::TQELCursorColumnSource(TQELCursor& cursor)
    : cursor_(cursor), record_(cursor.RecordBuffer()) {}

const TQELFieldDefs& TQELCursorColumnSource::FieldDefs() const { return cursor_.FieldDefs(); }

bool TQELCursorColumnSource::FindColumn(std::string_view table, std::string_view column,
                                        TQELColumnInfo& info) const {
  // A qualifier must match the table name or the alias; an empty Alias never matches, so an
  // unaliased source answers only to its table name.
  if (!table.empty() && !platform::SameIdentifier(table, cursor_.TableName) &&
      (Alias.empty() || !platform::SameIdentifier(table, Alias))) {
    return false;
  }
  const TQELFieldDefs& defs = FieldDefs();
  int32_t no = -1;
  // A visible name maps to a table field number and takes precedence over the field-definition
  // lookup; the first match ends the search.
  for (const TQELVisibleField& v : cursor_.VisibleFields()) {
    if (platform::SameIdentifier(v.name, column)) {
      no = v.table_field_no;
      break;
    }
  }
  // Falls back to the table's own field names when no visible name matched.
  if (no < 0) no = defs.IndexOf(column);
  if (no < 0) return false;
  const TQELFieldDef& field = defs.Field(no);
  info.column_no = no;
  info.type = field.AdvancedType();
  info.size = field.Size();
  info.precision = 0;
  // The table name is reported even when the match came through the alias.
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
  // A null pointer, meaning GetBlobData gave no bytes, is not handed back.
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

// Column numbers are table field numbers, so they index FieldDefs directly; every read uses the
// record currently set, not necessarily the cursor's buffer.
void TQELCursorColumnSource::ReadColumn(int32_t column_no, TQELVariant& value) const {
  const TQELFieldDef& field = FieldDefs().Field(column_no);
  if (field.IsBlob()) {
    ReadMemoField(cursor_, record_, column_no, value);
    return;
  }
  ReadFieldValue(field, column_no, record_, value);
}

void ReadMemoField(TQELCursor& cursor, const uint8_t* record, int32_t field_no,
                   TQELVariant& value) {
  const TQELFieldDef& field = cursor.FieldDefs().Field(field_no);
  const TQELBaseFieldType base = field.BaseType();
  if (base != bftMemo && base != bftWideMemo) {
    throw EQELException(10540, "Field '%s' holds BLOB data, which a condition cannot read",
                        {field.Name()});
  }
  const bool wide = base == bftWideMemo;
  // The type is set before the NULL checks, so a NULL memo still comes back as a typed STRING or
  // WIDESTRING.
  value.Clear(wide ? bftWideString : bftString);
  TQELTableData* table = cursor.TableData();
  // No table data, or the record's NULL flag, gives NULL without touching BLOB storage.
  if (table == nullptr || TQELRecordLayout::IsFieldNull(record, field_no)) {
    value.SetNull();
    return;
  }
  int32_t header[3];
  int64_t stored_size = 0;
  uint8_t* stored = table->GetBlobData(cursor.State(), record, field_no, header, stored_size);
  // Built right after GetBlobData so the stored bytes are handed back on every exit below,
  // including the thrown errors.
  StoredBlobHolder holder(*table, stored);
  const int64_t size = TQELTableData::UnpackUncompressedSize(header);
  if (stored == nullptr || size == 0) {
    value.SetNull();  // an empty memo is stored as NULL
    return;
  }
  std::unique_ptr<TQELCompressedBLOBStream> stream =
      OpenStoredBlob(stored, stored_size, header[0], size, field, 20149);
  std::string bytes(static_cast<size_t>(size), '\0');
  // A short read means the header's size and the stream disagree; 20248 is raised with the value
  // still cleared.
  if (stream->Read(bytes.data(), size) != size) {
    throw EQELException(20248, "Invalid blob field size");
  }
  value.SetTyped(bytes.data(), static_cast<int32_t>(bytes.size()),
                 wide ? bftWideString : bftString);
}

void WriteBlobField(TQELCursor& cursor, int32_t field_no, const TQELVariant& value) {
  const TQELBaseFieldType base = cursor.FieldDefs().Field(field_no).BaseType();
  TQELVariant text;
  const TQELVariant* data = &value;
  // Other BLOB types write the value's own bytes, none when it is NULL.
  int32_t size = value.IsNull() ? 0 : value.DataSize();
  // Worked size: with a DataSize that counts the terminator, a MEMO string of DataSize 4 writes 3
  // bytes and a WIDEMEMO string of DataSize 8 writes 6.
  if (base == bftMemo || base == bftWideMemo) {
    const TQELBaseFieldType text_type = base == bftWideMemo ? bftWideString : bftString;
    // The conversion runs on this local text because value is const.
    text.Assign(value, true);
    if (text.DataType() != text_type) text.ConvertTo(text_type);
    data = &text;
    // Memo text is kept without its terminator.
    size = text.IsNull() ? 0 : text.DataSize() - (text_type == bftWideString ? 2 : 1);
  }
  // The guard below is created only after the stream opens, so a failing open drops nothing.
  TQELLocalBLOBStream& stream = cursor.OpenBlobStream(field_no, bsmWrite);
  // A write that fails leaves the field as it was: the stream is dropped.
  struct Dropper {
    TQELCursor& cursor;
    bool armed = true;
    // Runs only when Write throws; errors from FreeBlobStreams are swallowed because this
    // destructor runs during unwinding.
    ~Dropper() {
      if (!armed) return;
      try {
        cursor.FreeBlobStreams(true);
      } catch (...) {
      }
    }
  } dropper{cursor};
  // A zero size skips Write, and the stream is still closed below.
  if (size > 0) stream.Write(data->Data(), size);
  // Disarmed before CloseBlobStream, so an error while closing does not also drop the streams.
  dropper.armed = false;
  cursor.CloseBlobStream(field_no);
}

}  // namespace qel
