// SPDX-License-Identifier: Apache-2.0
// The one use of a key under every front end: `Signature`, JWS and JWT, the batches, the PKCS#11
// module and certificates all sign and verify through a LoadedKey, so that one cause gives one refusal
// and one error through every door.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <orvane/key_material.hpp>
#include <orvane/signature.hpp>

#include "platform/hash_algorithm.hpp"
#include "platform/rsa_crypto_service_provider.hpp"
#include "signing/key_loader.hpp"

namespace Orvane {

// Throws `ArgumentException` ("digest", kind kInvalidArgument) unless `digest` is as long as a digest
// of `algorithm`, naming both lengths.
void CheckDigestLength(HashAlgorithm algorithm, std::span<const std::uint8_t> digest);

// One key of some key material, loaded for one call or one chunk of a batch and wiped when the object
// goes. Signing checks every signature with the key's public part before it leaves. Not shared between
// threads; distinct objects, of the same key too, are independent.
class LoadedKey {
 public:
  // Loads key `key_no` of `material` (nullptr: no key material installed) as `options` say. nullopt,
  // with nothing written and `refusal` saying why, when the key cannot be loaded (see KeyRefusal:
  // kNoKeyMaterial, kNoWrappedWords, kNoSuchKey, in that order); `refusal` is kNone otherwise. Throws
  // the errors of a damaged record (see key_loader.hpp).
  static std::optional<LoadedKey> Load(const KeyMaterial* material, std::int32_t key_no,
                                       const KeyLoadOptions& options, Refusal& refusal);

  // Load for the callers that report every failure by exception: throws the error of ThrowNoKey
  // instead of refusing.
  static LoadedKey LoadOrThrow(const KeyMaterial& material, std::int32_t key_no,
                               const KeyLoadOptions& options);

  // Takes over `rsa`, into which key `key_no` has been loaded (as Signature::set_rsa_param does).
  LoadedKey(RSACryptoServiceProvider rsa, std::int32_t key_no) noexcept
      : rsa_(std::move(rsa)), key_no_(key_no) {}

  std::int32_t KeyNo() const noexcept { return key_no_; }

  // The key's public part as a SubjectPublicKeyInfo PEM, for a structure that carries the key and is
  // then signed by it (a certificate request, a self-signed certificate). Throws
  // `CryptographicException` when OpenSSL fails.
  std::string PublicKeyPem() const { return rsa_.ExportSubjectPublicKeyInfoPem(); }

  // The RSASSA-PKCS1-v1_5 signature of `digest`, a digest of `algorithm`, checked with the key's
  // public part before it is returned: a fault in the private-key operation, or a record whose
  // components pass the import's checks without being an RSA key (such as composite primes), gives a
  // signature the public key refuses, and one public operation catches it. Throws `ArgumentException`
  // ("digest", kind kInvalidArgument) for a digest not as long as `algorithm` gives, and
  // `CryptographicException` naming the key when signing fails or the signature does not verify.
  // Needs a key loaded with its private parts.
  std::vector<std::uint8_t> SignDigest(HashAlgorithm algorithm, std::span<const std::uint8_t> digest) const;

  // True exactly when `signature` is a valid RSASSA-PKCS1-v1_5 signature of `digest` under the key. A
  // digest or a signature of the wrong length is not valid. Throws `CryptographicException` when
  // OpenSSL fails.
  bool VerifyDigest(HashAlgorithm algorithm, std::span<const std::uint8_t> digest,
                    std::span<const std::uint8_t> signature) const;

 private:
  RSACryptoServiceProvider rsa_;
  std::int32_t key_no_;
};

// The chunks of a batch of `count` items, in order: `work(start, n)` for [start, start + n), n at
// most Signature::kMaxBatchPerLoad, stopping at the first chunk for which it returns false. Each chunk
// is meant for one key load, so that a key never lives longer than a bounded time: compute the chunk's
// digests, load the key, use it for the chunk, let it go. True when every chunk returned true (and for
// an empty batch, which calls nothing).
template <typename Work>
bool ForEachChunk(std::size_t count, Work&& work) {
  for (std::size_t start = 0; start < count; start += Signature::kMaxBatchPerLoad) {
    if (!work(start, std::min(Signature::kMaxBatchPerLoad, count - start))) return false;
  }
  return true;
}

}  // namespace Orvane
