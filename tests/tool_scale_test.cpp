// SPDX-License-Identifier: Apache-2.0
// The orvane tool over many files, run as a separate program: lists of paths, -j, the folder form of
// verify, the progress line, memory over 50,000 files, and signature files that a kill leaves whole.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

#include "sanitizers.hpp"
#include "test_support.hpp"

extern char** environ;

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

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The lines of `text` that start with `prefix`, in order.
std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines;
  for (const std::string& line : Lines(text))
    if (line.starts_with(prefix)) lines.push_back(line);
  return lines;
}

class ToolScaleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvane-scale-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    ASSERT_EQ(RunShell("orvane wrap --key1 '" ORVANE_TEST_DATA_DIR
                       "/test_only_rsa2048_key1.pem' --key2 '" ORVANE_TEST_DATA_DIR
                       "/test_only_rsa2048_key2.pem' -o material.okm")
                  .exit_code,
              0);
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }

  // Runs a shell command line in the test directory; "orvane" is the tool under test, also as "$tool".
  static RunResult RunShell(const std::string& command) {
    const std::string line = "cd '" + dir_.string() +
                             "' && tool='" ORVANE_TOOL "' && orvane() { \"$tool\" \"$@\"; }; { " + command +
                             "; } >stdout.txt 2>stderr.txt";
    const int status = std::system(line.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(dir_ / "stdout.txt"),
            Slurp(dir_ / "stderr.txt")};
  }

  // Makes `folder` with `count` small files f0, f1, ..., each of different bytes; returns their bytes.
  static std::map<std::string, std::string> MakeFiles(const std::string& folder, std::size_t count) {
    std::filesystem::create_directories(dir_ / folder);
    std::map<std::string, std::string> files;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string name = "f" + std::to_string(i);
      const std::string bytes = "file " + std::to_string(i * 7919) + "\n";
      WriteText(dir_ / folder / name, bytes);
      files.emplace(name, bytes);
    }
    return files;
  }

  static inline std::filesystem::path dir_;
};

TEST_F(ToolScaleTest, ListedAndOperandFilesGetOpenSslsSignaturesAtEveryJobCount) {
  // Names that trimming or splitting would break, an empty file, and a file named "-" in a list.
  std::map<std::string, std::string> files = MakeFiles("many", 40);
  for (const std::string name : {" leading space", "trailing space ", "tab\there", "-", "empty"}) {
    const std::string bytes = name == "empty" ? "" : "bytes of " + name;
    WriteText(dir_ / "many" / name, bytes);
    files.emplace(name, bytes);
  }
  std::string lines;
  for (const auto& [name, bytes] : files)
    if (name != "f0") lines += "many/" + name + "\n";
  WriteText(dir_ / "list.txt", lines);
  std::filesystem::create_directories(dir_ / "many-newline");  // only a NUL-separated list can name it
  WriteText(dir_ / "many-newline" / "line\nbreak", "a newline in its name");

  std::vector<std::string> first_report;
  for (const char* jobs : {"1", "3", "0"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    std::filesystem::remove_all(dir_ / "sigs");
    std::filesystem::create_directory(dir_ / "sigs");
    const RunResult sign =
        RunShell(std::string("orvane sign -m material.okm -k 1 -j ") + jobs +
                 " -o sigs many/f0 --files-from list.txt && "
                 "find many-newline -type f -print0 | orvane sign -m material.okm -k 1 -j " +
                 jobs + " -o sigs --null --files-from -");
    ASSERT_EQ(sign.exit_code, 0) << sign.err;
    EXPECT_EQ(sign.err, "");
    for (const auto& [name, bytes] : files)
      EXPECT_EQ(ReadFile((dir_ / "sigs" / (name + ".sig")).string()), OpenSslSign(TestKey1(), Bytes(bytes)))
          << name;
    EXPECT_EQ(ReadFile((dir_ / "sigs" / "line\nbreak.sig").string()),
              OpenSslSign(TestKey1(), Bytes("a newline in its name")));
    // The report is in the order of the operands and the list, whatever -j is.
    const std::vector<std::string> report = LinesStartingWith(sign.out, "wrote the signature of ");
    ASSERT_EQ(report.size(), files.size() + 1);
    EXPECT_EQ(report.front(), "wrote the signature of many/f0 by key 1 to sigs/f0.sig");
    if (first_report.empty()) first_report = report;
    EXPECT_EQ(report, first_report);

    const RunResult verify = RunShell(std::string("find many many-newline -type f -print0 | orvane verify -m "
                                                  "material.okm -k 1 -j ") +
                                      jobs + " --sig-dir sigs --null --files-from -");
    EXPECT_EQ(verify.exit_code, 0) << verify.err;
    EXPECT_EQ(verify.err, "");
    EXPECT_EQ(Count(verify.out, "valid: sigs/"), files.size() + 1);
  }

  // "-" in a list is the file of that name, not standard input.
  WriteText(dir_ / "-", "the file named -");
  const RunResult dash = RunShell(
      "printf -- '-\\n' >dash.list && orvane sign -m material.okm -k 2 -o sigs --files-from dash.list "
      "</dev/null");
  ASSERT_EQ(dash.exit_code, 0) << dash.err;
  EXPECT_EQ(ReadFile((dir_ / "sigs" / "-.sig").string()), OpenSslSign(TestKey2(), Bytes("the file named -")));
}

// A group keeps its temporary files open until it is flushed; under a low limit on open files (a
// default Debian session allows 1024, and the limit here is lower still and cannot be raised) the
// groups shrink to fit, at every job count.
TEST_F(ToolScaleTest, ManyFilesSignUnderALowLimitOnOpenFilesAtEveryJobCount) {
  ASSERT_EQ(RunShell("mkdir -p fd && for i in $(seq 1 300); do echo \"file $i\" >fd/f$i; done").exit_code, 0);
  for (const std::string jobs : {"1", "2"}) {
    const std::string sigs = "fd-sigs-" + jobs;
    const RunResult sign =
        RunShell("mkdir -p " + sigs + " && (ulimit -n 64 && orvane sign -m material.okm -k 1 -j " + jobs +
                 " -o " + sigs + " fd/f*)");
    EXPECT_EQ(sign.exit_code, 0) << "-j " << jobs << ": " << sign.err;
    const RunResult verify = RunShell("orvane verify -m material.okm -k 1 --sig-dir " + sigs + " fd/f*");
    EXPECT_EQ(verify.exit_code, 0) << "-j " << jobs << ": " << verify.err;
  }
}

TEST_F(ToolScaleTest, FolderVerifyNamesEachFileThatFailsInOperandOrder) {
  MakeFiles("checked", 4);
  ASSERT_EQ(RunShell("mkdir -p checked-sigs && orvane sign -m material.okm -k 2 -o checked-sigs checked/f0 "
                     "checked/f1 checked/f2 checked/f3 && echo changed >checked/f1 && rm checked-sigs/f2.sig")
                .exit_code,
            0);
  const struct {
    std::string name;
    std::string arguments;
    int expected_exit;
    std::string expected_err;
    std::size_t valid_lines;
  } cases[] = {
      {"all valid", "-k 2 checked/f0 checked/f3", 0, "", 2},
      {"changed and missing", "-k 2 -j 2 checked/f3 checked/f2 checked/f1 checked/f0", 1,
       "orvane verify: not valid: checked/f2 has no signature checked-sigs/f2.sig\n"
       "orvane verify: not valid: checked-sigs/f1.sig is not a signature of checked/f1 by key 2\n",
       2},
      {"the other key", "-k 1 checked/f0", 1,
       "orvane verify: not valid: checked-sigs/f0.sig is not a signature of checked/f0 by key 1\n", 0},
      {"a FILE that is missing is an error", "-k 2 checked/f0 checked/absent", 2,
       "orvane verify: cannot open checked/absent: No such file or directory\n", 0},
  };
  for (const auto& row : cases) {
    const RunResult verify =
        RunShell("orvane verify -m material.okm --sig-dir checked-sigs " + row.arguments);
    EXPECT_EQ(verify.exit_code, row.expected_exit) << row.name;
    EXPECT_EQ(verify.err, row.expected_err) << row.name;
    EXPECT_EQ(Count(verify.out, "valid: "), row.valid_lines) << row.name;
  }
}

TEST_F(ToolScaleTest, EachWorkerLoadsTheKeyForItsOwnGroup) {
  // Ten files: one group of ten for one worker, groups of five for two, of four (4, 4, 2) for three:
  // each group is one key load and one dump. -j 0 takes as many workers as the process has cores.
  cpu_set_t cores;
  ASSERT_EQ(sched_getaffinity(0, sizeof cores, &cores), 0);
  if (CPU_COUNT(&cores) < 2) GTEST_SKIP() << "one core";
  std::vector<int> allowed;
  for (int cpu = 0; cpu < CPU_SETSIZE && allowed.size() < 2; ++cpu)
    if (CPU_ISSET(cpu, &cores)) allowed.push_back(cpu);
  MakeFiles("ten", 10);
  const std::string one_core = "taskset -c " + std::to_string(allowed[0]);
  const std::string two_cores = one_core + "," + std::to_string(allowed[1]);
  const struct {
    std::string launcher;
    std::string jobs;
    std::size_t dumps;
  } cases[] = {{"", "1", 1}, {"", "3", 3}, {one_core, "0", 1}, {two_cores, "0", 2}};
  for (const auto& row : cases) {
    for (const std::string command : {"sign -o ten-sigs", "verify --sig-dir ten-sigs"}) {
      const RunResult run = RunShell("mkdir -p ten-sigs && " + row.launcher + " \"$tool\" " + command +
                                     " -m material.okm -k 1 --dump -j " + row.jobs + " ten/f*");
      EXPECT_EQ(run.exit_code, 0) << run.err;
      EXPECT_EQ(Count(run.out, "Modulus:\n"), row.dumps)
          << row.launcher << " -j " << row.jobs << " " << command;
    }
  }
}

struct MisuseCase {
  std::string name;
  std::string command;         // a shell line; "orvane" is the tool
  std::string expected_error;  // a part of the one line on standard error
  std::string check = "";      // a shell line that must succeed afterwards
};

class ToolScaleMisuseTest : public ToolScaleTest, public ::testing::WithParamInterface<MisuseCase> {};

TEST_P(ToolScaleMisuseTest, ExitsWithStatusTwoAndOneLineNamingTheFault) {
  const RunResult result = RunShell("mkdir -p misuse-sigs && printf 'a\\n' >a.txt && " + GetParam().command);
  EXPECT_EQ(result.exit_code, 2) << result.err;
  EXPECT_NE(result.err.find(GetParam().expected_error), std::string::npos) << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  if (!GetParam().check.empty()) {
    EXPECT_EQ(RunShell(GetParam().check).exit_code, 0) << GetParam().check;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lists, ToolScaleMisuseTest,
    ::testing::Values(
        MisuseCase{"EmptyLine",
                   "printf 'a.txt\\n\\na.txt\\n' >l && orvane sign -m material.okm -k 1 -o misuse-sigs "
                   "--files-from l",
                   "orvane sign: l: line 2 is empty; a list holds one path a line"},
        MisuseCase{"EmptyList", ": >l && orvane sign -m material.okm -k 1 -o misuse-sigs --files-from l",
                   "orvane sign: FILE is required, or --files-from LIST"},
        MisuseCase{"NullWithoutList", "orvane sign -m material.okm -k 1 -o misuse-sigs --null a.txt",
                   "--null needs --files-from"},
        MisuseCase{"StandardInputTwice",
                   "echo a.txt | orvane verify -m material.okm -k 1 --files-from - - a.txt.sig",
                   "standard input (-) can be only one LIST or FILE"},
        MisuseCase{
            "ListOfUnpairedOperands",
            "printf 'a.txt\\na.txt.sig\\n' >l && orvane verify -m material.okm -k 1 --files-from l a.txt",
            "expected FILE SIG pairs; the operands and --files-from give 3 paths, an odd number"},
        MisuseCase{
            "ListAndPassphraseOnStandardInput",
            "echo a.txt | orvane sign -m material.okm --passphrase-fd 0 -k 1 -o misuse-sigs --files-from -",
            "--files-from - and --passphrase-fd 0 would both read standard input"},
        MisuseCase{
            "PathOnePastPathMax",
            "head -c 4097 /dev/zero | tr '\\0' a >l && orvane sign -m material.okm -k 1 -o misuse-sigs "
            "--files-from l",
            "l: line 1 is longer than 4096 bytes: not a path (a list with NUL separators needs --null)"},
        MisuseCase{
            "EndlessNulList",
            "timeout 60 \"$tool\" sign -m material.okm -k 1 -o misuse-sigs --null --files-from /dev/zero",
            "/dev/zero: path 1 is empty"},
        MisuseCase{"MissingList",
                   "orvane verify -m material.okm -k 1 --sig-dir misuse-sigs --files-from absent.list",
                   "cannot open absent.list: No such file or directory"},
        MisuseCase{"ListIsAFolder",
                   "orvane verify -m material.okm -k 1 --sig-dir misuse-sigs --files-from misuse-sigs",
                   "misuse-sigs: is a directory"},
        MisuseCase{"SameNameFromTwoFolders",
                   "mkdir -p twin && cp a.txt twin/a.txt && printf 'a.txt\\ntwin/a.txt\\n' >l && "
                   "orvane sign -m material.okm -k 1 -o misuse-sigs --files-from l",
                   "a.txt and twin/a.txt would both be signed into misuse-sigs/a.txt.sig"},
        MisuseCase{
            "AnUnreadableInputWritesNothing",
            "printf 'a.txt\\nabsent.txt\\n' >l && orvane sign -m material.okm -k 1 -j 2 -o misuse-sigs "
            "--files-from l",
            "cannot open absent.txt", "! test -e misuse-sigs/a.txt.sig"},
        MisuseCase{"SigDirNotAFolder", "orvane verify -m material.okm -k 1 --sig-dir a.txt a.txt",
                   "--sig-dir a.txt: not a folder"},
        MisuseCase{"SigDirForStandardInput",
                   "orvane verify -m material.okm -k 1 --sig-dir misuse-sigs - <a.txt",
                   "FILE - has no file name for misuse-sigs/NAME.sig"},
        MisuseCase{"SigDirWithJws", "orvane verify -m material.okm --format jws --sig-dir misuse-sigs a.txt",
                   "--sig-dir needs raw signatures"},
        MisuseCase{"JobsNegative", "orvane sign -m material.okm -k 1 -j -1 -o misuse-sigs a.txt", "-j"},
        MisuseCase{"ProgressAndNoProgress",
                   "orvane sign -m material.okm -k 1 --progress --no-progress -o misuse-sigs a.txt",
                   "excludes"}),
    [](const auto& row) { return row.param.name; });

TEST_F(ToolScaleTest, ProgressLineIsForcedOrShownOnATerminalAndErasedAtTheEnd) {
  MakeFiles("progress", 3);
  const std::string sign =
      "orvane sign -m material.okm -k 1 -o progress-sigs progress/f0 progress/f1 progress/f2";
  ASSERT_EQ(RunShell("mkdir -p progress-sigs").exit_code, 0);

  // Standard error is a file here: nothing unless forced.
  EXPECT_EQ(RunShell(sign).err, "");
  const RunResult forced = RunShell(sign + " --progress");
  ASSERT_EQ(forced.exit_code, 0) << forced.err;
  EXPECT_NE(forced.err.find("\rorvane sign: hashed 3 of 3 files"), std::string::npos) << forced.err;
  EXPECT_NE(forced.err.find("\rorvane sign: signed 3 of 3 files"), std::string::npos) << forced.err;
  EXPECT_EQ(forced.err.find('\n'), std::string::npos) << "one line, redrawn in place";
  const std::size_t last = forced.err.rfind('\r', forced.err.size() - 2);
  ASSERT_NE(last, std::string::npos);
  EXPECT_EQ(forced.err.substr(last + 1, forced.err.size() - last - 2),
            std::string(forced.err.size() - last - 2, ' '))
      << "erased at the end";
  EXPECT_EQ(forced.err.back(), '\r');

  // On a terminal (script(1) gives the run one), a run that lasts over half a second shows it: here
  // the run waits a second for a FIFO's writer.
  if (RunShell("command -v script").exit_code != 0) GTEST_SKIP() << "no script(1) for a terminal";
  if (RunShell("script -q -e -c true /dev/null").exit_code != 0)
    GTEST_SKIP() << "script(1) cannot make a pseudo-terminal here (no /dev/pts, as in a bare chroot)";
  const std::string slow =
      "rm -f progress-fifo && mkfifo progress-fifo && { (sleep 1; echo late >progress-fifo) & } "
      "&& " ORVANE_TOOL " sign -m material.okm -k 1 -o progress-sigs progress/f0 progress-fifo";
  for (const std::string option : {"", "--no-progress"}) {
    const RunResult terminal =
        RunShell("script -q -e -c '" + slow + " " + option + "' typescript >/dev/null; cat typescript");
    ASSERT_NE(terminal.out.find("wrote the signature of progress-fifo"), std::string::npos) << terminal.out;
    EXPECT_EQ(terminal.out.find("orvane sign: hashed") != std::string::npos, option.empty())
        << option << terminal.out;
  }
}

// Runs a shell line in the test directory without copying this process (posix_spawn), and measures the
// largest resident set of the processes it runs.
struct Measured {
  int exit_code;
  long max_resident_kib;
};

Measured RunMeasured(const std::filesystem::path& dir, const std::string& command) {
  const std::string line =
      "cd '" + dir.string() + "' && tool='" ORVANE_TOOL "' && orvane() { \"$tool\" \"$@\"; }; " + command;
  const char* argv[] = {"sh", "-c", line.c_str(), nullptr};
  pid_t child = 0;
  if (posix_spawn(&child, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
    return {-1, 0};
  int status = 0;
  struct rusage usage {};
  if (wait4(child, &status, 0, &usage) != child) return {-1, 0};
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, usage.ru_maxrss};
}

TEST_F(ToolScaleTest, FiftyThousandListedFilesSignAndVerifyInOneRunEachUnder64MiB) {
#if defined(ORVANE_TEST_ADDRESS_SANITIZER)
  // AddressSanitizer's allocator holds freed blocks in quarantine: the bound is the plain build's, and
  // so is the scale. Here 5,000 files (groups of the largest batch per key load, 1,024, and one
  // smaller) take the same paths in a tenth of the time.
  constexpr std::size_t kFiles = 5'000;
  constexpr long kBoundKib = LONG_MAX;
#else
  constexpr std::size_t kFiles = 50'000;
  constexpr long kBoundKib = 64 * 1024;
#endif
  MakeFiles("fifty", kFiles);
  std::filesystem::create_directory(dir_ / "fifty-sigs");
  const Measured sign = RunMeasured(dir_,
                                    "find fifty -type f -print0 | orvane sign -m material.okm -k 2 -j 0 -o "
                                    "fifty-sigs --null --files-from - "
                                    ">/dev/null");
  EXPECT_EQ(sign.exit_code, 0);
  EXPECT_LT(sign.max_resident_kib, kBoundKib);
  const Measured verify =
      RunMeasured(dir_,
                  "find fifty -type f -print0 | orvane verify -m material.okm -k 2 -j 0 --sig-dir fifty-sigs "
                  "--null --files-from - | grep -c '^valid: ' >fifty-valid.txt");
  EXPECT_EQ(verify.exit_code, 0);
  EXPECT_LT(verify.max_resident_kib, kBoundKib);
  EXPECT_EQ(Slurp(dir_ / "fifty-valid.txt"), std::to_string(kFiles) + "\n");
  // The tool's own verdict, checked for a few against OpenSSL.
  for (const std::size_t i : {std::size_t{0}, kFiles / 2, kFiles - 1}) {
    const std::string name = "f" + std::to_string(i);
    EXPECT_TRUE(OpenSslVerify(TestKey2(), ReadFile((dir_ / "fifty" / name).string()),
                              ReadFile((dir_ / "fifty-sigs" / (name + ".sig")).string())))
        << name;
  }
  std::filesystem::remove_all(dir_ / "fifty");
  std::filesystem::remove_all(dir_ / "fifty-sigs");
}

// Starts the tool with `arguments` in the test directory, its standard output into `out` and its
// standard error into /dev/null. Returns its process id.
pid_t StartTool(const std::filesystem::path& dir, const std::vector<std::string>& arguments,
                const std::filesystem::path& out) {
  WriteText(out, "");
  const pid_t child = fork();
  if (child == 0) {
    const int out_fd = open(out.c_str(), O_WRONLY);
    const int null_fd = open("/dev/null", O_WRONLY);
    if (chdir(dir.c_str()) != 0 || out_fd < 0 || null_fd < 0 || dup2(out_fd, STDOUT_FILENO) < 0 ||
        dup2(null_fd, STDERR_FILENO) < 0)
      _exit(127);
    std::vector<char*> argv = {const_cast<char*>(ORVANE_TOOL)};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(ORVANE_TOOL, argv.data());
    _exit(127);
  }
  return child;
}

TEST_F(ToolScaleTest, EverySignatureFileIsAbsentOldOrWholeNewAfterAKillAtAnyMoment) {
  // 3,000 files; the odd ones have an old signature (by key 2), the even ones none. Each run signs all
  // with key 1 in three groups, one after the other, and is killed: while hashing, then at moments
  // after its first group is in place (its report is out), while the later groups are signed, written,
  // flushed and renamed. A run that ends before its kill is checked all the same.
  constexpr std::size_t kFiles = 3000;
  MakeFiles("kill", kFiles);
  ASSERT_EQ(
      RunShell("mkdir -p kill-old kill-new kill-sigs && orvane sign -m material.okm -k 2 -o kill-old kill/f* "
               ">/dev/null && orvane sign -m material.okm -k 1 -j 2 -o kill-new kill/f* >/dev/null")
          .exit_code,
      0);
  for (std::size_t i = 1; i < kFiles; i += 2) {
    const std::string name = "f" + std::to_string(i) + ".sig";
    std::filesystem::copy_file(dir_ / "kill-old" / name, dir_ / "kill-sigs" / name,
                               std::filesystem::copy_options::overwrite_existing);
  }
  for (const std::size_t i : {std::size_t{0}, kFiles - 1}) {  // the references, checked by OpenSSL
    const std::string name = "f" + std::to_string(i);
    const auto file = ReadFile((dir_ / "kill" / name).string());
    ASSERT_EQ(ReadFile((dir_ / "kill-old" / (name + ".sig")).string()), OpenSslSign(TestKey2(), file));
    ASSERT_EQ(ReadFile((dir_ / "kill-new" / (name + ".sig")).string()), OpenSslSign(TestKey1(), file));
  }
  std::string list;
  for (std::size_t i = 0; i < kFiles; ++i) list += "kill/f" + std::to_string(i) + "\n";
  WriteText(dir_ / "kill.list", list);
  const std::vector<std::string> sign = {"sign", "-m",        "material.okm", "-k",       "1",
                                         "-o",   "kill-sigs", "--files-from", "kill.list"};

  std::size_t mixed_runs = 0;  // runs killed with some signature files new and others not
  for (const int delay_ms : {-1, 0, 5, 20, 60, 150, 400}) {
    SCOPED_TRACE("killed " + std::to_string(delay_ms) + " ms after its first group");
    const pid_t child = StartTool(dir_, sign, dir_ / "kill-out.txt");
    ASSERT_GT(child, 0);
    const std::unique_ptr<const pid_t, void (*)(const pid_t*)> reaper(&child, [](const pid_t* pid) {
      kill(*pid, SIGKILL);  // on every way out of this scope, a failed assertion's too
      waitpid(*pid, nullptr, 0);
    });
    if (delay_ms >= 0) {
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      while (Slurp(dir_ / "kill-out.txt").find("wrote the signature") == std::string::npos &&
             std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    }
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);

    std::size_t new_files = 0;
    for (std::size_t i = 0; i < kFiles; ++i) {
      const std::string name = "f" + std::to_string(i) + ".sig";
      const std::filesystem::path path = dir_ / "kill-sigs" / name;
      if (!std::filesystem::exists(path)) {
        EXPECT_EQ(i % 2, 0u) << name << ": an old signature is gone";
        continue;
      }
      const auto bytes = ReadFile(path.string());
      if (bytes == ReadFile((dir_ / "kill-new" / name).string())) {
        ++new_files;
      } else {
        EXPECT_TRUE(i % 2 == 1 && bytes == ReadFile((dir_ / "kill-old" / name).string()))
            << name << ": neither absent, the old signature nor the whole new one (" << bytes.size()
            << " bytes)";
      }
    }
    if (new_files > 0 && new_files < kFiles) ++mixed_runs;
  }
  EXPECT_GT(mixed_runs, 0u) << "no kill landed midway";

  // A whole run then puts every new signature in place and removes what the killed runs left behind.
  const RunResult rest =
      RunShell("orvane sign -m material.okm -k 1 -o kill-sigs --files-from kill.list >/dev/null");
  ASSERT_EQ(rest.exit_code, 0) << rest.err;
  EXPECT_EQ(RunShell("diff -r kill-new kill-sigs").exit_code, 0)
      << "every signature new, no temporary file left";
}

}  // namespace
}  // namespace Orvane::testing
