// SPDX-License-Identifier: Apache-2.0
// What the orvane tool reports: every signature file a failed parallel run wrote and every one it did
// not, and file names with their control bytes escaped.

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

}  // namespace
}  // namespace Orvane::testing
