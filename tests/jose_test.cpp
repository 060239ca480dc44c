// SPDX-License-Identifier: Apache-2.0
// JSON Web Keys and compact JWS (RS256): the encodings byte for byte, signatures against OpenSSL, and
// every malformed or hostile token refused without an exception.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <orvane/orvane.h>

#include "jose/base64url.hpp"
#include "test_support.hpp"

namespace Orvane::testing {
namespace {

// Copies by length, so NUL bytes in a payload survive into the string.
std::string Text(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }
std::string B64(std::string_view text) { return Base64Url::Encode(Bytes(text)); }

// A key component read by OpenSSL from the private key file, most significant byte first.
std::vector<std::uint8_t> OpenSslComponent(std::span<const std::uint8_t> private_key, const char* name) {
  // The components come from OpenSSL's own decoding of the key, so a mistake in the library's key
  // parsing can't hide in the expectation.
  const EvpPkeyPtr key = DecodeKey(private_key);
  // A null pointer makes OpenSSL allocate the number, which then has to be freed here.
  BIGNUM* raw = nullptr;
  EXPECT_EQ(EVP_PKEY_get_bn_param(key.get(), name, &raw), 1);
  // BN_num_bytes gives the shortest length, so the result has no leading zero bytes, as a JWK
  // needs.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(BN_num_bytes(raw)));
  BN_bn2bin(raw, bytes.data());
  BN_free(raw);
  return bytes;
}

// Each row is checked in both directions. In the "-_8" row, the bits 111110 111111 1111 are filled
// up with two zeros to give 62, 63 and 60, the two characters that differ from the standard
// alphabet and "8". The 48 bytes of the last row run through all 64 values in order.
TEST(Base64UrlTest, EncodesRfc4648VectorsAndTheUrlAlphabet) {
  const struct {
    std::vector<std::uint8_t> bytes;
    std::string text;
  } cases[] = {
      {{}, ""},
      {{'f'}, "Zg"},
      {{'f', 'o'}, "Zm8"},
      {{'f', 'o', 'o'}, "Zm9v"},
      {{'f', 'o', 'o', 'b'}, "Zm9vYg"},
      {{'f', 'o', 'o', 'b', 'a'}, "Zm9vYmE"},
      {{'f', 'o', 'o', 'b', 'a', 'r'}, "Zm9vYmFy"},
      {{0xFB, 0xFF}, "-_8"},  // "+/8=" in the standard alphabet
      {{0x00, 0x10, 0x83, 0x10, 0x51, 0x87, 0x20, 0x92, 0x8B, 0x30, 0xD3, 0x8F, 0x41, 0x14, 0x93, 0x51,
        0x55, 0x97, 0x61, 0x96, 0x9B, 0x71, 0xD7, 0x9F, 0x82, 0x18, 0xA3, 0x92, 0x59, 0xA7, 0xA2, 0x9A,
        0xAB, 0xB2, 0xDB, 0xAF, 0xC3, 0x1C, 0xB3, 0xD3, 0x5D, 0xB7, 0xE3, 0x9E, 0xBB, 0xF3, 0xDF, 0xBF},
       "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Base64Url::Encode(c.bytes), c.text);
    EXPECT_EQ(Base64Url::Decode(c.text), c.bytes);
  }
}

TEST(Base64UrlTest, RefusesAnythingButTheCanonicalUnpaddedForm) {
  // Lengths of 4n + 1, such as "Z" and "Zm9vY", can't encode whole bytes. "Zh" and "Zm9" are
  // refused because their unused low bits aren't zero; the canonical forms are "Zg" and "Zm8".
  // Accepting them would let several texts stand for the same bytes. The NUL case needs an
  // explicit length, or the view would end at "Zm".
  for (const std::string_view text : std::initializer_list<std::string_view>{
           "Zg==", "Zm8=", "Z", "Zm9vY", "A", "Zm9vA", "Zh", "Zm9", "Zm+v", "Zm/v", "Zm9 v", "Zm9v\n",
           std::string_view("Zm\0v", 4), "Zm9v.", "\xC3\xA9"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Base64Url::Decode(text), std::nullopt);
  }
}

TEST(JwkThumbprintTest, MatchesTheRfc7638Example) {
  const auto n = Base64Url::Decode(
      "0vx7agoebGcQSuuPiLJXZptN9nndrQmbXEps2aiAFbWhM78LhWx4cbbfAAtVT86zwu1RK7aPFFxuhDR1L6tSoc_"
      "BJECPebWKRXjBZCiFV4n3oknj"
      "hMstn64tZ_2W-5JsGY4Hc5n9yBXArwl93lqt7_RN5w6Cf0h4QyQ5v-65YGjQR0_"
      "FDW2QvzqY368QQMicAtaSqzs8KJZgnYb9c7d0zgdAZHzu6qMQ"
      "vRL5hajrn1n91CbOpbISD08qNLyrdkt-bFTWhAI4vMQFh6WeZu0fM4lFd2NcRwr3XPksINHaQ-G_xBniIqbw0Ls1jF44-csFCur-"
      "kEgU8awapJz"
      "KnqDKgw");
  ASSERT_TRUE(n);
  const std::vector<std::uint8_t> e = {0x01, 0x00, 0x01};
  EXPECT_EQ(JwkThumbprint(*n, e), "NzbLsXh8uDCcd-6MNwXF4W_7noWXFZAfHkxZsRGC9Xs");
  // Leading zero bytes are not part of the integers.
  std::vector<std::uint8_t> padded_n(2, 0);
  // Two zero bytes before the modulus and one before the exponent must not change the digest, so
  // callers may pass fixed-size buffers.
  padded_n.insert(padded_n.end(), n->begin(), n->end());
  EXPECT_EQ(JwkThumbprint(padded_n, std::vector<std::uint8_t>{0, 1, 0, 1}),
            "NzbLsXh8uDCcd-6MNwXF4W_7noWXFZAfHkxZsRGC9Xs");
}

// Compares whole texts, not parsed JSON, so member order and spacing are part of what is checked.
TEST(JwkTest, IsEachKeysPublicPartAndWritesNothing) {
  const std::vector<std::uint8_t> keys[] = {TestKey1(), TestKey2()};
  const KeyMaterial material = WrapKeyMaterial(keys[0], keys[1]);
  std::string jwks;
  std::string jwk[2];
  EXPECT_EQ(CapturedStdout([&] {
              jwk[0] = ExportPublicKeyJwk(material, 1);
              jwk[1] = ExportPublicKeyJwk(material, 2);
              jwks = ExportJwkSet(material);
            }),
            "");
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i + 1);
    const auto n = OpenSslComponent(keys[i], OSSL_PKEY_PARAM_RSA_N);
    const auto e = OpenSslComponent(keys[i], OSSL_PKEY_PARAM_RSA_E);
    EXPECT_EQ(jwk[i], R"({"kty":"RSA","n":")" + Base64Url::Encode(n) + R"(","e":")" + Base64Url::Encode(e) +
                          R"(","alg":"RS256","use":"sig","kid":")" + JwkThumbprint(n, e) + R"("})");
    // 65537 is the bytes 01 00 01, which encode to "AQAB".
    EXPECT_EQ(Base64Url::Encode(e), "AQAB");
  }
  // A token picks its key by kid, so the two keys must not share one.
  EXPECT_NE(nlohmann::json::parse(jwk[0])["kid"], nlohmann::json::parse(jwk[1])["kid"]);
  // The set holds the single exports unchanged, key 1 first.
  EXPECT_EQ(jwks, R"({"keys":[)" + jwk[0] + "," + jwk[1] + "]}");
  EXPECT_THROW(ExportPublicKeyJwk(material, 3), ArgumentException);
}

// A small exponent is written without the leading zeros of its key-shape buffer ({0, 0, 3}): "Aw", as
// RFC 7638's thumbprint of the key wants it, computed here from OpenSSL's components.
TEST(JwkTest, WritesASmallExponentWithoutLeadingZeros) {
  // This key's exponent is 3, while the keys of the other tests use 65537.
  const auto e3_key = TestData("test_only_rsa2048_e3_key.pem");
  const KeyMaterial material = WrapKeyMaterial(e3_key, TestKey2());
  std::string jwk;
  CapturedStdout([&] { jwk = ExportPublicKeyJwk(material, 1); });
  const auto parsed = nlohmann::json::parse(jwk);
  EXPECT_EQ(parsed["e"], "Aw");
  // The thumbprint hashes only the required members, in alphabetical order and without spaces, so
  // `alg`, `use` and `kid` are left out. The single byte 3 gives the bits 000000 110000, which is
  // "Aw".
  const std::string canonical =
      R"({"e":"Aw","kty":"RSA","n":")" + Base64Url::Encode(OpenSslComponent(e3_key, OSSL_PKEY_PARAM_RSA_N)) + R"("})";
  std::vector<std::uint8_t> digest(32);
  ASSERT_EQ(EVP_Digest(canonical.data(), canonical.size(), digest.data(), nullptr, EVP_sha256(), nullptr), 1);
  EXPECT_EQ(parsed["kid"], Base64Url::Encode(digest));
}

// Installs both test keys before each test and keeps each key's kid. `Sign` and `Verify` go
// through the library, while `Forge` builds the same kind of token with OpenSSL, so either side
// can be checked against the other.
class JwsTest : public ::testing::Test {
 protected:
  // The installed key material is shared by the whole process, so each test starts by putting its
  // own in place. The kids are read from a second wrapping of the same keys, which works because a
  // kid depends only on the public part.
  void SetUp() override {
    InstallMaterial(WrapKeyMaterial(keys_[0], keys_[1]));
    const auto material = WrapKeyMaterial(keys_[0], keys_[1]);
    for (const std::int32_t key_no : {1, 2})
      kids_[key_no - 1] = nlohmann::json::parse(ExportPublicKeyJwk(material, key_no))["kid"];
  }
  // Takes the keys away again, so that a later test can't pass by finding them.
  void TearDown() override { SetKeyMaterial(nullptr); }

  // Signing writes a dump to standard output, which is swallowed here. A failed signing marks the
  // test as failed and returns an empty string. Leaving out `typ` means the header has no such
  // member.
  std::string Sign(std::string_view payload, std::int32_t key_no, std::optional<std::string_view> typ = {}) {
    std::optional<std::string> jws;
    CapturedStdout([&] { jws = SignJws(Bytes(payload), key_no, typ); });
    EXPECT_TRUE(jws);
    return jws.value_or("");
  }
  // Checking a token must write nothing, unlike signing. The result starts as kMalformed so that
  // it can't count as valid unless VerifyJws sets it.
  static JwsResult Verify(std::string_view jws) {
    JwsResult verified = JwsStatus::kMalformed;
    EXPECT_EQ(CapturedStdout([&] { verified = VerifyJws(jws); }), "");
    return verified;
  }
  // A token with this header and payload, signed by OpenSSL with the private key of `key_no`.
  std::string Forge(const std::string& header, std::string_view payload, std::int32_t key_no = 1) const {
    // The signature covers the encoded header and payload with the dot between them, not the
    // decoded bytes. The header is not inspected, so a broken one can carry a genuine signature
    // and be refused for the header alone.
    const std::string input = B64(header) + "." + B64(payload);
    return input + "." + Base64Url::Encode(OpenSslSign(keys_[key_no - 1], Bytes(input)));
  }

  // Key numbers start at 1 and array indexes at 0, hence the `key_no - 1` wherever these are used.
  const std::vector<std::uint8_t> keys_[2] = {TestKey1(), TestKey2()};
  std::string kids_[2];
};

// RS256 has no random part, so the library and OpenSSL must produce the same token, character for
// character.
TEST_F(JwsTest, SignsWhatOpenSslSignsAndVerifiesItsOwnTokens) {
  for (const std::int32_t key_no : {1, 2}) {
    // An empty payload is valid and gives a token with two adjacent dots.
    for (const std::string_view payload : {std::string_view("{\"sub\":\"orvane\"}"), std::string_view("")}) {
      SCOPED_TRACE(std::to_string(key_no) + ": " + std::string(payload));
      const std::string jws = Sign(payload, key_no);
      const std::string header = R"({"alg":"RS256","kid":")" + kids_[key_no - 1] + R"("})";
      EXPECT_EQ(jws, Forge(header, payload, key_no));
      const auto verified = Verify(jws);
      ASSERT_TRUE(verified);
      EXPECT_EQ(verified->key_no, key_no);
      EXPECT_EQ(Text(verified->payload), payload);
    }
  }
  const std::string typed = Sign("claims", 2, "JWT");
  EXPECT_EQ(typed, Forge(R"({"alg":"RS256","kid":")" + kids_[1] + R"(","typ":"JWT"})", "claims", 2));
  EXPECT_TRUE(Verify(typed));
  // A typ that needs escaping is escaped, not copied.
  const std::string quoted = Sign("x", 1, "a\"b");
  // The header is decoded before comparing, to show that the quote reaches the JSON as a backslash
  // and a quote.
  EXPECT_EQ(Text(*Base64Url::Decode(quoted.substr(0, quoted.find('.')))),
            R"({"alg":"RS256","kid":")" + kids_[0] + R"(","typ":"a\"b"})");
  // A lone 0xFF byte is not UTF-8 and can't be put into JSON, so signing throws and makes no
  // token.
  EXPECT_THROW(SignJws(Bytes("x"), 1, "\xFF"), ArgumentException);
}

// Starts from one good token, changes one thing at a time and checks the reason as well as the
// refusal, because a wrong reason would mean that a different check had caught the token.
TEST_F(JwsTest, RefusesTamperedForeignAndMalformedTokens) {
  const std::string good = Sign("payload", 1);
  const std::size_t dot1 = good.find('.');
  const std::size_t dot2 = good.rfind('.');
  const std::string header = good.substr(0, dot1);
  const std::string payload = good.substr(dot1 + 1, dot2 - dot1 - 1);
  const std::string signature = good.substr(dot2 + 1);
  const std::string kid1 = R"("kid":")" + kids_[0] + R"(")";

  // HS256 keyed with the public key's PEM, the classic confusion.
  const std::string hs_input = B64(R"({"alg":"HS256",)" + kid1 + "}") + "." + payload;
  // The public key's text is known to everyone, so a verifier that let the header choose HMAC
  // would accept a token made with it as the secret.
  const std::string pem = ExportPublicKeyPem(WrapKeyMaterial(keys_[0], keys_[1]), 1);
  std::vector<std::uint8_t> mac(32);
  std::size_t mac_length = 0;
  ASSERT_TRUE(EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, pem.data(), pem.size(),
                        reinterpret_cast<const unsigned char*>(hs_input.data()), hs_input.size(), mac.data(),
                        mac.size(), &mac_length));
  std::string flipped_signature = signature;
  // Replaces one character with another of the alphabet. Position 10 is well before the end, where
  // a changed character could set unused bits and make the token malformed instead of wrongly
  // signed.
  flipped_signature[10] = flipped_signature[10] == 'A' ? 'B' : 'A';
  std::string flipped_payload = payload;
  // "payload" encodes to a text that starts with "c". Changing it to "d" turns the first byte from
  // "p" into "t" and keeps the encoding valid.
  flipped_payload[0] = flipped_payload[0] == 'c' ? 'd' : 'c';

  // The rows also fix the order of the checks. An empty signature is malformed under RS256 but an
  // unsupported algorithm under "none", so the algorithm is judged before the signature. Duplicate
  // members are reported although the first `alg` is "none". Cutting two characters leaves 340, a
  // valid encoding of 255 bytes, so that row is refused for its length. The header with 5000
  // spaces gets as far as the signature, so its size alone isn't a reason to refuse it.
  const struct {
    std::string name;
    std::string jws;
    // No row expects kValid, which lets the loop below use it as the starting value.
    JwsStatus reason;
  } cases[] = {
      {"payload changed", header + "." + B64("payloaD") + "." + signature, JwsStatus::kInvalidSignature},
      {"payload bit flipped", header + "." + flipped_payload + "." + signature, JwsStatus::kInvalidSignature},
      {"signature bit flipped", header + "." + payload + "." + flipped_signature,
       JwsStatus::kInvalidSignature},
      {"signature of key 1 under the kid of key 2",
       B64(R"({"alg":"RS256","kid":")" + kids_[1] + R"("})") + "." + payload + "." + signature,
       JwsStatus::kInvalidSignature},
      {"header changed, signature kept",
       B64(R"({"alg":"RS256",)" + kid1 + R"(,"typ":"JWT"})") + "." + payload + "." + signature,
       JwsStatus::kInvalidSignature},
      {"signature truncated", header + "." + payload + "." + signature.substr(0, signature.size() - 2),
       JwsStatus::kMalformed},
      {"signature empty", header + "." + payload + ".", JwsStatus::kMalformed},
      {"alg none", B64(R"({"alg":"none",)" + kid1 + "}") + "." + payload + ".",
       JwsStatus::kUnsupportedAlgorithm},
      {"alg none with a signature", B64(R"({"alg":"none",)" + kid1 + "}") + "." + payload + "." + signature,
       JwsStatus::kUnsupportedAlgorithm},
      {"HS256 with the public key as secret", hs_input + "." + Base64Url::Encode(mac),
       JwsStatus::kUnsupportedAlgorithm},
      {"RS256 lower case", Forge(R"({"alg":"rs256",)" + kid1 + "}", "payload"),
       JwsStatus::kUnsupportedAlgorithm},
      {"PS256", Forge(R"({"alg":"PS256",)" + kid1 + "}", "payload"), JwsStatus::kUnsupportedAlgorithm},
      {"unknown kid", Forge(R"({"alg":"RS256","kid":"someone-else"})", "payload"), JwsStatus::kUnknownKid},
      {"no kid", Forge(R"({"alg":"RS256"})", "payload"), JwsStatus::kMissingKid},
      {"kid not a string", Forge(R"({"alg":"RS256","kid":1})", "payload"), JwsStatus::kMalformed},
      {"no alg", Forge("{" + kid1 + "}", "payload"), JwsStatus::kMalformed},
      {"alg twice", Forge(R"({"alg":"none",)" + kid1 + R"(,"alg":"RS256"})", "payload"),
       JwsStatus::kDuplicateMember},
      {"kid twice", Forge(R"({"alg":"RS256",)" + kid1 + R"(,"kid":"x"})", "payload"),
       JwsStatus::kDuplicateMember},
      {"crit", Forge(R"({"alg":"RS256",)" + kid1 + R"(,"crit":["b64"],"b64":false})", "payload"),
       JwsStatus::kCriticalHeader},
      {"typ not a string", Forge(R"({"alg":"RS256",)" + kid1 + R"(,"typ":7})", "payload"),
       JwsStatus::kMalformed},
      {"header an array", Forge(R"([{"alg":"RS256",)" + kid1 + "}]", "payload"), JwsStatus::kMalformed},
      {"header not JSON", Forge(R"({"alg":"RS256",)" + kid1, "payload"), JwsStatus::kMalformed},
      {"header with trailing data", Forge(R"({"alg":"RS256",)" + kid1 + "}x", "payload"),
       JwsStatus::kMalformed},
      {"header not UTF-8", Forge(R"({"alg":"RS256",)" + kid1 + ",\"x\":\"\xC3\"}", "payload"),
       JwsStatus::kMalformed},
      {"padded header", header + "=." + payload + "." + signature, JwsStatus::kMalformed},
      {"padded signature", header + "." + payload + "." + signature + "==", JwsStatus::kMalformed},
      {"standard alphabet", header + "." + payload + "." + signature + "+", JwsStatus::kMalformed},
      {"empty", "", JwsStatus::kMalformed},
      {"dots only", "..", JwsStatus::kMalformed},
      {"two parts", header + "." + payload, JwsStatus::kMalformed},
      {"four parts", good + "." + payload, JwsStatus::kMalformed},
      {"whitespace", " " + good, JwsStatus::kMalformed},
      {"junk", "not a token at all", JwsStatus::kMalformed},
      {"NUL inside", header + std::string(1, '\0') + "." + payload + "." + signature, JwsStatus::kMalformed},
      {"huge header",
       B64(std::string(5000, ' ') + R"({"alg":"RS256",)" + kid1 + "}") + "." + payload + "." + signature,
       JwsStatus::kInvalidSignature},
      {"NUL inside the header's JSON",
       Forge(R"({"alg":"RS256",)" + kid1 + "}" + std::string(1, '\0') + "junk", "payload"),
       JwsStatus::kMalformed},
      {"line feed inside a header string", Forge(R"({"alg":"RS256",)" + kid1 + ",\"x\":\"a\nb\"}", "payload"),
       JwsStatus::kMalformed},
      {"control character between members",
       Forge(R"({"alg":"RS256",)" + std::string(1, '\x01') + kid1 + "}", "payload"), JwsStatus::kMalformed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // If the call threw, this value would stay and the comparison below would fail too.
    JwsResult verified = JwsStatus::kValid;
    EXPECT_NO_THROW(verified = Verify(c.jws));
    EXPECT_EQ(verified.GetStatus(), c.reason) << JwsStatusName(verified.GetStatus());
  }
  // The unchanged token still verifies, and one Forge'd with spaces in the header too.
  EXPECT_TRUE(Verify(good));
  // The signature is checked over the header as it was received. Parsing it and writing it out
  // again would drop these spaces and break the signature.
  EXPECT_TRUE(Verify(Forge(R"( { "typ" : "JWT" , "alg" : "RS256" , )" + kid1 + " } ", "payload")));
}

TEST_F(JwsTest, WithoutKeysNothingSignsOrVerifies) {
  const std::string jws = Sign("payload", 1);
  // Numbers outside 1 and 2 give no token and don't throw, unlike the JWK export, which throws for
  // key 3.
  EXPECT_EQ(SignJws(Bytes("payload"), 0), std::nullopt);
  EXPECT_EQ(SignJws(Bytes("payload"), 3), std::nullopt);
  SetKeyMaterial(nullptr);
  EXPECT_EQ(SignJws(Bytes("payload"), 1), std::nullopt);
  // With nothing installed the reason is kNoKey; kUnknownKid is for a kid that matches none of the
  // keys there are.
  EXPECT_EQ(VerifyJws(jws).GetStatus(), JwsStatus::kNoKey);
  // Other keys: the kid names none of them.
  InstallMaterial(WrapKeyMaterial(keys_[1], keys_[0]));
  // The same two keys are now installed in swapped order. The kid comes from the key and not from
  // its place, so the token still verifies, and `key_no` reports the new place, 2.
  const auto verified = Verify(jws);
  ASSERT_TRUE(verified);
  EXPECT_EQ(verified->key_no, 2);
}

TEST_F(JwsTest, CInterface) {
  char text[4096];
  std::size_t needed = 0;
  ASSERT_EQ(orvane_jwk(1, text, sizeof text, &needed), ORVANE_OK);
  EXPECT_EQ(std::string(text), ExportPublicKeyJwk(WrapKeyMaterial(keys_[0], keys_[1]), 1));
  // The reported size includes the ending NUL.
  EXPECT_EQ(needed, std::strlen(text) + 1);
  // One byte less leaves no room for the NUL and is refused. The size argument is passed by value,
  // so `needed` can be both input and output here.
  EXPECT_EQ(orvane_jwk(1, text, needed - 1, &needed), ORVANE_BUFFER_TOO_SMALL);
  // A key number without a key is a status of its own in C, where the C++ export throws
  // ArgumentException.
  EXPECT_EQ(orvane_jwk(3, text, sizeof text, &needed), ORVANE_NO_KEY);
  ASSERT_EQ(orvane_jwk_set(text, sizeof text, &needed), ORVANE_OK);
  EXPECT_EQ(std::string(text), ExportJwkSet(WrapKeyMaterial(keys_[0], keys_[1])));

  const auto payload = Bytes("through C");
  // A failed ASSERT inside this lambda leaves only the lambda; the test itself goes on.
  CapturedStdout([&] {
    ASSERT_EQ(orvane_jws_sign(payload.data(), payload.size(), 2, "JWT", text, sizeof text, &needed),
              ORVANE_OK)
        << orvane_last_error();
  });
  const std::string jws = text;
  EXPECT_EQ(jws, Forge(R"({"alg":"RS256","kid":")" + kids_[1] + R"(","typ":"JWT"})", "through C", 2));
  // A null payload is refused even with length 0, so an empty payload needs a non-null pointer.
  EXPECT_EQ(orvane_jws_sign(nullptr, 0, 1, nullptr, text, sizeof text, &needed), ORVANE_INVALID_ARGUMENT);
  EXPECT_EQ(orvane_jws_sign(payload.data(), payload.size(), 0, nullptr, text, sizeof text, &needed),
            ORVANE_NO_KEY);
  EXPECT_EQ(orvane_jws_sign(payload.data(), payload.size(), 1, "\xFF", text, sizeof text, &needed),
            ORVANE_INVALID_ARGUMENT);
  // The error text names the argument before the colon. It is read right after the failing call.
  EXPECT_STREQ(orvane_last_error(), "typ: is not UTF-8");

  std::int32_t key_no = 0;
  std::uint8_t out[64];
  std::size_t out_length = 0;
  CapturedStdout([&] {
    EXPECT_EQ(orvane_jws_verify(jws.data(), jws.size(), &key_no, out, sizeof out, &out_length), ORVANE_OK);
    EXPECT_EQ(key_no, 2);
    // The payload is raw bytes without an ending NUL, so it has to be read by its length.
    EXPECT_EQ(Text({out, out_length}), "through C");
    // Passes 8 as the capacity for the 9 bytes of "through C". The full size is still reported, so
    // a caller can allocate it and try again.
    EXPECT_EQ(orvane_jws_verify(jws.data(), jws.size(), &key_no, out, out_length - 1, &out_length),
              ORVANE_BUFFER_TOO_SMALL);
    EXPECT_EQ(out_length, payload.size());
    // The outputs are optional: with none of them the call only answers whether the token is
    // valid.
    EXPECT_EQ(orvane_jws_verify(jws.data(), jws.size(), nullptr, nullptr, 0, nullptr), ORVANE_OK);
    // Without its last character the signature part has 341 characters, which is 4n + 1 and can't
    // be decoded. This call reports only that the token is invalid, not why.
    EXPECT_EQ(orvane_jws_verify(jws.data(), jws.size() - 1, nullptr, nullptr, 0, nullptr), ORVANE_INVALID);
  });
  EXPECT_EQ(orvane_jws_verify(nullptr, 0, nullptr, nullptr, 0, nullptr), ORVANE_INVALID_ARGUMENT);
  SetKeyMaterial(nullptr);
  // The token is well formed, so what stops it is the missing key.
  EXPECT_EQ(orvane_jws_verify(jws.data(), jws.size(), nullptr, nullptr, 0, nullptr), ORVANE_NO_KEY);
  EXPECT_EQ(orvane_jwk_set(text, sizeof text, &needed), ORVANE_NO_KEY);
}

// A verified token's fields in one line, to compare a batch's handle with a single check's.
std::string Describe(const orvane_token* token) {
  // A refused token has no handle. The word "none" lets two refusals compare as equal.
  if (token == nullptr) return "none";
  char kid[256];
  char header[1024];
  std::uint8_t payload[256];
  std::size_t payload_length = 0;
  // The kid and header come back as NUL-terminated text, so their lengths are not asked for; the
  // payload may hold any bytes and needs its length.
  EXPECT_EQ(orvane_token_kid(token, kid, sizeof kid, nullptr), ORVANE_OK);
  EXPECT_EQ(orvane_token_header(token, header, sizeof header, nullptr), ORVANE_OK);
  EXPECT_EQ(orvane_token_payload(token, payload, sizeof payload, &payload_length), ORVANE_OK);
  return std::to_string(orvane_token_key_no(token)) + " " + kid + " " + header + " " +
         Text({payload, payload_length});
}

// Signs three payloads in one call, then checks five tokens in one call under each way of naming a
// key, and compares each result with that of the single call.
TEST_F(JwsTest, CBatchesGiveWhatOpenSslAndTheSingleCallsGive) {
  const std::string texts[] = {"first", "", "third"};
  const std::uint8_t* payloads[3];
  std::size_t payload_lengths[3];
  std::string expected;
  for (std::size_t i = 0; i < 3; ++i) {
    payloads[i] = Bytes(texts[i]).data();
    payload_lengths[i] = texts[i].size();
    // Adding the character '\0' appends one byte. The string literal "\0" would append nothing.
    expected += Forge(R"({"alg":"RS256","kid":")" + kids_[1] + R"(","typ":"JWT"})", texts[i], 2) + '\0';
  }
  // The JWSs one after another, each ended by a NUL, signed with one key load (one dump).
  std::string buffer(4096, 'x');
  std::size_t needed = 0;
  // Only the size varies between calls, so the tests for an exact fit and for one byte too few use
  // the same batch.
  const auto sign = [&](std::size_t size) {
    return orvane_jws_sign_batch(payloads, payload_lengths, 3, 2, "JWT", buffer.data(), size, &needed);
  };
  const std::vector<std::string> out =
      Lines(CapturedStdout([&] { ASSERT_EQ(sign(buffer.size()), ORVANE_OK); }));
  // Each load of the key for signing dumps its modulus once, so counting this line counts the
  // loads.
  EXPECT_EQ(std::count(out.begin(), out.end(), "Modulus:"), 1);
  ASSERT_EQ(needed, expected.size());
  // Reads one byte past the reported size. It must still be the "x" filler, which shows that
  // nothing was written beyond the end.
  EXPECT_EQ(buffer.substr(0, needed + 1), expected + 'x');
  // The buffer's exact size fits; one byte less writes nothing.
  buffer.assign(4096, 'x');
  CapturedStdout([&] { EXPECT_EQ(sign(expected.size() - 1), ORVANE_BUFFER_TOO_SMALL); });
  // The needed size is reported even when the buffer is too small, as in the single calls.
  EXPECT_EQ(needed, expected.size());
  EXPECT_EQ(buffer, std::string(4096, 'x'));
  CapturedStdout([&] { EXPECT_EQ(sign(expected.size()), ORVANE_OK); });
  EXPECT_EQ(buffer.substr(0, needed + 1), expected + 'x');

  // Checks: per token the reason and the verified token that orvane_jws_check gives, under every way
  // of naming the key; a refused token between valid ones.
  const std::string first = expected.substr(0, expected.find('\0'));
  // Keeps the header and signature of the first token and puts another payload between them, so
  // the token is well formed but its signature no longer matches.
  const std::string tampered =
      first.substr(0, first.find('.') + 1) + B64("forged") + first.substr(first.rfind('.'));
  // In order: key 2 with its kid, the tampered copy, key 1 without a kid, a token whose parts
  // can't be decoded, and key 1 with its kid. The lists of reasons below follow this order.
  const std::string tokens[] = {first, tampered, Forge(R"({"alg":"RS256"})", "no kid"), "a.b.c",
                                Forge(R"({"alg":"RS256","kid":")" + kids_[0] + R"("})", "one")};
  const char* token_texts[5];
  std::size_t token_lengths[5];
  for (std::size_t i = 0; i < 5; ++i) {
    token_texts[i] = tokens[i].c_str();
    token_lengths[i] = tokens[i].size();
  }
  char text[4096];
  orvane_public_key* raw_key = nullptr;
  ASSERT_EQ(orvane_jwk(2, text, sizeof text, &needed), ORVANE_OK);
  // `needed` counts the ending NUL, which is not part of the JSON and so is not passed on.
  ASSERT_EQ(orvane_public_key_from_jwk(text, needed - 1, &raw_key), ORVANE_OK);
  // Owns the handle, so it is freed even when a later ASSERT leaves the test early.
  const std::unique_ptr<orvane_public_key, void (*)(orvane_public_key*)> key(raw_key, orvane_public_key_free);
  orvane_jwks* raw_set = nullptr;
  ASSERT_EQ(orvane_jwk_set(text, sizeof text, &needed), ORVANE_OK);
  ASSERT_EQ(orvane_jwks_parse(text, needed - 1, &raw_set), ORVANE_OK);
  const std::unique_ptr<orvane_jwks, void (*)(orvane_jwks*)> set(raw_set, orvane_jwks_free);
  constexpr int kValid = ORVANE_JWS_VALID;
  constexpr int kSignature = ORVANE_JWS_SIGNATURE;
  constexpr int kMalformed = ORVANE_JWS_MALFORMED;
  constexpr int kMissingKid = ORVANE_JWS_MISSING_KID;
  constexpr int kNoKey = ORVANE_JWS_NO_KEY;
  // `status` is for the call as a whole and stays ORVANE_OK when tokens are refused; each token's
  // outcome is in `reasons`. Naming a key makes the kid unnecessary: the third token lacks one and
  // is refused by kid and by JWK Set, yet valid under key 1. Key 3 names no key, which fails the
  // whole call, but the undecodable token is still reported as malformed because its form is
  // checked first.
  const struct {
    std::string name;
    std::int32_t key_no;
    const orvane_public_key* public_key;
    const orvane_jwks* jwks;
    orvane_status status;
    std::vector<int> reasons;
  } cases[] = {
      {"by kid", 0, nullptr, nullptr, ORVANE_OK, {kValid, kSignature, kMissingKid, kMalformed, kValid}},
      {"key 1", 1, nullptr, nullptr, ORVANE_OK, {kSignature, kSignature, kValid, kMalformed, kValid}},
      {"key 2", 2, nullptr, nullptr, ORVANE_OK, {kValid, kSignature, kSignature, kMalformed, kSignature}},
      {"key 3", 3, nullptr, nullptr, ORVANE_NO_KEY, {kNoKey, kNoKey, kNoKey, kMalformed, kNoKey}},
      {"public key",
       0,
       key.get(),
       nullptr,
       ORVANE_OK,
       {kValid, kSignature, kSignature, kMalformed, kSignature}},
      {"JWK Set", 0, nullptr, set.get(), ORVANE_OK, {kValid, kSignature, kMissingKid, kMalformed, kValid}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No reason is expected to be -1, so an entry that the call didn't fill in shows up.
    orvane_jws_reason reasons[5] = {-1, -1, -1, -1, -1};
    orvane_token* verified[5] = {};
    EXPECT_EQ(CapturedStdout([&] {
                EXPECT_EQ(orvane_jws_check_batch(token_texts, token_lengths, 5, c.key_no, c.public_key,
                                                 c.jwks, reasons, verified),
                          c.status);
              }),
              "");
    EXPECT_EQ(std::vector<int>(reasons, reasons + 5), c.reasons);
    for (std::size_t i = 0; i < 5; ++i) {
      SCOPED_TRACE(i);
      orvane_jws_reason reason = -1;
      orvane_token* single = nullptr;
      const orvane_status status = orvane_jws_check(token_texts[i], token_lengths[i], c.key_no, c.public_key,
                                                    c.jwks, &reason, &single);
      EXPECT_EQ(reasons[i], reason);
      // The single check returns ORVANE_OK only for a valid token, whereas the batch call above
      // returns it for refused ones too.
      EXPECT_EQ(status == ORVANE_OK, c.reasons[i] == kValid);
      // The handles are compared by content, since each call makes its own. This has to come
      // before they are freed.
      EXPECT_EQ(Describe(verified[i]), Describe(single));
      // The caller owns the handles of both calls and frees each one once.
      orvane_token_free(single);
      orvane_token_free(verified[i]);
    }
  }
  // Without handles the reasons alone; an empty batch, even for a key number that names no key, is
  // valid with NULL arrays and loads nothing.
  orvane_jws_reason reasons[5] = {-1, -1, -1, -1, -1};
  ASSERT_EQ(orvane_jws_check_batch(token_texts, token_lengths, 5, 0, nullptr, nullptr, reasons, nullptr),
            ORVANE_OK);
  EXPECT_EQ(reasons[4], kValid);
  EXPECT_EQ(CapturedStdout([&] {
              EXPECT_EQ(orvane_jws_sign_batch(nullptr, nullptr, 0, 3, nullptr, nullptr, 0, &needed),
                        ORVANE_OK);
            }),
            "");
  // An empty batch needs no bytes, not even for an ending NUL.
  EXPECT_EQ(needed, 0U);
  EXPECT_EQ(orvane_jws_check_batch(nullptr, nullptr, 0, 3, nullptr, nullptr, nullptr, nullptr), ORVANE_OK);

  // Argument errors, each refused before anything is signed or written, named as the single calls name
  // theirs; a typ that is not UTF-8 even with a key number that names no key, as orvane_jws_sign does.
  const std::uint8_t* absent_payload[] = {payloads[0], nullptr, payloads[2]};
  const char* absent_token[] = {token_texts[0], nullptr, token_texts[2]};
  // The "x" is a mark that has to survive each refused call.
  char unwritten[64] = "x";
  const struct {
    std::string name;
    // Each lambda has a type of its own; std::function lets them share one table.
    std::function<orvane_status()> call;
  } refusals[] = {
      {"count",
       [&] {
         // The arrays hold three entries, so the count has to be refused before any element is
         // read.
         return orvane_jws_sign_batch(payloads, payload_lengths, ORVANE_MAX_BATCH_COUNT + 1, 1, nullptr,
                                      unwritten, sizeof unwritten, &needed);
       }},
      {"payloads",
       [&] {
         return orvane_jws_sign_batch(nullptr, payload_lengths, 3, 1, nullptr, unwritten, sizeof unwritten,
                                      &needed);
       }},
      {"payload_lengths",
       [&] {
         return orvane_jws_sign_batch(payloads, nullptr, 3, 1, nullptr, unwritten, sizeof unwritten, &needed);
       }},
      {"payloads[1]",
       [&] {
         return orvane_jws_sign_batch(absent_payload, payload_lengths, 3, 1, nullptr, unwritten,
                                      sizeof unwritten, &needed);
       }},
      {"buffer",
       [&] { return orvane_jws_sign_batch(payloads, payload_lengths, 3, 1, nullptr, nullptr, 10, &needed); }},
      {"typ",
       [&] {
         // Both the key number and `typ` are wrong here. The expected error is the one about
         // `typ`, so the arguments are checked before the key is looked up.
         return orvane_jws_sign_batch(payloads, payload_lengths, 3, 3, "\xFF", unwritten, sizeof unwritten,
                                      &needed);
       }},
      {"count",
       [&] {
         return orvane_jws_check_batch(token_texts, token_lengths, ORVANE_MAX_BATCH_COUNT + 1, 0, nullptr,
                                       nullptr, reasons, nullptr);
       }},
      {"tokens",
       [&] {
         return orvane_jws_check_batch(nullptr, token_lengths, 3, 0, nullptr, nullptr, reasons, nullptr);
       }},
      {"token_lengths",
       [&] {
         return orvane_jws_check_batch(token_texts, nullptr, 3, 0, nullptr, nullptr, reasons, nullptr);
       }},
      {"reasons",
       [&] {
         return orvane_jws_check_batch(token_texts, token_lengths, 3, 0, nullptr, nullptr, nullptr, nullptr);
       }},
      {"tokens[1]",
       [&] {
         return orvane_jws_check_batch(absent_token, token_lengths, 3, 0, nullptr, nullptr, reasons, nullptr);
       }},
      {"public_key",
       [&] {
         // A public key and a JWK Set together would name the key in two ways. The call refuses
         // the pair and reports it under `public_key`.
         return orvane_jws_check_batch(token_texts, token_lengths, 3, 0, key.get(), set.get(), reasons,
                                       nullptr);
       }},
  };
  // The successful check above filled these in, so they are reset before they can show that a
  // refused call wrote nothing.
  std::fill(std::begin(reasons), std::end(reasons), -1);
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    EXPECT_EQ(CapturedStdout([&] { EXPECT_EQ(refusal.call(), ORVANE_INVALID_ARGUMENT); }), "");
    // The colon is part of the comparison, so an error about "payloads[1]" can't pass for one
    // about "payloads".
    EXPECT_TRUE(std::string(orvane_last_error()).starts_with(refusal.name + ": ")) << orvane_last_error();
    EXPECT_STREQ(unwritten, "x");
    EXPECT_EQ(reasons[0], -1);
  }

  // No key material: nothing signs, and every token that is well formed finds no key.
  SetKeyMaterial(nullptr);
  buffer.assign(4096, 'x');
  EXPECT_EQ(sign(buffer.size()), ORVANE_NO_KEY);
  // Without a key the buffer stays untouched, just as when it is too small.
  EXPECT_EQ(buffer, std::string(4096, 'x'));
  orvane_token* verified[5] = {};
  EXPECT_EQ(orvane_jws_check_batch(token_texts, token_lengths, 5, 0, nullptr, nullptr, reasons, verified),
            ORVANE_NO_KEY);
  // The undecodable token is malformed whether or not there are keys; the other four get as far as
  // looking for one.
  EXPECT_EQ(std::vector<int>(reasons, reasons + 5),
            (std::vector<int>{kNoKey, kNoKey, kNoKey, kMalformed, kNoKey}));
  // No token was accepted, so no handle was made and there is nothing to free.
  EXPECT_EQ(std::count(std::begin(verified), std::end(verified), nullptr), 5);
}

}  // namespace
}  // namespace Orvane::testing
