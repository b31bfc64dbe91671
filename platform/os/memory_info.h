// How much physical memory the system can still hand out without swapping.
// The page cache sizes itself from this figure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The MemAvailable line of a /proc/meminfo text, in bytes; nullopt when the
// text has no such line or it cannot be read as a number.
std::optional<int64_t> ParseMemAvailable(std::string_view meminfo_text);

// MemAvailable of the given meminfo file, in bytes. When the file cannot be
// read or has no MemAvailable line (very old kernels), falls back to
// sysconf(_SC_AVPHYS_PAGES) * page size.
int64_t AvailablePhysicalMemory(const std::string& meminfo_path = "/proc/meminfo");

}  // namespace platform
