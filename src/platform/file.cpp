// SPDX-License-Identifier: Apache-2.0
#include "platform/file.hpp"

#include <cerrno>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Orvane {

namespace {

[[noreturn]] void Fail(const std::string& what, const std::filesystem::path& path, int error) {
  throw std::system_error(error, std::generic_category(), "cannot " + what + " '" + path.string() + "'");
}

// The error codes of targets that WriteAllBytes does not replace: each is the file type bits
// (st_mode & S_IFMT) of the target, or kOpenDescriptor, and its message says what the target is.
class FileTypeCategory final : public std::error_category {
 public:
  static constexpr int kOpenDescriptor = -1;

  const char* name() const noexcept override { return "file type"; }
  std::string message(int type) const override {
    if (type == kOpenDescriptor) return "it names an open file descriptor, not a file";
    const char* kind = "a special file";
    switch (static_cast<mode_t>(type)) {
      case S_IFCHR:
        kind = "a character device";
        break;
      case S_IFBLK:
        kind = "a block device";
        break;
      case S_IFIFO:
        kind = "a FIFO";
        break;
      case S_IFSOCK:
        kind = "a socket";
        break;
      case S_IFDIR:
        kind = "a directory";
        break;
      default:
        break;
    }
    return std::string("it is ") + kind + ", not a regular file";
  }
};

const std::error_category& FileTypeErrors() {
  static const FileTypeCategory category;
  return category;
}

// Whether `path` reaches its file through a link in /proc/PID/fd, as /dev/stdout and /dev/fd/N do. It
// then names a file descriptor that is already open, not a directory entry: the rename would replace
// that link (in /dev, as root), never the file behind it.
bool NamesOpenDescriptor(std::filesystem::path path) {
  constexpr int kMaxLinks = 40;  // the kernel's own limit on links followed in one lookup
  for (int link = 0; link <= kMaxLinks; ++link) {
    std::error_code error;
    const std::filesystem::path folder =
        std::filesystem::canonical(path.parent_path().empty() ? "." : path.parent_path(), error);
    if (error) return false;
    path = folder / path.filename();
    if (path.string().starts_with("/proc/") && folder.filename() == "fd") return true;
    const std::filesystem::path target = std::filesystem::read_symlink(path, error);
    if (error) return false;  // not a link: an ordinary file
    path = target.is_absolute() ? target : folder / target;
  }
  return false;
}

// Refuses a target that exists and is, or links to, anything but a regular file, and a path that
// names an open file descriptor. A missing target (a dangling link included) is fine: the rename
// creates it.
void CheckReplaceable(const std::filesystem::path& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return;
    Fail("examine", path, errno);
  }
  if (!S_ISREG(info.st_mode)) {
    throw std::system_error(static_cast<int>(info.st_mode & S_IFMT), FileTypeErrors(),
                            "cannot replace '" + path.string() + "'");
  }
  if (NamesOpenDescriptor(path)) {
    throw std::system_error(FileTypeCategory::kOpenDescriptor, FileTypeErrors(),
                            "cannot replace '" + path.string() + "'");
  }
}

// Flushes the directory entry of `path` to disk, so that a rename into it survives a crash.
// EINVAL: the file system cannot flush a directory, and there is nothing more to be done.
void FlushDirectoryOf(const std::filesystem::path& path) {
  std::filesystem::path directory = path.parent_path();
  if (directory.empty()) directory = ".";
  const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) Fail("open the directory of", path, errno);
  const int result = fsync(fd);
  const int error = errno;
  close(fd);
  if (result != 0 && error != EINVAL) Fail("flush the directory of", path, error);
}

// Closes the descriptor and, unless released, removes the temporary file it was opened for.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::filesystem::path& target) {
    std::string name = target.string() + ".tmp-XXXXXX";
    fd_ = mkostemp(name.data(), O_CLOEXEC);  // created with mode 0600
    if (fd_ < 0) Fail("create a temporary file for", target, errno);
    path_ = name;
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (fd_ >= 0) close(fd_);
    if (!committed_) unlink(path_.c_str());
  }

  int fd() const noexcept { return fd_; }
  const std::filesystem::path& path() const noexcept { return path_; }

  void Close() {
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) Fail("write", path_, errno);
  }
  void Commit() noexcept { committed_ = true; }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  bool committed_ = false;
};

}  // namespace

std::vector<std::uint8_t> File::ReadAllBytes(const std::filesystem::path& path, std::size_t max_size) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail("open", path, errno);
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[4096];
  int error = 0;
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      break;
    }
    if (n == 0) break;
    if (bytes.size() + static_cast<std::size_t>(n) > max_size) {
      error = EFBIG;
      break;
    }
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  close(fd);
  if (error != 0) Fail("read", path, error);
  return bytes;
}

void File::WriteAllBytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                         mode_t mode) {
  CheckReplaceable(path);
  TemporaryFile temporary(path);
  if (fchmod(temporary.fd(), mode) != 0) Fail("set the permissions of", temporary.path(), errno);
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = write(temporary.fd(), bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail("write", temporary.path(), errno);
    written += static_cast<std::size_t>(n);
  }
  if (fsync(temporary.fd()) != 0) Fail("flush", temporary.path(), errno);
  temporary.Close();
  if (rename(temporary.path().c_str(), path.c_str()) != 0) Fail("replace", path, errno);
  temporary.Commit();
  FlushDirectoryOf(path);
}

}  // namespace Orvane
