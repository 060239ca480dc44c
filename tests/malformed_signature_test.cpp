// SPDX-License-Identifier: Apache-2.0
// Verify against signatures over non-canonical encodings: each row builds an encoded message by hand
// and turns it into a "signature" with the raw RSA private operation of test key 1, or gives the
// signature value directly. Only the canonical encoding may verify.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/evp.h>

#include "test_support.hpp"

namespace Orvane::testing {
namespace {

using Orvane::testing::PrintTo;  // names table rows in test output
using Buffer = std::vector<std::uint8_t>;

// Size in bytes of a 2048-bit modulus. Encodings and signature buffers are built to this length,
// and RawPrivate throws if test key 1 yields any other signature size.
constexpr std::size_t kModulusBytes = 256;

Buffer Cat(std::initializer_list<Buffer> parts) {
  Buffer out;
  for (const Buffer& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// DER pieces of a DigestInfo.
const Buffer kSha256Oid = {0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
const Buffer kSha512Oid = {0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03};
const Buffer kSha1Oid = {0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A};
const Buffer kNull = {0x05, 0x00};

// A tag and a short-form (DER) length.
Buffer Tlv(std::uint8_t tag, const Buffer& content) {
  // The length is a single byte, so the content must stay under 128 bytes: from 128 up the byte
  // would read as a long-form marker, and from 256 the cast would drop high bits.
  return Cat({{tag, static_cast<std::uint8_t>(content.size())}, content});
}
// The same with a long-form length of one length byte, which DER forbids below 128.
Buffer BerTlv(std::uint8_t tag, const Buffer& content) {
  return Cat({{tag, 0x81, static_cast<std::uint8_t>(content.size())}, content});
}

// With the SHA-256 OID plus NULL (13 bytes) and a 32-byte digest, this gives 30 31, then 30 0D and
// the algorithm, then 04 20 and the digest: 51 bytes in total. The padding and separator positions
// used in the table follow from that size.
Buffer DigestInfo(const Buffer& algorithm, const Buffer& digest) {
  return Tlv(0x30, Cat({Tlv(0x30, algorithm), Tlv(0x04, digest)}));
}

// 00 || block type || padding filling the modulus || separator || payload.
struct Padding {
  // The defaults describe the canonical padding, so a row names just the field it wants to deviate
  // in.
  std::uint8_t block_type = 0x01;
  std::uint8_t fill = 0xFF;
  bool separator = true;
  std::size_t length = kModulusBytes;  // shorter: the encoding is left-filled with zeros to the modulus
};
Buffer Encode(const Buffer& payload, const Padding& padding = {}) {
  // Padding takes whatever the payload leaves, so rows that change the payload size still fill the
  // modulus. The canonical case gives 256 - 2 - 1 - 51 = 202 bytes. The arithmetic is unsigned, so
  // the payload must fit in padding.length less the fixed bytes.
  const std::size_t fill = padding.length - 2 - (padding.separator ? 1 : 0) - payload.size();
  Buffer encoded = {0x00, padding.block_type};
  encoded.insert(encoded.end(), fill, padding.fill);
  if (padding.separator) encoded.push_back(0x00);
  encoded.insert(encoded.end(), payload.begin(), payload.end());
  // Inserts nothing at the default length. With length 255 it puts one extra zero in front, giving
  // 00 00 01 FF and so on, still 256 bytes.
  encoded.insert(encoded.begin(), kModulusBytes - encoded.size(), 0x00);
  return encoded;
}

EvpPkeyPtr Key1() { return DecodeKey(TestKey1()); }

// The raw RSA private operation: encoded^d mod n, no padding added.
Buffer RawPrivate(EVP_PKEY* key, const Buffer& encoded) {
  // With padding mode "none" the input must be exactly as long as the modulus and numerically
  // below it. Encode meets both: it returns 256 bytes, and the leading 00 keeps the value under a
  // 2048-bit n.
  const EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_SIGNATURE_PARAM_PAD_MODE, const_cast<char*>("none"), 0),
      OSSL_PARAM_construct_end()};
  Buffer out(kModulusBytes);
  // In and out: the buffer's capacity going in, the number of bytes written coming out, which the
  // check below compares with the modulus size.
  std::size_t length = out.size();
  if (!ctx || EVP_PKEY_sign_init_ex(ctx.get(), params) != 1 ||
      EVP_PKEY_sign(ctx.get(), out.data(), &length, encoded.data(), encoded.size()) != 1 ||
      length != kModulusBytes) {
    throw std::runtime_error("raw RSA private operation failed");
  }
  return out;
}

// n + delta as a big-endian number of `bytes` bytes.
Buffer ModulusPlus(EVP_PKEY* key, int delta, std::size_t bytes = kModulusBytes) {
  // Must start as null so that OpenSSL allocates the number itself; BnPtr then takes ownership of
  // it.
  BIGNUM* raw = nullptr;
  if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &raw) != 1) throw std::runtime_error("no modulus");
  const BnPtr n(raw);
  // The word functions take unsigned amounts, so the sign of delta picks the operation and only
  // its magnitude is passed. Zero leaves n unchanged.
  if (delta < 0) BN_sub_word(n.get(), static_cast<BN_ULONG>(-delta));
  if (delta > 0) BN_add_word(n.get(), static_cast<BN_ULONG>(delta));
  Buffer out(bytes);
  BN_bn2binpad(n.get(), out.data(), static_cast<int>(out.size()));
  return out;
}

Buffer Integer(std::uint8_t low_byte, std::size_t bytes = kModulusBytes) {
  Buffer out(bytes, 0);
  out.back() = low_byte;
  return out;
}

// Everything a row may use to make its signature.
struct Context {
  // Borrowed: the test body holds the owning pointer for as long as the row runs.
  EVP_PKEY* key;
  Buffer digest;  // SHA-256 of the row's message
  Buffer Sign(const Buffer& encoded) const { return RawPrivate(key, encoded); }
  // Raw RSA is deterministic, so one message gives the same bytes on each run. The rows built on
  // kLeadingZeroMessage depend on that.
  Buffer Canonical() const { return Sign(Encode(DigestInfo(Cat({kSha256Oid, kNull}), digest))); }
};

struct Case {
  const char* name;
  // Called inside the test body rather than when the table is built, since it needs the decoded
  // key and the digest of this row's message.
  std::function<Buffer(const Context&)> signature;
  bool verifies = false;
  const char* message = "message with a forged signature";
};

Buffer Sha256(std::string_view message) {
  const Buffer data(message.begin(), message.end());
  Buffer digest(32);
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return digest;
}

// A message whose canonical signature under test key 1 starts with a zero byte, so that the
// signature is also a 255-byte number.
constexpr const char* kLeadingZeroMessage = "short signature 58";

// The first row is the positive control: without it, a verifier that rejected everything would
// pass the whole table. The other rows keep verifies at false.
const Case kCases[] = {
    {"Canonical", [](const Context& c) { return c.Canonical(); }, true},

    // DigestInfo parameters.
    {"NullMissing", [](const Context& c) { return c.Sign(Encode(DigestInfo(kSha256Oid, c.digest))); }},
    {"EmptyOctetStringForNull",
     [](const Context& c) {
       // An empty OCTET STRING is two bytes like NULL, so all lengths and the padding match the
       // canonical encoding and just the tag byte differs.
       return c.Sign(Encode(DigestInfo(Cat({kSha256Oid, {0x04, 0x00}}), c.digest)));
     }},
    {"NullWithContent",
     [](const Context& c) {
       return c.Sign(Encode(DigestInfo(Cat({kSha256Oid, {0x05, 0x01, 0x00}}), c.digest)));
     }},

    // BER instead of DER lengths, each with the padding one byte shorter.
    {"BerLengthOfDigestInfo",
     [](const Context& c) {
       // The outer header becomes 30 81 31 instead of 30 31, making the DigestInfo 52 bytes and
       // the padding 201.
       return c.Sign(Encode(BerTlv(0x30, Cat({Tlv(0x30, Cat({kSha256Oid, kNull})), Tlv(0x04, c.digest)}))));
     }},
    {"BerLengthOfAlgorithm",
     [](const Context& c) {
       return c.Sign(Encode(Tlv(0x30, Cat({BerTlv(0x30, Cat({kSha256Oid, kNull})), Tlv(0x04, c.digest)}))));
     }},
    {"BerLengthOfDigest",
     [](const Context& c) {
       return c.Sign(Encode(Tlv(0x30, Cat({Tlv(0x30, Cat({kSha256Oid, kNull})), BerTlv(0x04, c.digest)}))));
     }},
    {"BerLengthOfNull",
     [](const Context& c) {
       return c.Sign(Encode(DigestInfo(Cat({kSha256Oid, {0x05, 0x81, 0x00}}), c.digest)));
     }},
    {"IndefiniteLengthOfDigestInfo",
     [](const Context& c) {
       // 30 80 opens an indefinite length and 00 00 closes it. The structure grows to 53 bytes,
       // leaving 200 bytes of padding.
       return c.Sign(Encode(
           Cat({{0x30, 0x80}, Tlv(0x30, Cat({kSha256Oid, kNull})), Tlv(0x04, c.digest), {0x00, 0x00}})));
     }},

    // Hash algorithm and digest.
    {"Sha512OidWithSha256Digest",
     [](const Context& c) {
       // The two OIDs differ only in their last byte, so the layout stays canonical while the
       // named hash no longer matches the 32-byte digest.
       return c.Sign(Encode(DigestInfo(Cat({kSha512Oid, kNull}), c.digest)));
     }},
    {"Sha1OidWithTruncatedDigest",
     [](const Context& c) {
       // Twenty bytes is the right size for SHA-1, so the DigestInfo is well formed in itself; its
       // algorithm and digest are what differ.
       return c.Sign(
           Encode(DigestInfo(Cat({kSha1Oid, kNull}), Buffer(c.digest.begin(), c.digest.begin() + 20))));
     }},
    {"DigestOneByteShort",
     [](const Context& c) {
       // Drops the first digest byte. Tlv recomputes the lengths, so the header reads 04 1F and
       // the structure stays consistent.
       return c.Sign(
           Encode(DigestInfo(Cat({kSha256Oid, kNull}), Buffer(c.digest.begin() + 1, c.digest.end()))));
     }},
    {"DigestOneByteLong",
     [](const Context& c) {
       return c.Sign(Encode(DigestInfo(Cat({kSha256Oid, kNull}), Cat({c.digest, {0x00}}))));
     }},
    {"BareDigestWithoutDigestInfo", [](const Context& c) { return c.Sign(Encode(c.digest)); }},

    // Padding.
    {"PaddingByteFE",
     [](const Context& c) {
       Buffer encoded = Encode(DigestInfo(Cat({kSha256Oid, kNull}), c.digest));
       // Index 100 lies inside the padding, which spans indexes 2 to 203.
       encoded[100] = 0xFE;
       return c.Sign(encoded);
     }},
    {"PaddingOfZeros",
     [](const Context& c) {
       return c.Sign(Encode(DigestInfo(Cat({kSha256Oid, kNull}), c.digest), {.fill = 0x00}));
     }},
    {"BlockType2",
     [](const Context& c) {
       // The 5A fill contains no zero byte, so the first zero after the block type is still the
       // real separator.
       return c.Sign(
           Encode(DigestInfo(Cat({kSha256Oid, kNull}), c.digest), {.block_type = 0x02, .fill = 0x5A}));
     }},
    {"BlockType0",
     [](const Context& c) {
       return c.Sign(
           Encode(DigestInfo(Cat({kSha256Oid, kNull}), c.digest), {.block_type = 0x00, .fill = 0xFF}));
     }},
    {"EncodingOneByteShortLeftFilled",
     [](const Context& c) {
       return c.Sign(Encode(DigestInfo(Cat({kSha256Oid, kNull}), c.digest), {.length = kModulusBytes - 1}));
     }},
    {"SevenBytesOfPadding",
     [](const Context& c) {
       // Two header bytes, seven of padding, the separator and the 51-byte DigestInfo make 61, so
       // Encode puts 195 zeros in front.
       return c.Sign(Encode(DigestInfo(Cat({kSha256Oid, kNull}), c.digest), {.length = 2 + 7 + 1 + 51}));
     }},
    {"SeparatorMissing",
     [](const Context& c) {
       // The freed byte goes to the padding: 203 bytes of FF run straight into the DigestInfo's
       // 30.
       return c.Sign(Encode(DigestInfo(Cat({kSha256Oid, kNull}), c.digest), {.separator = false}));
     }},
    {"SeparatorIsOne",
     [](const Context& c) {
       Buffer encoded = Encode(DigestInfo(Cat({kSha256Oid, kNull}), c.digest));
       // The DigestInfo fills the last 51 bytes, so the separator sits just before it at index 256
       // - 52 = 204.
       encoded[kModulusBytes - 52] = 0x01;
       return c.Sign(encoded);
     }},

    // Bytes after the digest, outside and inside the DigestInfo.
    {"TrailingBytesAfterDigestInfo",
     [](const Context& c) {
       // The outer length still says 49, so the two zeros lie beyond the DigestInfo's end. In the
       // next row the outer length is 51 and covers the extra bytes.
       return c.Sign(Encode(Cat({DigestInfo(Cat({kSha256Oid, kNull}), c.digest), {0x00, 0x00}})));
     }},
    {"TrailingBytesInsideDigestInfo",
     [](const Context& c) {
       return c.Sign(
           Encode(Tlv(0x30, Cat({Tlv(0x30, Cat({kSha256Oid, kNull})), Tlv(0x04, c.digest), {0x05, 0x00}}))));
     }},
    {"TrailingBytesInsideAlgorithm",
     [](const Context& c) {
       return c.Sign(Encode(DigestInfo(Cat({kSha256Oid, kNull, {0x05, 0x00}}), c.digest)));
     }},

    // Signature values at and beyond the edges of the range.
    {"Zero", [](const Context&) { return Integer(0); }},
    {"One", [](const Context&) { return Integer(1); }},
    {"ModulusMinusOne", [](const Context& c) { return ModulusPlus(c.key, -1); }},
    {"Modulus", [](const Context& c) { return ModulusPlus(c.key, 0); }},
    {"ModulusPlusOne", [](const Context& c) { return ModulusPlus(c.key, 1); }},
    {"CanonicalPlusModulus",
     [](const Context& c) {
       // s + n is congruent to s; it fits 256 bytes because this row's s is below 2^2040.
       BIGNUM* raw = nullptr;
       // Fetches n directly because ModulusPlus adds only small integers, while here a full-size s
       // is added.
       EVP_PKEY_get_bn_param(c.key, OSSL_PKEY_PARAM_RSA_N, &raw);
       const BnPtr n(raw);
       const Buffer s = c.Canonical();
       const BnPtr sum(BN_bin2bn(s.data(), static_cast<int>(s.size()), nullptr));
       BN_add(sum.get(), sum.get(), n.get());
       Buffer out(kModulusBytes);
       // BN_bn2binpad returns a negative value when the sum needs more than 256 bytes, so a
       // message with too large an s stops the row instead of testing a wrong value.
       if (BN_bn2binpad(sum.get(), out.data(), static_cast<int>(out.size())) < 0)
         throw std::runtime_error("s + n");
       return out;
     },
     false, kLeadingZeroMessage},
    {"AllOnes", [](const Context&) { return Buffer(kModulusBytes, 0xFF); }},

    // The canonical value in the wrong length.
    {"CanonicalWithLeadingZero",
     [](const Context& c) {
       // 257 bytes that denote the same number as the canonical signature, so just the length can
       // tell them apart.
       return Cat({{0x00}, c.Canonical()});
     }},
    {"CanonicalWithTrailingZero",
     [](const Context& c) {
       return Cat({c.Canonical(), {0x00}});
     }},
    {"CanonicalWithoutLastByte",
     [](const Context& c) {
       Buffer s = c.Canonical();
       s.pop_back();
       return s;
     }},
    {"CanonicalWithoutLeadingZeroByte",
     [](const Context& c) {
       Buffer s = c.Canonical();
       // Removing a nonzero byte would change the number, and the row would then be rejected for
       // its value rather than its length. The throw exposes a changed key or message.
       if (s.front() != 0x00) throw std::runtime_error("the row's message must sign to a leading zero byte");
       s.erase(s.begin());
       return s;
     },
     false, kLeadingZeroMessage},
};

class MalformedSignatureTest : public ::testing::TestWithParam<Case> {
 protected:
  // Runs once for the suite, before its first row. Test key 1 comes first here and is also the key
  // Key1 decodes for signing, so the canonical row can verify.
  static void SetUpTestSuite() { InstallMaterial(WrapKeyMaterial(TestKey1(), TestKey2())); }
  static void TearDownTestSuite() { SetKeyMaterial(nullptr); }
};

TEST_P(MalformedSignatureTest, OnlyTheCanonicalEncodingVerifies) {
  const Case& row = GetParam();
  const auto key = Key1();
  const Context context{key.get(), Sha256(row.message)};
  const Buffer signature = row.signature(context);
  // Starts as the opposite of the expected result, so the row fails if the lambda never assigns
  // it.
  bool verified = !row.verifies;
  Signature s;
  CapturedStdout([&] { verified = s.Verify(Bytes(row.message), signature, 1); });
  EXPECT_EQ(verified, row.verifies);
}

INSTANTIATE_TEST_SUITE_P(Cases, MalformedSignatureTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& row) {
                           // GoogleTest requires these names to be unique, non-empty and made of
                           // letters, digits or underscores, which binds the name field of each
                           // new row.
                           return std::string(row.param.name);
                         });

}  // namespace
}  // namespace Orvane::testing
