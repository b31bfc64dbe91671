// Globally unique identifiers: 16 random bytes (version 4), written as
// "{3F2504E0-4F89-41D3-9A0C-0305E82C3301}": braces, upper-case hex, 38
// characters.
//
// bytes holds the value in the order its text shows it: bytes[0] is the
// first two hex digits. (Windows' GUID structure keeps its first three
// fields little-endian in memory; code that stores the raw 16 bytes in that
// layout has to swap them.)
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct Guid {
  std::array<uint8_t, 16> bytes = {};

  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case.
  std::string ToString() const;
  // The version number in the high nibble of bytes[6] (4 for NewGuid).
  int Version() const { return bytes[6] >> 4; }
  bool IsNil() const;

  friend auto operator<=>(const Guid&, const Guid&) = default;
};

// A new random (version 4, RFC 4122 variant) GUID from the kernel's random
// source.
Guid NewGuid();

// Reads the text form ToString writes, braces optional, hex digits of either
// case; nullopt for anything else.
std::optional<Guid> ParseGuid(std::string_view text);

}  // namespace platform
