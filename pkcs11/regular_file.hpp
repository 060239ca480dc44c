// SPDX-License-Identifier: Apache-2.0
// Reading the module's input files: the configuration and the key material files it names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace OrvanePkcs11 {

// The bytes of the regular file `path` (a symbolic link to one counts). The file is opened without
// blocking and checked through its descriptor, so that a FIFO, a device or a folder never holds up
// the host (C_Initialize would wait forever on a FIFO without a writer). Throws std::system_error:
// EISDIR for a folder, EINVAL for anything else that is not a regular file, EFBIG for one longer than
// `max_size` bytes, and the error of open or read otherwise.
std::vector<std::uint8_t> ReadRegularFile(const std::filesystem::path& path, std::size_t max_size);

}  // namespace OrvanePkcs11
