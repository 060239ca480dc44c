// SPDX-License-Identifier: Apache-2.0
// The identification texts and the identity record.

#include <gtest/gtest.h>

#include <gnu/libc-version.h>
#include <sys/utsname.h>

#include <array>
#include <chrono>
#include <regex>

#include "identity/os_version_text.hpp"
#include "platform/environment.hpp"
#include "test_support.hpp"

namespace Orvane::testing {
namespace {

using Orvane::testing::PrintTo;  // names table rows in test output

// The C library the tests run with, which is the one they and the library were built for.
std::string BuiltForGlibc() { return std::string("glibc ") + gnu_get_libc_version(); }

// The value of the first line of the copyright file that starts with `field` ("Upstream-Name: ").
std::string CopyrightField(std::string_view field) {
  // The first matching line wins and is returned without `field`. When none matches, the test is
  // marked as failed but goes on with an empty string.
  const std::vector<std::uint8_t> bytes = ReadFile(ORVANE_COPYRIGHT_FILE);
  for (const std::string& line : Lines(std::string(bytes.begin(), bytes.end())))
    if (line.starts_with(field)) return line.substr(field.size());
  ADD_FAILURE() << "no " << field << "in " << ORVANE_COPYRIGHT_FILE;
  return {};
}

// Takes the stamp apart and recomputes the version's build and revision numbers from its date and
// time, so the two can't drift apart unnoticed.
TEST(BuildTimeStamp, IsOneFixedMomentThatTheVersionNumbersAgreeWith) {
  Signature signature;
  std::string stamp;
  {
    // Asking for the stamp must write nothing even while debug printing is on.
    DebugPrint debug;
    EXPECT_EQ(CapturedStdout([&] { stamp = signature.GetBuildTimeStampString(); }), "");
  }
  // A second instance asked later must give the same text, which a stamp taken from the clock at
  // each call would not.
  EXPECT_EQ(Signature().GetBuildTimeStampString(), stamp);

  std::smatch m;
  // Groups 1 to 3 are month, day and year, 4 to 6 the time and 7 the C library text. A one-digit
  // day is padded with a space, as in "Jan  5". The assertion is fatal because the code below
  // reads the groups.
  ASSERT_TRUE(
      std::regex_match(stamp, m,
                       std::regex(R"(([A-Z][a-z]{2}) ([ 12][0-9]|3[01]) ([0-9]{4}) )"
                                  R"(([01][0-9]|2[0-3]):([0-5][0-9]):([0-5][0-9]) \(CLR version:(.*)\))")))
      << stamp;
  EXPECT_EQ(m[7].str(), BuiltForGlibc());
  // The greedy last group would also accept a second "(CLR version:" inside it; equal first and
  // last positions prove there is just one.
  EXPECT_EQ(stamp.find(" (CLR version:"), stamp.rfind(" (CLR version:"));

  // The version's build and revision numbers come from the same moment as the texts, in UTC.
  static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The pattern lets through any capital followed by two small letters, so the name still has to
  // be found in the table. Its index plus one is the month number.
  const auto month = std::find(kMonths.begin(), kMonths.end(), m[1].str());
  ASSERT_NE(month, kMonths.end()) << stamp;
  using namespace std::chrono;
  // std::stoi skips the leading space of a padded day, so " 5" becomes 5.
  const year_month_day date{year(std::stoi(m[3])),
                            std::chrono::month(static_cast<unsigned>(month - kMonths.begin() + 1)),
                            day(static_cast<unsigned>(std::stoi(m[2])))};
  // Rejects days that the pattern accepts but the calendar lacks, such as 30 February, before the
  // date is used for counting.
  ASSERT_TRUE(date.ok()) << stamp;
  const LibraryVersion version = signature.GetAssemblyInfo().version;
  // The build number counts whole days since 1 January 2000: 2 January 2000 would give 1.
  EXPECT_EQ(version.build, (sys_days(date) - sys_days(2000y / January / 1)).count()) << stamp;
  // The revision number is the seconds since midnight halved, with an odd second dropped: 01:00:11
  // is 3611 seconds and gives 1805.
  EXPECT_EQ(version.revision, (std::stoi(m[4]) * 3600 + std::stoi(m[5]) * 60 + std::stoi(m[6])) / 2) << stamp;
}

TEST(LibraryInfoTest, IsTheLibrarysOwnRecordForEveryInstance) {
  Signature first;
  LibraryInfo info;
  {
    DebugPrint debug;
    EXPECT_EQ(CapturedStdout([&] { info = first.GetAssemblyInfo(); }), "");
  }
  // Name and version as the build names the project, holder and year as the copyright file states
  // them ("Copyright: 2026 Orvane contributors").
  EXPECT_EQ(info.name, ORVANE_PROJECT_NAME);
  EXPECT_EQ(CopyrightField("Upstream-Name: "), ORVANE_PROJECT_NAME);
  EXPECT_EQ(info.title, info.name);
  EXPECT_EQ(info.product, info.name);
  EXPECT_EQ(info.description, "");
  EXPECT_EQ(info.configuration, "");
  EXPECT_EQ(info.trademark, "");
  EXPECT_EQ(info.culture, "");
  const std::string holder = CopyrightField("Copyright: ");
  EXPECT_EQ(info.copyright, "Copyright (C) " + holder);
  // Cuts off the year up to the first space: "2026 Orvane contributors" leaves "Orvane
  // contributors" as the company.
  EXPECT_EQ(info.company, holder.substr(holder.find(' ') + 1));
  EXPECT_EQ(std::to_string(info.version.major) + "." + std::to_string(info.version.minor),
            ORVANE_PROJECT_VERSION);
  EXPECT_GE(info.version.build, 0);
  EXPECT_GE(info.version.revision, 0);
  // A day has 86400 seconds, so half of the last one, 86399, gives 43199 as the highest revision.
  EXPECT_LT(info.version.revision, 43200);
  EXPECT_EQ(info.version_text,
            "1.0." + std::to_string(info.version.build) + "." + std::to_string(info.version.revision));

  Signature second;
  // Compares the whole record, so a field that differs between instances fails even if no line
  // above names it.
  EXPECT_EQ(second.GetAssemblyInfo(), info);
}

// The composition of the operating-system text from substituted platform facts.
struct OsTextCase {
  // In `expected`, an absent text and an empty one are different results, and the table has a row
  // for each.
  std::string name;
  OsVersionFacts facts;
  std::optional<std::string> expected;
  std::string debug_output;  // what is written while debug_print is set
};

// Only the three arguments vary. VersionString stays set even without version numbers, so those
// rows show that missing numbers alone keep the system text out.
OsVersionFacts Facts(std::optional<Version> version, std::optional<std::string> service_pack,
                     std::optional<std::string> runtime) {
  OsVersionFacts facts;
  facts.os.Platform = PlatformID::Unix;
  facts.os.Version = version;
  facts.os.VersionString = "Linux 6.1.7-18-amd64";
  facts.os.ServicePack = std::move(service_pack);
  facts.runtime_revision = 9;
  facts.runtime_version = std::move(runtime);
  return facts;
}

constexpr Version kNumbers{6, 1, 7, 4};
constexpr std::string_view kPlatformLine = "Operating system: Unix\n";
constexpr std::string_view kVersionLines =
    "OS Version: 7.6.1.9\nThis operating system is Linux 6.1.7-18-amd64\n";

// String views can't be added with +, so the expected debug output is put together here.
std::string Join(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (const auto part : parts) joined += part;
  return joined;
}

class OsVersionTextTest : public ::testing::TestWithParam<OsTextCase> {};

// Runs each row twice, because debug printing may add output but must not change the returned
// text.
TEST_P(OsVersionTextTest, ComposesTheTextAndWritesOnlyWhileDebugging) {
  const OsTextCase& c = GetParam();
  std::optional<std::string> quiet;
  EXPECT_EQ(CapturedStdout([&] { quiet = OsVersionText(c.facts, /*debug_print=*/false); }), "");
  EXPECT_EQ(quiet, c.expected);

  std::optional<std::string> debugging;
  EXPECT_EQ(CapturedStdout([&] { debugging = OsVersionText(c.facts, /*debug_print=*/true); }),
            c.debug_output);
  EXPECT_EQ(debugging, c.expected);
}

// A space follows the system text, but none follows the service pack. So "Service Pack 2" touches
// the parenthesis, an empty or absent one leaves a single space before it, and without a runtime
// text that space ends the result. Without version numbers the system text and its space both go.
// The debug line "SP: " appears for an empty service pack but not for an absent one.
INSTANTIATE_TEST_SUITE_P(
    Cases, OsVersionTextTest,
    ::testing::Values(
        OsTextCase{"EmptyServicePack", Facts(kNumbers, "", "glibc 2.36"),
                   "Linux 6.1.7-18-amd64 (CLR version:glibc 2.36)",
                   Join({kPlatformLine, kVersionLines, "SP: "})},
        OsTextCase{"ServicePackTouchesTheParenthesis", Facts(kNumbers, "Service Pack 2", "glibc 2.36"),
                   "Linux 6.1.7-18-amd64 Service Pack 2(CLR version:glibc 2.36)",
                   Join({kPlatformLine, kVersionLines, "SP: Service Pack 2"})},
        OsTextCase{"NoServicePack", Facts(kNumbers, std::nullopt, "glibc 2.36"),
                   "Linux 6.1.7-18-amd64 (CLR version:glibc 2.36)", Join({kPlatformLine, kVersionLines})},
        OsTextCase{"NoRuntimeText", Facts(kNumbers, "", std::nullopt), "Linux 6.1.7-18-amd64 ",
                   Join({kPlatformLine, kVersionLines, "SP: "})},
        OsTextCase{"NoNumbersLeavesOutTheSystemText", Facts(std::nullopt, "Service Pack 2", "glibc 2.36"),
                   "Service Pack 2(CLR version:glibc 2.36)", Join({kPlatformLine, "SP: Service Pack 2"})},
        OsTextCase{"NoNumbersNoServicePack", Facts(std::nullopt, std::nullopt, "glibc 2.36"),
                   "(CLR version:glibc 2.36)", std::string(kPlatformLine)},
        OsTextCase{"OnlyAnEmptyServicePackIsPresentAndEmpty", Facts(std::nullopt, "", std::nullopt), "",
                   Join({kPlatformLine, "SP: "})},
        OsTextCase{"NothingGivesAnAbsentText", Facts(std::nullopt, std::nullopt, std::nullopt), std::nullopt,
                   std::string(kPlatformLine)}),
    [](const auto& row) { return row.param.name; });

TEST(OsVersionText, NamesEachPlatformTruly) {
  const std::vector<std::pair<PlatformID, std::string>> names = {{PlatformID::Win32S, "Win32S"},
                                                                 {PlatformID::Win32Windows, "Win32Windows"},
                                                                 {PlatformID::Win32NT, "Win32NT"},
                                                                 {PlatformID::WinCE, "WinCE"},
                                                                 {PlatformID::Unix, "Unix"}};
  for (const auto& [platform, name] : names) {
    // With all other facts absent, the platform line is the whole debug output and can be compared
    // exactly.
    OsVersionFacts facts = Facts(std::nullopt, std::nullopt, std::nullopt);
    facts.os.Platform = platform;
    EXPECT_EQ(CapturedStdout([&] { OsVersionText(facts, /*debug_print=*/true); }),
              "Operating system: " + name + "\n");
  }
}

TEST(WindowsVersionString, DescribesTheRunningKernelAndCLibrary) {
  utsname system{};
  ASSERT_EQ(uname(&system), 0);
  // The expectation is built from uname and the C library directly, so it follows the machine that
  // runs the test.
  const std::string os_text = std::string(system.sysname) + " " + system.release;
  const std::string expected = os_text + " (CLR version:glibc " + gnu_get_libc_version() + ")";

  Signature signature;
  std::optional<std::string> quiet;
  EXPECT_EQ(CapturedStdout([&] { quiet = signature.GetWindowsVersionString(); }), "");
  EXPECT_EQ(quiet, expected);

  std::optional<std::string> debugging;
  std::string output;
  {
    DebugPrint debug;
    output = CapturedStdout([&] { debugging = signature.GetWindowsVersionString(); });
  }
  EXPECT_EQ(debugging, expected);
  const std::vector<std::string> lines = Lines(output);
  // Fatal, since the lines are indexed below. The last one counts although no line end closes it.
  ASSERT_EQ(lines.size(), 4u) << output;
  EXPECT_EQ(lines[0], "Operating system: Unix");
  // The numbers depend on the running kernel, so only their form is checked.
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(OS Version: [0-9]+\.[0-9]+\.[0-9]+\.[0-9]+)")))
      << lines[1];
  EXPECT_EQ(lines[2], "This operating system is " + os_text);
  EXPECT_EQ(lines[3], "SP: ") << "the service-pack text is written without a line end";
  EXPECT_NE(output.back(), '\n');
}

struct VersionCase {
  std::string name;
  std::string text;
  std::optional<std::array<int, 4>> expected;
};

// Numbers that are left out count as 0, and reading stops at the first character that doesn't
// continue the version: "6.1.0-18-amd64" gives 6, 1, 0, 0. A text that doesn't start with a digit,
// or whose number doesn't fit an int, gives no version at all.
TEST(LeadingVersionNumbers, ReadsUpToFourNumbersAtTheStart) {
  const std::vector<VersionCase> cases = {
      {"Debian kernel", "6.1.0-18-amd64", {{6, 1, 0, 0}}},
      {"four numbers", "5.15.90.1-microsoft-standard-WSL2", {{5, 15, 90, 1}}},
      {"glibc", "2.36", {{2, 36, 0, 0}}},
      {"one number", "6", {{6, 0, 0, 0}}},
      {"a fifth is ignored", "1.2.3.4.5", {{1, 2, 3, 4}}},
      {"trailing dot", "4.19.", {{4, 19, 0, 0}}},
      {"letter first", "v6.1", std::nullopt},
      {"sign first", "-1.2", std::nullopt},
      {"empty", "", std::nullopt},
      {"too large", "99999999999.1", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<Version> v = LeadingVersionNumbers(c.text);
    // Fatal, so that `expected` is not dereferenced below when the two disagree.
    ASSERT_EQ(v.has_value(), c.expected.has_value()) << c.name;
    if (v) {
      // The extra parentheses keep the commas of the array type and its braces from splitting the
      // macro's arguments.
      EXPECT_EQ((std::array<int, 4>{v->Major, v->Minor, v->Build, v->Revision}), *c.expected) << c.name;
    }
  }
}

}  // namespace
}  // namespace Orvane::testing
