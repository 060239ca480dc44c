// SPDX-License-Identifier: Apache-2.0
#include "signing/material_signing.hpp"

#include <string>

#include <orvane/errors.hpp>

#include "platform/crypto_config.hpp"
#include "platform/cryptographic_exception.hpp"
#include "signing/checked_signing.hpp"
#include "signing/digest_info.hpp"
#include "signing/key_loader.hpp"

namespace Orvane {

namespace {

// Signs and verifies digests with one key of a KeyMaterial that the caller passes in, so the
// installed setting plays no part. A DigestInfo is first split into its algorithm and digest and
// then takes the same path as a plain digest: length check, key load, checked signing. Signing
// throws for a digest of the wrong length, while verifying answers false.
void CheckDigestLength(HashAlgorithm algorithm, std::span<const std::uint8_t> digest) {
  if (digest.size() != DigestLength(algorithm)) {
    throw ArgumentException("digest", "a " + std::string(HashName(algorithm)) + " digest is " +
                                          std::to_string(DigestLength(algorithm)) + " bytes, not " +
                                          std::to_string(digest.size()));
  }
}

}  // namespace

std::vector<std::uint8_t> SignDigestWithMaterial(const KeyMaterial& material, std::int32_t key_no,
                                                 HashAlgorithm algorithm, std::span<const std::uint8_t> digest) {
  // Comes before the key load, so a 31-byte digest given as SHA-256 is refused without a private
  // key being decrypted for it.
  CheckDigestLength(algorithm, digest);
  // The key object lives for this one signature; its private components are wiped when it goes.
  const RSACryptoServiceProvider rsa = LoadKeyObject(material, key_no, {.write_dump = false});
  return SignHashChecked(rsa, digest, CryptoConfig::MapNameToOID(HashName(algorithm)), key_no);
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
  // This answer comes before the key number is looked at: a digest of the wrong length gives false
  // even with a key_no that LoadKeyObject would refuse by throwing.
  if (digest.size() != DigestLength(algorithm)) return false;
  const RSACryptoServiceProvider rsa =
      LoadKeyObject(material, key_no, {.include_private_parameters = false, .write_dump = false});
  return rsa.VerifyHash(digest, CryptoConfig::MapNameToOID(HashName(algorithm)), signature);
}

}  // namespace Orvane
