// SPDX-License-Identifier: Apache-2.0
// The key files the orvane tool writes: runs of keygen and wrap that race for one path, what keygen
// leaves after --force and after a late failure, writes that come back short, the clean-up of stale
// temporary files, and the bound on what is read.

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "test_support.hpp"
#include "tool_run.hpp"

namespace Orvane::testing {
namespace {

class ToolKeyFilesTest : public ToolFolderTest {
 protected:
  // The names in `folder` that hold ".orvane-tmp-": temporary files left behind.
  static std::vector<std::string> Temporaries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
      if (entry.path().filename().string().find(".orvane-tmp-") != std::string::npos)
        names.push_back(entry.path().string());
    return names;
  }

  // Whether key `key_no` of the material `material` is the private key of `pem` (compared as public
  // keys: orvane pubkey against openssl pkey -pubout).
  static bool Matches(const std::string& material, int key_no, const std::string& pem) {
    const RunResult run = RunShell("orvane pubkey -m " + material + " -k " + std::to_string(key_no) +
                                   " -o ours.pub && openssl pkey -in " + pem + " -pubout -out theirs.pub && cmp ours.pub theirs.pub");
    return run.exit_code == 0;
  }
};

// Two runs for one MATERIAL without --force: one wins, the other exits 2 with nothing of its own left
// (no temporary file, no PEM, no folder), and the PEMs left are those of the material left. A few
// tries, since the two runs may not overlap every time (the invariant holds either way).
TEST_F(ToolKeyFilesTest, OfTwoRunsForOnePathOneWinsAndTheOtherLeavesNothing) {
  const std::string wrap_keys = "--key1 \"$data/test_only_rsa2048_key1.pem\" --key2 \"$data/test_only_rsa2048_key2.pem\"";
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    const RunResult keygen = RunShell(
        "rm -rf race && mkdir race && cd race && { "
        "(orvane keygen -o k.okm --pem-dir A >/dev/null 2>A.err; echo $? >A.status) & "
        "(orvane keygen -o k.okm --pem-dir B >/dev/null 2>B.err; echo $? >B.status) & wait; }");
    ASSERT_EQ(keygen.exit_code, 0);
    const std::string a = Slurp(dir_ / "race" / "A.status");
    const std::string b = Slurp(dir_ / "race" / "B.status");
    ASSERT_TRUE((a == "0\n" && b == "2\n") || (a == "2\n" && b == "0\n")) << "A " << a << "B " << b;
    const std::string winner = a == "0\n" ? "A" : "B";
    const std::string loser = a == "0\n" ? "B" : "A";
    EXPECT_NE(Slurp(dir_ / "race" / (loser + ".err")).find("k.okm"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "race" / loser)) << "the loser's PEM folder";
    EXPECT_TRUE(Matches("race/k.okm", 1, "race/" + winner + "/key1.pem"));
    EXPECT_TRUE(Matches("race/k.okm", 2, "race/" + winner + "/key2.pem"));
    EXPECT_EQ(Temporaries(dir_ / "race"), std::vector<std::string>{});

    const RunResult wrap = RunShell(
        "rm -rf race && mkdir race && cd race && { "
        "(orvane wrap " + wrap_keys + " -o w.okm >/dev/null 2>&1; echo $? >A.status) & "
        "(orvane wrap " + wrap_keys + " -o w.okm >/dev/null 2>&1; echo $? >B.status) & wait; }");
    ASSERT_EQ(wrap.exit_code, 0);
    const std::string statuses = Slurp(dir_ / "race" / "A.status") + Slurp(dir_ / "race" / "B.status");
    EXPECT_TRUE(statuses == "0\n2\n" || statuses == "2\n0\n") << statuses;
    EXPECT_EQ(Temporaries(dir_ / "race"), std::vector<std::string>{});
  }
}

// --force replaces the material and both PEMs, and what it replaced goes: nothing stays behind as a
// temporary file. A keygen that fails at its last rename (the shim fails the one onto k.okm) puts
// back the PEMs it replaced, removes those it made, and the folder it made.
TEST_F(ToolKeyFilesTest, KeygenLeavesNoReplacedFileBehindAndAFailureNoPem) {
  RunResult run = RunShell("rm -rf kg && mkdir kg && cd kg && orvane keygen -o k.okm --pem-dir pems >/dev/null 2>&1 && "
                           "cp -r pems old-pems && cp k.okm old.okm && orvane keygen -o k.okm --pem-dir pems --force");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(Temporaries(dir_ / "kg"), std::vector<std::string>{});
  EXPECT_NE(ReadFile((dir_ / "kg" / "k.okm").string()), ReadFile((dir_ / "kg" / "old.okm").string()));
  EXPECT_TRUE(Matches("kg/k.okm", 1, "kg/pems/key1.pem"));
  EXPECT_TRUE(Matches("kg/k.okm", 2, "kg/pems/key2.pem"));

  const std::string fail_last = "LD_PRELOAD='" ORVANE_IO_SHIM "' ORVANE_FAULT_RENAME=k.okm ";
  run = RunShell("cd kg && cp k.okm old.okm && rm -rf old-pems && cp -r pems old-pems && " + fail_last +
                 "orvane keygen -o k.okm --pem-dir pems --force");
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.err.find("cannot replace k.okm: No space left on device"), std::string::npos) << run.err;
  EXPECT_EQ(ReadFile((dir_ / "kg" / "k.okm").string()), ReadFile((dir_ / "kg" / "old.okm").string()));
  for (const char* pem : {"key1.pem", "key2.pem"})
    EXPECT_EQ(ReadFile((dir_ / "kg" / "pems" / pem).string()), ReadFile((dir_ / "kg" / "old-pems" / pem).string()));
  EXPECT_EQ(Temporaries(dir_ / "kg"), std::vector<std::string>{});

  for (const char* force : {"", "--force"}) {
    run = RunShell("cd kg && rm -rf k.okm new-pems && " + fail_last + "orvane keygen -o k.okm --pem-dir new-pems " + force);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "kg" / "k.okm"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "kg" / "new-pems")) << force;
    EXPECT_EQ(Temporaries(dir_ / "kg"), std::vector<std::string>{});
  }
}

// Every write coming back after 7 bytes: each file is still written whole, every piece at its offset.
TEST_F(ToolKeyFilesTest, WritesThatComeBackShortStillWriteEveryFileWhole) {
  const std::string shorts = "LD_PRELOAD='" ORVANE_IO_SHIM "' ORVANE_FAULT_SHORT_WRITE=7 ";
  const RunResult run = RunShell(
      "rm -rf short && mkdir short && cd short && " + shorts + "orvane keygen -o k.okm --pem-dir pems >/dev/null 2>&1 && " +
      shorts + "orvane wrap --key1 \"$data/test_only_rsa2048_key1.pem\" --key2 \"$data/test_only_rsa2048_key2.pem\" -o w.okm && " +
      shorts + "orvane sign -m w.okm -k 2 -o file.sig ../file.txt && " + shorts + "orvane pubkey -m w.okm -k 2 -o w2.pub");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(Matches("short/k.okm", 1, "short/pems/key1.pem"));
  EXPECT_TRUE(Matches("short/k.okm", 2, "short/pems/key2.pem"));
  EXPECT_EQ(ReadFile((dir_ / "short" / "file.sig").string()), OpenSslSign(TestKey2(), ReadFile((dir_ / "file.txt").string())));
  EXPECT_TRUE(Matches("short/w.okm", 2, "\"$data/test_only_rsa2048_key2.pem\""));
  EXPECT_EQ(RunShell("openssl pkey -pubin -in short/w2.pub -noout").exit_code, 0);
}

// The stale temporary files of an output are regular files named exactly PATH.orvane-tmp-PID-XXXXXX
// whose PID is gone. Everything else in the folder stays: a link, a FIFO or a folder of that name,
// names that differ by a character, and the temporaries of other paths.
TEST_F(ToolKeyFilesTest, StaleTemporaryCleanUpRemovesOnlyExactlyThoseFiles) {
  const RunResult dead = RunShell("sh -c 'echo $$'");
  const std::string pid = dead.out.substr(0, dead.out.size() - 1);
  const std::string stale = "file.sig.orvane-tmp-" + pid + "-AbC123";
  const std::vector<std::string> kept = {
      "file.sig.orvane-tmp-" + pid + "-Link01",   "file.sig.orvane-tmp-" + pid + "-Fifo01",
      "file.sig.orvane-tmp-" + pid + "-Dir001",   "file.sig.orvane-tmp-" + pid + "-AbC12",
      "file.sig.orvane-tmp-" + pid + "-AbC1234", "file.sig.orvane-tmp-" + pid + "x-AbC123",
      "file.sig.orvane-tmp--AbC123",             "file.sig.orvane-tmp-" + pid + "AbC1234",
      "file.si.orvane-tmp-" + pid + "-AbC123",   "xfile.sig.orvane-tmp-" + pid + "-AbC123",
      "file.sig.orvane-tmp-" + pid + "-AbC123.bak", "file.sig.orvane-temp-" + pid + "-AbC123"};
  std::filesystem::remove_all(dir_ / "stale");
  std::filesystem::create_directory(dir_ / "stale");
  WriteText(dir_ / "stale" / stale, "left by a killed run");
  WriteText(dir_ / "stale" / "target", "a file of the user's");
  for (const std::string& name : kept) {
    if (name.ends_with("Link01")) {
      std::filesystem::create_symlink("target", dir_ / "stale" / name);
    } else if (name.ends_with("Fifo01")) {
      ASSERT_EQ(mkfifo((dir_ / "stale" / name).c_str(), 0600), 0);
    } else if (name.ends_with("Dir001")) {
      std::filesystem::create_directory(dir_ / "stale" / name);
    } else {
      WriteText(dir_ / "stale" / name, "a file of the user's");
    }
  }
  const RunResult run = RunShell("orvane sign -m material.okm -k 1 -o stale/file.sig file.txt");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "stale" / stale));
  for (const std::string& name : kept)
    EXPECT_TRUE(std::filesystem::symlink_status(dir_ / "stale" / name).type() != std::filesystem::file_type::not_found)
        << name;
  EXPECT_EQ(Slurp(dir_ / "stale" / "target"), "a file of the user's");
}

// The tool reads a key material file up to its largest size and no byte more: a file of exactly that
// size is read (and refused as material, for what it holds), one byte more is refused unread.
TEST_F(ToolKeyFilesTest, TheKeyMaterialReadBoundIsExact) {
  // The bound, as the refusal of a far larger file states it.
  const RunResult huge = RunShell("head -c 1048576 /dev/zero >big.okm && orvane pubkey -m big.okm -k 1 -o /dev/null");
  const std::size_t at = huge.err.find("more than ");
  ASSERT_NE(at, std::string::npos) << huge.err;
  const std::size_t kLargest = std::stoul(huge.err.substr(at + 10));
  ASSERT_GT(kLargest, 2 * 65536u);
  for (const std::size_t size : {kLargest, kLargest + 1}) {
    SCOPED_TRACE(size);
    const RunResult run =
        RunShell("head -c " + std::to_string(size) + " /dev/zero >big.okm && orvane pubkey -m big.okm -k 1 -o /dev/null");
    EXPECT_EQ(run.exit_code, 2);
    const bool refused_unread = run.err.find("more than " + std::to_string(kLargest) + " bytes") != std::string::npos;
    EXPECT_EQ(refused_unread, size > kLargest) << run.err;
  }
}

}  // namespace
}  // namespace Orvane::testing
