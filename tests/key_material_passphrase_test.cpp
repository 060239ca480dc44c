// SPDX-License-Identifier: Apache-2.0
// Passphrase-protected key material files (format version 2): the layout, checked against OpenSSL's
// own scrypt and AES-256-GCM; round trips through both versions; refusals of wrong passphrases,
// damaged and truncated files and parameters out of range. Files are written with a small N so that
// the suite stays fast; one test uses the default parameters.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include "signing/key_material_file.hpp"
#include "test_support.hpp"

namespace Orvane::testing {
namespace {

using Orvane::testing::PrintTo;  // names table rows in test output

constexpr std::string_view kPassphrase = "correct horse battery staple";
constexpr ScryptParameters kCheap{/*log2_n=*/4, /*r=*/1, /*p=*/1};
constexpr std::size_t kHeaderSize = 56;  // magic to nonce: the associated data
constexpr std::size_t kTagSize = 16;

std::uint32_t Uint32At(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::uint32_t>(bytes[offset]) | static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[offset + 2]) << 16 |
         static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

void PutUint32(std::vector<std::uint8_t>& out, std::size_t offset, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) out[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// scrypt with OpenSSL directly, for a reading independent of the library's.
std::vector<std::uint8_t> OpenSslScrypt(std::string_view passphrase, std::span<const std::uint8_t> salt,
                                        const ScryptParameters& s) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "SCRYPT", nullptr);
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  std::uint64_t n = std::uint64_t{1} << s.log2_n;
  std::uint32_t r = s.r;
  std::uint32_t p = s.p;
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, const_cast<char*>(passphrase.data()),
                                        passphrase.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.data()),
                                        salt.size()),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_N, &n),
      OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_R, &r),
      OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_P, &p),
      OSSL_PARAM_construct_end(),
  };
  std::vector<std::uint8_t> key(32);
  EXPECT_EQ(EVP_KDF_derive(ctx, key.data(), key.size(), params), 1);
  EVP_KDF_CTX_free(ctx);
  EVP_KDF_free(kdf);
  return key;
}

// AES-256-GCM with OpenSSL directly; returns the output, and for encryption appends the tag. For
// decryption `input` ends in the tag, and nothing is returned when it does not match.
std::optional<std::vector<std::uint8_t>> OpenSslGcm(bool encrypt, std::span<const std::uint8_t> key,
                                                    std::span<const std::uint8_t> nonce,
                                                    std::span<const std::uint8_t> aad,
                                                    std::span<const std::uint8_t> input) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EXPECT_EQ(EVP_CipherInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data(), encrypt ? 1 : 0), 1);
  int n = 0;
  EXPECT_EQ(EVP_CipherUpdate(ctx, nullptr, &n, aad.data(), static_cast<int>(aad.size())), 1);
  const auto text = encrypt ? input : input.first(input.size() - kTagSize);
  std::vector<std::uint8_t> out(text.size() + kTagSize);
  EXPECT_EQ(EVP_CipherUpdate(ctx, out.data(), &n, text.data(), static_cast<int>(text.size())), 1);
  if (!encrypt) {
    std::vector<std::uint8_t> tag(input.end() - kTagSize, input.end());
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kTagSize), tag.data());
  }
  const bool ok = EVP_CipherFinal_ex(ctx, out.data() + n, &n) == 1;
  if (encrypt)
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kTagSize), out.data() + text.size());
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return std::nullopt;
  out.resize(encrypt ? text.size() + kTagSize : text.size());
  return out;
}

// A version-2 file laid out field by field around `body`, written independently of the library.
std::vector<std::uint8_t> HandMadeFile(std::span<const std::uint8_t> body, std::string_view passphrase,
                                       const ScryptParameters& s) {
  std::vector<std::uint8_t> file(kHeaderSize);
  std::copy_n("ORVANEKM", 8, file.begin());
  PutUint32(file, 8, 2);
  PutUint32(file, 12, 1);
  PutUint32(file, 16, s.log2_n);
  PutUint32(file, 20, s.r);
  PutUint32(file, 24, s.p);
  for (std::size_t i = 28; i < kHeaderSize; ++i) file[i] = static_cast<std::uint8_t>(i * 13);
  const auto salt = std::span(file).subspan(28, 16);
  const auto nonce = std::span(file).subspan(44, 12);
  const auto sealed = OpenSslGcm(true, OpenSslScrypt(passphrase, salt, s), nonce, file, body);
  file.insert(file.end(), sealed->begin(), sealed->end());
  return file;
}

// The version-1 body (words, mask, records) of `material`: its version-1 file less the magic, the
// version and the digest.
std::vector<std::uint8_t> BodyOf(const KeyMaterial& material) {
  const auto v1 = material.Serialize();
  return {v1.begin() + 12, v1.end() - 32};
}

KeyMaterial SmallMaterial() {
  KeyMaterial material;
  material.wrapped_words = {0x03020100, 0x07060504, 0x0B0A0908, 0x0F0E0D0C, 0x13121110, 0x17161514,
                            0x1B1A1918, 0x1F1E1D1C, 0x23222120, 0x27262524, 0x2B2A2928, 0x2F2E2D2C};
  material.scramble_key = 0xDEADBEEF;
  material.key1_record = std::vector<std::uint8_t>{1, 2, 3};
  material.key2_record = std::vector<std::uint8_t>(32, 0x22);
  return material;
}

// The error `parse` throws, which must be a KeyMaterialError.
KeyMaterialError ErrorOf(const std::function<void()>& parse) {
  try {
    parse();
  } catch (const KeyMaterialError& error) {
    return error;
  }
  ADD_FAILURE() << "no KeyMaterialError";
  return KeyMaterialError("none");
}

TEST(PassphraseFileTest, LayoutReadsBackWithOpenSslAndHandMadeFilesParse) {
  const KeyMaterial material = SmallMaterial();
  const auto file = SerializeVersion2(material, kPassphrase, {5, 2, 3});

  ASSERT_EQ(file.size(), kHeaderSize + BodyOf(material).size() + kTagSize);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 8), "ORVANEKM");
  EXPECT_EQ(Uint32At(file, 8), 2u) << "version";
  EXPECT_EQ(Uint32At(file, 12), 1u) << "scrypt";
  EXPECT_EQ(Uint32At(file, 16), 5u) << "log2 N";
  EXPECT_EQ(Uint32At(file, 20), 2u) << "r";
  EXPECT_EQ(Uint32At(file, 24), 3u) << "p";
  const auto salt = std::span(file).subspan(28, 16);
  const auto key = OpenSslScrypt(kPassphrase, salt, {5, 2, 3});
  const auto body = OpenSslGcm(false, key, std::span(file).subspan(44, 12),
                               std::span(file).first(kHeaderSize), std::span(file).subspan(kHeaderSize));
  ASSERT_TRUE(body) << "OpenSSL does not authenticate the file";
  EXPECT_EQ(*body, BodyOf(material));

  // A fresh salt and a fresh nonce every time, each drawn (never all zeros), neither derived from the
  // other.
  const auto again = SerializeVersion2(material, kPassphrase, {5, 2, 3});
  const std::vector<std::uint8_t> zeros(16, 0);
  for (const auto& [offset, size] : {std::pair<std::ptrdiff_t, std::size_t>{28, 16}, {44, 12}}) {
    EXPECT_FALSE(std::equal(file.begin() + offset, file.begin() + offset + static_cast<std::ptrdiff_t>(size),
                            again.begin() + offset))
        << "the same " << (offset == 28 ? "salt" : "nonce") << " in two files";
    EXPECT_FALSE(std::equal(file.begin() + offset, file.begin() + offset + static_cast<std::ptrdiff_t>(size),
                            zeros.begin()))
        << (offset == 28 ? "salt" : "nonce") << " left unset";
  }

  const auto hand_made = HandMadeFile(BodyOf(material), kPassphrase, kCheap);
  EXPECT_EQ(KeyMaterial::Parse(hand_made, kPassphrase).Serialize(), material.Serialize());
}

TEST(PassphraseFileTest, RoundTripsThroughBothVersionsWithTheSameSignatures) {
  const KeyMaterial wrapped = WrapKeyMaterial(TestKey1(), TestKey2());
  const auto v1 = wrapped.Serialize();
  const KeyMaterial from_v2 =
      KeyMaterial::Parse(SerializeVersion2(KeyMaterial::Parse(v1), kPassphrase, kCheap), kPassphrase);
  EXPECT_EQ(from_v2.Serialize(), v1) << "v1 -> v2 -> v1 changed the material";

  InstallMaterial(from_v2);
  Signature signature;
  for (const std::int32_t key_no : {1, 2}) {
    std::optional<std::vector<std::uint8_t>> signed_bytes;
    CapturedStdout([&] { signed_bytes = signature.Sign(Bytes("round trip"), key_no); });
    ASSERT_TRUE(signed_bytes) << key_no;
    EXPECT_EQ(*signed_bytes, OpenSslSign(key_no == 1 ? TestKey1() : TestKey2(), Bytes("round trip")));
  }
  SetKeyMaterial(nullptr);

  // A version-1 file has no passphrase: the one given is not used.
  EXPECT_EQ(KeyMaterial::Parse(v1, "any passphrase").Serialize(), v1);
}

TEST(PassphraseFileTest, WrongPassphrasesGiveTheOneError) {
  const auto file = SerializeVersion2(SmallMaterial(), kPassphrase, kCheap);
  const std::string with_newline = std::string(kPassphrase) + "\n";
  const std::string_view wrong[] = {"correct horse battery stapl", with_newline,
                                    "Correct horse battery staple", "x"};
  for (const std::string_view passphrase : wrong) {
    const KeyMaterialError error = ErrorOf([&] { KeyMaterial::Parse(file, passphrase); });
    EXPECT_STREQ(error.what(), "wrong passphrase or damaged file") << passphrase;
    EXPECT_EQ(error.GetCause(), KeyMaterialError::Cause::kWrongPassphrase) << passphrase;
  }

  const KeyMaterialError none = ErrorOf([&] { KeyMaterial::Parse(file); });
  EXPECT_EQ(none.GetCause(), KeyMaterialError::Cause::kNeedsPassphrase);
  EXPECT_TRUE(std::string(none.what()).starts_with("needs a passphrase")) << none.what();

  try {
    KeyMaterial::Parse(file, "");
    ADD_FAILURE() << "an empty passphrase was taken";
  } catch (const ArgumentException& error) {
    EXPECT_EQ(error.ParamName(), "passphrase");
  }
  EXPECT_THROW(SmallMaterial().Serialize(""), ArgumentException);
}

// Every prefix, and a byte more: a cut that leaves no room for the smallest body is refused as
// truncated without deriving anything; any other cut moves the tag and fails authentication.
TEST(PassphraseFileTest, EveryTruncationIsRefused) {
  const auto file = SerializeVersion2(SmallMaterial(), kPassphrase, kCheap);
  constexpr std::size_t kSmallest = kHeaderSize + 60 + kTagSize;
  for (std::size_t size = 0; size < file.size(); ++size) {
    const std::vector<std::uint8_t> prefix(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size));
    const KeyMaterialError error = ErrorOf([&] { KeyMaterial::Parse(prefix, kPassphrase); });
    if (size < kSmallest) {
      EXPECT_EQ(error.GetCause(), KeyMaterialError::Cause::kContents) << size;
      EXPECT_NE(std::string(error.what()).find("truncated"), std::string::npos)
          << size << ": " << error.what();
    } else {
      EXPECT_EQ(error.GetCause(), KeyMaterialError::Cause::kWrongPassphrase) << size << ": " << error.what();
    }
  }
  auto longer = file;
  longer.push_back(0);
  EXPECT_EQ(ErrorOf([&] { KeyMaterial::Parse(longer, kPassphrase); }).GetCause(),
            KeyMaterialError::Cause::kWrongPassphrase);
}

struct Change {
  std::string name;
  std::size_t offset;
  bool from_end;  // `offset` counts back from the last byte
  std::uint8_t mask;
  KeyMaterialError::Cause cause;
  std::string message;  // a part of it
};

class ChangedByteTest : public ::testing::TestWithParam<Change> {};

TEST_P(ChangedByteTest, IsRefused) {
  const Change& c = GetParam();
  auto file = SerializeVersion2(SmallMaterial(), kPassphrase, kCheap);
  file[c.from_end ? file.size() - 1 - c.offset : c.offset] ^= c.mask;
  const KeyMaterialError error = ErrorOf([&] { KeyMaterial::Parse(file, kPassphrase); });
  EXPECT_EQ(error.GetCause(), c.cause) << error.what();
  EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
}

constexpr auto kWrong = KeyMaterialError::Cause::kWrongPassphrase;
constexpr auto kContents = KeyMaterialError::Cause::kContents;
const std::string kOneError = "wrong passphrase or damaged file";

// One byte in each region. Header fields that stay valid when changed still change the derived key
// or the associated data; those that become invalid are refused for what they are.
INSTANTIATE_TEST_SUITE_P(
    EachRegion, ChangedByteTest,
    ::testing::Values(Change{"Magic", 3, false, 0x20, kContents, "wrong magic"},
                      Change{"Version", 8, false, 0x06, kContents, "unknown format version 4"},
                      Change{"KeyDerivation", 12, false, 0x02, kContents, "unknown key derivation 3"},
                      Change{"KeyDerivationBelowScrypt", 12, false, 0x01, kContents, "unknown key derivation 0"},
                      Change{"Log2N", 16, false, 0x01, kWrong, kOneError},  // 4 -> 5
                      Change{"R", 20, false, 0x02, kWrong, kOneError},      // 1 -> 3
                      Change{"P", 24, false, 0x02, kWrong, kOneError},      // 1 -> 3
                      Change{"POutOfRange", 27, false, 0x80, kContents, "out of range"},
                      Change{"FirstSaltByte", 28, false, 0x01, kWrong, kOneError},
                      Change{"LastSaltByte", 43, false, 0x80, kWrong, kOneError},
                      Change{"FirstNonceByte", 44, false, 0x01, kWrong, kOneError},
                      Change{"LastNonceByte", 55, false, 0x40, kWrong, kOneError},
                      Change{"FirstBodyByte", 56, false, 0x01, kWrong, kOneError},
                      Change{"BodyRecordLength", 56 + 52, false, 0x01, kWrong, kOneError},
                      Change{"LastBodyByte", kTagSize, true, 0x01, kWrong, kOneError},
                      Change{"FirstTagByte", kTagSize - 1, true, 0x01, kWrong, kOneError},
                      Change{"LastTagByte", 0, true, 0x80, kWrong, kOneError}),
    [](const auto& row) { return row.param.name; });

// A body that authenticates but does not parse can only come from a holder of the passphrase; it is
// still refused for what it is.
TEST(PassphraseFileTest, AuthenticBodyThatDoesNotParseIsRefused) {
  auto body = BodyOf(SmallMaterial());
  body.push_back(0);
  EXPECT_NE(std::string(ErrorOf([&] {
                          KeyMaterial::Parse(HandMadeFile(body, kPassphrase, kCheap), kPassphrase);
                        }).what())
                .find("trailing bytes: 1 bytes after the records in the decrypted body"),
            std::string::npos);
  body.resize(body.size() - 2);
  EXPECT_NE(std::string(ErrorOf([&] {
                          KeyMaterial::Parse(HandMadeFile(body, kPassphrase, kCheap), kPassphrase);
                        }).what())
                .find("truncated: the decrypted body has"),
            std::string::npos);
}

// The body may hold two records of 64 KiB, and not a byte more: at the bound the file reads, one byte
// past it the file is refused for its size before anything is derived.
TEST(PassphraseFileTest, BodyBoundHoldsExactly) {
  KeyMaterial largest = SmallMaterial();
  largest.key1_record = std::vector<std::uint8_t>(64 * 1024, 0x11);
  largest.key2_record = std::vector<std::uint8_t>(64 * 1024, 0x22);
  auto file = SerializeVersion2(largest, kPassphrase, kCheap);
  EXPECT_EQ(KeyMaterial::Parse(file, kPassphrase).Serialize(), largest.Serialize());
  file.push_back(0);
  const KeyMaterialError error = ErrorOf([&] { KeyMaterial::Parse(file, kPassphrase); });
  EXPECT_EQ(error.GetCause(), KeyMaterialError::Cause::kContents) << error.what();
  EXPECT_NE(std::string(error.what()).find("trailing bytes"), std::string::npos) << error.what();
}

struct Bound {
  std::string name;
  ScryptParameters parameters;
  std::string refusal;  // empty: inside the bounds
};

class ScryptBoundsTest : public ::testing::TestWithParam<Bound> {};

// The bounds are checked before anything is derived, so parameters outside them are refused
// instantly: the same check on reading (here) as on writing.
TEST_P(ScryptBoundsTest, HoldExactly) {
  const Bound& b = GetParam();
  if (b.refusal.empty()) {
    EXPECT_NO_THROW(CheckScryptParameters(b.parameters));
    return;
  }
  auto file = SerializeVersion2(SmallMaterial(), kPassphrase, kCheap);
  PutUint32(file, 16, b.parameters.log2_n);
  PutUint32(file, 20, b.parameters.r);
  PutUint32(file, 24, b.parameters.p);
  const KeyMaterialError error = ErrorOf([&] { KeyMaterial::Parse(file, kPassphrase); });
  EXPECT_EQ(error.GetCause(), KeyMaterialError::Cause::kContents);
  EXPECT_NE(std::string(error.what()).find(b.refusal), std::string::npos) << error.what();
  EXPECT_THROW(SerializeVersion2(SmallMaterial(), kPassphrase, b.parameters), KeyMaterialError);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScryptBoundsTest,
    ::testing::Values(Bound{"Defaults", kDefaultScryptParameters, ""}, Bound{"Smallest", {1, 1, 1}, ""},
                      Bound{"Log2NZero", {0, 1, 1}, "at least 1"}, Bound{"RZero", {4, 0, 1}, "at least 1"},
                      Bound{"PZero", {4, 1, 0}, "at least 1"}, Bound{"NJustBelow2To16R", {15, 1, 1}, ""},
                      Bound{"NAt2To16R", {16, 1, 1}, "N below 2^(16*r)"},
                      // r·p: at the bound in either factor, one past it, and the cheap-memory headers
                      // whose cost was nearly all PBKDF2 over r·p (N = 2: 0.5 GiB and 7 s, 315 MiB).
                      Bound{"RTimesPAtTheBoundInR", {1, 4096, 1}, ""},
                      Bound{"RTimesPAtTheBoundInP", {1, 1, 4096}, ""},
                      Bound{"RTimesPOnePast", {1, 1, 4097}, "r*p is 4097; this library allows at most 4096"},
                      Bound{"PAMillion", {1, 1, 1000000}, "r*p is 1000000"},
                      Bound{"PNear2To21", {1, 1, 2097148}, "r*p is 2097148"},
                      Bound{"RNear2To19", {1, 419430, 1}, "r*p is 419430"},
                      // Memory 128·r·(N + 2) + 2·128·r·p: the most that is accepted (255.999 MiB), then one
                      // step past the bound in N and in r.
                      Bound{"MemoryAtTheBound", {11, 1022, 1}, ""},
                      Bound{"MemoryOnePastInR", {11, 1023, 1}, "they need 268697088 bytes of memory"},
                      Bound{"Log2N18WithR8", {18, 8, 1}, "they need 268439552 bytes of memory"},
                      Bound{"Log2N17WithR15", {17, 15, 1}, ""},
                      Bound{"Log2N17WithR16", {17, 16, 1}, "they need 268443648 bytes of memory"},
                      Bound{"HugeLog2N", {0xFFFFFFFF, 8, 1}, "more than 256 MiB"},
                      Bound{"HugeR", {4, 0xFFFFFFFF, 1}, "r*p is 4294967295"},
                      Bound{"HugeP", {4, 1, 0xFFFFFFFF}, "r*p is 4294967295"},
                      // Work N·r·p: exactly 3·2^20, then one more p, in the slowest shape (r = 2 over
                      // 128 MiB) and in the defaults' shape.
                      Bound{"WorkAtTheBound", {19, 2, 3}, ""},
                      Bound{"WorkOnePast", {19, 2, 4}, "N*r*p is 4194304"},
                      Bound{"DefaultsThreeTimes", {17, 8, 3}, ""},
                      Bound{"DefaultsFourTimes", {17, 8, 4}, "N*r*p is 4194304"}),
    [](const auto& row) { return row.param.name; });

class PassphraseFileOnDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvane-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
};

// The public interface writes the default parameters: two derivations of about 0.4 s and 128 MiB.
TEST_F(PassphraseFileOnDiskTest, SaveAndLoadWithTheDefaultParametersAtFullCost) {
  const KeyMaterial material = WrapKeyMaterial(TestKey1(), TestKey2());
  const auto path = dir_ / "material.okm";
  material.Save(path, kPassphrase);

  const auto file = ReadFile(path.string());
  EXPECT_EQ(Uint32At(file, 8), 2u);
  EXPECT_EQ(Uint32At(file, 16), 17u);
  EXPECT_EQ(Uint32At(file, 20), 8u);
  EXPECT_EQ(Uint32At(file, 24), 1u);
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1) << "a temporary file was left";

  EXPECT_EQ(KeyMaterial::Load(path, kPassphrase).Serialize(), material.Serialize());
}

TEST_F(PassphraseFileOnDiskTest, LoadErrorsNameTheFile) {
  const auto path = dir_ / "material.okm";
  {
    const auto file = SerializeVersion2(SmallMaterial(), kPassphrase, kCheap);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
  const struct {
    std::string name;
    std::function<void()> call;
    std::string expected;
    KeyMaterialError::Cause cause;
  } cases[] = {
      {"without a passphrase", [&] { KeyMaterial::Load(path); }, path.string() + ": needs a passphrase",
       KeyMaterialError::Cause::kNeedsPassphrase},
      {"wrong passphrase", [&] { KeyMaterial::Load(path, "wrong"); },
       path.string() + ": wrong passphrase or damaged file", KeyMaterialError::Cause::kWrongPassphrase},
      {"missing", [&] { KeyMaterial::Load(dir_ / "missing.okm", kPassphrase); }, "cannot open '",
       KeyMaterialError::Cause::kFile},
      {"save into a missing directory", [&] { SmallMaterial().Save(dir_ / "no" / "m.okm", kPassphrase); },
       "cannot create a temporary file for '", KeyMaterialError::Cause::kFile},
  };
  for (const auto& c : cases) {
    const KeyMaterialError error = ErrorOf(c.call);
    EXPECT_TRUE(std::string(error.what()).starts_with(c.expected)) << c.name << ": " << error.what();
    EXPECT_EQ(error.GetCause(), c.cause) << c.name;
  }
  EXPECT_EQ(KeyMaterial::Load(path, kPassphrase).Serialize(), SmallMaterial().Serialize());
}

}  // namespace
}  // namespace Orvane::testing
