// Texts and raising of cursor result codes; see engine_error.h.
#include "engine/api/engine_error.h"

namespace qel {
namespace {

// Only -8 takes its text from the cursor; every other code, known or not, gets the fixed text from
// TextOf, which is empty for a code it does not know.
std::string MakeErrorText(int32_t code, std::string_view cursor_text) {
  if (code == kRecordCheckFailed) return std::string(cursor_text);
  return std::string(EQELEngineError::TextOf(code));
}

}  // namespace

std::string_view EQELEngineError::TextOf(int32_t code) {
  switch (code) {
    case kErrorAddingRecord: return "Error adding record";
    case kErrorUpdatingRecord: return "Error updating record";
    case kErrorDeletingRecord: return "Error deleting record";
    case kUpdateModifiedByOther:
      return "Error updating record - record was modified by other process";
    case kDeleteModifiedByOther:
      return "Error deleting record - record was modified by other process";
    case kUpdateDeletedByOther: return "Error updating record - record was deleted by other process";
    case kDeleteDeletedByOther: return "Error deleting record - record was deleted by other process";
    case kCannotUpdateInTemporaryMode: return "Cannot update record in temporary mode";
    case kCannotDeleteInTemporaryMode: return "Cannot delete record in temporary mode";
    case kCannotCancelInTemporaryMode: return "Cannot cancel operation in temporary mode";
    case kRecordLocked: return "Record is locked";
    case kTableLocked: return "Table is locked";
    // Unknown codes give an empty text, and so does -8, which has no fixed text because its reason
    // comes from the cursor.
    default: return {};
  }
}

EQELEngineError::EQELEngineError(int32_t code, std::string_view cursor_text)
    : platform::EDatabaseError(std::string()),
      error_code_(code),
      error_text_(MakeErrorText(code, cursor_text)) {
  // The base is built with an empty message because the message needs error_text_, which exists
  // only once the members are initialized; SetMessage fills the message in afterwards.
  std::string message = "Qelvorne Engine Error # " + std::to_string(code) + " " + error_text_;
  // Codes -3 to -1 are the store failures. For -2 with cursor_text "x", the message becomes
  // "Qelvorne Engine Error # -2 Error updating record: x". With an empty cursor_text, no colon is
  // added.
  const bool store_failure = code <= kErrorAddingRecord && code >= kErrorDeletingRecord;
  if (store_failure && !cursor_text.empty()) {
    message += ": ";
    message += cursor_text;
  }
  SetMessage(std::move(message));
}

// Result 0 returns quietly. Any other value is raised, including codes that TextOf does not know.
void CheckEngineResult(int32_t code, std::string_view cursor_text) {
  if (code != kCursorOk) throw EQELEngineError(code, cursor_text);
}

}  // namespace qel
