// SPDX-License-Identifier: Apache-2.0
// The exact edges of public keys and digests: key sizes other than 2048 bits, a JWK without "kty",
// exponents with leading zero bytes against an independent RFC 7638 thumbprint, digests one byte
// long or short, a key record whose size field is -1, and the C interface's "no key" lines.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <openssl/evp.h>

#include <orvane/orvane.h>
#include <orvane/orvane.hpp>

#include "jose/base64url.hpp"
#include "jose_test_support.hpp"
#include "test_support.hpp"

namespace Orvane::testing {
namespace {

// Feeds the library's public key, digest, key record and C interface code with input just beside
// what it accepts, and checks the answers, in places down to the text. Component reads a key's
// numbers through OpenSSL, and IndependentThumbprint hashes its own JSON, so only the base64url
// step of the expected thumbprint comes from the library. Signature and the C calls are not handed
// any key material: they use what is installed at that moment. The tests that need it therefore
// install it first and clear it as their last step, so that it does not reach the next test.
std::vector<std::uint8_t> Component(const std::vector<std::uint8_t>& private_key, const char* name) {
  const EvpPkeyPtr key = DecodeKey(private_key);
  // Null makes OpenSSL allocate the number, which then belongs to this function and is freed
  // below. BN_num_bytes counts no leading zeros, so the result is the shortest big-endian form.
  BIGNUM* raw = nullptr;
  EVP_PKEY_get_bn_param(key.get(), name, &raw);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(BN_num_bytes(raw)));
  BN_bn2bin(raw, bytes.data());
  BN_free(raw);
  return bytes;
}

// RFC 7638's thumbprint, computed here with OpenSSL's SHA-256 over the canonical members.
std::string IndependentThumbprint(const std::string& n_b64, const std::string& e_b64) {
  // The hash covers these exact characters: the members in alphabetical order (e, kty, n) with no
  // space between them. Another order or one blank would give another thumbprint.
  const std::string canonical = R"({"e":")" + e_b64 + R"(","kty":"RSA","n":")" + n_b64 + R"("})";
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  EVP_Digest(canonical.data(), canonical.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return Base64Url::Encode(digest);
}

// Each key is offered as PEM, DER and JWK. A refusal must name the parameter of the door used, so
// the form's name in the table is also the expected ParamName.
TEST(PublicKeyEdgeTest, OnlyRsa2048KeysAreTakenFromEveryForm) {
  struct Case {
    const char* file;
    bool taken;
  };
  for (const Case c : {Case{"test_only_rsa1024_key.pem", false}, Case{"test_only_rsa2048_key1.pem", true},
                       Case{"test_only_rsa3072_key.pem", false}, Case{"test_only_rsa4096_key.pem", false}}) {
    SCOPED_TRACE(c.file);
    const auto key = TestData(c.file);
    const std::string pem = OpenSslPublicKey(key, true);
    const std::string der = OpenSslPublicKey(key, false);
    const std::string jwk = OpenSslJwk(key);
    // The lambdas hold references to this round's pem, der and jwk, so they may be called only
    // within the same pass of the outer loop.
    const std::vector<std::pair<const char*, std::function<PublicKey()>>> forms = {
        {"pem", [&] { return PublicKey::FromPem(pem); }},
        {"der", [&] { return PublicKey::FromDer(Bytes(der)); }},
        {"jwk", [&] { return PublicKey::FromJwk(jwk); }},
    };
    for (const auto& [name, make] : forms) {
      SCOPED_TRACE(name);
      if (c.taken) {
        EXPECT_NO_THROW(make());
        continue;
      }
      try {
        make();
        // Reached only when make() returned without throwing. The failure is recorded and the loop
        // goes on to the other forms.
        ADD_FAILURE() << "accepted";
      } catch (const ArgumentException& error) {
        EXPECT_EQ(error.ParamName(), name);
        EXPECT_NE(std::string(error.what()).find("only RSA-2048 keys are supported"), std::string::npos)
            << error.what();
      }
    }
  }
}

TEST(PublicKeyEdgeTest, AJwkWithoutKtyIsRefused) {
  const std::string jwk = OpenSslJwk(TestKey1());  // {"kty":"RSA","n":...}
  // The prefix is 13 characters long, so the rest starts at the next member, and the "{" puts back
  // the brace that was cut with it. This relies on OpenSslJwk writing "kty" first.
  const std::string without_kty = "{" + jwk.substr(std::strlen(R"({"kty":"RSA",)"));
  ASSERT_EQ(without_kty.find("kty"), std::string::npos);
  // The untouched JWK is accepted, which leaves the missing "kty" as the one reason for the
  // refusal below.
  EXPECT_NO_THROW(PublicKey::FromJwk(jwk));
  try {
    PublicKey::FromJwk(without_kty);
    ADD_FAILURE() << "accepted";
  } catch (const ArgumentException& error) {
    EXPECT_STREQ(error.what(), R"(jwk: has no "kty")");
  }
}

// All three exponents are 65537, but their base64url texts differ: 01 00 01 gives AQAB, 00 01 00
// 01 gives AAEAAQ, and the six-byte form gives AAAAAQAB. A thumbprint hashes the text, so the
// zeros have to be dropped before encoding or one key would have several thumbprints.
TEST(PublicKeyEdgeTest, AnExponentWithLeadingZerosGivesTheCanonicalJwkAndThumbprint) {
  const std::vector<std::uint8_t> n = Component(TestKey1(), "n");
  const std::string n_b64 = Base64Url::Encode(n);
  const std::string expected = IndependentThumbprint(n_b64, "AQAB");
  for (const std::vector<std::uint8_t>& e : {std::vector<std::uint8_t>{0x01, 0x00, 0x01},
                                             std::vector<std::uint8_t>{0x00, 0x01, 0x00, 0x01},
                                             std::vector<std::uint8_t>{0x00, 0x00, 0x00, 0x01, 0x00, 0x01}}) {
    SCOPED_TRACE(e.size());
    std::vector<std::uint8_t> padded_n(2, 0x00);
    // Two zero bytes before the modulus check that JwkThumbprint strips n as well as e. The keys
    // built below get the plain n, so there only the exponent is padded.
    padded_n.insert(padded_n.end(), n.begin(), n.end());
    EXPECT_EQ(JwkThumbprint(padded_n, e), expected);
    const PublicKey from_components = PublicKey::FromComponents(n, e);
    const PublicKey from_jwk = PublicKey::FromJwk(R"({"kty":"RSA","n":")" + n_b64 + R"(","e":")" +
                                                  Base64Url::Encode(e) + R"("})");
    for (const PublicKey* key : {&from_components, &from_jwk}) {
      EXPECT_EQ(key->Thumbprint(), expected);
      EXPECT_EQ(key->Kid(), expected);
      const auto jwk = nlohmann::json::parse(key->Jwk());
      // The key writes its own shortest form and does not hand back the text it was made from:
      // from_jwk may have been given AAEAAQ and still shows AQAB.
      EXPECT_EQ(jwk.at("e"), "AQAB");
      EXPECT_EQ(jwk.at("n"), n_b64);
    }
  }
}

TEST(PublicKeyEdgeTest, OnlyA32ByteDigestIsChecked) {
  InstallMaterial(WrapKeyMaterial(TestKey1(), TestKey2()));
  const std::vector<std::uint8_t> message = {'d', 'i', 'g', 'e', 's', 't'};
  Sha256 hash;
  hash.Update(message);
  const std::array<std::uint8_t, 32> digest = hash.Final();
  // OpenSSL signs the message itself, while the library is given the digest computed above. The
  // 32-byte case passes only if both arrive at the same hash.
  const std::vector<std::uint8_t> signature = OpenSslSign(TestKey1(), message);
  const PublicKey key = PublicKey::FromPem(OpenSslPublicKey(TestKey1(), true));
  struct Case {
    const char* name;
    std::vector<std::uint8_t> digest;
    bool valid;
  };
  // The first 32 bytes stay correct in both longer digests, so code that read 32 bytes and ignored
  // the size would wrongly take them.
  std::vector<std::uint8_t> longer(digest.begin(), digest.end());
  longer.push_back(0x00);
  std::vector<std::uint8_t> with_junk(digest.begin(), digest.end());
  with_junk.push_back(0x5A);
  const std::vector<Case> cases = {
      {"32 bytes", {digest.begin(), digest.end()}, true},
      {"33 bytes, a zero after the digest", longer, false},
      {"33 bytes, another byte after the digest", with_junk, false},
      {"31 bytes", {digest.begin(), digest.end() - 1}, false},
  };
  Signature signer;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(key.VerifyDigest(c.digest, signature), c.valid);
    EXPECT_EQ(signer.VerifyDigest(c.digest, signature, 1), c.valid);
    // In a batch, the item alone: a good item beside it stays good.
    const std::vector<SignedDigest> items = {{c.digest, signature}, {digest, signature}};
    EXPECT_EQ(key.VerifyDigestBatch(items), (std::vector<bool>{c.valid, true}));
    EXPECT_EQ(signer.VerifyDigestBatch(items, 1), (std::vector<bool>{c.valid, true}));
    // A digest of the wrong size gives an empty optional here, not an exception.
    EXPECT_EQ(signer.SignDigest(c.digest, 1).has_value(), c.valid);
  }
  SetKeyMaterial(nullptr);
}

TEST(KeyRecordEdgeTest, ASizeFieldOfMinusOneIsRefusedAsNegative) {
  // The two arrays run in parallel: entry i is the parameter name the error carries and the field
  // name its text shows. For index 2 the whole text is "D: key 1: size_D is negative (-1)".
  constexpr const char* kComponents[] = {"Modulus", "Exponent", "D", "P", "Q", "DP", "DQ", "InverseQ"};
  constexpr const char* kFields[] = {"modulus size", "size_Exponent", "size_D",  "size_P",
                                     "size_Q",       "size_DP",       "size_DQ", "size_InverseQ"};
  const std::vector<std::uint8_t> data = {'x'};
  for (std::size_t field = 0; field < 8; ++field) {
    SCOPED_TRACE(kFields[field]);
    // The record is built anew in each round, so exactly one size field is wrong at a time. Index
    // 1 overwrites bytes 8 to 11, index 7 bytes 32 to 35.
    SecretBytes record = PlainRecord(TestKey1());
    // The size fields follow total_size, four little-endian bytes each: -1 is all ones.
    std::memset(record.data() + 4 + 4 * field, 0xFF, 4);
    InstallMaterial(MaterialFromPlainRecords(record, PlainRecord(TestKey2())));
    Signature signer;
    try {
      static_cast<void>(CapturedStdout([&] { static_cast<void>(signer.Sign(data, 1)); }));
      ADD_FAILURE() << "signed";
    } catch (const ArgumentException& error) {
      EXPECT_EQ(error.ParamName(), kComponents[field]);
      EXPECT_EQ(std::string(error.what()),
                std::string(kComponents[field]) + ": key 1: " + kFields[field] + " is negative (-1)");
    }
    // Key 2's record is whole, and signs.
    std::optional<std::vector<std::uint8_t>> other;
    static_cast<void>(CapturedStdout([&] { other = signer.Sign(data, 2); }));
    EXPECT_TRUE(other.has_value());
  }
  SetKeyMaterial(nullptr);
}

TEST(CInterfaceEdgeTest, TheNoKeyLineNamesTheCauseForEveryKeyNumber) {
  // 342 base64url characters carry 2052 bits, which is 256 bytes and 4 spare bits: the length of
  // an RSA-2048 signature. The token is therefore well formed, and with key 2 it comes out as
  // invalid instead of malformed.
  const std::string token = "eyJhbGciOiJSUzI1NiJ9.e30." + std::string(342, 'A');
  struct Case {
    std::int32_t key_no;
    bool installed;
    orvane_status status;
    const char* line;  // of orvane_jws_check and orvane_jwt_verify alike; "" for none
  };
  // The material is looked at before the number, as every signing door does.
  const char* const no_material = "material: no key material is installed";
  const std::vector<Case> cases = {
      {1, false, ORVANE_NO_KEY, no_material},
      {2, false, ORVANE_NO_KEY, no_material},
      {3, false, ORVANE_NO_KEY, no_material},
      {-1, false, ORVANE_NO_KEY, no_material},
      // With the material, key 2 is a key: the token is only not valid.
      {2, true, ORVANE_INVALID, ""},
      {3, true, ORVANE_NO_KEY, "key_no: 3 names no key; the keys are 1 and 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key_no);
    SCOPED_TRACE(c.installed ? "material installed" : "no material");
    if (c.installed) {
      InstallMaterial(WrapKeyMaterial(TestKey1(), TestKey2()));
    } else {
      // Cleared in every such row, so that a row's result does not depend on the rows before it.
      SetKeyMaterial(nullptr);
    }
    orvane_jws_reason jws_reason = ORVANE_JWS_VALID;
    EXPECT_EQ(orvane_jws_check(token.data(), token.size(), c.key_no, nullptr, nullptr, &jws_reason, nullptr),
              c.status);
    // Rows with an empty line compare the status alone, and the last error is not read for them.
    if (*c.line != '\0') {
      EXPECT_STREQ(orvane_last_error(), c.line);
    }
    orvane_jwt_reason jwt_reason = ORVANE_JWT_VALID;
    EXPECT_EQ(orvane_jwt_verify(token.data(), token.size(), nullptr, c.key_no, nullptr, nullptr, &jwt_reason,
                                nullptr),
              c.status);
    if (*c.line != '\0') {
      EXPECT_STREQ(orvane_last_error(), c.line);
    }
  }
  SetKeyMaterial(nullptr);
}

}  // namespace
}  // namespace Orvane::testing
