// SPDX-License-Identifier: Apache-2.0
// The private steps of a key load: unwrapping, record decryption and component placement.

#include <gtest/gtest.h>

#include <array>
#include <functional>

#include <openssl/evp.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>

#include "platform/rijndael_managed.hpp"
#include "test_support.hpp"

namespace Orvane::testing {
namespace {

struct Unwrapped {
  std::array<std::uint8_t, 16> iv{};
  std::array<std::uint8_t, 32> key{};
};

Unwrapped Unwrap(std::uint32_t mask, const std::array<std::uint32_t, 12>& words) {
  Signature s;
  Unwrapped out;
  EXPECT_TRUE(SignatureTestPeer::descramble_aes_iv_and_key(s, mask, out.iv, out.key, words));
  return out;
}

std::array<std::uint32_t, 12> SampleWords() {
  std::array<std::uint32_t, 12> words{};
  for (std::uint32_t i = 0; i < words.size(); ++i) words[i] = 0x01020304u * (i + 1) + 0x11u;
  return words;
}

// A fixed vector: words that, XORed with the mask and read least significant byte first, spell the
// bytes 0x00 to 0x2F: the IV is 00 01 ... 0F, the AES key 10 11 ... 2F.
TEST(Descramble, EachWordGivesFourBytesLeastSignificantFirstAfterTheMask) {
  const std::array<std::uint32_t, 12> words = {
      0xDDAFBFEF, 0xD9ABBBEB, 0xD5A7B7E7, 0xD1A3B3E3, 0xCDBFAFFF, 0xC9BBABFB,
      0xC5B7A7F7, 0xC1B3A3F3, 0xFD8F9FCF, 0xF98B9BCB, 0xF58797C7, 0xF18393C3,
  };
  const Unwrapped out = Unwrap(0xDEADBEEF, words);
  const std::array<std::uint8_t, 16> iv = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                           0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
  const std::array<std::uint8_t, 32> key = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A,
                                            0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25,
                                            0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F};
  EXPECT_EQ(out.iv, iv);
  EXPECT_EQ(out.key, key);
}

TEST(Descramble, ChangingOneWordChangesOnlyItsFourBytes) {
  const auto words = SampleWords();
  const Unwrapped base = Unwrap(0x12345678, words);

  auto top_of_word0 = words;
  top_of_word0[0] ^= 0xFF000000u;
  const Unwrapped a = Unwrap(0x12345678, top_of_word0);
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(a.iv[i] != base.iv[i], i == 3) << "IV byte " << i;
  EXPECT_EQ(a.key, base.key);

  auto word4 = words;
  word4[4] ^= 0xFFFFFFFFu;
  const Unwrapped b = Unwrap(0x12345678, word4);
  EXPECT_EQ(b.iv, base.iv);
  for (std::size_t i = 0; i < 32; ++i) EXPECT_EQ(b.key[i] != base.key[i], i < 4) << "key byte " << i;
}

TEST(Descramble, AbsentArgumentGivesFalseAndFillsNothing) {
  Signature s;
  const auto words = SampleWords();
  std::array<std::uint8_t, 16> iv{};
  std::array<std::uint8_t, 32> key{};
  EXPECT_FALSE(SignatureTestPeer::descramble_aes_iv_and_key(s, 1, std::nullopt, key, words));
  EXPECT_FALSE(SignatureTestPeer::descramble_aes_iv_and_key(s, 1, iv, std::nullopt, words));
  EXPECT_FALSE(SignatureTestPeer::descramble_aes_iv_and_key(s, 1, iv, key, std::nullopt));
  EXPECT_EQ(iv, decltype(iv){});
  EXPECT_EQ(key, decltype(key){});
}

TEST(AesDec, ReturnsExactlyAsManyBytesAsTheCiphertextZeroFillIncluded) {
  Signature s;
  SecretBytes plain(48, 0);
  plain[0] = 0x42;  // the last 47 bytes are zero fill
  const auto cipher = RijndaelManaged(TestAesKey(), TestIv()).Encrypt(plain);
  const SecretBytes decrypted = SignatureTestPeer::aes_dec(s, TestAesKey(), TestIv(), cipher);
  EXPECT_EQ(decrypted, plain);
}

TEST(AesDec, ArgumentChecksInOrder) {
  Signature s;
  const std::vector<std::uint8_t> cipher(32, 1);
  const std::vector<std::uint8_t> empty;
  struct Case {
    std::optional<std::span<const std::uint8_t>> key, iv, cipher_text;
    const char* names;
  };
  const std::vector<std::uint8_t> key = TestAesKey();
  const std::vector<std::uint8_t> iv = TestIv();
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, "cipherText"},  // the first check wins
      {key, iv, std::nullopt, "cipherText"},
      {key, iv, empty, "cipherText"},
      {std::nullopt, iv, cipher, "Key"},
      {empty, iv, cipher, "Key"},
      {key, std::nullopt, cipher, "IV"},
      {key, empty, cipher, "IV"},
  };
  for (const Case& c : cases) {
    try {
      SignatureTestPeer::aes_dec(s, c.key, c.iv, c.cipher_text);
      ADD_FAILURE() << "no error; expected one naming " << c.names;
    } catch (const ArgumentException& e) {
      EXPECT_EQ(e.ParamName(), c.names);
      EXPECT_NE(std::string(e.what()).find(c.names), std::string::npos);
    }
  }
}

TEST(AesDec, PartialBlockIsACryptographicError) {
  Signature s;
  const std::vector<std::uint8_t> cipher(1199, 1);
  EXPECT_THROW(SignatureTestPeer::aes_dec(s, TestAesKey(), TestIv(), cipher), CryptographicException);
}

class SetRsaParam : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallMaterial(MaterialFromPlainRecords(PlainRecord(TestKey1()), PlainRecord(TestKey2())));
  }
  void TearDown() override { SetKeyMaterial(nullptr); }
  Signature s;
};

TEST_F(SetRsaParam, KeyNumbersThatNameNoKeyGiveFalseAndWriteNothing) {
  const DebugPrint debug;
  for (const std::int32_t key_no : {0, 3}) {
    RSACryptoServiceProvider rsa(2048);
    bool loaded = true;
    EXPECT_EQ(CapturedStdout([&] { loaded = SignatureTestPeer::set_rsa_param(s, rsa, key_no); }), "");
    EXPECT_FALSE(loaded) << key_no;
    EXPECT_THROW(rsa.SignHash(std::vector<std::uint8_t>(32), "2.16.840.1.101.3.4.2.1"),
                 CryptographicException)
        << "the key object must stay empty";
  }
}

// Component `name` of a private key as OpenSSL reads it from the key file, most significant byte
// first, in `size` bytes.
std::vector<std::uint8_t> OpenSslComponent(std::span<const std::uint8_t> private_key, const char* name,
                                           std::size_t size) {
  const EvpPkeyPtr key = DecodeKey(private_key);
  BIGNUM* raw = nullptr;
  EXPECT_EQ(EVP_PKEY_get_bn_param(key.get(), name, &raw), 1) << name;
  const BnPtr value(raw);
  std::vector<std::uint8_t> bytes(size);
  EXPECT_EQ(BN_bn2binpad(value.get(), bytes.data(), static_cast<int>(size)), static_cast<int>(size)) << name;
  return bytes;
}

// The bytes that the hex columns (the first 48 characters) of dump lines spell.
std::vector<std::uint8_t> HexColumn(const std::vector<std::string>& lines) {
  std::vector<std::uint8_t> bytes;
  for (const std::string& line : lines) {
    for (std::size_t at = 0; at + 2 <= std::min<std::size_t>(line.size(), 48); at += 3) {
      if (line[at] == ' ') break;  // the filler of a short line
      bytes.push_back(static_cast<std::uint8_t>(std::stoul(line.substr(at, 2), nullptr, 16)));
    }
  }
  return bytes;
}

TEST_F(SetRsaParam, BothKeysDecryptWithTheSameAesKeyAndDumpTheirPublicPart) {
  std::string dumps[2];
  for (const std::int32_t key_no : {1, 2}) {
    RSACryptoServiceProvider rsa(2048);
    dumps[key_no - 1] =
        CapturedStdout([&] { EXPECT_TRUE(SignatureTestPeer::set_rsa_param(s, rsa, key_no)); });
    const auto lines = Lines(dumps[key_no - 1]);
    ASSERT_EQ(lines.size(), 19u);
    EXPECT_EQ(lines[0], "Modulus:");
    for (std::size_t i = 1; i <= 16; ++i) EXPECT_EQ(Utf8Length(lines[i]), 72u) << lines[i];
    EXPECT_EQ(lines[17], "Exponent:");
    // The hex columns hold the modulus and exponent that OpenSSL reads from the key file.
    const auto key_file = key_no == 1 ? TestKey1() : TestKey2();
    const std::vector<std::string> modulus_lines(lines.begin() + 1, lines.begin() + 17);
    EXPECT_EQ(HexColumn(modulus_lines), OpenSslComponent(key_file, OSSL_PKEY_PARAM_RSA_N, 256)) << key_no;
    EXPECT_EQ(HexColumn({lines[18]}), OpenSslComponent(key_file, OSSL_PKEY_PARAM_RSA_E, 3)) << key_no;
    EXPECT_EQ(lines[18], "01 00 01 " + std::string(39, ' ') + std::string(8, ' ') + "...");
  }
  EXPECT_NE(dumps[0], dumps[1]);
}

TEST_F(SetRsaParam, DiagnosticLinesReportTheHeaderAndTheKeyShape) {
  const DebugPrint debug;
  RSACryptoServiceProvider rsa(2048);
  const std::string out = CapturedStdout([&] { EXPECT_TRUE(SignatureTestPeer::set_rsa_param(s, rsa, 1)); });
  const std::string p = "Orvane::Signature::set_rsa_param ";
  const std::string expected_head =
      p + "total_size = 1191\n\n" + p + "modulus size = 256\n\n" + p + "size_Exponent = 3\n\n" + p +
      "size_D = 256\n\n" + p + "size_P = 128\n\n" + p + "size_Q = 128\n\n" + p + "size_DP = 128\n\n" + p +
      "size_DQ = 128\n\n" + p + "size_InverseQ = 128\n\n" + p + "rsa modulus size = 256\n\nModulus:\n";
  EXPECT_EQ(out.substr(0, expected_head.size()), expected_head);
}

// What every key import of a call hands to OpenSSL: the parameter names and the selection.
struct Import {
  std::vector<std::string> names;
  int selection;
  bool operator==(const Import&) const = default;
};
std::vector<Import> imports;

class RecordImports {
 public:
  RecordImports() {
    imports.clear();
    RSACryptoServiceProvider::import_observer = [](std::span<const std::string_view> names, int selection) {
      imports.push_back({{names.begin(), names.end()}, selection});
    };
  }
  ~RecordImports() { RSACryptoServiceProvider::import_observer = nullptr; }
  RecordImports(const RecordImports&) = delete;
  RecordImports& operator=(const RecordImports&) = delete;
};

TEST_F(SetRsaParam, VerifyPathsGiveOpenSslOnlyThePublicPart) {
  const auto message = Bytes("public only");
  const auto good = OpenSslSign(TestKey1(), message);
  std::vector<std::uint8_t> digest(32);
  unsigned int length = 0;
  ASSERT_EQ(EVP_Digest(message.data(), message.size(), digest.data(), &length, EVP_sha256(), nullptr), 1);
  const std::vector<SignedMessage> items = {{message, good}, {message, good}};
  const std::vector<SignedDigest> digest_items = {{digest, good}};
  const KeyMaterial material = MaterialFromPlainRecords(PlainRecord(TestKey1()), std::nullopt);
  const Import public_part{{"n", "e"}, EVP_PKEY_PUBLIC_KEY};
  const Import private_key{
      {"n", "e", "d", "rsa-factor1", "rsa-factor2", "rsa-exponent1", "rsa-exponent2", "rsa-coefficient1"},
      EVP_PKEY_KEYPAIR};
  const struct {
    const char* name;
    std::function<bool()> call;  // true when the call did what it should
    Import expected;
  } cases[] = {
      {"Verify", [&] { return s.Verify(message, good, 1); }, public_part},
      {"VerifyDigest", [&] { return s.VerifyDigest(digest, good, 1); }, public_part},
      {"VerifyBatch",
       [&] {
         return s.VerifyBatch(items, 1) == std::vector<bool>{true, true};
       },
       public_part},
      {"VerifyDigestBatch", [&] { return s.VerifyDigestBatch(digest_items, 1) == std::vector<bool>{true}; },
       public_part},
      {"ExportPublicKeyPem", [&] { return !ExportPublicKeyPem(material, 1).empty(); }, public_part},
      {"Sign", [&] { return s.Sign(message, 1) == good; }, private_key},
      {"SignDigest", [&] { return s.SignDigest(digest, 1) == good; }, private_key},
  };
  for (const auto& c : cases) {
    const RecordImports record;
    bool ok = false;
    CapturedStdout([&] { ok = c.call(); });
    EXPECT_TRUE(ok) << c.name;
    EXPECT_EQ(imports, std::vector<Import>{c.expected})
        << c.name << ": one import, of exactly these parameters";
  }

  // The key object a verify path builds cannot sign and holds no private component.
  RSACryptoServiceProvider rsa(2048);
  CapturedStdout([&] { EXPECT_TRUE(SignatureTestPeer::set_rsa_param(s, rsa, 1, false)); });
  EXPECT_TRUE(rsa.VerifyHash(digest, "2.16.840.1.101.3.4.2.1", good));
  EXPECT_THROW(rsa.SignHash(digest, "2.16.840.1.101.3.4.2.1"), CryptographicException);
  EXPECT_THROW(rsa.ExportParameters(true), CryptographicException);
}

}  // namespace
}  // namespace Orvane::testing
