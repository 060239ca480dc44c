// SPDX-License-Identifier: Apache-2.0
#include "passphrase.hpp"

#include "commands.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <memory>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <orvane/key_material.hpp>

namespace OrvaneTool {
namespace {

// Longer input is refused rather than read on without end from a descriptor or terminal; the bound
// is the module's PIN bound too.
using Orvane::kMaxPassphraseSize;
// A passphrase file is read whole, to this bound, and its first line taken.
constexpr std::size_t kMaxPassphraseFileSize = std::size_t{64} * 1024;

// The first line of `bytes`: everything before the first "\n" (or all of it), less one "\r" at its
// end. ReadLine keeps the same rule, so a file and a descriptor with the same bytes give the same
// passphrase.
SecretBytes FirstLine(const SecretBytes& bytes) {
  auto end = std::find(bytes.begin(), bytes.end(), '\n');
  if (end != bytes.begin() && *(end - 1) == '\r') --end;
  return {bytes.begin(), end};
}

// One line read from `fd` a byte at a time, so that nothing after it is taken from a shared pipe.
// Throws FileError naming `name` when the descriptor cannot be read.
SecretBytes ReadLine(int fd, const std::string& name) {
  SecretBytes line;
  line.reserve(kMaxPassphraseSize + 1);
  for (;;) {
    std::uint8_t byte = 0;
    const ssize_t n = read(fd, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw FileError("cannot read " + name + ": " + std::generic_category().message(errno));
    if (n == 0 || byte == '\n') break;
    // One byte more than a passphrase may have: the "\r" that is dropped at its end.
    if (line.size() == kMaxPassphraseSize + 1) {
      throw std::runtime_error(name + ": the passphrase is longer than " +
                               std::to_string(kMaxPassphraseSize) + " bytes");
    }
    line.push_back(byte);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The terminal's settings while echo is off, restored on a signal that ends the process too.
int echo_off_fd = -1;
termios echo_on_settings{};

extern "C" void RestoreEchoAndReraise(int signal_number) {
  if (echo_off_fd >= 0) tcsetattr(echo_off_fd, TCSANOW, &echo_on_settings);
  // Nothing is left to report a failure to: the process ends either way.
  static_cast<void>(std::signal(signal_number, SIG_DFL));
  static_cast<void>(std::raise(signal_number));
}

// The controlling terminal with echo turned off for its lifetime (typed-ahead input is kept).
class SilentTerminal {
 public:
  static constexpr std::array<int, 4> kSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

  // `what` and `option_prefix` name the passphrase and its options in the error for no terminal.
  SilentTerminal(const std::string& what, const std::string& option_prefix) {
    fd_ = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) {
      throw std::runtime_error("there is no terminal to ask for " + what + " on: give it with " +
                               option_prefix + "passphrase-file FILE or " + option_prefix +
                               "passphrase-fd N");
    }
    if (tcgetattr(fd_, &echo_on_settings) != 0) {
      close(fd_);
      throw std::runtime_error("cannot ask for " + what + ": /dev/tty is not a terminal");
    }
    echo_off_fd = fd_;
    struct sigaction action {};
    action.sa_handler = RestoreEchoAndReraise;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &action, &previous_[i]);
    termios silent = echo_on_settings;
    silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(fd_, TCSANOW, &silent);
  }
  SilentTerminal(const SilentTerminal&) = delete;
  SilentTerminal& operator=(const SilentTerminal&) = delete;
  ~SilentTerminal() {
    tcsetattr(fd_, TCSANOW, &echo_on_settings);
    echo_off_fd = -1;
    for (std::size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &previous_[i], nullptr);
    close(fd_);
  }

  // Writes `prompt`, reads one line, and ends the line the user typed (its echo is off).
  SecretBytes Ask(const std::string& prompt) const {
    Write(prompt);
    SecretBytes line = ReadLine(fd_, "the terminal");
    Write("\n");
    return line;
  }

 private:
  void Write(const std::string& text) const {
    // A prompt that cannot be written still leaves the read to say what happened, so a failed write
    // ends the prompt and is not an error of its own.
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t written = write(fd_, text.data() + done, text.size() - done);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return;
      done += static_cast<std::size_t>(written);
    }
  }

  int fd_ = -1;
  std::array<struct sigaction, kSignals.size()> previous_{};
};

SecretBytes Checked(SecretBytes passphrase, const std::string& from) {
  if (passphrase.empty()) throw std::runtime_error(from + ": the passphrase is empty");
  if (passphrase.size() > kMaxPassphraseSize) {
    throw std::runtime_error(from + ": the passphrase is longer than " + std::to_string(kMaxPassphraseSize) +
                             " bytes");
  }
  return passphrase;
}

}  // namespace

std::unique_ptr<InputFile> OpenPassphraseFile(const PassphraseSource& source) {
  if (!source.file) return nullptr;
  if (*source.file == "-") {
    throw std::runtime_error(source.option_prefix +
                             "passphrase-file: standard input is read with --passphrase-fd 0");
  }
  return std::make_unique<InputFile>(*source.file);
}

std::optional<PassphraseOrigin> OriginOf(const PassphraseSource& source, const InputFile* opened_file) {
  if (source.file && opened_file != nullptr)
    return PassphraseOrigin{opened_file->Identity(), source.option_prefix + "passphrase-file " + opened_file->Name()};
  struct stat info {};
  if (!source.fd || fstat(*source.fd, &info) != 0) return std::nullopt;
  return PassphraseOrigin{{info.st_dev, info.st_ino, info.st_mode},
                          source.option_prefix + "passphrase-fd " + std::to_string(*source.fd)};
}

void RefusePassphraseFrom(const std::optional<PassphraseOrigin>& origin, const InputFile& input,
                          const std::string& role) {
  if (!origin || !origin->identity.SameFile(input.Identity()) || S_ISCHR(input.Identity().mode)) return;
  throw FileError(origin->name + " is the same file as " + role + " " + input.Name() +
                  "; the passphrase would be that file's first line, which is no secret");
}

bool ReadsStandardInput(const PassphraseSource& source) {
  if (!source.fd) return false;
  if (*source.fd == STDIN_FILENO) return true;
  struct stat passphrase {};
  struct stat input {};
  return fstat(*source.fd, &passphrase) == 0 && fstat(STDIN_FILENO, &input) == 0 &&
         (S_ISFIFO(input.st_mode) || S_ISSOCK(input.st_mode)) && passphrase.st_dev == input.st_dev &&
         passphrase.st_ino == input.st_ino;
}

void RefuseStandardInputTwice(const PassphraseSource& source, const std::vector<std::string>& operands,
                              const FileListSource& lists) {
  if (!ReadsStandardInput(source)) return;
  const std::string option = source.option_prefix + "passphrase-fd " + std::to_string(*source.fd);
  if (lists.ReadsStandardInput())
    throw UsageError("--files-from - and " + option + " would both read standard input");
  if (std::find(operands.begin(), operands.end(), "-") != operands.end())
    throw UsageError("the operand - and " + option + " would both read standard input");
}

SecretBytes ReadPassphrase(const PassphraseSource& source, const std::string& what, bool confirm,
                           InputFile* opened_file) {
  if (source.file) {
    std::unique_ptr<InputFile> own;
    if (opened_file == nullptr) {
      own = OpenPassphraseFile(source);
      opened_file = own.get();
    }
    return Checked(FirstLine(ReadSecret(*opened_file, kMaxPassphraseFileSize, "a passphrase file")),
                   opened_file->Name());
  }
  if (source.fd) {
    const std::string name = source.option_prefix + "passphrase-fd " + std::to_string(*source.fd);
    return Checked(ReadLine(*source.fd, name), name);
  }
  const SilentTerminal terminal(what, source.option_prefix);
  SecretBytes passphrase = Checked(terminal.Ask("Enter " + what + ": "), "the terminal");
  if (confirm && terminal.Ask("Enter it again: ") != passphrase)
    throw std::runtime_error("the two passphrases typed differ");
  return passphrase;
}

}  // namespace OrvaneTool
