// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include <openssl/types.h>

namespace Orvane {

struct SHA256Managed {
  // The 32-byte SHA-256 digest of `data`. Throws CryptographicException if OpenSSL fails.
  static std::array<std::uint8_t, 32> ComputeHash(std::span<const std::uint8_t> data);

  // OpenSSL's SHA-256, fetched once for the process; it holds no secret and is safe to share between
  // threads. Throws CryptographicException if OpenSSL has none.
  static const EVP_MD* Algorithm();
};

}  // namespace Orvane
