// SPDX-License-Identifier: Apache-2.0
// Public keys, JWK Sets, JWS with every kind of key, and JWT signing and validation: the claim rules
// at their exact boundaries, against tokens signed by OpenSSL directly.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <orvane/orvane.h>

#include "jose/base64url.hpp"
#include "jose_test_support.hpp"
#include "test_support.hpp"

namespace Orvane::testing {
namespace {

using std::chrono::seconds;

constexpr std::int64_t kNow = 1'700'000'000;

std::string Text(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }
std::string B64(std::string_view text) { return Base64Url::Encode(Bytes(text)); }

JwtClock FixedClock(double at) {
  return [at] {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(at)));
  };
}

class JwtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallMaterial(WrapKeyMaterial(keys_[0], keys_[1]));
    kid1_ = PublicKey::FromPem(OpenSslPublicKey(keys_[0], true)).Thumbprint();
  }
  void TearDown() override { SetKeyMaterial(nullptr); }

  // A token with this header and payload, signed by OpenSSL with the private key of `key_no`.
  std::string Forge(const std::string& header, std::string_view payload, std::int32_t key_no = 1) const {
    const std::string input = B64(header) + "." + B64(payload);
    return input + "." + Base64Url::Encode(OpenSslSign(keys_[key_no - 1], Bytes(input)));
  }
  std::string ForgeClaims(std::string_view claims) const {
    return Forge(R"({"alg":"RS256","typ":"JWT"})", claims);
  }

  const std::vector<std::uint8_t> keys_[2] = {TestKey1(), TestKey2()};
  const PublicKey key1_ = PublicKey::FromPem(OpenSslPublicKey(keys_[0], true));
  std::string kid1_;
};

TEST_F(JwtTest, PublicKeysReadWhatOpenSslWritesAndRefuseTheRest) {
  const std::string pem = OpenSslPublicKey(keys_[0], true);
  const std::string der = OpenSslPublicKey(keys_[0], false);
  const std::string jwk = OpenSslJwk(keys_[0]);
  const PublicKey from_der = PublicKey::FromDer(Bytes(der));
  const PublicKey from_jwk = PublicKey::FromJwk(jwk);
  // One key three ways: one thumbprint, the one the key material's JWK names it by.
  const std::string material_jwk = ExportPublicKeyJwk(WrapKeyMaterial(keys_[0], keys_[1]), 1);
  const std::string kid = nlohmann::json::parse(material_jwk)["kid"];
  for (const PublicKey* key : {&key1_, &from_der, &from_jwk}) {
    EXPECT_EQ(key->Thumbprint(), kid);
    EXPECT_EQ(key->Kid(), kid);
    EXPECT_EQ(key->Pem(), pem);
    EXPECT_EQ(key->Jwk(), material_jwk);
  }
  EXPECT_EQ(PublicKey::FromJwk(OpenSslJwk(keys_[0], R"(,"kid":"key-1","alg":"RS256","use":"sig")")).Kid(),
            "key-1");

  // Signatures by OpenSSL, each way of asking.
  const auto message = Bytes("a message");
  const auto signature = OpenSslSign(keys_[0], message);
  const auto digest = [&] {
    Sha256 sha;
    sha.Update(message);
    return sha.Final();
  }();
  const auto other = OpenSslSign(keys_[1], message);
  EXPECT_TRUE(from_jwk.Verify(message, signature));
  EXPECT_FALSE(from_jwk.Verify(message, other));
  EXPECT_FALSE(from_jwk.Verify(Bytes("a messagE"), signature));
  EXPECT_TRUE(from_der.VerifyDigest(digest, signature));
  EXPECT_FALSE(from_der.VerifyDigest(std::span(digest).first(31), signature));
  EXPECT_FALSE(from_der.Verify(message, std::span(signature).first(255)));
  const SignedMessage items[] = {{message, signature}, {message, other}, {Bytes(""), signature}};
  EXPECT_EQ(key1_.VerifyBatch(items), (std::vector<bool>{true, false, false}));
  const SignedDigest digests[] = {{digest, other}, {digest, signature}};
  EXPECT_EQ(key1_.VerifyDigestBatch(digests), (std::vector<bool>{false, true}));

  const std::string rsa1024 = OpenSslPublicKey(TestData("test_only_rsa1024_key.pem"), true);
  const EvpPkeyPtr ec(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, ec.get());
  char* ec_data = nullptr;
  const long ec_length = BIO_get_mem_data(bio, &ec_data);
  const std::string ec_pem(ec_data, static_cast<std::size_t>(ec_length));
  BIO_free(bio);
  const struct {
    std::string name;
    std::function<PublicKey()> make;
    std::string param;
  } refused[] = {
      {"RSA-1024", [&] { return PublicKey::FromPem(rsa1024); }, "pem"},
      {"EC P-256", [&] { return PublicKey::FromPem(ec_pem); }, "pem"},
      {"a private key", [&] { return PublicKey::FromPem(Text(keys_[0])); }, "pem"},
      {"garbage",
       [&] { return PublicKey::FromPem("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n"); },
       "pem"},
      {"DER with a byte after it", [&] { return PublicKey::FromDer(Bytes(der + "x")); }, "der"},
      {"DER cut short", [&] { return PublicKey::FromDer(Bytes(der.substr(0, der.size() - 1))); }, "der"},
      {"PEM as DER", [&] { return PublicKey::FromDer(Bytes(pem)); }, "der"},
      {"JWK of RS384", [&] { return PublicKey::FromJwk(OpenSslJwk(keys_[0], R"(,"alg":"RS384")")); }, "jwk"},
      {"JWK for encryption", [&] { return PublicKey::FromJwk(OpenSslJwk(keys_[0], R"(,"use":"enc")")); },
       "jwk"},
      {"JWK for signing only",
       [&] { return PublicKey::FromJwk(OpenSslJwk(keys_[0], R"(,"key_ops":["sign"])")); }, "jwk"},
      {"JWK with a numeric kid", [&] { return PublicKey::FromJwk(OpenSslJwk(keys_[0], R"(,"kid":1)")); },
       "jwk"},
      {"JWK of kty EC", [] { return PublicKey::FromJwk(R"({"kty":"EC","n":"AQAB","e":"AQAB"})"); }, "jwk"},
      {"JWK without n", [] { return PublicKey::FromJwk(R"({"kty":"RSA","e":"AQAB"})"); }, "jwk"},
      {"JWK with padded e",
       [&] { return PublicKey::FromJwk(OpenSslJwk(keys_[0], "").replace(jwk.find("AQAB"), 4, "AQAB=")); },
       "jwk"},
      {"JWK with e = 1",
       [&] { return PublicKey::FromJwk(OpenSslJwk(keys_[0], "").replace(jwk.find("AQAB"), 4, "AQ")); },
       "jwk"},
      {"JWK with kty twice", [&] { return PublicKey::FromJwk(OpenSslJwk(keys_[0], R"(,"kty":"RSA")")); },
       "jwk"},
      {"JWK not JSON", [] { return PublicKey::FromJwk("{"); }, "jwk"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    try {
      c.make();
      ADD_FAILURE() << "accepted";
    } catch (const ArgumentException& error) {
      EXPECT_EQ(error.ParamName(), c.param) << error.what();
    }
  }
}

TEST_F(JwtTest, JwkSetsKeepTheUsableKeysAndFindThemByKid) {
  const std::string jwk1 = OpenSslJwk(keys_[0], R"(,"kid":"one")");
  const std::string jwk2 = OpenSslJwk(keys_[1]);  // no kid: known by its thumbprint
  const std::string set_json =
      R"({"keys":[)" + jwk1 + R"(,{"kty":"EC","crv":"P-256","x":"AA","y":"AA","kid":"ec"},)" +
      OpenSslJwk(keys_[1], R"(,"kid":"enc","use":"enc")") + "," +
      OpenSslJwk(TestData("test_only_rsa1024_key.pem"), R"(,"kid":"small")") +
      R"(,"not an object",{"kty":"RSA","kid":"broken","n":"!!","e":"AQAB"},)" + jwk2 + "]}";
  const JwkSet set = JwkSet::Parse(set_json);
  ASSERT_EQ(set.Keys().size(), 2U);
  EXPECT_EQ(set.Skipped(), 5U);
  ASSERT_NE(set.Find("one"), nullptr);
  EXPECT_EQ(set.Find("one")->Thumbprint(), kid1_);
  const PublicKey key2 = PublicKey::FromJwk(jwk2);
  ASSERT_NE(set.Find(key2.Thumbprint()), nullptr);
  for (const char* missing : {"ec", "enc", "small", "broken", "", "ONE"})
    EXPECT_EQ(set.Find(missing), nullptr) << missing;
  // A set that keeps no key can verify nothing: refused, as the tool and Python refuse it.
  for (const char* bad : {"[]", R"({"keys":{}})", R"({"key":[]})", R"({"keys":[],"keys":[]})", "", R"({"keys":[]})",
                          R"({"keys":[{"kty":"EC"}]})"}) {
    EXPECT_THROW(JwkSet::Parse(bad), ArgumentException) << bad;
  }
}

// Every kind of key, with and without kid, and with a kid that is not our thumbprint.
TEST_F(JwtTest, KidIsOptionalWhereTheCallerNamesTheKey) {
  const JwkSet set = JwkSet::Parse(R"({"keys":[)" + OpenSslJwk(keys_[0], R"(,"kid":"key-1")") + "]}");
  const std::string without_kid = Forge(R"({"alg":"RS256"})", "p");
  const std::string foreign_kid = Forge(R"({"alg":"RS256","kid":"key-1"})", "p");
  const std::string our_kid = Forge(R"({"alg":"RS256","kid":")" + kid1_ + R"("})", "p");
  const std::string key2_token = Forge(R"({"alg":"RS256"})", "p", 2);
  const struct {
    std::string name;
    std::function<JwsResult(const std::string&)> verify;
    JwsStatus without_kid, foreign_kid, our_kid, other_key;
  } ways[] = {
      {"key material, kid selects", [](const std::string& t) { return VerifyJws(t); }, JwsStatus::kMissingKid,
       JwsStatus::kUnknownKid, JwsStatus::kValid, JwsStatus::kMissingKid},
      {"key number 1", [](const std::string& t) { return VerifyJws(t, 1); }, JwsStatus::kValid,
       JwsStatus::kValid, JwsStatus::kValid, JwsStatus::kInvalidSignature},
      {"public key", [&](const std::string& t) { return VerifyJws(t, key1_); }, JwsStatus::kValid,
       JwsStatus::kValid, JwsStatus::kValid, JwsStatus::kInvalidSignature},
      {"JWK Set", [&](const std::string& t) { return VerifyJws(t, set); }, JwsStatus::kMissingKid,
       JwsStatus::kValid, JwsStatus::kUnknownKid, JwsStatus::kMissingKid},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    std::string out = CapturedStdout([&] {
      EXPECT_EQ(way.verify(without_kid).GetStatus(), way.without_kid);
      EXPECT_EQ(way.verify(foreign_kid).GetStatus(), way.foreign_kid);
      EXPECT_EQ(way.verify(our_kid).GetStatus(), way.our_kid);
      EXPECT_EQ(way.verify(key2_token).GetStatus(), way.other_key);
    });
    EXPECT_EQ(out, "");  // nothing is loaded for verifying: no dump
  }
  const JwsResult verified = VerifyJws(foreign_kid, key1_);
  ASSERT_TRUE(verified);
  EXPECT_EQ(verified->key_no, 0);
  EXPECT_EQ(verified->kid, "key-1");
  EXPECT_EQ(verified->header.Text(), R"({"alg":"RS256","kid":"key-1"})");
  EXPECT_EQ(verified->header.String("alg"), "RS256");
  EXPECT_EQ(verified->header.Names(), (std::vector<std::string>{"alg", "kid"}));
  EXPECT_EQ(Text(verified->payload), "p");
  EXPECT_EQ(VerifyJws(without_kid, 2).GetStatus(), JwsStatus::kInvalidSignature);
  EXPECT_EQ(VerifyJws(key2_token, 2)->key_no, 2);
  EXPECT_EQ(VerifyJws(without_kid, 3).GetStatus(), JwsStatus::kNoKey);
  EXPECT_EQ(VerifyJws(without_kid, 0).GetStatus(), JwsStatus::kNoKey);
  // The batch forms answer as the single ones.
  const std::string_view tokens[] = {without_kid, our_kid, key2_token, "junk"};
  std::vector<JwsStatus> statuses;
  for (const auto& result : VerifyJwsBatch(tokens)) statuses.push_back(result.GetStatus());
  EXPECT_EQ(statuses, (std::vector{JwsStatus::kMissingKid, JwsStatus::kValid, JwsStatus::kMissingKid,
                                   JwsStatus::kMalformed}));
  statuses.clear();
  for (const auto& result : VerifyJwsBatch(tokens, 2)) statuses.push_back(result.GetStatus());
  EXPECT_EQ(statuses, (std::vector{JwsStatus::kInvalidSignature, JwsStatus::kInvalidSignature,
                                   JwsStatus::kValid, JwsStatus::kMalformed}));
}

TEST_F(JwtTest, TheHeaderLimitIs64KiBAndEveryTypSignedVerifies) {
  // Headers of exactly 65,536 and 65,537 bytes.
  const std::string start = R"({"alg":"RS256","x5c":[")";
  const std::string end = "\"]}";
  const std::string at_limit = start + std::string(kMaxJwsHeaderSize - start.size() - end.size(), 'A') + end;
  ASSERT_EQ(at_limit.size(), kMaxJwsHeaderSize);
  EXPECT_TRUE(VerifyJws(Forge(at_limit, "p"), key1_));
  EXPECT_EQ(VerifyJws(Forge(start + "A" + at_limit.substr(start.size()), "p"), key1_).GetStatus(),
            JwsStatus::kHeaderTooLarge);

  const std::string long_typ(kMaxJwsHeaderSize - 100, 't');  // with alg and kid: just under the limit
  for (const std::string& typ :
       {std::string("JWT"), std::string("\x01\x1f\"\\"), std::string("\xC3\xA9"), long_typ}) {
    std::optional<std::string> jws;
    CapturedStdout([&] { jws = SignJws(Bytes("p"), 1, typ); });
    ASSERT_TRUE(jws);
    const JwsResult verified = VerifyJws(*jws);
    ASSERT_TRUE(verified) << JwsStatusName(verified.GetStatus());
    EXPECT_EQ(verified->header.String("typ"), typ);
  }
  // A typ that would make the header too large is refused before any key is loaded.
  EXPECT_EQ(CapturedStdout([&] {
              EXPECT_THROW(SignJws(Bytes("p"), 1, std::string(kMaxJwsHeaderSize, 't')), ArgumentException);
            }),
            "");
}

TEST_F(JwtTest, DamagedOrRepeatedKeysAreNamedRightly) {
  // A damaged key 1: key 2's tokens still verify by kid; key 1's name the key.
  KeyMaterial damaged = WrapKeyMaterial(keys_[0], keys_[1]);
  (*damaged.key1_record)[100] ^= 1;
  InstallMaterial(damaged);
  std::optional<std::string> key2_token;
  CapturedStdout([&] { key2_token = SignJws(Bytes("p"), 2); });
  ASSERT_TRUE(key2_token);
  const JwsResult verified = VerifyJws(*key2_token);
  ASSERT_TRUE(verified);
  EXPECT_EQ(verified->key_no, 2);
  try {
    static_cast<void>(VerifyJws(Forge(R"({"alg":"RS256","kid":")" + kid1_ + R"("})", "p")));
    ADD_FAILURE() << "a damaged key verified";
  } catch (const std::exception& error) {
    EXPECT_NE(std::string(error.what()).find("key 1"), std::string::npos) << error.what();
  }
  // The same key in both slots: a token checked with key 2 is key 2's.
  InstallMaterial(WrapKeyMaterial(keys_[0], keys_[0]));
  const std::string token = Forge(R"({"alg":"RS256","kid":")" + kid1_ + R"("})", "p");
  EXPECT_EQ(VerifyJws(token, 2)->key_no, 2);
  EXPECT_EQ(JwtValidator().Verify(Forge(R"({"alg":"RS256"})", "{}"), 2)->key_no, 2);
}

TEST_F(JwtTest, TheRfc7515A2ExampleVerifiesWithItsKey) {
  const std::string n =
      "ofgWCuLjybRlzo0tZWJjNiuSfb4p4fAkd_wWJcyQoTbji9k0l8W26mPddxHmfHQp-Vaw-4qPCJrcS2mJPMEzP1Pt0Bm4d4QlL-yRT-"
      "SFd2lZS-pCgNMsD1W_YpRPEwOWvG6b32690r2jZ47soMZo9wGzjb_7OMg0LOL-bSf63kpaSHSXndS5z5rexMdbBYUsLA9e-"
      "KXBdQOS-UTo7WTBEMa2R2CapHg665xsmtdVMTBQY4uDZlxvb3qCo5ZwKh9kG4LT6_I5IhlJH7aGhyxXFvUK-DWNmoudF8NAco9_"
      "h9iaGNj8q2ethFkMLs91kzk2PAcDTW9gb54h4FRWyuXpoQ";
  const std::string token =
      "eyJhbGciOiJSUzI1NiJ9."
      "eyJpc3MiOiJqb2UiLA0KICJleHAiOjEzMDA4MTkzODAsDQogImh0dHA6Ly9leGFtcGxlLmNvbS9pc19yb290Ijp0"
      "cnVlfQ.cC4hiUPoj9Eetdgtv3hF80EGrhuB__dzERat0XF9g2VtQgr9PJbu3XOiZj5RZmh7AAuHIm4Bh-0Qc_lF5YKt_"
      "O8W2Fp5jujGbds9uJdbF9CUAr7t1dnZcAcQjbKBYNX4BAynRFdiuB--f_"
      "nZLgrnbyTyWzO75vRK5h6xBArLIARNPvkSjtQBMHlb1L07Qe7K0G"
      "arZRmB_eSN9383LcOLn6_dO--xi12jzDwusC-"
      "eOkHWEsqtFZESc6BfI7noOPqvhJ1phCnvWh6IeYI2w9QOYEUipUTI8np6LbgGY9Fs98rqVt5A"
      "XLIhWkWywlVmtVrBp0igcN_IoypGlUPQGe77Rw";
  const PublicKey key = PublicKey::FromJwk(R"({"kty":"RSA","n":")" + n + R"(","e":"AQAB"})");
  const JwsResult jws = VerifyJws(token, key);
  ASSERT_TRUE(jws) << JwsStatusName(jws.GetStatus());
  EXPECT_EQ(Text(jws->payload),
            "{\"iss\":\"joe\",\r\n \"exp\":1300819380,\r\n \"http://example.com/is_root\":true}");
  EXPECT_EQ(jws->kid, "");
  // As a JWT: valid up to its "exp", expired from then on.
  const JwtResult before =
      JwtValidator({.issuer = "joe", .clock = FixedClock(1300819379)}).Verify(token, key);
  ASSERT_TRUE(before) << before.Reason();
  EXPECT_EQ(before->claims.String("iss"), "joe");
  EXPECT_EQ(before->claims.Member("http://example.com/is_root"), "true");
  EXPECT_EQ(JwtValidator().Verify(token, key).GetStatus(), JwtStatus::kExpired);
}

// Each rule at its boundary, with and without leeway; each form of "aud"; each missing and malformed
// claim. The tokens are signed by OpenSSL, so the signature is never what is tested here.
TEST_F(JwtTest, ClaimRulesAtTheirBoundaries) {
  const auto at = [](double offset) {
    std::ostringstream text;
    text.precision(17);
    text << static_cast<double>(kNow) + offset;
    return text.str();
  };
  const struct {
    std::string name;
    std::string claims;
    JwtValidatorOptions options;
    JwtStatus expected;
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

TEST_F(JwtTest, SignsTheClaimsAsGivenWithTheTimesAdded) {
  const JwtSignOptions options = {
      .expires_in = seconds(600), .not_before = seconds(-5), .clock = FixedClock(kNow + 0.75)};
  std::optional<std::string> token;
  const std::string dump = CapturedStdout([&] { token = SignJwt(R"({ "sub" : "é" })", 1, options); });
  EXPECT_EQ(Lines(dump).size(), 19U);  // one key load
  ASSERT_TRUE(token);
  const std::string claims = R"({ "sub" : "é" ,"exp":1700000600,"nbf":1699999995,"iat":1700000000})";
  EXPECT_EQ(*token, Forge(R"({"alg":"RS256","kid":")" + kid1_ + R"(","typ":"JWT"})", claims));
  const JwtResult verified =
      JwtValidator({.required_claims = {"exp", "nbf", "iat"}, .clock = FixedClock(kNow)}).Verify(*token);
  ASSERT_TRUE(verified) << verified.Reason();
  EXPECT_EQ(verified->claims.Text(), claims);
  EXPECT_EQ(verified->key_no, 1);

  const auto header_of = [](const std::string& jwt) {
    return Text(*Base64Url::Decode(jwt.substr(0, jwt.find('.'))));
  };
  const auto sign = [](std::string_view claims_json, const JwtSignOptions& o) {
    std::optional<std::string> made;
    CapturedStdout([&] { made = SignJwt(claims_json, 2, o); });
    return made.value_or("");
  };
  const std::string bare = sign("{}", {.issued_at = false, .typ = std::nullopt});
  EXPECT_EQ(header_of(bare), R"({"alg":"RS256","kid":")" + JwtValidator().Verify(bare)->kid + R"("})");
  EXPECT_EQ(JwtValidator().Verify(bare)->claims.Text(), "{}");
  const std::string extra = header_of(sign("{}", {.extra_header = R"({"typ":"at+jwt","x5t":"abc"})"}));
  EXPECT_EQ(extra.substr(extra.find(",\"typ\"")), R"(,"typ":"at+jwt","x5t":"abc"})");
  // The claims keep their own iat.
  EXPECT_TRUE(JwtValidator({.clock = FixedClock(kNow)})
                  .Verify(sign(R"({"iat":5})", {.clock = FixedClock(kNow)}))
                  ->claims.Text()
                  .ends_with(R"({"iat":5})"));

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
  EXPECT_EQ(SignJwt("{}", 3), std::nullopt);

  // A batch: one key load, one clock reading, each token as SignJwt makes it.
  const std::string_view batch[] = {R"({"n":1})", R"({"n":2})", "{}"};
  std::optional<std::vector<std::string>> tokens;
  const JwtSignOptions at_now = {.clock = FixedClock(kNow)};
  EXPECT_EQ(Lines(CapturedStdout([&] { tokens = SignJwtBatch(batch, 2, at_now); })).size(), 19U);
  ASSERT_TRUE(tokens);
  ASSERT_EQ(tokens->size(), 3U);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ((*tokens)[i], sign(batch[i], at_now));
  const std::vector<std::string_view> views(tokens->begin(), tokens->end());
  for (const JwtResult& result : JwtValidator().VerifyBatch(views)) EXPECT_EQ(result->key_no, 2);
  for (const JwtResult& result : JwtValidator().VerifyBatch(views, 1))
    EXPECT_EQ(result.GetStatus(), JwtStatus::kInvalidSignature);
  const std::string_view bad_batch[] = {"{}", "[]"};
  try {
    SignJwtBatch(bad_batch, 1);
    ADD_FAILURE() << "signed";
  } catch (const ArgumentException& error) {
    EXPECT_EQ(error.ParamName(), "claims[1]");
  }
}

// The C interface over the same: handles, reasons, the token's parts, and the structs' sizes.
TEST_F(JwtTest, CInterface) {
  const std::string pem = OpenSslPublicKey(keys_[0], true);
  const std::string der = OpenSslPublicKey(keys_[0], false);
  orvane_public_key* key = nullptr;
  ASSERT_EQ(orvane_public_key_from_pem(pem.data(), pem.size(), &key), ORVANE_OK) << orvane_last_error();
  const std::unique_ptr<orvane_public_key, void (*)(orvane_public_key*)> owned_key(key,
                                                                                   orvane_public_key_free);
  orvane_public_key* from_der = nullptr;
  ASSERT_EQ(
      orvane_public_key_from_der(reinterpret_cast<const std::uint8_t*>(der.data()), der.size(), &from_der),
      ORVANE_OK);
  orvane_public_key_free(from_der);
  orvane_public_key* refused = nullptr;
  const std::string rsa1024 = OpenSslPublicKey(TestData("test_only_rsa1024_key.pem"), true);
  EXPECT_EQ(orvane_public_key_from_pem(rsa1024.data(), rsa1024.size(), &refused), ORVANE_INVALID_ARGUMENT);
  EXPECT_NE(std::string(orvane_last_error()).find("only RSA-2048"), std::string::npos) << orvane_last_error();
  EXPECT_EQ(orvane_public_key_from_jwk("{}", 2, &refused), ORVANE_INVALID_ARGUMENT);
  EXPECT_EQ(orvane_public_key_from_pem(nullptr, 0, &refused), ORVANE_INVALID_ARGUMENT);
  EXPECT_EQ(orvane_public_key_from_pem(pem.data(), pem.size(), nullptr), ORVANE_INVALID_ARGUMENT);
  EXPECT_EQ(refused, nullptr);

  char text[4096];
  std::size_t needed = 0;
  ASSERT_EQ(orvane_public_key_kid(key, text, sizeof text, &needed), ORVANE_OK);
  EXPECT_EQ(std::string(text), kid1_);
  ASSERT_EQ(orvane_public_key_pem(key, text, sizeof text, &needed), ORVANE_OK);
  EXPECT_EQ(std::string(text), pem);
  ASSERT_EQ(orvane_public_key_jwk(key, text, sizeof text, &needed), ORVANE_OK);
  EXPECT_EQ(std::string(text), ExportPublicKeyJwk(WrapKeyMaterial(keys_[0], keys_[1]), 1));

  const auto message = Bytes("a message");
  const auto signature = OpenSslSign(keys_[0], message);
  const auto other = OpenSslSign(keys_[1], message);
  EXPECT_EQ(orvane_public_key_verify(key, message.data(), message.size(), signature.data(), signature.size()),
            ORVANE_OK);
  EXPECT_EQ(orvane_public_key_verify(key, message.data(), message.size(), other.data(), other.size()),
            ORVANE_INVALID);
  EXPECT_EQ(orvane_public_key_verify(nullptr, message.data(), message.size(), other.data(), other.size()),
            ORVANE_INVALID_ARGUMENT);
  const std::uint8_t* data[] = {message.data(), message.data()};
  const std::size_t lengths[] = {message.size(), message.size()};
  const std::uint8_t* signatures[] = {other.data(), signature.data()};
  const std::size_t signature_lengths[] = {other.size(), signature.size()};
  std::uint8_t results[2] = {9, 9};
  ASSERT_EQ(orvane_public_key_verify_batch(key, data, lengths, signatures, signature_lengths, 2, results),
            ORVANE_OK);
  EXPECT_EQ(results[0], 0);
  EXPECT_EQ(results[1], 1);
  // A count past the batch bound is refused before any entry is read (these arrays hold two).
  EXPECT_EQ(orvane_public_key_verify_batch(key, data, lengths, signatures, signature_lengths,
                                           ORVANE_MAX_BATCH_COUNT + 1, results),
            ORVANE_INVALID_ARGUMENT);
  EXPECT_NE(std::string(orvane_last_error()).find("count"), std::string::npos) << orvane_last_error();

  const std::string set_json =
      R"({"keys":[)" + OpenSslJwk(keys_[1], R"(,"kid":"two")") + R"(,{"kty":"EC"}]})";
  orvane_jwks* set = nullptr;
  ASSERT_EQ(orvane_jwks_parse(set_json.data(), set_json.size(), &set), ORVANE_OK) << orvane_last_error();
  const std::unique_ptr<orvane_jwks, void (*)(orvane_jwks*)> owned_set(set, orvane_jwks_free);
  std::size_t count = 0;
  std::size_t skipped = 0;
  ASSERT_EQ(orvane_jwks_size(set, &count, &skipped), ORVANE_OK);
  EXPECT_EQ(count, 1U);
  EXPECT_EQ(skipped, 1U);
  orvane_public_key* found = nullptr;
  EXPECT_EQ(orvane_jwks_find(set, "one", 3, &found), ORVANE_ABSENT);
  ASSERT_EQ(orvane_jwks_find(set, "two", 3, &found), ORVANE_OK);
  orvane_public_key_free(found);
  EXPECT_EQ(orvane_jwks_parse("[]", 2, &set), ORVANE_INVALID_ARGUMENT);

  // JWS: each key choice and its reason.
  const std::string token = Forge(R"({"alg":"RS256"})", "payload");
  const std::string token2 = Forge(R"({"alg":"RS256","kid":"two"})", "payload", 2);
  const struct {
    std::string jws;
    std::int32_t key_no;
    const orvane_public_key* public_key;
    const orvane_jwks* jwks;
    orvane_status status;
    orvane_jws_reason reason;
  } cases[] = {
      {token, 0, nullptr, nullptr, ORVANE_INVALID, ORVANE_JWS_MISSING_KID},
      {token, 1, nullptr, nullptr, ORVANE_OK, ORVANE_JWS_VALID},
      {token, 2, nullptr, nullptr, ORVANE_INVALID, ORVANE_JWS_SIGNATURE},
      {token, 3, nullptr, nullptr, ORVANE_NO_KEY, ORVANE_JWS_NO_KEY},
      {token, 0, key, nullptr, ORVANE_OK, ORVANE_JWS_VALID},
      {token, 0, nullptr, set, ORVANE_INVALID, ORVANE_JWS_MISSING_KID},
      {token2, 0, nullptr, set, ORVANE_OK, ORVANE_JWS_VALID},
      {token2, 0, key, nullptr, ORVANE_INVALID, ORVANE_JWS_SIGNATURE},
      {"a.b.c", 0, key, nullptr, ORVANE_INVALID, ORVANE_JWS_MALFORMED},
      {token, 0, key, set, ORVANE_INVALID_ARGUMENT, ORVANE_JWS_MALFORMED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.jws + " " + std::to_string(c.key_no));
    orvane_jws_reason reason = -1;
    EXPECT_EQ(orvane_jws_check(c.jws.data(), c.jws.size(), c.key_no, c.public_key, c.jwks, &reason, nullptr),
              c.status)
        << orvane_last_error();
    EXPECT_EQ(reason, c.reason);
  }
  orvane_token* verified = nullptr;
  ASSERT_EQ(orvane_jws_check(token2.data(), token2.size(), 0, nullptr, set, nullptr, &verified), ORVANE_OK);
  EXPECT_EQ(orvane_token_key_no(verified), 0);
  ASSERT_EQ(orvane_token_kid(verified, text, sizeof text, &needed), ORVANE_OK);
  EXPECT_EQ(std::string(text), "two");
  ASSERT_EQ(orvane_token_header(verified, text, sizeof text, &needed), ORVANE_OK);
  EXPECT_EQ(std::string(text), R"({"alg":"RS256","kid":"two"})");
  EXPECT_EQ(orvane_token_claims(verified, text, sizeof text, &needed), ORVANE_ABSENT);
  std::uint8_t payload[16];
  std::size_t payload_length = 0;
  EXPECT_EQ(orvane_token_payload(verified, payload, 3, &payload_length), ORVANE_BUFFER_TOO_SMALL);
  ASSERT_EQ(orvane_token_payload(verified, payload, sizeof payload, &payload_length), ORVANE_OK);
  EXPECT_EQ(Text({payload, payload_length}), "payload");
  orvane_token_free(verified);

  // JWT: signed at a fixed clock, checked against a validator, each refusal with its line.
  const auto at = [](void* context) { return *static_cast<double*>(context); };
  double now = static_cast<double>(kNow);
  orvane_jwt_sign_options options{};
  options.size = sizeof options;
  options.has_expires_in = 1;
  options.expires_in = 600;
  options.clock = at;
  options.clock_context = &now;
  const std::string claims = R"({"sub":"c","aud":"api"})";
  CapturedStdout([&] {
    ASSERT_EQ(orvane_jwt_sign(claims.data(), claims.size(), 1, &options, text, sizeof text, &needed),
              ORVANE_OK)
        << orvane_last_error();
  });
  const std::string jwt = text;
  EXPECT_EQ(jwt, Forge(R"({"alg":"RS256","kid":")" + kid1_ + R"(","typ":"JWT"})",
                       R"({"sub":"c","aud":"api","exp":1700000600,"iat":1700000000})"));
  options.size = sizeof options - 1;
  EXPECT_EQ(orvane_jwt_sign(claims.data(), claims.size(), 1, &options, text, sizeof text, &needed),
            ORVANE_INVALID_ARGUMENT);
  options.size = sizeof options;
  EXPECT_EQ(orvane_jwt_sign("[]", 2, 1, &options, text, sizeof text, &needed), ORVANE_INVALID_ARGUMENT);
  EXPECT_EQ(orvane_jwt_sign(claims.data(), claims.size(), 3, &options, text, sizeof text, &needed),
            ORVANE_NO_KEY);

  const char* required[] = {"sub", "jti"};
  orvane_jwt_validator validator{};
  validator.size = sizeof validator;
  validator.audience = "api";
  validator.clock = at;
  validator.clock_context = &now;
  const auto verify_jwt = [&](std::int32_t key_no, const orvane_public_key* public_key,
                              orvane_jwt_reason* reason, orvane_token** out) {
    return orvane_jwt_verify(jwt.data(), jwt.size(), &validator, key_no, public_key, nullptr, reason, out);
  };
  orvane_jwt_reason reason = -1;
  ASSERT_EQ(verify_jwt(0, nullptr, &reason, &verified), ORVANE_OK) << orvane_last_error();
  EXPECT_EQ(reason, ORVANE_JWT_VALID);
  EXPECT_EQ(orvane_token_key_no(verified), 1);
  ASSERT_EQ(orvane_token_claims(verified, text, sizeof text, &needed), ORVANE_OK);
  EXPECT_EQ(std::string(text), R"({"sub":"c","aud":"api","exp":1700000600,"iat":1700000000})");
  orvane_token_free(verified);
  EXPECT_EQ(verify_jwt(0, key, &reason, nullptr), ORVANE_OK);
  now = kNow + 600;
  EXPECT_EQ(verify_jwt(1, nullptr, &reason, nullptr), ORVANE_INVALID);
  EXPECT_EQ(reason, ORVANE_JWT_EXPIRED);
  EXPECT_STREQ(orvane_last_error(), "expired: exp 1700000600 is at or before now 1700000600");
  validator.leeway = 1;
  EXPECT_EQ(verify_jwt(0, key, &reason, nullptr), ORVANE_OK);
  validator.required_claims = required;
  validator.required_claim_count = 2;
  EXPECT_EQ(verify_jwt(0, key, &reason, nullptr), ORVANE_INVALID);
  EXPECT_EQ(reason, ORVANE_JWT_MISSING_CLAIM);
  EXPECT_STREQ(orvane_last_error(), "missing claim: jti");
  validator.required_claim_count = 0;
  validator.audience = nullptr;
  EXPECT_EQ(verify_jwt(0, key, &reason, nullptr), ORVANE_INVALID);
  EXPECT_EQ(reason, ORVANE_JWT_AUDIENCE);
  EXPECT_EQ(verify_jwt(2, nullptr, &reason, nullptr), ORVANE_INVALID);
  EXPECT_EQ(reason, ORVANE_JWT_SIGNATURE);
  EXPECT_EQ(verify_jwt(5, nullptr, &reason, nullptr), ORVANE_NO_KEY);
  EXPECT_EQ(reason, ORVANE_JWT_NO_KEY);
  validator.leeway = -1;
  EXPECT_EQ(verify_jwt(0, key, &reason, nullptr), ORVANE_INVALID_ARGUMENT);
  validator.leeway = 0;
  validator.size = 8;
  EXPECT_EQ(verify_jwt(0, key, &reason, nullptr), ORVANE_INVALID_ARGUMENT);
  // Without a validator: the defaults, and the system clock (the token expired long ago).
  EXPECT_EQ(orvane_jwt_verify(jwt.data(), jwt.size(), nullptr, 0, key, nullptr, &reason, nullptr),
            ORVANE_INVALID);
  EXPECT_EQ(reason, ORVANE_JWT_EXPIRED);
  // Batches: the tokens one after another, each ended by a NUL; a reason for each token (no audience
  // is expected now, so the first token, which has one, is refused).
  validator.size = sizeof validator;
  now = static_cast<double>(kNow);
  const char* batch_claims[] = {R"({"n":1})", R"({"n":2})"};
  const std::size_t batch_lengths[] = {7, 7};
  std::string batch(4096, '\0');
  CapturedStdout([&] {
    ASSERT_EQ(orvane_jwt_sign_batch(batch_claims, batch_lengths, 2, 2, &options, batch.data(), batch.size(),
                                    &needed),
              ORVANE_OK)
        << orvane_last_error();
  });
  batch.resize(needed);
  const std::string first = batch.substr(0, batch.find('\0'));
  const std::string second = batch.substr(first.size() + 1, batch.size() - first.size() - 2);
  EXPECT_EQ(batch, first + '\0' + second + '\0');
  const char* batch_tokens[] = {first.c_str(), second.c_str(), jwt.c_str()};
  const std::size_t token_lengths[] = {first.size(), second.size(), jwt.size()};
  orvane_jwt_reason reasons[3] = {-1, -1, -1};
  ASSERT_EQ(orvane_jwt_verify_batch(batch_tokens, token_lengths, 3, &validator, 0, nullptr, nullptr, reasons),
            ORVANE_OK);
  EXPECT_EQ(std::vector<int>(reasons, reasons + 3),
            (std::vector<int>{ORVANE_JWT_VALID, ORVANE_JWT_VALID, ORVANE_JWT_AUDIENCE}));
  ASSERT_EQ(orvane_jwt_verify_batch(batch_tokens, token_lengths, 3, &validator, 0, key, nullptr, reasons),
            ORVANE_OK);
  EXPECT_EQ(std::vector<int>(reasons, reasons + 3),
            (std::vector<int>{ORVANE_JWT_SIGNATURE, ORVANE_JWT_SIGNATURE, ORVANE_JWT_AUDIENCE}));
  CapturedStdout([&] {
    EXPECT_EQ(orvane_jwt_sign_batch(batch_claims, batch_lengths, 2, 2, &options, batch.data(), 10, &needed),
              ORVANE_BUFFER_TOO_SMALL);
  });
  EXPECT_EQ(
      orvane_jwt_sign_batch(batch_claims, batch_lengths, 2, 3, &options, batch.data(), batch.size(), &needed),
      ORVANE_NO_KEY);
  const char* bad_claims[] = {"{}", "[]"};
  const std::size_t bad_lengths[] = {2, 2};
  EXPECT_EQ(
      orvane_jwt_sign_batch(bad_claims, bad_lengths, 2, 1, &options, batch.data(), batch.size(), &needed),
      ORVANE_INVALID_ARGUMENT);
  EXPECT_NE(std::string(orvane_last_error()).find("claims[1]"), std::string::npos) << orvane_last_error();
  // The claims are checked before the key, in a batch as for one token.
  EXPECT_EQ(orvane_jwt_sign(bad_claims[1], 2, 3, &options, batch.data(), batch.size(), &needed),
            ORVANE_INVALID_ARGUMENT);
  EXPECT_EQ(
      orvane_jwt_sign_batch(bad_claims, bad_lengths, 2, 3, &options, batch.data(), batch.size(), &needed),
      ORVANE_INVALID_ARGUMENT);
  // A count past the batch bound is refused before any entry is read (these arrays hold two or three).
  EXPECT_EQ(orvane_jwt_sign_batch(batch_claims, batch_lengths, ORVANE_MAX_BATCH_COUNT + 1, 2, &options,
                                  batch.data(), batch.size(), &needed),
            ORVANE_INVALID_ARGUMENT);
  EXPECT_NE(std::string(orvane_last_error()).find("count"), std::string::npos) << orvane_last_error();
  EXPECT_EQ(orvane_jwt_verify_batch(batch_tokens, token_lengths, ORVANE_MAX_BATCH_COUNT + 1, &validator, 0,
                                    nullptr, nullptr, reasons),
            ORVANE_INVALID_ARGUMENT);
  EXPECT_NE(std::string(orvane_last_error()).find("count"), std::string::npos) << orvane_last_error();

  SetKeyMaterial(nullptr);
  EXPECT_EQ(orvane_jwt_verify_batch(batch_tokens, token_lengths, 3, &validator, 0, nullptr, nullptr, reasons),
            ORVANE_NO_KEY);
  EXPECT_EQ(reasons[0], ORVANE_JWT_NO_KEY);
  EXPECT_EQ(orvane_jwt_verify(jwt.data(), jwt.size(), nullptr, 0, nullptr, nullptr, &reason, nullptr),
            ORVANE_NO_KEY);
  EXPECT_EQ(orvane_jwt_sign(claims.data(), claims.size(), 1, nullptr, text, sizeof text, &needed),
            ORVANE_NO_KEY);
}

}  // namespace
}  // namespace Orvane::testing
