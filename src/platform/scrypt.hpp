// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/secret_bytes.hpp"

namespace Orvane {

// The scrypt password-based key derivation (RFC 7914) of OpenSSL 3's EVP_KDF "SCRYPT".
struct Scrypt {
  // The `length`-byte key derived from `passphrase` and `salt` with N = 2^`log2_n`, block size `r`
  // and parallelism `p`. OpenSSL may allocate at most `max_memory` bytes for it and refuses
  // parameters that need more. The caller checks the parameters first; OpenSSL's own refusal, or any
  // other failure, throws CryptographicException. OpenSSL wipes its copy of the passphrase.
  static SecretBytes DeriveKey(std::string_view passphrase, std::span<const std::uint8_t> salt,
                               std::uint32_t log2_n, std::uint32_t r, std::uint32_t p,
                               std::uint64_t max_memory, std::size_t length);
};

}  // namespace Orvane
