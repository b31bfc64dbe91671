// The definitions of the registry's personal measures table, for the
// benchmarks that create it on the engine's side.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/values/field_defs.h"
#include "engine/core/values/index_defs.h"

namespace bench {

// Adds the table's thirteen columns to `fields`.
inline void AddMeasureFields(qel::TQELFieldDefs& fields) {
  auto add = [&](const char* name, qel::TQELAdvancedFieldType type, int32_t size = 0) {
    auto def = std::make_unique<qel::TQELFieldDef>();
    def->SetName(name);
    def->SetDataType(type, size);
    fields.Add(std::move(def));
  };
  add("Persnum", qel::aftInteger);
  add("Date", qel::aftDate);
  add("PersMeasureInc", qel::aftAutoInc);
  add("Measure", qel::aftString, 30);
  add("Condition", qel::aftString, 30);
  add("Data", qel::aftFloat);
  add("Target", qel::aftFloat);
  add("Meets Target", qel::aftString, 20);
  add("Interval", qel::aftInteger);
  add("Meets Interval", qel::aftString, 20);
  add("One year mean", qel::aftFloat);
  add("Remarks", qel::aftMemo);
  add("Updated", qel::aftTimeStamp);
}

// Adds the registry's two indexes of the table to `indexes`.
inline void AddMeasureIndexes(qel::TQELIndexDefs& indexes) {
  auto index = [&](const char* name, std::vector<const char*> columns) {
    qel::TQELIndexDef& def = indexes.CreateAndAdd();
    def.SetName(name);
    def.SetColumnCount(static_cast<int32_t>(columns.size()));
    for (size_t i = 0; i < columns.size(); ++i) {
      def.Column(static_cast<int32_t>(i)).name = columns[i];
      def.Column(static_cast<int32_t>(i)).max_indexed_size = 30;
    }
  };
  index("PersmeasureDateIndex", {"Persnum", "Date"});
  index("Person Condition Date", {"Persnum", "Condition", "Measure", "Date"});
}

}  // namespace bench
