/*
 * Table-driven tests of FormatMessage. Each Case pairs a format and typed arguments with the
 * expected text, or with nullopt where the formatter must refuse. The cases cover integer padding
 * and sign, 32- and 64-bit hex, string width and truncation, indexed arguments, plain and grouped
 * floats, and every refusal path.
 */
#include "engine/codec/message_format.h"

#include <gtest/gtest.h>

#include <vector>

namespace qel {
namespace {

struct Case {
  const char* format;
  std::vector<FormatArg> args;
  std::optional<std::string> expected;
};

class MessageFormatTest : public testing::TestWithParam<Case> {};

TEST_P(MessageFormatTest, Formats) {
  const Case& c = GetParam();
  // The format is streamed so a failing case names itself.
  EXPECT_EQ(FormatMessage(c.format, c.args), c.expected) << c.format;
}

// A 300-character argument must come back whole, with no truncation or padding.
const std::string kLong(300, 'x');
// Arguments view their text: a std::string argument must outlive the case.
const std::string kB("b");

INSTANTIATE_TEST_SUITE_P(
    Cases, MessageFormatTest,
    testing::Values(
        Case{"plain text", {}, "plain text"},
        Case{"100%% sure", {}, "100% sure"},
        Case{"%d", {42}, "42"},
        Case{"%d", {-42}, "-42"},
        Case{"%.5d", {280}, "00280"},
        Case{"%.5d", {-7}, "-00007"},
        Case{"%.5d", {123456}, "123456"},
        Case{"%5d", {42}, "   42"},
        Case{"%-5d|", {42}, "42   |"},
        Case{"%.2d", {7}, "07"},
        Case{"%d", {INT64_MIN}, "-9223372036854775808"},
        Case{"%x", {255}, "ff"},
        Case{"%X", {-1}, "FFFFFFFF"},
        Case{"%x", {int64_t{-1}}, "ffffffffffffffff"},
        Case{"%u", {-1}, "4294967295"},
        Case{"%s and %s", {"a", kB}, "a and b"},
        Case{"'%s'", {""}, "''"},
        Case{"%5s|%-5s|", {"ab", "cd"}, "   ab|cd   |"},
        Case{"%.3s", {"abcdef"}, "abc"},
        Case{"%1:s %0:s %s", {"a", "b"}, "b a b"},
        Case{"%f", {1.5}, "1.50"},
        Case{"%.3f", {2.0}, "2.000"},
        Case{"%n", {1234567.891}, "1,234,567.89"},
        Case{"%n", {-1234.5}, "-1,234.50"},
        Case{"%f", {1e308}, "1.00E+308"},
        Case{"%s", {kLong}, kLong},
        // Arguments that do not fit: never undefined, always a refusal.
        Case{"%d and %d", {1}, std::nullopt},
        Case{"%s", {}, std::nullopt},
        Case{"%d", {"text"}, std::nullopt},
        Case{"%s", {5}, std::nullopt},
        Case{"%f", {5}, std::nullopt},
        Case{"%d", {5.0}, std::nullopt},
        Case{"%q", {5}, std::nullopt},
        Case{"trailing %", {}, std::nullopt},
        Case{"%5:s", {"a"}, std::nullopt},
        Case{"%99999999d", {1}, std::nullopt},
        // Extra arguments are ignored.
        Case{"%d", {1, 2}, "1"}));

}  // namespace
}  // namespace qel
