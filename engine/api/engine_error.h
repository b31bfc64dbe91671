// EQELEngineError: how a failed record write reaches a dataset.
//
// The core cursor reports the outcome of each record operation as a result
// code (0 success, -1 … -13 a failure). The dataset layer turns a failure into
// EQELEngineError, which is a database error of the dataset framework, so a
// dataset's post, edit and delete error events can see it and, for example,
// retry on "Record is locked". Engine exceptions (EQELException) are not
// database errors and pass those events by.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/core/sessions/cursor_result.h"
#include "platform/data/database_error.h"

namespace qel {

class EQELEngineError : public platform::EDatabaseError {
 public:
  // Message: "Qelvorne Engine Error # <code> <text>", where the text is the
  // fixed text of the code, or cursor_text for -8. The texts of -1 … -3 say
  // only that the store failed: a cursor_text there is the failure's cause
  // (the file could not grow, say) and follows the text, as in
  // "... # -1 Error adding record: <cause>"; ErrorText() stays the fixed
  // text. The other codes' texts are their reason; cursor_text is ignored.
  EQELEngineError(int32_t code, std::string_view cursor_text);

  int32_t ErrorCode() const noexcept { return error_code_; }
  const std::string& ErrorText() const noexcept { return error_text_; }

  // The fixed text of a result code; empty for -8 and for unknown codes.
  static std::string_view TextOf(int32_t code);

 private:
  int32_t error_code_;
  std::string error_text_;
};

// Called after every cursor record operation: nothing for 0, EQELEngineError
// for anything else.
void CheckEngineResult(int32_t code, std::string_view cursor_text);

}  // namespace qel
