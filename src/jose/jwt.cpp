// SPDX-License-Identifier: Apache-2.0
// JSON Web Tokens (RFC 7519) over the library's RS256 JWS: signing with claims and times, and
// validation of the registered claims as RFC 7519 section 4.1 and RFC 8725 ask.

#include <orvane/jwt.hpp>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include <orvane/errors.hpp>

#include "jose/compact_signing.hpp"
#include "jose/json_object.hpp"
#include "signing/key_material_setting.hpp"

namespace Orvane {

namespace {

using Json = nlohmann::ordered_json;

// Makes and checks JSON Web Tokens on top of the compact RS256 functions. For signing, the claims
// are parsed only to be checked; the times the options ask for are spliced into the caller's text,
// and SignCompactBatch signs the result. For validation, the signature is verified first, then
// Validate goes through type, claims, times, issuer and audience and stops at the first failure. A
// call reads the clock at most once, so the tokens of a batch are stamped or judged by one moment.
constexpr const char* kNumericDates[] = {"exp", "nbf", "iat"};
constexpr const char* kStrings[] = {"iss", "sub", "jti"};

std::chrono::system_clock::time_point Now(const JwtClock& clock) {
  return clock ? clock() : std::chrono::system_clock::now();
}

double Seconds(std::chrono::system_clock::time_point time) {
  return std::chrono::duration<double>(time.time_since_epoch()).count();
}

// The first registered claim of `claims` whose type is wrong, or nullopt: NumericDates are JSON
// numbers (integer or not; never a string or a boolean), "iss", "sub" and "jti" strings, "aud" a
// string or an array of strings.
std::optional<std::string> MalformedClaim(const Json& claims) {
  // Absent claims pass. Validate runs this before it reads a time as a number or searches aud as
  // an array, and Payload runs it too, so a claim of the wrong type is not signed either.
  for (const char* name : kNumericDates) {
    const auto claim = claims.find(name);
    if (claim != claims.end() && !claim->is_number()) return name;
  }
  for (const char* name : kStrings) {
    const auto claim = claims.find(name);
    if (claim != claims.end() && !claim->is_string()) return name;
  }
  const auto aud = claims.find("aud");
  // An empty array passes, since all_of is true for no elements; the audience check in Validate
  // then refuses it, whether or not an audience is expected.
  if (aud != claims.end() && !aud->is_string() &&
      !(aud->is_array() &&
        std::all_of(aud->begin(), aud->end(), [](const Json& v) { return v.is_string(); })))
    return "aud";
  return std::nullopt;
}

// A "typ" as RFC 7515, 4.1.9 compares it: a media type, "application/" implied where there is no
// "/", without regard to case.
std::string MediaType(std::string_view typ) {
  // "at+JWT" and "application/at+jwt" both become "application/at+jwt". Only A to Z are folded, by
  // hand, so the locale plays no part.
  std::string type(typ.find('/') == std::string_view::npos ? "application/" : "");
  type += typ;
  std::transform(type.begin(), type.end(), type.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return type;
}

// Groups the causes: a missing or unfit key or a wrong signature counts as an invalid signature, a
// fault of form as malformed. The finer JwsStatus is not lost, because Validate puts it in the
// result beside this one.
JwtStatus FromJws(JwsStatus status) {
  switch (status) {
    case JwsStatus::kValid:
      return JwtStatus::kValid;
    case JwsStatus::kUnsupportedAlgorithm:
    case JwsStatus::kMissingKid:
    case JwsStatus::kUnknownKid:
    case JwsStatus::kInvalidSignature:
    case JwsStatus::kUnusableKey:
      return JwtStatus::kInvalidSignature;
    case JwsStatus::kNoKey:
      return JwtStatus::kNoKey;
    case JwsStatus::kMalformed:
    case JwsStatus::kHeaderTooLarge:
    case JwsStatus::kDuplicateMember:
    case JwsStatus::kCriticalHeader:
      break;
  }
  return JwtStatus::kMalformed;
}

// A value found in a token, for a refusal's detail: compact JSON, ASCII only, at most 64 characters.
std::string Shown(const Json& value) {
  constexpr std::size_t kMaxShown = 64;
  std::string text = value.dump(/*indent=*/-1, /*indent_char=*/' ', /*ensure_ascii=*/true);
  // A longer text is cut to 61 characters plus "...", 64 in all. Since the dump is ASCII, the cut
  // cannot split a UTF-8 sequence.
  if (text.size() > kMaxShown) text = text.substr(0, kMaxShown - 3) + "...";
  return text;
}

// A time in seconds since the epoch, whole when it is.
std::string Time(double seconds) {
  // 1700000100.0 is shown as 1700000100, while 1700000100.5 goes through the JSON dump. The bound
  // of 1e15 keeps the cast within std::int64_t.
  if (seconds == std::floor(seconds) && std::fabs(seconds) < 1e15)
    return std::to_string(static_cast<std::int64_t>(seconds));
  return Json(seconds).dump();
}

// "now 1700000100", with the leeway that widens the comparison when there is one.
std::string Now(double now, double leeway, const char* how) {
  std::string text = "now " + Time(now);
  if (leeway > 0) text += std::string(" ") + how + " a leeway of " + Time(leeway) + " s";
  return text;
}

// The claims checks after the JWS, in the order the class comment gives.
JwtResult Validate(JwsResult&& jws, const JwtValidatorOptions& options, double now) {
  // The claims are not read unless the signature held. In the returns below, JwsStatus::kValid
  // marks a failure that came after it, which Reason uses to choose its wording.
  if (!jws) return {FromJws(jws.GetStatus()), jws.GetStatus()};
  if (options.typ) {
    const auto typ = jws->header.String("typ");
    if (!typ || MediaType(*typ) != MediaType(*options.typ)) {
      const std::string expected = "the expected " + Shown(*options.typ);
      return {JwtStatus::kWrongType, JwsStatus::kValid, "typ",
              typ ? Shown(*typ) + " is not " + expected : "is absent, " + expected + " is not"};
    }
  }
  ParsedJsonObject parsed = ParseJsonObject(jws->payload);
  if (parsed.status != JsonObjectParse::kOk) return {JwtStatus::kMalformed, JwsStatus::kValid};
  const Json& claims = parsed.value;
  if (const auto claim = MalformedClaim(claims)) return {JwtStatus::kMalformed, JwsStatus::kValid, *claim};
  // Presence is enough: a member whose value is null counts as given, unless MalformedClaim has
  // refused it.
  for (const std::string& name : options.required_claims) {
    if (!claims.contains(name)) return {JwtStatus::kMissingClaim, JwsStatus::kValid, name};
  }

  const double leeway = options.leeway.count();
  // An absent time gives nullopt and its check is skipped, so a token without exp passes unless
  // required_claims names exp. The get cannot fail, as MalformedClaim has established a number.
  const auto time = [&](const char* name) -> std::optional<double> {
    const auto claim = claims.find(name);
    if (claim == claims.end()) return std::nullopt;
    return claim->get<double>();
  };
  // With now 1000 and a leeway of 30, an iat or nbf of 1030 passes and 1031 is not yet valid.
  for (const char* name : {"iat", "nbf"}) {
    if (const auto at = time(name); at && *at > now + leeway)
      return {JwtStatus::kNotYetValid, JwsStatus::kValid, name,
              Shown(claims.at(name)) + " is after " + Now(now, leeway, "plus")};
  }
  // exp is the first moment at which the token no longer holds, hence the <=: with now 1000 and a
  // leeway of 30, an exp of 970 is expired and 971 passes.
  if (const auto exp = time("exp"); exp && *exp <= now - leeway)
    return {JwtStatus::kExpired, JwsStatus::kValid, "exp",
            Shown(claims.at("exp")) + " is at or before " + Now(now, leeway, "less")};

  if (options.issuer) {
    const auto iss = claims.find("iss");
    if (iss == claims.end()) return {JwtStatus::kMissingClaim, JwsStatus::kValid, "iss"};
    if (*iss != *options.issuer)
      return {JwtStatus::kWrongIssuer, JwsStatus::kValid, "iss",
              Shown(*iss) + " is not the expected " + Shown(*options.issuer)};
  }
  const auto aud = claims.find("aud");
  if (options.audience) {
    if (aud == claims.end()) return {JwtStatus::kMissingClaim, JwsStatus::kValid, "aud"};
    // A string must equal the expected audience; in an array one equal element is enough. "api" is
    // held by ["web","api"] but not by "api2".
    const bool held = aud->is_string() ? *aud == *options.audience
                                       : std::find(aud->begin(), aud->end(), *options.audience) != aud->end();
    if (!held)
      return {JwtStatus::kWrongAudience, JwsStatus::kValid, "aud",
              Shown(*aud) + " does not hold the expected " + Shown(*options.audience)};
  } else if (aud != claims.end()) {
    // A token addressed to someone is refused when the options name no audience, because RFC 7519
    // has a recipient reject a token whose aud does not identify it.
    return {JwtStatus::kWrongAudience, JwsStatus::kValid, "aud", Shown(*aud) + ", and no audience is expected"};
  }

  std::string text(jws->payload.begin(), jws->payload.end());
  return VerifiedJwt{jws->key_no, std::move(jws->kid), std::move(jws->header),
                     JsonObjectAccess::Make(std::move(text), std::move(parsed.value))};
}

// The text of the JSON object `text` (already parsed as `object`) with `members` added after its own,
// byte for byte as given otherwise: what the caller wrote is what is signed.
std::string WithMembers(std::string_view text, const Json& object, const Json& members) {
  // Without additions the text is returned untouched, spaces included. Otherwise {"sub":"a"} with
  // exp 5 becomes {"sub":"a","exp":5}, and {} becomes {"exp":5}: the first comma depends on
  // whether the object had members.
  if (members.empty()) return std::string(text);
  // The text has parsed as an object, so the last brace is its closing one; only white space can
  // follow it, and that is dropped.
  const std::size_t close = text.rfind('}');
  std::string result(text.substr(0, close));
  bool first = object.empty();
  for (const auto& member : members.items()) {
    if (!first) result += ',';
    first = false;
    result += Json(member.key()).dump() + ":" + member.value().dump();
  }
  return result + "}";
}

// The claims `text` with the options' times added, as the payload to sign. Throws ArgumentException
// naming `name` for claims that are not a JSON object with one member per name or whose registered
// claims have the wrong type, and naming the option that clashes with a claim.
std::string Payload(std::string_view text, const JwtSignOptions& options, std::int64_t now,
                    const std::string& name) {
  const ParsedJsonObject parsed = ParseJsonObject(text);
  if (parsed.status != JsonObjectParse::kOk)
    throw ArgumentException(name, parsed.status == JsonObjectParse::kDuplicateMember
                                      ? "a member is named twice (a claim, or a member of an object in them)"
                                      : "not a JSON object (UTF-8 without a byte order mark or control "
                                        "characters, nested at most " +
                                            std::to_string(kMaxJsonDepth) + " deep)");
  const Json& claims = parsed.value;
  if (const auto claim = MalformedClaim(claims))
    throw ArgumentException(name, "\"" + *claim + "\" is not of its registered type");
  Json times = Json::object();
  if (options.expires_in) {
    // A clash is refused, not overwritten, because WithMembers would write a second exp and the
    // parser refuses duplicate names. With now 1700000000 and an expires_in of 3600, exp becomes
    // 1700003600.
    if (claims.contains("exp")) throw ArgumentException("expires_in", "the claims already have \"exp\"");
    times["exp"] = now + options.expires_in->count();
  }
  if (options.not_before) {
    if (claims.contains("nbf")) throw ArgumentException("not_before", "the claims already have \"nbf\"");
    times["nbf"] = now + options.not_before->count();
  }
  // Here the caller's own iat wins without an error, unlike exp and nbf.
  if (options.issued_at && !claims.contains("iat")) times["iat"] = now;
  return WithMembers(text, claims, times);
}

// The header members after "alg" and "kid" that `options` ask for.
Json HeaderMembers(const JwtSignOptions& options) {
  Json members = Json::object();
  if (options.typ) {
    members["typ"] = *options.typ;
    try {
      // Tried here on its own so that the error names typ; in CompactHeader the same failure would
      // be blamed on extra_header.
      static_cast<void>(members.dump());
    } catch (const nlohmann::json::type_error&) {
      throw ArgumentException("typ", "is not UTF-8");
    }
  }
  if (options.extra_header.empty()) return members;
  const ParsedJsonObject extra = ParseJsonObject(options.extra_header);
  if (extra.status != JsonObjectParse::kOk)
    throw ArgumentException("extra_header", "not a JSON object with one member per name");
  for (const auto& member : extra.value.items()) {
    const std::string& name = member.key();
    // CompactHeader writes alg and kid and would let a member of that name replace them; ParseJws
    // refuses a token with crit.
    if (name == "alg" || name == "kid" || name == "crit")
      throw ArgumentException("extra_header", "\"" + name + "\" is set by the library");
    if (name == "typ" && !member.value().is_string())
      throw ArgumentException("extra_header", "\"typ\" is not a string");
    // A typ in extra_header replaces the one from options.typ.
    members[name] = member.value();
  }
  return members;
}

}  // namespace

const char* JwtStatusName(JwtStatus status) noexcept {
  switch (status) {
    case JwtStatus::kValid:
      return "valid";
    case JwtStatus::kMalformed:
      return "malformed";
    case JwtStatus::kInvalidSignature:
      return "signature";
    case JwtStatus::kExpired:
      return "expired";
    case JwtStatus::kNotYetValid:
      return "not yet valid";
    case JwtStatus::kWrongAudience:
      return "audience";
    case JwtStatus::kWrongIssuer:
      return "issuer";
    case JwtStatus::kMissingClaim:
      return "missing claim";
    case JwtStatus::kWrongType:
      return "type";
    case JwtStatus::kNoKey:
      return "no key";
  }
  return "unknown";
}

std::string JwtResult::Reason() const {
  std::string reason = JwtStatusName(GetStatus());
  // A failure in the JWS adds its own name to the JWT's, as in "signature: unknown kid", unless
  // both are the same word, as with "malformed". A failure in the claims adds claim and detail:
  // "expired: exp 900 is at or before now 1000".
  if (jws_status_ != JwsStatus::kValid) {
    if (reason != JwsStatusName(jws_status_)) reason.append(": ").append(JwsStatusName(jws_status_));
    if (!detail_.empty()) reason.append(": ").append(detail_);
  } else if (!claim_.empty()) {
    reason.append(": ").append(claim_);
    if (!detail_.empty()) reason.append(" ").append(detail_);
  }
  return reason;
}

namespace {

std::optional<std::vector<std::string>> SignJwts(std::span<const std::string_view> claims_json,
                                                 std::int32_t key_no, const JwtSignOptions& options,
                                                 Refusal* refusal) {
  // Rounded down to whole seconds, so that an iat written from it does not lie ahead of the clock.
  const auto now = static_cast<std::int64_t>(std::floor(Seconds(Now(options.clock))));
  const Json header_members = HeaderMembers(options);
  std::vector<std::string> payloads;
  payloads.reserve(claims_json.size());
  for (std::size_t i = 0; i < claims_json.size(); ++i) {
    const std::string name = claims_json.size() == 1 ? "claims" : "claims[" + std::to_string(i) + "]";
    // All payloads are built before any is signed, so one bad element throws and nothing is
    // signed; the name, such as claims[2], tells which one.
    payloads.push_back(Payload(claims_json[i], options, now, name));
  }
  // The spans point into the strings of payloads, so that vector must not change or go away until
  // SignCompactBatch returns.
  std::vector<std::span<const std::uint8_t>> payload_bytes;
  payload_bytes.reserve(payloads.size());
  for (const std::string& payload : payloads)
    payload_bytes.emplace_back(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size());
  return SignCompactBatch(header_members, "extra_header", payload_bytes, key_no, refusal);
}

}  // namespace

void CheckJwtSignOptions(const JwtSignOptions& options) {
  CheckCompactHeader(HeaderMembers(options), "extra_header");
}

void CheckJwtClaims(std::string_view claims_json, const JwtSignOptions& options) {
  // now can be 0 because the result is thrown away: the type and clash checks do not depend on the
  // time.
  static_cast<void>(Payload(claims_json, options, /*now=*/0, "claims"));
}

std::optional<std::vector<std::string>> SignJwtBatch(std::span<const std::string_view> claims_json,
                                                     std::int32_t key_no, const JwtSignOptions& options) {
  return SignJwts(claims_json, key_no, options, nullptr);
}

std::optional<std::vector<std::string>> SignJwtBatch(std::span<const std::string_view> claims_json,
                                                     std::int32_t key_no, const JwtSignOptions& options,
                                                     Refusal& refusal) {
  return SignJwts(claims_json, key_no, options, &refusal);
}

std::optional<std::string> SignJwt(std::string_view claims_json, std::int32_t key_no,
                                   const JwtSignOptions& options, Refusal& refusal) {
  const std::array<std::string_view, 1> claims = {claims_json};
  auto tokens = SignJwts(claims, key_no, options, &refusal);
  if (!tokens) return std::nullopt;
  return std::move(tokens->front());
}

std::optional<std::string> SignJwt(std::string_view claims_json, std::int32_t key_no,
                                   const JwtSignOptions& options) {
  Refusal refusal{};
  return SignJwt(claims_json, key_no, options, refusal);
}

JwtValidator::JwtValidator(JwtValidatorOptions options) {
  // Written as a negated >= so that a NaN, if the count can be one, is refused as well: ordered
  // comparisons with NaN are false, so no token would count as expired.
  if (!(options.leeway.count() >= 0)) throw ArgumentException("leeway", "must not be negative");
  if (options.audience && options.audience->empty())
    throw ArgumentException("audience", "must not be empty: an audience names its recipient");
  options_ = std::make_shared<const JwtValidatorOptions>(std::move(options));
}

JwtResult JwtValidator::Verify(std::string_view token) const {
  return Validate(VerifyJws(token), *options_, Seconds(Now(options_->clock)));
}

JwtResult JwtValidator::Verify(std::string_view token, std::int32_t key_no) const {
  return Validate(VerifyJws(token, key_no), *options_, Seconds(Now(options_->clock)));
}

JwtResult JwtValidator::Verify(std::string_view token, const PublicKey& key) const {
  return Validate(VerifyJws(token, key), *options_, Seconds(Now(options_->clock)));
}

JwtResult JwtValidator::Verify(std::string_view token, const JwkSet& keys) const {
  JwsResult jws = VerifyJws(token, keys);
  // Adds the set's own account of why it skipped the key. If WhyUnusableFor has none, Validate
  // below reports the same two statuses without a detail.
  if (jws.GetStatus() == JwsStatus::kUnusableKey)
    if (const std::string* why = keys.WhyUnusableFor(token))
      return {JwtStatus::kInvalidSignature, JwsStatus::kUnusableKey, {}, *why};
  return Validate(std::move(jws), *options_, Seconds(Now(options_->clock)));
}

std::vector<JwtResult> JwtValidator::VerifyBatch(std::span<const std::string_view> tokens) const {
  // Read before any token is verified and used for all of them, so that two tokens with the same
  // exp cannot get different answers in one batch.
  const double now = Seconds(Now(options_->clock));
  std::vector<JwsResult> verified = VerifyJwsBatch(tokens);
  std::vector<JwtResult> results;
  results.reserve(verified.size());
  for (JwsResult& jws : verified) results.push_back(Validate(std::move(jws), *options_, now));
  return results;
}

std::vector<JwtResult> JwtValidator::VerifyBatch(std::span<const std::string_view> tokens,
                                                 std::int32_t key_no) const {
  const double now = Seconds(Now(options_->clock));
  // VerifyJwsBatch keeps the order, so results[i] belongs to tokens[i].
  std::vector<JwsResult> verified = VerifyJwsBatch(tokens, key_no);
  std::vector<JwtResult> results;
  results.reserve(verified.size());
  for (JwsResult& jws : verified) results.push_back(Validate(std::move(jws), *options_, now));
  return results;
}

}  // namespace Orvane
