// TQELCursorColumnSource: the fields of a base-table cursor as columns of an
// expression. Column numbers are table field numbers, and values are read
// from the record the owner points the source at (the cursor's record
// buffer, or a candidate record of a search), as views of its bytes.
#pragma once

#include <cstdint>
#include <string>

#include "engine/sql/column_source.h"

namespace qel {

class TQELCursor;
class TQELFieldDef;
class TQELFieldDefs;

// A MEMO or WIDEMEMO field of `record` (a record buffer of `cursor`) read
// whole through the table's BLOB storage into a STRING or WIDESTRING value,
// NULL when it is NULL or empty. Other BLOB fields raise 10540.
void ReadMemoField(TQELCursor& cursor, const uint8_t* record, int32_t field_no,
                   TQELVariant& value);

// Writes a value into a BLOB field of `cursor`'s record buffer through a
// BLOB stream: text into a MEMO as single-byte and into a WIDEMEMO as UTF-16
// characters (converted from the other width or another type), other BLOB
// fields take the value's bytes. `field_no` counts the cursor's fields.
void WriteBlobField(TQELCursor& cursor, int32_t field_no, const TQELVariant& value);

class TQELCursorColumnSource : public TQELColumnSource {
 public:
  explicit TQELCursorColumnSource(TQELCursor& cursor);

  // Another name that qualifies the table's columns (the table's alias in
  // a query), besides the table name.
  std::string Alias;

  // Visible names first, then every field of the table by its own name.
  bool FindColumn(std::string_view table, std::string_view column,
                  TQELColumnInfo& info) const override;
  // MEMO and WIDEMEMO fields are read whole through the table's BLOB
  // storage into a string (NULL when empty); other BLOB fields raise 10540.
  void ReadColumn(int32_t column_no, TQELVariant& value) const override;

  void SetRecord(const uint8_t* record) { record_ = record; }
  const uint8_t* Record() const { return record_; }
  TQELCursor& Cursor() const { return cursor_; }
  const TQELFieldDefs& FieldDefs() const;

 private:
  TQELCursor& cursor_;
  const uint8_t* record_;
};

}  // namespace qel
