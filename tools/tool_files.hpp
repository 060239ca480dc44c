// SPDX-License-Identifier: Apache-2.0
// The orvane tool's files: inputs read with a bound, outputs checked before any work is done and
// written either in place (standard output, character devices, FIFOs) or by an atomic replace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/types.h>

#include "platform/file.hpp"
#include "platform/secret_bytes.hpp"

namespace OrvaneTool {

// A file that cannot be read, written or used as asked; the message names it.
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The library's owning type for secret bytes, wiped when released: private keys, passphrases, key
// material.
using Orvane::SecretBytes;

// Which file a path named when it was opened or looked at.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  mode_t mode = 0;
  bool SameFile(const FileIdentity& other) const { return device == other.device && inode == other.inode; }
};

// An input open for reading: the file `path`, or standard input for "-". Not copyable.
class InputFile {
 public:
  // Opens `path`. Throws FileError naming it when it cannot be opened or is a directory.
  explicit InputFile(std::string path);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // The path as given ("-" for standard input) and the name errors use for it.
  const std::string& Path() const { return path_; }
  std::string Name() const;
  // The file that was opened.
  const FileIdentity& Identity() const { return identity_; }

  // Fills `buffer` from the file; fewer bytes only at its end. Returns the number read (0: the end).
  // Throws FileError.
  std::size_t Read(std::span<std::uint8_t> buffer);

 private:
  std::string path_;
  int fd_ = -1;
  FileIdentity identity_;
};

// Reads all of `input`, which must hold at most `limit` bytes; `what` says what it should be, for the
// error that a longer input gets ("key.pem: more than 65536 bytes: not a private key"). Throws FileError.
std::vector<std::uint8_t> ReadAll(InputFile& input, std::size_t limit, const std::string& what);
// The same, into a buffer that is wiped when released.
SecretBytes ReadSecret(InputFile& input, std::size_t limit, const std::string& what);
// Reads the first `limit` bytes of `input` (fewer if it is shorter) and no more.
std::vector<std::uint8_t> ReadPrefix(InputFile& input, std::size_t limit);

// What an output holds, which decides where it may go.
enum class OutputKind {
  kPublic,           // a signature or public key: mode 0666 less the umask; any target
  kPublicNotStdout,  // the same, for a command whose standard output carries its report lines
  kPrivate,          // key material or a private key: mode 0600, and only ever a regular file
};

// An output file, checked before the command does its work and written when it is done. "-" is
// standard output. A character device or a FIFO, or a symbolic link to one, is written in place; so
// is a path that names an open file descriptor (/dev/stdout, /dev/fd/N, /proc/self/fd/N), at its end.
// The path is resolved once, when the output is checked: an in-place output is then opened through
// that descriptor and checked again with fstat, so that a name swapped meanwhile (a link to /dev/null
// turned into a link to a regular file) changes nothing that is written.
// Anything else (a regular file, a symbolic link to one, a missing file) is replaced atomically: a
// temporary file beside it, written, flushed and renamed over it (over a symbolic link itself, not
// its target), then the folder is flushed: the library's Orvane::File::Replacement, whose temporary
// files are named "PATH.orvane-tmp-PID-XXXXXX"; preparing an output first removes that output's stale
// temporary files (File::RemoveStaleTemporaries). Not copyable; an output that is not committed removes
// its temporary file.
class OutputFile {
 public:
  // Checks `path`. Throws FileError naming it for a directory, a socket or block device, standard
  // output where `kind` does not allow it, or a device, FIFO or open descriptor for a private output.
  OutputFile(std::string path, OutputKind kind);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  const std::string& Path() const { return path_; }
  // True for standard output, a character device, a FIFO or an open descriptor: nothing is replaced.
  bool InPlace() const { return in_place_; }
  // Whether the output is in place: published, committed or written as part of a committed group.
  bool Committed() const { return committed_; }
  // The file the path named when this output was checked; nullopt for a missing file and standard output.
  const std::optional<FileIdentity>& Existing() const { return existing_; }

  // Whether Prepare removes the stale temporary files of this output first, or the caller has done it
  // once for all outputs of the run (RemoveStaleTemporaries).
  enum class StaleTemporaries { kRemove, kRemovedByCaller };

  // Opens the device or FIFO, or creates the temporary file, so that a folder where nothing can be
  // written fails now rather than after the work. Commit prepares an output that was not. Throws
  // FileError.
  void Prepare(StaleTemporaries stale = StaleTemporaries::kRemove);

  // Throws FileError naming both (the output as "-o PATH") when this output names the same file as `input` (a
  // character device such as /dev/null may be both).
  void RefuseSameFileAs(const InputFile& input, const std::string& input_role) const;
  // The same for the input file `input`, named `input_name` ("--passphrase-fd 3"), which may have been
  // opened as a descriptor.
  void RefuseSameFileAs(const FileIdentity& input, const std::string& input_name) const;

  // Whether Commit flushes the folder after renaming, or the caller does it once for several outputs
  // (FlushFolderOf).
  using FolderFlush = Orvane::File::Replacement::FolderFlush;

  // What putting an output in place does with a file at its path; Existing::kRefuse for an output that
  // a command replaces only with --force, whose path may have been taken by another run since it was
  // checked (FileError: "PATH: written by someone else while this command ran; ...").
  using AtPath = Orvane::File::Replacement::Existing;

  // Writes `bytes` as the whole output and puts it in place. Call once. Throws FileError; a file to be
  // replaced is then left as it was.
  void Commit(std::span<const std::uint8_t> bytes, FolderFlush folder_flush = FolderFlush::kNow,
              AtPath existing = AtPath::kReplace);

  // Commit in two steps, for a command whose outputs all change or none does. Stage writes `bytes`
  // (in place, or into the flushed temporary file); Publish then renames a temporary over the path.
  // With AtPath::kKeep, a file it replaces stays as the temporary until Discard (success) or
  // Withdraw (a later output failed), where the file system allows an atomic exchange. Each throws
  // FileError; the path is then as it was.
  void Stage(std::span<const std::uint8_t> bytes);
  void Publish(FolderFlush folder_flush, AtPath existing);
  // Removes the file that a published replacement kept. Nothing else.
  void Discard() noexcept;
  // Undoes Publish: puts back the file it replaced (when kept) or removes the new file. Nothing for
  // in-place outputs.
  void Withdraw() noexcept;

 private:
  friend void CommitGroup(std::span<OutputFile* const> outputs,
                          std::span<const std::vector<std::uint8_t>> contents);

  std::string path_;
  OutputKind kind_;
  bool in_place_ = false;
  bool append_ = false;  // in place at the end: a regular file behind an open descriptor
  int fd_ = -1;          // once prepared, when in place; standard output is not opened
  int checked_fd_ = -1;  // until prepared, when in place: the O_PATH descriptor of the file checked

  void Check();                                           // the constructor's checks
  std::optional<Orvane::File::Replacement> replacement_;  // once prepared, when replacing
  std::optional<FileIdentity> existing_;
  bool committed_ = false;
};

// Removes the stale temporary files of every output of `outputs` that is to be replaced, reading each
// of their folders once; their Prepare is then told StaleTemporaries::kRemovedByCaller.
void RemoveStaleTemporaries(std::span<OutputFile* const> outputs);

// Commits outputs[i] with contents[i], as a group: the temporary files of all of them are written,
// then flushed (their waits for the disk overlap), then renamed into place, and then each folder they
// are in is flushed once. Outputs written in place are written as they come. The promise of each
// output stays: until its rename its file is the old one, after it the whole new one. Not prepared
// outputs are prepared without their stale temporary files removed (RemoveStaleTemporaries does that
// for a run). Throws FileError; the outputs renamed before the failure stay in place.
void CommitGroup(std::span<OutputFile* const> outputs, std::span<const std::vector<std::uint8_t>> contents);

// Flushes the folder holding `path`, so that a rename into it survives a crash; a file system that
// cannot flush a folder (EINVAL) is not an error. Throws FileError.
void FlushFolderOf(const std::string& path);

// True when `path` names an existing directory.
bool IsDirectory(const std::string& path);

// Writes everything buffered for standard output. Throws FileError when it cannot be written.
void FlushStandardOutput();

}  // namespace OrvaneTool
