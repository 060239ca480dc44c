// SPDX-License-Identifier: Apache-2.0
// The RSA key object: its key shape and the consistency checks on import.

#include <gtest/gtest.h>

#include <functional>

#include "platform/crypto_config.hpp"
#include "test_support.hpp"

namespace Orvane::testing {
namespace {

using Orvane::testing::PrintTo;  // names table rows in test output

// Exercises RSACryptoServiceProvider: the buffer sizes of a fresh object, what an import accepts,
// and how signing and verifying treat inputs of the wrong length. Good components come from
// decoding a test key and exporting it again; a refusal row then alters or replaces them before
// they go into a new object. Refusals are told apart by a piece of the exception's text, so
// rewording those messages makes these tests fail. SignHash needs a successful import first.
std::string AsText(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Passing true exports the private components too, which the rows below need in order to alter P,
// DP and the others.
RSAParameters ParametersOf(const std::vector<std::uint8_t>& private_key) {
  RSACryptoServiceProvider rsa(2048);
  rsa.ImportPrivateKey(private_key);
  return rsa.ExportParameters(true);
}

TEST(RsaKeyObject, FreshObjectExportsZeroFilledBuffersOfTheKeyShape) {
  const RSAParameters p = RSACryptoServiceProvider(2048).ExportParameters(true);
  const std::vector<std::pair<const SecretBytes*, std::size_t>> shape = {
      {&p.Modulus, 256}, {&p.Exponent, 3}, {&p.D, 256},  {&p.P, 128},
      {&p.Q, 128},       {&p.DP, 128},     {&p.DQ, 128}, {&p.InverseQ, 128},
  };
  for (const auto& [buffer, size] : shape) {
    EXPECT_EQ(buffer->size(), size);
    EXPECT_EQ(std::count(buffer->begin(), buffer->end(), 0), static_cast<std::ptrdiff_t>(size));
  }
}

// A row's damage changes good components in place, and reason is a piece of text that the import's
// error must contain.
struct Refusal {
  const char* name;
  std::function<void(RSAParameters&)> damage;
  const char* reason;
};

class ImportRefuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(ImportRefuses, ComponentsThatCannotFormTheKey) {
  RSAParameters p = ParametersOf(TestKey1());
  GetParam().damage(p);
  RSACryptoServiceProvider rsa(2048);
  try {
    rsa.ImportParameters(p);
    // FAIL returns from the test, so the check for an empty object below runs only after a
    // refusal.
    FAIL() << "import accepted damaged components";
  } catch (const CryptographicException& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().reason), std::string::npos) << e.what();
  }
  // The digest has SHA256's proper 32 bytes, so its length cannot be what makes this throw.
  EXPECT_THROW(rsa.SignHash(std::vector<std::uint8_t>(32), CryptoConfig::MapNameToOID("SHA256")),
               CryptographicException)
      << "a refused import must leave the object empty";
}

// A row that damages one CRT value leaves P·Q intact, so the named relation is the one that
// breaks. Swapping P and Q also keeps their product, and the mismatch shows at DP, which belongs
// to the old P. Flipping 0x02 in the last byte of P changes the product but keeps P odd.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImportRefuses,
    ::testing::Values(
        Refusal{"AllZero",
                [](RSAParameters& p) { p = RSACryptoServiceProvider(2048).ExportParameters(true); },
                "modulus has 0 bits"},
        Refusal{"Modulus1024Bits",
                [](RSAParameters& p) { p = ParametersOf(TestData("test_only_rsa1024_key.pem")); },
                "modulus has 1024 bits"},
        Refusal{"ModulusTopBitCleared", [](RSAParameters& p) { p.Modulus[0] &= 0x7F; },
                "modulus has 2047 bits"},
        Refusal{"EvenExponent",
                [](RSAParameters& p) {
                  // 0x010002 is 65538: even, yet still three bytes long like the exponent it
                  // replaces.
                  p.Exponent = {0x01, 0x00, 0x02};
                },
                "public exponent"},
        Refusal{"ExponentOne",
                [](RSAParameters& p) {
                  // The leading zeros keep the three-byte length, so the value 1 is what gets
                  // refused.
                  p.Exponent = {0x00, 0x00, 0x01};
                },
                "public exponent"},
        Refusal{"PrimesDoNotMultiplyToTheModulus", [](RSAParameters& p) { p.P[127] ^= 0x02; }, "P·Q"},
        Refusal{"WrongDP", [](RSAParameters& p) { p.DP[127] ^= 0x01; }, "E·DP"},
        Refusal{"WrongDQ", [](RSAParameters& p) { p.DQ[64] ^= 0x10; }, "E·DQ"},
        Refusal{"WrongInverseQ", [](RSAParameters& p) { p.InverseQ[127] ^= 0x01; }, "InverseQ·Q"},
        Refusal{"PrimesSwapped", [](RSAParameters& p) { std::swap(p.P, p.Q); }, "E·DP"}),
    [](const ::testing::TestParamInfo<Refusal>& case_info) { return std::string(case_info.param.name); });

TEST(RsaKeyObject, WrongLengthSignatureIsNotValidAndDoesNotThrow) {
  RSACryptoServiceProvider rsa(2048);
  rsa.ImportParameters(ParametersOf(TestKey1()));
  const std::vector<std::uint8_t> digest(32, 7);
  const auto oid = CryptoConfig::MapNameToOID("SHA256");
  const auto signature = rsa.SignHash(digest, oid);
  ASSERT_EQ(signature.size(), 256u);
  EXPECT_TRUE(rsa.VerifyHash(digest, oid, signature));
  // Empty, one byte, and one byte either side of the right 256. At 257 the whole valid signature
  // is there with a zero appended, so ignoring the extra byte would wrongly accept it.
  for (const std::size_t length : {0U, 1U, 255U, 257U}) {
    std::vector<std::uint8_t> other(signature);
    other.resize(length);
    EXPECT_FALSE(rsa.VerifyHash(digest, oid, other)) << length;
  }
}

// A digest must be exactly as long as its algorithm's, one byte short or long included, and is refused
// for its length before OpenSSL sees it: an engine's RSA method might sign whatever it is given.
TEST(RsaKeyObject, DigestOfAnotherLengthIsRefusedForItsLength) {
  RSACryptoServiceProvider rsa(2048);
  rsa.ImportParameters(ParametersOf(TestKey1()));
  const auto oid = CryptoConfig::MapNameToOID("SHA256");
  // A signature made from a proper digest, so that in VerifyHash only the digest's length is
  // wrong.
  const std::vector<std::uint8_t> signature = rsa.SignHash(std::vector<std::uint8_t>(32, 7), oid);
  for (const std::size_t length : {0U, 31U, 33U, 48U}) {
    const std::vector<std::uint8_t> digest(length, 7);
    const std::string expected = "a SHA256 digest is 32 bytes, not " + std::to_string(length);
    for (const bool sign : {true, false}) {
      try {
        if (sign) {
          (void)rsa.SignHash(digest, oid);
        } else {
          (void)rsa.VerifyHash(digest, oid, signature);
        }
        // ADD_FAILURE does not return, so the remaining lengths and the other operation are still
        // tried.
        ADD_FAILURE() << (sign ? "SignHash" : "VerifyHash") << " took a digest of " << length << " bytes";
      } catch (const CryptographicException& e) {
        EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
      }
    }
  }
}

TEST(RsaKeyObject, ImportPrivateKeyRefusesWhatIsNotAnUnencryptedRsaPrivateKey) {
  struct Case {
    const char* name;
    std::string input;
    const char* reason;
  };
  const std::string pem = AsText(TestKey1());
  const Case cases[] = {
      {"Garbage", "not a key", "not an RSA private key"},
      {"Empty", "", "not an RSA private key"},
      {"Truncated", pem.substr(0, pem.size() / 2), "not an RSA private key"},
      {"Encrypted", AsText(TestData("test_only_rsa2048_key1_encrypted.pem")),
       "encrypted private keys are not supported"},
  };
  for (const Case& c : cases) {
    // A new object for each case keeps one refused import from influencing the next.
    RSACryptoServiceProvider rsa(2048);
    try {
      rsa.ImportPrivateKey(Bytes(c.input));
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const CryptographicException& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.name << ": " << e.what();
    }
  }
}

}  // namespace
}  // namespace Orvane::testing
