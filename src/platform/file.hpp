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
  // (0600: owner only), flushes it to disk and renames it over `path`. On failure the temporary file
  // is removed and `path` is left as it was.
  static void WriteAllBytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                            mode_t mode);
};

}  // namespace Orvane
