// SPDX-License-Identifier: Apache-2.0
// Verifying with public keys only: --pubkey, --jwk and --jwks, in place of the key material -m.
#pragma once

#include <optional>
#include <string>

#include <orvane/orvane.hpp>

namespace OrvaneTool {

// The public key options of one command; at most one is given.
struct PublicKeyOptions {
  std::optional<std::string> pem;   // --pubkey: a SubjectPublicKeyInfo, PEM (or DER)
  std::optional<std::string> jwk;   // --jwk: a JWK
  std::optional<std::string> jwks;  // --jwks: a JWK Set
  bool Given() const { return pem || jwk || jwks; }
};

// The key or keys that the options name, read and parsed.
struct PublicKeys {
  std::optional<Orvane::PublicKey> key;  // --pubkey or --jwk
  std::optional<Orvane::JwkSet> set;     // --jwks
  std::string file;                      // the file they came from
};

// Reads the file the options name (at most 1 MiB) and parses it. Throws FileError, and
// std::runtime_error naming the file when it holds no usable key.
PublicKeys ReadPublicKeys(const PublicKeyOptions& options);

// "the key in FILE" or "key KID of FILE": who verified, for the "valid:" lines.
std::string VerifiedBy(const PublicKeys& keys, const std::string& kid);

}  // namespace OrvaneTool
