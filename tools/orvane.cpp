// SPDX-License-Identifier: Apache-2.0
// orvane: makes key material files and signs, verifies and exports public keys with them.
//
// Exit status: 0 success (for verify: the signature is valid), 1 the signature is not valid,
// 2 a usage, input or key material error, reported as one line on standard error.
//
// This file runs the command that the command line (command_line.cpp) chooses, each from its own file
// (command_NAME.cpp), and turns how it ends into the exit status and the error line.

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>

#include <unistd.h>

#include "command_line.hpp"
#include "commands.hpp"
#include "printed_names.hpp"

namespace OrvaneTool {
namespace {

// One line on standard error. Messages and help texts ignore write errors on purpose: there is nowhere
// left to report them, and the exit status still says how the command ended.
// The control bytes of the file names in `message` are escaped (Printable): the whole message's are,
// since its own words hold none. Its backslashes stay, since a message may hold a command to run.
void Complain(const std::string& prefix, const std::string& message, const std::string& hint) {
  static_cast<void>(std::fprintf(stderr, "%s%s%s\n", prefix.c_str(),
                                 Printable(message, Backslashes::kKeep).c_str(), hint.c_str()));
}

// Writes the help or version text `text` to standard output: exit status 0, or 2 when it cannot be
// written.
int WriteResult(const std::string& text) {
  try {
    static_cast<void>(std::fwrite(text.data(), 1, text.size(), stdout));
    FlushStandardOutput();
    return 0;
  } catch (const FileError& error) {
    Complain("orvane: ", error.what(), "");
    return kExitError;
  }
}

// The end of a run that ran out of memory where no handler of ours can catch it: in the static
// initialisers of the command-line library (before main) and in its functions that may not throw
// (noexcept), where std::bad_alloc calls std::terminate. Says so and exits 2 rather than abort (exit
// status 134). Allocates nothing. Any other reason to terminate still aborts.
[[noreturn]] void TerminateOnLackOfMemory() noexcept {
  if (const std::exception_ptr error = std::current_exception()) {
    try {
      std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
      static constexpr char kMessage[] = "orvane: out of memory\n";
      // GCC keeps warn_unused_result (glibc's, under _FORTIFY_SOURCE) through a cast to void.
      [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
      _exit(kExitError);
    } catch (...) {  // NOLINT(bugprone-empty-catch): aborts below, as std::terminate would
    }
  }
  std::abort();
}

// Installed before every other static initialiser of the program runs (priority 101 is the first
// that programs may use).
__attribute__((constructor(101))) void InstallTerminateHandler() { std::set_terminate(TerminateOnLackOfMemory); }

int Main(int argc, char** argv) {
  // A closed pipe on standard output is a write error (exit status 2), not a silent death by SIGPIPE.
  static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
  // tpm2-tss logs its own failures to standard error; the tool's one error line already says why the
  // TPM refused. A TSS2_LOG that the user set is kept. No other thread exists yet.
  static_cast<void>(setenv("TSS2_LOG", "all+NONE", /*overwrite=*/0));  // NOLINT(concurrency-mt-unsafe)
  const CommandLine line = ParseCommandLine(argc, argv);
  if (line.action == CommandLine::Action::kWrite) return WriteResult(line.text);
  if (line.action == CommandLine::Action::kRefuse) {
    Complain(line.prefix, line.text, line.hint);
    return kExitError;
  }
  try {
    const int status = line.run();
    FlushStandardOutput();  // a result that cannot be written is an error, whatever the command
    return status;
  } catch (const UsageError& error) {
    Complain(line.prefix, error.what(), line.hint);
  } catch (const std::bad_alloc&) {
    Complain(line.prefix, "out of memory", "");
  } catch (const std::exception& error) {
    Complain(line.prefix, error.what(), "");
  }
  return kExitError;
}

}  // namespace
}  // namespace OrvaneTool

int main(int argc, char** argv) {
  try {
    return OrvaneTool::Main(argc, argv);
  } catch (const std::bad_alloc&) {  // out of memory before a command runs, or while one reports
    static_cast<void>(std::fputs("orvane: out of memory\n", stderr));
    return OrvaneTool::kExitError;
  } catch (...) {
    return OrvaneTool::kExitError;
  }
}
