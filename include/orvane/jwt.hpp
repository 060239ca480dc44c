// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <orvane/export.h>
#include <orvane/jose.hpp>
#include <orvane/public_key.hpp>

namespace Orvane {

// JSON Web Tokens (RFC 7519) signed with RS256, and their validation as RFC 7519 section 4.1 and
// RFC 8725 ask. A JWT is a JWS (see jose.hpp) whose payload is a JSON object of claims.

// The clock a signer or validator reads: the current time. The default is the system clock.
using JwtClock = std::function<std::chrono::system_clock::time_point()>;

// How `SignJwt` builds a token beyond its claims.
struct JwtSignOptions {
  // Sets "exp" to now + expires_in. The claims must then have no "exp".
  std::optional<std::chrono::seconds> expires_in = {};
  // Sets "nbf" to now + not_before. The claims must then have no "nbf".
  std::optional<std::chrono::seconds> not_before = {};
  // Sets "iat" to now, unless the claims have one.
  bool issued_at = true;
  // The header's "typ"; none when absent.
  std::optional<std::string> typ = "JWT";
  // More header members, a JSON object (empty: none). It may set "typ" (which then replaces `typ`);
  // "alg", "kid" and "crit" are the library's own and refused.
  std::string extra_header = {};
  // Where "now" comes from; the system clock when empty.
  JwtClock clock = {};
};

// Signs the claims `claims_json`, a JSON object with one member per name, with key `key_no` of the
// installed key material: header {"alg":"RS256","kid":…,"typ":…} plus `options.extra_header`, payload
// the claims plus the times the options ask for, whole seconds since the epoch. "exp", "nbf" and
// "iat" in the claims must be JSON numbers. The key load writes its public part to standard output as
// `Signature::Sign` does.
//
// Returns nullopt when `key_no` names no key, no key material is installed or signing fails. Throws
// `ArgumentException`, before any key is loaded, for claims that break these rules ("claims"), a
// header that does ("extra_header", "typ"), and an option that clashes with a claim ("expires_in",
// "not_before"); and what `Signature::Sign` throws for damaged key material.
ORVANE_EXPORT std::optional<std::string> SignJwt(std::string_view claims_json, std::int32_t key_no,
                                                 const JwtSignOptions& options = {});

// The checks `SignJwt` makes before it loads a key, for a caller that wants them before it reads any key
// material; neither loads a key nor writes anything. `CheckJwtSignOptions` throws `ArgumentException`
// ("typ", "extra_header") exactly when `SignJwt` would refuse the header `options` ask for;
// `CheckJwtClaims` throws it ("claims", or "expires_in" / "not_before" for an option that clashes with
// a claim) exactly when `SignJwt` would refuse `claims_json` with `options`. Kind kInvalidArgument.
ORVANE_EXPORT void CheckJwtSignOptions(const JwtSignOptions& options);
ORVANE_EXPORT void CheckJwtClaims(std::string_view claims_json, const JwtSignOptions& options = {});

// `SignJwt`, telling why there is no token (see `Refusal`): kNoSuchKey, kNoKeyMaterial,
// kNoWrappedWords or kSigningFailed; kNone with a token.
ORVANE_EXPORT std::optional<std::string> SignJwt(std::string_view claims_json, std::int32_t key_no,
                                                 const JwtSignOptions& options, Refusal& refusal);

// `SignJwt` for each claims object with one key load (see `Signature::SignBatch`) and one reading of
// the clock; nullopt where `SignJwt` would give nullopt for any of them. Throws as `SignJwt` does,
// naming "claims[i]".
ORVANE_EXPORT std::optional<std::vector<std::string>> SignJwtBatch(
    std::span<const std::string_view> claims_json, std::int32_t key_no, const JwtSignOptions& options = {});

// `SignJwtBatch`, telling why there are no tokens, as `SignJwt` does.
ORVANE_EXPORT std::optional<std::vector<std::string>> SignJwtBatch(
    std::span<const std::string_view> claims_json, std::int32_t key_no, const JwtSignOptions& options,
    Refusal& refusal);

// Why a JWT is refused.
enum class JwtStatus {
  kValid = 0,
  kMalformed,         // the JWS is malformed (see JwsStatus), or its claims are: not a JSON object,
                      // a member named twice, a NumericDate ("exp", "nbf", "iat") that is not a
                      // JSON number, "iss", "sub" or "jti" not a string, "aud" neither a string
                      // nor an array of strings
  kInvalidSignature,  // the JWS does not verify: another "alg", a missing or unknown "kid", a bad
                      // signature
  kExpired,           // "exp" ≤ now − leeway
  kNotYetValid,       // "nbf" > now + leeway, or "iat" > now + leeway
  kWrongAudience,     // the expected audience is not in "aud", or "aud" where none is expected
  kWrongIssuer,       // "iss" is not the expected issuer
  kMissingClaim,      // a required claim is missing ("iss" and "aud" when they are expected)
  kWrongType,         // the header's "typ" is not the expected type
  kNoKey,             // no key material installed, or a key number that names no key
};

// The outcome's short name, as the tool prints it: "valid", "malformed", "signature", "expired",
// "not yet valid", "audience", "issuer", "missing claim", "type", "no key".
ORVANE_EXPORT const char* JwtStatusName(JwtStatus status) noexcept;

// What a valid JWT carries.
struct VerifiedJwt {
  std::int32_t key_no = 0;  // the key of the key material (1 or 2); 0 for a PublicKey or a JwkSet
  std::string kid;          // the header's "kid", or "" when it has none
  JsonObject header;
  JsonObject claims;
};

// The outcome of a JWT check: as `Verification`, with the detail of a refusal.
class JwtResult : public Verification<JwtStatus, VerifiedJwt> {
 public:
  using Verification::Verification;
  JwtResult(JwtStatus status, JwsStatus jws_status, std::string claim = {}, std::string detail = {})
      : Verification(status), jws_status_(jws_status), claim_(std::move(claim)), detail_(std::move(detail)) {}

  // The JWS's own status: kValid unless the refusal came from the JWS (kMalformed or
  // kInvalidSignature).
  JwsStatus GetJwsStatus() const noexcept { return jws_status_; }

  // The claim at fault, or "": "exp" for kExpired, "nbf" or "iat" for kNotYetValid, "aud" for
  // kWrongAudience, "iss" for kWrongIssuer, the missing claim for kMissingClaim, a malformed claim,
  // and "typ" (a header member) for kWrongType.
  const std::string& Claim() const noexcept { return claim_; }

  // What was expected and what was found, or "": `exp 1700000000 is at or before now 1700000100`,
  // `aud "web" does not hold the expected "api"`. Values found in the token are shown as JSON, ASCII
  // only (so no control character reaches a terminal), and cut after 64 characters.
  const std::string& Detail() const noexcept { return detail_; }

  // One line for a person: the status name, then the JWS reason or the claim, then the detail, e.g.
  // "missing claim: aud", "signature: unknown kid", "expired: exp 1700000000 is at or before now
  // 1700000100".
  ORVANE_EXPORT std::string Reason() const;

 private:
  JwsStatus jws_status_ = JwsStatus::kValid;
  std::string claim_;
  std::string detail_;
};

// What a validator expects of a JWT.
struct JwtValidatorOptions {
  // The expected "iss"; a token must then carry exactly this issuer.
  std::optional<std::string> issuer = {};
  // The expected audience; "aud" (a string or an array of strings) must then hold it. Without one, a
  // token with "aud" is refused (as PyJWT and Tink do). An empty audience is refused by the
  // constructor: "" names nobody.
  std::optional<std::string> audience = {};
  // Slack for clock differences in "exp", "nbf" and "iat"; not negative.
  std::chrono::duration<double> leeway{0};
  // Claims that must be present, whatever their value.
  std::vector<std::string> required_claims = {};
  // The expected header "typ", compared as RFC 7515 section 4.1.9 says: without regard to case, and
  // with "application/" taken as given where the value has no "/". A token without "typ" is then
  // refused.
  std::optional<std::string> typ = {};
  // Where "now" comes from; the system clock when empty.
  JwtClock clock = {};
};

// Checks JWTs against one set of expectations. Immutable once made: build one and apply it to many
// tokens from any number of threads. Checks run in this order, and the first that fails gives the
// outcome: the JWS (as `VerifyJws`), "typ", the claims' form, required claims, "iat" and "nbf",
// "exp", "iss", "aud". None of these throws for the token, whatever it holds; damaged key material
// throws as for `VerifyJws`.
class JwtValidator {
 public:
  // Throws `ArgumentException` ("leeway") for a negative leeway and ("audience") for an empty audience.
  ORVANE_EXPORT explicit JwtValidator(JwtValidatorOptions options = {});

  // The token by the key of the installed key material its "kid" names (see `VerifyJws`).
  ORVANE_EXPORT JwtResult Verify(std::string_view token) const;
  // By key `key_no` of the installed key material, "kid" optional.
  ORVANE_EXPORT JwtResult Verify(std::string_view token, std::int32_t key_no) const;
  // By `key`, "kid" optional.
  ORVANE_EXPORT JwtResult Verify(std::string_view token, const PublicKey& key) const;
  // By the key of `keys` its "kid" names.
  ORVANE_EXPORT JwtResult Verify(std::string_view token, const JwkSet& keys) const;

  // One result per token, in order, with one reading of the clock and of the key material.
  ORVANE_EXPORT std::vector<JwtResult> VerifyBatch(std::span<const std::string_view> tokens) const;
  ORVANE_EXPORT std::vector<JwtResult> VerifyBatch(std::span<const std::string_view> tokens,
                                                   std::int32_t key_no) const;

  const JwtValidatorOptions& Options() const noexcept { return *options_; }

 private:
  std::shared_ptr<const JwtValidatorOptions> options_;
};

}  // namespace Orvane
