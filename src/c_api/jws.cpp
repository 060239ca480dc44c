// SPDX-License-Identifier: Apache-2.0
// The C interface to compact JWS (RS256): signing and verifying one token.
#include <orvane/orvane.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <orvane/orvane.hpp>

#include "c_api/arguments.hpp"
#include "c_api/jose_handles.hpp"
#include "c_api/status.hpp"

using OrvaneC::Guarded;
using OrvaneC::Require;
using OrvaneC::RequiredInput;

extern "C" {

// Signs a payload into a compact JWS and checks such tokens, either against the installed key
// material alone or against a key the caller chooses. Signing takes the payload through SignJws
// and copies the text to the caller's buffer. The plain verify call copies the payload out, while
// the check call reports a detailed reason and can hand back a token handle. In both, a missing
// key is answered apart from an invalid token.
orvane_status orvane_jws_sign(const uint8_t* payload, size_t payload_length, int32_t key_no, const char* typ,
                              char* buffer, size_t buffer_size, size_t* needed) {
  return Guarded([&]() -> orvane_status {
    const auto input = OrvaneC::RequiredInput(payload, payload_length, "payload");
    OrvaneC::RequireBuffer(buffer, buffer_size, "buffer");
    // A NULL typ stays an absent value, while an empty text is passed on as a value that is
    // present.
    std::optional<std::string_view> header_typ;
    if (typ != nullptr) header_typ = typ;

    // Read only when SignJws gives no token; it then selects the status and message.
    Orvane::Refusal refusal{};
    const std::optional<std::string> jws = Orvane::SignJws(input, key_no, header_typ, refusal);
    if (!jws) return OrvaneC::Refused(refusal, key_no);
    return OrvaneC::WriteText(*jws, buffer, buffer_size, needed);
  });
}

orvane_status orvane_jws_verify(const char* jws, size_t jws_length, int32_t* key_no, uint8_t* payload,
                                size_t payload_size, size_t* payload_length) {
  return Guarded([&]() -> orvane_status {
    OrvaneC::Require(jws, "jws");
    OrvaneC::RequireBuffer(payload, payload_size, "payload");

    const Orvane::JwsResult verified = Orvane::VerifyJws(std::string_view(jws, jws_length));
    // Tested before the general failure below, because a missing key says nothing about whether
    // the token is good.
    if (verified.GetStatus() == Orvane::JwsStatus::kNoKey)
      return OrvaneC::Fail(ORVANE_NO_KEY, "no key material with wrapped words is installed");
    if (!verified) {
      return OrvaneC::Fail(ORVANE_INVALID,
                           std::string("the JWS is not a valid RS256 signature of either key (") +
                               Orvane::JwsStatusName(verified.GetStatus()) + ")");
    }
    // Written before the size check, so a caller can learn the length with a NULL or short buffer.
    // With a 300-byte payload and a 100-byte buffer, this stores 300, the call returns
    // ORVANE_BUFFER_TOO_SMALL and nothing is copied.
    if (payload_length != nullptr) *payload_length = verified->payload.size();
    if (payload != nullptr) {
      if (payload_size < verified->payload.size()) {
        return OrvaneC::Fail(ORVANE_BUFFER_TOO_SMALL,
                             "payload: the buffer has " + std::to_string(payload_size) +
                                 " bytes; the payload needs " + std::to_string(verified->payload.size()));
      }
      std::copy(verified->payload.begin(), verified->payload.end(), payload);
    }
    // Reached only on full success; after a too-small buffer the caller's key_no is unchanged.
    if (key_no != nullptr) *key_no = verified->key_no;
    return ORVANE_OK;
  });
}

orvane_status orvane_jws_check(const char* jws, size_t jws_length, int32_t key_no,
                               const orvane_public_key* public_key, const orvane_jwks* jwk_set,
                               orvane_jws_reason* reason, orvane_token** token) {
  // Set ahead of the argument checks, so a call that fails on an argument still leaves a defined
  // reason that is not success.
  if (reason != nullptr) *reason = ORVANE_JWS_MALFORMED;
  return Guarded([&]() -> orvane_status {
    const std::string_view text = OrvaneC::RequiredText(jws, jws_length, "jws");
    const OrvaneC::KeyChoice key = OrvaneC::ChooseKey(key_no, public_key, jwk_set);
    Orvane::JwsResult verified = OrvaneC::CheckJws(text, key);
    // The cast carries the number over unchanged, so orvane_jws_reason and JwsStatus must keep the
    // same values. It is stored before the returns below so that failures report it too.
    if (reason != nullptr) *reason = static_cast<orvane_jws_reason>(verified.GetStatus());
    if (verified.GetStatus() == Orvane::JwsStatus::kNoKey) return OrvaneC::NoKey(key_no);
    if (verified.GetStatus() == Orvane::JwsStatus::kUnusableKey) {
      if (const std::string* why = jwk_set->set.WhyUnusableFor(text))
        return OrvaneC::Fail(ORVANE_INVALID, "unusable key: " + *why);
    }
    if (!verified) return OrvaneC::Fail(ORVANE_INVALID, Orvane::JwsStatusName(verified.GetStatus()));
    // release() passes ownership to the caller. With a NULL token no handle is made and the call
    // gives only the verdict.
    if (token != nullptr) *token = OrvaneC::NewToken(std::move(*verified)).release();
    return ORVANE_OK;
  });
}

}  // extern "C"
