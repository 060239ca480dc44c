// SPDX-License-Identifier: Apache-2.0
// What the orvane tool reports: every signature file a failed parallel run wrote and every one it did
// not, and file names with their control bytes escaped.

#include <algorithm>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "tool_run.hpp"

namespace Orvane::testing {
namespace {

class ToolReportTest : public ToolFolderTest {};

// -j 3 over six files: three groups of two. The rename of b.sig, the second file of group 0, fails
// once groups 1 and 2 have put their files in place (the shim waits for d.sig and f.sig), so that
// the failure is the same on every run: a.sig is new, b.sig old, c.sig to f.sig new.
TEST_F(ToolReportTest, AParallelRunThatFailsReportsEveryFileItWroteAndEveryOneItDidNot) {
  const RunResult run = RunShell(
      "rm -rf in sigs && mkdir in sigs && for f in a b c d e f; do echo \"bytes of $f\" >in/$f; done && "
      "printf old >sigs/a.sig && printf old >sigs/b.sig && "
      "LD_PRELOAD='" ORVANE_IO_SHIM "' ORVANE_FAULT_RENAME=/b.sig ORVANE_FAULT_RENAME_AFTER=sigs/d.sig:sigs/f.sig "
      "orvane sign -m material.okm -k 1 -j 3 -o sigs in/a in/b in/c in/d in/e in/f");
  EXPECT_EQ(run.exit_code, 2) << run.err;
  std::string wrote;
  for (const char* name : {"a", "c", "d", "e", "f"}) {
    wrote += std::string("wrote the signature of in/") + name + " by key 1 to sigs/" + name + ".sig\n";
    EXPECT_EQ(ReadFile((dir_ / "sigs" / (std::string(name) + ".sig")).string()),
              OpenSslSign(TestKey1(), Bytes(std::string("bytes of ") + name + "\n")))
        << name;
  }
  EXPECT_EQ(run.out, wrote);
  EXPECT_EQ(Slurp(dir_ / "sigs" / "b.sig"), "old");
  EXPECT_EQ(run.err,
            "orvane sign: not written: the signature of in/b to sigs/b.sig\n"
            "orvane sign: cannot replace sigs/b.sig: No space left on device; written: 5 of 6 signature files; "
            "not written, and as they were: 1 (each named above)\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ / "sigs"), {}), 6) << "no temporary file left";
}

// Names whose bytes could forge a report line or drive the terminal are printed escaped as `ls -b`
// escapes them: in the report on standard output and in errors on standard error.
TEST_F(ToolReportTest, FileNamesArePrintedWithTheirControlBytesEscaped) {
  struct Case {
    std::string name;
    std::string printed;
  };
  const std::vector<Case> cases = {
      {"new\nline", "new\\nline"},
      {"forged\nwrote the signature of x by key 1 to y", "forged\\nwrote the signature of x by key 1 to y"},
      {"esc\x1b[2Jcleared", "esc\\033[2Jcleared"},
      {"carriage\rreturn", "carriage\\rreturn"},
      {"tab\there", "tab\\there"},
      {"back\\slash", "back\\\\slash"},
      {"bell\a", "bell\\a"},
      {"del\x7f", "del\\177"},
      {"c1\xc2\x9b" "csi", "c1\\302\\233csi"},
      {"not-utf-8\xff", "not-utf-8\\377"},
      {"caf\xc3\xa9 and a space", "caf\xc3\xa9 and a space"},
  };
  std::filesystem::remove_all(dir_ / "names");
  std::filesystem::remove_all(dir_ / "sigs");
  std::filesystem::create_directory(dir_ / "names");
  std::filesystem::create_directory(dir_ / "sigs");
  std::string list;
  std::string wrote;
  std::string valid;
  for (const Case& c : cases) {
    WriteText(dir_ / "names" / c.name, "bytes of a file");
    list += "names/" + c.name + '\0';
    wrote += "wrote the signature of names/" + c.printed + " by key 1 to sigs/" + c.printed + ".sig\n";
    valid += "valid: sigs/" + c.printed + ".sig is a signature of names/" + c.printed + " by key 1\n";
  }
  WriteText(dir_ / "list", list);
  RunResult run = RunShell("orvane sign -m material.okm -k 1 -o sigs --null --files-from list");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, wrote);
  run = RunShell("orvane verify -m material.okm -k 1 --sig-dir sigs --null --files-from list");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, valid);
  run = RunShell("orvane sign -m material.okm -k 1 -o x.sig \"$(printf 'missing\\n\\033[31mred')\"");
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.err, "orvane sign: cannot open missing\\n\\033[31mred: No such file or directory\n");

  // The same escapes as ls -b, for the names of ASCII bytes without a space (ls -b escapes a space
  // too; a space misleads no reader of a line).
  const std::string listing = RunShell("cd names && LC_ALL=C ls -b").out;
  for (const Case& c : cases) {
    const bool ascii = std::all_of(c.name.begin(), c.name.end(), [](char byte) { return byte > 0 && byte != ' '; });
    if (ascii) {
      EXPECT_NE(listing.find(c.printed + "\n"), std::string::npos) << c.printed;
    }
  }
}

}  // namespace
}  // namespace Orvane::testing
