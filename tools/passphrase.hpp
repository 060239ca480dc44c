// SPDX-License-Identifier: Apache-2.0
// Where the tool gets passphrases: a file, a file descriptor or the terminal, never the command line
// or the environment. A command line is readable by every user of the machine (ps, /proc/PID/cmdline)
// and is kept in shell histories; the environment is inherited by every child process and readable
// in /proc/PID/environ. Every passphrase buffer is wiped when it is released.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tool_files.hpp"

namespace OrvaneTool {

// The options that say where one passphrase comes from; with neither a file nor a descriptor, it is
// asked for on the terminal.
struct PassphraseSource {
  std::optional<std::string> file;  // --passphrase-file: its first line
  std::optional<int> fd;            // --passphrase-fd: the first line read from it
  bool ask = false;                 // --ask-passphrase (keygen, wrap): ask on the terminal
  std::string option_prefix;        // "--" or "--new-", for messages

  bool Given() const { return file.has_value() || fd.has_value() || ask; }
};

// Opens the --passphrase-file of `source`, so that a command can check its outputs against it before
// anything is written; null when `source` names no file. Throws FileError, or std::runtime_error for
// "-" (standard input is read with --passphrase-fd 0).
std::unique_ptr<InputFile> OpenPassphraseFile(const PassphraseSource& source);

// The passphrase from the file or descriptor of `source`, else read from the terminal without echo,
// twice when `confirm` (a new passphrase); `what` names it in the prompt and in errors ("the
// passphrase of signing.okm"). The file is `opened_file` when given (from OpenPassphraseFile), else
// opened here. A file's or descriptor's passphrase is its first line: the bytes before the first
// "\n", or all of them when there is none, without one "\r" at their end. Throws FileError for a file
// or descriptor that cannot be read, and std::runtime_error for an empty passphrase, one longer than
// 4096 bytes, a second entry that differs or no terminal to ask on.
SecretBytes ReadPassphrase(const PassphraseSource& source, const std::string& what, bool confirm,
                           InputFile* opened_file = nullptr);

inline std::string_view AsText(const SecretBytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace OrvaneTool
