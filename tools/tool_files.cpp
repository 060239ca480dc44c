// SPDX-License-Identifier: Apache-2.0
#include "tool_files.hpp"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OrvaneTool {

namespace {

[[noreturn]] void Fail(const std::string& what, const std::string& path, int error) {
  throw FileError("cannot " + what + " " + (path == "-" ? "standard input" : path) + ": " +
                  std::generic_category().message(error));
}

template <typename Bytes>
Bytes ReadAll(const std::string& path) {
  const bool from_stdin = path == "-";
  const int fd = from_stdin ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail("open", path, errno);
  Bytes bytes;
  std::size_t size = 0;
  int error = 0;
  for (;;) {
    bytes.resize(size + 65536);
    const ssize_t n = read(fd, bytes.data() + size, bytes.size() - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    size += static_cast<std::size_t>(n);
  }
  if (!from_stdin) close(fd);
  if (error != 0) Fail("read", path, error);
  bytes.resize(size);
  return bytes;
}

}  // namespace

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  return ReadAll<std::vector<std::uint8_t>>(path);
}

WipedBytes ReadSecretBytes(const std::string& path) { return ReadAll<WipedBytes>(path); }

void WriteBytes(const std::string& path, const std::uint8_t* bytes, std::size_t size, bool owner_only) {
  std::string temporary = path + ".tmp-XXXXXX";
  const int fd = mkstemp(temporary.data());  // mode 0600
  if (fd < 0) Fail("create a temporary file for", path, errno);
  auto fail = [&](const std::string& what, int error) {
    close(fd);
    unlink(temporary.c_str());
    Fail(what, path, error);
  };
  if (!owner_only) {
    const mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd, 0666 & ~mask) != 0) fail("set the permissions of", errno);
  }
  std::size_t written = 0;
  while (written < size) {
    const ssize_t n = write(fd, bytes + written, size - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("write", errno);
    written += static_cast<std::size_t>(n);
  }
  if (fsync(fd) != 0) fail("flush", errno);
  if (close(fd) != 0) {
    const int error = errno;
    unlink(temporary.c_str());
    Fail("write", path, error);
  }
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    unlink(temporary.c_str());
    Fail("replace", path, error);
  }
}

bool IsDirectory(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace OrvaneTool
