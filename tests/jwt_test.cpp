// SPDX-License-Identifier: Apache-2.0
// JWT signing and validation: the claim rules at their exact boundaries, against tokens signed by
// OpenSSL directly.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include <openssl/evp.h>

#include "jose/base64url.hpp"
#include "jose_test_support.hpp"
#include "jwt_test_support.hpp"
#include "test_support.hpp"

namespace Orvane::testing {
namespace {

using std::chrono::seconds;

// Each rule at its boundary, with and without leeway; each form of "aud"; each missing and malformed
// claim. The tokens are signed by OpenSSL, so the signature is never what is tested here.
TEST_F(JwtTest, ClaimRulesAtTheirBoundaries) {
  // Writes kNow plus an offset as a JSON number. The default stream precision of six digits would
  // turn it into 1.7e+09 and lose the offset; with 17 digits, at(1) gives 1700000001 and at(0.5)
  // gives 1700000000.5.
  const auto at = [](double offset) {
    std::ostringstream text;
    text.precision(17);
    text << static_cast<double>(kNow) + offset;
    return text.str();
  };
  // The rows pin down these rules: a token is good while now < exp + leeway, and once nbf and iat
  // are <= now + leeway. With leeway 10, an exp of 9 seconds ago passes and one of 10 seconds ago
  // fails, while an nbf 10 seconds ahead passes and one 10.5 seconds ahead fails. When several
  // claims fail, the order is fixed too: iat is reported before nbf, and nbf before exp.
  const struct {
    std::string name;
    std::string claims;
    // The clock is left unset in the rows, because the loop puts the fixed one into its own copy
    // of the options.
    JwtValidatorOptions options;
    // Wrong JSON types count as malformed, apart from claims that are well formed but do not
    // match. An "aud" list holding a number is malformed even though the expected audience comes
    // before it, and an "aud" is refused when the validator expects none. A required claim only
    // has to be present, so null satisfies it.
    JwtStatus expected;
    // Names the claim at fault, and is empty when the token is valid or when the payload as a
    // whole cannot be used, as with broken JSON or a repeated member. The last row passes a length
    // of 12 so that the text after the NUL stays part of the payload and has to be noticed.
    std::string claim;
  } cases[] = {
      {"no claims", "{}", {}, JwtStatus::kValid, ""},
      {"exp one second ahead", R"({"exp":)" + at(1) + "}", {}, JwtStatus::kValid, ""},
      {"exp now", R"({"exp":)" + at(0) + "}", {}, JwtStatus::kExpired, "exp"},
      {"exp half a second ahead", R"({"exp":)" + at(0.5) + "}", {}, JwtStatus::kValid, ""},
      {"exp now, leeway 10", R"({"exp":)" + at(0) + "}", {.leeway = seconds(10)}, JwtStatus::kValid, ""},
      {"exp 9 s ago, leeway 10", R"({"exp":)" + at(-9) + "}", {.leeway = seconds(10)}, JwtStatus::kValid, ""},
      {"exp 10 s ago, leeway 10",
       R"({"exp":)" + at(-10) + "}",
       {.leeway = seconds(10)},
       JwtStatus::kExpired,
       "exp"},
      {"nbf now", R"({"nbf":)" + at(0) + "}", {}, JwtStatus::kValid, ""},
      {"nbf one second ahead", R"({"nbf":)" + at(1) + "}", {}, JwtStatus::kNotYetValid, "nbf"},
      {"nbf 10 s ahead, leeway 10",
       R"({"nbf":)" + at(10) + "}",
       {.leeway = seconds(10)},
       JwtStatus::kValid,
       ""},
      {"nbf 10.5 s ahead, leeway 10",
       R"({"nbf":)" + at(10.5) + "}",
       {.leeway = seconds(10)},
       JwtStatus::kNotYetValid,
       "nbf"},
      {"iat now", R"({"iat":)" + at(0) + "}", {}, JwtStatus::kValid, ""},
      {"iat in the past", R"({"iat":0})", {}, JwtStatus::kValid, ""},
      {"iat one second ahead", R"({"iat":)" + at(1) + "}", {}, JwtStatus::kNotYetValid, "iat"},
      {"iat 10 s ahead, leeway 10",
       R"({"iat":)" + at(10) + "}",
       {.leeway = seconds(10)},
       JwtStatus::kValid,
       ""},
      {"iat 11 s ahead, leeway 10",
       R"({"iat":)" + at(11) + "}",
       {.leeway = seconds(10)},
       JwtStatus::kNotYetValid,
       "iat"},
      {"iat before nbf",
       R"({"nbf":)" + at(5) + R"(,"iat":)" + at(5) + "}",
       {},
       JwtStatus::kNotYetValid,
       "iat"},
      {"expired and not yet valid",
       R"({"exp":)" + at(-1) + R"(,"nbf":)" + at(1) + "}",
       {},
       JwtStatus::kNotYetValid,
       "nbf"},
      {"aud string", R"({"aud":"api"})", {.audience = "api"}, JwtStatus::kValid, ""},
      {"aud array holding it", R"({"aud":["web","api"]})", {.audience = "api"}, JwtStatus::kValid, ""},
      {"aud another string", R"({"aud":"web"})", {.audience = "api"}, JwtStatus::kWrongAudience, "aud"},
      {"aud differs in case", R"({"aud":"API"})", {.audience = "api"}, JwtStatus::kWrongAudience, "aud"},
      {"aud array without it", R"({"aud":["web"]})", {.audience = "api"}, JwtStatus::kWrongAudience, "aud"},
      {"aud empty array", R"({"aud":[]})", {.audience = "api"}, JwtStatus::kWrongAudience, "aud"},
      {"aud missing", "{}", {.audience = "api"}, JwtStatus::kMissingClaim, "aud"},
      {"aud where none is expected", R"({"aud":"api"})", {}, JwtStatus::kWrongAudience, "aud"},
      {"aud array where none is expected", R"({"aud":["api"]})", {}, JwtStatus::kWrongAudience, "aud"},
      {"aud a number", R"({"aud":1})", {.audience = "api"}, JwtStatus::kMalformed, "aud"},
      {"aud array with a number", R"({"aud":["api",1]})", {.audience = "api"}, JwtStatus::kMalformed, "aud"},
      {"aud an object", R"({"aud":{"api":true}})", {}, JwtStatus::kMalformed, "aud"},
      {"iss expected", R"({"iss":"me"})", {.issuer = "me"}, JwtStatus::kValid, ""},
      {"iss another", R"({"iss":"you"})", {.issuer = "me"}, JwtStatus::kWrongIssuer, "iss"},
      {"iss a prefix", R"({"iss":"m"})", {.issuer = "me"}, JwtStatus::kWrongIssuer, "iss"},
      {"iss missing", "{}", {.issuer = "me"}, JwtStatus::kMissingClaim, "iss"},
      {"iss not expected", R"({"iss":"anyone"})", {}, JwtStatus::kValid, ""},
      {"iss a number", R"({"iss":1})", {.issuer = "1"}, JwtStatus::kMalformed, "iss"},
      {"required present",
       R"({"sub":"x","exp":)" + at(1) + "}",
       {.required_claims = {"sub", "exp"}},
       JwtStatus::kValid,
       ""},
      {"required missing",
       R"({"sub":"x"})",
       {.required_claims = {"sub", "exp"}},
       JwtStatus::kMissingClaim,
       "exp"},
      {"required null is present", R"({"x":null})", {.required_claims = {"x"}}, JwtStatus::kValid, ""},
      {"exp a string", R"({"exp":"1700000001"})", {}, JwtStatus::kMalformed, "exp"},
      {"exp a boolean", R"({"exp":true})", {}, JwtStatus::kMalformed, "exp"},
      {"nbf null", R"({"nbf":null})", {}, JwtStatus::kMalformed, "nbf"},
      {"iat an array", R"({"iat":[1]})", {}, JwtStatus::kMalformed, "iat"},
      {"sub a number", R"({"sub":5})", {}, JwtStatus::kMalformed, "sub"},
      {"jti an object", R"({"jti":{}})", {}, JwtStatus::kMalformed, "jti"},
      {"claims an array", "[1]", {}, JwtStatus::kMalformed, ""},
      {"claims not JSON", "{", {}, JwtStatus::kMalformed, ""},
      {"claims empty", "", {}, JwtStatus::kMalformed, ""},
      {"a claim twice", R"({"exp":)" + at(-1) + R"(,"exp":)" + at(100) + "}", {}, JwtStatus::kMalformed, ""},
      {"NUL after the claims", std::string("{}\0{\"exp\":0}", 12), {}, JwtStatus::kMalformed, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JwtValidatorOptions options = c.options;
    options.clock = FixedClock(static_cast<double>(kNow));
    const JwtResult result = JwtValidator(options).Verify(ForgeClaims(c.claims), key1_);
    EXPECT_EQ(result.GetStatus(), c.expected) << result.Reason();
    EXPECT_EQ(result.Claim(), c.claim);
    if (result) {
      // The claims text has to equal the signed input byte for byte, with number formatting left
      // as it was.
      EXPECT_EQ(result->claims.Text(), c.claims);
    }
  }
}

TEST_F(JwtTest, TypCompareAsMediaTypesAndJwsFaultsStayDistinct) {
  const JwtValidator expects_jwt({.typ = "JWT"});
  const struct {
    std::string header;
    JwtStatus expected;
  } cases[] = {
      {R"({"alg":"RS256","typ":"JWT"})", JwtStatus::kValid},
      {R"({"alg":"RS256","typ":"jwt"})", JwtStatus::kValid},
      {R"({"alg":"RS256","typ":"application/JWT"})", JwtStatus::kValid},
      {R"({"alg":"RS256","typ":"at+jwt"})", JwtStatus::kWrongType},
      {R"({"alg":"RS256","typ":"text/jwt"})", JwtStatus::kWrongType},
      {R"({"alg":"RS256"})", JwtStatus::kWrongType},
      {R"({"alg":"RS256","typ":1})", JwtStatus::kMalformed},
      {R"({"alg":"HS256","typ":"JWT"})", JwtStatus::kInvalidSignature},
      {R"({"alg":"RS256","crit":["exp"],"typ":"JWT"})", JwtStatus::kMalformed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(expects_jwt.Verify(Forge(c.header, "{}"), key1_).GetStatus(), c.expected);
  }
  EXPECT_TRUE(JwtValidator({.typ = "application/at+jwt"})
                  .Verify(Forge(R"({"alg":"RS256","typ":"at+JWT"})", "{}"), key1_));
  EXPECT_TRUE(JwtValidator().Verify(Forge(R"({"alg":"RS256","typ":"anything"})", "{}"), key1_));

  // The reasons a person reads.
  const JwtValidator plain({.audience = "api", .clock = FixedClock(static_cast<double>(kNow))});
  EXPECT_EQ(plain.Verify(ForgeClaims("{}"), key1_).Reason(), "missing claim: aud");
  EXPECT_EQ(plain.Verify(ForgeClaims(R"({"aud":"api","exp":1})"), key1_).Reason(),
            "expired: exp 1 is at or before now " + std::to_string(kNow));
  EXPECT_EQ(plain.Verify(Forge(R"({"alg":"RS256","kid":"x"})", "{}")).Reason(), "signature: unknown kid");
  EXPECT_EQ(plain.Verify(Forge(R"({"alg":"RS256","kid":"x","kid":"y"})", "{}")).Reason(),
            "malformed: duplicate member");
  const JwtResult no_key = plain.Verify(ForgeClaims("{}"), 3);
  EXPECT_EQ(no_key.GetStatus(), JwtStatus::kNoKey);
  EXPECT_THROW(JwtValidator({.leeway = seconds(-1)}), ArgumentException);
}

// Compares a signed token in full with one made by OpenSSL, then tries the options for header and
// times, the refusals, and last the batch form.
TEST_F(JwtTest, SignsTheClaimsAsGivenWithTheTimesAdded) {
  // The times are offsets from the clock, and the fraction is dropped. At kNow + 0.75 this gives
  // exp 1700000600, nbf 1699999995 and iat 1700000000.
  const JwtSignOptions options = {
      .expires_in = seconds(600), .not_before = seconds(-5), .clock = FixedClock(kNow + 0.75)};
  std::optional<std::string> token;
  const std::string dump = CapturedStdout([&] { token = SignJwt(R"({ "sub" : "é" })", 1, options); });
  EXPECT_EQ(Lines(dump).size(), 19U);  // one key load
  ASSERT_TRUE(token);
  // The caller's text is kept as it is, odd spacing included, and the new members go in just
  // before the closing brace. That explains the space left standing in front of the comma.
  const std::string claims = R"({ "sub" : "é" ,"exp":1700000600,"nbf":1699999995,"iat":1700000000})";
  // Whole tokens can be compared because an RS256 signature is deterministic: the same key and
  // input give the same bytes. The check covers member order and spacing of the header as well.
  EXPECT_EQ(*token, Forge(R"({"alg":"RS256","kid":")" + kid1_ + R"(","typ":"JWT"})", claims));
  const JwtResult verified =
      JwtValidator({.required_claims = {"exp", "nbf", "iat"}, .clock = FixedClock(kNow)}).Verify(*token);
  ASSERT_TRUE(verified) << verified.Reason();
  EXPECT_EQ(verified->claims.Text(), claims);
  EXPECT_EQ(verified->key_no, 1);

  // Decodes the part before the first dot and dereferences the result without a check, so it is
  // meant for tokens that were signed successfully.
  const auto header_of = [](const std::string& jwt) {
    return Text(*Base64Url::Decode(jwt.substr(0, jwt.find('.'))));
  };
  // Signs with key 2 and hides the output of the key load. Where no key is available it returns an
  // empty string instead of a token.
  const auto sign = [](std::string_view claims_json, const JwtSignOptions& o) {
    std::optional<std::string> made;
    CapturedStdout([&] { made = SignJwt(claims_json, 2, o); });
    return made.value_or("");
  };
  // With both additions switched off, the header is left with alg and kid, and the claims stay an
  // empty object.
  const std::string bare = sign("{}", {.issued_at = false, .typ = std::nullopt});
  EXPECT_EQ(header_of(bare), R"({"alg":"RS256","kid":")" + JwtValidator().Verify(bare)->kid + R"("})");
  EXPECT_EQ(JwtValidator().Verify(bare)->claims.Text(), "{}");
  // A typ in the extra header replaces the default "JWT" and does not appear beside it, since a
  // second typ would be a duplicate member. The extra members follow the kid in the order given.
  const std::string extra = header_of(sign("{}", {.extra_header = R"({"typ":"at+jwt","x5t":"abc"})"}));
  EXPECT_EQ(extra.substr(extra.find(",\"typ\"")), R"(,"typ":"at+jwt","x5t":"abc"})");
  // The claims keep their own iat.
  EXPECT_TRUE(JwtValidator({.clock = FixedClock(kNow)})
                  .Verify(sign(R"({"iat":5})", {.clock = FixedClock(kNow)}))
                  ->claims.Text()
                  .ends_with(R"({"iat":5})"));

  // The expected parameter points to the input that the caller has to change. If a time is both in
  // the claims and requested as an option, the option is blamed. Claims are held to the same type
  // rules as in validation, and alg, kid and crit may not be set through the extra header.
  const struct {
    std::string name;
    std::string claims;
    JwtSignOptions options;
    std::string param;
  } refused[] = {
      {"exp twice", R"({"exp":1})", {.expires_in = seconds(1)}, "expires_in"},
      {"nbf twice", R"({"nbf":1})", {.not_before = seconds(1)}, "not_before"},
      {"exp a string", R"({"exp":"1"})", {}, "claims"},
      {"aud a number", R"({"aud":1})", {}, "claims"},
      {"a claim twice", R"({"a":1,"a":2})", {}, "claims"},
      {"not an object", "[]", {}, "claims"},
      {"not UTF-8", "{\"a\":\"\xC3\"}", {}, "claims"},
      {"alg in the header", "{}", {.extra_header = R"({"alg":"none"})"}, "extra_header"},
      {"kid in the header", "{}", {.extra_header = R"({"kid":"mine"})"}, "extra_header"},
      {"crit in the header", "{}", {.extra_header = R"({"crit":["x"]})"}, "extra_header"},
      {"typ not a string", "{}", {.extra_header = R"({"typ":1})"}, "extra_header"},
      {"header not JSON", "{}", {.extra_header = "{"}, "extra_header"},
      {"typ not UTF-8", "{}", {.typ = "\xFF"}, "typ"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    const std::string out = CapturedStdout([&] {
      try {
        SignJwt(c.claims, 1, c.options);
        ADD_FAILURE() << "signed";
      } catch (const ArgumentException& error) {
        EXPECT_EQ(error.ParamName(), c.param) << error.what();
      }
    });
    EXPECT_EQ(out, "");  // refused before any key is loaded
  }
  // An unknown key number is not an argument error: the claims are fine, so the answer is an empty
  // result.
  EXPECT_EQ(SignJwt("{}", 3), std::nullopt);

  // A batch: one key load, one clock reading, each token as SignJwt makes it.
  const std::string_view batch[] = {R"({"n":1})", R"({"n":2})", "{}"};
  std::optional<std::vector<std::string>> tokens;
  const JwtSignOptions at_now = {.clock = FixedClock(kNow)};
  // A single key load prints 19 lines, as seen above for one token. The same count for three
  // tokens shows that the key was loaded once for the whole batch.
  EXPECT_EQ(Lines(CapturedStdout([&] { tokens = SignJwtBatch(batch, 2, at_now); })).size(), 19U);
  ASSERT_TRUE(tokens);
  ASSERT_EQ(tokens->size(), 3U);
  // Signing each entry again by itself has to give the same bytes, which works because both the
  // clock and the signature are repeatable.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ((*tokens)[i], sign(batch[i], at_now));
  // The views point into the strings held by `tokens`, which therefore has to stay unchanged while
  // they are in use.
  const std::vector<std::string_view> views(tokens->begin(), tokens->end());
  for (const JwtResult& result : JwtValidator().VerifyBatch(views)) EXPECT_EQ(result->key_no, 2);
  for (const JwtResult& result : JwtValidator().VerifyBatch(views, 1))
    EXPECT_EQ(result.GetStatus(), JwtStatus::kInvalidSignature);
  const std::string_view bad_batch[] = {"{}", "[]"};
  try {
    // One bad entry refuses the whole batch, and the parameter name carries its index counted from
    // zero.
    SignJwtBatch(bad_batch, 1);
    ADD_FAILURE() << "signed";
  } catch (const ArgumentException& error) {
    EXPECT_EQ(error.ParamName(), "claims[1]");
  }
}

}  // namespace
}  // namespace Orvane::testing
