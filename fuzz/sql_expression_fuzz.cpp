// The expression parser over arbitrary text, and what parses evaluated over a
// small in-memory table: as a cursor filter (every record walked) and as a
// value expression bound to the same fields. Parsing and evaluation may
// refuse with an engine error or a conversion error of the platform;
// anything else — a crash, a sanitizer report, another exception, a hang in
// the backtracking parser — is a bug.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/codec/qel_exception.h"
#include "engine/core/sessions/database_registry.h"
#include "engine/core/sessions/local_cursor.h"
#include "engine/core/sessions/local_session.h"
#include "engine/core/values/record_request.h"
#include "engine/sql/sql_expression.h"
#include "engine/sql/sql_expression_compiler.h"
#include "fuzz/fuzz_util.h"
#include "platform/os/exception.h"
#include "testing/engine/table_test_util.h"

namespace {

using qel::fuzz::FuzzCheck;

// P(n INTEGER, s VARCHAR(10), d DATE, f FLOAT, m MEMO) with a few rows,
// NULLs included, indexed on n and case-insensitively on s.
struct Table {
  Table() {
    qel::InstallSqlExpressions();
    session = std::make_unique<qel::TQELLocalSession>(registry);
    session->DatabaseName = "MEMORY";
    session->SetConnected(true);
    cursor = std::make_unique<qel::TQELLocalCursor>(*session);
    cursor->TableName = "P";
    qel::TQELFieldDefs fields;
    qel::TQELIndexDefs indexes;
    qel::test::AddFields(fields, {{"n", qel::aftInteger},
                                  {"s", qel::aftString, 10},
                                  {"d", qel::aftDate},
                                  {"f", qel::aftFloat},
                                  {"m", qel::aftMemo}});
    qel::test::AddIndex(indexes, "BYN", {{"n"}});
    qel::test::AddIndex(indexes, "BYS", {{"s", false, true}});
    cursor->CreateTable(fields, indexes, qel::TQELConstraintDefs());
    cursor->Open();
    const char* texts[] = {"x", "Bob", nullptr, "b_b%", ""};
    for (int i = 0; i < 5; ++i) {
      cursor->InitRecord(cursor->RecordBuffer(), false);
      qel::TQELVariant v;
      if (i != 2) {
        v.SetInteger(i * 7 - 3);
        cursor->SetFieldValue(0, v);
      }
      if (texts[i] != nullptr) {
        qel::TQELVariant t;
        t.SetString(texts[i]);
        cursor->SetFieldValue(1, t);
      }
      qel::TQELVariant d;
      d.SetDate(734000 + i * 40);
      cursor->SetFieldValue(2, d);
      qel::TQELVariant f;
      f.SetFloat(i * 0.125 - 0.25);
      cursor->SetFieldValue(3, f);
      if (texts[i] != nullptr && texts[i][0] != '\0') {
        // The memo repeats the text, long enough for several BLOB blocks.
        std::string memo;
        for (int r = 0; r < 3000 * i + 1; ++r) memo += texts[i];
        qel::TQELLocalBLOBStream& stream = cursor->OpenBlobStream(4, qel::bsmWrite);
        stream.Write(memo.data(), static_cast<int64_t>(memo.size()));
        cursor->CloseBlobStream(4);
      }
      FuzzCheck(cursor->Post(true) == qel::kCursorOk, "the table cannot be filled");
    }
  }
  qel::TQELDatabaseRegistry registry;
  std::unique_ptr<qel::TQELLocalSession> session;
  std::unique_ptr<qel::TQELLocalCursor> cursor;
};

template <typename Fn>
void Tolerating(Fn&& fn) {
  try {
    fn();
  } catch (const qel::EQELException&) {
  } catch (const platform::Exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Table table;
  if (size == 0) return 0;
  const uint8_t options = data[0] & 3;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  qel::TQELLocalCursor& cursor = *table.cursor;

  Tolerating([&] {
    cursor.SetFilter(text, options);
    int32_t visited = 0;
    cursor.First();
    while (cursor.GetRecord(qel::gdNext) == qel::grFound) {
      FuzzCheck(++visited <= 5, "a filter shows more records than the table holds");
    }
  });
  cursor.CancelFilter();

  Tolerating([&] {
    qel::TQELLexer lexer(text, true, nullptr);
    if (!lexer.GetNextCommand()) return;
    qel::TQELExpression expression;
    expression.ParseValueExpression(lexer);
    expression.BindToCursor(cursor);
    cursor.First();
    while (cursor.GetRecord(qel::gdNext) == qel::grFound) {
      expression.SetRecordBuffer(cursor.RecordBuffer());
      Tolerating([&] {
        expression.GetValue(true);
        expression.GetDataType();
        expression.GetDataSize();
      });
    }
  });
  FuzzCheck(qel::TQELExpression::IsValidValueExpression(text) ||
                !qel::TQELExpression::IsValidValueExpression(text),
            "validity is not stable");
  return 0;
}
