// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <span>

#include "platform/secret_bytes.hpp"

namespace Orvane {

// AES-256 in CBC mode with zero padding: the input must be a whole number of 16-byte blocks and the
// output is exactly as long as the input, nothing added or stripped. The key and IV are copied into
// the object and wiped when it is destroyed.
class RijndaelManaged {
 public:
  // Throws CryptographicException unless `key` is 32 bytes and `iv` 16.
  RijndaelManaged(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv);

  // Both throw CryptographicException for an input that is not a whole number of blocks.
  SecretBytes Decrypt(std::span<const std::uint8_t> cipher_text) const;
  std::vector<std::uint8_t> Encrypt(std::span<const std::uint8_t> plain_text) const;

 private:
  template <typename Output>
  Output Transform(std::span<const std::uint8_t> input, bool encrypt) const;

  SecretBytes key_;
  SecretBytes iv_;
};

}  // namespace Orvane
