// Typed printf-style formatting of engine messages; see message_format.h.
#include "engine/codec/message_format.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace qel {
namespace {

// Fields are filled by ParseSpec; conversion holds a lowercase letter or 'X'.
struct ConversionSpec {
  bool left = false;
  int width = -1;      // -1: none
  int precision = -1;  // -1: none
  char conversion = 0;
};

// Spaces only, added on the right for '-' and on the left otherwise. Text already at least width
// long is returned unchanged, so "%5d" with 42 gives "   42".
std::string Pad(std::string text, const ConversionSpec& conv) {
  if (conv.width > 0 && static_cast<int>(text.size()) < conv.width) {
    const size_t fill = conv.width - text.size();
    if (conv.left) {
      text.append(fill, ' ');
    } else {
      text.insert(size_t{0}, fill, ' ');
    }
  }
  return text;
}

// Digits of a magnitude with at least `min_digits` digits, zero-padded.
std::string Digits(uint64_t magnitude, int base, bool upper, int min_digits) {
  const char* alphabet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  // 64 slots cover a 64-bit magnitude in base 10 (20 digits) or 16 (16 digits).
  char digits[64];
  int n = 0;
  // The do-while emits one digit even for zero, so 0 prints "0".
  do {
    digits[n++] = alphabet[magnitude % base];
    magnitude /= base;
  } while (magnitude != 0);
  std::string out;
  // min_digits of -1 adds nothing. Precision 5 with 280 gives two zeros, "00280".
  if (min_digits > n) out.append(static_cast<size_t>(min_digits - n), '0');
  while (n > 0) out += digits[--n];
  return out;
}

std::string FormatInteger(const FormatArg& arg, const ConversionSpec& conv) {
  int64_t v = arg.integer();
  switch (conv.conversion) {
    case 'd': {
      // Negating in unsigned arithmetic handles INT64_MIN: 0 - 2^63 wraps to 2^63, printed as
      // 9223372036854775808.
      uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
      std::string text = Digits(magnitude, 10, false, conv.precision);
      // The sign goes in front of the zero padding, so "%.5d" with -7 gives "-00007".
      if (v < 0) text.insert(size_t{0}, 1, '-');
      return text;
    }
    case 'u':
    case 'x':
    case 'X': {
      // A negative value shows its two's complement in the width of its type.
      uint64_t bits = static_cast<uint64_t>(v);
      // Arguments from types of 4 bytes or fewer are cut to 32 bits, so -1 shows as FFFFFFFF, and
      // from 64-bit types as sixteen digits.
      if (!arg.wide()) bits &= 0xFFFFFFFFull;
      return Digits(bits, conv.conversion == 'u' ? 10 : 16, conv.conversion == 'X',
                    conv.precision);
    }
  }
  // Only d, u, x and X reach here from FormatMessage; any other letter yields empty text.
  return {};
}

// Inserts thousands separators into the integer part of a fixed-point text.
std::string GroupThousands(std::string_view fixed) {
  const size_t sign = (!fixed.empty() && fixed[0] == '-') ? 1 : 0;
  size_t end = fixed.find('.');
  if (end == std::string_view::npos) end = fixed.size();
  std::string out(fixed.substr(0, sign));
  for (size_t i = sign; i < end; ++i) {
    // A comma goes before a digit with a multiple of three digits left to its right: in
    // "1234567.89" before the 2 and the 5.
    if (i > sign && (end - i) % 3 == 0) out += ',';
    out += fixed[i];
  }
  // The fraction, including the '.', is copied unchanged.
  out.append(fixed.substr(end));
  return out;
}

std::string FormatFloat(double v, const ConversionSpec& conv) {
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
  char buf[512];
  switch (conv.conversion) {
    case 'f':
    case 'n': {
      // Two decimals by default and never more than 18.
      int precision = conv.precision < 0 ? 2 : std::min(conv.precision, 18);
      // Beyond 1e300 "%f" would need more room than the buffer offers.
      if (std::fabs(v) >= 1e300) {
        // 1e308 at precision 2 becomes "1.00E+308".
        std::snprintf(buf, sizeof buf, "%.*E", precision, v);
        return buf;
      }
      std::snprintf(buf, sizeof buf, "%.*f", precision, v);
      return conv.conversion == 'n' ? GroupThousands(buf) : std::string(buf);
    }
    case 'e': {
      int precision = conv.precision < 0 ? 15 : std::min(conv.precision, 18);
      // Here the precision counts significant digits, so one fewer goes after the point: the
      // default 15 prints "%.14E".
      std::snprintf(buf, sizeof buf, "%.*E", precision > 0 ? precision - 1 : 0, v);
      return buf;
    }
    case 'g': {
      int precision = conv.precision < 0 ? 15 : std::min(conv.precision, 18);
      std::snprintf(buf, sizeof buf, "%.*G", precision, v);
      return buf;
    }
  }
  return {};
}

// Parses the conversion at format[pos] (just after '%'). Returns false when
// the text is not a valid conversion.
bool ParseSpec(std::string_view format, size_t& pos, ConversionSpec& conv, int& index) {
  // out is left as it was when no digit follows, and any value above 100000 fails the whole
  // conversion, as "%99999999d" does.
  auto read_number = [&](int& out) {
    size_t start = pos;
    long value = 0;
    while (pos < format.size() && format[pos] >= '0' && format[pos] <= '9') {
      value = value * 10 + (format[pos] - '0');
      if (value > 100000) return false;  // no sane width or index is this large
      ++pos;
    }
    if (pos > start) out = static_cast<int>(value);
    return true;
  };
  // Optional "index:" prefix.
  size_t save = pos;
  int number = -1;
  if (!read_number(number)) return false;
  // Digits followed by ':' give the index. Otherwise pos is rewound so the same digits are read
  // again as the width.
  if (number >= 0 && pos < format.size() && format[pos] == ':') {
    index = number;
    ++pos;
  } else {
    pos = save;
  }
  if (pos < format.size() && format[pos] == '-') {
    conv.left = true;
    ++pos;
  }
  if (!read_number(conv.width)) return false;
  if (pos < format.size() && format[pos] == '.') {
    ++pos;
    // A '.' with no digits means precision 0, which for %s prints nothing.
    conv.precision = 0;
    if (!read_number(conv.precision)) return false;
  }
  // A '%' at the end of the format, as in "trailing %", is invalid.
  if (pos >= format.size()) return false;
  char c = format[pos++];
  // Letters other than 'X' are folded to lowercase, so "%D" acts as %d while "%X" keeps uppercase
  // hex.
  if (c >= 'A' && c <= 'Z' && c != 'X') c = static_cast<char>(c - 'A' + 'a');
  switch (c) {
    case 'd': case 'u': case 'x': case 'X': case 'f': case 'e': case 'g': case 'n': case 's':
      conv.conversion = c;
      return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> FormatMessage(std::string_view format,
                                         std::span<const FormatArg> args) {
  std::string out;
  out.reserve(format.size() + 32);
  size_t next_arg = 0;
  size_t pos = 0;
  while (pos < format.size()) {
    char c = format[pos++];
    if (c != '%') {
      out += c;
      continue;
    }
    // "%%" emits one '%' and takes no argument.
    if (pos < format.size() && format[pos] == '%') {
      out += '%';
      ++pos;
      continue;
    }
    ConversionSpec conv;
    int index = -1;
    if (!ParseSpec(format, pos, conv, index)) return std::nullopt;
    // An explicit index moves the sequential counter, so in "%1:s %0:s %s" the last conversion
    // takes argument 1.
    if (index >= 0) next_arg = static_cast<size_t>(index);
    // A missing argument, indexed or sequential, refuses the whole message.
    if (next_arg >= args.size()) return std::nullopt;
    const FormatArg& arg = args[next_arg++];
    switch (conv.conversion) {
      case 'd': case 'u': case 'x': case 'X':
        if (arg.kind() != FormatArg::Kind::kInteger) return std::nullopt;
        out += Pad(FormatInteger(arg, conv), conv);
        break;
      case 'f': case 'e': case 'g': case 'n':
        if (arg.kind() != FormatArg::Kind::kFloat) return std::nullopt;
        out += Pad(FormatFloat(arg.floating(), conv), conv);
        break;
      case 's': {
        if (arg.kind() != FormatArg::Kind::kString) return std::nullopt;
        std::string_view s = arg.string();
        // For strings, precision caps the length before padding: "%.3s" of "abcdef" gives "abc".
        if (conv.precision >= 0 && static_cast<size_t>(conv.precision) < s.size()) {
          s = s.substr(0, conv.precision);
        }
        out += Pad(std::string(s), conv);
        break;
      }
    }
  }
  return out;
}

}  // namespace qel
