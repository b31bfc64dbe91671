/*
 * Opens a read-only table for each LASTAUTOINC reference and finds the column among its visible
 * fields once. Every LastValue call asks that table's cursor again for the column's last
 * auto-increment value. InstallTableLastAutoInc registers one function-static source through
 * SetLastAutoIncSource.
 */
#include "engine/sql/table_last_autoinc_source.h"

#include <cstdint>

#include "engine/api/qel_table.h"
#include "engine/codec/qel_exception.h"
#include "engine/core/sessions/cursor.h"
#include "engine/core/values/meta_object_def.h"
#include "platform/text/identifier.h"

namespace qel {

namespace {

class TQELTableLastAutoIncReader : public TQELLastAutoIncReader {
 public:
  TQELTableLastAutoIncReader(const std::string& session, const std::string& database,
                             const std::string& table, bool in_memory, const std::string& column) {
    table_.SetSessionName(session);
    if (in_memory) {
      table_.SetInMemory(true);
    } else {
      table_.SetDatabaseName(database);
    }
    table_.SetTableName(table);
    table_.SetReadOnly(true);
    table_.Open();
    const TQELCursor& cursor = *table_.Cursor();
    const auto& visible = cursor.VisibleFields();
    for (size_t i = 0; i < visible.size(); ++i) {
      // Names compare with SameIdentifier. field_no_ is the index among the visible fields, while
      // the type comes from the table field that the visible entry maps to.
      if (!platform::SameIdentifier(visible[i].name, column)) continue;
      field_no_ = static_cast<int32_t>(i);
      type_ = cursor.FieldDefs().Field(visible[i].table_field_no).AdvancedType();
      return;
    }
    // Thrown from the constructor, so Open, and with it parsing the expression, fails on an
    // unknown column.
    throw EQELException(30337, "Field '%s' not found", {column});
  }

  TQELAdvancedFieldType ColumnType() const override { return type_; }

  void LastValue(TQELVariant& value) override {
    const int64_t last = table_.Cursor()->LastAutoincValue(field_no_);
    value.Clear();
    value.SetLargeint(last);
    // The counter is set as a Largeint and converted only when the column's base type is something
    // other than bftLargeint.
    const TQELBaseFieldType base = AdvancedToBaseType(type_);
    if (base != bftLargeint) value.ConvertTo(base);
  }

 private:
  TQELTable table_;
  int32_t field_no_ = -1;
  TQELAdvancedFieldType type_ = aftUnknown;
};

}  // namespace

std::unique_ptr<TQELLastAutoIncReader> TQELTableLastAutoIncSource::Open(
    const std::string& session, const std::string& database, const std::string& table,
    bool in_memory, const std::string& column) {
  return std::make_unique<TQELTableLastAutoIncReader>(session, database, table, in_memory, column);
}

void InstallTableLastAutoInc() {
  // Function-static, so every call registers the same object, which lives until the program exits.
  static TQELTableLastAutoIncSource source;
  SetLastAutoIncSource(&source);
}

}  // namespace qel
