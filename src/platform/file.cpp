// SPDX-License-Identifier: Apache-2.0
#include "platform/file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string_view>
#include <unordered_set>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Orvane {

namespace {

[[noreturn]] void Fail(const std::string& step, const std::filesystem::path& path, int error) {
  throw FileOperationError(step, path, {error, std::generic_category()});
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

// Refuses a target that exists and is, or links to, anything but a regular file, and a path that
// names an open file descriptor. A missing target (a dangling link included) is fine: the rename
// creates it.
void CheckReplaceable(const std::filesystem::path& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return;
    Fail("examine", path, errno);
  }
  if (!S_ISREG(info.st_mode))
    throw FileOperationError("replace", path, {static_cast<int>(info.st_mode & S_IFMT), FileTypeErrors()});
  if (File::NamesOpenDescriptor(path))
    throw FileOperationError("replace", path, {FileTypeCategory::kOpenDescriptor, FileTypeErrors()});
}

// "NAME.orvane-tmp-": what the name of every temporary file for the target NAME starts with; the
// writer's process id, a dash and mkostemp's six characters follow.
std::string TemporaryPrefix(const std::string& name) { return name + ".orvane-tmp-"; }

// The process id in `rest` when it has the form "PID-XXXXXX", else 0.
long WriterOf(std::string_view rest) {
  const std::size_t dash = rest.find('-');
  if (dash == 0 || dash == std::string_view::npos || rest.size() != dash + 7 ||
      !std::all_of(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(dash),
                   [](char c) { return c >= '0' && c <= '9'; }))
    return 0;
  return std::strtol(std::string(rest.substr(0, dash)).c_str(), nullptr, 10);
}

// Removes `path` when it is a stale temporary file of one of the targets `names` in its folder: a
// regular file of this user named TARGET`marker`PID-XXXXXX whose writer PID no longer exists.
void RemoveIfStale(const std::filesystem::path& path, const std::unordered_set<std::string>& names,
                   const std::string& marker) {
  const std::string name = path.filename().string();
  // TARGET.orvane-tmp-PID-XXXXXX: the last marker, since the target's own name may hold one.
  const std::size_t at = name.rfind(marker);
  if (at == std::string::npos || !names.contains(name.substr(0, at))) return;
  const long pid = WriterOf(std::string_view(name).substr(at + marker.size()));
  if (pid <= 0 || pid == getpid() || kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) return;
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) return;
  static_cast<void>(unlink(path.c_str()));
}

}  // namespace

FileOperationError::FileOperationError(std::string step, std::filesystem::path path, std::error_code code)
    : std::system_error(code, "cannot " + step + " '" + path.string() + "'"),
      step_(std::move(step)),
      path_(std::move(path)) {}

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
  RemoveStaleTemporaries(path);
  Replacement replacement(path, mode);
  replacement.Commit(bytes);
}

File::Replacement::Replacement(std::filesystem::path target, mode_t mode) : target_(std::move(target)) {
  std::string name = TemporaryPrefix(target_.string()) + std::to_string(getpid()) + "-XXXXXX";
  fd_ = mkostemp(name.data(), O_CLOEXEC);  // created with mode 0600
  if (fd_ < 0) Fail("create a temporary file for", target_, errno);
  temporary_ = std::move(name);
  if (mode != 0600 && fchmod(fd_, mode) != 0) {
    // The destructor does not run for a constructor that throws: clean up here.
    const int error = errno;
    close(fd_);
    unlink(temporary_.c_str());
    Fail("set the permissions of", target_, error);
  }
}

File::Replacement::~Replacement() {
  if (fd_ >= 0) close(fd_);
  if (!committed_ || kept_replaced_) unlink(temporary_.c_str());
}

void File::Replacement::Commit(std::span<const std::uint8_t> bytes, FolderFlush folder_flush) {
  Write(bytes);
  Rename(folder_flush, Existing::kReplace);
}

void File::Replacement::Write(std::span<const std::uint8_t> bytes, FileFlush file_flush) {
  WriteFully(fd_, bytes, target_);
  if (file_flush == FileFlush::kNow) Flush();
}

void File::Replacement::Flush() {
  if (fsync(fd_) != 0) Fail("flush", target_, errno);
  const int closed = close(fd_);
  fd_ = -1;
  if (closed != 0) Fail("write", target_, errno);
}

void File::Replacement::Rename(FolderFlush folder_flush, Existing existing) {
  if (existing == Existing::kRefuse) {
    if (renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) != 0) {
      // A file system without the flag (EINVAL): a hard link fails the same way on an existing target.
      if (errno != EINVAL || link(temporary_.c_str(), target_.c_str()) != 0) Fail("create", target_, errno);
      static_cast<void>(unlink(temporary_.c_str()));
    }
  } else if (existing == Existing::kKeep &&
             renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE) == 0) {
    kept_replaced_ = true;
  } else if (rename(temporary_.c_str(), target_.c_str()) != 0) {
    // The exchange fails (ENOENT) when there is nothing to keep, and (EINVAL) where the file system
    // cannot exchange; a plain rename does then.
    Fail("replace", target_, errno);
  }
  committed_ = true;
  if (folder_flush == FolderFlush::kNow) FlushFolderOf(target_);
}

void File::Replacement::FlushTogether(std::span<Replacement* const> group) {
  std::map<dev_t, bool> flushed;  // by file system: whether its syncfs succeeded
  for (Replacement* replacement : group) {
    struct stat info {};
    if (fstat(replacement->fd_, &info) != 0)
      Fail("examine the temporary file of", replacement->target_, errno);
    if (!flushed.contains(info.st_dev)) flushed[info.st_dev] = syncfs(replacement->fd_) == 0;
    if (!flushed[info.st_dev]) {
      replacement->Flush();
      continue;
    }
    const int closed = close(replacement->fd_);
    replacement->fd_ = -1;
    if (closed != 0) Fail("write", replacement->target_, errno);
  }
}

void File::Replacement::Undo() noexcept {
  if (!committed_) return;
  if (kept_replaced_) {
    kept_replaced_ = false;
    // Should the exchange back fail, the old file stays under the temporary's name rather than go.
    if (renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE) != 0) return;
    static_cast<void>(unlink(temporary_.c_str()));  // now the new file
  } else {
    static_cast<void>(unlink(target_.c_str()));
  }
  committed_ = false;
}

void File::RemoveStaleTemporaries(const std::filesystem::path& target) {
  RemoveStaleTemporaries(std::span(&target, 1));
}

void File::RemoveStaleTemporaries(std::span<const std::filesystem::path> targets) {
  // The file names of the targets, by folder.
  std::map<std::filesystem::path, std::unordered_set<std::string>> names_in;
  for (const std::filesystem::path& target : targets)
    names_in[target.has_parent_path() ? target.parent_path() : "."].insert(target.filename().string());
  const std::string marker = TemporaryPrefix("");
  for (const auto& [folder, names] : names_in) {
    // Read with readdir rather than std::filesystem::directory_iterator, whose constructor allocates
    // inside a noexcept function: running out of memory there ends the process (std::terminate). A
    // folder that cannot be read is left: creating the next temporary file in it reports that.
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(folder.c_str()), closedir);
    if (!listing) continue;
    // readdir is safe on a stream that no other thread reads (glibc; POSIX says so as of 2024).
    while (const dirent* entry = readdir(listing.get()))  // NOLINT(concurrency-mt-unsafe)
      RemoveIfStale(folder / entry->d_name, names, marker);
  }
}

void File::FlushFolderOf(const std::filesystem::path& path) {
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) Fail("open the folder of", path, errno);
  const int result = fsync(fd);
  const int error = errno;
  close(fd);
  if (result != 0 && error != EINVAL) Fail("flush the folder of", path, error);
}

void File::WriteFully(int fd, std::span<const std::uint8_t> bytes, const std::filesystem::path& path) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail("write", path, errno);
    written += static_cast<std::size_t>(n);
  }
}

bool File::NamesOpenDescriptor(std::filesystem::path path) {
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

}  // namespace Orvane
