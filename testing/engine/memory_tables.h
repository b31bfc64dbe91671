// In-memory tables that SQL and query tests read, made from rows of text
// and dropped when the test ends, and the small helpers those tests share.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/qel_table.h"
#include "engine/codec/qel_exception.h"
#include "engine/core/values/adv_defs.h"
#include "platform/data/field.h"
#include "testing/engine/result_rows.h"

namespace qel::test {

struct MemoryColumn {
  std::string name;
  TQELAdvancedFieldType type;
  // A string column without a size holds 20 characters.
  int32_t size = 0;
};

// Indexes on `fields` (';'-separated) for MemoryTables::Create.
inline TQELAdvIndexDef IndexOn(const std::string& name, const std::string& fields, bool unique,
                               bool case_insensitive) {
  TQELAdvIndexDef index;
  index.name = name;
  index.fields = fields;
  index.options.unique = unique;
  index.options.case_insensitive = case_insensitive;
  return index;
}
inline TQELAdvIndexDef UniqueIndex(const std::string& fields) {
  return IndexOn("ByKey", fields, true, false);
}
inline TQELAdvIndexDef CaseInsensitiveIndex(const std::string& fields) {
  return IndexOn("ByCase", fields, false, true);
}

class MemoryTables {
 public:
  MemoryTables() = default;
  MemoryTables(const MemoryTables&) = delete;
  MemoryTables& operator=(const MemoryTables&) = delete;
  ~MemoryTables() {
    for (const std::string& name : names_) {
      try {
        TQELTable table;
        table.SetInMemory(true);
        table.SetTableName(name);
        table.DeleteTable();
      } catch (...) {
        // Dropped by the test itself.
      }
    }
  }

  // A table made elsewhere, dropped with the others.
  void Adopt(const std::string& name) { names_.push_back(name); }

  // Values as text, "NULL" for NULL; integer columns parse their text.
  void Create(const std::string& name, const std::vector<MemoryColumn>& columns,
              const std::vector<std::vector<std::string>>& rows,
              const std::vector<TQELAdvIndexDef>& indexes = {}) {
    TQELTable table;
    table.SetInMemory(true);
    table.SetTableName(name);
    for (const MemoryColumn& c : columns) {
      auto def = std::make_unique<TQELAdvFieldDef>();
      def->name = c.name;
      def->data_type = c.type;
      def->size = c.size == 0 && c.type == aftString ? 20 : c.size;
      table.AdvFieldDefs().push_back(std::move(def));
    }
    for (const TQELAdvIndexDef& index : indexes) table.AdvIndexDefs().push_back(index);
    table.CreateTable();
    names_.push_back(name);
    table.Open();
    for (const auto& row : rows) {
      table.Append();
      for (size_t i = 0; i < row.size(); ++i) {
        if (row[i] == "NULL") continue;
        platform::TField& field = *table.Fields()[static_cast<int>(i)];
        if (columns[i].type == aftInteger) {
          field.SetAsInteger(std::stoi(row[i]));
        } else {
          field.SetAsString(row[i]);
        }
      }
      table.Post();
    }
    table.Close();
  }

 private:
  std::vector<std::string> names_;
};

inline Rows Sorted(Rows rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

// The native code of the engine failure `f` raises (0 when none), and its
// message when asked for.
inline int32_t CodeOf(const std::function<void()>& f, std::string* message = nullptr) {
  try {
    f();
  } catch (const EQELException& e) {
    if (message != nullptr) *message = e.what();
    return e.NativeError();
  }
  return 0;
}

}  // namespace qel::test
