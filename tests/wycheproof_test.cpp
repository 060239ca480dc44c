// SPDX-License-Identifier: Apache-2.0
// Wycheproof's RSASSA-PKCS1-v1_5 vectors through the public API (tests/data/wycheproof, Apache 2.0):
// Verify and VerifyBatch for the verification vectors, Sign and SignDigest for the generation ones.
//
// Verify needs key material, which holds private keys, while the verification vectors give only public
// keys. Every verification key is also a generation key, whose private key the generation vectors give,
// so a verification group runs with the private key of the same modulus; a group without one, or whose
// key does not fit the key shape, is skipped and counted. "acceptable" verification cases (a DigestInfo
// without its NULL) must be rejected: Verify accepts only the canonical encoding. "acceptable"
// generation cases are held to the vector's bytes like valid ones, since the scheme is deterministic.
// Generation groups with a hash other than SHA-256 are skipped and counted.

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <nlohmann/json.hpp>

#include "test_support.hpp"

namespace Orvane::testing {
namespace {

using Json = nlohmann::json;

Json LoadVectors(const std::string& name) {
  const std::vector<std::uint8_t> text = TestData("wycheproof/" + name);
  return Json::parse(text.begin(), text.end());
}

std::vector<std::uint8_t> FromHex(const std::string& hex) {
  if (hex.size() % 2 != 0) throw std::runtime_error("odd-length hex text");
  std::vector<std::uint8_t> bytes(hex.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  return bytes;
}

std::vector<std::uint8_t> HexField(const Json& object, const char* name) {
  return FromHex(object.at(name).get<std::string>());
}

// The modulus as hex without leading zeros, the key by which the two files are matched.
std::string ModulusKey(const Json& key) {
  const std::string hex = key.at("modulus").get<std::string>();
  return hex.substr(std::min(hex.find_first_not_of('0'), hex.size()));
}

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct BnFree {
  void operator()(BIGNUM* p) const { BN_free(p); }
};

// Whether a private key (PKCS#8 DER) fits the key shape of key material: a 2048-bit modulus, an
// exponent of at most 3 bytes and the five CRT components of at most 128 bytes each. The vectors'
// keys with exponent 3 have primes of 1368 and 680 bits, so they do not fit.
bool FitsKeyShape(const std::vector<std::uint8_t>& private_key) {
  const unsigned char* data = private_key.data();
  const std::unique_ptr<EVP_PKEY, PkeyFree> key(
      d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &data, static_cast<long>(private_key.size())));
  if (!key || EVP_PKEY_get_bits(key.get()) != 2048) return false;
  const std::pair<const char*, int> limits[] = {
      {OSSL_PKEY_PARAM_RSA_E, 3},           {OSSL_PKEY_PARAM_RSA_FACTOR1, 128},
      {OSSL_PKEY_PARAM_RSA_FACTOR2, 128},   {OSSL_PKEY_PARAM_RSA_EXPONENT1, 128},
      {OSSL_PKEY_PARAM_RSA_EXPONENT2, 128}, {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, 128},
  };
  for (const auto& [name, max_bytes] : limits) {
    BIGNUM* raw = nullptr;
    if (EVP_PKEY_get_bn_param(key.get(), name, &raw) != 1) return false;
    const std::unique_ptr<BIGNUM, BnFree> value(raw);
    if (BN_num_bytes(value.get()) > max_bytes) return false;
  }
  return true;
}

void InstallKey1(const std::vector<std::uint8_t>& private_key_der) {
  InstallMaterial(WrapKeyMaterial(private_key_der, TestKey2()));
}

std::string Describe(const Json& test) {
  return "tcId " + std::to_string(test.at("tcId").get<int>()) + " (" + test.at("comment").get<std::string>() +
         ", " + test.at("result").get<std::string>() + ")";
}

class WycheproofTest : public ::testing::Test {
 protected:
  void TearDown() override { SetKeyMaterial(nullptr); }

  Signature signature;
};

TEST_F(WycheproofTest, VerifyGivesEachVerificationVerdict) {
  std::map<std::string, std::vector<std::uint8_t>> private_keys;
  const Json generation = LoadVectors("rsa_pkcs1_2048_sig_gen_test.json");
  for (const Json& group : generation.at("testGroups"))
    private_keys[ModulusKey(group.at("privateKey"))] = HexField(group, "privateKeyPkcs8");

  const Json vectors = LoadVectors("rsa_signature_2048_sha256_test.json");
  ASSERT_EQ(vectors.at("algorithm"), "RSASSA-PKCS1-v1_5");
  int run = 0;
  int skipped = 0;
  for (const Json& group : vectors.at("testGroups")) {
    ASSERT_EQ(group.at("sha"), "SHA-256");
    const Json& tests = group.at("tests");
    const auto key = private_keys.find(ModulusKey(group.at("publicKey")));
    if (key == private_keys.end() || !FitsKeyShape(key->second)) {
      skipped += static_cast<int>(tests.size());
      continue;
    }
    InstallKey1(key->second);
    std::vector<std::vector<std::uint8_t>> messages;
    std::vector<std::vector<std::uint8_t>> sigs;
    for (const Json& test : tests) {
      messages.push_back(HexField(test, "msg"));
      sigs.push_back(HexField(test, "sig"));
      bool verified = false;
      CapturedStdout([&] { verified = signature.Verify(messages.back(), sigs.back(), 1); });
      EXPECT_EQ(verified, test.at("result") == "valid") << Describe(test);
      ++run;
    }
    // The whole group as one batch gives the same verdicts.
    std::vector<SignedMessage> items;
    for (std::size_t i = 0; i < messages.size(); ++i) items.push_back({messages[i], sigs[i]});
    std::vector<bool> verdicts;
    CapturedStdout([&] { verdicts = signature.VerifyBatch(items, 1); });
    ASSERT_EQ(verdicts.size(), tests.size());
    for (std::size_t i = 0; i < tests.size(); ++i)
      EXPECT_EQ(verdicts[i], tests[i].at("result") == "valid") << "batch, " << Describe(tests[i]);
  }
  std::cout << "Wycheproof verification: " << run << " cases run, " << skipped
            << " skipped (no private key given, or it does not fit the key shape)\n";
  EXPECT_EQ(run + skipped, vectors.at("numberOfTests").get<int>());
  EXPECT_GT(run, 0);
}

TEST_F(WycheproofTest, SignMakesEachGeneratedSignature) {
  const Json vectors = LoadVectors("rsa_pkcs1_2048_sig_gen_test.json");
  ASSERT_EQ(vectors.at("algorithm"), "RSASSA-PKCS1-v1_5");
  int run = 0;
  int skipped_shape = 0;
  int skipped_hash = 0;
  for (const Json& group : vectors.at("testGroups")) {
    const Json& tests = group.at("tests");
    const std::vector<std::uint8_t> private_key = HexField(group, "privateKeyPkcs8");
    if (!FitsKeyShape(private_key)) {
      skipped_shape += static_cast<int>(tests.size());
      continue;
    }
    if (group.at("sha") != "SHA-256") {
      skipped_hash += static_cast<int>(tests.size());
      continue;
    }
    InstallKey1(private_key);
    for (const Json& test : tests) {
      const std::vector<std::uint8_t> message = HexField(test, "msg");
      const std::vector<std::uint8_t> expected = HexField(test, "sig");
      std::optional<std::vector<std::uint8_t>> made;
      std::optional<std::vector<std::uint8_t>> made_from_digest;
      CapturedStdout([&] {
        made = signature.Sign(message, 1);
        Sha256 hash;
        hash.Update(message);
        made_from_digest = signature.SignDigest(hash.Final(), 1);
      });
      ASSERT_TRUE(made) << Describe(test);
      EXPECT_EQ(made_from_digest, made) << Describe(test);
      if (test.at("result") == "invalid") {
        EXPECT_NE(*made, expected) << Describe(test);
      } else {
        EXPECT_EQ(*made, expected) << Describe(test);
      }
      ++run;
    }
  }
  std::cout << "Wycheproof generation: " << run << " cases run, " << skipped_shape
            << " skipped (key does not fit the key shape), " << skipped_hash
            << " skipped (hash other than SHA-256)\n";
  EXPECT_EQ(run + skipped_shape + skipped_hash, vectors.at("numberOfTests").get<int>());
  EXPECT_GT(run, 0);
}

}  // namespace
}  // namespace Orvane::testing
