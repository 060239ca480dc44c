// SPDX-License-Identifier: Apache-2.0
// What the orvane tool tells its user besides doing the work: a refusal of something it cannot do as
// asked names a command line that does it (and that line, run as printed, does it), and the progress
// line moves while a step takes long.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "test_support.hpp"

namespace Orvane::testing {
namespace {

using Orvane::testing::PrintTo;  // names table rows in test output

struct ToolRun {
  int exit_code;
  std::string out;
  std::string err;
};

class ToolGuidanceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvane-guidance-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    ASSERT_EQ(Shell("orvane wrap --key1 '" ORVANE_TEST_DATA_DIR
                    "/test_only_rsa2048_key1.pem' --key2 '" ORVANE_TEST_DATA_DIR
                    "/test_only_rsa2048_key2.pem' -o m.okm && orvane pubkey -m m.okm -k 1 -o k1.pem")
                  .exit_code,
              0);
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }

  // Runs a shell line in the test folder; "orvane" is the tool under test, run under
  // $ORVANE_TOOL_WRAPPER when that is set (valgrind, in the memcheck run).
  static ToolRun Shell(const std::string& command) {
    const std::string line = "cd '" + dir_.string() +
                             "' && tool='" ORVANE_TOOL
                             "' && orvane() { $ORVANE_TOOL_WRAPPER \"$tool\" \"$@\"; }; { " +
                             command + "; } >stdout.txt 2>stderr.txt";
    const int status = std::system(line.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp("stdout.txt"), Slurp("stderr.txt")};
  }

  static std::string Slurp(const std::string& name) {
    const auto bytes = ReadFile((dir_ / name).string());
    return {bytes.begin(), bytes.end()};
  }

  static inline std::filesystem::path dir_;
};

// The part of `line` from `from` up to `to` (exclusive); empty when either is missing.
std::string Between(const std::string& line, const std::string& from, const std::string& to) {
  const auto begin = line.find(from);
  if (begin == std::string::npos) return {};
  const auto end = line.find(to, begin);
  return end == std::string::npos ? std::string() : line.substr(begin, end - begin);
}

struct FolderCase {
  std::string name;
  std::string folder;    // made with two files in it
  std::string output;    // -o; "sigs" is an existing folder
  std::string expected;  // the whole of standard error
};

class ToolFolderOperandTest : public ToolGuidanceTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(ToolFolderOperandTest, NamesAListThatSignsTheFilesUnderIt) {
  const FolderCase& row = GetParam();
  const std::string folder = "\"" + row.folder + "\"";  // a shell word of the names below
  ASSERT_EQ(Shell("rm -rf sigs && mkdir -p sigs " + folder + "/inner && echo one >" + folder +
                  "/one && echo two >" + folder + "/inner/two")
                .exit_code,
            0);
  const ToolRun refused = Shell("orvane sign -m m.okm -k 1 -o " + row.output + " " + folder);
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_EQ(refused.err, row.expected);
  EXPECT_EQ(refused.out, "");

  // The printed list, with OUTDIR made a folder, signs both files, as OpenSSL checks.
  std::string recipe = Between(refused.err, "find ", " (see");
  ASSERT_FALSE(recipe.empty()) << refused.err;
  if (const auto at = recipe.find("OUTDIR"); at != std::string::npos) recipe.replace(at, 6, "sigs");
  const ToolRun followed = Shell(recipe);
  ASSERT_EQ(followed.exit_code, 0) << recipe << "\n" << followed.err;
  for (const std::string file : {"one", "inner/two"}) {
    const std::string name = std::filesystem::path(file).filename().string();
    EXPECT_EQ(
        Shell("openssl dgst -sha256 -verify k1.pem -signature sigs/" + name + ".sig " + folder + "/" + file)
            .exit_code,
        0)
        << file;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sign, ToolFolderOperandTest,
    ::testing::Values(
        FolderCase{
            "IntoAnExistingFolder", "tree", "sigs",
            "orvane sign: tree: is a directory; to sign the files under it: find tree -type f -print0 | "
            "orvane sign -m m.okm -k 1 -o sigs --null --files-from - (see 'orvane sign --help')\n"},
        FolderCase{
            "IntoAFileName", "tree", "tree.sig",
            "orvane sign: tree: is a directory; to sign the files under it: find tree -type f -print0 | "
            "orvane sign -m m.okm -k 1 -o OUTDIR --null --files-from - (see 'orvane sign --help')\n"},
        FolderCase{
            "WhoseNameTheShellWouldSplit", "my tree's", "sigs",
            "orvane sign: my tree's: is a directory; to sign the files under it: find 'my tree'\\''s' "
            "-type f -print0 | orvane sign -m m.okm -k 1 -o sigs --null --files-from - (see 'orvane sign "
            "--help')\n"}),
    [](const auto& row) { return row.param.name; });

TEST_F(ToolGuidanceTest, FilesOfOneNameInTwoFoldersAreToldAFolderEachAndThoseRunsSignThem) {
  ASSERT_EQ(Shell("rm -rf sigs a b && mkdir -p sigs a b && echo a >a/README && echo b >b/README").exit_code,
            0);
  const ToolRun refused = Shell("orvane sign -m m.okm -k 1 -o sigs a/README b/README");
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_EQ(refused.err,
            "orvane sign: a/README and b/README would both be signed into sigs/README.sig; files of one name "
            "need signature folders of their own, one run each (-o sigs/a for a/README, -o sigs/b for "
            "b/README) (see 'orvane sign --help')\n");
  EXPECT_EQ(Shell("test -z \"$(ls -A sigs)\"").exit_code, 0) << "the refused run wrote something";

  // The two runs it names, then each signature checked by OpenSSL against its own file.
  ASSERT_EQ(Shell("mkdir sigs/a sigs/b && orvane sign -m m.okm -k 1 -o sigs/a a/README && "
                  "orvane sign -m m.okm -k 1 -o sigs/b b/README")
                .exit_code,
            0);
  for (const std::string folder : {"a", "b"}) {
    EXPECT_EQ(Shell("openssl dgst -sha256 -verify k1.pem -signature sigs/" + folder + "/README.sig " +
                    folder + "/README")
                  .exit_code,
              0)
        << folder;
  }
}

TEST_F(ToolGuidanceTest, VerifyByPublicKeyTakesTheFolderFormsItsUsageLinesShow) {
  ASSERT_EQ(Shell("rm -rf sigs && mkdir sigs && echo x >x.txt && echo y >y.txt && "
                  "orvane sign -m m.okm -k 1 -o sigs x.txt y.txt")
                .exit_code,
            0);
  const ToolRun help = Shell("orvane verify --help");
  for (const std::string usage :
       {"orvane verify (--pubkey PEM | --jwk FILE | --jwks FILE) [-j N] --sig-dir DIR FILE...\n",
        "orvane verify (--pubkey PEM | --jwk FILE | --jwks FILE) [-j N] --sig-dir DIR [--null] --files-from "
        "LIST "
        "[FILE...]\n"}) {
    EXPECT_NE(help.out.find(usage), std::string::npos) << usage << help.out;
  }
  const ToolRun operands = Shell("orvane verify --pubkey k1.pem -j 2 --sig-dir sigs x.txt y.txt");
  EXPECT_EQ(operands.exit_code, 0) << operands.err;
  EXPECT_EQ(operands.out,
            "valid: sigs/x.txt.sig is a signature of x.txt by the key in k1.pem\n"
            "valid: sigs/y.txt.sig is a signature of y.txt by the key in k1.pem\n");
  const ToolRun listed =
      Shell("printf 'y.txt\\0' | orvane verify --pubkey k1.pem --sig-dir sigs --null --files-from - x.txt");
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_EQ(listed.out,
            "valid: sigs/x.txt.sig is a signature of x.txt by the key in k1.pem\n"
            "valid: sigs/y.txt.sig is a signature of y.txt by the key in k1.pem\n");
  // A changed file is not valid through the same form.
  const ToolRun changed = Shell(
      "echo z >>y.txt && printf 'y.txt\\n' | orvane verify --pubkey k1.pem --sig-dir sigs "
      "--files-from -");
  EXPECT_EQ(changed.exit_code, 1) << changed.err;
}

TEST_F(ToolGuidanceTest, ProgressLineMovesDuringALongStepOfParallelWorkers) {
  // One file is hashed at once; the other is a FIFO whose writer writes a second after the tool opened
  // it. The line is redrawn meanwhile, though no file is counted in that second.
  const ToolRun run = Shell(
      "rm -rf sigs progress-fifo && mkdir sigs && echo one >one.txt && mkfifo progress-fifo && "
      "{ (exec 3>progress-fifo; sleep 1; echo late >&3) & } && "
      "orvane sign -m m.okm -k 1 -j 2 --progress -o sigs one.txt progress-fifo");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::size_t waiting = 0;
  const std::string line = "\rorvane sign: hashed 1 of 2 files";
  for (auto at = run.err.find(line); at != std::string::npos; at = run.err.find(line, at + 1)) ++waiting;
  EXPECT_GE(waiting, 2u) << run.err;
  EXPECT_NE(run.err.find("\rorvane sign: signed 2 of 2 files"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace Orvane::testing
