// SPDX-License-Identifier: Apache-2.0
// Running the orvane tool as a separate program from a test: a folder of its own per test suite, and
// shell command lines run in it with their exit status and output.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "test_support.hpp"

namespace Orvane::testing {

struct RunResult {
  int exit_code;  // -1: ended by a signal
  std::string out;
  std::string err;
};

inline std::string Slurp(const std::filesystem::path& path) {
  const auto bytes = ReadFile(path.string());
  return {bytes.begin(), bytes.end()};
}

inline void WriteText(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
}

// A test suite with a folder of its own, holding the test keys wrapped as material.okm (no
// passphrase) and as protected.okm (under the first line of pass.txt).
class ToolFolderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvane-tool-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    WriteText(dir_ / "pass.txt", "the passphrase\n");
    WriteText(dir_ / "file.txt", "the file to sign\n");
    ASSERT_EQ(RunShell("orvane wrap --key1 \"$data/test_only_rsa2048_key1.pem\" --key2 "
                       "\"$data/test_only_rsa2048_key2.pem\" -o material.okm && orvane wrap --key1 "
                       "\"$data/test_only_rsa2048_key1.pem\" --key2 \"$data/test_only_rsa2048_key2.pem\" "
                       "-o protected.okm --passphrase-file pass.txt")
                  .exit_code,
              0);
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }

  // Runs a shell command line in the folder. "orvane" is the tool under test (also "$tool"), run under
  // $ORVANE_TOOL_WRAPPER when that is set (valgrind, in the memcheck run); "$data" is the folder of
  // the test keys.
  static RunResult RunShell(const std::string& command) {
    const std::string line = "cd '" + dir_.string() + "' && tool='" ORVANE_TOOL "' && data='" ORVANE_TEST_DATA_DIR
                             "' && orvane() { $ORVANE_TOOL_WRAPPER \"$tool\" \"$@\"; }; { " +
                             command + "; } >stdout.txt 2>stderr.txt";
    const int status = std::system(line.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(dir_ / "stdout.txt"),
            Slurp(dir_ / "stderr.txt")};
  }

  static inline std::filesystem::path dir_;
};

}  // namespace Orvane::testing
