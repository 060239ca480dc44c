// SPDX-License-Identifier: Apache-2.0
// Signing with given key material over SHA-256, SHA-384 and SHA-512 digests and DigestInfo values,
// checked against OpenSSL's own RSASSA-PKCS1-v1_5 with the same private keys.

#include <gtest/gtest.h>

#include <orvane/errors.hpp>

#include "platform/message_digest.hpp"
#include "signing/digest_info.hpp"
#include "signing/material_signing.hpp"
#include "test_support.hpp"

namespace Orvane {
namespace {

using testing::Bytes;
using testing::OpenSslSign;
using testing::TestKey1;
using testing::TestKey2;

// Each table row ties a hash algorithm to the name OpenSSL knows it by and the DER bytes that
// precede its digest, and most tests loop over these rows. A signature is made once from a bare
// digest and once from prefix plus digest, and both must match one reference byte for byte. The
// remaining tests feed a message in pieces, pass near-miss encodings to the parser, and check
// which argument a refused call names.
struct Hash {
  HashAlgorithm algorithm;
  const char* openssl_name;
  // The last byte is the digest length and the second byte counts everything after it: for
  // SHA-256, 17 further prefix bytes plus 32 digest bytes give 49, or 0x31.
  std::vector<std::uint8_t> digest_info_prefix;  // RFC 8017, section 9.2, note 1
};

// SHA-256 has to stay first, because DigestInfoTest takes its prefix from index 0.
const std::vector<Hash> kHashes = {
    {HashAlgorithm::kSha256, "SHA256",
     {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20}},
    {HashAlgorithm::kSha384, "SHA384",
     {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30}},
    {HashAlgorithm::kSha512, "SHA512",
     {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40}},
};

// The first argument is taken by value, so appending to it leaves a table row's prefix unchanged.
std::vector<std::uint8_t> Concat(std::vector<std::uint8_t> a, std::span<const std::uint8_t> b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class MaterialSigningTest : public ::testing::Test {
 protected:
  const KeyMaterial material = WrapKeyMaterial(TestKey1(), TestKey2());
  const std::vector<std::uint8_t> message = {'r', 'e', 'l', 'e', 'a', 's', 'e'};
};

TEST_F(MaterialSigningTest, EveryHashAndKeyGivesOpenSslsSignatureWithoutWritingAnything) {
  for (const Hash& hash : kHashes) {
    for (const std::int32_t key_no : {1, 2}) {
      SCOPED_TRACE(std::string(hash.openssl_name) + " key " + std::to_string(key_no));
      // OpenSSL gets the message and hashes it itself, while the calls below get a finished
      // digest. PKCS #1 v1.5 signing is deterministic, so whole signatures can be compared.
      const auto expected = OpenSslSign(key_no == 1 ? TestKey1() : TestKey2(), message, hash.openssl_name);
      const auto digest = MessageDigest::Compute(hash.algorithm, message);
      ::testing::internal::CaptureStdout();
      const auto from_digest = SignDigestWithMaterial(material, key_no, hash.algorithm, digest);
      const auto from_digest_info =
          SignDigestInfoWithMaterial(material, key_no, Concat(hash.digest_info_prefix, digest));
      // Ends the capture in every round, since GoogleTest allows only one stdout capture at a
      // time.
      EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");  // no public-key dump
      EXPECT_EQ(from_digest, expected);
      EXPECT_EQ(from_digest_info, expected);
      EXPECT_TRUE(VerifyDigestWithMaterial(material, key_no, hash.algorithm, digest, expected));
      // 3 - key_no picks the other key, 2 for 1 and 1 for 2, under which the signature must not
      // verify.
      EXPECT_FALSE(VerifyDigestWithMaterial(material, 3 - key_no, hash.algorithm, digest, expected));
    }
  }
}

TEST_F(MaterialSigningTest, StreamingDigestEqualsOneCall) {
  for (const Hash& hash : kHashes) {
    MessageDigest streaming(hash.algorithm);
    streaming.Update(std::span(message).first(3));
    // An empty piece between "rel" and "ease" must leave the running state unchanged.
    streaming.Update({});
    streaming.Update(std::span(message).subspan(3));
    EXPECT_EQ(streaming.Final(), MessageDigest::Compute(hash.algorithm, message)) << hash.openssl_name;
  }
}

TEST(DigestInfoTest, OnlyTheExactEncodingsOfTheThreeHashesParse) {
  const std::vector<std::uint8_t> sha256_prefix = kHashes[0].digest_info_prefix;
  const std::vector<std::uint8_t> digest32(32, 0xAB);
  // SHA-1's DigestInfo (RFC 8017), and SHA-256's without the NULL parameters.
  const std::vector<std::uint8_t> sha1 = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                                          0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
  // Both outer lengths are two lower than in the full prefix (0x2f for 0x31, 0x0b for 0x0d), so
  // the encoding is consistent in itself and differs only by the absent NULL.
  const std::vector<std::uint8_t> sha256_no_null = {0x30, 0x2f, 0x30, 0x0b, 0x06, 0x09, 0x60, 0x86, 0x48,
                                                    0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x04, 0x20};
  auto changed_oid = Concat(sha256_prefix, digest32);
  // Index 14 is the last byte of the identifier. All lengths still fit, so nothing but the
  // identifier can cause the refusal.
  changed_oid[14] = 0x04;  // SHA-224's arc
  struct Case {
    const char* name;
    std::vector<std::uint8_t> der;
  };
  const std::vector<Case> refused = {
      {"empty", {}},
      {"a bare SHA-256 digest", digest32},
      {"one digest byte short", Concat(sha256_prefix, std::vector<std::uint8_t>(31, 0xAB))},
      {"one byte trailing", Concat(Concat(sha256_prefix, digest32), std::vector<std::uint8_t>{0})},
      {"SHA-256 prefix, SHA-384 length", Concat(sha256_prefix, std::vector<std::uint8_t>(48, 0xAB))},
      {"SHA-1", Concat(sha1, std::vector<std::uint8_t>(20, 0xAB))},
      {"no NULL parameters", Concat(sha256_no_null, digest32)},
      {"another hash's identifier", changed_oid},
  };
  for (const Case& c : refused) EXPECT_FALSE(ParseDigestInfo(c.der)) << c.name;

  for (const Hash& hash : kHashes) {
    const std::vector<std::uint8_t> digest(DigestLength(hash.algorithm), 0x5A);
    const auto der = Concat(hash.digest_info_prefix, digest);
    const auto parsed = ParseDigestInfo(der);
    // ASSERT rather than EXPECT, because the lines below dereference the result.
    ASSERT_TRUE(parsed) << hash.openssl_name;
    EXPECT_EQ(parsed->algorithm, hash.algorithm);
    EXPECT_EQ(std::vector<std::uint8_t>(parsed->digest.begin(), parsed->digest.end()), digest);
  }
}

TEST_F(MaterialSigningTest, RefusesBeforeLoadingAKey) {
  const auto digest = MessageDigest::Compute(HashAlgorithm::kSha384, message);
  // Returns the parameter named by an ArgumentException. Any other exception type escapes and
  // fails the test.
  const auto param_of = [](auto call) {
    try {
      call();
    } catch (const ArgumentException& error) {
      return error.ParamName();
    }
    return std::string("nothing thrown");
  };
  // The digest has 48 bytes, but SHA-512 needs 64.
  EXPECT_EQ(param_of([&] { SignDigestWithMaterial(material, 1, HashAlgorithm::kSha512, digest); }), "digest");
  EXPECT_EQ(param_of([&] { SignDigestInfoWithMaterial(material, 1, digest); }), "digest_info");
  EXPECT_EQ(param_of([&] { SignDigestWithMaterial(material, 0, HashAlgorithm::kSha384, digest); }), "key_no");
  EXPECT_EQ(param_of([&] { SignDigestWithMaterial(KeyMaterial{}, 1, HashAlgorithm::kSha384, digest); }),
            "material");
  // The same length mismatch makes verification return false instead of throwing.
  EXPECT_FALSE(VerifyDigestWithMaterial(material, 1, HashAlgorithm::kSha512, digest,
                                        std::vector<std::uint8_t>(256)));
}

}  // namespace
}  // namespace Orvane
