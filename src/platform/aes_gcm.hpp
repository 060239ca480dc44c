// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/secret_bytes.hpp"

namespace Orvane {

// AES-256 in GCM mode with a 12-byte nonce and a 16-byte tag: authenticated encryption of a plaintext
// together with associated data that is authenticated but not encrypted. The key is copied into the
// object and wiped when it is destroyed. A nonce must never be used twice under one key.
class AesGcm {
 public:
  static constexpr std::size_t kKeySize = 32;
  static constexpr std::size_t kNonceSize = 12;
  static constexpr std::size_t kTagSize = 16;
  using Tag = std::array<std::uint8_t, kTagSize>;

  // Throws CryptographicException unless `key` is 32 bytes.
  explicit AesGcm(std::span<const std::uint8_t> key);

  // The ciphertext of `plain_text` (as long as it) and its tag. Throws CryptographicException for a
  // nonce that is not 12 bytes or when OpenSSL fails.
  std::vector<std::uint8_t> Encrypt(std::span<const std::uint8_t> nonce,
                                    std::span<const std::uint8_t> plain_text,
                                    std::span<const std::uint8_t> associated_data, Tag& tag) const;

  // The plaintext of `cipher_text`, or nothing when `tag` does not authenticate it and
  // `associated_data` under this key and nonce: then no byte of it is returned, and the bytes
  // decrypted before the check are wiped. Throws CryptographicException for a nonce that is not 12
  // bytes or when OpenSSL fails otherwise.
  std::optional<SecretBytes> Decrypt(std::span<const std::uint8_t> nonce,
                                     std::span<const std::uint8_t> cipher_text,
                                     std::span<const std::uint8_t> associated_data, const Tag& tag) const;

 private:
  SecretBytes key_;
};

}  // namespace Orvane
