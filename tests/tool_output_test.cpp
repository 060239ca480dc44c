// SPDX-License-Identifier: Apache-2.0
// Where the orvane tool's outputs go: atomic replacement, special files, modes, and nothing changed
// when an output cannot be written.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include "test_support.hpp"
#include "tool_test_support.hpp"

namespace Orvane::testing {
namespace {

using Orvane::testing::PrintTo;  // names table rows in test output

TEST_F(ToolTest, NothingChangesWhenAnOutputCannotBeWritten) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a full file system needs root";
  if (RunShell("unshare -m true").exit_code != 0)
    GTEST_SKIP() << "no mount namespace of its own here (unshare -m fails where / is no mount point, as in "
                    "a chroot)";
  // A 64 KiB tmpfs filled to its last block, mounted in a mount namespace of its own that ends with
  // the shell. keygen --force would replace the PEMs (on the normal disk) and the material (on the
  // full one); sign and wrap write to the full one. Each must fail and leave every file as it was,
  // without a temporary file.
  const RunResult run = RunShell(
      "mkdir -p full-fs pems-full && echo old1 >pems-full/key1.pem && echo old2 >pems-full/key2.pem && "
      "unshare -m sh -c 'mount -t tmpfs -o size=64k tmpfs full-fs && echo old >full-fs/k.okm && "
      "{ head -c 1M /dev/zero >full-fs/fill 2>/dev/null; true; } && "
      "\"$1\" keygen -o full-fs/k.okm --pem-dir pems-full --force >/dev/null 2>keygen.err; echo $? "
      ">keygen.status; "
      "\"$1\" sign -m material.okm -k 1 -o full-fs/s.sig file.txt >/dev/null 2>sign.err; echo $? "
      ">sign.status; "
      "\"$1\" wrap --key1 \"$2\" --key2 \"$2\" -o full-fs/w.okm 2>wrap.err; echo $? >wrap.status; "
      "ls -A full-fs >full-fs.list; cat full-fs/k.okm >full-fs.material' sh \"$tool\" '" +
      Data("test_only_rsa2048_key1.pem") + "'");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  for (const std::string command : {"keygen", "sign", "wrap"}) {
    EXPECT_EQ(Slurp(dir_ / (command + ".status")), "2\n") << command;
    EXPECT_NE(Slurp(dir_ / (command + ".err")).find("No space left on device"), std::string::npos)
        << Slurp(dir_ / (command + ".err"));
  }
  EXPECT_EQ(Slurp(dir_ / "keygen.err"),
            "orvane keygen: cannot write full-fs/k.okm: No space left on device\n");
  EXPECT_EQ(Slurp(dir_ / "pems-full" / "key1.pem"), "old1\n");
  EXPECT_EQ(Slurp(dir_ / "pems-full" / "key2.pem"), "old2\n");
  EXPECT_EQ(Slurp(dir_ / "full-fs.material"), "old\n");
  EXPECT_EQ(Slurp(dir_ / "full-fs.list"), "fill\nk.okm\n") << "no temporary file left";
  std::vector<std::string> pems;
  for (const auto& entry : std::filesystem::directory_iterator(dir_ / "pems-full"))
    pems.push_back(entry.path().filename().string());
  std::sort(pems.begin(), pems.end());
  EXPECT_EQ(pems, (std::vector<std::string>{"key1.pem", "key2.pem"})) << "no temporary file left";
}

TEST_F(ToolTest, AnInPlaceOutputIsTheFileThatWasChecked) {
  // -o is checked as a link to /dev/null; while the passphrase's key is derived (about half a
  // second), the link is turned to a regular file. The output goes where the check saw it, once, and
  // the regular file stays as it was.
  ASSERT_EQ(RunShell(WrapProtected("race.okm")).exit_code, 0);
  for (const std::string format : {"raw", "jws"}) {
    const RunResult run = RunShell(
        "head -c 300 /dev/zero | tr '\\0' x >race-target && ln -sfn /dev/null race-link && "
        "{ orvane sign -m race.okm --passphrase-file pass.txt -k 1 --format " +
        format + " -o race-link file.txt & pid=$!; sleep 0.2; ln -sfn race-target race-link; wait $pid; }");
    EXPECT_EQ(run.exit_code, 0) << format << ": " << run.err;
    EXPECT_EQ(Slurp(dir_ / "race-target"), std::string(300, 'x')) << format;
  }
}

struct OutputCase {
  std::string name;
  std::string command;  // a shell line that must succeed; "orvane" is the tool
  std::string check;    // a shell line that must succeed afterwards
  bool needs_root = false;
};

class ToolOutputTest : public ToolTest, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(ToolOutputTest, GoesWhereTheOutputRulesSay) {
  if (GetParam().needs_root && geteuid() != 0) {
    GTEST_SKIP() << "mknod needs root";
  }
  const RunResult result = RunShell(GetParam().command);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(RunShell(GetParam().check).exit_code, 0) << GetParam().check;
}

// The signature file sig-expected holds the signature of file.txt by key 1, made by OpenSSL.
INSTANTIATE_TEST_SUITE_P(
    Outputs, ToolOutputTest,
    ::testing::Values(
        OutputCase{"SignatureToADevice",
                   "mknod -m 666 null-dev2 c 1 3 && orvane sign -m material.okm -k 1 -o null-dev2 file.txt",
                   "test -c null-dev2", true},
        OutputCase{"SignatureToALinkToADevice",
                   "mknod -m 666 null-dev3 c 1 3 && ln -s null-dev3 null-link && "
                   "orvane sign -m material.okm -k 1 -o null-link file.txt",
                   "test -L null-link && test -c null-dev3", true},
        OutputCase{"PublicKeyToADevice",
                   "mknod -m 666 null-dev4 c 1 3 && orvane pubkey -m material.okm -k 1 -o null-dev4",
                   "test -c null-dev4", true},
        OutputCase{"SignatureToAFifo",
                   "mkfifo sig-fifo && { timeout 60 cat sig-fifo >sig-from-fifo & } && "
                   "orvane sign -m material.okm -k 1 -o sig-fifo file.txt && wait",
                   "test -p sig-fifo && cmp sig-from-fifo sig-expected"},
        OutputCase{"SignatureToALinkToARegularFile",
                   "echo old >sig-target && ln -s sig-target sig-link && "
                   "orvane sign -m material.okm -k 1 -o sig-link file.txt",
                   "! test -L sig-link && cmp sig-link sig-expected && grep -qx old sig-target"},
        // A link through /proc/self/fd names an open descriptor, as /dev/stdout does: the file behind it
        // is written, the link stays.
        OutputCase{"PublicKeyToAnOpenDescriptor",
                   "ln -s /proc/self/fd/1 stdout-link && orvane pubkey -m material.okm -k 1 -o stdout-link "
                   ">pub-fd.pem",
                   "test -L stdout-link && grep -q 'BEGIN PUBLIC KEY' pub-fd.pem"},
        // Appended, never truncated: what the descriptor's owner wrote before stays.
        OutputCase{"PublicKeyAppendedToAnOpenDescriptor",
                   "{ echo first; orvane pubkey -m material.okm -k 1 -o /dev/stdout; } >appended.pem",
                   "head -1 appended.pem | grep -qx first && grep -q 'BEGIN PUBLIC KEY' appended.pem"},
        // New public files get 0666 less the umask, never more.
        OutputCase{"SignatureModeIs0666LessTheUmask",
                   "umask 027 && orvane sign -m material.okm -k 1 -o mode027.sig file.txt",
                   "test \"$(stat -c %a mode027.sig)\" = 640"},
        OutputCase{"PublicKeyModeIs0666LessTheUmask",
                   "umask 002 && orvane pubkey -m material.okm -k 1 -o mode002.pem && umask 022 && "
                   "orvane jwks -m material.okm -o mode022.json",
                   "test \"$(stat -c %a mode002.pem)\" = 664 && test \"$(stat -c %a mode022.json)\" = 644"},
        OutputCase{"PublicKeyToStandardOutputByDash", "orvane pubkey -m material.okm -k 1 -o - >pub-dash.pem",
                   "grep -q 'BEGIN PUBLIC KEY' pub-dash.pem"},
        OutputCase{
            "StaleTemporaryFilesOfDeadRunsAreRemoved",
            "touch stale.sig.orvane-tmp-999999999-abcdef stale.sig.orvane-tmp-1-abcdef && "
            "orvane sign -m material.okm -k 1 -o stale.sig file.txt",
            "! test -e stale.sig.orvane-tmp-999999999-abcdef && test -e stale.sig.orvane-tmp-1-abcdef"},
        OutputCase{"KeygenReplacesPemsWithForce",
                   "mkdir pems-force && echo old >pems-force/key1.pem && "
                   "orvane keygen -o force.okm --pem-dir pems-force --force",
                   "! grep -qx old pems-force/key1.pem && openssl pkey -in pems-force/key1.pem -noout"}),
    [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace Orvane::testing
