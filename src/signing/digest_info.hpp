// SPDX-License-Identifier: Apache-2.0
// DER DigestInfo values (RFC 8017, section 9.2): the hash algorithm and digest that an
// RSASSA-PKCS1-v1_5 signature covers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/hash_algorithm.hpp"

namespace Orvane {

struct DigestInfo {
  HashAlgorithm algorithm;
  std::span<const std::uint8_t> digest;  // points into the parsed bytes
};

// The algorithm and digest of `der` when it is exactly the DER DigestInfo of a SHA-256, SHA-384 or
// SHA-512 digest, in the one encoding RFC 8017 gives (the algorithm's parameters an explicit NULL);
// nullopt for any other bytes, including other hash functions, a missing NULL and trailing bytes.
std::optional<DigestInfo> ParseDigestInfo(std::span<const std::uint8_t> der) noexcept;

}  // namespace Orvane
