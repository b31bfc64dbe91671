// The MemAvailable figure of /proc/meminfo, with the sysconf estimate as the
// fallback where the kernel does not provide it.
#include "platform/os/memory_info.h"

#include <unistd.h>

#include <charconv>
#include <fstream>
#include <limits>
#include <sstream>

namespace platform {

namespace {

// Matched only at the very start of a line, colon included, so "XMemAvailable:" never counts.
constexpr std::string_view kKey = "MemAvailable:";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::optional<int64_t> ParseMemAvailable(std::string_view meminfo_text) {
  size_t line_start = 0;
  while (line_start < meminfo_text.size()) {
    size_t line_end = meminfo_text.find('\n', line_start);
    if (line_end == std::string_view::npos) line_end = meminfo_text.size();
    std::string_view line = meminfo_text.substr(line_start, line_end - line_start);
    // Skips past the newline; on a last line without one this lands at size()+1 and ends the loop.
    line_start = line_end + 1;
    if (line.substr(0, kKey.size()) != kKey) continue;

    // "MemAvailable:   123456 kB": the figure is always in kibibytes.
    size_t position = kKey.size();
    while (position < line.size() && IsBlank(line[position])) ++position;
    int64_t kibibytes = 0;
    auto [end, error] =
        std::from_chars(line.data() + position, line.data() + line.size(), kibibytes);
    // from_chars fails on "kB" alone and on figures beyond int64_t, but it accepts a leading
    // minus, so "-5" is refused here instead.
    if (error != std::errc() || kibibytes < 0) return std::nullopt;
    std::string_view rest(end, static_cast<size_t>(line.data() + line.size() - end));
    size_t unit = 0;
    while (unit < rest.size() && IsBlank(rest[unit])) ++unit;
    if (unit == 0) return std::nullopt;  // digits run straight into something else
    rest.remove_prefix(unit);
    while (!rest.empty() && (IsBlank(rest.back()) || rest.back() == '\r')) rest.remove_suffix(1);
    if (rest != "kB") return std::nullopt;
    // The largest figure accepted is 9007199254740991 kB, whose byte count still fits in int64_t.
    if (kibibytes > std::numeric_limits<int64_t>::max() / 1024) return std::nullopt;
    return kibibytes * 1024;
  }
  return std::nullopt;
}

int64_t AvailablePhysicalMemory(const std::string& meminfo_path) {
  std::ifstream file(meminfo_path);
  if (file) {
    std::ostringstream text;
    text << file.rdbuf();
    // A file that opens but has no usable line falls through to sysconf as well.
    if (std::optional<int64_t> available = ParseMemAvailable(text.str())) return *available;
  }
  long pages = sysconf(_SC_AVPHYS_PAGES);
  long page_size = sysconf(_SC_PAGESIZE);
  // sysconf answers -1 on failure, and the function gives 0 then.
  if (pages <= 0 || page_size <= 0) return 0;
  // The product is taken in 64 bits even where long is narrower.
  return static_cast<int64_t>(pages) * page_size;
}

}  // namespace platform
