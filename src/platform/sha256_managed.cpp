// SPDX-License-Identifier: Apache-2.0
#include "platform/sha256_managed.hpp"

#include <openssl/evp.h>

#include "platform/cryptographic_exception.hpp"

namespace Orvane {

std::array<std::uint8_t, 32> SHA256Managed::ComputeHash(std::span<const std::uint8_t> data) {
  // Fetched once: the algorithm object holds no secret and is safe to share between threads.
  static EVP_MD* const sha256 = EVP_MD_fetch(/*libctx=*/nullptr, "SHA256", /*properties=*/nullptr);
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  if (sha256 == nullptr ||
      EVP_Digest(data.data(), data.size(), digest.data(), &length, sha256, /*impl=*/nullptr) != 1) {
    throw OpenSslError("SHA-256 failed");
  }
  return digest;
}

}  // namespace Orvane
