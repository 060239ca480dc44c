// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <orvane/export.h>
#include <orvane/key_material.hpp>
#include <orvane/signature.hpp>

namespace Orvane {

// JSON Web Keys (RFC 7517) and JSON Web Signatures (RFC 7515) with the two keys of the key material.
//
// A signature of this library is exactly JOSE's "RS256" (RSASSA-PKCS1-v1_5 with SHA-256), so a key's
// public part is published as a JWK and a signature travels as a compact JWS that any JOSE library
// checks. Every base64url text here is without padding. A key's "kid" is its RFC 7638 SHA-256
// thumbprint, so it follows from the key alone. All functions may be called from any thread.

// The RFC 7638 SHA-256 thumbprint, base64url, of the RSA public key with `modulus` and `exponent`
// (unsigned, most significant byte first; leading zero bytes are ignored). This is the "kid" of the
// key's JWK.
ORVANE_EXPORT std::string JwkThumbprint(std::span<const std::uint8_t> modulus,
                                        std::span<const std::uint8_t> exponent);

// The public part of key `key_no` of `material` as a JWK, compact JSON without a trailing newline:
// {"kty":"RSA","n":…,"e":…,"alg":"RS256","use":"sig","kid":…}. The key is loaded as
// `ExportPublicKeyPem` loads it, checks included, and nothing is written to standard output. Throws
// what `ExportPublicKeyPem` throws.
ORVANE_EXPORT std::string ExportPublicKeyJwk(const KeyMaterial& material, std::int32_t key_no);

// The JWK Set of both keys of `material`, {"keys":[JWK of key 1,JWK of key 2]}. Throws as
// `ExportPublicKeyJwk` does.
ORVANE_EXPORT std::string ExportJwkSet(const KeyMaterial& material);

// A JSON object as a token carries it: a JWS's protected header or a JWT's claims. Immutable; copies
// share the parsed object.
class JsonObject {
 public:
  JsonObject() = default;  // the empty object, {}

  // The object's JSON text, exactly as the token carries it.
  const std::string& Text() const noexcept { return text_; }

  // Whether the object has a member `name`.
  ORVANE_EXPORT bool Contains(std::string_view name) const;

  // The names of the object's members, in the order the text gives them.
  ORVANE_EXPORT std::vector<std::string> Names() const;

  // The value of member `name` as compact JSON text, or nullopt when there is no such member.
  ORVANE_EXPORT std::optional<std::string> Member(std::string_view name) const;

  // The value of member `name` when it is a string, or nullopt (no such member, or not a string).
  ORVANE_EXPORT std::optional<std::string> String(std::string_view name) const;

  // The value of member `name` when it is a number, or nullopt.
  ORVANE_EXPORT std::optional<double> Number(std::string_view name) const;

 private:
  struct Parsed;
  friend struct JsonObjectAccess;  // src/jose: makes objects from parsed text

  std::string text_ = "{}";
  std::shared_ptr<const Parsed> parsed_;
};

// Why a compact JWS is refused. Each refusal has one reason, that of the first check that fails: the
// form of the parts and the header's size, the header's JSON, "alg", "crit", the types of "kid" and
// "typ", a kid that names a skipped entry of a JWK Set, the signature's length, then the key and the
// signature.
enum class JwsStatus {
  kValid = 0,
  kMalformed,             // not three base64url parts, a header that is no JSON object (or holds a
                          // NUL or other control character), no "alg", a "kid" or "typ" that is
                          // not a string, a signature that is not 256 bytes
  kHeaderTooLarge,        // a header of more than kMaxJwsHeaderSize bytes
  kDuplicateMember,       // a header member named twice
  kUnsupportedAlgorithm,  // an "alg" other than "RS256" ("none" and "HS256" included)
  kCriticalHeader,        // a "crit" member: this library understands no extension
  kMissingKid,            // no "kid" where the kid selects the key (the key material, a JWK Set)
  kUnknownKid,            // a "kid" that names none of the keys
  kInvalidSignature,      // the signature does not verify with the key
  kNoKey,                 // no key material installed, or a key number that names no key
  kUnusableKey,           // a "kid" that names an entry a JWK Set skipped (see JwkSet::WhyUnusable),
                          // checked before the signature's length: an RSA-4096 key's signature is
                          // longer, and the answer is then why the key cannot be used
};

// The reason's short name, as the tool prints it: "valid", "malformed", "header too large",
// "duplicate member", "algorithm", "crit", "missing kid", "unknown kid", "signature", "no key",
// "unusable key".
ORVANE_EXPORT const char* JwsStatusName(JwsStatus status) noexcept;

// The largest protected header accepted, decoded: 64 KiB, room for certificate chains in "x5c".
inline constexpr std::size_t kMaxJwsHeaderSize = std::size_t{64} * 1024;

// What a valid JWS carries.
struct VerifiedJws {
  std::int32_t key_no = 0;  // the key of the key material (1 or 2); 0 for a PublicKey or a JwkSet
  std::string kid;          // the header's "kid", or "" when it has none
  JsonObject header;        // the protected header
  std::vector<std::uint8_t> payload;
};

// The outcome of a verification: a status, and the verified value exactly when the status is valid.
// Reads like an optional of the value: `if (result) use(result->payload)`.
template <typename Status, typename Value>
class Verification {
 public:
  Verification(Status status) : status_(status) {}  // NOLINT(google-explicit-constructor): a refusal
  Verification(Value value) : status_(Status::kValid), value_(std::move(value)) {}  // NOLINT

  Status GetStatus() const noexcept { return status_; }
  bool IsValid() const noexcept { return status_ == Status::kValid; }
  explicit operator bool() const noexcept { return IsValid(); }

  // The verified value; only when IsValid() (std::bad_optional_access otherwise).
  const Value& operator*() const { return value_.value(); }
  Value& operator*() { return value_.value(); }
  const Value* operator->() const { return &value_.value(); }
  Value* operator->() { return &value_.value(); }

 private:
  Status status_;
  std::optional<Value> value_;
};

using JwsResult = Verification<JwsStatus, VerifiedJws>;

class PublicKey;
class JwkSet;

// Signs `payload` with key `key_no` of the installed key material (see `SetKeyMaterial`) and returns
// the compact JWS: BASE64URL(header) "." BASE64URL(payload) "." BASE64URL(signature), where the
// header is {"alg":"RS256","kid":…} and, when `typ` is given, "typ" after them. The signature is made
// on the library's one key path, as `Signature::Sign` makes its signatures (the key unwrapped and
// loaded for the call, the signature checked with the public part); the key load writes the key's
// public part to standard output as every key load does. The kid is that of the same key material
// snapshot that signs.
//
// Returns nullopt when `key_no` names no key, no key material is installed or signing fails. Throws
// `ArgumentException` ("typ"), before any key is loaded, for a `typ` that is not UTF-8 or that makes
// the header longer than kMaxJwsHeaderSize, and what `Signature::Sign` throws for damaged key
// material (the message naming the key).
ORVANE_EXPORT std::optional<std::string> SignJws(std::span<const std::uint8_t> payload, std::int32_t key_no,
                                                 std::optional<std::string_view> typ = std::nullopt);
// `SignJws`, telling why there is no JWS (see `Refusal`): kNoSuchKey, kNoKeyMaterial, kNoWrappedWords,
// kSigningFailed.
ORVANE_EXPORT std::optional<std::string> SignJws(std::span<const std::uint8_t> payload, std::int32_t key_no,
                                                 std::optional<std::string_view> typ, Refusal& refusal);

// Throws `ArgumentException` ("typ", kind kInvalidArgument) exactly when `SignJws` would refuse `typ`:
// not UTF-8, or making the header longer than kMaxJwsHeaderSize. Loads no key and writes nothing, so
// a caller can check a `typ` before it reads any key material.
ORVANE_EXPORT void CheckJwsTyp(std::optional<std::string_view> typ);

// `SignJws` for each payload with one key load (see `Signature::SignBatch`); nullopt where `SignJws`
// would give nullopt for any of them.
ORVANE_EXPORT std::optional<std::vector<std::string>> SignJwsBatch(
    std::span<const std::span<const std::uint8_t>> payloads, std::int32_t key_no,
    std::optional<std::string_view> typ = std::nullopt);
// `SignJwsBatch`, telling why there are no JWSs, as `SignJws` tells it.
ORVANE_EXPORT std::optional<std::vector<std::string>> SignJwsBatch(
    std::span<const std::span<const std::uint8_t>> payloads, std::int32_t key_no,
    std::optional<std::string_view> typ, Refusal& refusal);

// Verification of compact JWS (RFC 7515). The header must be a JSON object with one member per name,
// without control characters, whose "alg" is "RS256"; "kid" and "typ", when present, must be
// strings, and a header with "crit" is refused. The form of every part and "alg" are checked before
// any key is used. None of these throws for the token, whatever it holds.
//
// The key material's public parts (and so the kids of its keys) are loaded once per installed
// material, as `ExportPublicKeyJwk` loads them, and kept: they are no secret. These functions write
// nothing to standard output. A key of the material that cannot be loaded throws what
// `Signature::Verify` throws, its message naming the key; a token of the other key is not affected.

// The key the "kid" names among the two keys of the installed key material. A token without "kid"
// is kMissingKid; a kid of neither key kUnknownKid; no installed material kNoKey.
ORVANE_EXPORT JwsResult VerifyJws(std::string_view jws);

// Key `key_no` of the installed key material; any "kid", or none, is accepted as a hint. kNoKey for
// a number other than 1 or 2 or when no material is installed.
ORVANE_EXPORT JwsResult VerifyJws(std::string_view jws, std::int32_t key_no);

// The public key `key`; any "kid", or none, is accepted as a hint.
ORVANE_EXPORT JwsResult VerifyJws(std::string_view jws, const PublicKey& key);

// The key of `keys` that the "kid" names; kMissingKid without one, kUnknownKid for one not there,
// kUnusableKey for one that names an entry the set skipped.
ORVANE_EXPORT JwsResult VerifyJws(std::string_view jws, const JwkSet& keys);

// One result per token, in order, as `VerifyJws(jws)` (or `VerifyJws(jws, key_no)`) gives it; the key
// material is taken once for the whole batch.
ORVANE_EXPORT std::vector<JwsResult> VerifyJwsBatch(std::span<const std::string_view> tokens);
ORVANE_EXPORT std::vector<JwsResult> VerifyJwsBatch(std::span<const std::string_view> tokens,
                                                    std::int32_t key_no);

}  // namespace Orvane
