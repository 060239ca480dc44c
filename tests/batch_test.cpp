// SPDX-License-Identifier: Apache-2.0
// Batches, prehashed digests and the streaming SHA-256 through the public API.

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include <openssl/evp.h>

#include "test_support.hpp"

namespace Orvane::testing {
namespace {

using Spans = std::vector<std::span<const std::uint8_t>>;
using Signatures = std::vector<std::vector<std::uint8_t>>;

// Compares the batch, digest and streaming calls of the public API with what OpenSSL computes from
// the same input. The fixture installs wrapped key material before a test and removes it
// afterwards, so a test may put damaged material, or none, in its place. Captured stdout is
// evidence beside the return values: a key load writes a dump of the modulus, so the number of
// dumps is the number of loads, and an empty capture means that no key was loaded. The hash tests
// at the end need no key and use no fixture.
constexpr std::size_t kDumpLines = 19;  // "Modulus:", 16 lines, "Exponent:", 1 line

// The reference digest, from OpenSSL's one-shot call and not from the Sha256 under test.
// EVP_Digest writes through a bare pointer, so the vector has its 32 bytes before the call. A
// failure throws, since the zero-filled vector would otherwise pass for a digest.
std::vector<std::uint8_t> OpenSslSha256(std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> digest(32);
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 failed");
  return digest;
}

// Counts the heading line that occurs once in a dump. The comparison is of the whole line, so
// diagnostic text around the dumps does not add to the count.
std::size_t DumpsIn(const std::string& out) {
  std::size_t dumps = 0;
  for (const std::string& line : Lines(out)) dumps += line == "Modulus:" ? 1 : 0;
  return dumps;
}

// GoogleTest makes a new fixture object for each test, so `signature` starts afresh. The key
// material is set through free functions and would outlive the object, which is why TearDown takes
// it out; it runs even when an ASSERT has ended the test body early.
class BatchTest : public ::testing::Test {
 protected:
  void SetUp() override { InstallMaterial(WrapKeyMaterial(TestKey1(), TestKey2())); }
  void TearDown() override { SetKeyMaterial(nullptr); }

  // Any number but 1 gives the second key, so this is meant for 1 and 2 alone. The order is that
  // of the arguments to WrapKeyMaterial in SetUp.
  std::vector<std::uint8_t> Key(int key_no) { return key_no == 1 ? TestKey1() : TestKey2(); }

  Signature signature;
};

TEST_F(BatchTest, SignaturesAreThoseOfSingleCallsAndOpenSsl) {
  const std::vector<std::uint8_t> kibibyte(1024, 0xC3);
  // The empty message is a span without a pointer. "abc" comes twice: a repeated message still
  // gets a signature of its own, in its own place.
  const Spans messages = {std::span<const std::uint8_t>(), Bytes("abc"), kibibyte, Bytes("abc")};
  for (const int key_no : {1, 2}) {
    std::optional<Signatures> batch;
    const std::string out = CapturedStdout([&] { batch = signature.SignBatch(messages, key_no); });
    ASSERT_TRUE(batch) << "key " << key_no;
    ASSERT_EQ(batch->size(), messages.size());
    // Stricter than counting dumps: 1 + 16 + 1 + 1 = 19 lines in all, so a second load (38 lines)
    // or a single stray line fails here.
    EXPECT_EQ(Lines(out).size(), kDumpLines) << "one load, one dump for the whole batch";

    std::vector<SignedMessage> items;
    for (std::size_t i = 0; i < messages.size(); ++i) {
      EXPECT_EQ((*batch)[i], OpenSslSign(Key(key_no), messages[i])) << "message " << i;
      std::optional<std::vector<std::uint8_t>> single;
      CapturedStdout([&] { single = signature.Sign(messages[i], key_no); });
      EXPECT_EQ(single, (*batch)[i]) << "message " << i;
      // The item refers to the bytes of the message and of `batch` without owning them, so both
      // must stay unchanged until the VerifyBatch calls below are done.
      items.push_back({messages[i], (*batch)[i]});
    }
    std::vector<bool> verdicts;
    EXPECT_EQ(DumpsIn(CapturedStdout([&] { verdicts = signature.VerifyBatch(items, key_no); })), 1u);
    EXPECT_EQ(verdicts, std::vector<bool>(messages.size(), true));
    // 3 - key_no swaps the keys: 1 becomes 2 and 2 becomes 1.
    CapturedStdout([&] { verdicts = signature.VerifyBatch(items, 3 - key_no); });
    EXPECT_EQ(verdicts, std::vector<bool>(messages.size(), false)) << "checked with the other key";
  }
}

// Each chunk loads the key once, and signs its own messages: every message differs, and the
// signatures on both sides of the chunk boundary and at the end are OpenSSL's of their message, from
// the messages and from their digests.
TEST_F(BatchTest, EachChunkLoadsTheKeyOnce) {
  // The first count fills one load exactly; the second leaves two messages for another load, so
  // the second chunk has both a first and a last message.
  for (const std::size_t count : {Signature::kMaxBatchPerLoad, Signature::kMaxBatchPerLoad + 2}) {
    // Enough for the two counts used here; a count above twice the maximum would need more than 2.
    const std::size_t loads = count > Signature::kMaxBatchPerLoad ? 2 : 1;
    std::vector<std::vector<std::uint8_t>> messages;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string text = "chunked " + std::to_string(i);
      messages.emplace_back(text.begin(), text.end());
    }
    // Built when `messages` is complete. The spans view the bytes of its elements, so nothing may
    // be added or changed from here on.
    const Spans spans(messages.begin(), messages.end());
    std::vector<std::vector<std::uint8_t>> digests;
    for (const auto& message : messages) digests.push_back(OpenSslSha256(message));
    const Spans digest_spans(digests.begin(), digests.end());

    std::optional<Signatures> batch;
    std::optional<Signatures> digest_batch;
    EXPECT_EQ(DumpsIn(CapturedStdout([&] { batch = signature.SignBatch(spans, 1); })), loads) << count;
    EXPECT_EQ(DumpsIn(CapturedStdout([&] { digest_batch = signature.SignDigestBatch(digest_spans, 1); })),
              loads)
        << count;
    ASSERT_TRUE(batch && digest_batch);
    ASSERT_EQ(batch->size(), count);
    // This covers all positions, while the loop below ties just a few of them to OpenSSL.
    EXPECT_EQ(*digest_batch, *batch);
    // The first message, the last of chunk one, the first of chunk two and the last of all. When
    // count equals kMaxBatchPerLoad, the third index is past the end and `i < count` skips it, and
    // the second and fourth are the same.
    for (const std::size_t i : {std::size_t{0}, Signature::kMaxBatchPerLoad - 1, Signature::kMaxBatchPerLoad,
                                count - 1}) {
      if (i < count) {
        EXPECT_EQ((*batch)[i], OpenSslSign(TestKey1(), messages[i])) << "message " << i << " of " << count;
      }
    }

    std::vector<SignedMessage> items;
    for (std::size_t i = 0; i < count; ++i) items.push_back({messages[i], (*batch)[i]});
    // 255 of the 256 bytes remain. The other items stay valid, so `expected` is true up to its
    // last element.
    items.back().signature = std::span((*batch)[count - 1]).first(255);  // the last one, in the second chunk
    std::vector<bool> verdicts;
    EXPECT_EQ(DumpsIn(CapturedStdout([&] { verdicts = signature.VerifyBatch(items, 1); })), loads) << count;
    std::vector<bool> expected(count, true);
    expected.back() = false;
    EXPECT_EQ(verdicts, expected);
  }
}

TEST_F(BatchTest, EmptyBatchLoadsNothingAndWritesNothing) {
  // While this object lives the calls write diagnostic lines too, so the empty output expected
  // below rules out those as well as dumps.
  const DebugPrint debug;
  // The order matters: once the material is removed, the loop does not put it back, so the round
  // with material has to come first.
  for (const bool installed : {true, false}) {
    if (!installed) SetKeyMaterial(nullptr);
    // Key 3 does not exist, yet an empty batch gives an empty result for it and not an absent one:
    // with nothing to sign, the key number has no effect.
    for (const int key_no : {1, 3}) {
      EXPECT_EQ(CapturedStdout([&] {
                  EXPECT_EQ(signature.SignBatch({}, key_no), Signatures());
                  EXPECT_EQ(signature.SignDigestBatch({}, key_no), Signatures());
                  EXPECT_TRUE(signature.VerifyBatch({}, key_no).empty());
                  EXPECT_TRUE(signature.VerifyDigestBatch({}, key_no).empty());
                }),
                "")
          << "key " << key_no << (installed ? "" : ", no material");
    }
  }
}

// A key that is not there is an ordinary result and not an exception: signing gives nullopt,
// verifying gives false for as many items as were passed.
TEST_F(BatchTest, NoKeyGivesAbsentOrAllFalseWithoutOutput) {
  const auto message = Bytes("data");
  // A genuine signature of key 1, so in the two rounds with key 1 below the false verdicts can
  // come only from the missing material.
  const auto good = OpenSslSign(TestKey1(), message);
  const Spans messages = {message, message};
  const std::vector<SignedMessage> items = {{message, good}, {message, good}};
  const auto digest = OpenSslSha256(message);
  const Spans digests = {digest};
  const std::vector<SignedDigest> digest_items = {{digest, good}};
  auto check = [&](const std::string& what, int key_no) {
    EXPECT_EQ(CapturedStdout([&] {
                EXPECT_EQ(signature.SignBatch(messages, key_no), std::nullopt) << what;
                // Parentheses make two false elements here; the braces in the VerifyDigestBatch
                // check make a vector of one element, to match its single item.
                EXPECT_EQ(signature.VerifyBatch(items, key_no), std::vector<bool>(2, false)) << what;
                EXPECT_EQ(signature.SignDigest(digest, key_no), std::nullopt) << what;
                EXPECT_FALSE(signature.VerifyDigest(digest, good, key_no)) << what;
                EXPECT_EQ(signature.SignDigestBatch(digests, key_no), std::nullopt) << what;
                EXPECT_EQ(signature.VerifyDigestBatch(digest_items, key_no), std::vector<bool>{false})
                    << what;
              }),
              "")
        << what;
  };
  // Runs while the material of SetUp is still installed, so the key number is the one thing wrong.
  for (const int key_no : {0, 3}) check("key " + std::to_string(key_no), key_no);
  // Starts from complete material and drops just the wrapped words. The change is made before
  // installing because the installed object is const.
  KeyMaterial no_words = WrapKeyMaterial(TestKey1(), TestKey2());
  no_words.wrapped_words.reset();
  SetKeyMaterial(std::make_shared<const KeyMaterial>(std::move(no_words)));
  check("no wrapped words", 1);
  SetKeyMaterial(nullptr);
  check("no key material", 1);
}

// Unlike a missing key, a record that cannot be used throws, and the batch calls give no per-item
// results even though the messages and signatures are good.
TEST_F(BatchTest, DamagedRecordRefusesTheWholeBatch) {
  const auto message = Bytes("payload");
  const auto good = OpenSslSign(TestKey1(), message);
  const Spans messages = {message, message};
  const std::vector<SignedMessage> items = {{message, good}, {message, good}};
  const auto digest = OpenSslSha256(message);

  SecretBytes inconsistent = PlainRecord(TestKey1());
  // The modulus takes 256 bytes from offset 36, so its last byte is at 36 + 255 = 291. One flipped
  // bit leaves the record's length and layout as they were.
  inconsistent[36 + 255] ^= 0x01;  // last byte of the modulus: P·Q is no longer the modulus
  InstallMaterial(MaterialFromPlainRecords(inconsistent, std::nullopt));
  CapturedStdout([&] {
    EXPECT_THROW(signature.SignBatch(messages, 1), CryptographicException);
    // Verification has no use for P and Q, but it refuses the inconsistent key just as signing
    // does.
    EXPECT_THROW(signature.VerifyBatch(items, 1), CryptographicException);
    EXPECT_THROW(signature.SignDigest(digest, 1), CryptographicException);
    EXPECT_THROW(signature.VerifyDigest(digest, good, 1), CryptographicException);
  });

  // Now key 1 has no record while key 2 is whole. The material itself is present, so this is an
  // exception and not the nullopt of the test above.
  InstallMaterial(MaterialFromPlainRecords(std::nullopt, PlainRecord(TestKey2())));
  // The calls are kept as functions so that each gets its own try block, where the caught
  // exception's parameter name can be read.
  for (const auto& call : std::vector<std::function<void()>>{
           [&] { signature.SignBatch(messages, 1); },
           [&] { signature.VerifyBatch(items, 1); },
           [&] { signature.SignDigest(digest, 1); },
           [&] { signature.VerifyDigest(digest, good, 1); },
       }) {
    try {
      CapturedStdout(call);
      // Reached when the call returns normally. An exception of another type is not caught below
      // and fails the test by itself.
      ADD_FAILURE() << "an absent record must be refused";
    } catch (const ArgumentException& error) {
      EXPECT_EQ(error.ParamName(), "cipherText");
    }
  }
}

// Valid and invalid items share one batch, and the first case returns at the end, so a verdict
// that leaked from one item to the next would show.
TEST_F(BatchTest, VerifyBatchJudgesEachItemAlone) {
  const auto message = Bytes("judged one by one");
  const auto other = Bytes("another message");
  const auto good = OpenSslSign(TestKey1(), message);
  const auto of_key2 = OpenSslSign(TestKey2(), message);
  std::vector<std::uint8_t> flipped = good;
  flipped[100] ^= 0x10;
  // Its first 256 bytes are a valid signature; it must fail for its length alone.
  std::vector<std::uint8_t> longer = good;
  longer.push_back(0);
  const std::vector<std::uint8_t> zeros(256, 0);
  const struct {
    const char* name;
    std::span<const std::uint8_t> data;
    std::span<const std::uint8_t> signature;
    bool valid;
  } cases[] = {
      {"valid", message, good, true},
      {"other message", other, good, false},
      {"signature of key 2", message, of_key2, false},
      {"one bit changed", message, flipped, false},
      {"255 bytes", message, std::span(good).first(255), false},
      {"257 bytes", message, longer, false},
      {"empty signature", message, {}, false},
      {"zeros", message, zeros, false},
      {"valid again", message, good, true},
  };
  std::vector<SignedMessage> items;
  std::vector<SignedDigest> digest_items;
  std::vector<std::vector<std::uint8_t>> digests;
  std::vector<bool> expected;
  for (const auto& c : cases) {
    items.push_back({c.data, c.signature});
    // The digest is taken from the item's own data, so a digest item has the same verdict as its
    // message item.
    digests.push_back(OpenSslSha256(c.data));
    expected.push_back(c.valid);
  }
  // A second loop, because the spans refer to elements of `digests`, which has to be complete
  // first.
  for (std::size_t i = 0; i < digests.size(); ++i) digest_items.push_back({digests[i], cases[i].signature});
  // Digests of the wrong length are false for their item only.
  const std::vector<std::uint8_t> digest31(digests[0].begin(), digests[0].end() - 1);
  // The first 32 bytes are the right digest, so ignoring the extra byte would wrongly give true.
  std::vector<std::uint8_t> digest33 = digests[0];
  digest33.push_back(0);
  for (const auto& wrong : {std::span<const std::uint8_t>(digest31), std::span<const std::uint8_t>(digest33),
                            std::span<const std::uint8_t>()}) {
    // A digest of the wrong length is followed at once by a valid item, to show that the failure
    // stops there.
    digest_items.push_back({wrong, good});
    digest_items.push_back({digests[0], good});
  }
  std::vector<bool> digest_expected = expected;
  // One false and true pair for each of the three wrong digests: 9 verdicts from the table and 6
  // more make 15.
  for (int i = 0; i < 3; ++i) digest_expected.insert(digest_expected.end(), {false, true});

  std::vector<bool> verdicts;
  std::vector<bool> digest_verdicts;
  const std::string out = CapturedStdout([&] {
    verdicts = signature.VerifyBatch(items, 1);
    digest_verdicts = signature.VerifyDigestBatch(digest_items, 1);
  });
  ASSERT_EQ(verdicts.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(verdicts[i], cases[i].valid) << cases[i].name;
  EXPECT_EQ(digest_verdicts, digest_expected);
  // One load for the message batch and one for the digest batch, both within the same capture.
  EXPECT_EQ(DumpsIn(out), 2u);
  // Checks the table itself: OpenSSL has to agree with the verdicts written by hand above.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(verdicts[i], OpenSslVerify(TestKey1(), cases[i].data, cases[i].signature)) << cases[i].name;
  }
}

TEST_F(BatchTest, DigestCallsMatchSignAndVerify) {
  const std::vector<std::uint8_t> mebibyte(1 << 20, 0x3C);
  const Spans messages = {std::span<const std::uint8_t>(), Bytes("abc"), mebibyte};
  for (const int key_no : {1, 2}) {
    Spans digests;
    std::vector<std::vector<std::uint8_t>> digest_bytes;
    for (const auto message : messages) digest_bytes.push_back(OpenSslSha256(message));
    // The spans are taken after `digest_bytes` is filled, so its growth cannot disturb them.
    for (const auto& digest : digest_bytes) digests.push_back(digest);
    std::optional<Signatures> digest_batch;
    CapturedStdout([&] { digest_batch = signature.SignDigestBatch(digests, key_no); });
    ASSERT_TRUE(digest_batch);
    for (std::size_t i = 0; i < messages.size(); ++i) {
      std::optional<std::vector<std::uint8_t>> signed_message;
      std::optional<std::vector<std::uint8_t>> signed_digest;
      // Both flags start as the opposite of what is expected, so a value that was never assigned
      // fails.
      bool verified = false;
      bool other_key = true;
      CapturedStdout([&] {
        signed_message = signature.Sign(messages[i], key_no);
        signed_digest = signature.SignDigest(digests[i], key_no);
        verified = signature.VerifyDigest(digests[i], *signed_message, key_no);
        other_key = signature.VerifyDigest(digests[i], *signed_message, 3 - key_no);
      });
      ASSERT_TRUE(signed_message);
      EXPECT_EQ(signed_digest, signed_message) << "message " << i;
      EXPECT_EQ((*digest_batch)[i], *signed_message) << "message " << i;
      EXPECT_EQ(*signed_digest, OpenSslSign(Key(key_no), messages[i]));
      EXPECT_TRUE(verified);
      EXPECT_FALSE(other_key);
    }
  }
}

// The length is checked before the key: no dump is written although key 1 is valid and installed.
TEST_F(BatchTest, DigestOfTheWrongLengthLoadsNoKey) {
  const auto digest = OpenSslSha256(Bytes("x"));
  const auto good = OpenSslSign(TestKey1(), Bytes("x"));
  for (const std::size_t length : {0U, 31U, 33U}) {
    std::vector<std::uint8_t> wrong(digest);
    // From the 32-byte digest, 0 leaves nothing, 31 drops the last byte and 33 appends a zero.
    wrong.resize(length, 0);
    const Spans with_one_wrong = {digest, wrong};
    EXPECT_EQ(CapturedStdout([&] {
                EXPECT_EQ(signature.SignDigest(wrong, 1), std::nullopt) << length;
                EXPECT_FALSE(signature.VerifyDigest(wrong, good, 1)) << length;
                // One wrong digest makes the whole signing batch absent, whereas VerifyDigestBatch
                // gives false for that item alone.
                EXPECT_EQ(signature.SignDigestBatch(with_one_wrong, 1), std::nullopt) << length;
              }),
              "")
        << length;
  }
}

// A batch writes what one Sign or Verify writes, with one line per message before the status line.
TEST_F(BatchTest, DiagnosticLinesAreThoseOfOneCallPlusOnePerMessage) {
  const DebugPrint debug;
  const auto message = Bytes("diagnostics");
  const auto good = OpenSslSign(TestKey1(), message);
  const auto digest = OpenSslSha256(message);
  const Spans messages = {message, message};
  const std::vector<SignedMessage> items = {{message, good}, {message, std::span(good).first(10)}};
  const std::vector<SignedDigest> digest_items = {{digest, good}, {digest, good}};
  // Drops the last line: "a\nb\n" loses its final newline and is cut after the one that remains,
  // giving "a\n". A single line gives an empty string, as npos + 1 is 0. The text must not be
  // empty, because of pop_back.
  auto without_last = [](std::string out) {
    out.pop_back();
    return out.substr(0, out.rfind('\n') + 1);
  };
  const std::string sign = CapturedStdout([&] { signature.Sign(message, 1); });
  const std::string verify = CapturedStdout([&] { signature.Verify(message, good, 1); });
  // "sign success" and its newline are 13 characters.
  ASSERT_EQ(sign.substr(sign.size() - 13), "sign success\n");
  const std::string load = without_last(sign);
  // Signing and verifying write the same lines while loading the key, so `load` can stand at the
  // head of all the expected batch outputs below.
  ASSERT_EQ(without_last(verify), load);

  const std::string b = "Orvane::Signature::SignBatch message ";
  EXPECT_EQ(CapturedStdout([&] { signature.SignBatch(messages, 1); }),
            load + b + "0: sign success\n" + b + "1: sign success\nsign success\n");
  const std::string d = "Orvane::Signature::SignDigestBatch message ";
  EXPECT_EQ(CapturedStdout([&] { signature.SignDigestBatch(Spans{digest}, 1); }),
            load + d + "0: sign success\nsign success\n");
  const std::string v = "Orvane::Signature::VerifyBatch message ";
  // The second signature has 10 bytes, so its line reports an error, and the closing status line
  // does too: it speaks for the whole batch.
  EXPECT_EQ(CapturedStdout([&] { signature.VerifyBatch(items, 1); }),
            load + v + "0: verify success\n" + v + "1: verify error!\nverify error!\n");
  const std::string vd = "Orvane::Signature::VerifyDigestBatch message ";
  EXPECT_EQ(CapturedStdout([&] { signature.VerifyDigestBatch(digest_items, 1); }),
            load + vd + "0: verify success\n" + vd + "1: verify success\nverify success\n");
  // The single digest calls write the same text as Sign and Verify, byte for byte.
  EXPECT_EQ(CapturedStdout([&] { signature.SignDigest(digest, 1); }), sign);
  EXPECT_EQ(CapturedStdout([&] { signature.VerifyDigest(digest, good, 1); }), verify);

  // A key that cannot be loaded: the lines of one call, none per message.
  EXPECT_EQ(CapturedStdout([&] { signature.SignBatch(messages, 3); }),
            "Orvane::Signature::SignBatch rsa param set failed.\nsign error!\n");
  EXPECT_EQ(CapturedStdout([&] { signature.VerifyBatch(items, 0); }),
            "Orvane::Signature::VerifyBatch rsa param set failed.\nverify error!\n");
  EXPECT_EQ(CapturedStdout([&] { signature.SignDigest(std::span(digest).first(31), 1); }),
            "Orvane::Signature::SignDigest The digest has 31 bytes, not 32.\n");
  // Messages are numbered from 0, so the empty digest is message 1. The good digest before it does
  // not cause a key load.
  EXPECT_EQ(CapturedStdout([&] {
              signature.SignDigestBatch(Spans{digest, std::span(digest).first(0)}, 1);
            }),
            "Orvane::Signature::SignDigestBatch The digest of message 1 has 0 bytes, not 32.\n");
}

TEST(Sha256Test, PiecesGiveOpenSslsDigestOfTheWhole) {
  std::vector<std::uint8_t> data(200'000);
  // i * 131 alone repeats every 256 bytes, which is four hash blocks. Adding i >> 9 shifts the
  // pattern every 512 bytes: index 0 gives 0, index 512 gives 1. Blocks that were swapped or left
  // out would therefore change the digest.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));
  const std::span<const std::uint8_t> all(data);
  const struct {
    const char* name;
    std::size_t length;
    std::vector<std::size_t> cuts;  // where one piece ends and the next begins
  } cases[] = {
      {"nothing", 0, {}},
      {"empty pieces only", 0, {0, 0}},
      {"one byte", 1, {}},
      {"one block and one byte", 65, {64}},
      {"bytes one at a time around a block", 130, {1, 2, 3, 63, 64, 65, 127, 128, 129}},
      {"empty pieces between", 1000, {0, 0, 500, 500, 1000}},
      {"large pieces", data.size(), {1, 65'536, 65'537, 199'999}},
  };
  for (const auto& c : cases) {
    Sha256 hash;
    std::size_t from = 0;
    // Cuts ascend and stay within the length, or `cut - from` would wrap around. {0, 0, 500, 500,
    // 1000} gives pieces of 0, 0, 500, 0 and 500 bytes; a repeated cut is an empty piece.
    for (const std::size_t cut : c.cuts) {
      hash.Update(all.subspan(from, cut - from));
      from = cut;
    }
    // The rest after the last cut. Without cuts it is the whole input, and it may be empty.
    hash.Update(all.subspan(from, c.length - from));
    const auto digest = hash.Final();
    EXPECT_EQ(std::vector<std::uint8_t>(digest.begin(), digest.end()), OpenSslSha256(all.first(c.length)))
        << c.name;
  }
}

// A hash whose state is gone, by Final or by a move, throws logic_error and does not give a digest
// of something else.
TEST(Sha256Test, EndedAndMovedFromHashesRefuseFurtherUse) {
  Sha256 hash;
  hash.Update(Bytes("ab"));
  Sha256 moved = std::move(hash);
  EXPECT_THROW(hash.Update(Bytes("c")), std::logic_error);  // NOLINT(bugprone-use-after-move): on purpose
  EXPECT_THROW(hash.Final(), std::logic_error);
  // The state went along with the move: "ab" from before it and "c" from after it hash as "abc".
  moved.Update(Bytes("c"));
  const auto digest = moved.Final();
  EXPECT_EQ(std::vector<std::uint8_t>(digest.begin(), digest.end()), OpenSslSha256(Bytes("abc")));
  EXPECT_THROW(moved.Final(), std::logic_error);
  EXPECT_THROW(moved.Update(Bytes("d")), std::logic_error);

  Sha256 assigned;
  // Assignment gives the target a fresh, usable state, although the temporary it came from is
  // gone.
  assigned = Sha256();
  assigned.Update(Bytes("abc"));
  EXPECT_EQ(assigned.Final(), digest);
}

}  // namespace
}  // namespace Orvane::testing
