// SPDX-License-Identifier: Apache-2.0
// The orvane tool at its bounds: the last path of a list without its separator, the number of paths
// the lists may hold, a signature file that is missing, and the length of a passphrase.

#include <string>

#include "test_support.hpp"
#include "tool_run.hpp"

namespace Orvane::testing {
namespace {

class ToolBoundsTest : public ToolFolderTest {};

// A list's last path without its separator (NUL with --null, a newline without) is signed, not dropped.
TEST_F(ToolBoundsTest, TheLastPathOfAListNeedsNoSeparator) {
  for (const char* form : {"--null", ""}) {
    SCOPED_TRACE(form);
    const std::string separator = *form != '\0' ? "\\0" : "\\n";
    const RunResult run = RunShell("rm -rf sigs && mkdir sigs && printf one >one && printf two >two && printf 'one" +
                                   separator + "two' | orvane sign -m material.okm -k 1 -o sigs " + form +
                                   " --files-from -");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out,
              "wrote the signature of one by key 1 to sigs/one.sig\nwrote the signature of two by key 1 to sigs/two.sig\n");
    EXPECT_EQ(ReadFile((dir_ / "sigs" / "two.sig").string()), OpenSslSign(TestKey1(), Bytes("two")));
  }
}

// The lists of a run may hold 2^20 paths: at the bound the run goes on (and stops at the first
// missing file), one more is refused before any file is opened.
TEST_F(ToolBoundsTest, TheListsHoldAtMostTwoToTheTwentyPaths) {
  for (const int extra : {0, 1}) {
    SCOPED_TRACE(extra);
    const RunResult run = RunShell("seq " + std::to_string((1 << 20) + extra) +
                                   " >list && orvane verify -m material.okm -k 1 --files-from list");
    EXPECT_EQ(run.exit_code, 2);
    const bool bound = run.err.find("list: the lists hold more than 1048576 paths") != std::string::npos;
    EXPECT_EQ(bound, extra == 1) << run.err;
    if (extra == 0) {
      EXPECT_NE(run.err.find("cannot open 2:"), std::string::npos) << run.err;
    }
  }
}

// A pair whose SIG is missing is an error (exit status 2, "cannot open"), not a signature that is not
// valid (1): only --sig-dir, where the folder may simply lack a file's signature, says "not valid".
TEST_F(ToolBoundsTest, APairWithAMissingSignatureIsAnError) {
  const RunResult run = RunShell("rm -f missing.sig && orvane verify -m material.okm -k 1 file.txt missing.sig");
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.err.find("cannot open missing.sig: No such file or directory"), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
}

// A passphrase may have 4096 bytes (with "\r\n" after them, from a file or a descriptor alike), not
// 4097.
TEST_F(ToolBoundsTest, APassphraseHasAtMost4096Bytes) {
  const std::string longest(4096, 'p');
  WriteText(dir_ / "p4096", longest + "\r\n");
  WriteText(dir_ / "p4097", longest + "q\n");
  RunResult run = RunShell("rm -f long.okm && orvane wrap --key1 \"$data/test_only_rsa2048_key1.pem\" --key2 "
                           "\"$data/test_only_rsa2048_key2.pem\" -o long.okm --passphrase-file p4096");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  run = RunShell("orvane sign -m long.okm --passphrase-fd 3 -k 1 -o long.sig file.txt 3<p4096");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(ReadFile((dir_ / "long.sig").string()), OpenSslSign(TestKey1(), ReadFile((dir_ / "file.txt").string())));
  for (const char* source : {"--passphrase-file p4097", "--passphrase-fd 3 3<p4097"}) {
    SCOPED_TRACE(source);
    run = RunShell(std::string("rm -f long2.okm && orvane wrap --key1 \"$data/test_only_rsa2048_key1.pem\" --key2 "
                               "\"$data/test_only_rsa2048_key2.pem\" -o long2.okm ") + source);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_NE(run.err.find("the passphrase is longer than 4096 bytes"), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "long2.okm"));
  }
}

}  // namespace
}  // namespace Orvane::testing
