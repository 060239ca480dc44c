// SPDX-License-Identifier: Apache-2.0
// The hash functions that signatures are made over, as one enum with one table: OpenSSL's digest, the
// DER DigestInfo prefix (RFC 8017, section 9.2, note 1), the name and the object identifier of each.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <openssl/types.h>

namespace Orvane {

// The SHA-2 hash functions that signatures may be made over.
enum class HashAlgorithm { kSha256, kSha384, kSha512 };

// What the library knows of one hash function. Every entry is a constant.
struct HashAlgorithmInfo {
  HashAlgorithm algorithm;
  std::string_view name;  // as CryptoConfig::MapNameToOID and OpenSSL's EVP_MD_fetch know it: "SHA256"
  std::string_view oid;   // dotted: "2.16.840.1.101.3.4.2.1"
  std::size_t digest_length;
  // The DER bytes of the DigestInfo before the digest (the parameters an explicit NULL).
  std::array<std::uint8_t, 19> digest_info_prefix;
};

// The table's entry for `algorithm`.
const HashAlgorithmInfo& InfoOf(HashAlgorithm algorithm) noexcept;

// The entries of the table, SHA-256 first.
std::span<const HashAlgorithmInfo> HashAlgorithms() noexcept;

// The algorithm whose object identifier is `oid`, or nullopt for one the table does not hold.
std::optional<HashAlgorithm> HashAlgorithmOfOid(std::string_view oid) noexcept;

// The digest length of `algorithm`: 32, 48 or 64 bytes.
inline std::size_t DigestLength(HashAlgorithm algorithm) noexcept { return InfoOf(algorithm).digest_length; }

// The name of `algorithm`: "SHA256", "SHA384" or "SHA512".
inline std::string_view HashName(HashAlgorithm algorithm) noexcept { return InfoOf(algorithm).name; }

// OpenSSL's digest of `algorithm`, fetched once for the life of the process and shared by every
// thread (OpenSSL's fetched objects are read-only). Throws CryptographicException when OpenSSL
// cannot provide it.
const EVP_MD* OpenSslDigest(HashAlgorithm algorithm);

}  // namespace Orvane
