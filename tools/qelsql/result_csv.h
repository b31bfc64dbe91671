// How `qelsql sql` prints result sets: CSV as RFC 4180 writes it (a field
// holding a comma, a quote, CR or LF is quoted, its quotes doubled; lines end
// with LF), a header line of the column names, then one line per row. Scripts
// and other tools read this output, so every value has one fixed text form
// that does not depend on the locale:
//
//   NULL, empty date      empty field
//   BOOLEAN               TRUE / FALSE
//   DATE                  YYYY-MM-DD
//   TIME                  HH:MM:SS, with .mmm only when the milliseconds are
//                         not zero
//   DATETIME, TIMESTAMP   YYYY-MM-DD HH:MM:SS[.mmm]
//   integers              decimal
//   FLOAT, CURRENCY, BCD  the shortest text that reads back to the same
//                         double ('.' as the decimal point); SINGLE and
//                         EXTENDED likewise at their own precision
//   text                  UTF-8
//   binary                lower-case hexadecimal
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/values/field_types.h"
#include "engine/core/values/qel_variant.h"

namespace qelsql {

// One field of a line, quoted when it must be.
std::string CsvField(std::string_view text);

// The text of a value of a column of the given type. Binary and BLOB values
// are taken from the variant's bytes; memo values are text.
std::string ValueText(const qel::TQELVariant& value, qel::TQELAdvancedFieldType type);

// Writes result sets one after another to a stream, a blank line before
// every result set but the first.
class ResultCsvWriter {
 public:
  explicit ResultCsvWriter(std::FILE* out) : out_(out) {}

  // Starts a result set with its header line.
  void BeginResult(const std::vector<std::string>& column_names);
  // One row: the fields' texts (already in their printed form).
  void WriteRow(const std::vector<std::string>& fields);

 private:
  void WriteLine(const std::vector<std::string>& fields);

  std::FILE* out_;
  bool first_result_ = true;
};

}  // namespace qelsql
