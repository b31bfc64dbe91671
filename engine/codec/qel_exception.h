// EQELException: the one exception type every engine failure is raised as.
//
// Each raise site has its own native error code; the message shown to the
// user ends with " - Native error: " and that code, so a support report
// always names the exact place that failed.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "engine/codec/message_format.h"
#include "platform/os/exception.h"

namespace qel {

class EQELException : public platform::Exception {
 public:
  // A fixed message: message + " - Native error: " + the code zero-padded to
  // at least five digits ("%.5d").
  EQELException(int32_t code, std::string_view message);

  // A formatted message: the format applied to the arguments (when they do
  // not fit it, the raw format followed by " Arguments are invalid!"), then
  // " - Native error: " + the code right-aligned in five characters ("%5d").
  EQELException(int32_t code, std::string_view format, std::initializer_list<FormatArg> args);
  EQELException(int32_t code, std::string_view format, std::span<const FormatArg> args);

  int32_t NativeError() const noexcept { return native_error_; }

  // The message without the " - Native error: " suffix.
  const std::string& Text() const noexcept { return text_; }

 private:
  std::string text_;
  int32_t native_error_;
};

}  // namespace qel
