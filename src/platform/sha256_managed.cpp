// SPDX-License-Identifier: Apache-2.0
#include "platform/sha256_managed.hpp"

#include <openssl/evp.h>

#include "platform/cryptographic_exception.hpp"
#include "platform/hash_algorithm.hpp"

namespace Orvane {

// Hashes a whole buffer in one EVP_Digest call with the digest object from Algorithm, so no
// hashing state outlives a call.
const EVP_MD* SHA256Managed::Algorithm() { return OpenSslDigest(HashAlgorithm::kSha256); }

std::array<std::uint8_t, 32> SHA256Managed::ComputeHash(std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  // EVP_Digest writes exactly 32 bytes for SHA-256, which fills the array, so length is not read
  // afterwards; empty data gives the digest of the empty message.
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, Algorithm(), /*impl=*/nullptr) != 1) {
    throw OpenSslError("SHA-256 failed");
  }
  return digest;
}

}  // namespace Orvane
