// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <orvane/export.h>
#include <orvane/key_material.hpp>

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

// Signs `payload` with key `key_no` of the installed key material (see `SetKeyMaterial`) and returns
// the compact JWS: BASE64URL(header) "." BASE64URL(payload) "." BASE64URL(signature), where the
// header is {"alg":"RS256","kid":…} and, when `typ` is given, "typ" after them. The signature is made
// by `Signature::Sign`, which writes the key's public part to standard output as every key load does.
//
// Returns nullopt when `key_no` names no key, no key material is installed or signing fails. Throws
// `ArgumentException` ("typ") for a `typ` that is not UTF-8, and what `Signature::Sign` throws for
// damaged key material.
ORVANE_EXPORT std::optional<std::string> SignJws(std::span<const std::uint8_t> payload, std::int32_t key_no,
                                                 std::optional<std::string_view> typ = std::nullopt);

// What a valid JWS carries: the number of the key that signed it and its payload.
struct VerifiedJws {
  std::int32_t key_no = 0;
  std::vector<std::uint8_t> payload;
};

// Checks the compact JWS `jws` against the installed key material. The header must be a JSON object
// (one member per name) whose "alg" is "RS256" and whose "kid" is the thumbprint of key 1 or key 2;
// "typ", if present, must be a string, and a header with "crit" is refused. "alg" and the form of
// every part are checked before any key is loaded. The signature is then checked with that key by
// `Signature::Verify` (which writes the key's public part to standard output).
//
// Returns nullopt for anything that is not a valid JWS of one of the two keys: malformed input,
// padding or characters outside base64url, another algorithm ("none" and "HS256" included), an
// unknown key id, a signature that does not verify, or no key material installed. Never throws for
// the input; only damaged key material throws, as for `Signature::Verify`.
ORVANE_EXPORT std::optional<VerifiedJws> VerifyJws(std::string_view jws);

}  // namespace Orvane
