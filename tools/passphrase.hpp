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
#include <vector>

#include "file_lists.hpp"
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

// The file that the passphrase of `source` is read from, named as its option names it
// ("--new-passphrase-fd 3", "--passphrase-file pass.txt"), so that a command can refuse it as one of
// its outputs (passwd -m M --new-passphrase-file M would rewrite M under a line that the rewrite
// destroys) or as an input that is no secret. `opened_file` is the file OpenPassphraseFile opened.
// Nullopt for the terminal, and for a descriptor that is not open (reading it then says so).
struct PassphraseOrigin {
  FileIdentity identity;
  std::string name;
};
std::optional<PassphraseOrigin> OriginOf(const PassphraseSource& source, const InputFile* opened_file);

// Throws FileError when `output` would replace the file that the passphrase of `origin` is read from.
inline void RefusePassphraseAsOutput(const OutputFile& output, const std::optional<PassphraseOrigin>& origin) {
  if (origin) output.RefuseSameFileAs(origin->identity, origin->name);
}

// Throws FileError when the passphrase of `origin` would be read from `input`, the command's `role`
// ("--key1"): a line of that file, whoever can read the file can read it too.
void RefusePassphraseFrom(const std::optional<PassphraseOrigin>& origin, const InputFile& input,
                          const std::string& role);

// Whether the passphrase of `source` is read from standard input: --passphrase-fd 0, or a descriptor
// of the same pipe or socket. A command that also reads an operand "-" refuses that: the passphrase
// line would be taken from its data, or its data from the passphrase.
bool ReadsStandardInput(const PassphraseSource& source);

// Throws UsageError (commands.hpp) when the passphrase of `source` and one of `operands` ("-") or
// --files-from lists of `lists` would both read standard input.
void RefuseStandardInputTwice(const PassphraseSource& source, const std::vector<std::string>& operands,
                              const FileListSource& lists = {});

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
