// Reading MemAvailable from meminfo texts and files, and the sysconf
// fallback.
#include "platform/os/memory_info.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "testing/platform/scratch_directory.h"

namespace platform {
namespace {

// Each case pairs a meminfo text with the parse result expected in bytes, or nullopt.
struct ParseCase {
  const char* name;
  const char* text;
  std::optional<int64_t> expected;
};

// Lets gtest print a failing case by its name instead of its raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ParseMemAvailableTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseMemAvailableTest, ReadsTheKibibyteFigure) {
  EXPECT_EQ(ParseMemAvailable(GetParam().text), GetParam().expected);
}

// The parser should find the third line here: 20123456 kB is 20606418944 bytes.
constexpr char kRealisticText[] =
    "MemTotal:       24581284 kB\n"
    "MemFree:         1234567 kB\n"
    "MemAvailable:   20123456 kB\n"
    "Buffers:          123456 kB\n";

// The name generator turns each case name into the test's suffix, so every name must be unique and
// use only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseMemAvailableTest,
    ::testing::Values(
        ParseCase{"Realistic", kRealisticText, int64_t{20123456} * 1024},
        ParseCase{"FirstLine", "MemAvailable: 1 kB\nMemTotal: 2 kB\n", int64_t{1024}},
        ParseCase{"LastLineWithoutNewline", "MemTotal: 5 kB\nMemAvailable:\t77 kB",
                  int64_t{77 * 1024}},
        ParseCase{"CarriageReturns", "MemAvailable: 3 kB\r\n", int64_t{3 * 1024}},
        ParseCase{"Zero", "MemAvailable: 0 kB\n", int64_t{0}},
        ParseCase{"Missing", "MemTotal: 24581284 kB\nMemFree: 1 kB\n", std::nullopt},
        ParseCase{"Empty", "", std::nullopt},
        ParseCase{"OnlyInsideAnotherName", "XMemAvailable: 5 kB\n", std::nullopt},
        ParseCase{"NoNumber", "MemAvailable: kB\n", std::nullopt},
        ParseCase{"Garbage", "MemAvailable: 12x4 kB\n", std::nullopt},
        ParseCase{"Negative", "MemAvailable: -5 kB\n", std::nullopt},
        ParseCase{"NoUnit", "MemAvailable: 5\n", std::nullopt},
        ParseCase{"OtherUnit", "MemAvailable: 5 MB\n", std::nullopt},
        ParseCase{"Overflow", "MemAvailable: 99999999999999999999 kB\n", std::nullopt},
        ParseCase{"TooLargeForBytes", "MemAvailable: 9007199254740993 kB\n", std::nullopt}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

// Total physical memory, an upper bound that any figure from the fallback should stay within.
int64_t PhysicalMemory() { return int64_t{sysconf(_SC_PHYS_PAGES)} * sysconf(_SC_PAGESIZE); }

class AvailablePhysicalMemoryTest : public ::testing::Test {
 protected:
  std::string WriteMeminfo(const std::string& text) {
    std::string path = scratch_.File("meminfo");
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the path is returned.
    std::ofstream(path) << text;
    return path;
  }

  ScratchDirectory scratch_;
};

TEST_F(AvailablePhysicalMemoryTest, ReadsTheGivenFile) {
  EXPECT_EQ(AvailablePhysicalMemory(WriteMeminfo(kRealisticText)), int64_t{20123456} * 1024);
}

TEST_F(AvailablePhysicalMemoryTest, FallsBackWhenTheLineIsMissing) {
  // With no MemAvailable line the value comes from sysconf and cannot be predicted, so only bounds
  // are checked.
  int64_t available = AvailablePhysicalMemory(WriteMeminfo("MemTotal: 1 kB\n"));
  EXPECT_GT(available, 0);
  EXPECT_LE(available, PhysicalMemory());
}

TEST_F(AvailablePhysicalMemoryTest, FallsBackWhenTheFileIsMissing) {
  // The file does not exist, so the ifstream fails to open and sysconf supplies the figure.
  int64_t available = AvailablePhysicalMemory(scratch_.File("no-such-file"));
  EXPECT_GT(available, 0);
  EXPECT_LE(available, PhysicalMemory());
}

TEST_F(AvailablePhysicalMemoryTest, RealMeminfoGivesAPlausibleFigure) {
  // Uses the default path, the live /proc/meminfo of the machine running the test.
  int64_t available = AvailablePhysicalMemory();
  EXPECT_GT(available, 0);
  EXPECT_LE(available, PhysicalMemory());
}

}  // namespace
}  // namespace platform
