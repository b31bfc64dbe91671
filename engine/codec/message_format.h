// A typed formatter for the printf-style message formats of engine errors.
//
// Messages are written with %s, %d, %u, %x, %f, %e, %g, %n conversions, an
// optional argument index ("%1:s"), '-' for left alignment, a width and a
// precision ("%.5d", "%5d", "%-10s", "%.2f"). Each argument carries its type,
// and a conversion is applied only to an argument of a matching kind, so a
// wrong or missing argument can never read past the argument list or
// reinterpret a value: the formatter reports failure instead.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qel {

class FormatArg {
 public:
  enum class Kind { kInteger, kFloat, kString };

  template <std::integral T>
    requires(!std::same_as<T, bool>)
  FormatArg(T v)  // NOLINT: implicit on purpose, arguments are written inline
      : kind_(Kind::kInteger), int_(static_cast<int64_t>(v)), wide_(sizeof(T) > 4) {}
  template <std::floating_point T>
  FormatArg(T v) : kind_(Kind::kFloat), float_(static_cast<double>(v)) {}  // NOLINT
  FormatArg(const char* s) : kind_(Kind::kString), str_(s ? s : "") {}  // NOLINT
  FormatArg(std::string_view s) : kind_(Kind::kString), str_(s) {}       // NOLINT
  FormatArg(const std::string& s) : kind_(Kind::kString), str_(s) {}     // NOLINT

  Kind kind() const { return kind_; }
  int64_t integer() const { return int_; }
  // True when the value came from a 64-bit type; %x and %u then show all 64
  // bits of a negative value instead of 32.
  bool wide() const { return wide_; }
  double floating() const { return float_; }
  std::string_view string() const { return str_; }

 private:
  Kind kind_;
  int64_t int_ = 0;
  bool wide_ = false;
  double float_ = 0;
  std::string_view str_;
};

// Applies the format to the arguments; nullopt when a conversion is unknown,
// an argument is missing or an argument does not fit its conversion. Extra
// arguments are ignored.
std::optional<std::string> FormatMessage(std::string_view format, std::span<const FormatArg> args);

inline std::optional<std::string> FormatMessage(std::string_view format,
                                                std::initializer_list<FormatArg> args) {
  return FormatMessage(format, std::span<const FormatArg>(args.begin(), args.size()));
}

}  // namespace qel
