// SPDX-License-Identifier: Apache-2.0
// Public keys, JWK Sets and JWS with every kind of key, against keys and tokens made by OpenSSL.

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

// Checks public keys, JWK Sets and compact JWS against keys and signatures that OpenSSL makes from
// the same private keys. Keys are read as PEM, DER or JWK, alone or in a set, and tokens are then
// verified by kid, by key number, by public key and by set. Calls to SignJws run under
// CapturedStdout, which also serves to show that verifying prints nothing. One test installs key
// material of its own in place of the fixture's. The last test uses a published example, so it
// does not depend on the helpers that forge tokens.
TEST_F(JwtTest, PublicKeysReadWhatOpenSslWritesAndRefuseTheRest) {
  const std::string pem = OpenSslPublicKey(keys_[0], true);
  const std::string der = OpenSslPublicKey(keys_[0], false);
  const std::string jwk = OpenSslJwk(keys_[0]);
  const PublicKey from_der = PublicKey::FromDer(Bytes(der));
  const PublicKey from_jwk = PublicKey::FromJwk(jwk);
  // One key three ways: one thumbprint, the one the key material's JWK names it by.
  const std::string material_jwk = ExportPublicKeyJwk(WrapKeyMaterial(keys_[0], keys_[1]), 1);
  const std::string kid = nlohmann::json::parse(material_jwk)["kid"];
  // Whichever form a key was read from, it must write the same PEM and the same JWK, byte for
  // byte. Without a kid of its own, Kid() falls back to the thumbprint.
  for (const PublicKey* key : {&key1_, &from_der, &from_jwk}) {
    EXPECT_EQ(key->Thumbprint(), kid);
    EXPECT_EQ(key->Kid(), kid);
    EXPECT_EQ(key->Pem(), pem);
    EXPECT_EQ(key->Jwk(), material_jwk);
  }
  // A kid given in the JWK takes the place of the thumbprint. An "alg" of RS256 and a "use" of sig
  // are accepted; the table below has values that are not.
  EXPECT_EQ(PublicKey::FromJwk(OpenSslJwk(keys_[0], R"(,"kid":"key-1","alg":"RS256","use":"sig")")).Kid(),
            "key-1");

  // Signatures by OpenSSL, each way of asking.
  const auto message = Bytes("a message");
  const auto signature = OpenSslSign(keys_[0], message);
  // VerifyDigest takes the finished SHA-256 hash and not the message, so the hash is made here
  // once for all the digest calls.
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
  // A digest of 31 bytes, and a signature of 255 below, are each one byte short. Both give false,
  // not an exception.
  EXPECT_FALSE(from_der.VerifyDigest(std::span(digest).first(31), signature));
  EXPECT_FALSE(from_der.Verify(message, std::span(signature).first(255)));
  const SignedMessage items[] = {{message, signature}, {message, other}, {Bytes(""), signature}};
  // Results stand in the order of the items, and a bad item does not affect its neighbours. Only
  // the first pair belongs together: the second has key 2's signature, the third an empty message.
  EXPECT_EQ(key1_.VerifyBatch(items), (std::vector<bool>{true, false, false}));
  const SignedDigest digests[] = {{digest, other}, {digest, signature}};
  EXPECT_EQ(key1_.VerifyDigestBatch(digests), (std::vector<bool>{false, true}));

  const std::string rsa1024 = OpenSslPublicKey(TestData("test_only_rsa1024_key.pem"), true);
  const EvpPkeyPtr ec(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, ec.get());
  char* ec_data = nullptr;
  const long ec_length = BIO_get_mem_data(bio, &ec_data);
  // BIO_get_mem_data gives a pointer into the BIO's own buffer, so the text must be copied before
  // BIO_free.
  const std::string ec_pem(ec_data, static_cast<std::size_t>(ec_length));
  BIO_free(bio);
  // Each row wraps its call in a function, so that the exception is thrown inside the loop's try
  // block and not while the table is built. The param is the form that was being read, which the
  // exception must name. "AQAB" is the exponent 65537 and "AQ" is 1. The two rows that replace it
  // look up its position in jwk, which works because OpenSslJwk with an empty extra gives the same
  // text.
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
      // Checks which argument is blamed; the wording is printed only if that is wrong.
      EXPECT_EQ(error.ParamName(), c.param) << error.what();
    }
  }
}

// An entry the set cannot use is skipped and counted, and does not spoil the others. The set as a
// whole is refused only when its structure is wrong or no key is left.
TEST_F(JwtTest, JwkSetsKeepTheUsableKeysAndFindThemByKid) {
  const std::string jwk1 = OpenSslJwk(keys_[0], R"(,"kid":"one")");
  const std::string jwk2 = OpenSslJwk(keys_[1]);  // no kid: known by its thumbprint
  // Seven entries: the first and last are kept, and the five between them are skipped for their
  // type, use, size, form or encoding. The "enc" entry has the same key as the last one, so its
  // "use" decides and not the key.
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
  // The last entry has no kid, so it is found by the thumbprint that the same JWK gives when read
  // alone.
  ASSERT_NE(set.Find(key2.Thumbprint()), nullptr);
  // These are the kids of skipped entries, the empty kid, which must not match the entry without
  // one, and "ONE", which shows that upper and lower case differ.
  for (const char* missing : {"ec", "enc", "small", "broken", "", "ONE"})
    EXPECT_EQ(set.Find(missing), nullptr) << missing;
  // A set that keeps no key can verify nothing: refused, as the tool and Python refuse it.
  for (const char* bad : {"[]", R"({"keys":{}})", R"({"key":[]})", R"({"keys":[],"keys":[]})", "", R"({"keys":[]})",
                          R"({"keys":[{"kty":"EC"}]})"}) {
    // The rows are an array in place of the object, "keys" that is not an array, no "keys" at all,
    // "keys" twice, empty text, an empty list and a list with no usable entry.
    EXPECT_THROW(JwkSet::Parse(bad), ArgumentException) << bad;
  }
}

// Every kind of key, with and without kid, and with a kid that is not our thumbprint.
TEST_F(JwtTest, KidIsOptionalWhereTheCallerNamesTheKey) {
  // The set names key 1 "key-1", so its thumbprint is no longer a kid that this set knows.
  const JwkSet set = JwkSet::Parse(R"({"keys":[)" + OpenSslJwk(keys_[0], R"(,"kid":"key-1")") + "]}");
  const std::string without_kid = Forge(R"({"alg":"RS256"})", "p");
  const std::string foreign_kid = Forge(R"({"alg":"RS256","kid":"key-1"})", "p");
  const std::string our_kid = Forge(R"({"alg":"RS256","kid":")" + kid1_ + R"("})", "p");
  // Signed with key 2 and without a kid, so only a caller who names key 2 can verify it.
  const std::string key2_token = Forge(R"({"alg":"RS256"})", "p", 2);
  // The last four fields are the statuses expected for the four tokens above. When the caller
  // names the key, the kid is not compared, so even a foreign one verifies. When the kid has to
  // choose the key, a token without one stops at kMissingKid before its signature matters; that is
  // why key 2's token gives kMissingKid there and kInvalidSignature elsewhere.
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
  // Zero means that the key did not come from the numbered key material.
  EXPECT_EQ(verified->key_no, 0);
  // The kid is reported as the token states it, although it played no part in choosing the key.
  EXPECT_EQ(verified->kid, "key-1");
  // The header is kept as the text that was signed, not written anew from parsed values.
  EXPECT_EQ(verified->header.Text(), R"({"alg":"RS256","kid":"key-1"})");
  EXPECT_EQ(verified->header.String("alg"), "RS256");
  EXPECT_EQ(verified->header.Names(), (std::vector<std::string>{"alg", "kid"}));
  EXPECT_EQ(Text(verified->payload), "p");
  EXPECT_EQ(VerifyJws(without_kid, 2).GetStatus(), JwsStatus::kInvalidSignature);
  EXPECT_EQ(VerifyJws(key2_token, 2)->key_no, 2);
  // Key numbers are 1 and 2. Numbers on either side of them give a status, not an exception.
  EXPECT_EQ(VerifyJws(without_kid, 3).GetStatus(), JwsStatus::kNoKey);
  EXPECT_EQ(VerifyJws(without_kid, 0).GetStatus(), JwsStatus::kNoKey);
  // The batch forms answer as the single ones.
  const std::string_view tokens[] = {without_kid, our_kid, key2_token, "junk"};
  std::vector<JwsStatus> statuses;
  // One result for each token, in order; "junk" takes its place as kMalformed and does not stop
  // the rest.
  for (const auto& result : VerifyJwsBatch(tokens)) statuses.push_back(result.GetStatus());
  EXPECT_EQ(statuses, (std::vector{JwsStatus::kMissingKid, JwsStatus::kValid, JwsStatus::kMissingKid,
                                   JwsStatus::kMalformed}));
  statuses.clear();
  // With key 2 named for the whole batch, the two tokens by key 1 fail on their signature, whether
  // or not they have a kid.
  for (const auto& result : VerifyJwsBatch(tokens, 2)) statuses.push_back(result.GetStatus());
  EXPECT_EQ(statuses, (std::vector{JwsStatus::kInvalidSignature, JwsStatus::kInvalidSignature,
                                   JwsStatus::kValid, JwsStatus::kMalformed}));
}

// The limit applies to verifying and signing alike. Both sides are tested at the edge, since an
// error by one byte would show only there.
TEST_F(JwtTest, TheHeaderLimitIs64KiBAndEveryTypSignedVerifies) {
  // Headers of exactly 65,536 and 65,537 bytes.
  const std::string start = R"({"alg":"RS256","x5c":[")";
  const std::string end = "\"]}";
  // The filler is whatever the fixed start and end leave free, so the JSON is exactly at the
  // limit. The limit counts decoded bytes: 65,536 of them take 87,382 characters in base64url.
  const std::string at_limit = start + std::string(kMaxJwsHeaderSize - start.size() - end.size(), 'A') + end;
  ASSERT_EQ(at_limit.size(), kMaxJwsHeaderSize);
  EXPECT_TRUE(VerifyJws(Forge(at_limit, "p"), key1_));
  // One more "A" inside the string makes the header a byte too long while it stays valid JSON, so
  // size is the only reason to refuse it.
  EXPECT_EQ(VerifyJws(Forge(start + "A" + at_limit.substr(start.size()), "p"), key1_).GetStatus(),
            JwsStatus::kHeaderTooLarge);

  // The 100 bytes left over are room for the braces, the member names, the alg and the kid that
  // signing adds.
  const std::string long_typ(kMaxJwsHeaderSize - 100, 't');  // with alg and kid: just under the limit
  // The second value has control characters, a quote and a backslash, which JSON must escape; the
  // third is a two-byte UTF-8 character. Each must come back exactly as it was given.
  for (const std::string& typ :
       {std::string("JWT"), std::string("\x01\x1f\"\\"), std::string("\xC3\xA9"), long_typ}) {
    std::optional<std::string> jws;
    CapturedStdout([&] { jws = SignJws(Bytes("p"), 1, typ); });
    ASSERT_TRUE(jws);
    // No key is named here, so this also needs the kid that SignJws wrote into the header.
    const JwsResult verified = VerifyJws(*jws);
    ASSERT_TRUE(verified) << JwsStatusName(verified.GetStatus());
    EXPECT_EQ(verified->header.String("typ"), typ);
  }
  // A typ that would make the header too large is refused before any key is loaded.
  EXPECT_EQ(CapturedStdout([&] {
              // The typ alone fills the whole limit, so no header around it can fit.
              EXPECT_THROW(SignJws(Bytes("p"), 1, std::string(kMaxJwsHeaderSize, 't')), ArgumentException);
            }),
            "");
}

// A key that cannot be used must not take the other one with it, and a result must give the number
// of the key that was really asked for.
TEST_F(JwtTest, DamagedOrRepeatedKeysAreNamedRightly) {
  // A damaged key 1: key 2's tokens still verify by kid; key 1's name the key.
  KeyMaterial damaged = WrapKeyMaterial(keys_[0], keys_[1]);
  (*damaged.key1_record)[100] ^= 1;
  // Replaces the fixture's material for the rest of this test. Only the record of key 1 has a
  // flipped bit; key 2's record is untouched.
  InstallMaterial(damaged);
  std::optional<std::string> key2_token;
  CapturedStdout([&] { key2_token = SignJws(Bytes("p"), 2); });
  ASSERT_TRUE(key2_token);
  const JwsResult verified = VerifyJws(*key2_token);
  ASSERT_TRUE(verified);
  EXPECT_EQ(verified->key_no, 2);
  try {
    // A damaged key is a fault on the holder's side, so it is thrown and not returned as a status,
    // which would blame the token.
    static_cast<void>(VerifyJws(Forge(R"({"alg":"RS256","kid":")" + kid1_ + R"("})", "p")));
    ADD_FAILURE() << "a damaged key verified";
  } catch (const std::exception& error) {
    // The message must say which key is damaged, since the material holds two.
    EXPECT_NE(std::string(error.what()).find("key 1"), std::string::npos) << error.what();
  }
  // The same key in both slots: a token checked with key 2 is key 2's.
  InstallMaterial(WrapKeyMaterial(keys_[0], keys_[0]));
  const std::string token = Forge(R"({"alg":"RS256","kid":")" + kid1_ + R"("})", "p");
  // Both slots now share one kid, so looking the number up from the kid could give 1. The result
  // must carry the number the caller passed.
  EXPECT_EQ(VerifyJws(token, 2)->key_no, 2);
  // The same holds through the JWT validator, here with a token that has no kid at all.
  EXPECT_EQ(JwtValidator().Verify(Forge(R"({"alg":"RS256"})", "{}"), 2)->key_no, 2);
}

// The key, token and payload come from the RFC, so an error shared by the library and the test
// helpers would show up here.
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
  // The payload has line breaks of CR LF and a space after each. They must come back unchanged,
  // since the signature covers these bytes and not a tidied form of the JSON.
  EXPECT_EQ(Text(jws->payload),
            "{\"iss\":\"joe\",\r\n \"exp\":1300819380,\r\n \"http://example.com/is_root\":true}");
  // The example's header has no kid, which is reported as an empty string.
  EXPECT_EQ(jws->kid, "");
  // As a JWT: valid up to its "exp", expired from then on.
  const JwtResult before =
      JwtValidator({.issuer = "joe", .clock = FixedClock(1300819379)}).Verify(token, key);
  // The clock stands at 1300819379, one second before "exp", the last whole second at which the
  // token is valid.
  ASSERT_TRUE(before) << before.Reason();
  EXPECT_EQ(before->claims.String("iss"), "joe");
  // Member gives the JSON text of a value, so the boolean comes back as the word true; String
  // above gives the content of a string without its quotes.
  EXPECT_EQ(before->claims.Member("http://example.com/is_root"), "true");
  // No clock is set here, and the result is kExpired although the signature is good. The issuer is
  // not asked for, so the "iss" in the token is no obstacle.
  EXPECT_EQ(JwtValidator().Verify(token, key).GetStatus(), JwtStatus::kExpired);
}

}  // namespace
}  // namespace Orvane::testing
