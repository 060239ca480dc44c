// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace Orvane {

struct SHA256Managed {
  // The 32-byte SHA-256 digest of `data`. Throws CryptographicException if OpenSSL fails.
  static std::array<std::uint8_t, 32> ComputeHash(std::span<const std::uint8_t> data);
};

}  // namespace Orvane
