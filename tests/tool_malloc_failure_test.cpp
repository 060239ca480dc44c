// SPDX-License-Identifier: Apache-2.0
// Allocation failure: the N-th allocation of a run fails (tests/fault_injection/malloc_shim.c, put in
// with LD_PRELOAD), for N over the allocations of one `orvane sign` and of one signing through the C
// interface. The tool signs, or exits 2 with one error line and no signature file; the C calls return
// ORVANE_OK or ORVANE_INTERNAL_ERROR, or ORVANE_CRYPTO_ERROR where OpenSSL itself reports the lack of
// memory as an algorithm it cannot provide ("unsupported": its provider could not be loaded). Nothing
// aborts or crashes, and nothing invalid is written. A C call that failed succeeds when it is made
// again, unless OpenSSL itself keeps the failure.
//
// The tool's sweep is dense over its start-up (the command line library's static objects and its
// options, libcrypto's initialisation: the first 4000 of about 12,000 allocations, where the faults
// were) at every 2nd N, and takes every 9th N after it: about 3,000 runs. The C sweep takes every N
// of its 7,300. Both together take some 15 seconds on two cores.
// Under valgrind or a sanitizer, whose allocator the program finds before the shim, nothing can be
// made to fail: the test skips (and is left out of the memcheck run).

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support.hpp"
#include "tool_run.hpp"

extern char** environ;

namespace Orvane::testing {
namespace {

struct Outcome {
  int status;  // the exit status, or -signal
  std::string err;
};

// Runs `argv` in `folder` with the allocation shim, the N-th allocation failing (0: none), its
// standard output into `out` and standard error into `err`; with `count`, the shim writes the number
// of allocations made there.
Outcome RunFailing(const std::vector<std::string>& argv, const std::filesystem::path& folder, unsigned long n,
                   const std::filesystem::path& out, const std::filesystem::path& err,
                   const std::filesystem::path& count = {}) {
  std::vector<std::string> environment;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string text = *variable;
    if (!text.starts_with("LD_PRELOAD=") && !text.starts_with("ORVANE_FAULT_") &&
        !text.starts_with("OPENSSL_CONF="))
      environment.push_back(text);
  }
  environment.push_back("LD_PRELOAD=" ORVANE_MALLOC_SHIM);
  environment.push_back("ORVANE_FAULT_MALLOC=" + std::to_string(n));
  if (!count.empty()) environment.push_back("ORVANE_FAULT_MALLOC_COUNT=" + count.string());
  // OpenSSL 3.0 does not check that the lock of its configuration modules was made before it takes
  // it: an allocation failing there crashes inside OpenSSL, which no caller can prevent. Without a
  // configuration file, no module is loaded and that lock is never taken.
  environment.push_back("OPENSSL_CONF=/dev/null");
  std::vector<char*> env_pointers;
  for (std::string& text : environment) env_pointers.push_back(text.data());
  env_pointers.push_back(nullptr);
  std::vector<std::string> arguments = argv;
  std::vector<char*> arg_pointers;
  for (std::string& text : arguments) arg_pointers.push_back(text.data());
  arg_pointers.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, arg_pointers[0], &actions, nullptr, arg_pointers.data(), env_pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return {-1000, "cannot start " + argv[0]};
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status), Slurp(err)};
}

// The N of the sweep over a run of `total` allocations.
std::vector<unsigned long> SweepPoints(unsigned long total) {
  constexpr unsigned long kStartUp = 4000;
  std::vector<unsigned long> points;
  for (unsigned long n = 1; n <= std::min(total, kStartUp); n += 2) points.push_back(n);
  for (unsigned long n = kStartUp + 1; n <= total; n += 9) points.push_back(n);
  return points;
}

// Runs `check(n, worker)` for every n of `points` on as many threads as there are cores.
template <typename Check>
void ForEachPoint(const std::vector<unsigned long>& points, Check check) {
  std::atomic<std::size_t> next{0};
  const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      for (std::size_t i = next++; i < points.size(); i = next++) check(points[i], t);
    });
  }
  for (std::thread& thread : pool) thread.join();
}

class MallocFailureTest : public ToolFolderTest {
 protected:
  // A folder for the sweep's outputs: in memory where the machine has /dev/shm, since every signature
  // the tool writes is flushed to disk.
  static std::filesystem::path SweepFolder(const std::string& name) {
    const std::filesystem::path base =
        std::filesystem::is_directory("/dev/shm") && access("/dev/shm", W_OK) == 0
            ? std::filesystem::path("/dev/shm")
            : std::filesystem::temp_directory_path();
    std::string pattern = (base / ("orvane-" + name + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make " + pattern);
    return pattern;
  }

  // The number of allocations of a run of `argv` that nothing makes fail; skips the test when the shim
  // sees none.
  static unsigned long Allocations(const std::vector<std::string>& argv,
                                   const std::filesystem::path& folder) {
    const Outcome outcome = RunFailing(argv, folder, 0, folder / "out", folder / "err", folder / "count");
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    std::ifstream count(folder / "count");
    unsigned long total = 0;
    count >> total;
    return total;
  }
};

TEST_F(MallocFailureTest, TheToolSignsOrSaysSoAndExits2) {
  const std::filesystem::path folder = SweepFolder("malloc-tool");
  std::filesystem::copy_file(dir_ / "material.okm", folder / "material.okm");
  WriteText(folder / "file.txt", "the file to sign\n");
  const std::vector<std::uint8_t> expected = OpenSslSign(TestKey1(), Bytes("the file to sign\n"));
  const auto argv = [](unsigned t) {
    return std::vector<std::string>{
        ORVANE_TOOL, "sign", "-m", "material.okm", "-k", "1", "-o", "sig" + std::to_string(t), "file.txt"};
  };
  const unsigned long total = Allocations(argv(0), folder);
  if (total == 0) {
    std::filesystem::remove_all(folder);
    GTEST_SKIP() << "no allocation reached the shim: a sanitizer's or valgrind's allocator comes first";
  }
  std::mutex failures_mutex;
  std::vector<std::string> failures;
  std::atomic<unsigned> signed_runs{0};
  ForEachPoint(SweepPoints(total), [&](unsigned long n, unsigned t) {
    const std::string id = std::to_string(t);
    std::filesystem::remove(folder / ("sig" + id));
    const Outcome outcome = RunFailing(argv(t), folder, n, folder / ("out" + id), folder / ("err" + id));
    std::string fault;
    const bool written = std::filesystem::exists(folder / ("sig" + id));
    if (outcome.status == 0) {
      ++signed_runs;
      if (!written || ReadFile((folder / ("sig" + id)).string()) != expected)
        fault = "exit 0 without the signature";
    } else if (outcome.status != 2) {
      fault = "exit status " + std::to_string(outcome.status) + " (negative: a signal): " + outcome.err;
    } else if (written) {
      fault = "exit 2, yet a signature file was written";
    } else if (std::count(outcome.err.begin(), outcome.err.end(), '\n') != 1 ||
               !outcome.err.ends_with("\n")) {
      fault = "exit 2 without one error line: " + outcome.err;
    }
    if (fault.empty()) return;
    const std::lock_guard lock(failures_mutex);
    failures.push_back("N=" + std::to_string(n) + ": " + fault);
  });
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    EXPECT_EQ(entry.path().filename().string().find(".orvane-tmp-"), std::string::npos) << entry.path();
  std::filesystem::remove_all(folder);
  EXPECT_EQ(failures, std::vector<std::string>{});
  EXPECT_GT(signed_runs.load(), 0u) << "of " << total
                                    << " allocations, the last ones fail nothing that matters";
}

// Each C call that fails is made once more in the same process, as a long-lived host would once
// memory is back. The second attempt signs, or fails for a reason OpenSSL gives again: OpenSSL keeps
// some failures of its own for the rest of the process (its initialisation runs once; a provider or a
// name it could not register stays unusable). What must not happen is the library keeping a failed
// fetch of its own: the second attempt then says an algorithm "is not available" without OpenSSL
// saying why.
TEST_F(MallocFailureTest, TheCInterfaceSignsOrReturnsTheInternalErrorAndSignsOnceMemoryIsBack) {
  const std::filesystem::path folder = SweepFolder("malloc-c");
  std::filesystem::copy_file(dir_ / "material.okm", folder / "material.okm");
  const std::vector<std::string> argv = {ORVANE_C_SIGN_PROBE, "material.okm", "again"};
  const unsigned long total = Allocations(argv, folder);
  // The signature is the last line; a key loaded twice writes its public-key dump twice before it.
  const std::string clean = Slurp(folder / "out");
  const std::string expected = clean.substr(clean.rfind('\n', clean.size() - 2) + 1);
  if (total == 0) {
    std::filesystem::remove_all(folder);
    GTEST_SKIP() << "no allocation reached the shim: a sanitizer's or valgrind's allocator comes first";
  }
  std::mutex failures_mutex;
  std::vector<std::string> failures;
  std::atomic<unsigned> signed_again{0};
  std::vector<unsigned long> points;
  for (unsigned long n = 1; n <= total; ++n) points.push_back(n);
  ForEachPoint(points, [&](unsigned long n, unsigned t) {
    const std::string id = std::to_string(t);
    const Outcome outcome = RunFailing(argv, folder, n, folder / ("out" + id), folder / ("err" + id));
    std::string fault;
    if (outcome.status == 0 && !Slurp(folder / ("out" + id)).ends_with("\n" + expected))
      fault = "a different signature";
    if (outcome.status != 0 && outcome.status != 3 && outcome.status != 4)
      fault = "status " + std::to_string(outcome.status) + ": " + outcome.err;
    std::istringstream lines(outcome.err);
    bool first_failed = false;
    for (std::string line; std::getline(lines, line);) {
      const bool first = line.starts_with("first ");
      first_failed = first_failed || first;
      // Status 8 is ORVANE_INTERNAL_ERROR, 4 ORVANE_CRYPTO_ERROR.
      if (line.find(": status 8: ") == std::string::npos && line.find(": status 4: ") == std::string::npos)
        fault = "a call failed otherwise: " + line;
      if (!first && line.find(" is not available") != std::string::npos &&
          line.find("error:") == std::string::npos)
        fault = "a failed fetch was kept: " + line;
    }
    if (first_failed && outcome.status == 0) ++signed_again;
    if (fault.empty()) return;
    const std::lock_guard lock(failures_mutex);
    failures.push_back("N=" + std::to_string(n) + ": " + fault);
  });
  std::filesystem::remove_all(folder);
  EXPECT_EQ(failures, std::vector<std::string>{});
  EXPECT_GT(signed_again.load(), 0u) << "no failed call succeeded when made again";
}

}  // namespace
}  // namespace Orvane::testing
