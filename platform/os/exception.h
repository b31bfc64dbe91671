// The general exception of the platform layer: a message text and a help
// context. Every exception the project raises on purpose derives from it, so
// that a caller can report any failure through one catch.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace platform {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message, int32_t help_context = 0)
      : message_(std::move(message)), help_context_(help_context) {}

  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }
  int32_t HelpContext() const noexcept { return help_context_; }

 protected:
  void SetMessage(std::string message) { message_ = std::move(message); }

 private:
  std::string message_;
  int32_t help_context_;
};

}  // namespace platform
