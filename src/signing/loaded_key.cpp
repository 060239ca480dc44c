// SPDX-License-Identifier: Apache-2.0
#include "signing/loaded_key.hpp"

#include <string>

#include <orvane/errors.hpp>

#include "signing/key_refusal.hpp"

namespace Orvane {

namespace {

constexpr int kKeySizeBits = 2048;

}  // namespace

void CheckDigestLength(HashAlgorithm algorithm, std::span<const std::uint8_t> digest) {
  if (digest.size() != DigestLength(algorithm)) {
    throw ArgumentException("digest", "a " + std::string(HashName(algorithm)) + " digest is " +
                                          std::to_string(DigestLength(algorithm)) + " bytes, not " +
                                          std::to_string(digest.size()));
  }
}

std::optional<LoadedKey> LoadedKey::Load(const KeyMaterial* material, std::int32_t key_no,
                                         const KeyLoadOptions& options, Refusal& refusal) {
  // Sets `refusal` on every path, so a value left from an earlier call never survives. Only kNone
  // lets the code go on, and it implies a non-null `material`, which the dereference below relies
  // on.
  refusal = KeyRefusal(material, key_no);
  if (refusal != Refusal::kNone) return std::nullopt;
  RSACryptoServiceProvider rsa(kKeySizeBits);
  // The checks above are those of the load itself, so it loads.
  LoadKey(*material, key_no, options, rsa);
  // The key moves into the result only once loading has finished; if LoadKey throws, the local
  // `rsa` is destroyed during unwinding and `refusal` stays kNone.
  return LoadedKey(std::move(rsa), key_no);
}

LoadedKey LoadedKey::LoadOrThrow(const KeyMaterial& material, std::int32_t key_no,
                                 const KeyLoadOptions& options) {
  return {LoadKeyObject(material, key_no, options), key_no};
}

std::vector<std::uint8_t> LoadedKey::SignDigest(HashAlgorithm algorithm,
                                                std::span<const std::uint8_t> digest) const {
  // Comes before the private-key operation, so a digest of the wrong length costs no signing.
  CheckDigestLength(algorithm, digest);
  std::vector<std::uint8_t> signature = rsa_.SignHash(digest, algorithm);
  // The signature stays local until this check passes; on a mismatch the throw discards it and the
  // caller gets no bytes.
  if (!rsa_.VerifyHash(digest, algorithm, signature)) {
    throw CryptographicException("key " + std::to_string(key_no_) +
                                 ": the signature made does not verify with the key's public part");
  }
  return signature;
}

bool LoadedKey::VerifyDigest(HashAlgorithm algorithm, std::span<const std::uint8_t> digest,
                             std::span<const std::uint8_t> signature) const {
  // The mismatch that makes SignDigest throw is just an invalid signature here: 20 bytes given for
  // SHA-256, which needs 32, return false without reaching OpenSSL.
  if (digest.size() != DigestLength(algorithm)) return false;
  return rsa_.VerifyHash(digest, algorithm, signature);
}

}  // namespace Orvane
