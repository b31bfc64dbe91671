// Digit-group readers; see digit_group_readers.h.
#include "engine/core/values/digit_group_readers.h"

#include <cstdint>
#include <initializer_list>

namespace qel {
namespace {

// Reads groups of the given widths into `values`; false when a group has
// another number of digits or text is left over.
bool ReadGroups(std::string_view text, std::initializer_list<int> widths, int32_t* values) {
  size_t pos = 0;
  for (int width : widths) {
    int32_t value = 0;
    int digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      if (++digits > width) return false;
      value = value * 10 + (text[pos] - '0');
      ++pos;
    }
    if (digits != width) return false;
    if (pos < text.size()) ++pos;  // the separator, whatever it is
    *values++ = value;
  }
  return pos == text.size();
}

}  // namespace

bool ReadDateTimeDigits(std::string_view text, platform::TDateTime& out) {
  int32_t v[6];
  if (!ReadGroups(text, {4, 2, 2, 2, 2, 2}, v)) return false;
  platform::TDateTime date = platform::EncodeDate(v[0], v[1], v[2]);
  platform::TDateTime time = platform::EncodeTime(v[3], v[4], v[5], 0);
  // Before 1899-12-30 the time of day still counts forward from midnight.
  out = date < 0 ? date - time : date + time;
  return true;
}

bool ReadDateDigits(std::string_view text, platform::TDateTime& out) {
  int32_t v[3];
  if (!ReadGroups(text, {4, 2, 2}, v)) return false;
  out = platform::EncodeDate(v[0], v[1], v[2]);
  return true;
}

bool ReadTimeDigits(std::string_view text, platform::TDateTime& out) {
  int32_t v[3];
  if (!ReadGroups(text, {2, 2, 2}, v)) return false;
  out = platform::EncodeTime(v[0], v[1], v[2], 0);
  return true;
}

}  // namespace qel
