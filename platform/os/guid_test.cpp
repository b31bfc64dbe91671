// GUID text form, version and variant bits, randomness and parsing.
#include "platform/os/guid.h"

#include <gtest/gtest.h>

#include <array>
#include <regex>
#include <set>

namespace platform {
namespace {

// kSample's bytes match its text form digit for digit, so one constant serves both the ToString
// checks and the ParseGuid checks.
constexpr Guid kSample = {{0x3F, 0x25, 0x04, 0xE0, 0x4F, 0x89, 0x41, 0xD3, 0x9A, 0x0C, 0x03, 0x05,
                           0xE8, 0x2C, 0x33, 0x01}};

TEST(GuidTest, TextShowsTheBytesInOrderInUpperCase) {
  EXPECT_EQ(kSample.ToString(), "{3F2504E0-4F89-41D3-9A0C-0305E82C3301}");
  EXPECT_EQ(Guid{}.ToString(), "{00000000-0000-0000-0000-000000000000}");
  Guid ones;
  ones.bytes.fill(0xFF);
  EXPECT_EQ(ones.ToString(), "{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}");
}

TEST(GuidTest, NewGuidsHaveTheVersion4TextForm) {
  // The 4 opening the third group is the version nibble. [89AB] is the first digit of the fourth
  // group, whose top two bits are the variant 10.
  const std::regex form(
      "^\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\}$");
  for (int i = 0; i < 1000; ++i) {
    Guid guid = NewGuid();
    std::string text = guid.ToString();
    ASSERT_EQ(text.size(), 38u) << text;
    ASSERT_TRUE(std::regex_match(text, form)) << text;
    ASSERT_EQ(guid.Version(), 4);
    ASSERT_EQ(guid.bytes[8] & 0xC0, 0x80) << "variant bits must be 10";
    ASSERT_FALSE(guid.IsNil());
  }
}

TEST(GuidTest, FewThousandAreAllDifferent) {
  std::set<Guid> seen;
  // std::set orders by the defaulted operator<=>, so a repeated GUID collapses and the size drops
  // below 5000.
  for (int i = 0; i < 5000; ++i) seen.insert(NewGuid());
  EXPECT_EQ(seen.size(), 5000u);
}

// Each of the 122 random bits must come out both ways over a couple of
// thousand GUIDs; a source that fills constant bytes, or a mask that clears
// more than the version and variant bits, fails here.
TEST(GuidTest, EveryRandomBitVaries) {
  std::array<int, 128> ones = {};
  constexpr int kCount = 2000;
  for (int i = 0; i < kCount; ++i) {
    Guid guid = NewGuid();
    // Bit n counts from the most significant bit of bytes[n/8], the order the text shows. So bits
    // 48-51 are the high nibble of bytes[6], and bits 64-65 are the top of bytes[8].
    for (int bit = 0; bit < 128; ++bit) ones[bit] += (guid.bytes[bit / 8] >> (7 - bit % 8)) & 1;
  }
  for (int bit = 0; bit < 128; ++bit) {
    bool fixed = (bit >= 48 && bit < 52) || bit == 64 || bit == 65;
    if (fixed) continue;
    // With kCount 2000, each free bit must be set more than 500 and fewer than 1500 times.
    EXPECT_GT(ones[bit], kCount / 4) << "bit " << bit;
    EXPECT_LT(ones[bit], kCount * 3 / 4) << "bit " << bit;
  }
  EXPECT_EQ(ones[48], 0);  // version 0100
  EXPECT_EQ(ones[49], kCount);
  EXPECT_EQ(ones[50], 0);
  EXPECT_EQ(ones[51], 0);
  EXPECT_EQ(ones[64], kCount);  // variant 10
  EXPECT_EQ(ones[65], 0);
}

TEST(GuidTest, TextRoundTrips) {
  for (int i = 0; i < 100; ++i) {
    Guid guid = NewGuid();
    std::optional<Guid> parsed = ParseGuid(guid.ToString());
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, guid);
  }
}

struct ParseCase {
  const char* text;
  bool valid;
};

// The quotes make empty texts, and texts with spaces, readable in the test name.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class ParseGuidTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseGuidTest, AcceptsOnlyTheTextForm) {
  std::optional<Guid> parsed = ParseGuid(GetParam().text);
  ASSERT_EQ(parsed.has_value(), GetParam().valid) << GetParam().text;
  if (parsed) {
    EXPECT_EQ(*parsed, kSample);
  }
}

// The rejected rows have a brace on one side only or the wrong bracket kind. Others are one digit
// short or long, have a dash moved, contain a non-hex digit, or use spaces for dashes.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseGuidTest,
    ::testing::Values(ParseCase{"{3F2504E0-4F89-41D3-9A0C-0305E82C3301}", true},
                      ParseCase{"3F2504E0-4F89-41D3-9A0C-0305E82C3301", true},
                      ParseCase{"{3f2504e0-4f89-41d3-9a0c-0305e82c3301}", true},
                      ParseCase{"", false},
                      ParseCase{"{3F2504E0-4F89-41D3-9A0C-0305E82C3301", false},
                      ParseCase{"3F2504E0-4F89-41D3-9A0C-0305E82C3301}", false},
                      ParseCase{"(3F2504E0-4F89-41D3-9A0C-0305E82C3301)", false},
                      ParseCase{"{3F2504E0-4F89-41D3-9A0C-0305E82C330}", false},
                      ParseCase{"{3F2504E0-4F89-41D3-9A0C-0305E82C33011}", false},
                      ParseCase{"{3F2504E04-F89-41D3-9A0C-0305E82C3301}", false},
                      ParseCase{"{3F2504E0-4F89-41D3-9A0C-0305E82C330G}", false},
                      ParseCase{"{3F2504E0 4F89 41D3 9A0C 0305E82C3301}", false}));

// Setting any single byte to 1 makes the GUID non-nil, so IsNil must look at all 16 bytes.
TEST(GuidTest, OnlyTheZeroGuidIsNil) {
  EXPECT_TRUE(Guid{}.IsNil());
  for (int i = 0; i < 16; ++i) {
    Guid guid;
    guid.bytes[i] = 1;
    EXPECT_FALSE(guid.IsNil()) << i;
  }
}

}  // namespace
}  // namespace platform
