// SPDX-License-Identifier: Apache-2.0
#include "tool_files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OrvaneTool {

namespace {

// Whether `path` reaches its file through a link in /proc/PID/fd, as /dev/stdout and /dev/fd/N do. It
// then names a file descriptor that is already open, not a directory entry: replacing it would replace
// that link (in /dev, as root), never the file behind it.
bool NamesOpenDescriptor(std::filesystem::path path) {
  constexpr int kMaxLinks = 40;  // the kernel's own limit on links followed in one lookup
  for (int link = 0; link <= kMaxLinks; ++link) {
    std::error_code error;
    const std::filesystem::path folder =
        std::filesystem::canonical(path.parent_path().empty() ? "." : path.parent_path(), error);
    if (error) return false;
    path = folder / path.filename();
    const std::string text = path.string();
    if (text.starts_with("/proc/") && folder.filename() == "fd") return true;
    const std::filesystem::path target = std::filesystem::read_symlink(path, error);
    if (error) return false;  // not a link: an ordinary file
    path = target.is_absolute() ? target : folder / target;
  }
  return false;
}

std::string Describe(const std::string& path) { return path == "-" ? "standard input" : path; }

[[noreturn]] void Fail(const std::string& what, const std::string& name, int error) {
  throw FileError("cannot " + what + " " + name + ": " + std::generic_category().message(error));
}

FileIdentity IdentityOf(const struct stat& info) { return {info.st_dev, info.st_ino, info.st_mode}; }

void WriteFully(int fd, std::span<const std::uint8_t> bytes, const std::string& name) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail("write", name, errno);
    written += static_cast<std::size_t>(n);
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

// "PATH.orvane-tmp-": what every temporary file for PATH starts with; the writer's process id and
// mkostemp's six characters follow.
std::string TemporaryPrefix(const std::string& path) { return path + ".orvane-tmp-"; }

// Removes the temporary files for `path` that a run of the tool left behind: regular files of this
// user whose writer's process no longer exists. Errors are ignored: preparing the output reports a
// folder that cannot be used.
void RemoveStaleTemporaries(const std::string& path) {
  const std::filesystem::path target(path);
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
  const std::string prefix = TemporaryPrefix(target.filename().string());
  std::error_code error;
  for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (!name.starts_with(prefix)) continue;
    const std::string_view rest = std::string_view(name).substr(prefix.size());  // PID-XXXXXX
    const std::size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string_view::npos || rest.size() != dash + 7 ||
        !std::all_of(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(dash),
                     [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    const long pid = std::strtol(std::string(rest.substr(0, dash)).c_str(), nullptr, 10);
    if (pid <= 0 || pid == getpid() || kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    struct stat info {};
    if (lstat(entry->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid())
      continue;
    static_cast<void>(unlink(entry->path().c_str()));
  }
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

WipedBytes ReadSecret(InputFile& input, std::size_t limit, const std::string& what) {
  return ReadBounded<WipedBytes>(input, limit, what);
}

std::vector<std::uint8_t> ReadPrefix(InputFile& input, std::size_t limit) {
  std::vector<std::uint8_t> bytes(limit);
  bytes.resize(input.Read(bytes));
  return bytes;
}

OutputFile::OutputFile(std::string path, OutputKind kind) : path_(std::move(path)), kind_(kind) {
  if (path_ == "-") {
    if (kind_ == OutputKind::kPrivate)
      throw FileError("-: key material and private keys are written to files only, not to standard output");
    if (kind_ == OutputKind::kPublicNotStdout)
      throw FileError("-: standard output carries the dump of the loaded key; name a file for this output");
    in_place_ = true;
    return;
  }
  struct stat info {};
  if (stat(path_.c_str(), &info) == 0) {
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
    if (NamesOpenDescriptor(path_)) {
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
}

void OutputFile::Prepare() {
  if (fd_ >= 0 || path_ == "-") return;
  if (in_place_) {
    // A FIFO waits here for its reader.
    fd_ = open(path_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (append_ ? O_APPEND : 0));
    if (fd_ < 0) Fail("open", path_, errno);
    return;
  }
  RemoveStaleTemporaries(path_);
  std::string temporary = TemporaryPrefix(path_) + std::to_string(getpid()) + "-XXXXXX";
  fd_ = mkostemp(temporary.data(), O_CLOEXEC);  // mode 0600
  if (fd_ < 0) Fail("create a temporary file for", path_, errno);
  temporary_ = std::move(temporary);
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) close(fd_);
  if (!temporary_.empty() && !committed_) unlink(temporary_.c_str());
}

void OutputFile::RefuseSameFileAs(const InputFile& input, const std::string& input_role) const {
  if (!existing_ || !existing_->SameFile(input.Identity()) || S_ISCHR(existing_->mode)) return;
  throw FileError("-o " + path_ + " is the same file as " + input_role + " " + input.Name() +
                  "; writing it would destroy that input");
}

void OutputFile::Commit(std::span<const std::uint8_t> bytes, FolderFlush folder_flush) {
  if (path_ == "-") {
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0)
      Fail("write", "standard output", errno);
    return;
  }
  Prepare();
  if (in_place_) {
    WriteFully(fd_, bytes, path_);
    const int closed = close(fd_);  // a FIFO's reader sees the end now
    fd_ = -1;
    if (closed != 0) Fail("write", path_, errno);
    return;
  }
  if (kind_ != OutputKind::kPrivate) {
    const mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd_, 0666 & ~mask) != 0) Fail("set the permissions of", path_, errno);
  }
  WriteFully(fd_, bytes, path_);
  if (fsync(fd_) != 0) Fail("flush", path_, errno);
  const int closed = close(fd_);
  fd_ = -1;
  if (closed != 0) Fail("write", path_, errno);
  if (rename(temporary_.c_str(), path_.c_str()) != 0) Fail("replace", path_, errno);
  committed_ = true;
  if (folder_flush == FolderFlush::kNow) FlushFolderOf(path_);
}

void OutputFile::Withdraw() noexcept {
  if (committed_ && !in_place_) unlink(path_.c_str());
}

void FlushFolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) Fail("open the folder of", path, errno);
  const int result = fsync(fd);
  const int error = errno;
  close(fd);
  if (result != 0) Fail("flush the folder of", path, error);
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
