// TQELIndexDef and TQELIndexColumn: the definition of one index of a table —
// its key columns with their direction and case handling, uniqueness, the
// root of its B-tree, and for a session's temporary index the owner and the
// table state its content matches.
//
// Persisted form, after the common header of TQELMetaObjectDef:
//
//   u8   kind (0, B-tree)
//   u8   unique
//   u8   primary
//   i32  column count C
//   i32  root page (-1 before the tree exists)
//   C times:
//     u8   name length L
//     L    column (field) name
//     u8   descending
//     u8   case-insensitive
//     i32  maximum indexed size
//
// Temporary indexes are never persisted: the owner session and table state
// live in memory only, and a loaded index is permanent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/values/meta_object_def.h"

namespace qel {

struct TQELIndexColumn {
  static constexpr int32_t kDefaultMaxIndexedSize = 20;

  std::string name;  // the field name, at most 255 characters when persisted
  bool descending = false;
  bool case_insensitive = false;
  // How much of a value the B-tree key keeps; the table component gives
  // sized types their own value and every other type 20.
  int32_t max_indexed_size = kDefaultMaxIndexedSize;
};

class TQELIndexDef : public TQELMetaObjectDef {
 public:
  static constexpr uint8_t kBTreeIndex = 0;

  TQELIndexDef() = default;

  uint8_t Kind() const { return kind_; }
  void SetKind(uint8_t kind) { kind_ = kind; }
  bool Unique() const { return unique_; }
  void SetUnique(bool unique) { unique_ = unique; }
  bool Primary() const { return primary_; }
  void SetPrimary(bool primary) { primary_ = primary; }
  int32_t RootPage() const { return root_page_; }
  void SetRootPage(int32_t page) { root_page_ = page; }
  bool Temporary() const { return temporary_; }
  void SetTemporary(bool temporary) { temporary_ = temporary; }
  int32_t OwnerSession() const { return owner_session_; }
  void SetOwnerSession(int32_t session) { owner_session_ = session; }
  int32_t TableState() const { return table_state_; }
  void SetTableState(int32_t state) { table_state_ = state; }

  int32_t ColumnCount() const { return static_cast<int32_t>(columns_.size()); }
  // Creates default columns at the end or frees trailing ones.
  void SetColumnCount(int32_t count);
  TQELIndexColumn& Column(int32_t index);
  const TQELIndexColumn& Column(int32_t index) const;
  const std::vector<TQELIndexColumn>& Columns() const { return columns_; }

  // One column per name: descending when its direction word is "DESC",
  // case-insensitive when its case word is "NO_CASE" (words compare after
  // ASCII upper-casing), maximum indexed size 20. Lists of different lengths
  // fail with 10278 (directions) or 10279 (case words), leaving the columns
  // unchanged.
  void SetColumnsFromLists(const std::vector<std::string>& names,
                           const std::vector<std::string>& directions,
                           const std::vector<std::string>& case_words);

  void Assign(const TQELMetaObjectDef& source) override;
  void LoadFromStream(TQELValueStream& stream) override;
  void SaveToStream(TQELValueStream& stream) const override;
  std::string_view ClassName() const override { return "TQELIndexDef"; }

 private:
  uint8_t kind_ = kBTreeIndex;
  std::vector<TQELIndexColumn> columns_;
  bool unique_ = false;
  bool primary_ = false;
  int32_t root_page_ = -1;
  bool temporary_ = false;
  int32_t owner_session_ = -1;
  int32_t table_state_ = 0;
};

}  // namespace qel
