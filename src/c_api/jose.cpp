// SPDX-License-Identifier: Apache-2.0
// The C interface to JOSE: JWKs of the installed keys, compact JWS signing and verification, public
// keys and JWK Sets, and JWTs.

#include <orvane/orvane.h>

#include <algorithm>
#include <chrono>
#include <cmath>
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
#include "c_api/status.hpp"
#include "signing/key_material_setting.hpp"

using OrvaneC::InvalidArgument;
using OrvaneC::Require;
using OrvaneC::RequiredInput;

namespace OrvaneC {
namespace {

// The name the library gives the `typ` argument when it refuses it.
constexpr std::string_view kTyp = "typ";

// The reasons of the C interface are the library's, value for value.
static_assert(ORVANE_JWS_NO_KEY == static_cast<int>(Orvane::JwsStatus::kNoKey) &&
              ORVANE_JWS_SIGNATURE == static_cast<int>(Orvane::JwsStatus::kInvalidSignature) &&
              ORVANE_JWS_HEADER_TOO_LARGE == static_cast<int>(Orvane::JwsStatus::kHeaderTooLarge));
// The verify calls cast the library's status straight to the C reason, with no mapping table.
// These asserts sample three values of the enum; a shift in one of them stops the build instead of
// giving callers a wrong reason.
static_assert(ORVANE_JWT_NO_KEY == static_cast<int>(Orvane::JwtStatus::kNoKey) &&
              ORVANE_JWT_SIGNATURE == static_cast<int>(Orvane::JwtStatus::kInvalidSignature) &&
              ORVANE_JWT_TYPE == static_cast<int>(Orvane::JwtStatus::kWrongType));

// An optional NUL-terminated text.
std::optional<std::string> OptionalText(const char* text) {
  // NULL and "" stay distinct: NULL becomes nullopt, while "" becomes a present, empty string.
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

// The clock of a C caller, which gives seconds since the epoch.
Orvane::JwtClock ClockOf(double (*clock)(void* context), void* context) {
  // An empty clock leaves the choice of time source to the library.
  if (clock == nullptr) return {};
  // The lambda keeps the raw `context` pointer and does not own it, so the context must stay alive
  // for as long as the options holding this clock are in use.
  return [clock, context] {
    const double seconds = clock(context);
    // NaN and the infinities have no meaning as a time point, and converting them to the clock's
    // integral ticks would be undefined, so they are refused before the cast.
    if (!std::isfinite(seconds)) throw InvalidArgument("clock", "gave a time that is not a finite number");
    // The fraction survives up to the clock's resolution and the rest is cut off: 1.5 becomes one
    // and a half seconds after the epoch.
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::duration<double>(seconds)));
  };
}

// Refuses a struct whose `size` is smaller than this version's.
template <typename Struct>
void CheckSize(const Struct* value, const char* name) {
  // Must run before another field is read, since a shorter struct may not contain that field at
  // all. NULL passes, because it stands for the defaults, and so does a larger size, whose extra
  // tail is not looked at.
  if (value != nullptr && value->size < sizeof(Struct))
    throw InvalidArgument(name, "size " + std::to_string(value->size) + " is smaller than this version's " +
                                    std::to_string(sizeof(Struct)));
}

}  // namespace
}  // namespace OrvaneC

// Handles. Each holds immutable public data, shared with nothing the host can reach.
struct orvane_public_key {
  // Held by value, so the handle owns its key and deleting the handle releases it.
  Orvane::PublicKey key;
};

struct orvane_jwks {
  Orvane::JwkSet set;
};

// One handle type serves both token kinds. NewToken fills it for a JWS and orvane_jwt_verify for a
// JWT; both do so after verification has succeeded, so a handle from here stands for a token that
// passed its check.
struct orvane_token {
  std::int32_t key_no = 0;
  std::string kid;
  std::string header;
  std::optional<std::string> claims;  // a JWT's
  // For a JWT these are the bytes of the claims text, so orvane_token_payload works on either kind
  // of token.
  std::vector<std::uint8_t> payload;
};

namespace OrvaneC {
namespace {

// Which key checks a token: a handle, or the installed key material.
struct KeyChoice {
  // Consulted when both pointers are null. 0 names no particular key and selects the library
  // overloads that take no key number.
  std::int32_t key_no;
  const orvane_public_key* public_key;
  const orvane_jwks* jwk_set;
};

// Keeps the rule the check functions build on: at most one handle is set. A key_no given along
// with a handle is not an error; it has no part in the check itself.
KeyChoice ChooseKey(std::int32_t key_no, const orvane_public_key* public_key, const orvane_jwks* jwk_set) {
  if (public_key != nullptr && jwk_set != nullptr)
    throw InvalidArgument("public_key", "and jwk_set are both given; name one key");
  return {key_no, public_key, jwk_set};
}

// A handle takes precedence over the installed material. The order of the first two tests does not
// matter, as ChooseKey has refused the case where both are set.
Orvane::JwsResult CheckJws(std::string_view jws, const KeyChoice& key) {
  if (key.public_key != nullptr) return Orvane::VerifyJws(jws, key.public_key->key);
  if (key.jwk_set != nullptr) return Orvane::VerifyJws(jws, key.jwk_set->set);
  // Zero must go to the overload without a number, because passed on as a number it would be taken
  // for a key's name.
  return key.key_no == 0 ? Orvane::VerifyJws(jws) : Orvane::VerifyJws(jws, key.key_no);
}

// Same choice of key as CheckJws, with the claim rules carried by `validator`.
Orvane::JwtResult CheckJwt(std::string_view token, const Orvane::JwtValidator& validator,
                           const KeyChoice& key) {
  if (key.public_key != nullptr) return validator.Verify(token, key.public_key->key);
  if (key.jwk_set != nullptr) return validator.Verify(token, key.jwk_set->set);
  return key.key_no == 0 ? validator.Verify(token) : validator.Verify(token, key.key_no);
}

// A batch checked as CheckJws checks each token; the key material is read once.
std::vector<Orvane::JwsResult> CheckJwsBatch(std::span<const std::string_view> tokens, const KeyChoice& key) {
  // With installed keys the whole span goes to the library in one call. Looping over CheckJws here
  // would look up the material for each token, and a change of keys midway could split the batch
  // between two materials.
  if (key.public_key == nullptr && key.jwk_set == nullptr)
    return key.key_no == 0 ? Orvane::VerifyJwsBatch(tokens) : Orvane::VerifyJwsBatch(tokens, key.key_no);
  // A handle already holds its key, so checking token by token involves no installed material.
  // Results keep the order of the tokens, which the callers need to match them by index.
  std::vector<Orvane::JwsResult> results;
  results.reserve(tokens.size());
  for (const std::string_view token : tokens) results.push_back(CheckJws(token, key));
  return results;
}

// A batch checked as CheckJwt checks each token; the key material is read once.
std::vector<Orvane::JwtResult> CheckJwtBatch(std::span<const std::string_view> tokens,
                                             const Orvane::JwtValidator& validator, const KeyChoice& key) {
  // The same split as in CheckJwsBatch: one library call for the installed material, a loop for a
  // handle.
  if (key.public_key == nullptr && key.jwk_set == nullptr)
    return key.key_no == 0 ? validator.VerifyBatch(tokens) : validator.VerifyBatch(tokens, key.key_no);
  std::vector<Orvane::JwtResult> results;
  results.reserve(tokens.size());
  for (const std::string_view token : tokens) results.push_back(CheckJwt(token, validator, key));
  return results;
}

// Writes each result's reason to reasons[i]; whether any of them is `no_key`.
template <typename Result>
bool WriteReasons(const std::vector<Result>& results, int* reasons, int no_key) {
  // `reasons` must have room for results.size() entries. An empty batch writes nothing and returns
  // false.
  bool found = false;
  for (std::size_t i = 0; i < results.size(); ++i) {
    reasons[i] = static_cast<int>(results[i].GetStatus());
    // The loop does not stop at the first `no_key`, so the caller gets a reason for each token
    // even when the call as a whole then reports ORVANE_NO_KEY.
    found = found || reasons[i] == no_key;
  }
  return found;
}

// The handle of a verified JWS.
std::unique_ptr<orvane_token> NewToken(Orvane::VerifiedJws&& verified) {
  // Kid and payload are moved out, so `verified` is spent afterwards. The empty claims slot is
  // what marks the handle as a JWS for orvane_token_claims.
  return std::make_unique<orvane_token>(orvane_token{verified.key_no, std::move(verified.kid),
                                                     verified.header.Text(), std::nullopt,
                                                     std::move(verified.payload)});
}

// The message of ORVANE_NO_KEY for a token checked with the installed material.
orvane_status NoKey(std::int32_t key_no) {
  // Tells two causes apart. 3 names no key whatever is installed, so the message blames the
  // argument; 0, 1 and 2 are acceptable numbers, so the message blames the missing material.
  if (key_no != 0 && key_no != 1 && key_no != 2)
    return Fail(ORVANE_NO_KEY, "key_no: " + std::to_string(key_no) + " names no key; the keys are 1 and 2");
  return Fail(ORVANE_NO_KEY, "no key material with wrapped words is installed");
}

// The key arrives by value, so parsing has finished before this body runs. If parsing or the
// allocation throws, `*out` keeps its former value. On success the caller owns the handle and
// gives it back through orvane_public_key_free.
orvane_status NewPublicKey(Orvane::PublicKey key, orvane_public_key** out) {
  *out = new orvane_public_key{std::move(key)};
  return ORVANE_OK;
}

}  // namespace
}  // namespace OrvaneC

using OrvaneC::Guarded;

extern "C" {

orvane_status orvane_jwk(int32_t key_no, char* buffer, size_t buffer_size, size_t* needed) {
  return Guarded([&]() -> orvane_status {
    const auto material = Orvane::CurrentKeyMaterial();  // one material for the call
    // Missing material is reported through the same Refused path as a refusal by the signing
    // calls, so callers meet one convention for both.
    if (!material) return OrvaneC::Refused(Orvane::Refusal::kNoKeyMaterial, key_no);
    return OrvaneC::WriteText(Orvane::ExportPublicKeyJwk(*material, key_no), buffer, buffer_size, needed);
  });
}

orvane_status orvane_jwk_set(char* buffer, size_t buffer_size, size_t* needed) {
  return Guarded([&]() -> orvane_status {
    const auto material = Orvane::CurrentKeyMaterial();  // one material for the call
    // The set covers no single key, so 0 is passed where orvane_jwk passes the caller's number.
    if (!material) return OrvaneC::Refused(Orvane::Refusal::kNoKeyMaterial, 0);
    return OrvaneC::WriteText(Orvane::ExportJwkSet(*material), buffer, buffer_size, needed);
  });
}

orvane_status orvane_jws_sign(const uint8_t* payload, size_t payload_length, int32_t key_no, const char* typ,
                              char* buffer, size_t buffer_size, size_t* needed) {
  // The guard is given the parameter name the library may use when it refuses the caller's `typ`;
  // the other arguments are checked by the lines below.
  return Guarded({OrvaneC::kTyp}, [&]() -> orvane_status {
    const auto input = OrvaneC::RequiredInput(payload, payload_length, "payload");
    // Comes before signing, so that a bad buffer argument is refused without a private-key
    // operation.
    OrvaneC::RequireBuffer(buffer, buffer_size, "buffer");
    std::optional<std::string_view> header_typ;
    // NULL means no typ is passed, while "" is passed on as a present, empty text. The JWT options
    // treat "" differently; see SignOptionsOf.
    if (typ != nullptr) header_typ = typ;

    // Filled in by the signer and read when it returns no token, to tell the caller why.
    Orvane::Refusal refusal{};
    const std::optional<std::string> jws = Orvane::SignJws(input, key_no, header_typ, refusal);
    if (!jws) return OrvaneC::Refused(refusal, key_no);
    return OrvaneC::WriteText(*jws, buffer, buffer_size, needed);
  });
}

orvane_status orvane_jws_sign_batch(const uint8_t* const* payloads, const size_t* payload_lengths,
                                    size_t count, int32_t key_no, const char* typ, char* buffer,
                                    size_t buffer_size, size_t* needed) {
  return Guarded({OrvaneC::kTyp}, [&]() -> orvane_status {
    // The arrays are checked before BatchInputs walks them, as it reads `count` entries from each.
    OrvaneC::RequireBatch(count, {{payloads, "payloads"}, {payload_lengths, "payload_lengths"}});
    OrvaneC::RequireBuffer(buffer, buffer_size, "buffer");
    const auto inputs = OrvaneC::BatchInputs(payloads, payload_lengths, count, "payloads");
    // An empty batch succeeds without asking for a key, so it works even when no key material is
    // installed. The argument checks above still apply to it.
    if (count == 0) {
      if (needed != nullptr) *needed = 0;
      return ORVANE_OK;
    }
    std::optional<std::string_view> header_typ;
    if (typ != nullptr) header_typ = typ;

    Orvane::Refusal refusal{};
    const auto jws = Orvane::SignJwsBatch(inputs, key_no, header_typ, refusal);
    if (!jws) return OrvaneC::Refused(refusal, key_no);
    // The signatures share the one caller buffer, so `needed` concerns the whole batch and not a
    // single token.
    return OrvaneC::WriteTexts(*jws, buffer, buffer_size, needed);
  });
}

// Checks against the installed keys and copies the payload straight to the caller, with no handle
// to free. orvane_jws_check is the counterpart that accepts other keys and gives a reason code.
orvane_status orvane_jws_verify(const char* jws, size_t jws_length, int32_t* key_no, uint8_t* payload,
                                size_t payload_size, size_t* payload_length) {
  return Guarded([&]() -> orvane_status {
    OrvaneC::Require(jws, "jws");
    OrvaneC::RequireBuffer(payload, payload_size, "payload");

    const Orvane::JwsResult verified = Orvane::VerifyJws(std::string_view(jws, jws_length));
    // Tested before the general failure because a result without a key is also false in the test
    // below. The separate code lets a caller tell a setup problem from a bad token.
    if (verified.GetStatus() == Orvane::JwsStatus::kNoKey)
      return OrvaneC::Fail(ORVANE_NO_KEY, "no key material with wrapped words is installed");
    if (!verified) {
      return OrvaneC::Fail(ORVANE_INVALID,
                           std::string("the JWS is not a valid RS256 signature of either key (") +
                               Orvane::JwsStatusName(verified.GetStatus()) + ")");
    }
    // Written before the size test, so a caller whose buffer is too small still learns the size to
    // allocate. It is reached after verification, so an invalid token reveals no length.
    if (payload_length != nullptr) *payload_length = verified->payload.size();
    // A NULL payload turns the call into a size query that still verifies the signature and
    // reports the key.
    if (payload != nullptr) {
      // For a 5-byte payload and a 3-byte buffer, `*payload_length` becomes 5, nothing is copied
      // and `*key_no` stays as it was. There is no partial copy.
      if (payload_size < verified->payload.size()) {
        return OrvaneC::Fail(ORVANE_BUFFER_TOO_SMALL,
                             "payload: the buffer has " + std::to_string(payload_size) +
                                 " bytes; the payload needs " + std::to_string(verified->payload.size()));
      }
      std::copy(verified->payload.begin(), verified->payload.end(), payload);
    }
    // Names the key that verified the token, which the caller cannot know beforehand since either
    // one may match.
    if (key_no != nullptr) *key_no = verified->key_no;
    return ORVANE_OK;
  });
}

// The three constructors of a key handle share one pattern: check the input, check the output
// pointer, parse, then hand over. A failed parse leaves `*key` unset, so callers should not free
// it unless the call returned ORVANE_OK.
orvane_status orvane_public_key_from_pem(const char* pem, size_t pem_length, orvane_public_key** key) {
  return Guarded({"pem"}, [&]() -> orvane_status {
    const std::string_view text = OrvaneC::RequiredText(pem, pem_length, "pem");
    Require(key, "key");
    return OrvaneC::NewPublicKey(Orvane::PublicKey::FromPem(text), key);
  });
}

orvane_status orvane_public_key_from_der(const uint8_t* der, size_t der_length, orvane_public_key** key) {
  return Guarded({"der"}, [&]() -> orvane_status {
    const auto bytes = RequiredInput(der, der_length, "der");
    // Checked before parsing, since a parsed key with nowhere to go would be wasted work.
    Require(key, "key");
    return OrvaneC::NewPublicKey(Orvane::PublicKey::FromDer(bytes), key);
  });
}

orvane_status orvane_public_key_from_jwk(const char* jwk, size_t jwk_length, orvane_public_key** key) {
  return Guarded({"jwk"}, [&]() -> orvane_status {
    const std::string_view text = OrvaneC::RequiredText(jwk, jwk_length, "jwk");
    Require(key, "key");
    return OrvaneC::NewPublicKey(Orvane::PublicKey::FromJwk(text), key);
  });
}

// NULL is accepted, as deleting a null pointer does nothing. A handle may be freed once.
void orvane_public_key_free(orvane_public_key* key) { delete key; }

orvane_status orvane_public_key_kid(const orvane_public_key* key, char* buffer, size_t buffer_size,
                                    size_t* needed) {
  return Guarded([&]() -> orvane_status {
    Require(key, "key");
    return OrvaneC::WriteText(key->key.Kid(), buffer, buffer_size, needed);
  });
}

orvane_status orvane_public_key_thumbprint(const orvane_public_key* key, char* buffer, size_t buffer_size,
                                           size_t* needed) {
  return Guarded([&]() -> orvane_status {
    Require(key, "key");
    return OrvaneC::WriteText(key->key.Thumbprint(), buffer, buffer_size, needed);
  });
}

orvane_status orvane_public_key_pem(const orvane_public_key* key, char* buffer, size_t buffer_size,
                                    size_t* needed) {
  return Guarded([&]() -> orvane_status {
    Require(key, "key");
    return OrvaneC::WriteText(key->key.Pem(), buffer, buffer_size, needed);
  });
}

orvane_status orvane_public_key_jwk(const orvane_public_key* key, char* buffer, size_t buffer_size,
                                    size_t* needed) {
  return Guarded([&]() -> orvane_status {
    Require(key, "key");
    return OrvaneC::WriteText(key->key.Jwk(), buffer, buffer_size, needed);
  });
}

orvane_status orvane_public_key_verify(const orvane_public_key* key, const uint8_t* data, size_t data_length,
                                       const uint8_t* signature, size_t signature_length) {
  return Guarded([&]() -> orvane_status {
    Require(key, "key");
    const auto input = RequiredInput(data, data_length, "data");
    const auto sign_data = RequiredInput(signature, signature_length, "signature");
    // The verdict is the status itself: ORVANE_OK means the signature matches, ORVANE_INVALID that
    // it does not. The message carries the kid, so a log shows which key was tried.
    if (key->key.Verify(input, sign_data)) return ORVANE_OK;
    return OrvaneC::Fail(ORVANE_INVALID,
                         "the signature does not verify with the public key " + key->key.Kid());
  });
}

// Takes a digest the caller has already computed, which suits data too large to hold in memory.
// The message variant above takes the data itself.
orvane_status orvane_public_key_verify_digest(const orvane_public_key* key, const uint8_t* digest,
                                              size_t digest_length, const uint8_t* signature,
                                              size_t signature_length) {
  return Guarded([&]() -> orvane_status {
    Require(key, "key");
    const auto input = OrvaneC::RequiredDigest(digest, digest_length);
    const auto sign_data = RequiredInput(signature, signature_length, "signature");
    if (key->key.VerifyDigest(input, sign_data)) return ORVANE_OK;
    return OrvaneC::Fail(ORVANE_INVALID,
                         "the signature does not verify with the public key " + key->key.Kid());
  });
}

// ORVANE_OK here means that the checks were carried out, not that the signatures match. The caller
// must read `results`, where entry i is 1 for a match and 0 otherwise.
orvane_status orvane_public_key_verify_batch(const orvane_public_key* key, const uint8_t* const* data,
                                             const size_t* data_lengths, const uint8_t* const* signatures,
                                             const size_t* signature_lengths, size_t count,
                                             uint8_t* results) {
  return Guarded([&]() -> orvane_status {
    Require(key, "key");
    // Also checks `results`, so the output array is known to be usable before time is spent on
    // verifying.
    const auto items =
        OrvaneC::BatchSignedMessages(data, data_lengths, signatures, signature_lengths, count, results);
    const std::vector<bool> verdicts = key->key.VerifyBatch(items);
    // A std::vector<bool> may pack its values into bits, so it cannot be copied as a block of
    // bytes; each verdict is turned into a byte of its own.
    for (std::size_t i = 0; i < verdicts.size(); ++i) results[i] = verdicts[i] ? 1 : 0;
    return ORVANE_OK;
  });
}

orvane_status orvane_jwks_parse(const char* json, size_t json_length, orvane_jwks** set) {
  return Guarded({"jwks"}, [&]() -> orvane_status {
    const std::string_view text = OrvaneC::RequiredText(json, json_length, "json");
    Require(set, "set");
    *set = new orvane_jwks{Orvane::JwkSet::Parse(text)};
    return ORVANE_OK;
  });
}

// Keys obtained through orvane_jwks_find are separate handles and are not released here.
void orvane_jwks_free(orvane_jwks* set) { delete set; }

orvane_status orvane_jwks_size(const orvane_jwks* set, size_t* count, size_t* skipped) {
  return Guarded([&]() -> orvane_status {
    Require(set, "set");
    // Either output may be NULL when the caller has no use for it.
    if (count != nullptr) *count = set->set.Keys().size();
    if (skipped != nullptr) *skipped = set->set.Skipped();
    return ORVANE_OK;
  });
}

orvane_status orvane_jwks_find(const orvane_jwks* set, const char* kid, size_t kid_length,
                               orvane_public_key** key) {
  return Guarded([&]() -> orvane_status {
    Require(set, "set");
    const std::string_view wanted = OrvaneC::RequiredText(kid, kid_length, "kid");
    Require(key, "key");
    const Orvane::PublicKey* found = set->set.Find(wanted);
    // A kid that is not in the set is an ordinary answer, kept apart from argument errors by
    // ORVANE_ABSENT.
    if (found == nullptr)
      return OrvaneC::Fail(ORVANE_ABSENT, "no key of the set has the kid " + std::string(wanted));
    // `found` points into the set. Passing it by value copies the key, so the new handle stays
    // usable after the set has been freed, and the caller must free it separately.
    return OrvaneC::NewPublicKey(*found, key);
  });
}

// Has no status to return, so a NULL handle gives 0, a number that names neither key.
int32_t orvane_token_key_no(const orvane_token* token) { return token == nullptr ? 0 : token->key_no; }

orvane_status orvane_token_kid(const orvane_token* token, char* buffer, size_t buffer_size, size_t* needed) {
  return Guarded([&]() -> orvane_status {
    Require(token, "token");
    return OrvaneC::WriteText(token->kid, buffer, buffer_size, needed);
  });
}

orvane_status orvane_token_header(const orvane_token* token, char* buffer, size_t buffer_size,
                                  size_t* needed) {
  return Guarded([&]() -> orvane_status {
    Require(token, "token");
    return OrvaneC::WriteText(token->header, buffer, buffer_size, needed);
  });
}

orvane_status orvane_token_claims(const orvane_token* token, char* buffer, size_t buffer_size,
                                  size_t* needed) {
  return Guarded([&]() -> orvane_status {
    Require(token, "token");
    // Claims exist on handles made by orvane_jwt_verify. For a JWS the caller gets ORVANE_ABSENT
    // and can read orvane_token_payload instead.
    if (!token->claims) return OrvaneC::Fail(ORVANE_ABSENT, "a JWS has no claims");
    return OrvaneC::WriteText(*token->claims, buffer, buffer_size, needed);
  });
}

orvane_status orvane_token_payload(const orvane_token* token, uint8_t* payload, size_t payload_size,
                                   size_t* payload_length) {
  return Guarded([&]() -> orvane_status {
    Require(token, "token");
    OrvaneC::RequireBuffer(payload, payload_size, "payload");
    // Set before the early return and the size test, so both a query with a NULL payload and a
    // call with too small a buffer report the full length.
    if (payload_length != nullptr) *payload_length = token->payload.size();
    if (payload == nullptr) return ORVANE_OK;
    // An exact fit is accepted: 8 bytes hold an 8-byte payload, while 7 give
    // ORVANE_BUFFER_TOO_SMALL with the buffer untouched.
    if (payload_size < token->payload.size()) {
      return OrvaneC::Fail(ORVANE_BUFFER_TOO_SMALL,
                           "payload: the buffer has " + std::to_string(payload_size) +
                               " bytes; the payload needs " + std::to_string(token->payload.size()));
    }
    std::copy(token->payload.begin(), token->payload.end(), payload);
    return ORVANE_OK;
  });
}

void orvane_token_free(orvane_token* token) { delete token; }

orvane_status orvane_jws_check(const char* jws, size_t jws_length, int32_t key_no,
                               const orvane_public_key* public_key, const orvane_jwks* jwk_set,
                               orvane_jws_reason* reason, orvane_token** token) {
  // Set outside the guard, so that `*reason` has a defined value even when an argument check
  // throws before a token has been looked at.
  if (reason != nullptr) *reason = ORVANE_JWS_MALFORMED;
  return Guarded([&]() -> orvane_status {
    const std::string_view text = OrvaneC::RequiredText(jws, jws_length, "jws");
    const OrvaneC::KeyChoice key = OrvaneC::ChooseKey(key_no, public_key, jwk_set);
    Orvane::JwsResult verified = OrvaneC::CheckJws(text, key);
    // Replaces the initial value before the failure returns, so the precise reason reaches the
    // caller along with the broader status code.
    if (reason != nullptr) *reason = static_cast<orvane_jws_reason>(verified.GetStatus());
    // Must precede the test below, which would report a missing key as an invalid token.
    if (verified.GetStatus() == Orvane::JwsStatus::kNoKey) return OrvaneC::NoKey(key_no);
    if (!verified) return OrvaneC::Fail(ORVANE_INVALID, Orvane::JwsStatusName(verified.GetStatus()));
    // Reached for a verified token alone; in other cases `*token` is not written. The caller then
    // owns the handle. A NULL `token` asks for the verdict without a handle.
    if (token != nullptr) *token = OrvaneC::NewToken(std::move(*verified)).release();
    return ORVANE_OK;
  });
}

// Failed tokens do not fail the call: ORVANE_OK may come with reasons that are all failures. If an
// argument check throws, neither `reasons` nor `verified` has been written.
orvane_status orvane_jws_check_batch(const char* const* tokens, const size_t* token_lengths, size_t count,
                                     int32_t key_no, const orvane_public_key* public_key,
                                     const orvane_jwks* jwk_set, orvane_jws_reason* reasons,
                                     orvane_token** verified) {
  return Guarded([&]() -> orvane_status {
    OrvaneC::RequireBatch(count,
                          {{tokens, "tokens"}, {token_lengths, "token_lengths"}, {reasons, "reasons"}});
    // The views refer to the caller's token bytes, which must stay unchanged until the call
    // returns.
    const auto texts = OrvaneC::BatchTexts(tokens, token_lengths, count, "tokens");
    const OrvaneC::KeyChoice key = OrvaneC::ChooseKey(key_no, public_key, jwk_set);
    std::vector<Orvane::JwsResult> results = OrvaneC::CheckJwsBatch(texts, key);
    if (verified != nullptr) {
      // Every handle is made before the first is handed over, so that a failure leaves none behind.
      std::vector<std::unique_ptr<orvane_token>> handles(results.size());
      // A failed token leaves its slot empty, so `verified[i]` becomes NULL. With token 0 good and
      // token 1 badly signed, the caller receives one handle followed by NULL. Moving from a
      // result here leaves its status for WriteReasons to read.
      for (std::size_t i = 0; i < results.size(); ++i)
        if (results[i]) handles[i] = OrvaneC::NewToken(std::move(*results[i]));
      // Releasing a unique_ptr cannot throw, so once this loop starts all the slots get written.
      for (std::size_t i = 0; i < handles.size(); ++i) verified[i] = handles[i].release();
    }
    // Comes after the handover, so `verified` has been filled even when ORVANE_NO_KEY is returned,
    // and handles in it still belong to the caller.
    if (OrvaneC::WriteReasons(results, reasons, ORVANE_JWS_NO_KEY)) return OrvaneC::NoKey(key_no);
    return ORVANE_OK;
  });
}

}  // extern "C"

namespace OrvaneC {
namespace {

// The library's signing options of a C caller's struct (NULL: every default).
Orvane::JwtSignOptions SignOptionsOf(const orvane_jwt_sign_options* options) {
  // First of all, as the fields below may be read once the size is known to cover them.
  CheckSize(options, "options");
  Orvane::JwtSignOptions sign_options;
  if (options == nullptr) return sign_options;
  // The has_ flags let 0 be a real value: has_expires_in = 1 with expires_in = 0 passes zero
  // seconds, while a flag of 0 keeps the library's default and ignores the number.
  if (options->has_expires_in != 0) sign_options.expires_in = std::chrono::seconds(options->expires_in);
  if (options->has_not_before != 0) sign_options.not_before = std::chrono::seconds(options->not_before);
  // The field is phrased as a negative so that a zero-filled struct keeps the issue time switched
  // on.
  sign_options.issued_at = options->no_issued_at == 0;
  // Three cases: NULL keeps the library's default typ, "" removes it, and other text replaces it.
  // The default can be something other than nullopt, hence the explicit reset for "".
  if (options->typ != nullptr) {
    if (*options->typ == '\0') {
      sign_options.typ = std::nullopt;
    } else {
      sign_options.typ = std::string(options->typ);
    }
  }
  if (options->extra_header != nullptr) sign_options.extra_header = options->extra_header;
  // The context is borrowed, which is enough here because the options live no longer than the
  // signing call that uses them.
  sign_options.clock = ClockOf(options->clock, options->clock_context);
  return sign_options;
}

// The library's validator of a C caller's struct (NULL: every default).
Orvane::JwtValidator ValidatorOf(const orvane_jwt_validator* validator) {
  CheckSize(validator, "validator");
  Orvane::JwtValidatorOptions options;
  // A NULL struct leaves the library's defaults in place. A struct that is given always sets the
  // leeway, so a zero-filled one means no tolerance, whatever the default is.
  if (validator != nullptr) {
    options.issuer = OptionalText(validator->issuer);
    options.audience = OptionalText(validator->audience);
    // Written as a negated >= because NaN fails every comparison: `leeway < 0` would let NaN
    // through. Positive infinity passes the first test and is caught by the second.
    if (!(validator->leeway >= 0) || !std::isfinite(validator->leeway))
      throw InvalidArgument("leeway", "must be a finite number of seconds, not negative");
    options.leeway = std::chrono::duration<double>(validator->leeway);
    // The array pointer may be NULL as long as the count is 0; otherwise it is checked before the
    // loop indexes it.
    if (validator->required_claim_count != 0) Require(validator->required_claims, "required_claims");
    for (std::size_t i = 0; i < validator->required_claim_count; ++i) {
      // Each entry is checked before it is turned into a string, since building one from NULL is
      // undefined. The item's index goes into the name, so the caller can find the bad entry.
      Require(validator->required_claims[i], ItemName("required_claims", i).c_str());
      options.required_claims.emplace_back(validator->required_claims[i]);
    }
    // Unlike in the signing options, "" has no special meaning here and reaches the validator as a
    // present, empty text.
    options.typ = OptionalText(validator->typ);
    options.clock = ClockOf(validator->clock, validator->clock_context);
  }
  return Orvane::JwtValidator(std::move(options));
}

}  // namespace
}  // namespace OrvaneC

extern "C" {

orvane_status orvane_jwt_sign(const char* claims, size_t claims_length, int32_t key_no,
                              const orvane_jwt_sign_options* options, char* buffer, size_t buffer_size,
                              size_t* needed) {
  // These are the names the library can use when it refuses something that came from the caller:
  // the claims themselves or a field of `options`.
  return Guarded(
      {"claims", "extra_header", OrvaneC::kTyp, "expires_in", "not_before"}, [&]() -> orvane_status {
        const std::string_view text = OrvaneC::RequiredText(claims, claims_length, "claims");
        OrvaneC::RequireBuffer(buffer, buffer_size, "buffer");
        // Built inside the guard, since the size check may throw, and before the signer is called,
        // so faulty options never reach a key.
        const Orvane::JwtSignOptions sign_options = OrvaneC::SignOptionsOf(options);
        Orvane::Refusal refusal{};
        const std::optional<std::string> token = Orvane::SignJwt(text, key_no, sign_options, refusal);
        if (!token) return OrvaneC::Refused(refusal, key_no);
        return OrvaneC::WriteText(*token, buffer, buffer_size, needed);
      });
}

orvane_status orvane_jwt_sign_batch(const char* const* claims, const size_t* claims_lengths, size_t count,
                                    int32_t key_no, const orvane_jwt_sign_options* options, char* buffer,
                                    size_t buffer_size, size_t* needed) {
  return Guarded({"claims", "extra_header", OrvaneC::kTyp, "expires_in", "not_before"},
                 [&]() -> orvane_status {
                   OrvaneC::RequireBatch(count, {{claims, "claims"}, {claims_lengths, "claims_lengths"}});
                   OrvaneC::RequireBuffer(buffer, buffer_size, "buffer");
                   const auto texts = OrvaneC::BatchTexts(claims, claims_lengths, count, "claims");
                   // Converted before the test for an empty batch, so a struct with a wrong size
                   // is refused even when there is nothing to sign.
                   const Orvane::JwtSignOptions sign_options = OrvaneC::SignOptionsOf(options);
                   if (count == 0) {
                     if (needed != nullptr) *needed = 0;
                     return ORVANE_OK;
                   }
                   // The claims are checked before the key, as for a single token.
                   Orvane::Refusal refusal{};
                   // Declared outside the try block because the result is needed after it.
                   std::optional<std::vector<std::string>> tokens;
                   try {
                     // One set of options and one key number apply to all the tokens. If a single
                     // claims text is refused by exception, the call fails as a whole and nothing
                     // is written to the buffer.
                     tokens = Orvane::SignJwtBatch(texts, key_no, sign_options, refusal);
                   } catch (const Orvane::ArgumentException& error) {
                     // "claims[i]", the caller's argument: an argument error, like "claims" of a single
                     // token.
                     const std::string& name = error.ParamName();
                     // The guard's list holds plain "claims", which does not equal an indexed name
                     // such as "claims[2]", so those are translated here. Refusals under other
                     // names, such as "extra_header", go on to the guard unchanged.
                     if (!name.starts_with("claims[")) throw;
                     // Drops the leading name and the two characters after it, as the name is
                     // handed over separately. "claims[2]" has 9 characters, so the kept text
                     // starts at offset 11.
                     throw InvalidArgument(name, std::string(error.what()).substr(name.size() + 2));
                   }
                   if (!tokens) return OrvaneC::Refused(refusal, key_no);
                   return OrvaneC::WriteTexts(*tokens, buffer, buffer_size, needed);
                 });
}

orvane_status orvane_jwt_verify(const char* token, size_t token_length, const orvane_jwt_validator* validator,
                                int32_t key_no, const orvane_public_key* public_key,
                                const orvane_jwks* jwk_set, orvane_jwt_reason* reason,
                                orvane_token** verified) {
  // As in orvane_jws_check, this gives a defined reason to calls that fail on an argument,
  // including a validator struct that ValidatorOf refuses.
  if (reason != nullptr) *reason = ORVANE_JWT_MALFORMED;
  return Guarded({"leeway"}, [&]() -> orvane_status {
    const std::string_view text = OrvaneC::RequiredText(token, token_length, "token");
    const OrvaneC::KeyChoice key = OrvaneC::ChooseKey(key_no, public_key, jwk_set);
    // The temporary validator lives until the end of this statement, which covers the whole check,
    // including calls to the caller's clock.
    Orvane::JwtResult result = OrvaneC::CheckJwt(text, OrvaneC::ValidatorOf(validator), key);
    if (reason != nullptr) *reason = static_cast<orvane_jwt_reason>(result.GetStatus());
    if (result.GetStatus() == Orvane::JwtStatus::kNoKey) return OrvaneC::NoKey(key_no);
    // The message comes from the result itself rather than from a status name as for a JWS; the
    // machine-readable form is in `*reason`.
    if (!result) return OrvaneC::Fail(ORVANE_INVALID, result.Reason());
    // The claims text is stored twice, once as text and once as bytes, so that both token readers
    // work on this handle. On failure `*verified` is not written.
    if (verified != nullptr) {
      const std::string& claims = result->claims.Text();
      *verified = new orvane_token{result->key_no, std::move(result->kid), result->header.Text(), claims,
                                   std::vector<std::uint8_t>(claims.begin(), claims.end())};
    }
    return ORVANE_OK;
  });
}

// Gives reasons but no handles; a caller who needs the claims of a token verifies it with
// orvane_jwt_verify.
orvane_status orvane_jwt_verify_batch(const char* const* tokens, const size_t* token_lengths, size_t count,
                                      const orvane_jwt_validator* validator, int32_t key_no,
                                      const orvane_public_key* public_key, const orvane_jwks* jwk_set,
                                      orvane_jwt_reason* reasons) {
  return Guarded({"leeway"}, [&]() -> orvane_status {
    OrvaneC::RequireBatch(count,
                          {{tokens, "tokens"}, {token_lengths, "token_lengths"}, {reasons, "reasons"}});
    const auto texts = OrvaneC::BatchTexts(tokens, token_lengths, count, "tokens");
    const OrvaneC::KeyChoice key = OrvaneC::ChooseKey(key_no, public_key, jwk_set);
    // One validator is built for the whole batch, so its options are checked once and the same
    // rules apply to each token.
    const std::vector<Orvane::JwtResult> results =
        OrvaneC::CheckJwtBatch(texts, OrvaneC::ValidatorOf(validator), key);
    // Other failures stay in `reasons` and the call returns ORVANE_OK. A single token without a
    // key is enough for ORVANE_NO_KEY, and the reasons of the rest are still valid then.
    if (OrvaneC::WriteReasons(results, reasons, ORVANE_JWT_NO_KEY)) return OrvaneC::NoKey(key_no);
    return ORVANE_OK;
  });
}

}  // extern "C"
