// SPDX-License-Identifier: Apache-2.0
// The C interface to public keys, JWK Sets, JWS and JWTs: handles, reasons, the token's parts, and the
// structs' sizes.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include <openssl/evp.h>

#include <orvane/orvane.h>

#include "jose/base64url.hpp"
#include "jose_test_support.hpp"
#include "jwt_test_support.hpp"
#include "test_support.hpp"

namespace Orvane::testing {
namespace {

using std::chrono::seconds;

// The C interface over the same: handles, reasons, the token's parts, and the structs' sizes.
TEST_F(JwtTest, CInterface) {
  // The same key is written once as PEM and once as DER. The PEM text is kept because the handle
  // read from it must later give back exactly this text.
  const std::string pem = OpenSslPublicKey(keys_[0], true);
  const std::string der = OpenSslPublicKey(keys_[0], false);
  orvane_public_key* key = nullptr;
  ASSERT_EQ(orvane_public_key_from_pem(pem.data(), pem.size(), &key), ORVANE_OK) << orvane_last_error();
  // An ASSERT that fails leaves the test at once, so the handle gets an owner as soon as it
  // exists. The raw pointer `key` stays in use for the calls below.
  const std::unique_ptr<orvane_public_key, void (*)(orvane_public_key*)> owned_key(key,
                                                                                   orvane_public_key_free);
  orvane_public_key* from_der = nullptr;
  ASSERT_EQ(
      orvane_public_key_from_der(reinterpret_cast<const std::uint8_t*>(der.data()), der.size(), &from_der),
      ORVANE_OK);
  orvane_public_key_free(from_der);
  // One variable takes the result of several refused calls. It must still be null after them, so a
  // refusal hands out no handle that would have to be freed.
  orvane_public_key* refused = nullptr;
  const std::string rsa1024 = OpenSslPublicKey(TestData("test_only_rsa1024_key.pem"), true);
  EXPECT_EQ(orvane_public_key_from_pem(rsa1024.data(), rsa1024.size(), &refused), ORVANE_INVALID_ARGUMENT);
  EXPECT_NE(std::string(orvane_last_error()).find("only RSA-2048"), std::string::npos) << orvane_last_error();
  EXPECT_EQ(orvane_public_key_from_jwk("{}", 2, &refused), ORVANE_INVALID_ARGUMENT);
  EXPECT_EQ(orvane_public_key_from_pem(nullptr, 0, &refused), ORVANE_INVALID_ARGUMENT);
  EXPECT_EQ(orvane_public_key_from_pem(pem.data(), pem.size(), nullptr), ORVANE_INVALID_ARGUMENT);
  EXPECT_EQ(refused, nullptr);

  // This buffer is shared by the text getters and by the signing below. Each result has to be
  // compared or copied before the next call overwrites it.
  char text[4096];
  std::size_t needed = 0;
  ASSERT_EQ(orvane_public_key_kid(key, text, sizeof text, &needed), ORVANE_OK);
  EXPECT_EQ(std::string(text), kid1_);
  ASSERT_EQ(orvane_public_key_pem(key, text, sizeof text, &needed), ORVANE_OK);
  EXPECT_EQ(std::string(text), pem);
  ASSERT_EQ(orvane_public_key_jwk(key, text, sizeof text, &needed), ORVANE_OK);
  // Key numbers start at 1 while the array starts at 0: key 1 of the wrapped material is keys_[0],
  // the key behind the handle.
  EXPECT_EQ(std::string(text), ExportPublicKeyJwk(WrapKeyMaterial(keys_[0], keys_[1]), 1));

  const auto message = Bytes("a message");
  const auto signature = OpenSslSign(keys_[0], message);
  // This is a well-formed signature over the same message by the wrong key. It must give
  // ORVANE_INVALID, a verdict, whereas a null key gives ORVANE_INVALID_ARGUMENT, a misuse of the
  // call.
  const auto other = OpenSslSign(keys_[1], message);
  EXPECT_EQ(orvane_public_key_verify(key, message.data(), message.size(), signature.data(), signature.size()),
            ORVANE_OK);
  EXPECT_EQ(orvane_public_key_verify(key, message.data(), message.size(), other.data(), other.size()),
            ORVANE_INVALID);
  EXPECT_EQ(orvane_public_key_verify(nullptr, message.data(), message.size(), other.data(), other.size()),
            ORVANE_INVALID_ARGUMENT);
  const std::uint8_t* data[] = {message.data(), message.data()};
  const std::size_t lengths[] = {message.size(), message.size()};
  // The wrong signature comes first, to show that a failed entry does not stop the one after it
  // from being checked.
  const std::uint8_t* signatures[] = {other.data(), signature.data()};
  const std::size_t signature_lengths[] = {other.size(), signature.size()};
  // The entries start at 9, neither of the two expected results, so one the call leaves unwritten
  // fails the comparison. The call itself returns ORVANE_OK although an entry is refused; the
  // verdicts are only in this array.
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

  // The set holds one usable RSA key under the kid "two" and an EC entry. The EC entry is counted
  // as skipped and does not make the whole set fail.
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
  // A key that was found is a handle of its own and is freed separately from the set, which stays
  // in use below.
  orvane_public_key_free(found);
  // The cases below use `set` again, so a refused parse must leave the handle in it as it was.
  EXPECT_EQ(orvane_jwks_parse("[]", 2, &set), ORVANE_INVALID_ARGUMENT);

  // JWS: each key choice and its reason.
  const std::string token = Forge(R"({"alg":"RS256"})", "payload");
  // The first token names no key; this one names "two" and is signed with key 2, the key that the
  // set holds under that kid.
  const std::string token2 = Forge(R"({"alg":"RS256","kid":"two"})", "payload", 2);
  // A key number other than 0 picks a loaded key. With 0, the key is the given public key, or is
  // looked up by the token's kid, in the set if there is one. So a token without kid fails with
  // number 0 alone or with a set, but passes with a public key. Giving both a public key and a set
  // is a wrong call, not a bad token.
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
    // Set anew for each case, so that a reason left over from the case before cannot pass. Even
    // the call refused for its arguments is expected to write one.
    orvane_jws_reason reason = -1;
    EXPECT_EQ(orvane_jws_check(c.jws.data(), c.jws.size(), c.key_no, c.public_key, c.jwks, &reason, nullptr),
              c.status)
        << orvane_last_error();
    EXPECT_EQ(reason, c.reason);
  }
  orvane_token* verified = nullptr;
  ASSERT_EQ(orvane_jws_check(token2.data(), token2.size(), 0, nullptr, set, nullptr, &verified), ORVANE_OK);
  // The number is 0 because the key came from the set and not from the numbered keys.
  EXPECT_EQ(orvane_token_key_no(verified), 0);
  ASSERT_EQ(orvane_token_kid(verified, text, sizeof text, &needed), ORVANE_OK);
  EXPECT_EQ(std::string(text), "two");
  ASSERT_EQ(orvane_token_header(verified, text, sizeof text, &needed), ORVANE_OK);
  EXPECT_EQ(std::string(text), R"({"alg":"RS256","kid":"two"})");
  // This token comes from the JWS check and its payload is plain text, so it has no claims to
  // return.
  EXPECT_EQ(orvane_token_claims(verified, text, sizeof text, &needed), ORVANE_ABSENT);
  std::uint8_t payload[16];
  std::size_t payload_length = 0;
  // The payload has 7 bytes, so room for 3 is refused; the next call, with 16, gets it whole.
  EXPECT_EQ(orvane_token_payload(verified, payload, 3, &payload_length), ORVANE_BUFFER_TOO_SMALL);
  ASSERT_EQ(orvane_token_payload(verified, payload, sizeof payload, &payload_length), ORVANE_OK);
  EXPECT_EQ(Text({payload, payload_length}), "payload");
  // Freed here because the variable takes another token further down.
  orvane_token_free(verified);

  // JWT: signed at a fixed clock, checked against a validator, each refusal with its line.
  const auto at = [](void* context) { return *static_cast<double*>(context); };
  // The clock reads this variable through its context pointer, so assigning to it moves the time
  // for signing and verifying alike.
  double now = static_cast<double>(kNow);
  orvane_jwt_sign_options options{};
  options.size = sizeof options;
  options.has_expires_in = 1;
  options.expires_in = 600;
  options.clock = at;
  options.clock_context = &now;
  const std::string claims = R"({"sub":"c","aud":"api"})";
  // An ASSERT inside the lambda leaves only the lambda: if signing fails, the test is marked as
  // failed but goes on with whatever `text` holds.
  CapturedStdout([&] {
    ASSERT_EQ(orvane_jwt_sign(claims.data(), claims.size(), 1, &options, text, sizeof text, &needed),
              ORVANE_OK)
        << orvane_last_error();
  });
  const std::string jwt = text;
  // The whole token can be compared because the clock is fixed and RS256 signatures are
  // deterministic. The caller's claims keep their order, then come exp (1700000000 + 600) and iat.
  EXPECT_EQ(jwt, Forge(R"({"alg":"RS256","kid":")" + kid1_ + R"(","typ":"JWT"})",
                       R"({"sub":"c","aud":"api","exp":1700000600,"iat":1700000000})"));
  // A struct size even one byte short is refused. The right size is put back before the next
  // calls, so that they fail for their own reasons.
  options.size = sizeof options - 1;
  EXPECT_EQ(orvane_jwt_sign(claims.data(), claims.size(), 1, &options, text, sizeof text, &needed),
            ORVANE_INVALID_ARGUMENT);
  options.size = sizeof options;
  EXPECT_EQ(orvane_jwt_sign("[]", 2, 1, &options, text, sizeof text, &needed), ORVANE_INVALID_ARGUMENT);
  EXPECT_EQ(orvane_jwt_sign(claims.data(), claims.size(), 3, &options, text, sizeof text, &needed),
            ORVANE_NO_KEY);

  // The token has "sub" but not "jti", so the error must name the second. The list takes effect
  // only once it is put into the validator below.
  const char* required[] = {"sub", "jti"};
  orvane_jwt_validator validator{};
  validator.size = sizeof validator;
  validator.audience = "api";
  validator.clock = at;
  validator.clock_context = &now;
  // The lambda captures by reference, so each change to the validator or the clock between calls
  // applies to the next one.
  const auto verify_jwt = [&](std::int32_t key_no, const orvane_public_key* public_key,
                              orvane_jwt_reason* reason, orvane_token** out) {
    return orvane_jwt_verify(jwt.data(), jwt.size(), &validator, key_no, public_key, nullptr, reason, out);
  };
  orvane_jwt_reason reason = -1;
  ASSERT_EQ(verify_jwt(0, nullptr, &reason, &verified), ORVANE_OK) << orvane_last_error();
  EXPECT_EQ(reason, ORVANE_JWT_VALID);
  // No key was given, so the token's kid chose among the loaded keys, and the number of that key
  // is reported.
  EXPECT_EQ(orvane_token_key_no(verified), 1);
  ASSERT_EQ(orvane_token_claims(verified, text, sizeof text, &needed), ORVANE_OK);
  EXPECT_EQ(std::string(text), R"({"sub":"c","aud":"api","exp":1700000600,"iat":1700000000})");
  orvane_token_free(verified);
  EXPECT_EQ(verify_jwt(0, key, &reason, nullptr), ORVANE_OK);
  // The time is now exactly exp, 1700000600: a token is already expired at that second, not one
  // later.
  now = kNow + 600;
  EXPECT_EQ(verify_jwt(1, nullptr, &reason, nullptr), ORVANE_INVALID);
  EXPECT_EQ(reason, ORVANE_JWT_EXPIRED);
  EXPECT_STREQ(orvane_last_error(), "expired: exp 1700000600 is at or before now 1700000600");
  // One second of leeway is enough at this boundary. It stays on for the next checks, which would
  // otherwise stop at the expiry.
  validator.leeway = 1;
  EXPECT_EQ(verify_jwt(0, key, &reason, nullptr), ORVANE_OK);
  validator.required_claims = required;
  validator.required_claim_count = 2;
  EXPECT_EQ(verify_jwt(0, key, &reason, nullptr), ORVANE_INVALID);
  EXPECT_EQ(reason, ORVANE_JWT_MISSING_CLAIM);
  EXPECT_STREQ(orvane_last_error(), "missing claim: jti");
  validator.required_claim_count = 0;
  // A token with an audience is refused when the validator expects none; the claim is not ignored.
  validator.audience = nullptr;
  EXPECT_EQ(verify_jwt(0, key, &reason, nullptr), ORVANE_INVALID);
  EXPECT_EQ(reason, ORVANE_JWT_AUDIENCE);
  // The audience would fail here too, but the signature is reported: it is checked before the
  // claims.
  EXPECT_EQ(verify_jwt(2, nullptr, &reason, nullptr), ORVANE_INVALID);
  EXPECT_EQ(reason, ORVANE_JWT_SIGNATURE);
  EXPECT_EQ(verify_jwt(5, nullptr, &reason, nullptr), ORVANE_NO_KEY);
  EXPECT_EQ(reason, ORVANE_JWT_NO_KEY);
  validator.leeway = -1;
  EXPECT_EQ(verify_jwt(0, key, &reason, nullptr), ORVANE_INVALID_ARGUMENT);
  // Valid again, so that only the struct size can be the cause of the next refusal.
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
  // Back to the signing time, so that the token from above and the new ones are all within their
  // 600 seconds.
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
  // The size reported counts both tokens and both NULs, so this cuts off the unused rest of the
  // buffer.
  batch.resize(needed);
  const std::string first = batch.substr(0, batch.find('\0'));
  // The 2 stands for the NUL after the first token and the one at the end. Both tokens are copies,
  // so later calls may overwrite `batch`.
  const std::string second = batch.substr(first.size() + 1, batch.size() - first.size() - 2);
  EXPECT_EQ(batch, first + '\0' + second + '\0');
  const char* batch_tokens[] = {first.c_str(), second.c_str(), jwt.c_str()};
  const std::size_t token_lengths[] = {first.size(), second.size(), jwt.size()};
  orvane_jwt_reason reasons[3] = {-1, -1, -1};
  // Each token's kid picks its own key: key 2 for the first two, key 1 for the third. The third
  // passes its signature and fails only on its audience.
  ASSERT_EQ(orvane_jwt_verify_batch(batch_tokens, token_lengths, 3, &validator, 0, nullptr, nullptr, reasons),
            ORVANE_OK);
  EXPECT_EQ(std::vector<int>(reasons, reasons + 3),
            (std::vector<int>{ORVANE_JWT_VALID, ORVANE_JWT_VALID, ORVANE_JWT_AUDIENCE}));
  // With one key for all, the two tokens signed by key 2 now fail on their signatures, while the
  // third still gets as far as its audience.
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
  // Only the second entry is not an object, so the error must name index 1.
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

  // This comes last because the checks above need the loaded keys. Without them the whole batch
  // call returns ORVANE_NO_KEY, unlike a refused token, which leaves the call at ORVANE_OK.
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
