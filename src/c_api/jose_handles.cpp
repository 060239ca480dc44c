// SPDX-License-Identifier: Apache-2.0
#include "c_api/jose_handles.hpp"

#include <string>
#include <utility>

#include "c_api/status.hpp"

namespace OrvaneC {

// The reasons of the C interface are the library's, value for value.
static_assert(ORVANE_JWS_NO_KEY == static_cast<int>(Orvane::JwsStatus::kNoKey) &&
              ORVANE_JWS_SIGNATURE == static_cast<int>(Orvane::JwsStatus::kInvalidSignature) &&
              ORVANE_JWS_HEADER_TOO_LARGE == static_cast<int>(Orvane::JwsStatus::kHeaderTooLarge) &&
              ORVANE_JWS_UNUSABLE_KEY == static_cast<int>(Orvane::JwsStatus::kUnusableKey));
static_assert(ORVANE_JWT_NO_KEY == static_cast<int>(Orvane::JwtStatus::kNoKey) &&
              ORVANE_JWT_SIGNATURE == static_cast<int>(Orvane::JwtStatus::kInvalidSignature) &&
              ORVANE_JWT_TYPE == static_cast<int>(Orvane::JwtStatus::kWrongType));

KeyChoice ChooseKey(std::int32_t key_no, const orvane_public_key* public_key, const orvane_jwks* jwk_set) {
  if (public_key != nullptr && jwk_set != nullptr)
    throw InvalidArgument("public_key", "and jwk_set are both given; name one key");
  return {key_no, public_key, jwk_set};
}

Orvane::JwsResult CheckJws(std::string_view jws, const KeyChoice& key) {
  if (key.public_key != nullptr) return Orvane::VerifyJws(jws, key.public_key->key);
  if (key.jwk_set != nullptr) return Orvane::VerifyJws(jws, key.jwk_set->set);
  return key.key_no == 0 ? Orvane::VerifyJws(jws) : Orvane::VerifyJws(jws, key.key_no);
}

Orvane::JwtResult CheckJwt(std::string_view token, const Orvane::JwtValidator& validator,
                           const KeyChoice& key) {
  if (key.public_key != nullptr) return validator.Verify(token, key.public_key->key);
  if (key.jwk_set != nullptr) return validator.Verify(token, key.jwk_set->set);
  return key.key_no == 0 ? validator.Verify(token) : validator.Verify(token, key.key_no);
}

std::unique_ptr<orvane_token> NewToken(Orvane::VerifiedJws&& verified) {
  return std::make_unique<orvane_token>(orvane_token{verified.key_no, std::move(verified.kid),
                                                     verified.header.Text(), std::nullopt,
                                                     std::move(verified.payload)});
}

// The message of ORVANE_NO_KEY for a token checked with the installed material.
orvane_status NoKey(std::int32_t key_no) {
  if (key_no != 0 && key_no != 1 && key_no != 2)
    return Fail(ORVANE_NO_KEY, "key_no: " + std::to_string(key_no) + " names no key; the keys are 1 and 2");
  return Fail(ORVANE_NO_KEY, "no key material with wrapped words is installed");
}

orvane_status NewPublicKey(Orvane::PublicKey key, orvane_public_key** out) {
  *out = new orvane_public_key{std::move(key)};
  return ORVANE_OK;
}

}  // namespace OrvaneC
