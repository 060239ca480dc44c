// SPDX-License-Identifier: Apache-2.0
#include "regular_file.hpp"

#include <cerrno>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "descriptor.hpp"

namespace OrvanePkcs11 {

namespace {

// Reads one whole regular file into memory, up to a limit the caller sets. The file is opened
// once, and both the type check and the reads use that descriptor, so a path that is replaced
// meanwhile cannot swap the file between them. Errors leave through Fail as std::system_error, and
// Descriptor closes the file on those paths as well.
[[noreturn]] void Fail(int error, const std::filesystem::path& path) {
  throw std::system_error(error, std::generic_category(), "cannot read '" + path.string() + "'");
}

}  // namespace

std::vector<std::uint8_t> ReadRegularFile(const std::filesystem::path& path, std::size_t max_size) {
  // O_NONBLOCK: opening a FIFO without a writer returns at once instead of waiting.
  const Descriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0) Fail(errno, path);
  struct stat info {};
  if (fstat(file.get(), &info) != 0) Fail(errno, path);
  if (S_ISDIR(info.st_mode)) Fail(EISDIR, path);
  if (!S_ISREG(info.st_mode)) Fail(EINVAL, path);
  if (static_cast<std::uintmax_t>(info.st_size) > max_size) Fail(EFBIG, path);
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) throw UnsafeFileError(path, "writable by group or others");
  if (info.st_uid != 0 && info.st_uid != geteuid())
    throw UnsafeFileError(path, "owned by another user (uid " + std::to_string(info.st_uid) + ")");

  // Read to the end, whatever fstat said: the file may have changed since.
  std::vector<std::uint8_t> bytes(max_size + 1);
  std::size_t length = 0;
  while (length < bytes.size()) {
    const ssize_t got = read(file.get(), bytes.data() + length, bytes.size() - length);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) Fail(errno, path);
    if (got == 0) break;
    length += static_cast<std::size_t>(got);
  }
  if (length > max_size) Fail(EFBIG, path);
  bytes.resize(length);
  // A token keeps a version-2 file's bytes: only what the file holds, not the whole bound.
  bytes.shrink_to_fit();
  return bytes;
}

}  // namespace OrvanePkcs11
