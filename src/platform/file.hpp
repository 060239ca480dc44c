// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/types.h>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace Orvane {

// Whole-file reads and atomic whole-file writes. Both throw std::system_error whose message names
// the file and the step that failed.
struct File {
  // The bytes of the file `path`, refusing (errno EFBIG) one longer than `max_size` bytes.
  static std::vector<std::uint8_t> ReadAllBytes(const std::filesystem::path& path, std::size_t max_size);

  // Replaces the file `path` by `bytes`: writes a temporary file beside it with permissions `mode`
  // (0600: owner only), flushes it to disk, renames it over `path` and flushes the directory, so that
  // the new file survives a crash. `path` may be missing, a regular file or a symbolic link to one
  // (the link itself is then replaced, and the file it pointed to stays as it was). A `path` that is,
  // or links to, anything else (a character or block device, a FIFO, a socket, a directory) is
  // refused before anything is written, with a message that says what it is. On failure before the
  // rename the temporary file is removed and `path` is left as it was; a failure to flush the
  // directory is reported although the new file is already in place.
  static void WriteAllBytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                            mode_t mode);
};

}  // namespace Orvane
