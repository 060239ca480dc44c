// SPDX-License-Identifier: Apache-2.0
// Reading the module's input files: the configuration and the key material files it names.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace OrvanePkcs11 {

// A file that another user may have written: one writable by its group or by others, or owned by
// anyone but root and the module's own effective user. `Why()` says which, without the path.
class UnsafeFileError : public std::system_error {
 public:
  UnsafeFileError(const std::filesystem::path& path, std::string why)
      : std::system_error(EPERM, std::generic_category(), "'" + path.string() + "' is " + why),
        why_(std::move(why)) {}
  const std::string& Why() const noexcept { return why_; }

 private:
  std::string why_;
};

// The bytes of the regular file `path` (a symbolic link to one counts). The file is opened without
// blocking and checked through its descriptor, so that a FIFO, a device or a folder never holds up
// the host (C_Initialize would wait forever on a FIFO without a writer). The configuration names the
// keys that sign, and a key material file is the keys: a file that another user could have written
// is refused, as sshd's StrictModes refuses such an authorized_keys file, rather than used with a
// warning that a host rarely shows anyone. Throws std::system_error: EISDIR for a folder, EINVAL for
// anything else that is not a regular file, EFBIG for one longer than `max_size` bytes,
// UnsafeFileError (EPERM) for a file another user may have written, and the error of open or read
// otherwise.
std::vector<std::uint8_t> ReadRegularFile(const std::filesystem::path& path, std::size_t max_size);

}  // namespace OrvanePkcs11
