// SPDX-License-Identifier: Apache-2.0
#include "signing/material_signing.hpp"

#include <string>

#include <orvane/errors.hpp>

#include "signing/digest_info.hpp"
#include "signing/loaded_key.hpp"

namespace Orvane {

// Signs and verifies with a key loaded from the caller's material for a single call. The
// DigestInfo form parses its bytes and hands the algorithm and digest it finds to the plain
// signing function, so both forms share one length check and one key load, and unusable input is
// refused before a key is loaded. Verifying also works on a temporary key, imported without its
// private parameters.
std::vector<std::uint8_t> SignDigestWithMaterial(const KeyMaterial& material, std::int32_t key_no,
                                                 HashAlgorithm algorithm,
                                                 std::span<const std::uint8_t> digest) {
  CheckDigestLength(algorithm, digest);  // before the key is loaded
  // The key lives for this one signature; its private components are wiped when it goes.
  return LoadedKey::LoadOrThrow(material, key_no, {.write_dump = false}).SignDigest(algorithm, digest);
}

std::vector<std::uint8_t> SignDigestInfoWithMaterial(const KeyMaterial& material, std::int32_t key_no,
                                                     std::span<const std::uint8_t> digest_info) {
  const std::optional<DigestInfo> parsed = ParseDigestInfo(digest_info);
  if (!parsed) {
    throw ArgumentException("digest_info", "not the DER DigestInfo of a SHA-256, SHA-384 or SHA-512 digest");
  }
  return SignDigestWithMaterial(material, key_no, parsed->algorithm, parsed->digest);
}

bool VerifyDigestWithMaterial(const KeyMaterial& material, std::int32_t key_no, HashAlgorithm algorithm,
                              std::span<const std::uint8_t> digest, std::span<const std::uint8_t> signature) {
  // A digest of the wrong length is answered before the key number is looked at: 20 bytes given as
  // SHA-256 are simply false, even with key 3.
  if (digest.size() != DigestLength(algorithm)) return false;
  return LoadedKey::LoadOrThrow(material, key_no, {.include_private_parameters = false, .write_dump = false})
      .VerifyDigest(algorithm, digest, signature);
}

}  // namespace Orvane
