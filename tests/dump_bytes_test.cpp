// SPDX-License-Identifier: Apache-2.0
#include "signing/dump_bytes.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "test_support.hpp"

namespace Orvane::testing {
namespace {

using Orvane::testing::PrintTo;  // names table rows in test output

// Values count up by one from `first` in 8-bit arithmetic, so each expected line can be worked out
// by hand: Sequence(17, 0x30) runs from "0" to 0x40, "@".
std::vector<std::uint8_t> Sequence(std::size_t n, std::uint8_t first) {
  std::vector<std::uint8_t> bytes(n);
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

// `len` is signed and kept apart from `bytes`, so a row can ask for nothing, for a negative count
// or for fewer bytes than it holds.
struct DumpCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  std::ptrdiff_t len;
  std::string expected;
};

class DumpBytesTest : public ::testing::TestWithParam<DumpCase> {};

TEST_P(DumpBytesTest, WritesExactLines) {
  const DumpCase& c = GetParam();
  EXPECT_EQ(CapturedStdout([&] { DumpBytes(c.bytes, c.len); }), c.expected);
}

// A byte takes three characters in the hex column, 48 for a full line. A line of k bytes is padded
// with 48 - 3k spaces before this gap: 45 for one byte, 33 for five.
const std::string kGap(8, ' ');

INSTANTIATE_TEST_SUITE_P(
    Cases, DumpBytesTest,
    ::testing::Values(
        DumpCase{"LenZeroWritesNothing", Sequence(4, 0x41), 0, ""},
        DumpCase{"NegativeLenWritesNothing", Sequence(4, 0x41), -1, ""},
        DumpCase{"SixteenBytesOneFullLine", Sequence(16, 0x41), 16,
                 "41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 " + kGap + "ABCDEFGHIJKLMNOP\n"},
        DumpCase{"SeventeenBytesFullLineThenShortLine", Sequence(17, 0x30), 17,
                 "30 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E 3F " + kGap + "0123456789:;<=>?\n" + "40 " +
                     std::string(45, ' ') + kGap + "@\n"},
        DumpCase{"OnlyTheFirstLenBytes", Sequence(16, 0x61), 2,
                 "61 62 " + std::string(42, ' ') + kGap + "ab\n"},
        DumpCase{"WhiteSpaceAndControlAsDotsLatin1AsUtf8",
                 {0x20, 0x41, 0x7F, 0xA0, 0xE9},
                 5,
                 "20 41 7F A0 E9 " + std::string(33, ' ') + kGap + ".A..\xC3\xA9\n"},
        DumpCase{"EdgesOfTheDotRanges",
                 {0x00, 0x1F, 0x21, 0x7E, 0x80, 0x9F, 0xA1, 0xFF},
                 8,
                 "00 1F 21 7E 80 9F A1 FF " + std::string(24, ' ') + kGap + "..!~..\xC2\xA1\xC3\xBF\n"}),
    [](const ::testing::TestParamInfo<DumpCase>& case_info) { return std::string(case_info.param.name); });

// 37 bytes split into 16 + 16 + 5. A full line has 48 hex characters, 8 of gap and 16 of text, 72
// in all. The last has 56 + 5 = 61, since nothing pads the text column.
TEST(DumpBytesLineLengths, FullLinesAre72CharactersShortLinesAre56PlusK) {
  const auto lines = Lines(CapturedStdout([] { DumpBytes(Sequence(37, 0x41), 37); }));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].size(), 72u);
  EXPECT_EQ(lines[1].size(), 72u);
  EXPECT_EQ(lines[2].size(), 56u + 5u);
  // The character column starts at the same place on every line.
  EXPECT_EQ(lines[2].substr(56), "abcde");
  EXPECT_EQ(lines[0].substr(56, 1), "A");
}

}  // namespace
}  // namespace Orvane::testing
