// GUID creation from getrandom, and the text form.
#include "platform/os/guid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstddef>
#include <random>

namespace platform {

namespace {

// Positions of the dashes in the text without braces.
constexpr size_t kDashes[] = {8, 13, 18, 23};
// The text form without braces is 36 characters: 32 hex digits plus 4 dashes.
constexpr size_t kBareLength = 36;

// getrandom may return fewer bytes than asked, so the loop continues from done, and an interrupted
// call is retried. The remaining bytes then come from std::random_device, each call truncated to
// its low 8 bits.
void FillRandom(uint8_t* data, size_t count) {
  size_t done = 0;
  while (done < count) {
    ssize_t got = getrandom(data + done, count - done, 0);
    if (got > 0) {
      done += static_cast<size_t>(got);
    } else if (got < 0 && errno != EINTR) {
      break;  // no getrandom (very old kernels or a filter): fall through
    }
  }
  if (done == count) return;
  std::random_device device;
  for (; done < count; ++done) data[done] = static_cast<uint8_t>(device());
}

// -1 marks a non-hex character, which ParseGuid rejects.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool IsDashPosition(size_t position) {
  for (size_t dash : kDashes) {
    if (dash == position) return true;
  }
  return false;
}

}  // namespace

std::string Guid::ToString() const {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(kBareLength + 2);
  text += '{';
  size_t byte = 0;
  // byte counts hex digits rather than bytes. Digit n is the high nibble of bytes[n/2] when n is
  // even and the low nibble when n is odd, so 0x3F gives "3" then "F".
  for (size_t position = 0; position < kBareLength; ++position) {
    if (IsDashPosition(position)) {
      text += '-';
      continue;
    }
    uint8_t value = bytes[byte / 2];
    text += kDigits[byte % 2 == 0 ? value >> 4 : value & 0x0F];
    ++byte;
  }
  text += '}';
  return text;
}

bool Guid::IsNil() const {
  for (uint8_t b : bytes) {
    if (b != 0) return false;
  }
  return true;
}

Guid NewGuid() {
  Guid guid;
  FillRandom(guid.bytes.data(), guid.bytes.size());
  // Six of the 128 bits end up fixed and the other 122 stay random.
  guid.bytes[6] = static_cast<uint8_t>((guid.bytes[6] & 0x0F) | 0x40);  // version 4
  guid.bytes[8] = static_cast<uint8_t>((guid.bytes[8] & 0x3F) | 0x80);  // variant 10xx
  return guid;
}

std::optional<Guid> ParseGuid(std::string_view text) {
  // Braces are stripped only when both appear at full length. A 37-character text with one brace
  // fails the size check below.
  if (text.size() == kBareLength + 2) {
    if (text.front() != '{' || text.back() != '}') return std::nullopt;
    text = text.substr(1, kBareLength);
  }
  if (text.size() != kBareLength) return std::nullopt;
  Guid guid;
  size_t digit = 0;
  for (size_t position = 0; position < kBareLength; ++position) {
    if (IsDashPosition(position)) {
      if (text[position] != '-') return std::nullopt;
      continue;
    }
    int value = HexValue(text[position]);
    if (value < 0) return std::nullopt;
    uint8_t& target = guid.bytes[digit / 2];
    // An even digit sets the high nibble and clears the low one, and the odd digit ORs into it;
    // "3F" gives 0x30, then 0x3F.
    target = static_cast<uint8_t>(digit % 2 == 0 ? value << 4 : target | value);
    ++digit;
  }
  return guid;
}

}  // namespace platform
