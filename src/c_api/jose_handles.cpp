// SPDX-License-Identifier: Apache-2.0
#include "c_api/jose_handles.hpp"

#include <string>
#include <utility>

#include "c_api/status.hpp"
#include "signing/key_material_setting.hpp"
#include "signing/key_refusal.hpp"

namespace OrvaneC {

// The reasons of the C interface are the library's, value for value.
static_assert(ORVANE_JWS_NO_KEY == static_cast<int>(Orvane::JwsStatus::kNoKey) &&
              ORVANE_JWS_SIGNATURE == static_cast<int>(Orvane::JwsStatus::kInvalidSignature) &&
              ORVANE_JWS_HEADER_TOO_LARGE == static_cast<int>(Orvane::JwsStatus::kHeaderTooLarge) &&
              ORVANE_JWS_UNUSABLE_KEY == static_cast<int>(Orvane::JwsStatus::kUnusableKey));
// The same for the JWT reasons. Renumbering one of these values on one side alone stops the build
// instead of handing C callers a wrong reason.
static_assert(ORVANE_JWT_NO_KEY == static_cast<int>(Orvane::JwtStatus::kNoKey) &&
              ORVANE_JWT_SIGNATURE == static_cast<int>(Orvane::JwtStatus::kInvalidSignature) &&
              ORVANE_JWT_TYPE == static_cast<int>(Orvane::JwtStatus::kWrongType));

// The pointers are borrowed, so the handles must outlive the choice. `key_no` is kept even beside
// a public key or set, where CheckJws and CheckJwt ignore it.
KeyChoice ChooseKey(std::int32_t key_no, const orvane_public_key* public_key, const orvane_jwks* jwk_set) {
  if (public_key != nullptr && jwk_set != nullptr)
    throw InvalidArgument("public_key", "and jwk_set are both given; name one key");
  return {key_no, public_key, jwk_set};
}

// The order is public key, then set, then installed keys, where 0 means no particular number.
// CheckJwt follows the same order; change them together.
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

// Uses up `verified`: its kid and payload move into the handle, and the header is kept as its
// text.
std::unique_ptr<orvane_token> NewToken(Orvane::VerifiedJws&& verified) {
  return std::make_unique<orvane_token>(orvane_token{verified.key_no, std::move(verified.kid),
                                                     verified.header.Text(), std::nullopt,
                                                     std::move(verified.payload)});
}

orvane_status NoKey(std::int32_t key_no) {
  // The material is asked for again, because the verdict alone does not say why the key was
  // missing. The temporary holding it lives until the end of this statement, long enough for the
  // raw pointer. A `key_no` of 0 is looked up as key 1, yet Refused below still gets the 0.
  const Orvane::Refusal refusal =
      Orvane::KeyRefusal(Orvane::CurrentKeyMaterial().get(), key_no == 0 ? 1 : key_no);
  // A material installed since the token was refused leaves the reason of no material with wrapped words.
  return Refused(refusal == Orvane::Refusal::kNone ? Orvane::Refusal::kNoWrappedWords : refusal, key_no);
}

// The caller owns the new handle. If the allocation throws, `*out` is left as it was.
orvane_status NewPublicKey(Orvane::PublicKey key, orvane_public_key** out) {
  *out = new orvane_public_key{std::move(key)};
  return ORVANE_OK;
}

}  // namespace OrvaneC
