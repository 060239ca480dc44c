// SPDX-License-Identifier: Apache-2.0
// Sign and Verify through the public API.

#include <gtest/gtest.h>

#include <climits>
#include <sstream>

#include <openssl/evp.h>
#include <orvane/orvane.h>

#include "test_support.hpp"

namespace Orvane::testing {
namespace {

using Orvane::testing::PrintTo;  // names table rows in test output

// Drives Signature through installed key material and compares its results with OpenSSL's own,
// then feeds it absent inputs, missing keys and damaged records. Key material is shared state set
// by SetKeyMaterial, so a test installs what it needs before calling and the fixtures clear it
// afterwards. A call made with a usable key also dumps the public part to standard output, which
// is why the calls run under a capture. The outcomes fall into three kinds: an absent or false
// result with a Refusal, an exception that passes through, and a plain verdict on a signature.
class SignatureTest : public ::testing::Test {
 protected:
  // Both keys are installed, so key numbers 1 and 2 work in each test until it replaces the
  // material.
  void SetUp() override { InstallMaterial(WrapKeyMaterial(TestKey1(), TestKey2())); }
  // The material outlives the fixture object, so without this a later test would start with this
  // one's keys.
  void TearDown() override { SetKeyMaterial(nullptr); }

  // Sign with standard output captured, so that the dump does not fill the test log.
  std::optional<std::vector<std::uint8_t>> QuietSign(std::optional<std::span<const std::uint8_t>> data,
                                                     int key_no) {
    // CapturedStdout returns the text that was written, so the call's own result has to leave the
    // lambda through a captured variable.
    std::optional<std::vector<std::uint8_t>> result;
    CapturedStdout([&] { result = signature.Sign(data, key_no); });
    return result;
  }
  bool QuietVerify(std::optional<std::span<const std::uint8_t>> data,
                   std::optional<std::span<const std::uint8_t>> sig, int key_no) {
    bool result = false;
    CapturedStdout([&] { result = signature.Verify(data, sig, key_no); });
    return result;
  }

  Signature signature;
};

TEST_F(SignatureTest, SignaturesAreThoseOpenSslMakesAndVerify) {
  const std::vector<std::uint8_t> million(1 << 20, 0x5A);
  // An empty message, a short one and one of 1 MiB. The empty span is present but has no bytes, so
  // it must be signed, unlike an absent input.
  const std::vector<std::span<const std::uint8_t>> messages = {std::span<const std::uint8_t>(), Bytes("abc"),
                                                               million};
  for (const int key_no : {1, 2}) {
    const std::vector<std::uint8_t> pem = key_no == 1 ? TestKey1() : TestKey2();
    for (const auto& message : messages) {
      const auto signed_bytes = QuietSign(message, key_no);
      ASSERT_TRUE(signed_bytes) << "key " << key_no << ", " << message.size() << " bytes";
      EXPECT_EQ(signed_bytes->size(), 256u);
      // An exact match is possible because the signature is deterministic: the same key and
      // message give the same bytes in both implementations.
      EXPECT_EQ(*signed_bytes, OpenSslSign(pem, message));
      EXPECT_TRUE(OpenSslVerify(pem, message, *signed_bytes));
      EXPECT_TRUE(QuietVerify(message, *signed_bytes, key_no));
      EXPECT_EQ(QuietSign(message, key_no), signed_bytes) << "signing must be deterministic";
    }
  }
}

TEST_F(SignatureTest, VerifyRejectsEveryChange) {
  const auto message = Bytes("message to sign");
  const auto good = QuietSign(message, 1);
  ASSERT_TRUE(good);
  EXPECT_FALSE(QuietVerify(message, *good, 2)) << "signature of key 1 checked with key 2";

  std::string changed_message(reinterpret_cast<const char*>(message.data()), message.size());
  // Flips the lowest bit of the fourth character, turning "message" into "mesrage", with the
  // length unchanged.
  changed_message[3] ^= 0x01;
  EXPECT_FALSE(QuietVerify(Bytes(changed_message), *good, 1));

  for (const std::size_t bit : {0U, 7U, 1000U, 2047U}) {
    std::vector<std::uint8_t> changed(*good);
    // Bit 1000 is bit 0 of byte 125, and bit 2047 is the top bit of byte 255, so both ends and the
    // middle of the signature are covered.
    changed[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    EXPECT_FALSE(QuietVerify(message, changed, 1)) << "bit " << bit;
  }
  for (const std::size_t length : {0U, 255U, 257U}) {
    std::vector<std::uint8_t> resized(*good);
    // Growing to 257 keeps all 256 valid bytes and appends a zero; shrinking cuts bytes off the
    // end.
    resized.resize(length);
    EXPECT_FALSE(QuietVerify(message, resized, 1)) << "length " << length;
  }
}

TEST_F(SignatureTest, ShorterComponentIsPlacedRightAligned) {
  // Exponent 3 is one byte in the record; placed at the start of its 3-byte buffer it would read 0x030000.
  const auto e3 = TestData("test_only_rsa2048_e3_key.pem");
  // The sizes are in record order: modulus, exponent, D, P, Q, DP, DQ, InverseQ. The 1 makes the
  // record hold only the exponent's last byte, 0x03.
  InstallMaterial(
      MaterialFromPlainRecords(PlainRecord(e3, {256, 1, 256, 128, 128, 128, 128, 128}), std::nullopt));
  const auto message = Bytes("short exponent");
  std::optional<std::vector<std::uint8_t>> signed_bytes;
  const auto lines = Lines(CapturedStdout([&] { signed_bytes = signature.Sign(message, 1); }));
  ASSERT_TRUE(signed_bytes);
  EXPECT_EQ(*signed_bytes, OpenSslSign(e3, message));
  // The dump has a heading, sixteen lines for the 256 modulus bytes, a second heading and one
  // exponent line: 1 + 16 + 1 + 1 = 19. Index 18 is therefore the exponent, padded on the left to
  // three bytes.
  ASSERT_EQ(lines.size(), 19u);
  EXPECT_EQ(lines[18].substr(0, 9), "00 00 03 ");
}

// Every form says why it had no key, the same for signing and verifying, and writes nothing.
TEST_F(SignatureTest, NoKeyGivesAbsentOrFalseWithoutOutput) {
  const auto message = Bytes("data");
  // Made while the good material is still installed, so that Verify later has a genuine signature
  // and only the key is lacking.
  const auto good = QuietSign(message, 1);
  ASSERT_TRUE(good);
  const std::array<std::uint8_t, 32> digest{};
  const std::vector<std::span<const std::uint8_t>> inputs = {message};
  const std::vector<SignedMessage> items = {{message, *good}};
  // Runs each form inside one capture and compares the whole text with an empty string, so a dump
  // or status line from a single call fails the check.
  const auto expect_refused = [&](std::int32_t key_no, Refusal expected) {
    Refusal refusal = Refusal::kNone;
    EXPECT_EQ(CapturedStdout([&] {
                EXPECT_FALSE(signature.Sign(message, key_no)) << key_no;
                EXPECT_FALSE(signature.Verify(message, *good, key_no)) << key_no;
                EXPECT_FALSE(signature.Sign(message, key_no, refusal));
                EXPECT_EQ(refusal, expected) << key_no;
                EXPECT_FALSE(signature.Verify(message, *good, key_no, refusal));
                EXPECT_EQ(refusal, expected) << key_no;
                EXPECT_FALSE(signature.SignDigest(digest, key_no, refusal));
                EXPECT_EQ(refusal, expected) << key_no;
                EXPECT_FALSE(signature.SignBatch(inputs, key_no, refusal));
                EXPECT_EQ(refusal, expected) << key_no;
                // A batch still answers for each item when there is no key: one item gives one
                // false, not an empty vector.
                EXPECT_EQ(signature.VerifyBatch(items, key_no, refusal), std::vector<bool>{false});
                EXPECT_EQ(refusal, expected) << key_no;
              }),
              "");
  };
  // The values next to the valid 1 and 2, a negative one, and both ends of the 32-bit range.
  for (const std::int32_t key_no : {0, 3, -1, INT32_MIN, INT32_MAX})
    expect_refused(key_no, Refusal::kNoSuchKey);
  KeyMaterial no_words = WrapKeyMaterial(TestKey1(), TestKey2());
  // The material itself stays present with its records; only the wrapped words are gone, which
  // must be reported differently from having no material.
  no_words.wrapped_words.reset();
  SetKeyMaterial(std::make_shared<const KeyMaterial>(std::move(no_words)));
  expect_refused(1, Refusal::kNoWrappedWords);
  expect_refused(3, Refusal::kNoWrappedWords);  // the material is looked at first, as a load unwraps first
  SetKeyMaterial(nullptr);
  expect_refused(1, Refusal::kNoKeyMaterial);
  expect_refused(3, Refusal::kNoKeyMaterial);
}

TEST_F(SignatureTest, AbsentInputLoadsNoKey) {
  const auto good = QuietSign(Bytes("x"), 1);
  ASSERT_TRUE(good);
  Refusal refusal = Refusal::kNone;
  // The good material is installed throughout, so the empty output shows that these calls stop at
  // their input, before a key is loaded and dumped.
  EXPECT_EQ(CapturedStdout([&] {
              EXPECT_FALSE(signature.Sign(std::nullopt, 1));
              EXPECT_FALSE(signature.Verify(std::nullopt, *good, 1));
              EXPECT_FALSE(signature.Verify(Bytes("x"), std::nullopt, 1));
              EXPECT_FALSE(signature.Sign(std::nullopt, 1, refusal));
              EXPECT_EQ(refusal, Refusal::kNoInput);
              EXPECT_FALSE(signature.Verify(Bytes("x"), std::nullopt, 1, refusal));
              EXPECT_EQ(refusal, Refusal::kNoInput);
              EXPECT_FALSE(signature.SignDigest(Bytes("31 bytes, one short of a digest"), 1, refusal));
              EXPECT_EQ(refusal, Refusal::kWrongDigestSize);
            }),
            "");
  // A signature that does not verify is the key's own verdict, not a refusal.
  const std::string out = CapturedStdout([&] {
    EXPECT_FALSE(signature.Verify(Bytes("y"), *good, 1, refusal));
    // refusal still held kWrongDigestSize from the call above, so this also shows that a completed
    // call resets it.
    EXPECT_EQ(refusal, Refusal::kNone);
  });
  // Here the key was loaded, so its public part is dumped even though the answer is false.
  EXPECT_TRUE(out.starts_with("Modulus:\n"));
}

TEST_F(SignatureTest, OnlyTheDumpReachesStandardOutput) {
  const std::string out = CapturedStdout([&] { signature.Sign(Bytes("x"), 1); });
  const auto lines = Lines(out);
  ASSERT_EQ(lines.size(), 19u);
  EXPECT_EQ(lines.front(), "Modulus:");
  EXPECT_EQ(lines[17], "Exponent:");
}

// The key's components end on the last byte of the decrypted record. D, which neither the import's
// checks nor OpenSSL's CRT signing read, keeps only its 249 low-order bytes, so that the components end
// at byte 1184, a whole number of AES blocks; the row ComponentEndsOneBytePastTheRecord below is the
// same record with D one byte longer.
TEST_F(SignatureTest, ComponentsMayEndOnTheLastByteOfTheRecord) {
  // The components fill the record exactly: 36 header bytes + 256 + 3 + 249 + 5 × 128 = 1184.
  InstallMaterial(MaterialFromPlainRecords(
      PlainRecord(TestKey1(), {256, 3, 249, 128, 128, 128, 128, 128}, /*record_size=*/1184), std::nullopt));
  const auto message = Bytes("up to the last byte");
  const auto signed_bytes = QuietSign(message, 1);
  ASSERT_TRUE(signed_bytes);
  EXPECT_EQ(*signed_bytes, OpenSslSign(TestKey1(), message));
}

// A damaged record: what it is, and what Sign and Verify must raise.
enum class Raises { kArgument, kCryptographic };
// The material is held as a function, so a row's keys are decoded and encrypted only when its case
// runs.
struct DamagedRecord {
  const char* name;
  std::function<KeyMaterial()> material;
  Raises raises;
  const char* names;  // ParamName() of an ArgumentException
  bool dump_written;  // the public part was written before the error
};

std::optional<SecretBytes> Plain1() { return PlainRecord(TestKey1()); }

class DamagedRecordTest : public ::testing::TestWithParam<DamagedRecord> {
 protected:
  void TearDown() override { SetKeyMaterial(nullptr); }
};

// Each damaged record must raise the same kind of error from Sign and Verify, show the dump or not
// as its row says, and leave the next call with good material unaffected.
TEST_P(DamagedRecordTest, PassesThroughAndLeavesNothingBehind) {
  const DamagedRecord& c = GetParam();
  Signature signature;
  const auto message = Bytes("payload");
  // OpenSSL makes this signature, since the damaged material cannot. It also serves as the
  // expected result after recovery.
  const auto good = OpenSslSign(TestKey1(), message);
  InstallMaterial(c.material());
  for (const bool verify : {false, true}) {
    auto call = [&] {
      if (verify) {
        signature.Verify(message, good, 1);
      } else {
        signature.Sign(message, 1);
      }
    };
    std::string out;
    if (c.raises == Raises::kArgument) {
      try {
        out = CapturedStdout(call);
        ADD_FAILURE() << "no error";
      } catch (const ArgumentException& e) {
        EXPECT_EQ(e.ParamName(), c.names);
        EXPECT_NE(std::string(e.what()).find(c.names), std::string::npos);
      }
    } else {
      // Any other exception type fails here, so an ArgumentException cannot pass for a
      // cryptographic error.
      EXPECT_THROW(out = CapturedStdout(call), CryptographicException);
    }
  }
  // Whether the dump comes before the error, with the diagnostic lines on.
  {
    // Diagnostics stay on only within this block, so the recovery check after it runs without
    // them.
    const DebugPrint debug;
    ::testing::internal::CaptureStdout();
    // The exception has to be caught before the capture ends. Had it left CapturedStdout, the text
    // would never have been returned, and the dump could not be checked.
    try {
      signature.Sign(message, 1);
    } catch (const std::exception&) {
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("Modulus:") != std::string::npos, c.dump_written) << out;
    EXPECT_EQ(out.find("sign error!"), std::string::npos)
        << "an error that passes through writes no status line";
  }
  // The next call starts from nothing.
  InstallMaterial(MaterialFromPlainRecords(Plain1(), std::nullopt));
  std::optional<std::vector<std::uint8_t>> signed_bytes;
  CapturedStdout([&] { signed_bytes = signature.Sign(message, 1); });
  // Comparing the optional with the vector also fails when the result is absent.
  EXPECT_EQ(signed_bytes, good);
}

KeyMaterial WithRawRecord(std::optional<std::vector<std::uint8_t>> raw) {
  KeyMaterial material = MaterialFromPlainRecords(Plain1(), std::nullopt);
  // Replaces the ciphertext itself, bypassing the encryption, so absent and empty records can
  // reach the decryption step.
  material.key1_record = std::move(raw);
  return material;
}

KeyMaterial WithSizes(std::vector<std::int32_t> sizes) {
  // The sizes go into the header and also decide how many bytes each component takes, so a row can
  // make the two disagree with the real key or the record's end.
  return MaterialFromPlainRecords(PlainRecord(TestKey1(), std::move(sizes)), std::nullopt);
}

// The rows follow the order in which a load can fail: ciphertext, header, component sizes, import.
// In ShorterThanHeader the 32 bytes hold the leading word and seven sizes; the eighth, for
// InverseQ, would occupy bytes 32 to 35, so that is the field named.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedRecordTest,
    ::testing::Values(DamagedRecord{"AbsentRecord", [] { return WithRawRecord(std::nullopt); },
                                    Raises::kArgument, "cipherText", false},
                      DamagedRecord{"EmptyRecord", [] { return WithRawRecord(std::vector<std::uint8_t>()); },
                                    Raises::kArgument, "cipherText", false},
                      DamagedRecord{"PartialBlock",
                                    [] {
                                      KeyMaterial m = MaterialFromPlainRecords(Plain1(), std::nullopt);
                                      // One byte less leaves a ciphertext that is no longer a
                                      // whole number of 16-byte AES blocks.
                                      m.key1_record->pop_back();
                                      return m;
                                    },
                                    Raises::kCryptographic, "", false},
                      DamagedRecord{"ShorterThanHeader",
                                    [] { return MaterialFromPlainRecords(SecretBytes(32, 0), std::nullopt); },
                                    Raises::kArgument, "size_InverseQ", false},
                      DamagedRecord{"NegativeSize",
                                    [] {
                                      // The third size belongs to D. Read as unsigned, -1 would be
                                      // a huge length instead of a negative one.
                                      return WithSizes({256, 3, -1, 128, 128, 128, 128, 128});
                                    },
                                    Raises::kArgument, "D", false},
                      DamagedRecord{"ModulusLargerThanItsBuffer",
                                    [] {
                                      // The record could well hold 257 bytes; the limit broken is
                                      // the 256-byte modulus buffer.
                                      return WithSizes({257, 3, 256, 128, 128, 128, 128, 128});
                                    },
                                    Raises::kArgument, "Modulus", false},
                      DamagedRecord{"SizeRunsPastTheRecord",
                                    [] {
                                      // InverseQ starts at 36 + 256 + 3 + 256 + 4 × 128 = 1063.
                                      // Adding 0x7FFFFFFF to that exceeds a signed 32-bit integer,
                                      // so a bounds check done in that type would overflow.
                                      return WithSizes({256, 3, 256, 128, 128, 128, 128, 0x7FFFFFFF});
                                    },
                                    Raises::kArgument, "InverseQ", false},
                      DamagedRecord{"ComponentEndsOneBytePastTheRecord",
                                    [] {
                                      // With 250 bytes of D the end moves to 1185, one past the
                                      // record, and InverseQ, being last, is the component that
                                      // does not fit.
                                      return MaterialFromPlainRecords(
                                          PlainRecord(TestKey1(), {256, 3, 250, 128, 128, 128, 128, 128},
                                                      /*record_size=*/1184),
                                          std::nullopt);
                                    },
                                    Raises::kArgument, "InverseQ", false},
                      DamagedRecord{"ComponentsTheImportRefuses",
                                    [] {
                                      SecretBytes record = *Plain1();
                                      // The header is untouched, so the components are read and
                                      // dumped normally. The odd modulus becomes even, no longer
                                      // equals P·Q, and the import refuses it, hence dump_written
                                      // is true.
                                      record[36 + 255] ^= 0x01;  // last byte of the modulus
                                      return MaterialFromPlainRecords(record, std::nullopt);
                                    },
                                    Raises::kCryptographic, "", true}),
    [](const ::testing::TestParamInfo<DamagedRecord>& case_info) {
      return std::string(case_info.param.name);
    });

// The record of tests/data/test_only_crafted_composite_primes_d1.txt: P and Q are each a product of
// two primes, D is 1, and everything the import checks is consistent. OpenSSL's CRT result is wrong
// for such a key, and its fallback to D makes a "signature" that does not verify.
SecretBytes CraftedCompositePrimesRecord() {
  std::vector<std::vector<std::uint8_t>> components;
  const std::vector<std::uint8_t> file = TestData("test_only_crafted_composite_primes_d1.txt");
  std::istringstream text(std::string(file.begin(), file.end()));
  for (std::string line; std::getline(text, line);) {
    // Blank lines and lines starting with # hold no component.
    if (line.empty() || line[0] == '#') continue;
    // Keeps what follows the first space. Without a space, find gives npos, npos + 1 wraps to 0,
    // and the whole line is taken as hex.
    const std::string hex = line.substr(line.find(' ') + 1);
    std::vector<std::uint8_t> bytes(hex.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<std::uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    components.push_back(std::move(bytes));
  }
  // An EXPECT is needed because the ASSERT macros return nothing, which does not compile in a
  // function that returns a value.
  EXPECT_EQ(components.size(), 8u);
  SecretBytes record(1200, 0);
  // Components start after nine four-byte words: one leading word and eight sizes.
  std::size_t offset = 36;
  for (std::size_t i = 0; i < components.size(); ++i) {
    const auto size = static_cast<std::uint32_t>(components[i].size());
    // Little-endian, lowest byte first: a size of 256 is stored as 00 01 00 00.
    for (std::size_t b = 0; b < 4; ++b) record[4 + 4 * i + b] = static_cast<std::uint8_t>(size >> (8 * b));
    std::copy(components[i].begin(), components[i].end(),
              record.begin() + static_cast<std::ptrdiff_t>(offset));
    offset += size;
  }
  // After the loop offset is the end of the last component, and it goes into the leading word.
  for (std::size_t b = 0; b < 4; ++b) record[b] = static_cast<std::uint8_t>(offset >> (8 * b));
  return record;
}

TEST_F(SignatureTest, SignRefusesASignatureThatDoesNotVerify) {
  // Key 2 is a sound key in the same material, so the failure can be shown to concern key 1 alone.
  InstallMaterial(MaterialFromPlainRecords(CraftedCompositePrimesRecord(), PlainRecord(TestKey2())));
  const auto message = Bytes("fault check");
  std::vector<std::uint8_t> digest(32);
  unsigned int length = 0;
  ASSERT_EQ(EVP_Digest(message.data(), message.size(), digest.data(), &length, EVP_sha256(), nullptr), 1);
  const std::vector<std::span<const std::uint8_t>> messages = {message, message};
  std::optional<std::vector<std::uint8_t>> single, from_digest, other_key;
  std::optional<std::vector<std::vector<std::uint8_t>>> batch, digest_batch;
  std::uint8_t out[256];
  orvane_status status = ORVANE_OK;
  Refusal refusal = Refusal::kNone;
  // The same failing key goes through single, digest, batch and C entry points, since each must
  // withhold the result by itself.
  CapturedStdout([&] {
    single = signature.Sign(message, 1);
    from_digest = signature.SignDigest(digest, 1);
    batch = signature.SignBatch(messages, 1);
    digest_batch = signature.SignDigestBatch(std::vector<std::span<const std::uint8_t>>{digest}, 1);
    other_key = signature.Sign(message, 2);
    status = orvane_sign(message.data(), message.size(), 1, out, sizeof out);
    EXPECT_FALSE(signature.SignBatch(messages, 1, refusal));
  });
  EXPECT_EQ(refusal, Refusal::kSigningFailed);
  EXPECT_EQ(single, std::nullopt);
  EXPECT_EQ(from_digest, std::nullopt);
  EXPECT_EQ(batch, std::nullopt);
  EXPECT_EQ(digest_batch, std::nullopt);
  EXPECT_TRUE(other_key) << "the other key still signs";
  EXPECT_EQ(status, ORVANE_CRYPTO_ERROR);
  // The C interface returns only a status code, so the text that names the key is fetched
  // separately.
  EXPECT_NE(std::string(orvane_last_error()).find("key 1"), std::string::npos) << orvane_last_error();

  const DebugPrint debug;
  const auto lines = Lines(CapturedStdout([&] { signature.SignBatch(messages, 1); }));
  ASSERT_GE(lines.size(), 5u);
  // Only the last five lines matter, as the dump comes before them. The size assertion above keeps
  // end() - 5 within the vector.
  const std::vector<std::string> tail(lines.end() - 5, lines.end());
  EXPECT_EQ(tail[0], "Orvane::Signature::SignBatch message 0: sign error!");
  EXPECT_EQ(tail[1], "例外が発生");
  EXPECT_NE(tail[3].find("does not verify"), std::string::npos) << tail[3];
  EXPECT_EQ(tail[4], "sign error!");
}

// Keeps the keys and quiet helpers of SignatureTest under a suite name of its own.
class DiagnosticLines : public SignatureTest {};

TEST_F(DiagnosticLines, StatusLinesForEachOutcome) {
  const DebugPrint debug;
  const auto message = Bytes("diagnostics");
  const auto good = OpenSslSign(TestKey1(), message);
  auto status = [](const std::string& out) {
    const auto lines = Lines(out);
    // The dump comes first when a key was loaded, so the outcome is the last line. Empty output
    // gives an empty string instead of reading past the vector.
    return lines.empty() ? std::string() : lines.back();
  };
  EXPECT_EQ(CapturedStdout([&] { signature.Sign(std::nullopt, 1); }),
            "Orvane::Signature::Sign No input data.\n");
  // Verify stays silent on an absent input even with diagnostics on, whereas Sign writes a line.
  EXPECT_EQ(CapturedStdout([&] { signature.Verify(std::nullopt, good, 1); }), "");
  EXPECT_EQ(CapturedStdout([&] { signature.Verify(message, std::nullopt, 1); }), "");
  EXPECT_EQ(CapturedStdout([&] { signature.Sign(message, 0); }),
            "Orvane::Signature::Sign rsa param set failed.\nsign error!\n");
  EXPECT_EQ(CapturedStdout([&] { signature.Verify(message, good, 3); }),
            "Orvane::Signature::Verify rsa param set failed.\nverify error!\n");
  EXPECT_EQ(status(CapturedStdout([&] { signature.Sign(message, 1); })), "sign success");
  EXPECT_EQ(status(CapturedStdout([&] { signature.Verify(message, good, 1); })), "verify success");
  EXPECT_EQ(status(CapturedStdout([&] { signature.Verify(message, good, 2); })), "verify error!");
  // An empty signature is present, not absent, so it is checked and reported as a failed
  // verification.
  EXPECT_EQ(status(CapturedStdout([&] { signature.Verify(message, std::span<const std::uint8_t>(), 1); })),
            "verify error!");
}

}  // namespace
}  // namespace Orvane::testing
