// The exception raised when an operating-system call fails. It keeps the
// errno value so that callers can tell a missing file from a full disk or a
// sharing conflict, and a message that names the operation and the file, so
// that a report read by a person says what went wrong where.
#pragma once

#include <string>
#include <string_view>

#include "platform/os/exception.h"

namespace platform {

class OsError : public Exception {
 public:
  // Message: "<operation> '<path>': <strerror text> (errno N)". Without a
  // path the quoted part is left out; a detail, when given, stands between
  // the colon and the system text: "<operation> '<path>': <detail>: <text>
  // (errno N)".
  OsError(int error_number, std::string_view operation, std::string_view path = {},
          std::string_view detail = {});

  int Errno() const noexcept { return errno_; }
  // The system's text for Errno(), as strerror gives it.
  const std::string& ErrorText() const noexcept { return error_text_; }
  const std::string& Operation() const noexcept { return operation_; }
  const std::string& Path() const noexcept { return path_; }

 private:
  int errno_;
  std::string error_text_;
  std::string operation_;
  std::string path_;
};

// strerror for any thread: strerror itself may share one buffer between
// threads.
std::string ErrnoText(int error_number);

}  // namespace platform
