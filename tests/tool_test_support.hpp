// SPDX-License-Identifier: Apache-2.0
// The fixture of the tool's tests: a directory with the test keys' material and a few files, and
// the tool run in it as a separate program through the shell.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "test_support.hpp"
#include "tool_run.hpp"  // RunResult, Slurp, WriteText

namespace Orvane::testing {

inline constexpr std::string_view kPassphrase = "tool test passphrase";

// The wrap of the test keys under kPassphrase (the first line of pass.txt), as a shell command.
inline std::string WrapProtected(const std::string& output) {
  return "orvane wrap --key1 '" ORVANE_TEST_DATA_DIR
         "/test_only_rsa2048_key1.pem' --key2 '" ORVANE_TEST_DATA_DIR "/test_only_rsa2048_key2.pem' -o " +
         output + " --passphrase-file pass.txt >/dev/null";
}

class ToolTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvane-tool-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    WriteText(dir_ / "file.txt", "the file to sign\n");
    WriteText(dir_ / "pass.txt", std::string(kPassphrase) + "\nthe rest is not read\n");
    WriteText(dir_ / "other.txt", "another passphrase\n");
    WriteText(dir_ / "empty.txt", "\n");
    const auto signature = OpenSslSign(TestKey1(), ReadFile((dir_ / "file.txt").string()));
    WriteText(dir_ / "sig-expected", std::string(signature.begin(), signature.end()));
    ASSERT_EQ(Run("wrap --key1 " + Data("test_only_rsa2048_key1.pem") + " --key2 " +
                  Data("test_only_rsa2048_key2.pem") + " -o material.okm")
                  .exit_code,
              0);
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }

  static std::string Data(const std::string& name) { return std::string(ORVANE_TEST_DATA_DIR) + "/" + name; }

  // Runs a shell command line in the test directory; "orvane" is the tool under test, also as "$tool".
  // "orvane" runs it under $ORVANE_TOOL_WRAPPER when that is set (valgrind, in the memcheck run).
  // "flip_byte FILE OFFSET" inverts every bit of one byte, so that the file surely changes.
  static RunResult RunShell(const std::string& command) {
    const std::string line = "cd '" + dir_.string() +
                             "' && tool='" ORVANE_TOOL
                             "' && orvane() { $ORVANE_TOOL_WRAPPER \"$tool\" \"$@\"; }; "
                             "flip_byte() { b=$(od -An -tu1 -j\"$2\" -N1 \"$1\"); "
                             "printf \"$(printf '\\\\%03o' $((255 - b)))\" | "
                             "dd of=\"$1\" bs=1 seek=\"$2\" conv=notrunc 2>/dev/null; }; { " +
                             command + "; } >stdout.txt 2>stderr.txt";
    const int status = std::system(line.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(dir_ / "stdout.txt"),
            Slurp(dir_ / "stderr.txt")};
  }
  static RunResult Run(const std::string& arguments) { return RunShell("orvane " + arguments); }

  static inline std::filesystem::path dir_;
};

}  // namespace Orvane::testing
