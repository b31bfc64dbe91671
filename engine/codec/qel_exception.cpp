// Message composition of EQELException; see qel_exception.h.
#include "engine/codec/qel_exception.h"

namespace qel {
namespace {

constexpr std::string_view kNativeErrorSuffix = " - Native error: ";

// Joins the text, the suffix and the code printed through code_format: with "%.5d" the code 2011
// becomes "02011", and with "%5d" 2156 becomes " 2156".
std::string Compose(const std::string& text, std::string_view code_format, int32_t code) {
  // The code format is one of our own constants, so this cannot fail.
  return text + std::string(kNativeErrorSuffix) + *FormatMessage(code_format, {code});
}

// FormatMessage gives nothing back when the arguments do not fit the format. The raw format then
// stands as the text, so the exception can still be built.
std::string FormatOrFallback(std::string_view format, std::span<const FormatArg> args) {
  if (auto text = FormatMessage(format, args)) return *std::move(text);
  return std::string(format) + " Arguments are invalid!";
}

}  // namespace

EQELException::EQELException(int32_t code, std::string_view message)
    : platform::Exception(std::string()), text_(message), native_error_(code) {
  SetMessage(Compose(text_, "%.5d", code));
}

EQELException::EQELException(int32_t code, std::string_view format,
                             std::initializer_list<FormatArg> args)
    : EQELException(code, format, std::span<const FormatArg>(args.begin(), args.size())) {}

EQELException::EQELException(int32_t code, std::string_view format,
                             std::span<const FormatArg> args)
    : platform::Exception(std::string()), text_(FormatOrFallback(format, args)), native_error_(code) {
  SetMessage(Compose(text_, "%5d", code));
}

}  // namespace qel
