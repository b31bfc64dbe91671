// Helpers of the table-data tests: field and index definitions in one line,
// and reading and writing field values in record buffers.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/codec/byte_io.h"
#include "engine/codec/qel_exception.h"
#include "engine/core/values/field_defs.h"
#include "engine/core/values/index_def.h"
#include "engine/core/values/index_defs.h"
#include "engine/core/values/record_layout.h"

namespace qel::test {

struct FieldDecl {
  std::string name;
  TQELAdvancedFieldType type;
  int32_t size = 0;
};

// Each declaration becomes a new TQELFieldDef that is named, given its type and size together, and
// handed to defs by move, in the order of decls.
inline void AddFields(TQELFieldDefs& defs, const std::vector<FieldDecl>& decls) {
  for (const FieldDecl& s : decls) {
    auto def = std::make_unique<TQELFieldDef>();
    def->SetName(s.name);
    def->SetDataType(s.type, s.size);
    defs.Add(std::move(def));
  }
}

// One index column, named by its field; both flags are off unless set.
struct ColumnDecl {
  std::string name;
  bool descending = false;
  bool case_insensitive = false;
};

// The column count is set first, then each Column(i) is filled from columns[i]; an empty list
// gives an index with no columns. The returned reference is the definition that CreateAndAdd made
// inside defs.
inline TQELIndexDef& AddIndex(TQELIndexDefs& defs, const std::string& name,
                              const std::vector<ColumnDecl>& columns, bool unique = false,
                              bool primary = false) {
  TQELIndexDef& def = defs.CreateAndAdd();
  def.SetName(name);
  def.SetUnique(unique);
  def.SetPrimary(primary);
  def.SetColumnCount(static_cast<int32_t>(columns.size()));
  for (size_t i = 0; i < columns.size(); ++i) {
    def.Column(static_cast<int32_t>(i)).name = columns[i].name;
    def.Column(static_cast<int32_t>(i)).descending = columns[i].descending;
    def.Column(static_cast<int32_t>(i)).case_insensitive = columns[i].case_insensitive;
  }
  return def;
}

// Field access by number in a record buffer laid out by `defs`.
class RecordView {
 public:
  // The view owns nothing: record must stay alive and be laid out for defs for as long as the view
  // is used.
  RecordView(const TQELFieldDefs& defs, uint8_t* record) : defs_(defs), record_(record) {}

  bool IsNull(int32_t f) const { return TQELRecordLayout::IsFieldNull(record_, f); }
  void SetNull(int32_t f) {
    TQELRecordLayout::SetFieldNull(record_, f, true);
    // Zeroing the whole slot leaves no bytes of the previous value behind a null field.
    std::memset(Slot(f), 0, static_cast<size_t>(defs_.Field(f).BufferSize()));
  }
  // Integer storage types of 1, 2, 4 or 8 bytes.
  void SetInt(int32_t f, int64_t v) {
    uint8_t* p = Slot(f);
    // The slot size picks the width, and any size other than 1, 2 or 4 takes the 8-byte branch.
    // The value is cut to that width, so 70000 stored in a 2-byte field keeps 70000 - 65536 =
    // 4464.
    switch (defs_.Field(f).BufferSize()) {
      case 1:
        *p = static_cast<uint8_t>(v);
        break;
      case 2:
        StoreLE<int16_t>(p, static_cast<int16_t>(v));
        break;
      case 4:
        StoreLE<int32_t>(p, static_cast<int32_t>(v));
        break;
      default:
        StoreLE<int64_t>(p, v);
        break;
    }
    // The null flag is cleared only after the value is in place.
    TQELRecordLayout::SetFieldNull(record_, f, false);
  }
  int64_t Int(int32_t f) const {
    const uint8_t* p = Slot(f);
    // Only these four base types sign-extend. The byte 0xFF reads as -1 for bftShortint and as 255
    // for any other 1-byte type.
    bool is_signed =
        defs_.Field(f).BaseType() == bftShortint || defs_.Field(f).BaseType() == bftSmallint ||
        defs_.Field(f).BaseType() == bftInteger || defs_.Field(f).BaseType() == bftLargeint;
    switch (defs_.Field(f).BufferSize()) {
      case 1:
        return is_signed ? int64_t{static_cast<int8_t>(*p)} : int64_t{*p};
      case 2:
        return is_signed ? int64_t{LoadLE<int16_t>(p)} : int64_t{LoadLE<uint16_t>(p)};
      case 4:
        return is_signed ? int64_t{LoadLE<int32_t>(p)} : int64_t{LoadLE<uint32_t>(p)};
      default:
        // Eight-byte values are read as int64_t whatever the type's sign.
        return LoadLE<int64_t>(p);
    }
  }
  void SetText(int32_t f, std::string_view text) {
    uint8_t* p = Slot(f);
    // Zeroing first leaves zeros after the copied text, and Text relies on them to find its end.
    std::memset(p, 0, static_cast<size_t>(defs_.Field(f).BufferSize()));
    std::memcpy(p, text.data(), text.size());
    TQELRecordLayout::SetFieldNull(record_, f, false);
  }
  // Reads up to the first zero byte of the slot.
  std::string Text(int32_t f) const { return std::string(reinterpret_cast<const char*>(Slot(f))); }
  void SetFloat(int32_t f, double v) {
    // Always stores an 8-byte little-endian double at the slot, whatever the field's size.
    StoreLE<double>(Slot(f), v);
    TQELRecordLayout::SetFieldNull(record_, f, false);
  }

 private:
  // The slot's address is the record start plus the field's BufferOffset from defs.
  uint8_t* Slot(int32_t f) const { return record_ + defs_.Field(f).BufferOffset(); }

  const TQELFieldDefs& defs_;
  uint8_t* record_;
};

}  // namespace qel::test
