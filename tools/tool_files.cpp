// SPDX-License-Identifier: Apache-2.0
#include "tool_files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <map>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OrvaneTool {

namespace {

std::string Describe(const std::string& path) { return path == "-" ? "standard input" : path; }

[[noreturn]] void Fail(const std::string& what, const std::string& name, int error) {
  throw FileError("cannot " + what + " " + name + ": " + std::generic_category().message(error));
}

FileIdentity IdentityOf(const struct stat& info) { return {info.st_dev, info.st_ino, info.st_mode}; }

// The process's file mode creation mask, read once. The kernel shows it in /proc/self/status; reading
// it with umask() means setting it, which would let a file that another thread creates meanwhile
// escape the mask.
mode_t ProcessUmask() {
  static const mode_t mask = [] {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("Umask:")) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    const mode_t old = umask(0);
    umask(old);
    return old;
  }();
  return mask;
}

// Runs `step`, one of the library's file operations, and gives what it throws the tool's wording:
// "cannot write PATH: REASON".
template <typename Step>
void AsToolStep(Step&& step) {
  try {
    step();
  } catch (const Orvane::FileOperationError& error) {
    throw FileError("cannot " + error.Step() + " " + error.Path().string() + ": " + error.code().message());
  }
}

template <typename Bytes>
Bytes ReadBounded(InputFile& input, std::size_t limit, const std::string& what) {
  Bytes bytes;
  std::size_t size = 0;
  for (;;) {
    // One byte past the limit tells a file of exactly `limit` bytes from a longer one.
    bytes.resize(std::min(size + 65536, limit + 1));
    const std::size_t n = input.Read(std::span(bytes).subspan(size));
    size += n;
    if (size > limit)
      throw FileError(input.Name() + ": more than " + std::to_string(limit) + " bytes: not " + what);
    if (size < bytes.size()) break;
  }
  bytes.resize(size);
  return bytes;
}

}  // namespace

InputFile::InputFile(std::string path) : path_(std::move(path)) {
  fd_ = path_ == "-" ? STDIN_FILENO : open(path_.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) Fail("open", Name(), errno);
  struct stat info {};
  if (fstat(fd_, &info) != 0) {
    const int error = errno;
    if (fd_ != STDIN_FILENO) close(fd_);
    Fail("examine", Name(), error);
  }
  identity_ = IdentityOf(info);
  if (S_ISDIR(info.st_mode)) {
    if (fd_ != STDIN_FILENO) close(fd_);
    throw FileError(Name() + ": is a directory");
  }
  // Inputs are read once from start to end: the kernel may read ahead further and drop pages sooner.
  if (S_ISREG(info.st_mode)) static_cast<void>(posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL));
}

InputFile::~InputFile() {
  if (fd_ != STDIN_FILENO) close(fd_);
}

std::string InputFile::Name() const { return Describe(path_); }

std::size_t InputFile::Read(std::span<std::uint8_t> buffer) {
  std::size_t size = 0;
  while (size < buffer.size()) {
    const ssize_t n = read(fd_, buffer.data() + size, buffer.size() - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail("read", Name(), errno);
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
  }
  return size;
}

std::vector<std::uint8_t> ReadAll(InputFile& input, std::size_t limit, const std::string& what) {
  return ReadBounded<std::vector<std::uint8_t>>(input, limit, what);
}

SecretBytes ReadSecret(InputFile& input, std::size_t limit, const std::string& what) {
  return ReadBounded<SecretBytes>(input, limit, what);
}

std::vector<std::uint8_t> ReadPrefix(InputFile& input, std::size_t limit) {
  std::vector<std::uint8_t> bytes(limit);
  bytes.resize(input.Read(bytes));
  return bytes;
}

OutputFile::OutputFile(std::string path, OutputKind kind) : path_(std::move(path)), kind_(kind) {
  try {
    Check();
  } catch (...) {
    if (checked_fd_ >= 0) close(checked_fd_);
    throw;
  }
}

void OutputFile::Check() {
  if (path_ == "-") {
    if (kind_ == OutputKind::kPrivate)
      throw FileError("-: key material and private keys are written to files only, not to standard output");
    if (kind_ == OutputKind::kPublicNotStdout)
      throw FileError(
          "-: standard output carries the command's report lines (and the key's dump with --dump); name a "
          "file "
          "for this output");
    in_place_ = true;
    return;
  }
  // The path is resolved once, into a descriptor that only names the file (O_PATH: nothing is opened
  // for reading or writing, so a FIFO does not wait and a device is not touched): what is checked
  // here is what Prepare opens for writing, whatever happens to the name meanwhile.
  struct stat info {};
  checked_fd_ = open(path_.c_str(), O_PATH | O_CLOEXEC);
  if (checked_fd_ >= 0 && fstat(checked_fd_, &info) != 0) Fail("examine", path_, errno);
  if (checked_fd_ >= 0) {
    existing_ = IdentityOf(info);
    if (S_ISDIR(info.st_mode)) throw FileError(path_ + ": is a directory");
    if (S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode)) {
      if (kind_ == OutputKind::kPrivate)
        throw FileError(path_ +
                        ": not a regular file; key material and private keys are written to regular "
                        "files only");
      in_place_ = true;
      return;
    }
    if (!S_ISREG(info.st_mode)) throw FileError(path_ + ": not a regular file, character device or FIFO");
    if (Orvane::File::NamesOpenDescriptor(path_)) {
      if (kind_ == OutputKind::kPrivate)
        throw FileError(path_ +
                        ": an open file descriptor, not a file name; key material and private keys are "
                        "written to named regular files only");
      // Appended, so that what the descriptor's owner wrote before (a dump on standard output) stays.
      in_place_ = true;
      append_ = true;
    }
  } else if (errno != ENOENT) {
    Fail("examine", path_, errno);
  }
  // A file to be replaced is renamed over by name (the name is what changes); only an in-place
  // output keeps its descriptor.
  if (!in_place_ && checked_fd_ >= 0) {
    close(checked_fd_);
    checked_fd_ = -1;
  }
}

void OutputFile::Prepare(StaleTemporaries stale) {
  if (fd_ >= 0 || replacement_ || path_ == "-") return;
  if (in_place_) {
    // The file checked, opened for writing through its descriptor (/proc/self/fd/N), not by its name
    // again; a FIFO waits here for its reader. Its identity is checked once more on what was opened.
    const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC | (append_ ? O_APPEND : 0);
    fd_ = open(("/proc/self/fd/" + std::to_string(checked_fd_)).c_str(), flags);
    // Without /proc (a bare chroot), by name: the check below still refuses another file.
    if (fd_ < 0 && errno == ENOENT && access("/proc/self/fd", F_OK) != 0) fd_ = open(path_.c_str(), flags);
    if (fd_ < 0) Fail("open", path_, errno);
    struct stat info {};
    if (fstat(fd_, &info) != 0) Fail("examine", path_, errno);
    if (!existing_->SameFile(IdentityOf(info)) || (info.st_mode & S_IFMT) != (existing_->mode & S_IFMT)) {
      close(fd_);
      fd_ = -1;
      throw FileError(path_ + ": not the file that was checked; it changed while the command ran");
    }
    close(checked_fd_);
    checked_fd_ = -1;
    return;
  }
  const mode_t mode = kind_ == OutputKind::kPrivate ? 0600 : 0666 & ~ProcessUmask();
  if (stale == StaleTemporaries::kRemove) Orvane::File::RemoveStaleTemporaries(path_);
  AsToolStep([&] { replacement_.emplace(path_, mode); });
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) close(fd_);
  if (checked_fd_ >= 0) close(checked_fd_);
}

void OutputFile::RefuseSameFileAs(const InputFile& input, const std::string& input_role) const {
  RefuseSameFileAs(input.Identity(), input_role + " " + input.Name());
}

void OutputFile::RefuseSameFileAs(const FileIdentity& input, const std::string& input_name) const {
  if (!existing_ || !existing_->SameFile(input) || S_ISCHR(existing_->mode)) return;
  throw FileError("-o " + path_ + " is the same file as " + input_name +
                  "; writing it would destroy that input");
}

void OutputFile::Commit(std::span<const std::uint8_t> bytes, FolderFlush folder_flush, AtPath existing) {
  Stage(bytes);
  Publish(folder_flush, existing);
}

void OutputFile::Stage(std::span<const std::uint8_t> bytes) {
  if (path_ == "-") {
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0)
      Fail("write", "standard output", errno);
    return;
  }
  Prepare();
  if (in_place_) {
    AsToolStep([&] { Orvane::File::WriteFully(fd_, bytes, path_); });
    const int closed = close(fd_);  // a FIFO's reader sees the end now
    fd_ = -1;
    if (closed != 0) Fail("write", path_, errno);
    return;
  }
  AsToolStep([&] { replacement_->Write(bytes); });
}

void OutputFile::Publish(FolderFlush folder_flush, AtPath existing) {
  if (in_place_) {
    committed_ = true;  // written in place by Stage
    return;
  }
  try {
    replacement_->Rename(FolderFlush::kByCaller, existing);
  } catch (const Orvane::FileOperationError& error) {
    if (existing == AtPath::kRefuse && error.code() == std::errc::file_exists)
      throw FileError(path_ + ": written by someone else while this command ran; it is replaced only with --force");
    throw FileError("cannot " + error.Step() + " " + error.Path().string() + ": " + error.code().message());
  }
  committed_ = true;
  if (folder_flush == FolderFlush::kNow) FlushFolderOf(path_);
}

void OutputFile::Discard() noexcept {
  // The replaced file that the replacement kept goes with it.
  replacement_.reset();
}

void OutputFile::Withdraw() noexcept {
  if (committed_ && replacement_) replacement_->Undo();
  committed_ = false;
}

void RemoveStaleTemporaries(std::span<OutputFile* const> outputs) {
  std::vector<std::filesystem::path> targets;
  targets.reserve(outputs.size());
  for (const OutputFile* output : outputs)
    if (!output->InPlace()) targets.emplace_back(output->Path());
  Orvane::File::RemoveStaleTemporaries(targets);
}

void CommitGroup(std::span<OutputFile* const> outputs, std::span<const std::vector<std::uint8_t>> contents) {
  if (outputs.size() != contents.size()) throw std::invalid_argument("CommitGroup: one content per output");
  std::vector<std::size_t> replaced;
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    if (outputs[i]->path_ == "-" || outputs[i]->in_place_) {
      outputs[i]->Commit(contents[i]);
      continue;
    }
    outputs[i]->Prepare(OutputFile::StaleTemporaries::kRemovedByCaller);
    AsToolStep([&] {
      outputs[i]->replacement_->Write(contents[i], Orvane::File::Replacement::FileFlush::kTogether);
    });
    replaced.push_back(i);
  }
  std::vector<Orvane::File::Replacement*> replacements;
  replacements.reserve(replaced.size());
  for (const std::size_t i : replaced) replacements.push_back(&*outputs[i]->replacement_);
  AsToolStep([&] { Orvane::File::Replacement::FlushTogether(replacements); });
  std::map<std::filesystem::path, std::string> one_output_in;  // each folder, by a path in it
  for (const std::size_t i : replaced) {
    AsToolStep([&] {
      outputs[i]->replacement_->Rename(OutputFile::FolderFlush::kByCaller, OutputFile::AtPath::kReplace);
    });
    outputs[i]->committed_ = true;
    one_output_in.emplace(std::filesystem::path(outputs[i]->path_).parent_path(), outputs[i]->path_);
  }
  for (const auto& [folder, path] : one_output_in) FlushFolderOf(path);
}

void FlushFolderOf(const std::string& path) {
  AsToolStep([&] { Orvane::File::FlushFolderOf(path); });
}

bool IsDirectory(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void FlushStandardOutput() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    const int error = errno;
    Fail("write", "standard output", error == 0 ? EIO : error);
  }
}

}  // namespace OrvaneTool
