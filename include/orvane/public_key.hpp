// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <orvane/export.h>
#include <orvane/signature.hpp>

namespace Orvane {

// Verifying without the key material: the public part of an RSA-2048 key, from a PEM or DER
// SubjectPublicKeyInfo or from a JWK (RFC 7517), and JWK Sets of such keys.
//
// These hold nothing secret. A `PublicKey` keeps its parsed key for its whole life, loads nothing from
// the key material and writes nothing to standard output. Objects are immutable once made; copies
// share the parsed key, and any number of threads may use one object at once.
class PublicKey {
 public:
  // The key of a SubjectPublicKeyInfo PEM ("-----BEGIN PUBLIC KEY-----"). Throws `ArgumentException`
  // ("pem") for text that is no such PEM, for a key that is not RSA, and for an RSA key whose modulus
  // is not 2048 bits.
  ORVANE_EXPORT static PublicKey FromPem(std::string_view pem);

  // The key of a DER SubjectPublicKeyInfo, with nothing after it. Throws as `FromPem` does, naming
  // "der".
  ORVANE_EXPORT static PublicKey FromDer(std::span<const std::uint8_t> der);

  // The key of a JWK, a JSON object with "kty":"RSA" and the base64url members "n" and "e". Its
  // "alg", when present, must be "RS256", its "use" "sig", its "key_ops" a list holding "verify",
  // and its "kid" a string; it must hold none of the private members "d", "p", "q", "dp", "dq", "qi",
  // "oth" and "k" (a key published with them has leaked); other members are ignored. Throws
  // `ArgumentException` ("jwk") otherwise, and for a modulus that is not 2048 bits.
  ORVANE_EXPORT static PublicKey FromJwk(std::string_view jwk);

  // The key's id: the JWK's "kid" when it came from a JWK that has one, else `Thumbprint()`.
  ORVANE_EXPORT const std::string& Kid() const noexcept;

  // The key's RFC 7638 SHA-256 thumbprint, base64url: the "kid" this library gives its own keys.
  ORVANE_EXPORT const std::string& Thumbprint() const noexcept;

  // The key as a SubjectPublicKeyInfo PEM.
  ORVANE_EXPORT std::string Pem() const;

  // The key as a JWK, compact JSON: {"kty":"RSA","n":…,"e":…,"alg":"RS256","use":"sig","kid":Kid()}.
  ORVANE_EXPORT std::string Jwk() const;

  // True exactly when `signature` is a valid RSASSA-PKCS1-v1_5 / SHA-256 signature of `message` under
  // this key. A signature of the wrong length is not valid.
  ORVANE_EXPORT bool Verify(std::span<const std::uint8_t> message,
                            std::span<const std::uint8_t> signature) const;

  // As `Verify` for the message whose SHA-256 digest is `sha256_digest`; false for a digest that is
  // not 32 bytes.
  ORVANE_EXPORT bool VerifyDigest(std::span<const std::uint8_t> sha256_digest,
                                  std::span<const std::uint8_t> signature) const;

  // One result per item, in order, as `Verify` gives it (as `VerifyDigest` for `VerifyDigestBatch`).
  ORVANE_EXPORT std::vector<bool> VerifyBatch(std::span<const SignedMessage> items) const;
  ORVANE_EXPORT std::vector<bool> VerifyDigestBatch(std::span<const SignedDigest> items) const;

  // The key whose modulus and exponent are given (unsigned, most significant byte first; leading
  // zero bytes are ignored), known by `kid` (by its thumbprint when empty). Throws `ArgumentException`
  // ("modulus") unless it is an RSA-2048 public key.
  ORVANE_EXPORT static PublicKey FromComponents(std::span<const std::uint8_t> modulus,
                                                std::span<const std::uint8_t> exponent, std::string kid = {});

 private:
  struct Key;
  explicit PublicKey(std::shared_ptr<const Key> key) : key_(std::move(key)) {}
  friend struct PublicKeyAccess;  // src/jose: reaches the key object

  std::shared_ptr<const Key> key_;
};

// A JWK Set (RFC 7517, section 5): the RS256 keys of a {"keys":[…]} object, looked up by "kid".
// Immutable once parsed; any number of threads may use one set at once.
class JwkSet {
 public:
  // Reads the JWK Set `json`. Entries this library cannot verify with are skipped, not refused, as
  // RFC 7517 asks: a "kty" other than "RSA", an "alg" other than "RS256", a "use" other than "sig",
  // an RSA key that is not 2048 bits, an entry holding private members, and entries that are not
  // valid JWKs (see `PublicKey::FromJwk`); `WhyUnusable` tells why. An entry without "kid" is known
  // by its thumbprint. Throws `ArgumentException` ("jwks") when `json` is not a JSON object whose
  // "keys" is an array, and when no entry is kept (an empty set, or one of unusable keys only, can
  // verify nothing; the message gives the reason when one entry was skipped).
  ORVANE_EXPORT static JwkSet Parse(std::string_view json);

  // The first key whose `Kid()` is `kid`, or nullptr. The pointer lives as long as this set.
  ORVANE_EXPORT const PublicKey* Find(std::string_view kid) const noexcept;

  // Why the first skipped entry whose kid is `kid` was skipped ("entry 1: an RSA key of 4096 bits;
  // only RSA-2048 keys are supported"), or nullptr when no skipped entry has that kid. A skipped
  // entry without "kid" is known by the thumbprint of its "n" and "e". The pointer lives as long as
  // this set.
  ORVANE_EXPORT const std::string* WhyUnusable(std::string_view kid) const noexcept;

  // `WhyUnusable` for the kid of the compact JWS `jws`: the detail of a kUnusableKey refusal. nullptr
  // for a token without a kid, or whose header cannot be read.
  ORVANE_EXPORT const std::string* WhyUnusableFor(std::string_view jws) const;

  // The keys kept, in the set's order.
  std::span<const PublicKey> Keys() const noexcept { return keys_; }

  // How many entries of the set were skipped.
  std::size_t Skipped() const noexcept { return skipped_; }

 private:
  std::vector<PublicKey> keys_;
  std::size_t skipped_ = 0;
  std::vector<std::pair<std::string, std::string>> unusable_;  // kid and reason of each skipped entry
};

}  // namespace Orvane
