// SPDX-License-Identifier: Apache-2.0
#include "signing/checked_signing.hpp"

#include <string>

#include <orvane/errors.hpp>

namespace Orvane {

// Signs, then verifies the result with the same key object, digest and algorithm, and returns the
// signature only if it verifies. Exceptions from either call pass through unchanged; a plain
// mismatch becomes one that carries the key number.
std::vector<std::uint8_t> SignHashChecked(const RSACryptoServiceProvider& rsa,
                                          std::span<const std::uint8_t> hash, std::string_view oid,
                                          std::int32_t key_no) {
  std::vector<std::uint8_t> signature = rsa.SignHash(hash, oid);
  if (!rsa.VerifyHash(hash, oid, signature)) {
    throw CryptographicException("key " + std::to_string(key_no) +
                                 ": the signature made does not verify with the key's public part");
  }
  return signature;
}

}  // namespace Orvane
