// SPDX-License-Identifier: Apache-2.0
// The orvane tool's passphrases: protected material, passphrase files and descriptors, and the
// prompts on a terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>
#include "test_support.hpp"
#include "tool_test_support.hpp"

namespace Orvane::testing {
namespace {

using Orvane::testing::PrintTo;  // names table rows in test output

TEST_F(ToolTest, PassphraseProtectedMaterialSignsVerifiesAndChangesItsPassphrase) {
  const RunResult wrap = RunShell(WrapProtected("protected.okm"));
  ASSERT_EQ(wrap.exit_code, 0) << wrap.err;
  EXPECT_EQ(wrap.err, "") << "no note for a protected file";
  const auto protected_bytes = ReadFile((dir_ / "protected.okm").string());
  ASSERT_GT(protected_bytes.size(), 12u);
  EXPECT_EQ(protected_bytes[8], 2) << "format version 2";
  const KeyMaterial material = KeyMaterial::Parse(protected_bytes, kPassphrase);
  const auto file = ReadFile((dir_ / "file.txt").string());

  const RunResult sign =
      Run("sign -m protected.okm --passphrase-file pass.txt -k 2 -o protected-sig file.txt");
  ASSERT_EQ(sign.exit_code, 0) << sign.err;
  EXPECT_EQ(ReadFile((dir_ / "protected-sig").string()), OpenSslSign(TestKey2(), file));
  const RunResult verify =
      RunShell("orvane verify -m protected.okm --passphrase-fd 3 -k 2 file.txt protected-sig 3<pass.txt");
  EXPECT_EQ(verify.exit_code, 0) << verify.err;
  const RunResult pubkey = RunShell("orvane pubkey -m protected.okm -k 1 --passphrase-fd 0 <pass.txt");
  EXPECT_EQ(pubkey.exit_code, 0) << pubkey.err;
  EXPECT_EQ(pubkey.out,
            RunShell("openssl pkey -pubout -in '" + Data("test_only_rsa2048_key1.pem") + "'").out);

  // A new passphrase, then none: the same keys throughout, the old passphrase no longer works.
  const RunResult change =
      RunShell("orvane passwd -m protected.okm --passphrase-file pass.txt --new-passphrase-fd 4 4<other.txt");
  ASSERT_EQ(change.exit_code, 0) << change.err;
  EXPECT_EQ(change.out, "changed the passphrase of protected.okm\n");
  EXPECT_EQ(KeyMaterial::Parse(ReadFile((dir_ / "protected.okm").string()), "another passphrase").Serialize(),
            material.Serialize());
  EXPECT_NE(Run("pubkey -m protected.okm -k 1 --passphrase-file pass.txt").err.find("wrong passphrase"),
            std::string::npos);
  const RunResult remove = Run("passwd -m protected.okm --passphrase-file other.txt --remove");
  ASSERT_EQ(remove.exit_code, 0) << remove.err;
  const auto plain = ReadFile((dir_ / "protected.okm").string());
  EXPECT_EQ(plain, material.Serialize()) << "version 1 of the same material";
  struct stat info {};
  ASSERT_EQ(stat((dir_ / "protected.okm").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const RunResult add = Run("passwd -m protected.okm --new-passphrase-file pass.txt");
  ASSERT_EQ(add.exit_code, 0) << add.err;
  EXPECT_EQ(add.out, "set the passphrase of protected.okm\n");
  EXPECT_EQ(KeyMaterial::Parse(ReadFile((dir_ / "protected.okm").string()), kPassphrase).Serialize(),
            material.Serialize());
}

TEST_F(ToolTest, PassphraseFilesAndDescriptorsReadTheSameBytesAlike) {
  // The first line without its line end, and one "\r" at its end dropped, whether or not a "\n"
  // follows: a file and a descriptor with the same bytes give the same passphrase.
  const struct {
    std::string name;
    std::string bytes;
    std::string passphrase;
  } cases[] = {
      {"lone-cr", "pw\r", "pw"},
      {"crlf", "pw\r\nrest", "pw"},
      {"two-crs", "pw\r\r\n", "pw\r"},
  };
  for (const auto& row : cases) {
    WriteText(dir_ / ("cr-" + row.name), row.bytes);
    for (const std::string& option :
         {"--passphrase-file cr-" + row.name, "--passphrase-fd 3 3<cr-" + row.name}) {
      std::filesystem::remove(dir_ / "cr.okm");
      const RunResult wrap =
          RunShell("orvane wrap --key1 '" + Data("test_only_rsa2048_key1.pem") + "' --key2 '" +
                   Data("test_only_rsa2048_key2.pem") + "' -o cr.okm " + option);
      ASSERT_EQ(wrap.exit_code, 0) << row.name << ": " << wrap.err;
      EXPECT_NO_THROW(KeyMaterial::Parse(ReadFile((dir_ / "cr.okm").string()), row.passphrase))
          << row.name << " with " << option;
    }
  }
}

struct TerminalResult {
  int exit_code;
  std::string transcript;  // everything the terminal showed
};

// Runs the tool with `arguments` in the test directory on a fresh pseudo-terminal, its controlling
// terminal, and types each of `lines` once the next "Enter ..." prompt has appeared, the way a user
// does: after the tool has turned echo off.
TerminalResult RunOnTerminal(const std::filesystem::path& dir, std::vector<std::string> arguments,
                             const std::vector<std::string>& lines) {
  arguments.insert(arguments.begin(), ORVANE_TOOL);
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  int terminal = -1;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid == 0) {
    if (chdir(dir.c_str()) == 0) execv(argv[0], argv.data());
    _exit(127);
  }
  if (pid < 0) {
    // Never go on to kill(pid): kill(-1, ...) signals every process the test may signal.
    ADD_FAILURE() << "forkpty: " << std::generic_category().message(errno);
    return {-1, ""};
  }
  std::string transcript;
  std::size_t typed = 0;
  for (;;) {
    pollfd ready{terminal, POLLIN, 0};
    const int polled = poll(&ready, 1, /*timeout=*/30'000);
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) {
      ADD_FAILURE() << "the tool waits for input that never comes:\n" << transcript;
      kill(pid, SIGKILL);
      break;
    }
    char chunk[512];
    const ssize_t n = read(terminal, chunk, sizeof chunk);
    if (n <= 0) break;  // EIO once the tool has exited and closed the terminal
    transcript.append(chunk, static_cast<std::size_t>(n));
    std::size_t prompts = 0;
    for (std::size_t at = transcript.find("Enter "); at != std::string::npos;
         at = transcript.find("Enter ", at + 1))
      ++prompts;
    if (typed < lines.size() && prompts > typed && transcript.ends_with(": ")) {
      const std::string line = lines[typed++] + "\n";
      EXPECT_EQ(write(terminal, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
  }
  close(terminal);
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, transcript};
}

// Whether this system can make a pseudo-terminal: a chroot or container without /dev/pts cannot.
bool PseudoTerminalsAvailable() {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) return false;
  const bool usable = grantpt(master) == 0 && unlockpt(master) == 0 && ptsname(master) != nullptr &&
                      access(ptsname(master), R_OK | W_OK) == 0;
  close(master);
  return usable;
}

TEST_F(ToolTest, AsksForPassphrasesOnTheTerminalWithoutEcho) {
  if (!PseudoTerminalsAvailable()) GTEST_SKIP() << "no pseudo-terminals here (/dev/pts)";
  const std::string typed = "typed on the terminal";
  const TerminalResult wrap =
      RunOnTerminal(dir_,
                    {"wrap", "--key1", Data("test_only_rsa2048_key1.pem"), "--key2",
                     Data("test_only_rsa2048_key2.pem"), "-o", "asked.okm", "--ask-passphrase"},
                    {typed, typed});
  ASSERT_EQ(wrap.exit_code, 0) << wrap.transcript;
  EXPECT_NE(wrap.transcript.find("Enter a passphrase for asked.okm: "), std::string::npos) << wrap.transcript;
  EXPECT_NE(wrap.transcript.find("Enter it again: "), std::string::npos) << wrap.transcript;
  EXPECT_EQ(wrap.transcript.find(typed), std::string::npos) << "the passphrase was echoed:\n"
                                                            << wrap.transcript;
  EXPECT_NO_THROW(KeyMaterial::Parse(ReadFile((dir_ / "asked.okm").string()), typed));

  // Version-2 material without a passphrase option: asked for once.
  const TerminalResult sign =
      RunOnTerminal(dir_, {"sign", "-m", "asked.okm", "-k", "1", "-o", "asked-sig", "file.txt"}, {typed});
  ASSERT_EQ(sign.exit_code, 0) << sign.transcript;
  EXPECT_NE(sign.transcript.find("Enter the passphrase of asked.okm: "), std::string::npos)
      << sign.transcript;
  EXPECT_EQ(sign.transcript.find(typed), std::string::npos) << sign.transcript;
  EXPECT_EQ(ReadFile((dir_ / "asked-sig").string()),
            OpenSslSign(TestKey1(), ReadFile((dir_ / "file.txt").string())));

  // Two entries that differ, in length or only in content: refused, nothing written.
  for (const auto& [first, second] : {std::pair<std::string, std::string>{"one passphrase", "another one"},
                                      {"one passphrase", "one passphrasE"}}) {
    const TerminalResult differ =
        RunOnTerminal(dir_, {"keygen", "-o", "never.okm", "--ask-passphrase"}, {first, second});
    EXPECT_EQ(differ.exit_code, 2) << second;
    EXPECT_NE(differ.transcript.find("orvane keygen: the two passphrases typed differ"), std::string::npos)
        << differ.transcript;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "never.okm")) << second;
  }
}

}  // namespace
}  // namespace Orvane::testing
