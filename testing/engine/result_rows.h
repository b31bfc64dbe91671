// Rows of a dataset as text, for tests that compare results: fields joined
// by '|', NULL as "NULL", floats in their shortest exact form so that the
// text is the same under every locale.
#pragma once

#include <charconv>
#include <string>
#include <system_error>
#include <vector>

#include "platform/data/dataset.h"
#include "platform/data/field.h"

namespace qel::test {

using Rows = std::vector<std::string>;

inline std::string FieldText(const platform::TField& field) {
  if (field.IsNull()) return "NULL";
  if (field.DataType() == platform::ftFloat) {
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, field.AsFloat());
    return ec == std::errc() ? std::string(buffer, end) : "?";
  }
  return field.AsString();
}

// Every row from the first, the cursor left past the last.
inline Rows ReadRows(platform::TDataSet& data) {
  Rows rows;
  for (data.First(); !data.Eof(); data.Next()) {
    std::string row;
    for (int i = 0; i < data.FieldCount(); ++i) {
      if (i > 0) row += '|';
      row += FieldText(*data.Fields()[i]);
    }
    rows.push_back(row);
  }
  return rows;
}

}  // namespace qel::test
