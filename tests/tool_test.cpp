// SPDX-License-Identifier: Apache-2.0
// The orvane tool, run as a separate program: its outputs, exit codes and error messages.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "jose/base64url.hpp"
#include "test_support.hpp"

namespace Orvane::testing {
namespace {

using Orvane::testing::PrintTo;  // names table rows in test output

struct RunResult {
  int exit_code;
  std::string out;
  std::string err;
};

std::string Slurp(const std::filesystem::path& path) {
  const auto bytes = ReadFile(path.string());
  return {bytes.begin(), bytes.end()};
}

void WriteText(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
}

constexpr std::string_view kPassphrase = "tool test passphrase";

// The wrap of the test keys under kPassphrase (the first line of pass.txt), as a shell command.
std::string WrapProtected(const std::string& output) {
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

TEST_F(ToolTest, SignaturesAreTheKeysOwnAndVerifyWithOpenSsl) {
  const auto file = ReadFile((dir_ / "file.txt").string());
  for (const int key_no : {1, 2}) {
    const std::string k = std::to_string(key_no);
    const auto pem = TestData("test_only_rsa2048_key" + k + ".pem");
    const RunResult sign = Run("sign -m material.okm -k " + k + " -o sig" + k + " file.txt");
    ASSERT_EQ(sign.exit_code, 0) << sign.err;
    EXPECT_TRUE(sign.out.starts_with("Modulus:\n")) << "the library's dump is on standard output";
    EXPECT_EQ(ReadFile((dir_ / ("sig" + k)).string()), OpenSslSign(pem, file));

    ASSERT_EQ(
        RunShell("orvane sign -m material.okm -k " + k + " -o stdin-sig" + k + " - <file.txt").exit_code, 0);
    EXPECT_EQ(ReadFile((dir_ / ("stdin-sig" + k)).string()), OpenSslSign(pem, file));

    ASSERT_EQ(Run("pubkey -m material.okm -k " + k + " -o pub" + k + ".pem").exit_code, 0);
    const RunResult openssl =
        RunShell("openssl dgst -sha256 -verify pub" + k + ".pem -signature sig" + k + " file.txt");
    EXPECT_EQ(openssl.exit_code, 0) << openssl.out << openssl.err;

    const RunResult verify = Run("verify -m material.okm -k " + k + " file.txt sig" + k);
    EXPECT_EQ(verify.exit_code, 0) << verify.err;
    EXPECT_EQ(verify.err, "");
  }
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST_F(ToolTest, SeveralFilesAreSignedAndVerifiedThroughOneKeyLoad) {
  // Sizes around the tool's 256 KiB read buffer, and an empty file.
  std::filesystem::create_directories(dir_ / "batch" / "in" / "sub");
  std::filesystem::create_directory(dir_ / "batch" / "sigs");
  const std::vector<std::pair<std::string, std::size_t>> files = {
      {"in/empty", 0}, {"in/one-buffer", 256 * 1024}, {"in/sub/past-two-buffers", 2 * 256 * 1024 + 1}};
  std::string operands;
  for (const auto& [name, size] : files) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
    WriteText(dir_ / "batch" / name, bytes);
    operands += " " + name;
  }
  const RunResult sign = RunShell("cd batch && orvane sign -m ../material.okm -k 2 -o sigs" + operands);
  ASSERT_EQ(sign.exit_code, 0) << sign.err;
  EXPECT_EQ(Count(sign.out, "Modulus:\n"), 1u) << "one key load, one dump";

  std::string pairs;
  for (const auto& [name, size] : files) {
    const std::string base = std::filesystem::path(name).filename().string();
    EXPECT_EQ(ReadFile((dir_ / "batch" / "sigs" / (base + ".sig")).string()),
              OpenSslSign(TestKey2(), ReadFile((dir_ / "batch" / name).string())))
        << name;
    pairs += " " + name + " sigs/" + base + ".sig";
  }
  const RunResult verify = RunShell("cd batch && orvane verify -m ../material.okm -k 2" + pairs);
  EXPECT_EQ(verify.exit_code, 0) << verify.err;
  EXPECT_EQ(Count(verify.out, "Modulus:\n"), 1u);
  EXPECT_EQ(Count(verify.out, "valid: "), files.size());

  // Two of three pairs swapped: exit status 1 and one line for each of them.
  const RunResult mixed = RunShell(
      "cd batch && orvane verify -m ../material.okm -k 2 in/empty sigs/one-buffer.sig "
      "in/one-buffer sigs/one-buffer.sig in/sub/past-two-buffers sigs/empty.sig");
  EXPECT_EQ(mixed.exit_code, 1);
  EXPECT_EQ(
      mixed.err,
      "orvane verify: not valid: sigs/one-buffer.sig is not a signature of in/empty by key 2\n"
      "orvane verify: not valid: sigs/empty.sig is not a signature of in/sub/past-two-buffers by key 2\n");
  EXPECT_EQ(Count(mixed.out, "valid: sigs/one-buffer.sig is a signature of in/one-buffer"), 1u);
}

// Runs a shell line in the test directory and measures the largest resident set of its processes.
struct Measured {
  int exit_code;
  long max_resident_kib;
};

Measured RunMeasured(const std::filesystem::path& dir, const std::string& command) {
  const std::string line = "cd '" + dir.string() +
                           "' && tool='" ORVANE_TOOL "' && orvane() { \"$tool\" \"$@\"; }; " + command +
                           " >/dev/null 2>&1";
  const pid_t child = fork();
  if (child == 0) {
    execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (child < 0 || wait4(child, &status, 0, &usage) != child) return {-1, 0};
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, usage.ru_maxrss};
}

TEST_F(ToolTest, MemoryStaysFlatWhateverTheInputSize) {
  // 256 MiB inputs (sparse files and a pipe): a tool that reads one whole holds all of it; a streaming
  // one needs about 8 MiB (about 48 MiB under AddressSanitizer). The figure also counts the test
  // process, which the shell is forked from, hence the generous bound.
  constexpr long kBoundKib = 128 * 1024;
  const struct {
    std::string name;
    std::string command;
    int expected_exit;
  } cases[] = {
      {"sign and verify a sparse file",
       "truncate -s 256M sparse.bin && orvane sign -m material.okm -k 1 -o sparse.sig sparse.bin && "
       "orvane verify -m material.okm -k 1 sparse.bin sparse.sig",
       0},
      {"sign a pipe, verify the same bytes as a file",
       "head -c 256M /dev/zero | orvane sign -m material.okm -k 1 -o pipe.sig - && truncate -s 256M pipe.bin "
       "&& "
       "orvane verify -m material.okm -k 1 pipe.bin pipe.sig",
       0},
      {"a signature file of 256 MiB",
       "truncate -s 256M huge.sig && orvane verify -m material.okm -k 1 file.txt huge.sig", 1},
  };
  for (const auto& row : cases) {
    const Measured measured = RunMeasured(dir_, row.command);
    EXPECT_EQ(measured.exit_code, row.expected_exit) << row.name;
    EXPECT_LT(measured.max_resident_kib, kBoundKib) << row.name;
  }
  for (const char* name : {"sparse.bin", "pipe.bin", "huge.sig"}) std::filesystem::remove(dir_ / name);
}

TEST_F(ToolTest, PubkeyWithoutOutputPrintsOnlyThePem) {
  const RunResult pubkey = Run("pubkey -m material.okm -k 2");
  ASSERT_EQ(pubkey.exit_code, 0) << pubkey.err;
  const RunResult openssl = RunShell("openssl pkey -pubout -in '" + Data("test_only_rsa2048_key2.pem") + "'");
  ASSERT_EQ(openssl.exit_code, 0);
  EXPECT_EQ(pubkey.out, openssl.out);
}

TEST_F(ToolTest, KeygenWritesMaterialThatReadsBackIdenticallyAndMatchesItsPems) {
  const RunResult keygen = Run("keygen -o generated.okm --pem-dir pems");  // keygen creates the folder
  ASSERT_EQ(keygen.exit_code, 0) << keygen.err;
  const auto bytes = ReadFile((dir_ / "generated.okm").string());
  EXPECT_EQ(KeyMaterial::Parse(bytes).Serialize(), bytes);
  for (const auto& [name, mode] : {std::pair<std::string, unsigned>{"generated.okm", 0600u},
                                   {"pems", 0700u},
                                   {"pems/key1.pem", 0600u},
                                   {"pems/key2.pem", 0600u}}) {
    struct stat info {};
    ASSERT_EQ(stat((dir_ / name).c_str(), &info), 0) << name;
    EXPECT_EQ(info.st_mode & 0777, mode) << name;
  }
  ASSERT_EQ(Run("sign -m generated.okm -k 2 -o generated-sig file.txt").exit_code, 0);
  EXPECT_EQ(ReadFile((dir_ / "generated-sig").string()),
            OpenSslSign(ReadFile((dir_ / "pems/key2.pem").string()), ReadFile((dir_ / "file.txt").string())));
}

TEST_F(ToolTest, HelpAndVersion) {
  for (const std::string arguments : {"--help", "sign --help", "verify -h", "keygen --help", "wrap --help",
                                      "pubkey --help", "passwd --help", "info --help"}) {
    const RunResult help = Run(arguments);
    EXPECT_EQ(help.exit_code, 0) << arguments;
    EXPECT_NE(help.out.find("usage: orvane"), std::string::npos) << arguments;
  }
  EXPECT_EQ(Run("--version").out, "orvane " ORVANE_VERSION "\n");
}

TEST_F(ToolTest, InfoPrintsTheLibrarysOwnTexts) {
  Signature signature;
  const RunResult info = Run("info");
  EXPECT_EQ(info.exit_code, 0);
  EXPECT_EQ(info.out, "build:   " + signature.GetBuildTimeStampString() +
                          "\nsystem:  " + signature.GetWindowsVersionString().value_or("(unknown)") +
                          "\nlibrary: Orvane " + signature.GetAssemblyInfo().version_text + ", " +
                          signature.GetAssemblyInfo().copyright + "\n");
}

TEST_F(ToolTest, JsonWebKeysAndSignatures) {
  const std::vector<std::uint8_t> key2 = TestKey2();
  const KeyMaterial material = WrapKeyMaterial(TestKey1(), key2);

  const RunResult jwk = Run("pubkey -m material.okm -k 2 --format jwk");
  ASSERT_EQ(jwk.exit_code, 0) << jwk.err;
  EXPECT_EQ(jwk.out, ExportPublicKeyJwk(material, 2) + "\n");
  const RunResult jwks = Run("jwks -m material.okm");
  ASSERT_EQ(jwks.exit_code, 0) << jwks.err;
  EXPECT_EQ(jwks.out, ExportJwkSet(material) + "\n");

  const RunResult sign = Run("sign -m material.okm -k 2 --format jws --typ JWT -o token.jws file.txt");
  ASSERT_EQ(sign.exit_code, 0) << sign.err;
  EXPECT_TRUE(sign.out.starts_with("Modulus:\n")) << sign.out;
  EXPECT_TRUE(sign.out.ends_with("wrote the JWS of file.txt by key 2 to token.jws\n")) << sign.out;
  const std::string token = Slurp(dir_ / "token.jws");
  ASSERT_TRUE(token.ends_with("\n"));
  const std::string kid = nlohmann::json::parse(ExportPublicKeyJwk(material, 2))["kid"];
  const std::string signing_input =
      Base64Url::Encode(Bytes(R"({"alg":"RS256","kid":")" + kid + R"(","typ":"JWT"})")) + "." +
      Base64Url::Encode(Bytes("the file to sign\n"));
  EXPECT_EQ(token, signing_input + "." + Base64Url::Encode(OpenSslSign(key2, Bytes(signing_input))) + "\n");

  const RunResult verify = Run("verify -m material.okm --format jws -o payload.out token.jws");
  EXPECT_EQ(verify.exit_code, 0) << verify.err;
  EXPECT_TRUE(verify.out.ends_with("valid: token.jws is a JWS by key 2\n")) << verify.out;
  EXPECT_EQ(Slurp(dir_ / "payload.out"), "the file to sign\n");
  EXPECT_EQ(Run("verify -m material.okm --format jws -k 2 - <token.jws").exit_code, 0);
  const RunResult other_key = Run("verify -m material.okm --format jws -k 1 token.jws");
  EXPECT_EQ(other_key.exit_code, 1);
  EXPECT_EQ(other_key.err, "orvane verify: not valid: token.jws is not an RS256 JWS by key 1\n");
}

TEST_F(ToolTest, PassphraseProtectedMaterialSignsVerifiesAndChangesItsPassphrase) {
  ASSERT_EQ(RunShell(WrapProtected("protected.okm")).exit_code, 0);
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

  const TerminalResult differ = RunOnTerminal(dir_, {"keygen", "-o", "never.okm", "--ask-passphrase"},
                                              {"one passphrase", "another one"});
  EXPECT_EQ(differ.exit_code, 2);
  EXPECT_NE(differ.transcript.find("orvane keygen: the two passphrases typed differ"), std::string::npos)
      << differ.transcript;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "never.okm"));
}

struct MisuseCase {
  std::string name;
  std::string command;  // a shell line; "orvane" is the tool
  int expected_exit;
  std::string expected_error;  // a part of the one line on standard error
  std::string check = "";      // a shell line that must succeed afterwards: what was left in place
  bool needs_root = false;     // mknod
};

class ToolMisuseTest : public ToolTest, public ::testing::WithParamInterface<MisuseCase> {};

TEST_P(ToolMisuseTest, ExitsWithItsCodeAndOneLineNamingTheFault) {
  if (GetParam().needs_root && geteuid() != 0) {
    GTEST_SKIP() << "mknod needs root";
  }
  const RunResult result = RunShell(GetParam().command);
  EXPECT_EQ(result.exit_code, GetParam().expected_exit) << result.err;
  EXPECT_NE(result.err.find(GetParam().expected_error), std::string::npos) << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  if (!GetParam().check.empty()) {
    EXPECT_EQ(RunShell(GetParam().check).exit_code, 0) << GetParam().check;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Misuses, ToolMisuseTest,
    ::testing::Values(
        MisuseCase{"NoCommand", "orvane", 2, "missing command"},
        MisuseCase{"UnknownCommand", "orvane frobnicate", 2, "unknown command 'frobnicate'"},
        MisuseCase{"UnknownOption", "orvane sign --bogus", 2, "unknown option --bogus"},
        MisuseCase{"UnknownOptionBeforeMissingOnes", "orvane verify --key1 x", 2, "unknown option --key1"},
        MisuseCase{"MissingOption", "orvane sign -k 1 -o sig file.txt", 2, "orvane sign: -m is required"},
        MisuseCase{"OptionWithoutValue", "orvane sign -m", 2, "-m: 1 required MATERIAL missing"},
        MisuseCase{"OptionTwice", "orvane pubkey -m material.okm -m material.okm -k 1", 2, "-m: "},
        MisuseCase{"MissingOperand", "orvane sign -m material.okm -k 1 -o sig", 2,
                   "orvane sign: FILE is required"},
        MisuseCase{"UnpairedOperand", "orvane verify -m material.okm -k 1 file.txt", 2,
                   "expected FILE SIG pairs; file.txt has no SIG"},
        MisuseCase{"StandardInputTwice", "orvane verify -m material.okm -k 1 - -", 2,
                   "standard input (-) can be only one FILE or SIG"},
        MisuseCase{"ExtraOperand", "orvane info now", 2, "orvane info: unexpected operand 'now'"},
        MisuseCase{"MissingMaterialFile", "orvane sign -m absent.okm -k 1 -o sig file.txt", 2,
                   "cannot open absent.okm: No such file or directory"},
        MisuseCase{"MissingInputFile", "orvane sign -m material.okm -k 1 -o sig absent.txt", 2,
                   "cannot open absent.txt"},
        MisuseCase{"KeyNumberThree", "orvane sign -m material.okm -k 3 -o sig file.txt", 2,
                   "key number '3' names no key"},
        MisuseCase{"KeyNumberNotANumber", "orvane pubkey -m material.okm -k one", 2, "key number 'one'"},
        MisuseCase{"DamagedMaterial",
                   "cp material.okm damaged.okm && flip_byte damaged.okm 300 && orvane verify -m damaged.okm "
                   "-k 1 file.txt sig1",
                   2, "damaged.okm: damaged"},
        MisuseCase{"TruncatedMaterial",
                   "head -c 1000 material.okm >truncated.okm && orvane pubkey -m truncated.okm -k 1", 2,
                   "truncated.okm: truncated"},
        MisuseCase{"NotKeyMaterial", "orvane sign -m file.txt -k 1 -o sig file.txt", 2,
                   "file.txt: not a key material file"},
        MisuseCase{"WrongSizeKey",
                   "orvane wrap --key1 '" ORVANE_TEST_DATA_DIR
                   "/test_only_rsa1024_key.pem' --key2 '" ORVANE_TEST_DATA_DIR
                   "/test_only_rsa2048_key2.pem' -o w.okm",
                   2, "test_only_rsa1024_key.pem: the key is RSA-1024; only RSA-2048 keys can be wrapped"},
        MisuseCase{"EncryptedKey",
                   "orvane wrap --key1 '" ORVANE_TEST_DATA_DIR
                   "/test_only_rsa2048_key1.pem' --key2 '" ORVANE_TEST_DATA_DIR
                   "/test_only_rsa2048_key1_encrypted.pem' -o w.okm",
                   2, "encrypted private keys are not supported"},
        MisuseCase{"NotAKey", "orvane wrap --key1 file.txt --key2 file.txt -o w.okm", 2,
                   "file.txt: not an RSA private key"},
        MisuseCase{"PemDirNotADirectory", "orvane keygen -o k.okm --pem-dir file.txt", 2, "not a directory"},
        MisuseCase{"VerifyChangedFile",
                   "orvane sign -m material.okm -k 1 -o good-sig file.txt >/dev/null && echo changed "
                   ">changed.txt && "
                   "orvane verify -m material.okm -k 1 changed.txt good-sig",
                   1, "not valid: good-sig is not a signature of changed.txt by key 1"},
        MisuseCase{"VerifyWithTheOtherKey",
                   "orvane sign -m material.okm -k 1 -o key1-sig file.txt >/dev/null && "
                   "orvane verify -m material.okm -k 2 file.txt key1-sig",
                   1, "not valid"},
        MisuseCase{"WrongPassphrase",
                   WrapProtected("wrong.okm") +
                       " && orvane sign -m wrong.okm --passphrase-file other.txt -k 1 -o sig file.txt",
                   2, "orvane sign: wrong.okm: wrong passphrase or damaged file"},
        // setsid: no controlling terminal, even when the suite itself runs on one.
        MisuseCase{"PassphraseNeededWithoutATerminal",
                   WrapProtected("no-tty.okm") + " && setsid -w " ORVANE_TOOL
                                                 " pubkey -m no-tty.okm -k 1 </dev/null",
                   2,
                   "there is no terminal to ask for the passphrase of no-tty.okm on: give it with "
                   "--passphrase-file FILE or --passphrase-fd N"},
        MisuseCase{"EmptyPassphrase", "orvane keygen -o k.okm --passphrase-file empty.txt", 2,
                   "empty.txt: the passphrase is empty"},
        MisuseCase{"MissingPassphraseFile", "orvane keygen -o k.okm --passphrase-file absent.txt", 2,
                   "cannot open absent.txt"},
        MisuseCase{"ClosedPassphraseDescriptor", "orvane keygen -o k.okm --passphrase-fd 9 9<&-", 2,
                   "cannot read --passphrase-fd 9: Bad file descriptor"},
        MisuseCase{"PassphraseFileIsStandardInput", "orvane keygen -o k.okm --passphrase-file -", 2,
                   "standard input is read with --passphrase-fd 0"},
        MisuseCase{"TwoPassphraseSources",
                   "orvane wrap --key1 a --key2 b -o w.okm --passphrase-file pass.txt --ask-passphrase", 2,
                   "--passphrase-file excludes --ask-passphrase"},
        MisuseCase{"RemoveWithoutAPassphrase", "orvane passwd -m material.okm --remove", 2,
                   "orvane passwd: material.okm: has no passphrase to remove"},
        MisuseCase{"RemoveAndANewPassphrase",
                   "orvane passwd -m material.okm --remove --new-passphrase-file pass.txt", 2, "excludes"},
        MisuseCase{
            "VerifyShortSignature",
            "head -c 100 /dev/zero >short-sig && orvane verify -m material.okm -k 1 file.txt short-sig", 1,
            "not valid"},

        // An output that is one of the command's inputs, by path or by a hard link.
        MisuseCase{"OutputIsTheMaterial",
                   "cp material.okm same1.okm && orvane sign -m same1.okm -k 1 -o same1.okm file.txt", 2,
                   "-o same1.okm is the same file as -m same1.okm", "cmp same1.okm material.okm"},
        MisuseCase{"OutputIsAHardLinkToTheMaterial",
                   "cp material.okm same2.okm && ln -f same2.okm same2-link && "
                   "orvane pubkey -m same2.okm -k 1 -o same2-link",
                   2, "-o same2-link is the same file as -m same2.okm", "cmp same2.okm material.okm"},
        MisuseCase{"OutputIsTheMessage",
                   "cp file.txt same3.txt && orvane sign -m material.okm -k 1 -o same3.txt same3.txt", 2,
                   "-o same3.txt is the same file as FILE same3.txt", "cmp same3.txt file.txt"},
        MisuseCase{"OutputIsAWrappedKey",
                   "cp '" ORVANE_TEST_DATA_DIR "/test_only_rsa2048_key2.pem' same4.pem && "
                   "orvane wrap --key1 '" ORVANE_TEST_DATA_DIR
                   "/test_only_rsa2048_key1.pem' --key2 same4.pem "
                   "-o same4.pem",
                   2, "-o same4.pem is the same file as --key2 same4.pem",
                   "cmp same4.pem '" ORVANE_TEST_DATA_DIR "/test_only_rsa2048_key2.pem'"},
        MisuseCase{"KeygenOutputIsAPem", "orvane keygen -o pems-same/./key1.pem --pem-dir pems-same", 2,
                   "is the private key file pems-same/key1.pem", "! test -e pems-same"},

        // Outputs that are not regular files.
        MisuseCase{"SignatureToAFullDevice",
                   "mknod -m 666 full-dev c 1 7 && orvane sign -m material.okm -k 1 -o full-dev file.txt", 2,
                   "cannot write full-dev: No space left on device", "test -c full-dev", true},
        MisuseCase{
            "MaterialToADevice", "mknod -m 666 null-dev1 c 1 3 && orvane keygen -o null-dev1", 2,
            "null-dev1: not a regular file; key material and private keys are written to regular files only",
            "test -c null-dev1", true},
        MisuseCase{"MaterialToAFifo",
                   "mkfifo material-fifo && orvane wrap --key1 '" ORVANE_TEST_DATA_DIR
                   "/test_only_rsa2048_key1.pem' --key2 '" ORVANE_TEST_DATA_DIR
                   "/test_only_rsa2048_key2.pem' -o material-fifo",
                   2, "material-fifo: not a regular file", "test -p material-fifo"},
        MisuseCase{"MaterialToAnOpenDescriptor",
                   "ln -s /proc/self/fd/1 material-link && orvane keygen -o material-link >material-out", 2,
                   "material-link: an open file descriptor, not a file name", "test -L material-link"},
        MisuseCase{"SignatureToStandardOutput", "orvane sign -m material.okm -k 1 -o - file.txt", 2,
                   "-: standard output carries the dump of the loaded key"},

        // Standard output that cannot be written, for each kind of command.
        MisuseCase{"InfoToAFullStandardOutput", "orvane info >/dev/full", 2,
                   "orvane info: cannot write standard output: No space left on device"},
        MisuseCase{"HelpToAFullStandardOutput", "orvane sign --help >/dev/full", 2,
                   "cannot write standard output"},
        MisuseCase{"KeygenToAFullStandardOutput", "orvane keygen -o full.okm >/dev/full", 2,
                   "orvane keygen: cannot write standard output"},
        MisuseCase{"VerifyToAFullStandardOutput",
                   "orvane sign -m material.okm -k 1 -o full-sig file.txt >/dev/null && "
                   "orvane verify -m material.okm -k 1 file.txt full-sig >/dev/full",
                   2, "orvane verify: cannot write standard output"},

        // Bounded reads: endless and oversized inputs are refused after their bound (timeout: a
        // guard against a tool that reads them to the end, not a measure).
        MisuseCase{"MaterialIsDevZero", "timeout 60 \"$tool\" sign -m /dev/zero -k 1 -o zero-sig file.txt", 2,
                   "/dev/zero: more than 131204 bytes: not a key material file"},
        MisuseCase{"MaterialOfTheLargestSize",
                   "head -c 131204 /dev/zero >largest.okm && orvane pubkey -m largest.okm -k 1", 2,
                   "largest.okm: not a key material file: wrong magic"},
        MisuseCase{"PrivateKeyIsDevZero",
                   "timeout 60 \"$tool\" wrap --key1 /dev/zero --key2 '" ORVANE_TEST_DATA_DIR
                   "/test_only_rsa2048_key2.pem' -o zero.okm",
                   2, "/dev/zero: more than 65536 bytes: not a private key"},
        MisuseCase{"PrivateKeyOneBytePastTheBound",
                   "head -c 65537 /dev/zero >big.pem && orvane wrap --key1 big.pem --key2 big.pem -o big.okm",
                   2, "big.pem: more than 65536 bytes"},
        MisuseCase{
            "PrivateKeyAtTheBound",
            "head -c 65536 /dev/zero >bound.pem && orvane wrap --key1 bound.pem --key2 bound.pem -o b.okm", 2,
            "bound.pem: not an RSA private key"},
        MisuseCase{"SignatureIsDevZero",
                   "timeout 60 \"$tool\" verify -m material.okm -k 1 file.txt /dev/zero", 1,
                   "not valid: /dev/zero is not a signature of file.txt by key 1"},

        // keygen writes nothing unless it can write everything.
        MisuseCase{"KeygenMaterialFolderMissing",
                   "mkdir pems-kept && orvane keygen -o no-such-folder/k.okm --pem-dir pems-kept", 2,
                   "cannot create a temporary file for no-such-folder/k.okm",
                   "test -d pems-kept && test -z \"$(ls -A pems-kept)\""},
        MisuseCase{"KeygenCreatesNoFolderOnFailure",
                   "orvane keygen -o no-such-folder/k.okm --pem-dir pems-new", 2, "no-such-folder/k.okm",
                   "! test -e pems-new"},
        MisuseCase{
            "KeygenKeepsAnExistingPem",
            "mkdir pems-old && echo keep >pems-old/key2.pem && orvane keygen -o old.okm --pem-dir pems-old",
            2, "pems-old/key2.pem: exists; keygen replaces private key files only with --force",
            "grep -qx keep pems-old/key2.pem && ! test -e pems-old/key1.pem && ! test -e old.okm"}),
    [](const auto& row) { return row.param.name; });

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

INSTANTIATE_TEST_SUITE_P(
    JoseMisuses, ToolMisuseTest,
    ::testing::Values(
        MisuseCase{"TamperedJws",
                   "orvane sign -m material.okm -k 1 --format jws -o t.jws file.txt >/dev/null && "
                   "sed 's/\\.[A-Za-z0-9_-]/.A/' t.jws >bad.jws && orvane verify -m material.okm --format "
                   "jws bad.jws",
                   1, "not valid: bad.jws is not an RS256 JWS by key 1 or key 2"},
        MisuseCase{"RawSignatureAsJws",
                   "orvane sign -m material.okm -k 1 -o raw.sig file.txt >/dev/null && "
                   "orvane verify -m material.okm --format jws raw.sig",
                   1, "not valid: raw.sig"},
        MisuseCase{"TypWithoutJws", "orvane sign -m material.okm -k 1 --typ JWT -o sig file.txt", 2,
                   "--typ needs --format jws"},
        MisuseCase{"UnknownFormat", "orvane pubkey -m material.okm -k 1 --format der", 2, "--format"},
        MisuseCase{"JwsWithTwoOperands", "orvane verify -m material.okm --format jws file.txt sig1", 2,
                   "--format jws takes one operand"},
        MisuseCase{"RawVerifyWithoutKey", "orvane verify -m material.okm file.txt sig1", 2, "-k is required"},
        MisuseCase{"JwksOfDamagedMaterial",
                   "cp material.okm d2.okm && flip_byte d2.okm 300 && orvane jwks -m d2.okm", 2,
                   "d2.okm: damaged"}),
    [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace Orvane::testing
