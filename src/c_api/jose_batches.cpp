// SPDX-License-Identifier: Apache-2.0
// The C interface to JOSE batches: many JWS or JWTs signed or checked in one call, with the key
// material read once.
#include <orvane/orvane.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <orvane/orvane.hpp>

#include "c_api/arguments.hpp"
#include "c_api/jose_handles.hpp"
#include "c_api/status.hpp"

namespace OrvaneC {
namespace {

// A batch checked as CheckJws checks each token; the key material is read once.
std::vector<Orvane::JwsResult> CheckJwsBatch(std::span<const std::string_view> tokens, const KeyChoice& key) {
  // With neither a public key nor a set, the installed material is used through the library's
  // batch call. A `key_no` of 0 picks the overload without a number, so no particular key is asked
  // for.
  if (key.public_key == nullptr && key.jwk_set == nullptr)
    return key.key_no == 0 ? Orvane::VerifyJwsBatch(tokens) : Orvane::VerifyJwsBatch(tokens, key.key_no);
  std::vector<Orvane::JwsResult> results;
  results.reserve(tokens.size());
  // Reached with a caller's key or set, so CheckJws never gets to its installed-key branch here.
  // Results are in token order, which the callers rely on to match them to their output arrays by
  // index.
  for (const std::string_view token : tokens) results.push_back(CheckJws(token, key));
  return results;
}

// A batch checked as CheckJwt checks each token; the key material is read once.
std::vector<Orvane::JwtResult> CheckJwtBatch(std::span<const std::string_view> tokens,
                                             const Orvane::JwtValidator& validator, const KeyChoice& key) {
  // The same split as in CheckJwsBatch. Calling CheckJwt in a loop for the installed keys would
  // look the material up per token, and a change of material midway could then split the batch.
  if (key.public_key == nullptr && key.jwk_set == nullptr)
    return key.key_no == 0 ? validator.VerifyBatch(tokens) : validator.VerifyBatch(tokens, key.key_no);
  std::vector<Orvane::JwtResult> results;
  results.reserve(tokens.size());
  for (const std::string_view token : tokens) results.push_back(CheckJwt(token, validator, key));
  return results;
}

}  // namespace
}  // namespace OrvaneC

using OrvaneC::Guarded;
using OrvaneC::InvalidArgument;
using OrvaneC::Require;
using OrvaneC::RequiredInput;

extern "C" {

orvane_status orvane_jws_sign_batch(const uint8_t* const* payloads, const size_t* payload_lengths,
                                    size_t count, int32_t key_no, const char* typ, char* buffer,
                                    size_t buffer_size, size_t* needed) {
  return Guarded([&]() -> orvane_status {
    OrvaneC::RequireBatch(count, {{payloads, "payloads"}, {payload_lengths, "payload_lengths"}});
    OrvaneC::RequireBuffer(buffer, buffer_size, "buffer");
    const auto inputs = OrvaneC::BatchInputs(payloads, payload_lengths, count, "payloads");
    // An empty batch succeeds without asking for a key, so it works with no material installed.
    // The argument checks above have still run, including the one on the buffer.
    if (count == 0) {
      if (needed != nullptr) *needed = 0;
      return ORVANE_OK;
    }
    // NULL leaves the optional empty, while an empty string gives a present, empty `typ`; the
    // library can tell the two apart.
    std::optional<std::string_view> header_typ;
    if (typ != nullptr) header_typ = typ;

    Orvane::Refusal refusal{};
    const auto jws = Orvane::SignJwsBatch(inputs, key_no, header_typ, refusal);
    // There is one refusal for the whole batch: either there are tokens for the inputs, or
    // `refusal` says why there are none.
    if (!jws) return OrvaneC::Refused(refusal, key_no);
    // Signing is done by the time the size is compared, so a buffer that is too small costs a full
    // signing run, repeated on the next call.
    return OrvaneC::WriteTexts(*jws, buffer, buffer_size, needed);
  });
}

// A token that fails its check is not a failure of the call: its verdict goes to `reasons[i]` and
// the status can still be ORVANE_OK. Callers must read the reasons, not just the status. When
// `verified` is given it must have room for `count` handles.
orvane_status orvane_jws_check_batch(const char* const* tokens, const size_t* token_lengths, size_t count,
                                     int32_t key_no, const orvane_public_key* public_key,
                                     const orvane_jwks* jwk_set, orvane_jws_reason* reasons,
                                     orvane_token** verified) {
  return Guarded([&]() -> orvane_status {
    OrvaneC::RequireBatch(count,
                          {{tokens, "tokens"}, {token_lengths, "token_lengths"}, {reasons, "reasons"}});
    const auto texts = OrvaneC::BatchTexts(tokens, token_lengths, count, "tokens");
    // Throws when both a public key and a set are given, before a token is checked or an output
    // written.
    const OrvaneC::KeyChoice key = OrvaneC::ChooseKey(key_no, public_key, jwk_set);
    std::vector<Orvane::JwsResult> results = OrvaneC::CheckJwsBatch(texts, key);
    if (verified != nullptr) {
      // Every handle is made before the first is handed over, so that a failure leaves none behind.
      std::vector<std::unique_ptr<orvane_token>> handles(results.size());
      // The contents move from the result into the handle, so the results' values must not be read
      // after this.
      for (std::size_t i = 0; i < results.size(); ++i)
        if (results[i]) handles[i] = OrvaneC::NewToken(std::move(*results[i]));
      // Nothing here can throw, and release() passes ownership to the caller. A refused token
      // gives NULL: if the second of three fails, verified[1] is NULL and the other two are
      // handles.
      for (std::size_t i = 0; i < handles.size(); ++i) verified[i] = handles[i].release();
    }
    // The reasons are written before the status is chosen, so they are filled in when NoKey is
    // returned as well.
    if (OrvaneC::WriteReasons(results, reasons, ORVANE_JWS_NO_KEY)) return OrvaneC::NoKey(key_no);
    return ORVANE_OK;
  });
}

orvane_status orvane_jwt_sign_batch(const char* const* claims, const size_t* claims_lengths, size_t count,
                                    int32_t key_no, const orvane_jwt_sign_options* options, char* buffer,
                                    size_t buffer_size, size_t* needed) {
  return Guarded([&]() -> orvane_status {
    OrvaneC::RequireBatch(count, {{claims, "claims"}, {claims_lengths, "claims_lengths"}});
    OrvaneC::RequireBuffer(buffer, buffer_size, "buffer");
    const auto texts = OrvaneC::BatchTexts(claims, claims_lengths, count, "claims");
    // Read before the exit for an empty batch, so a fault raised over the options is reported even
    // when `count` is 0.
    const Orvane::JwtSignOptions sign_options = OrvaneC::SignOptionsOf(options);
    if (count == 0) {
      if (needed != nullptr) *needed = 0;
      return ORVANE_OK;
    }
    // The claims are checked before the key, as for a single token.
    Orvane::Refusal refusal{};
    const auto tokens = Orvane::SignJwtBatch(texts, key_no, sign_options, refusal);
    if (!tokens) return OrvaneC::Refused(refusal, key_no);
    return OrvaneC::WriteTexts(*tokens, buffer, buffer_size, needed);
  });
}

// Works like orvane_jws_check_batch, but hands out verdicts alone: there are no token handles for
// the caller to free. A rejected token shows in `reasons[i]`, not in the status.
orvane_status orvane_jwt_verify_batch(const char* const* tokens, const size_t* token_lengths, size_t count,
                                      const orvane_jwt_validator* validator, int32_t key_no,
                                      const orvane_public_key* public_key, const orvane_jwks* jwk_set,
                                      orvane_jwt_reason* reasons) {
  return Guarded([&]() -> orvane_status {
    OrvaneC::RequireBatch(count,
                          {{tokens, "tokens"}, {token_lengths, "token_lengths"}, {reasons, "reasons"}});
    const auto texts = OrvaneC::BatchTexts(tokens, token_lengths, count, "tokens");
    const OrvaneC::KeyChoice key = OrvaneC::ChooseKey(key_no, public_key, jwk_set);
    const std::vector<Orvane::JwtResult> results =
        OrvaneC::CheckJwtBatch(texts, OrvaneC::ValidatorOf(validator), key);
    // The result is true when the call as a whole must report a missing key; NoKey then works out
    // which refusal to give.
    if (OrvaneC::WriteReasons(results, reasons, ORVANE_JWT_NO_KEY)) return OrvaneC::NoKey(key_no);
    return ORVANE_OK;
  });
}

}  // extern "C"
