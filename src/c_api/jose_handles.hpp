// SPDX-License-Identifier: Apache-2.0
// The C interface's JOSE handles (public keys, JWK Sets, verified tokens) and what its JWS, JWT and
// batch calls share: the key a token is checked with, and the answers they give alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <orvane/orvane.h>

#include <orvane/orvane.hpp>

// Handles. Each holds immutable public data, shared with nothing the host can reach.
struct orvane_public_key {
  Orvane::PublicKey key;
};

struct orvane_jwks {
  Orvane::JwkSet set;
};

struct orvane_token {
  std::int32_t key_no = 0;
  std::string kid;
  std::string header;
  std::optional<std::string> claims;  // a JWT's
  std::vector<std::uint8_t> payload;
};

namespace OrvaneC {

// Which key checks a token: a handle, or the installed key material.
struct KeyChoice {
  std::int32_t key_no;
  const orvane_public_key* public_key;
  const orvane_jwks* jwk_set;
};

// The key choice of a call; throws InvalidArgument when both a public key and a JWK Set are given.
KeyChoice ChooseKey(std::int32_t key_no, const orvane_public_key* public_key, const orvane_jwks* jwk_set);

// A JWS checked with the chosen key (key_no 0: whichever installed key the kid names).
Orvane::JwsResult CheckJws(std::string_view jws, const KeyChoice& key);

// A JWT checked by `validator` with the chosen key.
Orvane::JwtResult CheckJwt(std::string_view token, const Orvane::JwtValidator& validator,
                           const KeyChoice& key);

// Writes each result's reason to reasons[i]; whether any of them is `no_key`.
template <typename Result>
bool WriteReasons(const std::vector<Result>& results, int* reasons, int no_key) {
  bool found = false;
  for (std::size_t i = 0; i < results.size(); ++i) {
    reasons[i] = static_cast<int>(results[i].GetStatus());
    found = found || reasons[i] == no_key;
  }
  return found;
}

// The handle of a verified JWS.
std::unique_ptr<orvane_token> NewToken(Orvane::VerifiedJws&& verified);

// ORVANE_NO_KEY for a token that the installed material has no key for, with the message of the
// reason KeyRefusal gives (key number 0, the key the kid names, needs only the material).
orvane_status NoKey(std::int32_t key_no);

// Hands `key` to the caller as a new handle in `out`.
orvane_status NewPublicKey(Orvane::PublicKey key, orvane_public_key** out);

// The library's signing options of a C caller's struct (NULL: every default).
Orvane::JwtSignOptions SignOptionsOf(const orvane_jwt_sign_options* options);

// The library's validator of a C caller's struct (NULL: every default).
Orvane::JwtValidator ValidatorOf(const orvane_jwt_validator* validator);

}  // namespace OrvaneC
