// SPDX-License-Identifier: Apache-2.0
// JOSE texts that two readers could read differently (a name twice at any depth, a byte order mark,
// nesting past the bound), JWK Set entries the library cannot use and what a token by one of them is
// told, and what a refused JWT says: the claim, what was expected and what was found.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <orvane/orvane.h>
#include <orvane/orvane.hpp>

#include "jose/base64url.hpp"
#include "jose/json_object.hpp"
#include "jose_test_support.hpp"
#include "test_support.hpp"

namespace Orvane::testing {
namespace {

// Builds RS256 tokens and JWK Sets as text and checks which of them the library takes, which it
// refuses, and in what exact words. Forge signs whatever text it is given, well formed or not, so
// a refused header or payload cannot be put down to a bad signature. At holds the validator's
// clock at kNow, the value that the time claims and the expected messages are written around. The
// tables name their rows through SCOPED_TRACE, and several results are checked a second time
// through the C interface. The key material is shared by the whole process, so the test that
// installs it also removes it.
constexpr double kNow = 1'700'000'000;

// Takes the text as raw bytes, so JSON that is broken or starts with a byte order mark is encoded
// as it stands.
std::string B64(std::string_view text) { return Base64Url::Encode(Bytes(text)); }

// A token with this header and payload, signed by OpenSSL with `private_key`.
std::string Forge(const std::string& header, std::string_view payload,
                  const std::vector<std::uint8_t>& private_key = TestKey1()) {
  // The signature covers the two encoded parts and the dot between them, not the decoded JSON, as
  // the compact form of a JWS requires.
  const std::string input = B64(header) + "." + B64(payload);
  return input + "." + Base64Url::Encode(OpenSslSign(private_key, Bytes(input)));
}

// Overwrites any clock in the options and passes the rest through. The duration_cast is needed
// because seconds held in a double do not convert implicitly to a clock that counts in whole
// ticks.
JwtValidator At(JwtValidatorOptions options = {}) {
  options.clock = [] {
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::duration<double>(kNow)));
  };
  return JwtValidator(std::move(options));
}

// Claims whose member "n" holds arrays nested so that the deepest container is at `depth` (the claims
// object itself is at depth 1).
std::string Nested(std::size_t depth) { return R"({"n":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}"; }

// A name must be unique within its own object, not within the whole text: two entries of a set may
// both have "n", one entry may not. The test goes through sets, single keys, claims, headers and
// signing, since each of them reads JSON from outside.
TEST(JoseStrictnessTest, EveryObjectHoldsEachNameOnceAtEveryDepth) {
  const std::string jwk = OpenSslJwk(TestKey1());
  // 256 bytes of 0xC5 make an odd number of exactly 2048 bits, so the second "n" has the size and
  // form of a usable modulus and only its repeated name gives a reason to refuse it.
  const std::string attacker_n = R"(,"n":")" + Base64Url::Encode(std::vector<std::uint8_t>(256, 0xC5)) + "\"";
  struct Case {
    const char* name;
    std::string jwks;
    bool refused;
  };
  // Cutting the last character off a JWK drops its closing brace, so a member can be appended;
  // cutting the first drops the opening brace, so one can be put in front. In the fourth row "kty"
  // is first EC and then RSA: a reader that keeps the last value would take the key, and one that
  // keeps the first would not.
  const std::vector<Case> sets = {
      {"each name once", R"({"keys":[)" + jwk + "]}", false},
      {"one name in two entries", R"({"keys":[)" + jwk + "," + OpenSslJwk(TestKey2()) + "]}", false},
      {"an entry's n twice, the attacker's last",
       R"({"keys":[)" + jwk.substr(0, jwk.size() - 1) + attacker_n + "}]}", true},
      {R"("kty":"EC","kty":"RSA" in an entry)", R"({"keys":[{"kty":"EC",)" + jwk.substr(1) + "]}", true},
      {"a name twice two levels into an entry",
       R"({"keys":[)" + jwk.substr(0, jwk.size() - 1) + R"(,"x5c":[{"a":1,"a":2}]}]})", true},
  };
  for (const Case& c : sets) {
    SCOPED_TRACE(c.name);
    if (!c.refused) {
      EXPECT_NO_THROW(JwkSet::Parse(c.jwks));
      continue;
    }
    try {
      JwkSet::Parse(c.jwks);
      ADD_FAILURE() << "accepted";
    } catch (const ArgumentException& error) {
      // A repeated name fails the whole parse with a message of its own; the entry is not merely
      // set aside as unusable.
      EXPECT_STREQ(error.what(), "jwks: a member is named twice");
    }
    // The same entry alone is refused as well.
    const std::string entry = c.jwks.substr(9, c.jwks.size() - 11);
    // The entry is cut out by length: 9 characters of {"keys":[ at the front and 2 of ]} at the
    // end, 11 in all. This works because each refused row has exactly one entry.
    EXPECT_THROW(PublicKey::FromJwk(entry), ArgumentException) << entry;
  }

  // The SignJwt calls below ask for key 1. With material installed, their refusal cannot come from
  // a missing key.
  InstallMaterial(WrapKeyMaterial(TestKey1(), TestKey2()));
  const PublicKey key = PublicKey::FromJwk(jwk);
  const JwtValidator validator = At();
  EXPECT_EQ(validator.Verify(Forge(R"({"alg":"RS256"})", R"({"a":{"b":1,"b":2}})"), key).GetStatus(),
            JwtStatus::kMalformed);
  // Here "b" also appears twice, but in two different objects, so the token is valid. It has no
  // "exp" either, which shows that the default options do not demand one.
  EXPECT_EQ(validator.Verify(Forge(R"({"alg":"RS256"})", R"({"a":[{"b":1},{"b":2}]})"), key).GetStatus(),
            JwtStatus::kValid);
  // For a JWS the payload is just bytes; the repeated name is in the header, one level down, and
  // gets a status of its own.
  EXPECT_EQ(VerifyJws(Forge(R"({"alg":"RS256","jwk":{"n":"a","n":"b"}})", "{}"), key).GetStatus(),
            JwsStatus::kDuplicateMember);
  // What verifying would refuse is never signed.
  EXPECT_THROW(SignJwt(R"({"a":{"b":1,"b":2}})", 1), ArgumentException);
  EXPECT_THROW(SignJwt("{}", 1, {.extra_header = R"({"x":{"y":1,"y":2}})"}), ArgumentException);
  // Takes the material away again, so that later tests start without any.
  SetKeyMaterial(nullptr);
}

// The bound is tried from both sides, at kMaxJsonDepth and one level above it. Nested(3), for
// example, gives {"n":[[]]}, whose three containers are the object and two arrays.
TEST(JoseStrictnessTest, NestingIsBoundedAndAByteOrderMarkIsRefused) {
  const PublicKey key = PublicKey::FromPem(OpenSslPublicKey(TestKey1(), true));
  const JwtValidator validator = At();
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    const char* name;
    std::string header;
    std::string claims;
    JwtStatus expected;
  };
  // A million levels would be likely to exhaust the stack of a parser that recursed without a
  // bound. In the string row the escaped quote does not end the string, so the brace after it is
  // still text; a count that ignored strings or escapes would refuse this row. The header row
  // wraps Nested(kMaxJsonDepth) in one more object, which puts its deepest container one level
  // over the bound. A byte order mark is refused in front of the text but is an ordinary character
  // inside a string.
  const std::vector<Case> cases = {
      {"claims at the deepest nesting", R"({"alg":"RS256"})", Nested(kMaxJsonDepth), JwtStatus::kValid},
      {"claims one level deeper", R"({"alg":"RS256"})", Nested(kMaxJsonDepth + 1), JwtStatus::kMalformed},
      {"claims a million levels deep", R"({"alg":"RS256"})", Nested(1'000'000), JwtStatus::kMalformed},
      {"brackets inside a string are no nesting", R"({"alg":"RS256"})",
       R"({"s":")" + std::string(1000, '[') + R"(\"{"})", JwtStatus::kValid},
      {"a header one level too deep", R"({"alg":"RS256","x":)" + Nested(kMaxJsonDepth) + "}", "{}",
       JwtStatus::kMalformed},
      {"a byte order mark before the claims", R"({"alg":"RS256"})", bom + "{}", JwtStatus::kMalformed},
      {"a byte order mark before the header", bom + R"({"alg":"RS256"})", "{}", JwtStatus::kMalformed},
      {"a byte order mark inside a string", R"({"alg":"RS256"})", R"({"s":")" + bom + "\"}", JwtStatus::kValid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(validator.Verify(Forge(c.header, c.claims), key).GetStatus(), c.expected);
  }
  // The claims are checked before a key is looked for: with no material installed, bad claims
  // throw while good ones just give no token.
  EXPECT_THROW(SignJwt(Nested(kMaxJsonDepth + 1), 1), ArgumentException);
  EXPECT_THROW(SignJwt(bom + "{}", 1), ArgumentException);
  EXPECT_NO_THROW(SignJwt(Nested(kMaxJsonDepth), 1));  // no key material: nullopt, not an error
  EXPECT_THROW(PublicKey::FromJwk(bom + OpenSslJwk(TestKey1())), ArgumentException);
  EXPECT_THROW(JwkSet::Parse(bom + R"({"keys":[)" + OpenSslJwk(TestKey1()) + "]}"), ArgumentException);
}

// Each token here is properly signed by the key its kid names, so what decides is whether the set
// could keep that key. The reason noted while parsing must come out the same through the set, the
// JWS check, the JWT validator and the C interface.
TEST(JwkSetEntryTest, ATokenByAKeyTheSetCannotUseIsToldWhy) {
  const auto key3072 = TestData("test_only_rsa3072_key.pem");
  const auto key4096 = TestData("test_only_rsa4096_key.pem");
  const std::string jwk4096 = OpenSslJwk(key4096);
  // The order matters, because the expected reasons count entries from 0: "good" is 0, "k3072" 1,
  // "k4096" 2, "leaked" 3 and the one without a kid 4. The "leaked" key has a usable size, so its
  // "d" alone rules it out.
  const std::string set_json = R"({"keys":[)" + OpenSslJwk(TestKey1(), R"(,"kid":"good")") + "," +
                               OpenSslJwk(key3072, R"(,"kid":"k3072")") + "," +
                               OpenSslJwk(key4096, R"(,"kid":"k4096")") + "," +
                               OpenSslJwk(TestKey2(), R"(,"kid":"leaked","d":"AQAB")") + "," + jwk4096 + "]}";
  const JwkSet set = JwkSet::Parse(set_json);
  ASSERT_EQ(set.Keys().size(), 1U);
  EXPECT_EQ(set.Skipped(), 4U);
  // The entry without a kid is known by its thumbprint, as a kept one would be.
  const auto component = [&](const char* name) {
    // JwkThumbprint is given the raw bytes of the numbers, so the base64url text of the member is
    // decoded first.
    const auto json = nlohmann::json::parse(jwk4096);
    return *Base64Url::Decode(json.at(name).get<std::string>());
  };
  const std::string thumbprint4096 = JwkThumbprint(component("n"), component("e"));
  const std::string size_refusal = "modulus: an RSA key of 4096 bits; only RSA-2048 keys are supported";
  struct Case {
    const char* name;
    std::string kid;
    const std::vector<std::uint8_t>* private_key;
    std::string why;  // empty: verifies
  };
  // The rows hold pointers to the keys, so the keys need names that outlive the table.
  const std::vector<std::uint8_t> key1 = TestKey1(), key2 = TestKey2();
  const std::vector<Case> cases = {
      {"the usable key", "good", &key1, ""},
      {"RSA-3072", "k3072", &key3072, "entry 1: modulus: an RSA key of 3072 bits; only RSA-2048 keys are supported"},
      {"RSA-4096", "k4096", &key4096, "entry 2: " + size_refusal},
      {"private members", "leaked", &key2,
       R"(entry 3: holds the private member "d": a published key must hold its public part only)"},
      {"RSA-4096 known by its thumbprint", thumbprint4096, &key4096, "entry 4: " + size_refusal},
  };
  const JwtValidator validator = At();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string token = Forge(R"({"alg":"RS256","kid":")" + c.kid + "\"}", "{}", *c.private_key);
    const JwtResult result = validator.Verify(token, set);
    if (c.why.empty()) {
      EXPECT_TRUE(result) << result.Reason();
      EXPECT_EQ(set.WhyUnusable(c.kid), nullptr);
      continue;
    }
    ASSERT_NE(set.WhyUnusable(c.kid), nullptr);
    EXPECT_EQ(*set.WhyUnusable(c.kid), c.why);
    EXPECT_EQ(VerifyJws(token, set).GetStatus(), JwsStatus::kUnusableKey);
    // The validator folds every JWS failure of this kind into kInvalidSignature; GetJwsStatus
    // keeps the finer status, and the reason line puts "signature: " in front of the JWS wording.
    EXPECT_EQ(result.GetStatus(), JwtStatus::kInvalidSignature);
    EXPECT_EQ(result.GetJwsStatus(), JwsStatus::kUnusableKey);
    EXPECT_EQ(result.Reason(), "signature: unusable key: " + c.why);
    // Asks with the whole token instead of a kid, and must arrive at the same entry.
    ASSERT_NE(set.WhyUnusableFor(token), nullptr);
    EXPECT_EQ(*set.WhyUnusableFor(token), c.why);
    // The C interface's line says the same.
    orvane_jwks* c_set = nullptr;
    ASSERT_EQ(orvane_jwks_parse(set_json.data(), set_json.size(), &c_set), ORVANE_OK);
    // Starts as valid, so a call that failed to write the reason would be noticed below.
    orvane_jws_reason reason = ORVANE_JWS_VALID;
    EXPECT_EQ(orvane_jws_check(token.data(), token.size(), 0, nullptr, c_set, &reason, nullptr), ORVANE_INVALID);
    EXPECT_EQ(reason, ORVANE_JWS_UNUSABLE_KEY);
    EXPECT_EQ(std::string(orvane_last_error()), "unusable key: " + c.why);
    orvane_jwks_free(c_set);
  }
  // A kid that matches neither a kept nor a skipped entry stays kUnknownKid; kUnusableKey is for
  // entries the set did hold.
  EXPECT_EQ(VerifyJws(Forge(R"({"alg":"RS256","kid":"other"})", "{}"), set).GetStatus(), JwsStatus::kUnknownKid);
}

TEST(JwkSetEntryTest, PrivateMembersAreRefusedAndASetThatKeepsNoKeyIsAnError) {
  // These are the private members of an RSA key, and "k", the secret value of a symmetric one. The
  // key is otherwise usable, so the name alone causes the refusal.
  for (const char* member : {"d", "p", "q", "dp", "dq", "qi", "oth", "k"}) {
    SCOPED_TRACE(member);
    const std::string extra = std::string(R"(,")") + member + R"(":"AQAB")";
    try {
      PublicKey::FromJwk(OpenSslJwk(TestKey1(), extra));
      ADD_FAILURE() << "accepted";
    } catch (const ArgumentException& error) {
      EXPECT_EQ(std::string(error.what()), std::string(R"(jwk: holds the private member ")") + member +
                                               R"(": a published key must hold its public part only)");
    }
  }
  struct Case {
    const char* name;
    std::string keys;
    std::string message;
  };
  // The reason for an entry is added when the set has just that one; with two unusable entries the
  // message stays general. A set without entries has its own message.
  const std::vector<Case> cases = {
      {"empty", "", "jwks: has no keys"},
      {"one unusable entry", R"({"kty":"EC","kid":"ec"})", R"(jwks: has no RSA-2048 RS256 key (entry 0: "kty" is not "RSA"))"},
      {"one entry without kty", R"({"kid":"x"})", R"(jwks: has no RSA-2048 RS256 key (entry 0: has no "kty"))"},
      {"two unusable entries", R"({"kty":"EC"},{"kty":"oct","k":"AA"})", "jwks: has no RSA-2048 RS256 key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      JwkSet::Parse(R"({"keys":[)" + c.keys + "]}");
      ADD_FAILURE() << "accepted";
    } catch (const ArgumentException& error) {
      EXPECT_EQ(error.ParamName(), "jwks");
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
  // The C interface says the same.
  orvane_jwks* set = nullptr;
  const std::string empty = R"({"keys":[]})";
  EXPECT_EQ(orvane_jwks_parse(empty.data(), empty.size(), &set), ORVANE_INVALID_ARGUMENT);
  EXPECT_STREQ(orvane_last_error(), "jwks: has no keys");
  // After a failure the out pointer is still null, so there is nothing to free.
  EXPECT_EQ(set, nullptr);
}

// Status, claim name and reason line are checked together for each row, so a change to the wording
// of a message must be made here as well.
TEST(JwtRefusalTest, EachRefusalNamesItsClaimAndWhatWasExpectedAndFound) {
  const PublicKey key = PublicKey::FromPem(OpenSslPublicKey(TestKey1(), true));
  struct Case {
    const char* name;
    std::string header;
    std::string claims;
    JwtValidatorOptions options;
    JwtStatus status;
    std::string claim;
    std::string reason;
  };
  // "exp" is refused once it is at or before now less the leeway: 1699999970 equals 1700000000 -
  // 30, so it has expired. "nbf" and "iat" are refused only when later than now plus the leeway:
  // 1700000011 is after 1700000000 + 10. Fractions count, as 1700000000.5 shows. Values from the
  // token are printed as JSON with control and non-ASCII characters escaped, so they cannot act on
  // a terminal that shows the message.
  const std::vector<Case> cases = {
      {"expired", R"({"alg":"RS256"})", R"({"exp":1700000000})", {}, JwtStatus::kExpired, "exp",
       "expired: exp 1700000000 is at or before now 1700000000"},
      {"expired beyond the leeway", R"({"alg":"RS256"})", R"({"exp":1699999970})", {.leeway = std::chrono::seconds(30)},
       JwtStatus::kExpired, "exp", "expired: exp 1699999970 is at or before now 1700000000 less a leeway of 30 s"},
      {"not yet valid", R"({"alg":"RS256"})", R"({"nbf":1700000000.5})", {}, JwtStatus::kNotYetValid, "nbf",
       "not yet valid: nbf 1700000000.5 is after now 1700000000"},
      {"issued in the future", R"({"alg":"RS256"})", R"({"iat":1700000011})", {.leeway = std::chrono::seconds(10)},
       JwtStatus::kNotYetValid, "iat", "not yet valid: iat 1700000011 is after now 1700000000 plus a leeway of 10 s"},
      {"another audience", R"({"alg":"RS256"})", R"({"aud":["web","ops"]})", {.audience = "api"},
       JwtStatus::kWrongAudience, "aud", R"(audience: aud ["web","ops"] does not hold the expected "api")"},
      {"an audience where none is expected", R"({"alg":"RS256"})", R"({"aud":"api"})", {}, JwtStatus::kWrongAudience,
       "aud", R"(audience: aud "api", and no audience is expected)"},
      {"another issuer, shown escaped", R"({"alg":"RS256"})", R"({"iss":"\u001b]0;é\u0007"})", {.issuer = "me"},
       JwtStatus::kWrongIssuer, "iss", R"(issuer: iss "\u001b]0;\u00e9\u0007" is not the expected "me")"},
      {"no issuer", R"({"alg":"RS256"})", "{}", {.issuer = "me"}, JwtStatus::kMissingClaim, "iss",
       "missing claim: iss"},
      {"another type", R"({"alg":"RS256","typ":"JWT"})", "{}", {.typ = "at+jwt"}, JwtStatus::kWrongType, "typ",
       R"(type: typ "JWT" is not the expected "at+jwt")"},
      {"no type", R"({"alg":"RS256"})", "{}", {.typ = "at+jwt"}, JwtStatus::kWrongType, "typ",
       R"(type: typ is absent, the expected "at+jwt" is not)"},
      {"a JWS refusal names no claim", R"({"alg":"RS256","kid":1})", "{}", {}, JwtStatus::kMalformed, "",
       "malformed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const JwtResult result = At(c.options).Verify(Forge(c.header, c.claims), key);
    EXPECT_EQ(result.GetStatus(), c.status);
    // Despite its name this can also be "typ", which is a header member; it is empty when the JWS
    // itself was refused.
    EXPECT_EQ(result.Claim(), c.claim);
    EXPECT_EQ(result.Reason(), c.reason);
  }
}

// An empty expected audience is an error of the caller, reported as a bad argument and not as a
// verdict on a token.
TEST(JwtRefusalTest, AnEmptyAudienceIsRefusedBeforeAnyToken) {
  try {
    JwtValidator({.audience = ""});
    ADD_FAILURE() << "accepted";
  } catch (const ArgumentException& error) {
    EXPECT_EQ(error.ParamName(), "audience");
  }
  // The token's "aud" is empty too, so a plain comparison with the empty expected value would have
  // matched.
  const std::string token = Forge(R"({"alg":"RS256"})", R"({"aud":""})");
  orvane_jwt_validator validator{};
  validator.size = sizeof validator;
  validator.audience = "";
  orvane_public_key* key = nullptr;
  const std::string pem = OpenSslPublicKey(TestKey1(), true);
  ASSERT_EQ(orvane_public_key_from_pem(pem.data(), pem.size(), &key), ORVANE_OK);
  orvane_jwt_reason reason = ORVANE_JWT_VALID;
  // A C struct cannot refuse its values when it is filled in, so the check comes with the verify
  // call. The result is ORVANE_INVALID_ARGUMENT, not the ORVANE_INVALID that a refused token gets.
  EXPECT_EQ(orvane_jwt_verify(token.data(), token.size(), &validator, 0, key, nullptr, &reason, nullptr),
            ORVANE_INVALID_ARGUMENT);
  EXPECT_STREQ(orvane_last_error(), "audience: must not be empty: an audience names its recipient");
  orvane_public_key_free(key);
}

}  // namespace
}  // namespace Orvane::testing
