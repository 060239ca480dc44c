// SPDX-License-Identifier: Apache-2.0
// Key generation and the export of a key's public part from key material.

#include <gtest/gtest.h>

#include <openssl/decoder.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>

#include "test_support.hpp"

namespace Orvane::testing {
namespace {

// The SubjectPublicKeyInfo PEM of a private key, made by OpenSSL directly.
std::string OpenSslPublicPem(std::span<const std::uint8_t> private_key) {
  EVP_PKEY* key = nullptr;
  OSSL_DECODER_CTX* decoder =
      OSSL_DECODER_CTX_new_for_pkey(&key, nullptr, nullptr, "RSA", EVP_PKEY_KEYPAIR, nullptr, nullptr);
  const unsigned char* data = private_key.data();
  std::size_t length = private_key.size();
  EXPECT_EQ(OSSL_DECODER_from_data(decoder, &data, &length), 1);
  OSSL_DECODER_CTX_free(decoder);
  OSSL_ENCODER_CTX* encoder =
      OSSL_ENCODER_CTX_new_for_pkey(key, EVP_PKEY_PUBLIC_KEY, "PEM", "SubjectPublicKeyInfo", nullptr);
  unsigned char* pem = nullptr;
  std::size_t pem_length = 0;
  EXPECT_EQ(OSSL_ENCODER_to_data(encoder, &pem, &pem_length), 1);
  std::string result(reinterpret_cast<const char*>(pem), pem_length);
  OPENSSL_free(pem);
  OSSL_ENCODER_CTX_free(encoder);
  EVP_PKEY_free(key);
  return result;
}

TEST(ExportPublicKeyPemTest, IsTheKeysOwnPublicPartAndWritesNothing) {
  const KeyMaterial material = WrapKeyMaterial(TestKey1(), TestKey2());
  std::string pem1;
  std::string pem2;
  const std::string output = CapturedStdout([&] {
    pem1 = ExportPublicKeyPem(material, 1);
    pem2 = ExportPublicKeyPem(material, 2);
  });
  EXPECT_EQ(output, "");
  EXPECT_TRUE(pem1.starts_with("-----BEGIN PUBLIC KEY-----\n")) << pem1;
  EXPECT_EQ(pem1, OpenSslPublicPem(TestKey1()));
  EXPECT_EQ(pem2, OpenSslPublicPem(TestKey2()));
}

TEST(ExportPublicKeyPemTest, RefusesWhatALoadRefuses) {
  const KeyMaterial good = WrapKeyMaterial(TestKey1(), TestKey2());
  for (const std::int32_t key_no : {0, 3, -1}) {
    try {
      ExportPublicKeyPem(good, key_no);
      ADD_FAILURE() << "key " << key_no;
    } catch (const ArgumentException& error) {
      EXPECT_EQ(error.ParamName(), "key_no");
    }
  }
  KeyMaterial no_words = good;
  no_words.wrapped_words.reset();
  EXPECT_THROW(ExportPublicKeyPem(no_words, 1), ArgumentException);

  // A record whose Modulus size field exceeds the key shape, and one that is empty.
  const KeyMaterial oversized = MaterialFromPlainRecords(
      PlainRecord(TestKey1(), {257, 3, 256, 128, 128, 128, 128, 128}), SecretBytes{});
  EXPECT_THROW(ExportPublicKeyPem(oversized, 1), ArgumentException);
  EXPECT_THROW(ExportPublicKeyPem(oversized, 2), ArgumentException);
  // Components that do not form one key: P of key 2 in the record of key 1.
  SecretBytes mixed = PlainRecord(TestKey1());
  const SecretBytes other = PlainRecord(TestKey2());
  const std::size_t p_offset = 36 + 256 + 3 + 256;
  std::copy_n(other.begin() + p_offset, 128, mixed.begin() + p_offset);
  EXPECT_THROW(ExportPublicKeyPem(MaterialFromPlainRecords(mixed, std::nullopt), 1), CryptographicException);
}

TEST(GenerateKeyMaterialTest, GivesTheWrappedKeysToTheSink) {
  std::vector<std::pair<std::int32_t, std::vector<std::uint8_t>>> pems;
  const KeyMaterial material =
      GenerateKeyMaterial([&](std::int32_t key_no, std::span<const std::uint8_t> pem) {
        pems.emplace_back(key_no, std::vector<std::uint8_t>(pem.begin(), pem.end()));
      });
  ASSERT_EQ(pems.size(), 2u);
  EXPECT_EQ(pems[0].first, 1);
  EXPECT_EQ(pems[1].first, 2);
  EXPECT_NE(pems[0].second, pems[1].second);

  InstallMaterial(material);
  Signature signature;
  for (const auto& [number, pem] : pems) {
    const std::int32_t key_no = number;  // Clang 14 cannot capture a structured binding
    const std::string text(pem.begin(), pem.end());
    EXPECT_TRUE(text.starts_with("-----BEGIN PRIVATE KEY-----\n")) << "unencrypted PKCS#8";
    std::optional<std::vector<std::uint8_t>> signed_bytes;
    CapturedStdout([&] { signed_bytes = signature.Sign(Bytes("abc"), key_no); });
    ASSERT_TRUE(signed_bytes);
    EXPECT_EQ(*signed_bytes, OpenSslSign(pem, Bytes("abc"))) << "key " << key_no;
    EXPECT_EQ(ExportPublicKeyPem(material, key_no), OpenSslPublicPem(pem));
  }
  SetKeyMaterial(nullptr);
  EXPECT_NO_THROW(GenerateKeyMaterial()) << "the sink is optional";
}

}  // namespace
}  // namespace Orvane::testing
