// SPDX-License-Identifier: Apache-2.0
// Signing and verifying with the keys of given key material (rather than the installed one), for
// hosts that hold several materials, such as the PKCS#11 module's tokens.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <orvane/key_material.hpp>

#include "platform/hash_algorithm.hpp"

namespace Orvane {

// The RSASSA-PKCS1-v1_5 signature of `digest`, a digest of `algorithm`, with key `key_no` of
// `material`, made as Signature::Sign makes its signatures: the record is unwrapped, decrypted and
// imported for this call only, used once and wiped, and the signature is checked with the key's
// public part before it is returned. Writes nothing (no public-key dump). Thread-safe.
//
// Throws ArgumentException: of kind kNoKey for material without wrapped words ("material") or a number
// other than 1 or 2 ("key_no"), checked in that order (see KeyRefusal); of kind kInvalidArgument
// ("digest"), before either, for a digest that is not as long as `algorithm` gives; the errors
// of a key load (see Signature::Sign); CryptographicException when signing fails or the signature
// does not verify.
std::vector<std::uint8_t> SignDigestWithMaterial(const KeyMaterial& material, std::int32_t key_no,
                                                 HashAlgorithm algorithm,
                                                 std::span<const std::uint8_t> digest);

// The signature of the DER DigestInfo `digest_info` (a SHA-256, SHA-384 or SHA-512 digest, see
// ParseDigestInfo), as SignDigestWithMaterial makes it. Throws ArgumentException ("digest_info") for
// any other bytes, before a key is loaded, and otherwise as SignDigestWithMaterial.
std::vector<std::uint8_t> SignDigestInfoWithMaterial(const KeyMaterial& material, std::int32_t key_no,
                                                     std::span<const std::uint8_t> digest_info);

// True exactly when `signature` is a valid RSASSA-PKCS1-v1_5 signature of `digest` under key
// `key_no` of `material`; only the key's public part is imported. A signature of the wrong length,
// or a digest of the wrong length, is not valid. Throws as SignDigestWithMaterial for the key number
// and the key load.
bool VerifyDigestWithMaterial(const KeyMaterial& material, std::int32_t key_no, HashAlgorithm algorithm,
                              std::span<const std::uint8_t> digest, std::span<const std::uint8_t> signature);

}  // namespace Orvane
