// OsError's message assembly. The format is kept stable because logs and
// tests match on it.
#include "platform/os/os_error.h"

#include <string.h>

namespace platform {

std::string ErrnoText(int error_number) {
  char buffer[256];
  // The GNU strerror_r returns a pointer that may or may not be the buffer.
  const char* text = strerror_r(error_number, buffer, sizeof(buffer));
  return text != nullptr ? std::string(text) : std::string("Unknown error");
}

namespace {

std::string ComposeMessage(int error_number, std::string_view operation, std::string_view path,
                           std::string_view detail, const std::string& error_text) {
  std::string message(operation);
  if (!path.empty()) {
    message += " '";
    message += path;
    message += '\'';
  }
  message += ": ";
  if (!detail.empty()) {
    message += detail;
    message += ": ";
  }
  message += error_text;
  message += " (errno ";
  message += std::to_string(error_number);
  message += ')';
  return message;
}

}  // namespace

OsError::OsError(int error_number, std::string_view operation, std::string_view path,
                 std::string_view detail)
    : Exception(std::string()),
      errno_(error_number),
      error_text_(ErrnoText(error_number)),
      operation_(operation),
      path_(path) {
  SetMessage(ComposeMessage(error_number, operation, path, detail, error_text_));
}

}  // namespace platform
